// A run with root's rights over areas another user owns ends before it
// copies anything, with a message that names the owner and the fixes,
// unless QUORVEL_ALLOW_ROOT=YES; what such an allowed run makes belongs to
// the areas' owner.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

uid_t owner(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

TEST(RootRun, OverAnotherUsersAreasIsRefusedUnlessAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // Each place that may belong to another user: the inbox, a destination
  // (not there yet: its directory counts), the log's and the history's
  // directory.
  struct Case {
    const char* name;
    const char* owned;  // the directory chowned, under the test's directory
  };
  for (const Case& c : {Case{"inbox", "in"}, Case{"destination", "out"},
                        Case{"log", "logs"}, Case{"history", "dupes"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* sub : {"in", "out", "logs", "dupes"}) make_dirs(dir.file(sub));
    write_messages(dir.path(), "JIN\\INBOX", {netmail("Sysop", "00000001")});
    const std::string config =
        "LOG LOGS\\Q.LOG\nNETMAIL JIN\\INBOX\nPRIORITY TO\nTO Sysop,SOUT\\SYSOP\nMOVE YES\n"
        "DUPEFILE DUPES\\Q.DUP\n";
    write_file(dir.file("q.cfg"), config);
    const std::string owned = dir.file(c.owned);
    ASSERT_EQ(::chown(owned.c_str(), kOtherUser, kOtherUser), 0);
    for (const std::string& name : list_dir(owned)) {
      ASSERT_EQ(::chown((owned + "/" + name).c_str(), kOtherUser, kOtherUser), 0);
    }

    RunResult refused = run_quorvel(dir.path(), {"q.cfg"});
    EXPECT_EQ(refused.exit_code, 255);
    ASSERT_FALSE(refused.lines().empty());
    EXPECT_EQ(refused.lines().back(),
              "Error: Running as root over " + owned +
                  ", which belongs to nobody: run as that user (quorvel.service: User=nobody), "
                  "or chown the areas to root, or set QUORVEL_ALLOW_ROOT=YES");
    EXPECT_EQ(read_all(dir.path(), "JIN\\INBOX").size(), 1u);
    EXPECT_TRUE(list_dir(dir.file("out")).empty());
    EXPECT_TRUE(list_dir(dir.file("dupes")).empty());

    RunResult allowed = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_ALLOW_ROOT", "yes"}});
    EXPECT_EQ(allowed.exit_code, 0) << allowed.out;
    EXPECT_EQ(read_all(dir.path(), "SOUT\\SYSOP").size(), 1u);
    // What the run made in the other user's directory is that user's.
    for (const std::string& name : list_dir(owned)) {
      EXPECT_EQ(owner(owned + "/" + name), kOtherUser) << name;
    }
  }
}

// A dry run changes nothing and is not refused.
TEST(RootRun, ADryRunOverAnotherUsersAreasGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  make_dirs(dir.file("in"));
  write_messages(dir.path(), "MIN", {netmail("Sysop", "00000001")});
  ASSERT_EQ(::chown(dir.file("in").c_str(), kOtherUser, kOtherUser), 0);
  write_file(dir.file("q.cfg"), "NETMAIL MIN\nPRIORITY TO\nTO Sysop,MOUT\n");
  RunResult r = run_quorvel(dir.path(), {"--dry-run", "q.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(path_exists(dir.file("out")));
}

}  // namespace
}  // namespace qv::test
