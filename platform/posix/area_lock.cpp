// The busy mark of an area, as other mail programs on this platform set it.
//
// Mail tossers, editors and packers on Linux mark a Squish or JAM area as
// busy while they write it by a classic fcntl write lock on the first byte
// of its main file (the Squish data file, the JAM header file). We take an
// open-file-description write lock on that byte: it conflicts with their
// classic read and write locks there, and with our own lock taken through
// any other open of the file, in this process or another one. Like the
// sharing locks of files.cpp it belongs to the open file description, so it
// goes with the last close of the file, also when the process dies.
//
// A busy file is tried again every 100 ms until the wait is over; those
// programs wait a few seconds in the same way before they give up.
//
// The wait can be replaced from outside by QUORVEL_BUSY_WAIT (see
// busy_wait_seconds in platform.h). It lets a test see a busy area fail
// without the full wait.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/locks.h"

namespace qv::platform {
namespace {

constexpr auto kRetryStep = std::chrono::milliseconds(100);

// One attempt: 0 when the lock is ours, otherwise the errno of the failure
// (EAGAIN or EACCES while somebody else holds a conflicting lock).
int try_lock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int lock_first_byte(int fd, int wait_seconds) {
  wait_seconds = busy_wait_seconds(wait_seconds);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(wait_seconds);
  for (;;) {
    int err = try_lock(fd);
    if (err == 0) return 0;
    if (err != EAGAIN && err != EACCES) {
      // Not busy but unusable (a file open for reading only, say).
      note_system_error(err);
      return dos_error_from_errno(err);
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryStep, deadline - now));
  }
  note_system_error(EBUSY);
  return 5;
}

}  // namespace qv::platform
