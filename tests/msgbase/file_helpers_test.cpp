// File and directory helpers of the message-base formats.
#include "msgbase/file_helpers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "msgbase/stream.h"
#include "platform/env.h"
#include "platform/platform.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::list_dir;
using test::make_dirs;
using test::ScopedCwd;
using test::TempDir;
using test::write_file;

using Names = std::vector<std::string>;

// The path is taken by value and changed in that copy, so the caller's Unix path stays usable.
// Only the separators change, never the letters, so a difference in case between a test's path and
// the disk comes from the test's own spelling.
std::string dos(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string dos_cwd() {
  char buf[PATH_MAX];
  // A getcwd failure gives an empty string here, which would show up as a failed comparison in the
  // test rather than as a crash.
  return dos(::getcwd(buf, sizeof buf) ? buf : "");
}

class FileHelpersTest : public testing::Test {
 protected:
  void SetUp() override { platform::set_env(nullptr); }
  TempDir tmp_;
};

// The directories are made as "empty" and "Full" but asked for in capitals, so a lookup that
// respects case would fail here. A trailing backslash must not change the answer, and a plain file
// is not a directory.
TEST_F(FileHelpersTest, DirectoryExistsAlsoWhenEmpty) {
  make_dirs(tmp_.file("empty"));
  make_dirs(tmp_.file("Full"));
  write_file(tmp_.file("Full/1.msg"), "x");
  write_file(tmp_.file("plain.txt"), "x");
  const std::string base = dos(tmp_.path());
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {base + "\\EMPTY", true},
      {base + "\\EMPTY\\", true},
      {base + "\\FULL", true},
      {base + "\\MISSING", false},
      {base + "\\MISSING\\", false},
      {base + "\\PLAIN.TXT", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(directory_exists(k.path), k.exists);
  }
}

TEST_F(FileHelpersTest, PathMatchesFindsFilesByPattern) {
  write_file(tmp_.file("net.sqd"), "");
  const std::string base = dos(tmp_.path());
  EXPECT_TRUE(path_matches(base + "\\NET.SQD"));
  EXPECT_TRUE(path_matches(base + "\\*.SQD"));
  EXPECT_FALSE(path_matches(base + "\\NET.SQI"));
  // With the directory itself missing the answer is a plain false, the same as for a missing file.
  EXPECT_FALSE(path_matches(base + "\\NODIR\\NET.SQD"));
}

TEST_F(FileHelpersTest, MakeDirectoryPathCreatesEveryMissingLevelInLowerCase) {
  make_dirs(tmp_.file("Mail"));
  const std::string base = dos(tmp_.path());
  // Three levels are asked for and one exists: MAIL is matched to "Mail", then "net" and "area"
  // are made, lowered from "Net" and "AREA". The trailing backslash adds no further level.
  EXPECT_TRUE(make_directory_path(base + "\\MAIL\\Net\\AREA\\"));
  EXPECT_EQ(list_dir(tmp_.file("Mail")), Names{"net"});
  EXPECT_EQ(list_dir(tmp_.file("Mail/net")), Names{"area"});
  // Existing levels are found in any letter case and left as they are.
  EXPECT_TRUE(make_directory_path(base + "\\MAIL\\NET\\AREA\\DEEP"));
  EXPECT_EQ(list_dir(tmp_.file("Mail")), Names{"net"});
  EXPECT_EQ(list_dir(tmp_.file("Mail/net")), Names{"area"});
  EXPECT_EQ(list_dir(tmp_.file("Mail/net/area")), Names{"deep"});
  // Nothing is left to make here, and that still counts as success.
  EXPECT_TRUE(make_directory_path(base + "\\MAIL\\NET\\AREA\\DEEP"));

  // A relative path is taken from the working directory.
  ScopedCwd in(tmp_.path());
  EXPECT_TRUE(make_directory_path("SQUISH\\NETMAIL"));
  EXPECT_EQ(list_dir(tmp_.file("squish")), Names{"netmail"});
}

TEST_F(FileHelpersTest, MissingDirectoryOfAFileIsMadeLikeTheFilesBesideIt) {
  const std::string base = dos(tmp_.path());
  const struct {
    const char* beside;  // a file named like the directory, or none
    // The comparison is of whole vectors, so the names must stand in the order in which list_dir
    // gives them.
    Names after;
  } cases[] = {
      {"", {"sysop"}},
      {"SYSOP.JHR", {"SYSOP", "SYSOP.JHR"}},  // an area named in capitals
      {"Sysop.jhr", {"Sysop", "Sysop.jhr"}},  // or its own way
      {"sysop.sqd", {"sysop", "sysop.sqd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beside);
    // Each case gets its own directory, since a "sysop" left by one case would be found by the
    // next and decide its spelling.
    TempDir dir;
    if (*c.beside) write_file(dir.file(c.beside), "");
    // The part behind the last backslash is the file; only what stands in front of it is a
    // directory to make.
    make_directory_for(dos(dir.path()) + "\\SYSOP\\msgid");
    EXPECT_EQ(list_dir(dir.path()), c.after);
    make_directory_for(dos(dir.path()) + "\\SYSOP\\msgid");  // there now: nothing more
    EXPECT_EQ(list_dir(dir.path()), c.after);
  }
  // Every missing level is made.
  make_directory_for(base + "\\NEW\\DEEP\\msgid");
  EXPECT_EQ(list_dir(tmp_.file("new")), Names{"deep"});
}

// Unlike make_directory_path, the name keeps its capitals, and a missing parent is not made: the
// final listing shows "AREA" alone, without NODIR.
TEST_F(FileHelpersTest, MakeDirectoryCreatesOneLevel) {
  const std::string base = dos(tmp_.path());
  make_directory(base + "\\AREA\\");
  make_directory(base + "\\AREA");  // exists: ignored
  make_directory(base + "\\NODIR\\AREA");
  EXPECT_EQ(list_dir(tmp_.path()), Names{"AREA"});
}

TEST_F(FileHelpersTest, DeleteFileKeepsThePendingResult) {
  write_file(tmp_.file("1.msg"), "x");
  make_dirs(tmp_.file("dir"));
  const std::string base = dos(tmp_.path());

  platform::set_io_result(0);
  EXPECT_FALSE(delete_file(base + "\\2.MSG"));
  EXPECT_EQ(platform::take_io_result(), 0);  // the failure leaves nothing behind

  platform::set_io_result(103);
  EXPECT_TRUE(delete_file(base + "\\1.MSG"));
  EXPECT_EQ(platform::take_io_result(), 103);
  // The value is set again before the next two failing calls, so that the check below shows that
  // neither of them replaced it.
  platform::set_io_result(103);
  EXPECT_FALSE(delete_file(base + "\\1.MSG"));
  EXPECT_FALSE(delete_file(base + "\\DIR"));
  EXPECT_EQ(platform::take_io_result(), 103);
  EXPECT_EQ(list_dir(tmp_.path()), Names{"dir"});
}

TEST_F(FileHelpersTest, DirectoryOfGivesTheFullPathBeforeTheLastBackslash) {
  make_dirs(tmp_.file("work"));
  // The change of directory must come before dos_cwd. The expected paths use getcwd's spelling and
  // not tmp_.file("work"), because the two can differ where a symbolic link lies on the way.
  ScopedCwd in(tmp_.file("work"));
  const std::string here = dos_cwd();
  struct Case {
    std::string path;
    std::string dir;
  } cases[] = {
      {"QUORVEL.CFG", here},
      {"NETMAIL\\MSGID", here + "\\NETMAIL"},
      {"\\VAR\\SPOOL\\NETMAIL\\", "\\VAR\\SPOOL\\NETMAIL"},
      {"\\VAR\\SPOOL\\NET.SQD", "\\VAR\\SPOOL"},
      {"\\ROOT.CFG", ""},
  };
  // A relative name gets the working directory in front, a path starting with a backslash does
  // not. For "\ROOT.CFG" nothing stands before the only backslash, so the result is empty.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(directory_of(k.path), k.dir);
  }
}

}  // namespace
}  // namespace qv
