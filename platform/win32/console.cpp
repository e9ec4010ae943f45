// Console output on Win32: the standard output handle, written with
// WriteFile and lines ended by CR LF. When the handle is a console, the text
// colour and the cursor position go through the console API; when it is a
// file or a pipe, only the text is written.
#include "platform/platform.h"

#include "support/version.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qv::platform {

int dos_error_from_win32(DWORD code, bool writing);  // files.cpp

namespace {

HANDLE g_out = INVALID_HANDLE_VALUE;
bool g_console = false;
WORD g_start_attributes = 0;  // the colours found at start-up
bool g_color_set = false;
COORD g_saved_cursor = {0, 0};

HANDLE out_handle() {
  if (g_out == INVALID_HANDLE_VALUE) g_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return g_out;
}

void write_all(std::string_view text) {
  HANDLE h = out_handle();
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD put = 0;
    DWORD piece = left > 65536 ? 65536 : static_cast<DWORD>(left);
    BOOL ok = h != nullptr && h != INVALID_HANDLE_VALUE && ::WriteFile(h, p, piece, &put, nullptr);
    if (!ok || put == 0) {
      // A failing console while a run-time error is being reported cannot
      // be reported again.
      if (runtime_error_state().active) return;
      DWORD code = ok ? 0 : ::GetLastError();
      QV_RUNTIME_ERROR(code != 0 ? dos_error_from_win32(code, true) : 101);
    }
    p += put;
    left -= put;
  }
}

}  // namespace

const char* long_tag() { return kLongTag; }

void console_setup() {
  HANDLE h = out_handle();
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  g_console = h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) &&
              ::GetConsoleScreenBufferInfo(h, &info);
  if (g_console) g_start_attributes = info.wAttributes;
}

bool console_is_terminal() { return g_console; }

void console_write(std::string_view text) { write_all(text); }

void console_write_line(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  write_all(line);
}

void console_set_color(int color) {
  if (!g_console) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(out_handle(), &info)) return;
  WORD attributes = static_cast<WORD>((info.wAttributes & ~0x0F) | (color & 0x0F));
  if (::SetConsoleTextAttribute(out_handle(), attributes)) g_color_set = true;
}

void console_save_cursor() {
  if (!g_console) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(out_handle(), &info)) g_saved_cursor = info.dwCursorPosition;
}

void console_restore_cursor() {
  if (g_console) ::SetConsoleCursorPosition(out_handle(), g_saved_cursor);
}

// Puts the console's colours of the start back at the end of a run.
void console_finish() {
  if (g_console && g_color_set) {
    g_color_set = false;
    ::SetConsoleTextAttribute(out_handle(), g_start_attributes);
  }
}

}  // namespace qv::platform
