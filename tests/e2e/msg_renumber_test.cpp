// quorvel --renumber on a *.MSG area: the console, the exit code and the
// files left; a sorting run after it neither passes over nor sorts again a
// message; and a renumbering killed at any of its moments leaves every
// message exactly once, which the next renumbering finishes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/testutil/crash_states.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

constexpr int kKilled = 128 + 9;

struct Msg {
  int number;
  std::string to;
  std::string subject;
  std::uint16_t reply_to = 0;
  std::uint16_t next_reply = 0;
};

// A netmail with an MSGID (the stored position's mark) and its links.
std::string message_bytes(const Msg& m) {
  std::string bytes = build_msg("Carol", m.to, m.subject, "01 Jan 24  00:00:00", 5020, 1, 5020, 2,
                                0, 0, 0,
                                "\x01MSGID: 2:5020/1 " + std::to_string(1000 + m.number) + "\r" +
                                    "text of " + m.subject + "\r");
  bytes[184] = static_cast<char>(m.reply_to & 0xFF);
  bytes[185] = static_cast<char>(m.reply_to >> 8);
  bytes[188] = static_cast<char>(m.next_reply & 0xFF);
  bytes[189] = static_cast<char>(m.next_reply >> 8);
  return bytes;
}

void put(const TempDir& dir, const std::string& area, const std::vector<Msg>& messages) {
  make_dirs(dir.file(area));
  for (const Msg& m : messages) {
    write_file(dir.file(area + "/" + std::to_string(m.number) + ".msg"), message_bytes(m));
  }
}

// name -> subject, reply, next of every file of the area ("lastread" and
// anything else by name alone).
std::map<std::string, std::string> area_state(const std::string& dir) {
  std::map<std::string, std::string> state;
  for (const std::string& stored : list_dir(dir)) {
    // The Windows build spells the names it gives as given: 2.MSG.
    const std::string name = lower_ascii(stored);
    if (!name.ends_with(".msg")) {
      state[name] = "";
      continue;
    }
    const auto m = parse_msg(read_file(dir + "/" + stored));
    state[name] = m ? m->subject + " " + std::to_string(m->reply_to) + " " + std::to_string(m->next_reply)
                    : "short";
  }
  return state;
}

TEST(MsgRenumber, RenumbersAndASortingRunGoesOnFromTheSameMessage) {
  JobDir job;
  put(job.dir, "inbox",
      {{3, "Carol", "three", 0, 7}, {7, "Sysop", "seven", 3}, {10, "Carol", "ten"}, {12, "Carol", "twelve"}});
  const std::string config =
      "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\nUSELASTREAD YES\nUSERNUMBER 1\n";
  RunResult sort = job.run(config);
  ASSERT_EQ(sort.exit_code, 0) << sort.out;
  ASSERT_EQ(list_dir(job.dir.file(made("SYSOP"))).size(), 1u);
  EXPECT_EQ(read_le16(read_file(job.dir.file("inbox/lastread")), 2), 12);

  RunResult r = run_quorvel(job.dir.path(), {"--renumber", "Minbox"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> lines = r.lines();
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], expected_banner());
  EXPECT_EQ(lines[2], "Renumbering " + shown("Minbox", "MINBOX"));
  EXPECT_EQ(lines[3],
            "4 message(s), numbered 1 to 4: 4 renamed, 2 header(s) with reply links changed, 1 "
            "last-read number(s) changed");
  EXPECT_EQ(area_state(job.dir.file("inbox")),
            (std::map<std::string, std::string>{{"1.msg", "three 0 2"},
                                                {"2.msg", "seven 1 0"},
                                                {"3.msg", "ten 0 0"},
                                                {"4.msg", "twelve 0 0"},
                                                {"lastread", ""},
                                                {"msgid", ""}}));
  EXPECT_EQ(read_file(job.dir.file("inbox/lastread")), le16(0) + le16(4));

  // Mail that came since: only that is sorted.
  put(job.dir, "inbox", {{5, "Sysop", "new"}});
  sort = job.run(config);
  ASSERT_EQ(sort.exit_code, 0) << sort.out;
  EXPECT_EQ(list_dir(job.dir.file(made("SYSOP"))).size(), 2u);
  EXPECT_EQ(read_le16(read_file(job.dir.file("inbox/lastread")), 2), 5);

  RunResult again = run_quorvel(job.dir.path(), {"--renumber", "MINBOX"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.lines().back(), "Nothing to renumber in " + shown("Minbox", "MINBOX") + ": 5 message(s), numbered 1 to 5");
}

// MSG_HIGHWATER of the configuration named keeps 1 free; other areas and
// mistakes are refused with 255 and change nothing.
TEST(MsgRenumber, TheConfigurationKeepsOneFreeAndOtherAreasAreRefused) {
  JobDir job;
  put(job.dir, "out", {{4, "Carol", "four"}, {6, "Carol", "six"}});
  write_file(job.dir.file("h.cfg"), "NETMAIL MINBOX\nMSG_HIGHWATER M./OUT\n");
  RunResult r = run_quorvel(job.dir.path(), {"--renumber", "MOUT", "h.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.lines().back(), "2 message(s), numbered 2 to 3: 2 renamed, 0 header(s) with reply "
                              "links changed, 0 last-read number(s) changed");
  EXPECT_EQ(area_state(job.dir.file("out")),
            (std::map<std::string, std::string>{{"2.msg", "four 0 0"}, {"3.msg", "six 0 0"}}));

  const struct {
    std::vector<std::string> args;
    std::string last_line;
  } cases[] = {
      {{"--renumber", "JOUT"},
       "Error: Cannot renumber " + shown("Jout", "JOUT") +
           ": only *.MSG areas are renumbered; JAM and Squish areas keep "
       "their numbers"},
      {{"--renumber", "SOUT"},
       "Error: Cannot renumber " + shown("Sout", "SOUT") +
           ": only *.MSG areas are renumbered; JAM and Squish areas keep "
       "their numbers"},
      {{"--renumber", "MMISSING"}, "Error: Cannot renumber MMISSING: no such directory"},
      {{"--renumber", "XOUT"}, "Error: Cannot renumber XOUT: not an area identifier"},
      {{"--renumber"},
       "Error: The option --renumber needs one area identifier (and a configuration file at most)."},
  };
  const auto before = area_state(job.dir.file("out"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    RunResult refused = run_quorvel(job.dir.path(), c.args);
    EXPECT_EQ(refused.exit_code, 255) << refused.out;
    ASSERT_FALSE(refused.lines().empty());
    EXPECT_EQ(refused.lines().back(), c.last_line);
  }
  EXPECT_EQ(area_state(job.dir.file("out")), before);
  EXPECT_EQ(list_dir(job.dir.path()), (std::vector<std::string>{"h.cfg", "out"}));
}

// MSG_HIGHWATER naming an area (spelt otherwise than the rule's
// destination): a run's copies into it start at 2, also when it is new,
// while another new area starts at 1; --check takes the line as it is.
TEST(MsgRenumber, MsgHighWaterNamingAnAreaKeepsOneFreeThereOnly) {
  JobDir job;
  put(job.dir, "inbox", {{1, "Sysop", "to the sysop"}, {2, "Carol", "to carol"}});
  const std::string config =
      "NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MOUT\nTO Carol,MOTHER\nMOVE YES\n"
      "MSG_HIGHWATER M./x/../Out/\n";
  RunResult r = job.run(config);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(list_dir(job.dir.file(made("OUT"))), std::vector<std::string>{made("2.MSG")});
  EXPECT_EQ(list_dir(job.dir.file(made("OTHER"))), std::vector<std::string>{made("1.MSG")});
  EXPECT_EQ(parse_msg(read_file(job.dir.file(made("OUT") + "/" + made("2.MSG"))))->subject, "to the sysop");
  RunResult check = run_quorvel(job.dir.path(), {"--check", "q.cfg"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

// Killed before each of its file changes in turn: right after the kill
// every message is in the area once (by subject, wherever its number), and
// a second renumbering ends with the area a clean one leaves.
TEST(MsgRenumber, AKilledRenumberingLosesNothingAndTheNextFinishesIt) {
  if (binary_is_windows()) GTEST_SKIP() << "the fault layer's kill needs POSIX";
  const std::vector<Msg> messages = {{2, "Carol", "two", 0, 5}, {5, "Carol", "five", 2, 9},
                                     {9, "Carol", "nine", 5}, {11, "Carol", "eleven"}};
  const std::string lastread = le16(11) + le16(6);
  const auto lay_out = [&](const TempDir& dir) {
    put(dir, "inbox", messages);
    write_file(dir.file("inbox/lastread"), lastread);
  };
  TempDir clean;
  lay_out(clean);
  RunResult counted = run_quorvel(clean.path(), {"--renumber", "MINBOX"}, {{"QUORVEL_FAULTS", "count"}});
  ASSERT_EQ(counted.exit_code, 0) << counted.out << counted.err;
  const std::size_t at = counted.err.find("faults: ");
  ASSERT_NE(at, std::string::npos) << counted.err;
  const int mutations = std::stoi(counted.err.substr(at + 8));
  ASSERT_GE(mutations, 8);  // plan, four renames, two headers, lastread, plan removed
  const auto finished = area_state(clean.file("inbox"));
  const std::string finished_lastread = read_file(clean.file("inbox/lastread"));
  EXPECT_EQ(finished_lastread, le16(4) + le16(2));

  for (int n = 1; n <= mutations; ++n) {
    SCOPED_TRACE("kill:" + std::to_string(n));
    TempDir work;
    lay_out(work);
    RunResult killed =
        run_quorvel(work.path(), {"--renumber", "MINBOX"}, {{"QUORVEL_FAULTS", "kill:" + std::to_string(n)}});
    ASSERT_EQ(killed.exit_code, kKilled) << killed.out << killed.err;
    std::multiset<std::string> subjects;
    for (const auto& [name, what] : area_state(work.file("inbox"))) {
      if (name.ends_with(".msg")) subjects.insert(what.substr(0, what.find(' ')));
    }
    EXPECT_EQ(subjects, (std::multiset<std::string>{"eleven", "five", "nine", "two"}));
    RunResult rest = run_quorvel(work.path(), {"--renumber", "MINBOX"});
    ASSERT_EQ(rest.exit_code, 0) << rest.out << rest.err;
    EXPECT_EQ(area_state(work.file("inbox")), finished);
    EXPECT_EQ(read_file(work.file("inbox/lastread")), finished_lastread);
  }
}

// Every state a power cut may leave (tests/testutil/crash_states.h): every
// message is in the area once, and a second renumbering ends with the area
// a clean one leaves. A renumbering that renames a file into a number it
// has just freed needs that rename on the disk first.
TEST(MsgRenumber, NoPowerCutLosesOrDoublesAMessage) {
  if (binary_is_windows()) GTEST_SKIP() << "the record is made by the POSIX layer";
  const std::vector<Msg> messages = {{2, "Carol", "two", 0, 3}, {3, "Carol", "three", 2, 4},
                                     {4, "Carol", "four", 3}, {6, "Carol", "six"}, {9, "Carol", "nine"}};
  TempDir root;
  TempDir aside;
  put(root, "inbox", messages);
  write_file(root.file("inbox/lastread"), le16(4) + le16(9));
  const TreeState start = snapshot_tree(root.path());
  const std::string record_path = aside.file("record");
  RunResult recorded = run_quorvel(root.path(), {"--renumber", "MINBOX"}, {{"QUORVEL_RECORD", record_path}});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.out << recorded.err;
  const auto finished = area_state(root.file("inbox"));
  const std::string finished_lastread = read_file(root.file("inbox/lastread"));
  Record record;
  std::string error;
  ASSERT_TRUE(read_record(record_path, record, error)) << error;
  CrashModel model;
  ASSERT_TRUE(model.build(start, root.path(), record, CrashOptions{}, error)) << error;
  ASSERT_GT(model.states().size(), 10u);
  for (const CrashState& state : model.states()) {
    SCOPED_TRACE(state.description);
    ASSERT_TRUE(materialize(model.tree_of(state), root.path(), error)) << error;
    std::multiset<std::string> subjects;
    for (const auto& [name, what] : area_state(root.file("inbox"))) {
      if (name.ends_with(".msg")) subjects.insert(what.substr(0, what.find(' ')));
    }
    EXPECT_EQ(subjects, (std::multiset<std::string>{"four", "nine", "six", "three", "two"}));
    RunResult rest = run_quorvel(root.path(), {"--renumber", "MINBOX"});
    ASSERT_EQ(rest.exit_code, 0) << rest.out << rest.err;
    EXPECT_EQ(area_state(root.file("inbox")), finished);
    EXPECT_EQ(read_file(root.file("inbox/lastread")), finished_lastread);
  }
}

}  // namespace
}  // namespace qv::test
