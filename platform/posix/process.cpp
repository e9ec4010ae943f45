// Command line, clock, process exit and the run-time error hook on POSIX.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::platform {

void console_finish();  // console.cpp

namespace {

std::vector<std::string> g_args;
ExitHandler g_exit_handler = nullptr;
RuntimeErrorState g_error;
bool g_exiting = false;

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
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The broken-down time of the last second asked for is kept: a run asks
  // for the time several times a second (every log entry), and the second
  // seldom changes in between.
  static time_t last_secs = -1;
  static struct tm lt {};
  time_t secs = ts.tv_sec;
  if (secs != last_secs) {
    ::localtime_r(&secs, &lt);
    last_secs = secs;
  }
  LocalTime t;
  t.year = lt.tm_year + 1900;
  t.month = lt.tm_mon + 1;
  t.day = lt.tm_mday;
  t.hour = lt.tm_hour;
  t.minute = lt.tm_min;
  t.second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

ExitHandler exit_handler() { return g_exit_handler; }

void set_exit_handler(ExitHandler handler) { g_exit_handler = handler; }

RuntimeErrorState& runtime_error_state() { return g_error; }

void exit_process(int code) {
  if (g_exiting) std::_Exit(code & 0xFF);  // a failure inside an exit handler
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
      std::snprintf(hex, sizeof hex, "%08X", g_error.address);
      text += " at " + std::string(hex) + ".";
    }
    console_write_line(text);
  }
  console_finish();
  std::fflush(nullptr);
  std::exit(code & 0xFF);
}

void runtime_error(int number, const char* file, int line) {
  if (g_exiting) std::_Exit(number & 0xFF);
  g_error.active = true;
  g_error.number = number;
  g_error.file = file;
  g_error.line = line;
  exit_process(number);
}

}  // namespace qv::platform
