// DOS-form paths on the POSIX file system: separators, letter-case folding
// of existing components, full paths and the small entry operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/native_paths.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::list_dir;
using test::make_dirs;
using test::ScopedCwd;
using test::TempDir;
using test::write_file;

// The DOS form of a native path: '/' written as '\'.
std::string dos(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

TEST(NativePathTest, FoldsExistingComponentsAndKeepsMissingOnes) {
  TempDir tmp;
  make_dirs(tmp.file("Mail/netmail"));
  write_file(tmp.file("Mail/netmail/1.msg"), "x");
  const std::string base = dos(tmp.path());

  struct Case {
    std::string dos_path;
    std::string native;
  } cases[] = {
      {base + "\\MAIL\\NETMAIL\\1.MSG", tmp.file("Mail/netmail/1.msg")},
      {base + "\\mail\\NetMail\\1.Msg", tmp.file("Mail/netmail/1.msg")},
      // A missing file under existing directories keeps the given name.
      {base + "\\MAIL\\NETMAIL\\2.MSG", tmp.file("Mail/netmail/2.MSG")},
      // Everything from the first missing component on is kept as given.
      {base + "\\MAIL\\NEW\\NETMAIL\\1.MSG", tmp.file("Mail/NEW/NETMAIL/1.MSG")},
      {base + "\\MAIL\\NETMAIL\\", tmp.file("Mail/netmail/")},
      {base + "\\MAIL\\\\NETMAIL", tmp.file("Mail/netmail")},
      // Forward slashes are separators as well.
      {tmp.path() + "/MAIL/NETMAIL", tmp.file("Mail/netmail")},
      {"", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dos_path);
    EXPECT_EQ(platform::native_path(k.dos_path), k.native);
  }
}

TEST(NativePathTest, PrefersTheExactNameOverAFoldedOne) {
  TempDir tmp;
  make_dirs(tmp.file("area"));
  make_dirs(tmp.file("AREA"));
  make_dirs(tmp.file("Area"));
  const std::string base = dos(tmp.path());
  EXPECT_EQ(platform::native_path(base + "\\AREA"), tmp.file("AREA"));
  EXPECT_EQ(platform::native_path(base + "\\area"), tmp.file("area"));
  EXPECT_EQ(platform::native_path(base + "\\Area"), tmp.file("Area"));
  // No exact match: one of the folded names, whichever it is, but an
  // existing one.
  std::string folded = platform::native_path(base + "\\aREA");
  EXPECT_TRUE(folded == tmp.file("area") || folded == tmp.file("AREA") || folded == tmp.file("Area"))
      << folded;
}

TEST(NativePathTest, RelativePathsFollowTheWorkingDirectory) {
  TempDir one, two;
  make_dirs(one.file("sub"));
  write_file(one.file("sub/file.txt"), "1");
  make_dirs(two.file("Sub"));
  write_file(two.file("Sub/File.Txt"), "2");
  {
    ScopedCwd in(one.path());
    EXPECT_EQ(platform::native_path("SUB\\FILE.TXT"), "sub/file.txt");
  }
  {
    ScopedCwd in(two.path());
    EXPECT_EQ(platform::native_path("SUB\\FILE.TXT"), "Sub/File.Txt");
    EXPECT_EQ(platform::native_path(".\\SUB\\..\\SUB\\FILE.TXT"), "./Sub/../Sub/File.Txt");
  }
}

// Sets the time stamp of a directory; false when that fails.
bool stamp(const std::string& dir, const struct timespec& when) {
  struct timespec times[2] = {when, when};
  return ::utimensat(AT_FDCWD, dir.c_str(), times, 0) == 0;
}

// A name that appears after a directory was looked at must be found, also
// when the directory's time stamp did not move on (file systems stamp with a
// coarse clock, so changes within one tick leave the time unchanged).
TEST(NativePathTest, FindsNamesAddedAfterALookup) {
  TempDir tmp;
  const std::string base = dos(tmp.path());
  write_file(tmp.file("1.msg"), "x");

  // A directory last changed long ago: the change moves the stamp.
  ASSERT_TRUE(stamp(tmp.path(), {978307200, 0}));
  EXPECT_EQ(platform::native_path(base + "\\1.MSG"), tmp.file("1.msg"));
  EXPECT_EQ(platform::native_path(base + "\\2.MSG"), tmp.file("2.MSG"));  // a miss
  write_file(tmp.file("2.msg"), "y");
  EXPECT_EQ(platform::native_path(base + "\\2.MSG"), tmp.file("2.msg"));

  // A change within the tick of the lookup: the stamp stays where it was.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  ASSERT_TRUE(stamp(tmp.path(), now));
  EXPECT_EQ(platform::native_path(base + "\\3.MSG"), tmp.file("3.MSG"));  // a miss
  write_file(tmp.file("3.msg"), "z");
  ASSERT_TRUE(stamp(tmp.path(), now));
  EXPECT_EQ(platform::native_path(base + "\\3.MSG"), tmp.file("3.msg"));
}

TEST(NativePathTest, FollowsANameRecreatedInAnotherCase) {
  TempDir tmp;
  const std::string base = dos(tmp.path());
  write_file(tmp.file("lastread"), "x");
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  ASSERT_TRUE(stamp(tmp.path(), now));
  EXPECT_EQ(platform::native_path(base + "\\LASTREAD"), tmp.file("lastread"));
  ASSERT_EQ(::unlink(tmp.file("lastread").c_str()), 0);
  write_file(tmp.file("LastRead"), "y");
  ASSERT_TRUE(stamp(tmp.path(), now));
  EXPECT_EQ(platform::native_path(base + "\\LASTREAD"), tmp.file("LastRead"));
}

TEST(FullPathTest, ExpandsRelativePathsInDosForm) {
  TempDir tmp;
  make_dirs(tmp.file("sub"));
  ScopedCwd in(tmp.file("sub"));
  const std::string here = dos(cwd());
  EXPECT_EQ(platform::full_path("AREA.SQD"), here + "\\AREA.SQD");
  EXPECT_EQ(platform::full_path("MAIL\\NET"), here + "\\MAIL\\NET");
  EXPECT_EQ(platform::full_path("mail/net"), here + "\\mail\\net");
  EXPECT_EQ(platform::full_path("\\VAR\\MAIL"), "\\VAR\\MAIL");
  EXPECT_EQ(platform::full_path("/var/mail"), "\\var\\mail");
}

TEST(EntryTest, ExistsAndIsDirectoryIgnoreLetterCase) {
  TempDir tmp;
  make_dirs(tmp.file("netmail"));
  write_file(tmp.file("netmail/area.jhr"), "");
  const std::string base = dos(tmp.path());

  struct Case {
    std::string path;
    bool exists;
    bool directory;
  } cases[] = {
      {base + "\\NETMAIL", true, true},
      {base + "\\NETMAIL\\", true, true},
      {base + "\\NETMAIL\\AREA.JHR", true, false},
      {base + "\\NETMAIL\\AREA.JDX", false, false},
      {base + "\\MISSING\\AREA.JHR", false, false},
      {"", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(platform::entry_exists(k.path), k.exists);
    EXPECT_EQ(platform::is_directory(k.path), k.directory);
  }
}

TEST(EntryTest, EntryExistsLeavesThePendingResultAlone) {
  TempDir tmp;
  platform::set_io_result(17);
  EXPECT_FALSE(platform::entry_exists(dos(tmp.file("NOPE\\X"))));
  EXPECT_EQ(platform::take_io_result(), 17);
}

TEST(EntryTest, DeleteFileReportsWhatWentWrong) {
  TempDir tmp;
  make_dirs(tmp.file("dir"));
  write_file(tmp.file("1.msg"), "x");
  const std::string base = dos(tmp.path());

  int error = -1;
  EXPECT_TRUE(platform::delete_file(base + "\\1.MSG", &error));
  EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{"dir"});

  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {base + "\\1.MSG", 2},
      {base + "\\DIR", 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    error = -1;
    EXPECT_FALSE(platform::delete_file(k.path, &error));
    EXPECT_EQ(error, k.error);
  }
  EXPECT_FALSE(platform::delete_file(base + "\\DIR"));  // no error slot given
  EXPECT_TRUE(test::path_exists(tmp.file("dir")));
}

// A new name is given in one step and never over an existing entry, by the
// system's own rename and by the link-and-unlink way it falls back on.
TEST(EntryTest, RenameNoReplaceNeverReplacesAnEntry) {
  TempDir tmp;
  make_dirs(tmp.file("mail"));
  const std::string base = dos(tmp.path()) + "\\MAIL\\";
  write_file(tmp.file("mail/1.QVT"), "new message");
  ASSERT_TRUE(platform::rename_no_replace(base + "1.QVT", base + "1.MSG"));
  EXPECT_EQ(list_dir(tmp.file("mail")), std::vector<std::string>{"1.MSG"});
  EXPECT_EQ(test::read_file(tmp.file("mail/1.MSG")), "new message");

  write_file(tmp.file("mail/2.QVT"), "mine");
  make_dirs(tmp.file("mail/SUB"));
  struct Case {
    std::string from, to;
    int error;
  } cases[] = {
      {"2.QVT", "1.MSG", 5},  // a file of that name
      {"2.QVT", "SUB", 5},    // a directory of that name
      {"3.QVT", "3.MSG", 2},  // nothing to rename
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.from + " to " + k.to);
    int error = -1;
    EXPECT_FALSE(platform::rename_no_replace(base + k.from, base + k.to, &error));
    EXPECT_EQ(error, k.error);
  }
  EXPECT_EQ(test::read_file(tmp.file("mail/1.MSG")), "new message");
  EXPECT_EQ(test::read_file(tmp.file("mail/2.QVT")), "mine");

  const std::string native = tmp.file("mail/");
  EXPECT_EQ(platform::rename_by_link(native + "2.QVT", native + "1.MSG"), EEXIST);
  EXPECT_EQ(test::read_file(tmp.file("mail/1.MSG")), "new message");
  EXPECT_EQ(platform::rename_by_link(native + "2.QVT", native + "2.MSG"), 0);
  EXPECT_EQ(list_dir(tmp.file("mail")), (std::vector<std::string>{"1.MSG", "2.MSG", "SUB"}));
  EXPECT_EQ(test::read_file(tmp.file("mail/2.MSG")), "mine");
}

TEST(EntryTest, MakeDirectoryCreatesTheGivenNameUnderFoldedParents) {
  TempDir tmp;
  make_dirs(tmp.file("mail"));
  const std::string base = dos(tmp.path());
  EXPECT_TRUE(platform::make_directory(base + "\\MAIL\\NewArea"));
  EXPECT_EQ(list_dir(tmp.file("mail")), std::vector<std::string>{"NewArea"});
  EXPECT_FALSE(platform::make_directory(base + "\\MAIL\\NEWAREA"));  // exists
  EXPECT_TRUE(platform::make_directory(base + "\\MAIL\\SECOND\\"));
  EXPECT_FALSE(platform::make_directory(base + "\\NOPE\\AREA"));
  EXPECT_EQ(list_dir(tmp.file("mail")), (std::vector<std::string>{"NewArea", "SECOND"}));
}

TEST(DosErrorTest, MapsErrnoToTheDosTable) {
  struct Case {
    int err;
    bool writing;
    int dos;
  } cases[] = {
      {0, false, 0},         {ENOENT, false, 2},  {ENOTDIR, false, 3},     {ENAMETOOLONG, false, 3},
      {EMFILE, false, 4},    {ENFILE, true, 4},   {EACCES, false, 5},      {EPERM, true, 5},
      {EISDIR, false, 5},    {EBADF, true, 6},    {EIO, false, 100},       {EIO, true, 101},
      {ENOSPC, true, 101},   {EROFS, true, 150},  {EROFS, false, 150},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.err);
    EXPECT_EQ(platform::dos_error_from_errno(k.err, k.writing), k.dos);
  }
}

}  // namespace
}  // namespace qv
