// The update lock of a file that several runs keep records in (the
// duplicate history) on Win32: LockFileEx on one byte far behind any
// content, so that reading and writing the records stay open to every
// process while only one open holds the lock. Windows releases the lock
// when the handle is closed, also when the process ends.
#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/win32_files.h"

namespace qv::platform {

namespace {

constexpr DWORD kUpdateByteLow = 0xFFFFFE00u;
constexpr DWORD kUpdateByteHigh = 0x7FFFFFFFu;

OVERLAPPED update_byte() {
  OVERLAPPED at{};
  at.Offset = kUpdateByteLow;
  at.OffsetHigh = kUpdateByteHigh;
  return at;
}

}  // namespace

int win32_lock_updates(HANDLE file, int wait_seconds) {
  const DWORD start = ::GetTickCount();
  const DWORD wait_ms = 1000u * static_cast<DWORD>(std::max(wait_seconds, 0));
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED at = update_byte();
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return 0;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      note_system_error(static_cast<int>(code));
      return dos_error_from_win32(code, false);
    }
    if (::GetTickCount() - start >= wait_ms) break;
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 10);
  }
  note_system_error(ERROR_LOCK_VIOLATION);
  return 5;
}

void win32_unlock_updates(HANDLE file) {
  OVERLAPPED at = update_byte();
  ::UnlockFileEx(file, 0, 1, 0, &at);
}

}  // namespace qv::platform
