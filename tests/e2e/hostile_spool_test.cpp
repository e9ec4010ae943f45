// Runs over a spool in which its owner planted links and FIFOs: in place of
// each file the program reads or writes (inbox files of each format,
// destination files, the position files, the log, the duplicate history)
// a symbolic link, a hard link or a FIFO, and links in place of an inbox or
// a destination directory. Nothing outside the spool may be read or
// written, no run may hang, and the refused file is named.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr int kKilledByTimeout = 128 + 9;

enum class Plant { symlink, hard_link, fifo };

struct Place {
  const char* name;
  char inbox;
  char destination;
  // The file under the spool, as the first run makes it; "*" stands for
  // the name of the inbox's one *.MSG file.
  const char* file;
  // The entries that are opened, and so refused and named: all three kinds,
  // but where the program never opens the name (a *.MSG number that is
  // taken is passed over for the next one) or does not list it (a *.MSG
  // listing holds regular files and links only).
  bool named[3] = {true, true, true};
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.name; }

const char* plant_name(Plant p) {
  return p == Plant::symlink ? "symlink" : p == Plant::hard_link ? "hard link" : "FIFO";
}

// Every regular file under dir with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (fs::is_regular_file(fs::symlink_status(e.path()))) {
      files[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
    }
  }
  return files;
}

std::string area_id(char format, const char* name) {
  return std::string(1, format) + "SPOOL\\" + name;
}

// A run of the program under test that is killed after 60 seconds.
RunResult run_bounded(const std::string& dir) {
  Program program = quorvel_program();
  program.runner.insert(program.runner.begin(), {"timeout", "-s", "KILL", "60"});
  return run_program(program, dir, {"q.cfg"});
}

// A spool in a temporary directory: spool/ holds the areas, the log and the
// history, outside/ what planted links lead to.
class Spool {
 public:
  // The spool after a first run that made every file (destination,
  // position files, log, history), with a second message for Sysop in the
  // inbox that a run would move.
  void prepare(char inbox, char destination) {
    make_dirs(dir_.file("spool"));
    make_dirs(dir_.file("outside"));
    inbox_ = area_id(inbox, "INBOX");
    write_messages(dir_.path(), inbox_, {netmail("Sysop", "00000001")});
    write_file(dir_.file("q.cfg"), "LOG SPOOL\\Q.LOG\nNETMAIL " + inbox_ +
                                       "\nPRIORITY TO\nTO Sysop," +
                                       area_id(destination, "DEST") +
                                       "\nMOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n"
                                       "DUPEFILE SPOOL\\Q.DUP\n");
    RunResult first = run_quorvel(dir_.path(), {"q.cfg"});
    ASSERT_EQ(first.exit_code, 0) << first.out;
    write_messages(dir_.path(), inbox_, {netmail("Sysop", "00000002")});
  }

  // Puts the planted entry in place of `relative`; the file that was there
  // goes outside the spool, where a link leads to it.
  std::string plant(Plant p, std::string relative) {
    if (relative.find('*') != std::string::npos) {
      for (const std::string& name : list_dir(dir_.file("spool/inbox"))) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") relative = "spool/inbox/" + name;
      }
    }
    const std::string at = dir_.file(relative);
    EXPECT_TRUE(fs::is_regular_file(at)) << relative << " was not made by the first run";
    const std::string outside = dir_.file("outside/" + fs::path(relative).filename().string());
    fs::rename(at, outside);
    switch (p) {
      case Plant::symlink: EXPECT_EQ(::symlink(outside.c_str(), at.c_str()), 0); break;
      case Plant::hard_link: EXPECT_EQ(::link(outside.c_str(), at.c_str()), 0); break;
      case Plant::fifo: EXPECT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    }
    return at;
  }

  TempDir dir_;
  std::string inbox_;
};

class HostileSpool : public ::testing::TestWithParam<Place> {};

// Each kind of entry in each place: the run ends by itself, the files
// outside the spool keep their bytes (nothing written through a link), the
// message the run would have moved stays unsorted where the inbox itself
// was planted (nothing read through a link), and the console names the
// refused file with its reason.
TEST_P(HostileSpool, NothingOutsideTheSpoolIsReadOrWrittenAndNoRunHangs) {
  const Place& place = GetParam();
  for (Plant p : {Plant::symlink, Plant::hard_link, Plant::fifo}) {
    SCOPED_TRACE(plant_name(p));
    Spool spool;
    spool.prepare(place.inbox, place.destination);
    if (HasFatalFailure()) return;
    const std::string at = spool.plant(p, place.file);
    const TempDir& dir = spool.dir_;
    const std::map<std::string, std::string> outside = snapshot(dir.file("outside"));

    RunResult r = run_bounded(dir.path());
    EXPECT_NE(r.exit_code, kKilledByTimeout) << "the run hung:\n" << r.out;
    EXPECT_EQ(snapshot(dir.file("outside")), outside) << r.out;
    // The planted entry is still what was planted: not replaced, not
    // removed, not turned into a file.
    struct stat st;
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), p == Plant::symlink);
    EXPECT_EQ(S_ISFIFO(st.st_mode), p == Plant::fifo);
    const std::string reason = p == Plant::symlink     ? " is a symbolic link, not followed"
                               : p == Plant::hard_link ? " has 2 links, refused (a hard link)"
                                                       : " is not a regular file but a FIFO, refused";
    const std::string shown = fs::path(at).lexically_relative(dir.path()).string();
    if (place.named[static_cast<int>(p)]) {
      EXPECT_NE(r.out.find(shown + reason), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find(reason), std::string::npos) << r.out;
      EXPECT_EQ(r.exit_code, 0) << r.out;
    }
  }
}

const Place kPlaces[] = {
    {"JamInboxHeader", 'J', 'M', "spool/inbox.jhr"},
    {"JamInboxText", 'J', 'M', "spool/inbox.jdt"},
    {"JamInboxIndex", 'J', 'M', "spool/inbox.jdx"},
    {"JamInboxLastRead", 'J', 'M', "spool/inbox.jlr"},
    {"JamStoredMsgid", 'J', 'M', "spool/inbox/msgid"},
    {"SquishInboxData", 'S', 'M', "spool/inbox.sqd"},
    {"SquishInboxIndex", 'S', 'M', "spool/inbox.sqi"},
    {"SquishInboxLastRead", 'S', 'M', "spool/inbox.sql"},
    {"MsgInboxMessage", 'M', 'J', "*", {true, true, false}},
    {"MsgInboxLastRead", 'M', 'J', "spool/inbox/lastread"},
    {"MsgStoredMsgid", 'M', 'J', "spool/inbox/msgid"},
    {"JamDestHeader", 'M', 'J', "spool/dest.jhr"},
    {"JamDestText", 'M', 'J', "spool/dest.jdt"},
    {"JamDestIndex", 'M', 'J', "spool/dest.jdx"},
    {"SquishDestData", 'M', 'S', "spool/dest.sqd"},
    {"SquishDestIndex", 'M', 'S', "spool/dest.sqi"},
    {"MsgDestMessage", 'J', 'M', "spool/dest/1.msg", {false, false, false}},
    {"Log", 'M', 'M', "spool/q.log"},
    {"DupeFile", 'M', 'M', "spool/q.dup"},
};

INSTANTIATE_TEST_SUITE_P(Places, HostileSpool, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// An inbox whose file was refused is left as an unreadable message is:
// with SKIP_DAMAGED the run names it, goes on with the next area and ends
// with 0; without, it ends with the area's fatal message.
TEST(HostileSpoolSkipDamaged, ARefusedInboxIsLeftAndTheNextAreaSorted) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    Spool spool;
    spool.prepare('J', 'M');
    if (HasFatalFailure()) return;
    const TempDir& dir = spool.dir_;
    write_messages(dir.path(), area_id('M', "OTHER"), {netmail("Sysop", "00000003")});
    write_file(dir.file("q.cfg"), read_file(dir.file("q.cfg")) + "NETMAIL " + area_id('M', "OTHER") +
                                      "\n" + (skip ? "SKIP_DAMAGED YES\n" : ""));
    spool.plant(Plant::symlink, "spool/inbox.jdt");
    const std::map<std::string, std::string> outside = snapshot(dir.file("outside"));
    RunResult r = run_bounded(dir.path());
    EXPECT_EQ(snapshot(dir.file("outside")), outside);
    EXPECT_NE(r.out.find("spool/inbox.jdt is a symbolic link, not followed"), std::string::npos)
        << r.out;
    if (skip) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("Warning: Area Jspool/inbox left as it is: its files are refused "
                           "(SKIP_DAMAGED)"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(read_all(dir.path(), area_id('M', "OTHER")).empty()) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 255) << r.out;
      EXPECT_EQ(read_all(dir.path(), area_id('M', "OTHER")).size(), 1u) << r.out;
    }
  }
}

// Links planted where a destination that is not there yet will be made
// (every file of a new JAM or Squish area, the first files of a new *.MSG
// area): the new area is made through none of them, and the file each
// leads to keeps its bytes.
TEST(HostileSpoolNewDestination, IsNotMadeThroughPlantedLinks) {
  struct Case {
    char format;
    std::vector<std::string> files;  // under spool/
  };
  const Case cases[] = {
      {'J', {"dest.jhr", "dest.jdt", "dest.jdx", "dest.jlr"}},
      {'S', {"dest.sqd", "dest.sqi", "dest.sql"}},
      {'M', {"dest/1.qvt", "dest/1.msg", "dest/lastread"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.format));
    TempDir dir;
    make_dirs(dir.file("spool/dest"));
    make_dirs(dir.file("outside"));
    write_messages(dir.path(), "MSPOOL\\INBOX", {netmail("Sysop", "00000001")});
    for (const std::string& file : c.files) {
      const std::string outside = dir.file("outside/" + fs::path(file).filename().string());
      write_file(outside, "planted link target");
      ASSERT_EQ(::symlink(outside.c_str(), dir.file("spool/" + file).c_str()), 0);
    }
    write_file(dir.file("q.cfg"), "NETMAIL MSPOOL\\INBOX\nPRIORITY TO\nTO Sysop," +
                                      area_id(c.format, "DEST") + "\nMOVE YES\n");
    const std::map<std::string, std::string> outside = snapshot(dir.file("outside"));
    RunResult r = run_bounded(dir.path());
    EXPECT_NE(r.exit_code, kKilledByTimeout) << r.out;
    EXPECT_EQ(snapshot(dir.file("outside")), outside) << r.out;
    for (const std::string& file : c.files) {
      EXPECT_TRUE(fs::is_symlink(dir.file("spool/" + file))) << file;
    }
  }
}

// Another user's link in place of a directory: the inbox of *.MSG files, a
// *.MSG destination, a directory on the way to a JAM destination. A root
// run follows none of them: it moves no mail out of the directory an inbox
// link leads to and makes no file where a destination link leads, and it
// names the link. (Links of root and of the running user are the sysop's
// and followed: LinkOnTheWayTest.)
TEST(HostileSpoolDirectory, AnotherUsersDirectoryLinkIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a link of another user";
  struct Case {
    const char* name;
    const char* link;     // under spool/, to outside/<the same name>
    std::string inbox;
    std::string destination;
  };
  const Case cases[] = {
      {"inbox", "inbox", "MSPOOL\\INBOX", "JSPOOL\\DEST"},
      {"destination", "dest", "MSPOOL\\INBOX", "MSPOOL\\DEST"},
      {"way to a destination", "sub", "MSPOOL\\INBOX", "JSPOOL\\SUB\\DEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dirs(dir.file("spool"));
    make_dirs(dir.file(std::string("outside/") + c.link));
    const std::string writes_to = c.link == std::string("inbox") ? "outside" : "spool";
    write_messages(dir.file(writes_to), "MINBOX", {netmail("Sysop", "00000001")});
    const std::string link = dir.file(std::string("spool/") + c.link);
    if (c.link != std::string("inbox")) {
      ASSERT_EQ(::symlink(dir.file(std::string("outside/") + c.link).c_str(), link.c_str()), 0);
    } else {
      ASSERT_EQ(::symlink(dir.file("outside/inbox").c_str(), link.c_str()), 0);
    }
    ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    write_file(dir.file("q.cfg"), "LOG SPOOL\\Q.LOG\nNETMAIL " + c.inbox +
                                      "\nPRIORITY TO\nTO Sysop," + c.destination +
                                      "\nMOVE YES\n");
    const std::map<std::string, std::string> outside = snapshot(dir.file("outside"));
    ASSERT_EQ(outside.empty(), writes_to != "outside");
    RunResult r = run_bounded(dir.path());
    EXPECT_NE(r.exit_code, kKilledByTimeout) << r.out;
    EXPECT_EQ(snapshot(dir.file("outside")), outside) << r.out;
    EXPECT_NE(r.out.find(std::string("spool/") + c.link +
                         " is a symbolic link of uid 65534, not followed"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace qv::test
