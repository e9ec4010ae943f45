// Command line, clock, process exit and the run-time error hook on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::platform {

// Keeps the process-wide state of a run (arguments, exit handler, run-time error) and starts child
// programs. A run-time error is recorded in the shared error state first and then takes the
// ordinary exit path, which runs the handlers, prints the error, restores the console and ends the
// process. A child is forked, reports a failed exec through a pipe, and is then polled until it
// ends or its time is over.
void console_finish();  // console.cpp

namespace {

std::vector<std::string> g_args;
ExitHandler g_exit_handler = nullptr;
RuntimeErrorState g_error;
// Set once by exit_process and not cleared; a second entry then ends the process at once instead
// of running the handlers again.
bool g_exiting = false;

}  // namespace

void set_arguments(int argc, char** argv) {
  g_args.clear();
  for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
}

int argument_count() { return static_cast<int>(g_args.size()); }

std::string argument(int i) {
  // Arguments count from 1, without the program name; a number out of range gives an empty string.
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
  // A leap second can arrive as 60 and is folded into 59.
  t.second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
  // One hundredth is 10,000,000 ns, so 987,654,321 ns gives 98.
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
    // Cleared before the call, so that a handler can install another one, which the loop runs
    // next; the loop ends when none is left.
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
  // An exit status has one byte: 256 becomes 0.
  std::exit(code & 0xFF);
}

namespace {

// Closes every inherited descriptor above standard error but `keep`: the
// program gets the console and nothing of the areas this process holds.
void close_inherited(int keep) {
  struct rlimit limit {};
  long top = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    top = static_cast<long>(limit.rlim_cur);
  }
  // Bounds the number of close calls when the limit is very high.
  if (top > 65536) top = 65536;
  for (long fd = 3; fd < top; ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

void sleep_ms(long ms) {
  struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep leaves the remaining time in ts, so the retry sleeps only the rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

long now_ms() {
  // The monotonic clock keeps the deadline unaffected when the system time is changed.
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ProgramRun run_child_program(const std::vector<std::string>& words, int time_limit_ms) {
  ProgramRun run;
  if (words.empty() || words[0].empty()) {
    run.system_error = ENOENT;
    return run;
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in words, which must stay unchanged until the exec.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // The child reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec) without a byte.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    run.system_error = errno;
    return run;
  }
  // Buffered output goes out first, so it appears ahead of anything the child prints.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.system_error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return run;
  }
  if (pid == 0) {
    // Its own process group, so that a program past its limit is ended
    // with whatever it started.
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // The child reads end of file at once instead of taking the console's input.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      // Descriptor 0 here means standard input was closed before; closing it would undo the
      // redirection.
      if (null_fd != 0) ::close(null_fd);
    }
    ::close(report[0]);
    close_inherited(report[1]);
    if (words[0].find('/') != std::string::npos) {
      ::execv(argv[0], argv.data());
    } else {
      ::execvp(argv[0], argv.data());
    }
    // Saved before the write, which may change errno.
    const int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    // Blocks until the exec succeeds (end of file, 0 bytes) or fails (a whole int).
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof error)) {
    // The child is already exiting with 127; waiting for it leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.system_error = error;
    return run;
  }
  const long deadline = now_ms() + time_limit_ms;
  for (;;) {
    // Asked before the deadline is checked, so a program that has already ended counts as exited
    // even when the limit is 0.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      run.status = ProgramRun::Status::exited;
      run.exit_code = -1;
      return run;
    }
    if (now_ms() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.status = ProgramRun::Status::timed_out;
      return run;
    }
    sleep_ms(5);
  }
  run.status = ProgramRun::Status::exited;
  // Death by a signal is given as in the shell: SIGKILL (9) yields 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool program_runnable(const std::string& program) {
  const auto runnable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return runnable(program);
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', at);
    std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    // An empty PATH entry means the current directory: "/bin::/usr/bin" tries "/bin", "." and
    // "/usr/bin".
    if (dir.empty()) dir = ".";
    if (runnable(dir + "/" + program)) return true;
    if (colon == std::string::npos) return false;
    at = colon + 1;
  }
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int process_id() { return static_cast<int>(::getpid()); }

void runtime_error(int number, const char* file, int line) {
  // An error raised during the exit leaves the recorded one untouched.
  if (g_exiting) std::_Exit(number & 0xFF);
  g_error.active = true;
  g_error.number = number;
  g_error.file = file;
  g_error.line = line;
  exit_process(number);
}

}  // namespace qv::platform
