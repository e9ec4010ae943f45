// What the POSIX file layer does with entries the owner of a spool could
// have planted: links in place of a file or on the way to it, FIFOs, hard
// links, files of another owner; and the modes of what it makes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using platform::Access;
using platform::File;
using platform::Sharing;
using platform::TextFile;
using test::make_dirs;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr uid_t kOtherUser = 65534;  // nobody

// Fails the test by ending it when a step hangs (a FIFO that blocks an open).
class HangGuard {
 public:
  HangGuard() { ::alarm(20); }
  ~HangGuard() { ::alarm(0); }
};

enum class Plant { symlink, hard_link, fifo };

const char* name_of(Plant p) {
  switch (p) {
    case Plant::symlink: return "symlink";
    case Plant::hard_link: return "hard link";
    case Plant::fifo: return "FIFO";
  }
  return "?";
}

// Puts `plant` at `at`, leading to `outside` where it is a link.
void plant(Plant p, const std::string& at, const std::string& outside) {
  switch (p) {
    case Plant::symlink: ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0); break;
    case Plant::hard_link: ASSERT_EQ(::link(outside.c_str(), at.c_str()), 0); break;
    case Plant::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); break;
  }
}

const char* reason_of(Plant p) {
  switch (p) {
    case Plant::symlink: return "is a symbolic link, not followed";
    case Plant::hard_link: return "has 2 links, refused (a hard link)";
    case Plant::fifo: return "is not a regular file but a FIFO, refused";
  }
  return "?";
}

struct Operation {
  const char* name;
  // 0 on success, else the DOS-style error number of the failure.
  std::function<int(const std::string&)> run;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"open read", [](const std::string& p) {
         File f;
         return f.open(p, Access::read, Sharing::none) ? 0 : f.error();
       }},
      {"open write", [](const std::string& p) {
         File f;
         return f.open(p, Access::write, Sharing::deny_write) ? 0 : f.error();
       }},
      {"open read-write", [](const std::string& p) {
         File f;
         return f.open(p, Access::read_write, Sharing::full) ? 0 : f.error();
       }},
      {"create", [](const std::string& p) {
         File f;
         return f.create(p) ? 0 : f.error();
       }},
      {"text read", [](const std::string& p) {
         TextFile t;
         platform::take_io_result();
         return t.open_read(p) ? 0 : platform::take_io_result();
       }},
      {"text create", [](const std::string& p) {
         TextFile t;
         platform::take_io_result();
         return t.create(p) ? 0 : platform::take_io_result();
       }},
      {"text append", [](const std::string& p) {
         TextFile t;
         platform::take_io_result();
         const bool ok = t.append(p) && t.write("planted");
         return ok ? 0 : platform::take_io_result();
       }},
  };
  return ops;
}

// Every open of a planted entry is refused with error 5, names the entry and
// the reason, and leaves both the entry and the file it leads to as they
// were; none of them hangs. Without the checks the reads went through the
// links and the writes cut or extended the outside file; the FIFO hung.
TEST(PlantedEntryTest, EveryOpenRefusesLinksHardLinksAndFifos) {
  for (Plant p : {Plant::symlink, Plant::hard_link, Plant::fifo}) {
    for (const Operation& op : operations()) {
      SCOPED_TRACE(std::string(name_of(p)) + ", " + op.name);
      TempDir tmp;
      make_dirs(tmp.file("spool"));
      const std::string outside = tmp.file("secret");
      write_file(outside, "root only");
      const std::string at = tmp.file("spool/inbox.jdt");
      plant(p, at, outside);
      HangGuard guard;
      platform::clear_system_error();
      EXPECT_EQ(op.run(at), 5);
      const int code = platform::last_system_error();
      EXPECT_TRUE(platform::refused_file(code));
      EXPECT_EQ(platform::system_error_text(code), at + " " + reason_of(p));
      EXPECT_EQ(read_file(outside), "root only");
      struct stat st;
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_EQ(S_ISLNK(st.st_mode), p == Plant::symlink);
      EXPECT_EQ(S_ISFIFO(st.st_mode), p == Plant::fifo);
    }
  }
}

// A new file is never made through a name that is there: create_new fails
// on a link (dangling or not) as on a file, and the link stays.
TEST(PlantedEntryTest, CreateNewDoesNotMakeTheTargetOfADanglingLink) {
  TempDir tmp;
  const std::string target = tmp.file("made-through-link");
  const std::string at = tmp.file("1.qvt");
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
  File f;
  EXPECT_FALSE(f.create_new(at));
  EXPECT_EQ(f.error(), 5);
  EXPECT_FALSE(test::path_exists(target));
  TextFile t;
  platform::take_io_result();
  EXPECT_FALSE(t.append(at));
  EXPECT_FALSE(test::path_exists(target));
}

// Links on the way: the running user's own (the sysop's) are followed, as
// is a link below it; the check is done for each component.
TEST(LinkOnTheWayTest, TheRunningUsersLinksAreFollowed) {
  TempDir tmp;
  make_dirs(tmp.file("real/area"));
  write_file(tmp.file("real/area/inbox.jhr"), "JAM");
  ASSERT_EQ(::symlink("real", tmp.file("spool").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.file("spool/area").c_str(), tmp.file("abs").c_str()), 0);
  for (const std::string& path : {tmp.file("spool/area/inbox.jhr"), tmp.file("abs/inbox.jhr")}) {
    SCOPED_TRACE(path);
    File f;
    ASSERT_TRUE(f.open(path, Access::read, Sharing::none));
    char bytes[3];
    EXPECT_EQ(f.read(bytes, 3), 3u);
  }
  EXPECT_TRUE(platform::is_directory(tmp.file("spool/area")));
  File made;
  EXPECT_TRUE(made.create_new(tmp.file("spool/area/new.jdt")));
  EXPECT_TRUE(test::path_exists(tmp.file("real/area/new.jdt")));
}

// Another user's link on the way is not followed by any operation: nothing
// is read, made, listed, renamed or deleted in the directory it leads to.
TEST(LinkOnTheWayTest, AnotherUsersLinkIsNotFollowedByAnyOperation) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a link of another user";
  TempDir tmp;
  make_dirs(tmp.file("rootonly"));
  make_dirs(tmp.file("spool"));
  write_file(tmp.file("rootonly/1.msg"), "root's");
  const std::string link = tmp.file("spool/dest");
  ASSERT_EQ(::symlink(tmp.file("rootonly").c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  const std::string reason = link + " is a symbolic link of uid 65534, not followed";

  auto refused = [&](int code) {
    EXPECT_EQ(code, 5);
    EXPECT_TRUE(platform::refused_file(platform::last_system_error()));
    EXPECT_EQ(platform::system_error_text(platform::last_system_error()).substr(0, reason.size()),
              reason);
  };
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    platform::clear_system_error();
    refused(op.run(link + "/1.msg"));
  }
  File f;
  platform::clear_system_error();
  EXPECT_FALSE(f.create_new(link + "/2.msg"));
  refused(f.error());
  int error = 0;
  platform::clear_system_error();
  EXPECT_FALSE(platform::delete_file(link + "/1.msg", &error));
  refused(error);
  platform::clear_system_error();
  EXPECT_FALSE(platform::rename_no_replace(link + "/1.msg", link + "/3.msg", &error));
  refused(error);
  platform::clear_system_error();
  EXPECT_FALSE(platform::replace_file(link + "/1.msg", link + "/3.msg", &error));
  refused(error);
  EXPECT_FALSE(platform::make_directory(link + "/sub"));
  EXPECT_FALSE(platform::is_directory(link));
  platform::DirSearchState search;
  platform::DirEntry entry;
  platform::clear_system_error();
  EXPECT_FALSE(search.find_first(link + "/*.msg", 0, entry));
  search.find_close();
  EXPECT_TRUE(platform::refused_file(platform::last_system_error()));
  EXPECT_FALSE(platform::sync_directory(link));

  EXPECT_EQ(test::list_dir(tmp.file("rootonly")), (std::vector<std::string>{"1.msg"}));
  EXPECT_EQ(read_file(tmp.file("rootonly/1.msg")), "root's");
}

// A file that belongs neither to its directory's owner nor to the running
// user is refused like a link; one of the directory's owner opens, and a
// file or directory root makes in another user's directory becomes that
// user's.
TEST(OwnerTest, AFileOfAThirdUserIsRefusedAndNewFilesTakeTheDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of other users";
  TempDir tmp;
  make_dirs(tmp.file("root"));
  make_dirs(tmp.file("spool"));
  ASSERT_EQ(::chown(tmp.file("spool").c_str(), kOtherUser, kOtherUser), 0);
  const std::string foreign = tmp.file("root/inbox.sqd");
  write_file(foreign, "x");
  ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
  File f;
  platform::clear_system_error();
  EXPECT_FALSE(f.open(foreign, Access::read, Sharing::none));
  EXPECT_EQ(f.error(), 5);
  EXPECT_EQ(platform::system_error_text(platform::last_system_error()),
            foreign + " belongs to uid 65534, its directory to uid 0, refused");

  const std::string own = tmp.file("spool/inbox.sqd");
  write_file(own, "x");
  ASSERT_EQ(::chown(own.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_TRUE(f.open(own, Access::read_write, Sharing::deny_write));
  f.close();

  struct stat st;
  ASSERT_TRUE(f.create_new(tmp.file("spool/new.sqi")));
  f.close();
  ASSERT_TRUE(platform::make_directory(tmp.file("spool/sub")));
  TextFile t;
  ASSERT_TRUE(t.append(tmp.file("spool/sub/log")));
  t.close();
  for (const char* made : {"spool/new.sqi", "spool/sub", "spool/sub/log"}) {
    SCOPED_TRACE(made);
    ASSERT_EQ(::lstat(tmp.file(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
  }
}

// What is made is 0644 (files) or 0755 (directories) whatever the umask
// lets through; a narrower umask narrows it.
TEST(ModeTest, NewFilesAre0644AndDirectories0755WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempDir tmp;
    const mode_t old = ::umask(mask);
    File a, b;
    TextFile c;
    const bool made = a.create(tmp.file("a")) && b.create_new(tmp.file("b")) &&
                      c.append(tmp.file("c")) && platform::make_directory(tmp.file("d"));
    ::umask(old);
    ASSERT_TRUE(made);
    for (const char* name : {"a", "b", "c", "d"}) {
      struct stat st;
      ASSERT_EQ(::stat(tmp.file(name).c_str(), &st), 0);
      const mode_t wanted = (name[0] == 'd' ? 0755 : 0644) & ~mask;
      EXPECT_EQ(st.st_mode & 07777, wanted) << name;
    }
  }
}

// Emptying a file that is there (File::create) still works, and leaves it
// the same file: the name is not replaced.
TEST(ModeTest, CreateEmptiesTheRegularFileInPlace) {
  TempDir tmp;
  const std::string path = tmp.file("msgid");
  write_file(path, "12345678");
  struct stat before, after;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  File f;
  ASSERT_TRUE(f.create(path));
  EXPECT_EQ(f.write("ab", 2), 2u);
  f.close();
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(path), "ab");
}

}  // namespace
}  // namespace qv
