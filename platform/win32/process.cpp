// Command line, clock, process exit and the run-time error hook on Win32.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The run-time library leaves wildcards in the arguments as they are: the
// configuration's name is taken literally, as on DOS.
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace qv::platform {

void console_finish();  // console.cpp

namespace {

std::vector<std::string> g_args;
ExitHandler g_exit_handler = nullptr;
RuntimeErrorState g_error;
bool g_exiting = false;

// A processor exception ends the program as the run-time error of its kind,
// at the address of the failing instruction.
int error_number_of(DWORD exception) {
  switch (exception) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return 200;
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return 201;
    case EXCEPTION_STACK_OVERFLOW: return 202;
    case EXCEPTION_FLT_OVERFLOW: return 205;
    case EXCEPTION_FLT_UNDERFLOW: return 206;
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK: return 207;
    case EXCEPTION_INT_OVERFLOW: return 215;
    default: return 216;
  }
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
  if (g_exiting) ::ExitProcess(255);
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  g_error.active = true;
  g_error.number = error_number_of(record->ExceptionCode);
  g_error.file = nullptr;
  g_error.address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
  exit_process(g_error.number);
}

// Set before main: no message boxes for a drive that is not ready or a
// crash (the program runs unattended), and crashes become run-time errors.
struct ProcessSetup {
  ProcessSetup() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(&on_exception);
  }
} g_process_setup;

}  // namespace

void set_arguments(int argc, char** argv) {
  g_args.clear();
  for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
}

int argument_count() { return static_cast<int>(g_args.size()); }

std::string argument(int i) {
  if (i < 1 || i > argument_count()) return {};
  return g_args[static_cast<std::size_t>(i - 1)];
}

LocalTime local_time() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond > 59 ? 59 : st.wSecond;
  t.hundredths = st.wMilliseconds / 10;
  return t;
}

ExitHandler exit_handler() { return g_exit_handler; }

void set_exit_handler(ExitHandler handler) { g_exit_handler = handler; }

RuntimeErrorState& runtime_error_state() { return g_error; }

void exit_process(int code) {
  if (g_exiting) ::ExitProcess(static_cast<UINT>(code & 0xFF));  // a failure inside an exit handler
  g_exiting = true;
  while (ExitHandler h = g_exit_handler) {
    g_exit_handler = nullptr;
    h();
  }
  if (g_error.active) {
    std::string text = "Runtime error " + std::to_string(g_error.number);
    if (g_error.file != nullptr) {
      text += " at " + std::string(g_error.file) + ":" + std::to_string(g_error.line) + ".";
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(g_error.address));
      text += " at " + std::string(hex) + ".";
    }
    console_write_line(text);
  }
  console_finish();
  std::fflush(nullptr);
  std::exit(code & 0xFF);
}

void runtime_error(int number, const char* file, int line) {
  if (g_exiting) ::ExitProcess(static_cast<UINT>(number & 0xFF));
  g_error.active = true;
  g_error.number = number;
  g_error.file = file;
  g_error.line = line;
  exit_process(number);
}

}  // namespace qv::platform
