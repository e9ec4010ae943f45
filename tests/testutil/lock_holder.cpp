/*
 * Holds a file lock in a forked child and steers it through two pipes. The child reports one byte
 * once it has tried the lock, then blocks until a delay or the end of its pipe arrives, unlocks,
 * and reports again. The constructor waits for the first report and release() for the second.
 */
#include "tests/testutil/lock_holder.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace qv::test {

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep leaves the remaining time in ts, so an interrupted sleep resumes instead of starting
  // over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool classic_lock(int fd, short type, off_t start) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

LockHolder::LockHolder(const std::string& path, short type) {
  // Close-on-exec: a run of the binary started meanwhile must not keep the
  // pipes open, or the end of the pipe would never come.
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    int fd = ::open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
    char state = fd >= 0 && classic_lock(fd, type) ? 'L' : 'F';
    (void)!::write(from_child[1], &state, 1);
    // The release order: a delay in milliseconds, or the end of the pipe.
    int delay = 0;
    // A closed pipe reads as 0 bytes, which skips the sleep and unlocks at once.
    if (::read(to_child[0], &delay, sizeof delay) == sizeof delay) sleep_ms(delay);
    // Unlocking comes before the "U", so whoever reads that byte knows the lock is gone.
    if (fd >= 0) classic_lock(fd, F_UNLCK);
    (void)!::write(from_child[1], "U", 1);
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  to_child_ = to_child[1];
  from_child_ = from_child[0];
  char state = 0;
  locked_ = pid_ > 0 && ::read(from_child_, &state, 1) == 1 && state == 'L';
}

LockHolder::~LockHolder() {
  // Must precede waitpid: the child ends only after its pipe delivers a delay or closes.
  release();
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  if (from_child_ >= 0) ::close(from_child_);
}

void LockHolder::release_after(int delay_ms) {
  if (to_child_ < 0) return;
  (void)!::write(to_child_, &delay_ms, sizeof delay_ms);
  ::close(to_child_);
  to_child_ = -1;
}

void LockHolder::release() {
  // After release_after() the pipe is already closed, so this returns at once, even while the
  // delay still runs.
  if (to_child_ < 0) return;
  ::close(to_child_);
  to_child_ = -1;
  char c = 0;
  (void)!::read(from_child_, &c, 1);
}

}  // namespace qv::test
