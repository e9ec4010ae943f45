// Other mail programs as the busy-mark tests see them: classic fcntl locks
// on one byte of a file, taken in a process of its own so that the checks
// never depend on how locks of one process relate to each other. POSIX
// only.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace qv::test {

// Milliseconds since `start`.
long long ms_since(std::chrono::steady_clock::time_point start);

// Sleeps `ms` milliseconds, signals notwithstanding.
void sleep_ms(int ms);

// F_SETLK of `type` (F_RDLCK, F_WRLCK, F_UNLCK) on the byte at `start`;
// false (errno set) when another holds a lock that stands in the way.
bool classic_lock(int fd, short type, off_t start = 0);

// Another program holding a classic lock of `type` on byte 0 of a file, in
// a forked process of its own, until it is told to let go (or the object
// goes). The file is opened for reading for a read lock, for reading and
// writing otherwise.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path, short type = F_WRLCK);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True when the helper got its lock.
  bool locked() const { return locked_; }
  // Lets go of the lock `delay_ms` after this call, without waiting.
  void release_after(int delay_ms);
  // Lets go at once and waits until the lock is gone.
  void release();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool locked_ = false;
};

}  // namespace qv::test
