// The update lock of a file that several runs keep records in (the
// duplicate history): an open-file-description write lock on one byte far
// behind any content, distinct from the sharing marks of files.cpp and from
// the busy mark on byte 0. Reads and writes of the file are not affected;
// only one open holds the lock at a time, in this process or any other, and
// the system takes it away with the last close of the file, also when the
// process dies.
//
// A taken lock is tried again after a short pause, 1 ms at first and at
// most 10 ms, until the wait is over: another run holds it only for the
// moment of one update, so the waiting run gets it within a few tries.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/locks.h"

namespace qv::platform {
namespace {

constexpr off_t kUpdateByte = 0x7FFFFFFFFFFFFE00LL;

int set_update_lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kUpdateByte;
  fl.l_len = 1;
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int lock_updates(int fd, int wait_seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(wait_seconds, 0));
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int err = set_update_lock(fd, F_WRLCK);
    if (err == 0) return 0;
    if (err != EAGAIN && err != EACCES) {
      note_system_error(err);
      return dos_error_from_errno(err);
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  note_system_error(EBUSY);
  return 5;
}

void unlock_updates(int fd) { set_update_lock(fd, F_UNLCK); }

}  // namespace qv::platform
