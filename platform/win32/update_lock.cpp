// The update lock of a file that several runs keep records in (the
// duplicate history) on Win32: LockFileEx on one byte far behind any
// content, so that reading and writing the records stay open to every
// process while only one open holds the lock. Windows releases the lock
// when the handle is closed, also when the process ends.
#include <io.h>

#include <algorithm>

#include "platform/platform.h"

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

constexpr DWORD kUpdateByteLow = 0xFFFFFE00u;
constexpr DWORD kUpdateByteHigh = 0x7FFFFFFFu;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

OVERLAPPED update_byte() {
  OVERLAPPED at{};
  at.Offset = kUpdateByteLow;
  at.OffsetHigh = kUpdateByteHigh;
  return at;
}

}  // namespace

bool File::lock_updates(int wait_seconds) {
  if (fd_ < 0) {
    error_ = 6;
    return false;
  }
  const DWORD start = ::GetTickCount();
  const DWORD wait_ms = 1000u * static_cast<DWORD>(std::max(wait_seconds, 0));
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED at = update_byte();
    if (::LockFileEx(handle_of(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
      return true;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      note_system_error(static_cast<int>(code));
      error_ = dos_error_from_win32(code, false);
      return false;
    }
    if (::GetTickCount() - start >= wait_ms) break;
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 10);
  }
  note_system_error(ERROR_LOCK_VIOLATION);
  error_ = 5;
  return false;
}

void File::unlock_updates() {
  if (fd_ < 0) return;
  OVERLAPPED at = update_byte();
  ::UnlockFileEx(handle_of(fd_), 0, 1, 0, &at);
}

}  // namespace qv::platform
