// A file written anew whole and put in place of the old one: the new bytes
// on the disk before the name, the directory synced after it, and the old
// file untouched when any step fails.
#include "msgbase/whole_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/faults.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::list_dir;
using test::read_file;
using test::TempDir;
using test::write_file;

class WholeFileTest : public testing::Test {
 protected:
  void SetUp() override { platform::set_env(nullptr); }
  void TearDown() override { platform::faults::configure(""); }

  bool rewrite(const std::string& bytes) {
    return rewrite_whole(ShortString(tmp_.file("AREA.SQI")), ShortString(tmp_.file("area.qsx")),
                         reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  TempDir tmp_;
};

TEST_F(WholeFileTest, ReplacesTheFileAfterItsBytesAreOnTheDisk) {
  write_file(tmp_.file("AREA.SQI"), "old index");
  write_file(tmp_.file("area.qsx"), "left by a crash, longer than the new bytes");
  ASSERT_TRUE(platform::faults::configure("trace"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(rewrite("new"));
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(tmp_.file("AREA.SQI")), "new");
  EXPECT_EQ(list_dir(tmp_.path()), std::vector<std::string>{"AREA.SQI"});
  // The file's sync and the directory's, the one before the rename and
  // the other behind it.
  EXPECT_EQ(platform::faults::counts().syncs, 2);
  EXPECT_EQ(platform::faults::counts().renames, 1);
  EXPECT_NE(trace.find("rename"), std::string::npos) << trace;
}

TEST_F(WholeFileTest, AFailedStepLeavesTheOldFile) {
  for (const char* plan : {"create@AREA.QSX:1", "write@AREA.QSX:1", "sync@AREA.QSX:1",
                           "rename@AREA.SQI:1"}) {
    SCOPED_TRACE(plan);
    write_file(tmp_.file("AREA.SQI"), "old index");
    ASSERT_TRUE(platform::faults::configure(plan));
    EXPECT_FALSE(rewrite("new"));
    platform::faults::configure("");
    EXPECT_EQ(read_file(tmp_.file("AREA.SQI")), "old index");
    EXPECT_EQ(list_dir(tmp_.path()), std::vector<std::string>{"AREA.SQI"});  // no temporary file
  }
  // A failed sync of the directory comes after the new file is in place.
  ASSERT_TRUE(platform::faults::configure("sync:2"));
  EXPECT_TRUE(rewrite("new"));
  EXPECT_EQ(read_file(tmp_.file("AREA.SQI")), "new");
}

TEST_F(WholeFileTest, WithoutSyncingNothingIsSynced) {
  write_file(tmp_.file("AREA.SQI"), "old index");
  platform::set_syncing(false);
  ASSERT_TRUE(platform::faults::configure("count"));
  EXPECT_TRUE(rewrite(std::string(70000, 'x')));  // in several writes
  platform::set_syncing(true);
  EXPECT_EQ(platform::faults::counts().syncs, 0);
  EXPECT_EQ(read_file(tmp_.file("AREA.SQI")), std::string(70000, 'x'));
}

}  // namespace
}  // namespace qv
