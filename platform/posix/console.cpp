// Console output on POSIX: standard output, with ANSI colour and cursor
// sequences only when it is a terminal.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "support/version.h"

namespace qv::platform {
namespace {

bool g_terminal = false;
bool g_color_set = false;

void write_all(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A failing console while a run-time error is being reported cannot
      // be reported again.
      if (runtime_error_state().active) return;
      QV_RUNTIME_ERROR(n < 0 ? dos_error_from_errno(errno, true) : 101);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

const char* long_tag() { return kLongTag; }

void console_setup() {
  // A closed pipe is reported as a failed write rather than killing the run.
  ::signal(SIGPIPE, SIG_IGN);
  g_terminal = ::isatty(STDOUT_FILENO) == 1;
}

bool console_is_terminal() { return g_terminal; }

void console_write(std::string_view text) { write_all(text); }

void console_write_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_all(line);
}

void console_set_color(int color) {
  if (!g_terminal) return;
  static const int kAnsi[8] = {30, 34, 32, 36, 31, 35, 33, 37};
  int c = color & 15;
  int code = c < 8 ? kAnsi[c] : kAnsi[c - 8] + 60;
  std::string seq = "\x1b[" + std::to_string(code) + "m";
  write_all(seq);
  g_color_set = true;
}

void console_save_cursor() {
  if (g_terminal) write_all("\x1b" "7");
}

void console_restore_cursor() {
  if (g_terminal) write_all("\x1b" "8");
}

// Puts the terminal's default foreground colour back at the end of a run.
void console_finish() {
  if (g_terminal && g_color_set) {
    g_color_set = false;
    const char seq[] = "\x1b[39m";
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, seq, sizeof seq - 1);
  }
}

}  // namespace qv::platform
