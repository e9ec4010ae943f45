// No mail left unsorted beside other programs and runs: an area another run
// holds is waited for, a message without MSGID is known by more than its
// number, a position that could not be stored ends the run before it copies
// anything, and a rule that names the scanned area leaves its mail where it
// is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/platform.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

// A *.MSG file without MSGID, as an editor or a gateway writes one.
std::string plain_message(const std::string& to, const std::string& body) {
  return build_msg("John Doe", to, "no id", "04 Mar 01  05:06:07", 5020, 100, 5020, 1, 0,
                   pack_msg_date(2001, 3, 4, 5, 6, 8), 0x0008, body + "\r");
}

// The message files of a *.MSG directory, sorted.
std::vector<std::string> message_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : list_dir(dir)) {
    if (name.size() > 4 && lower_ascii(name.substr(name.size() - 4)) == ".msg") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool has_entry_starting(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// Another run holds the JAM inbox (its header file open with the sharing
// request every run makes) and lets it go after a moment: the run waits,
// says so in its log, and sorts the mail. Held for longer than the wait,
// the run ends without changing the area.
TEST(BusyArea, AnAreaAnotherRunHoldsIsWaitedFor) {
  for (const bool let_go : {true, false}) {
    SCOPED_TRACE(let_go ? "let go after a moment" : "held");
    TempDir dir;
    make_dirs(dir.file("INBOX"));
    write_messages(dir.path(), "JINBOX", {netmail("Sysop", "0000c001")});
    write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL JINBOX\nPRIORITY TO\nTO Sysop,MOUT\nMOVE YES\n");
    platform::set_env(nullptr);
    platform::File held;
    ASSERT_TRUE(held.open(dir.file(made("INBOX.JHR")), platform::Access::read_write,
                          platform::Sharing::deny_write));
    std::thread other_run([&held, let_go] {
      if (!let_go) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      held.close();
    });
    RunResult r = run_quorvel(dir.path(), {"q.cfg"}, {{"QUORVEL_BUSY_WAIT", "3"}});
    other_run.join();
    held.close();
    const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
    if (let_go) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_TRUE(has_entry_starting(log, "i <stamp> QV 1.08b2 Waited "));
      EXPECT_EQ(read_all(dir.path(), "MOUT").size(), 1u);
      EXPECT_TRUE(read_all(dir.path(), "JINBOX").empty());
    } else {
      EXPECT_EQ(r.exit_code, 255) << r.out;
      EXPECT_EQ(r.lines().back(), "Error: unable to open messagebase - J" + shown(made_here("INBOX"), "INBOX"));
      EXPECT_TRUE(has_entry_starting(log, "i <stamp> QV 1.08b2 Waited 3."));
      EXPECT_EQ(read_all(dir.path(), "JINBOX").size(), 1u);
    }
  }
}

// The sysop deletes the last scanned message, and the tosser gives its
// number to a new one, which has no MSGID either and ends in the same line:
// the next run sorts it.
TEST(StoredPosition, AMessageWithoutMsgidInAReusedNumberIsScanned) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_file(dir.file("INBOX/1.MSG"), plain_message("Carol", "first\rregards"));
  write_file(dir.file("INBOX/2.MSG"), plain_message("Carol", "second\rregards"));
  write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MOUT\n"
                                "USELASTREAD YES\nUSERNUMBER 1\n");
  ASSERT_EQ(run_quorvel(dir.path(), {"q.cfg"}).exit_code, 0);
  std::filesystem::remove(dir.file("INBOX/2.MSG"));
  write_file(dir.file("INBOX/2.MSG"), plain_message("Sysop", "a new message\rregards"));
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::vector<AreaMessage> copied = read_all(dir.path(), "MOUT");
  ASSERT_EQ(copied.size(), 1u) << r.out;
  EXPECT_EQ(copied[0].text, "a new message\rregards\r");
  // And the run after that does not copy it again.
  ASSERT_EQ(run_quorvel(dir.path(), {"q.cfg"}).exit_code, 0);
  EXPECT_EQ(read_all(dir.path(), "MOUT").size(), 1u);
}

// The stored-MSGID file is there but cannot be written (here: every open of
// it fails, as for a file root left behind before the service got its own
// user): the run ends before it copies anything, and the dry run and the
// check end the same way.
TEST(StoredPosition, AnUnwritablePositionFileEndsTheRunBeforeTheFirstCopy) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "MINBOX", {netmail("Sysop", "0000d001")});
  write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MOUT\n"
                                "MOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n");
  ASSERT_EQ(run_quorvel(dir.path(), {"q.cfg"}).exit_code, 0);
  write_messages(dir.path(), "MINBOX", {netmail("Sysop", "0000d002")});
  const Environment unwritable = {{"QUORVEL_FAULTS", "open@INBOX/msgid:1+,create@INBOX/msgid:1+"}};
  for (const char* option : {"", "--dry-run", "--check"}) {
    SCOPED_TRACE(*option ? option : "run");
    std::vector<std::string> args{"q.cfg"};
    if (*option) args.insert(args.begin(), option);
    RunResult r = run_quorvel(dir.path(), args, unwritable);
    EXPECT_EQ(r.exit_code, 255) << r.out;
    EXPECT_NE(r.out.find("Unable to open file with last msgid, rc=00000005"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_all(dir.path(), "MOUT").size(), 1u);  // only the first run's copy
    EXPECT_EQ(read_all(dir.path(), "MINBOX").size(), 1u);
  }
}

// A rule that names the scanned area itself: the message stays where it is,
// as it is (not copied into its own area under a new number), with a
// warning; the check names the rule.
TEST(SelfDestination, MailPickedForTheAreaItIsInStaysWhereItIs) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "MINBOX", {netmail("Sysop", "0000e001"), netmail("Carol", "0000e002")});
  write_file(dir.file("q.cfg"), "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,M./inbox\n"
                                "MOVE YES\n");
  const std::vector<std::string> before = message_files(dir.file("INBOX"));
  const std::string first = read_file(dir.file("INBOX/" + before[0]));
  RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has_entry_starting(r.lines(), "Warning: Message 1 of MINBOX stays: its rule names "
                                            "the area it is in"))
      << r.out;
  EXPECT_EQ(message_files(dir.file("INBOX")), before);
  EXPECT_EQ(read_file(dir.file("INBOX/" + before[0])), first);

  RunResult check = run_quorvel(dir.path(), {"--check", "q.cfg"});
  EXPECT_EQ(check.exit_code, 1) << check.out;
  EXPECT_TRUE(has_entry_starting(check.lines(), "line 4: the destination M./INBOX is an area the "
                                                "run scans (MINBOX)"))
      << check.out;
}

}  // namespace
}  // namespace qv::test
