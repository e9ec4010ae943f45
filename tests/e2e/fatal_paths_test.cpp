// Runs that end on a fatal condition: exit code 255, the exact "Error: "
// line on the console and in the log, no "End work." entry, and no source
// message lost or changed on the way out (MOVE is on wherever a copy is
// attempted, so a premature delete would show).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();

std::string message(const std::string& to, const std::string& serial) {
  return build_msg("John Doe", to, "subject", "04 Mar 01  05:06:07", 5020, 100, 5020, 1, 0,
                   pack_msg_date(2001, 3, 4, 5, 6, 8), 0x0008,
                   "\x01MSGID: 2:5020/100 " + serial + "\rbody\r");
}

// Every regular file under the directory, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
    }
  }
  return files;
}

struct FatalCase {
  const char* name;
  std::string config;                              // after the LOG line
  std::function<void(const TempDir&)> setup;       // beyond INBOX with 1.MSG and 2.MSG
  std::string error;                               // the text after "Error: "
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalPath : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalPath, EndsWith255AndLosesNoSourceMessage) {
  const FatalCase& c = GetParam();
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_file(dir.file("INBOX/1.MSG"), message("Alice", "aaaa0001"));
  write_file(dir.file("INBOX/2.MSG"), message("Sysop", "bbbb0002"));
  if (c.setup) c.setup(dir);
  std::map<std::string, std::string> inbox_before = snapshot(dir.file("INBOX"));
  write_file(dir.file("q.cfg"), "LOG q.log\n" + c.config);

  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  std::vector<std::string> lines = r.lines();
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines.back(), "Error: " + c.error);
  std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "! <stamp> QV 1.08b2 Error: " + c.error);
  EXPECT_EQ(std::count(log.begin(), log.end(), "e <stamp> QV 1.08b2 End work."), 0);

  // The source messages are all there with their bytes; the position files
  // may have been created (lastread at the start of the scan) but the
  // messages are what must not change.
  std::map<std::string, std::string> inbox_after = snapshot(dir.file("INBOX"));
  for (const auto& [name, bytes] : inbox_before) {
    if (!name.ends_with(".MSG")) continue;
    ASSERT_TRUE(inbox_after.count(name)) << name << " was lost";
    EXPECT_EQ(inbox_after[name], bytes) << name << " was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fatal, FatalPath,
    ::testing::Values(
        FatalCase{"MissingArea", "NETMAIL Mnosuch\nNETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\n",
                  nullptr, "unable to open messagebase - " + shown("Mnosuch", "MNOSUCH")},
        FatalCase{"EmptyDestination", "NETMAIL Minbox\nPRIORITY TO\nTO Sysop\nMOVE YES\n", nullptr,
                  "unable to open destination messagebase - "},
        FatalCase{"DestinationFileCannotBeCreated",
                  "NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\nMOVE YES\n",
                  [](const TempDir& d) { write_file(d.file("OUT"), "a file, not a directory"); },
                  // The status is the one the failed open of the area left, the
                  // reason the system's.
                  std::string("Cannot create message: 4096: ") +
                      (binary_is_windows() ? "Path not found" : "Not a directory")},
        FatalCase{"ShortMessageFile", "NETMAIL Minbox\nPRIORITY TO\nTO Nobody,Mout\nMOVE YES\n",
                  [](const TempDir& d) {
                    // Message 3 holds 100 bytes, too few for its header.
                    write_file(d.file("INBOX/3.MSG"), message("Sysop", "cccc0003").substr(0, 100));
                  },
                  "unable to process messagebase - MINBOX"},
        FatalCase{"MsgidIsADirectoryWhenRead",
                  "NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\nMOVE YES\nUSELASTREAD YES\n"
                  "USERNUMBER 1\n",
                  [](const TempDir& d) {
                    make_dirs(d.file("INBOX/msgid"));
                    write_file(d.file("INBOX/lastread"), le16(0) + le16(1));
                  },
                  "Unable to open file with last msgid, rc=00000005"},
        // The count "N message(s) scanned" is on the console before the
        // position is stored; the fatal text must start a line of its own.
        FatalCase{"MsgidIsADirectoryWhenWritten",
                  "NETMAIL Minbox\nPRIORITY TO\nTO Alice,Mout\nUSELASTREAD YES\nUSERNUMBER 1\n",
                  [](const TempDir& d) { make_dirs(d.file("INBOX/msgid")); },
                  "Unable to open file with last msgid, rc=00000005"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

TEST(Fatal, MissingAreaStopsTheRunBeforeLaterAreas) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_file(dir.file("INBOX/1.MSG"), message("Sysop", "aaaa0001"));
  write_file(dir.file("q.cfg"),
             "LOG q.log\nNETMAIL Mnosuch\nNETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\nMOVE YES\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  // In front of the fatal text, what failed and why; the area that is not
  // there is named as the configuration writes it.
  const bool win = binary_is_windows();
  const std::string area = win ? "MNOSUCH" : "Mnosuch";
  const std::string why = "Cannot open " + area + ", status 4096: No such file or directory";
  const std::vector<std::string> console{kBanner, "", "Scanning " + area.substr(1), why,
                                         "Error: unable to open messagebase - " + area};
  EXPECT_EQ(with_expected_reasons(r.lines(), console), console);
  const std::vector<std::string> log{
      "", "b <stamp> " + expected_long_tag() + " started",
      "i <stamp> QV 1.08b2 1 line(s) of the configuration not understood as written; run quorvel "
      "--check q.cfg",
      "s <stamp> QV 1.08b2 Scanning " + area.substr(1), "? <stamp> QV 1.08b2 " + why,
      "! <stamp> QV 1.08b2 Error: unable to open messagebase - " + area};
  EXPECT_EQ(with_expected_reasons(log_lines(dir.file(made("Q.LOG"))), log), log);
  std::vector<std::string> top{"INBOX", made("Q.LOG"), "q.cfg"};
  std::sort(top.begin(), top.end());
  EXPECT_EQ(list_dir(dir.path()), top);
  EXPECT_EQ(list_dir(dir.file("INBOX")), (std::vector<std::string>{"1.MSG"}));
  EXPECT_FALSE(path_exists(dir.file(made("NOSUCH"))));
}

TEST(Fatal, FailedCopyIsLoggedAfterItsMatchAndLeavesTheDestinationEmpty) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  std::string picked = message("Sysop", "aaaa0001");
  write_file(dir.file("INBOX/1.MSG"), picked);
  write_file(dir.file("OUT"), "a file, not a directory");  // no message file can be made in it
  write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\nMOVE YES\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  const std::string reason = binary_is_windows() ? "Path not found" : "Not a directory";
  const std::string why =
      "Cannot create a message in MOUT for message 1 of MINBOX, status 4096: " + reason;
  // The fatal line carries the reason too.
  const std::string fatal = "Error: Cannot create message: 4096: " + reason;
  EXPECT_EQ(r.lines(), (std::vector<std::string>{kBanner, "", "Scanning INBOX", why, fatal}));
  EXPECT_EQ(log_lines(dir.file(made("Q.LOG"))),
            (std::vector<std::string>{"", "b <stamp> " + expected_long_tag() + " started",
                                      "s <stamp> QV 1.08b2 Scanning INBOX",
                                      "\xF9 <stamp> QV 1.08b2 Found mail to `SYSOP`",
                                      "# <stamp> QV 1.08b2 Message 1 of MINBOX: from John Doe "
                                      "(2:5020/100) to Sysop (2:5020/1), subject \"subject\", "
                                      "MSGID 2:5020/100 aaaa0001",
                                      "? <stamp> QV 1.08b2 " + why, "! <stamp> QV 1.08b2 " + fatal}));
  // No position stored (that happens only after the whole area), the
  // source kept, the file in the destination's place as it was.
  EXPECT_EQ(list_dir(dir.file("INBOX")), (std::vector<std::string>{"1.MSG"}));
  EXPECT_EQ(read_file(dir.file("INBOX/1.MSG")), picked);
  EXPECT_EQ(read_file(dir.file("OUT")), "a file, not a directory");
}

TEST(Fatal, MovesBeforeAFailureStayDoneAndThePositionIsNotStored) {
  // Message 1 is moved, message 2 cannot be read: the copy of 1 and its
  // removal stand, the lastread entry keeps the 0 set at the start and no
  // msgid file is written.
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  std::string first = message("Sysop", "aaaa0001");
  write_file(dir.file("INBOX/1.MSG"), first);
  write_file(dir.file("INBOX/2.MSG"), std::string(50, 'x'));
  write_file(dir.file("q.cfg"),
             "LOG q.log\nNETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\nMOVE YES\nUSELASTREAD YES\n"
             "USERNUMBER 1\n");
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines().back(), "Error: unable to process messagebase - MINBOX");
  EXPECT_EQ(list_dir(dir.file("INBOX")), (std::vector<std::string>{"2.MSG", "lastread"}));
  EXPECT_EQ(read_file(dir.file("INBOX/lastread")), le16(0) + le16(0));
  EXPECT_EQ(read_file(dir.file("INBOX/2.MSG")), std::string(50, 'x'));
  std::optional<StoredMsg> copy = parse_msg(read_file(dir.file(made("OUT/1.MSG"))));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, parse_msg(first)->text);
}

// --- an area that another run holds open ------------------------------------

AreaMessage in_use_message(const std::string& to, const std::string& serial) {
  AreaMessage m;
  m.from = "John Doe";
  m.to = to;
  m.subject = "about " + serial;
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written.year = m.arrived.year = 2004;
  m.written.month = m.arrived.month = 2;
  m.written.day = m.arrived.day = 3;
  m.attributes = attributes_of(0x0008);
  m.text = "\x01MSGID: 2:5020/100 " + serial + "\rbody\r";
  return m;
}

// Everything a descriptor delivers until the run has ended and nothing more
// is waiting (a helper of the runner may keep the pipe open after the run).
std::string drain_until_end(int fd, BackgroundRun& run, int* exit_code) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready > 0) {
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;
    }
    if (ready == 0 && run.ended(exit_code)) break;
  }
  *exit_code = run.wait();
  return out;
}

class AreaInUse : public ::testing::TestWithParam<char> {};

// A Squish or JAM area keeps its main files open, so that other programs
// may read them but not write them, as long as a run has it open. A second
// run on the area in that time cannot open it: it ends with the area's
// fatal message and touches nothing, and the first run finishes its job.
//
// The first run is held with the area open by its console: its standard
// output is a pipe that the test fills beforehand, leaving room for the
// lines up to "Scanning INBOX" but not for the scanned count, which is
// written while the area is still open (after the count's log entry).
TEST_P(AreaInUse, ASecondRunCannotOpenItAndNothingIsLost) {
  const std::string id = std::string(1, GetParam()) + "INBOX";
  // As the runs show it: the base files as the program's code named them.
  const std::string inbox = shown(made_here("INBOX"), "INBOX");
  const std::string shown_id = std::string(1, GetParam()) + inbox;
  TempDir dir;
  make_dirs(dir.file("INBOX"));  // the msgid file's directory
  write_messages(dir.path(), id, {in_use_message("Sysop", "aaaa0001"),
                                  in_use_message("Alice", "bbbb0002")});
  const std::string rules = "\nPRIORITY TO\nTO Sysop,MOUT\nMOVE YES\n";
  write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL " + id + rules);
  write_file(dir.file("second.cfg"), "LOG second.log\nNETMAIL " + id + rules);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string le = console_line_end();
  const std::string before_count = kBanner + le + le + "Scanning " + inbox + le;
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, static_cast<int>(before_count.size()) + 1);
  const std::string filler(static_cast<std::size_t>(capacity) - before_count.size() - 1, 'x');
  ASSERT_EQ(::write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

  BackgroundRun first(dir.path(), {"q.cfg"}, fds[1]);
  ::close(fds[1]);
  const std::string counted = "* <stamp> QV 1.08b2 2 message(s) scanned";
  bool held = false;
  int first_code = -1;
  for (int i = 0; i < 6000 && !held && !first.ended(&first_code); ++i) {
    std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
    held = std::find(log.begin(), log.end(), counted) != log.end();
    if (!held) ::usleep(10000);
  }
  EXPECT_TRUE(held) << "the first run did not reach the end of its scan";

  RunResult second = run_quorvel(dir.path(), {"second.cfg"});
  std::string first_out = drain_until_end(fds[0], first, &first_code);
  ::close(fds[0]);

  EXPECT_EQ(second.exit_code, 255);
  // The format's status for an area held by another run, and the reason.
  const std::string why = "Cannot open " + shown_id + ", status " +
                          (GetParam() == 'S' ? "12290" : "8195") + ": Device or resource busy";
  const std::vector<std::string> second_shown{kBanner, "", "Scanning " + inbox, why,
                                              "Error: unable to open messagebase - " + shown_id};
  EXPECT_EQ(with_expected_reasons(second.lines(), second_shown), second_shown);
  std::vector<std::string> second_log = log_lines(dir.file(made("SECOND.LOG")));
  ASSERT_FALSE(second_log.empty());
  EXPECT_EQ(second_log.back(), "! <stamp> QV 1.08b2 Error: unable to open messagebase - " + shown_id);

  EXPECT_EQ(first_code, 0);
  ASSERT_GE(first_out.size(), filler.size());
  RunResult shown;
  shown.out = first_out.substr(filler.size());
  EXPECT_EQ(shown.lines(), (std::vector<std::string>{kBanner, "", "Scanning " + inbox,
                                                     "2 message(s) scanned",
                                                     "1 message(s) founded"}));
  // The first run's move is complete, and the second run changed nothing.
  std::vector<AreaMessage> left = read_all(dir.path(), id);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].subject, "about bbbb0002");
  std::vector<AreaMessage> moved = read_all(dir.path(), "MOUT");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].subject, "about aaaa0001");
  EXPECT_EQ(list_dir(dir.file(made("OUT"))), (std::vector<std::string>{made("1.MSG")}));
}

INSTANTIATE_TEST_SUITE_P(Fatal, AreaInUse, ::testing::Values('S', 'J'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return info.param == 'S' ? "Squish" : "Jam";
                         });

}  // namespace
}  // namespace qv::test
