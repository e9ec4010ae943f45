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

namespace {

// One argument as the run-time library of the program splits its command
// line: quoted when it holds a blank, a tab or a quote (or is empty), with
// each quote escaped and the backslashes in front of a quote or of the
// closing quote doubled.
void append_argument(std::string& line, const std::string& word) {
  if (!line.empty()) line += ' ';
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
    line += word;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') line.append(backslashes * 2 + 1, '\\');
    else line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

bool has_separator(const std::string& path) {
  return path.find_first_of("\\/:") != std::string::npos;
}

// The file CreateProcess is to start: the path as given, or the program
// found along the search path (".exe" added when it has no extension).
std::string program_file(const std::string& program) {
  if (has_separator(program)) return program;
  char found[MAX_PATH];
  const DWORD n = ::SearchPathA(nullptr, program.c_str(), ".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(found, n);
}

}  // namespace

ProgramRun run_child_program(const std::vector<std::string>& words, int time_limit_ms) {
  ProgramRun run;
  if (words.empty() || words[0].empty()) {
    run.system_error = ERROR_FILE_NOT_FOUND;
    return run;
  }
  const std::string file = program_file(words[0]);
  if (file.empty()) {
    run.system_error = ERROR_FILE_NOT_FOUND;
    return run;
  }
  std::string line;
  for (const std::string& w : words) append_argument(line, w);
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::fflush(nullptr);
  // The application name is given, so nothing of the command line is
  // looked at to find the program, and no command interpreter is involved.
  if (!::CreateProcessA(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    run.system_error = static_cast<int>(::GetLastError());
    return run;
  }
  ::CloseHandle(info.hThread);
  const DWORD waited = ::WaitForSingleObject(info.hProcess, static_cast<DWORD>(time_limit_ms));
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(info.hProcess, 1);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hProcess);
    run.status = ProgramRun::Status::timed_out;
    return run;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  run.status = ProgramRun::Status::exited;
  run.exit_code = static_cast<int>(code);
  return run;
}

bool program_runnable(const std::string& program) {
  if (program.empty()) return false;
  const std::string file = program_file(program);
  if (file.empty()) return false;
  const DWORD attributes = ::GetFileAttributesA(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string temp_directory() {
  char dir[MAX_PATH + 1];
  const DWORD n = ::GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string path(dir, n);
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

void runtime_error(int number, const char* file, int line) {
  if (g_exiting) ::ExitProcess(static_cast<UINT>(number & 0xFF));
  g_error.active = true;
  g_error.number = number;
  g_error.file = file;
  g_error.line = line;
  exit_process(number);
}

}  // namespace qv::platform
