// The update lock of a shared record file: File::lock_updates and
// unlock_updates. One open holds it at a time, whoever else opened the
// file, in this process or another; it leaves reading, writing and the
// busy mark of byte 0 alone, and goes with the file's close.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using platform::Access;
using platform::File;
using platform::Sharing;

TEST(UpdateLock, OneOpenHoldsItAndTheOthersWaitForIt) {
  test::TempDir tmp;
  const std::string path = tmp.file("Q.DUP");
  test::write_file(path, "records");
  File a, b;
  ASSERT_TRUE(a.open(path, Access::read_write, Sharing::none));
  ASSERT_TRUE(b.open(path, Access::read_write, Sharing::none));
  ASSERT_TRUE(a.lock_updates(0));
  EXPECT_FALSE(b.lock_updates(0));
  EXPECT_EQ(b.error(), 5);
  b.clear_error();
  // Held, it keeps nobody from reading or writing, nor from the busy mark.
  char buffer[7];
  b.seek(0);
  EXPECT_EQ(b.read(buffer, 7), 7u);
  EXPECT_EQ(b.write("!", 1), 1u);
  EXPECT_TRUE(b.lock_first_byte(0));

  // Another process waits while it is held and gets it once let go.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    File c;
    if (!c.open(path, Access::read_write, Sharing::none)) ::_exit(3);
    if (c.lock_updates(0)) ::_exit(2);   // must be taken
    ::_exit(c.lock_updates(10) ? 0 : 1);  // let go within the wait
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  a.unlock_updates();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Closing a file lets its lock go too.
  ASSERT_TRUE(b.lock_updates(0));
  EXPECT_FALSE(a.lock_updates(0));
  b.close();
  EXPECT_TRUE(a.lock_updates(0));
  File closed;
  EXPECT_FALSE(closed.lock_updates(0));
  EXPECT_EQ(closed.error(), 6);
}

}  // namespace
}  // namespace qv
