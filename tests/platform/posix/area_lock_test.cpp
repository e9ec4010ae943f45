// The busy mark of an area's main file: File::lock_first_byte against the
// classic fcntl locks that other mail programs on Linux put on byte 0.
//
// "The other program" is always a forked helper process that takes a
// classic F_SETLK lock (or tries to) and reports through a pipe, so the
// checks never depend on how locks of one process relate to each other.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "tests/testutil/lock_holder.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using platform::Access;
using platform::File;
using platform::Sharing;
using test::classic_lock;
using test::LockHolder;
using test::ms_since;
using test::TempDir;
using test::ScopedEnv;
using test::write_file;
using Clock = std::chrono::steady_clock;

enum class Probe { free, busy, failed };

// Another process tries a classic lock of `type` on one byte of the file
// and lets go again at once.
Probe probe(const std::string& path, short type, off_t start = 0) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
    if (fd < 0) ::_exit(2);
    if (classic_lock(fd, type, start)) ::_exit(0);
    ::_exit(errno == EAGAIN || errno == EACCES ? 1 : 2);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Probe::failed;
  switch (WEXITSTATUS(status)) {
    case 0: return Probe::free;
    case 1: return Probe::busy;
    default: return Probe::failed;
  }
}

class AreaLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QUORVEL_BUSY_WAIT");
    path = tmp.file("INBOX.SQD");
    write_file(path, "0123456789");
  }
  TempDir tmp;
  std::string path;
};

TEST_F(AreaLockTest, HoldsByteZeroAloneUntilTheFileIsClosed) {
  File f;
  ASSERT_TRUE(f.open(path, Access::read_write, Sharing::deny_write));
  ASSERT_TRUE(f.lock_first_byte(0));
  EXPECT_EQ(f.error(), 0);
  // Neither writers nor readers of the other programs get byte 0 ...
  EXPECT_EQ(probe(path, F_WRLCK), Probe::busy);
  EXPECT_EQ(probe(path, F_RDLCK), Probe::busy);
  // ... and nothing else of the file is taken by it.
  EXPECT_EQ(probe(path, F_WRLCK, 1), Probe::free);
  f.close();
  EXPECT_EQ(probe(path, F_WRLCK), Probe::free);
}

TEST_F(AreaLockTest, ByteZeroStaysFreeWithoutTheMark) {
  // Opening with the sharing request alone does not make the area busy for
  // other programs: the mark is a step of its own.
  File f;
  ASSERT_TRUE(f.open(path, Access::read_write, Sharing::deny_write));
  EXPECT_EQ(probe(path, F_WRLCK), Probe::free);
}

TEST_F(AreaLockTest, AnotherProgramsWriteLockFailsItWithError5AfterTheWait) {
  LockHolder other(path, F_WRLCK);
  ASSERT_TRUE(other.locked());
  File f;
  ASSERT_TRUE(f.open(path, Access::read_write, Sharing::deny_write));
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(f.lock_first_byte(1));
  long long elapsed = ms_since(start);
  EXPECT_EQ(f.error(), 5);
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 4000);
  // The file itself stays open and usable.
  EXPECT_TRUE(f.is_open());
  f.clear_error();
  char c = 0;
  EXPECT_EQ(f.read(&c, 1), 1u);
  EXPECT_EQ(c, '0');
}

TEST_F(AreaLockTest, AnotherProgramsReadLockMakesItBusyToo) {
  LockHolder reader(path, F_RDLCK);
  ASSERT_TRUE(reader.locked());
  File f;
  ASSERT_TRUE(f.open(path, Access::read_write, Sharing::none));
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(f.lock_first_byte(0));  // 0: one attempt, no waiting
  EXPECT_LT(ms_since(start), 1000);
  EXPECT_EQ(f.error(), 5);
}

TEST_F(AreaLockTest, TriesAgainUntilTheOtherProgramLetsGo) {
  LockHolder other(path, F_WRLCK);
  ASSERT_TRUE(other.locked());
  File f;
  ASSERT_TRUE(f.open(path, Access::read_write, Sharing::deny_write));
  ASSERT_FALSE(f.lock_first_byte(0));
  f.clear_error();
  // The helper lets go half a second after it is told to, well inside the
  // five seconds the call may wait: only a call that tries again gets it.
  Clock::time_point start = Clock::now();
  other.release_after(500);
  EXPECT_TRUE(f.lock_first_byte(5));
  long long elapsed = ms_since(start);
  EXPECT_EQ(f.error(), 0);
  EXPECT_GE(elapsed, 500);
  EXPECT_LT(elapsed, 5000);
  EXPECT_EQ(probe(path, F_WRLCK), Probe::busy);
}

TEST_F(AreaLockTest, TwoOpensOfOneFileInOneProcessExcludeEachOther) {
  File a;
  File b;
  ASSERT_TRUE(a.open(path, Access::read_write, Sharing::none));
  ASSERT_TRUE(b.open(path, Access::read_write, Sharing::none));
  ASSERT_TRUE(a.lock_first_byte(0));
  EXPECT_FALSE(b.lock_first_byte(0));
  EXPECT_EQ(b.error(), 5);
  a.close();
  b.clear_error();
  EXPECT_TRUE(b.lock_first_byte(0));
}

TEST_F(AreaLockTest, NeedsAFileOpenForWriting) {
  File closed;
  EXPECT_FALSE(closed.lock_first_byte(5));
  EXPECT_EQ(closed.error(), 6);

  File reading;
  ASSERT_TRUE(reading.open(path, Access::read, Sharing::none));
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(reading.lock_first_byte(5));
  EXPECT_LT(ms_since(start), 1000);  // not busy, so not waited for
  EXPECT_EQ(reading.error(), 6);
  EXPECT_EQ(probe(path, F_WRLCK), Probe::free);
}

TEST_F(AreaLockTest, TheEnvironmentReplacesTheWait) {
  LockHolder other(path, F_WRLCK);
  ASSERT_TRUE(other.locked());
  File f;
  ASSERT_TRUE(f.open(path, Access::read_write, Sharing::deny_write));
  {
    ScopedEnv wait("QUORVEL_BUSY_WAIT", "1");
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(f.lock_first_byte(60));
    long long elapsed = ms_since(start);
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 4000);
    EXPECT_EQ(f.error(), 5);
  }
  {
    ScopedEnv wait("QUORVEL_BUSY_WAIT", "0");
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(f.lock_first_byte(60));
    EXPECT_LT(ms_since(start), 1000);
  }
}

TEST_F(AreaLockTest, AnUnusableEnvironmentValueKeepsTheGivenWait) {
  LockHolder other(path, F_WRLCK);
  ASSERT_TRUE(other.locked());
  File f;
  ASSERT_TRUE(f.open(path, Access::read_write, Sharing::deny_write));
  for (const char* value : {"1s", "-1", "3601"}) {
    SCOPED_TRACE(std::string("QUORVEL_BUSY_WAIT=\"") + value + "\"");
    ScopedEnv wait("QUORVEL_BUSY_WAIT", value);
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(f.lock_first_byte(1));
    long long elapsed = ms_since(start);
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 4000);
  }
}

}  // namespace
}  // namespace qv
