// Whole runs of the binary over *.MSG areas: rules picking messages in
// PRIORITY order, the copies they leave in destination areas (header fields
// and text as stored bytes), MOVE and KILL, NOT_TOUCH, the protection of
// local unsent mail, and the console and log lines of each area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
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
const std::string kMatch = "\xF9";  // the mark of a rule-match log entry

// One message of a fixture; the defaults make an ordinary sent netmail.
struct Msg {
  std::string from = "John Doe";
  std::string to = "Somebody";
  std::string subject = "Hello";
  std::string date_text = "04 Mar 01  05:06:07";
  std::uint16_t orig_net = 5020, orig_node = 100, dest_net = 5020, dest_node = 1;
  std::uint32_t written = 0;
  std::uint32_t arrived = pack_msg_date(2001, 3, 5, 6, 7, 8);
  std::uint16_t attributes = 0x0008;
  std::string text = "\x01MSGID: 2:5020/100 0badcafe\rHello there.\r";

  std::string bytes() const {
    return build_msg(from, to, subject, date_text, orig_net, orig_node, dest_net, dest_node,
                     written, arrived, attributes, text);
  }
};

class Job {
 public:
  // Writes the messages as INBOX/1.MSG, INBOX/2.MSG, ...
  void inbox(const std::vector<Msg>& messages) {
    make_dirs(dir.file("INBOX"));
    for (std::size_t i = 0; i < messages.size(); ++i) {
      write_file(msg_path("INBOX", static_cast<int>(i + 1)), messages[i].bytes());
    }
  }
  std::string msg_path(const std::string& area, int n) const {
    return dir.file(area + "/" + std::to_string(n) + ".MSG");
  }
  // The file of message n in an area the run made, as the build under test
  // names what it makes.
  std::string made_msg_path(const std::string& area, int n) const {
    return dir.file(made(area + "/" + std::to_string(n) + ".MSG"));
  }
  StoredMsg stored_at(const std::string& path) const {
    std::optional<StoredMsg> m = parse_msg(read_file(path));
    if (!m) {
      ADD_FAILURE() << path << " missing or short";
      return StoredMsg{};
    }
    return *m;
  }
  StoredMsg stored(const std::string& area, int n) const { return stored_at(msg_path(area, n)); }
  StoredMsg stored_made(const std::string& area, int n) const {
    return stored_at(made_msg_path(area, n));
  }
  RunResult run(const std::string& config) {
    write_file(dir.file("q.cfg"), config);
    return run_quorvel(dir.path(), {"q.cfg"});
  }
  std::vector<std::string> log() const { return log_lines(dir.file(made("Q.LOG"))); }

  TempDir dir;
};

std::vector<std::string> console(const std::vector<std::string>& after_banner) {
  std::vector<std::string> lines{kBanner, ""};
  lines.insert(lines.end(), after_banner.begin(), after_banner.end());
  return lines;
}

std::string entry(char mark, const std::string& text) {
  return std::string(1, mark) + " <stamp> QV 1.08b2 " + text;
}
std::string match_entry(const std::string& text) { return kMatch + " <stamp> QV 1.08b2 " + text; }
// The entry that names a picked message of the inbox.
std::string picked_entry(const std::string& text) { return entry('#', "Message " + text); }
const std::string kStart = "b <stamp> " + expected_long_tag() + " started";

// --- rule kinds and PRIORITY ---------------------------------------------

// A message that every kind of rule picks: to Sysop, from Anna Smith, from
// 2:5030/55.3 to 2:5020/1.7 (points only in the control lines).
Msg all_rules_message() {
  Msg m;
  m.from = "Anna Smith";
  m.to = "Sysop";
  m.subject = "Files for you";
  m.orig_net = 5030;
  m.orig_node = 55;
  m.dest_net = 5020;
  m.dest_node = 1;
  m.attributes = 0x0001 | 0x0080 | 0x0200;  // private, kill/sent, hold
  m.text =
      "\x01MSGID: 2:5030/55.3 1a2b3c4d\r"
      "\x01INTL 2:5020/1 2:5030/55\r"
      "\x01FMPT 3\r"
      "\x01TOPT 7\r"
      "\x01FLAGS HLD\r"
      "\x01PID: Editor 1.0\r"
      "Hello Sysop,\r\n"
      "the files are on hold.\r"
      "\r"
      "--- Editor 1.0\r"
      " * Origin: Somewhere (2:5030/55.3)\r"
      "SEEN-BY: 5020/1 5030/55\r"
      "\x01PATH: 5030/55\r"
      "\x01Via 2:5030/55 @20010304.050607 Tosser\r";
  return m;
}

struct PriorityCase {
  const char* priority;
  const char* dest_dir;  // the area created for the copy
  const char* match;     // the text of the rule-match entry
  int not_understood = 0;  // the lines the run's 'i' entry counts
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.priority; }

class RulePriority : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(RulePriority, FirstKindThatMatchesCopiesIntoItsNewArea) {
  const PriorityCase& c = GetParam();
  Job job;
  Msg source = all_rules_message();
  job.inbox({source});
  RunResult r = job.run(std::string("LOG q.log\nNETMAIL Minbox\nPRIORITY ") + c.priority +
                        "\n"
                        "TO Sysop,Mto\n"
                        "FROM Anna Smith,Mfrom\n"
                        "TOADDR 2:5020/1.7,Mtoaddr\n"
                        "FROMADDR 2:5030/55.3,Mfromaddr\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.lines(), console({"Scanning INBOX", "1 message(s) scanned", "1 message(s) founded"}));
  std::string dest = std::string("M") + made(c.dest_dir);
  std::vector<std::string> log{"", kStart};
  if (c.not_understood > 0) {
    log.push_back(entry('i', std::to_string(c.not_understood) +
                                 " line(s) of the configuration not understood as written; run "
                                 "quorvel --check q.cfg"));
  }
  for (const std::string& e : {entry('s', "Scanning INBOX"), match_entry(c.match),
                               picked_entry("1 of MINBOX: from Anna Smith (2:5030/55.3) to Sysop "
                                            "(2:5020/1.7), subject \"Files for you\", MSGID "
                                            "2:5030/55.3 1a2b3c4d"),
                               entry('+', "Copy message to destination messagebase - " + dest),
                               entry('*', "1 message(s) scanned"),
                               entry('f', "1 message(s) founded"), entry('e', "End work.")}) {
    log.push_back(e);
  }
  EXPECT_EQ(job.log(), log);

  // Only the chosen destination exists, holding one message; the source
  // stays (MOVE is off) and neither msgid nor lastread appear.
  std::vector<std::string> expected_top{made(c.dest_dir), "INBOX", made("Q.LOG"), "q.cfg"};
  std::sort(expected_top.begin(), expected_top.end());
  EXPECT_EQ(list_dir(job.dir.path()), expected_top);
  EXPECT_EQ(list_dir(job.dir.file(made(c.dest_dir))), (std::vector<std::string>{made("1.MSG")}));
  EXPECT_EQ(list_dir(job.dir.file("INBOX")), (std::vector<std::string>{"1.MSG"}));
  EXPECT_EQ(read_file(job.msg_path("INBOX", 1)), source.bytes());

  StoredMsg copy = job.stored_made(c.dest_dir, 1);
  EXPECT_EQ(copy.from, "Anna Smith");
  EXPECT_EQ(copy.to, "Sysop");
  EXPECT_EQ(copy.subject, "Files for you");
  EXPECT_EQ(copy.orig_net, 5030);
  EXPECT_EQ(copy.orig_node, 55);
  EXPECT_EQ(copy.dest_net, 5020);
  EXPECT_EQ(copy.dest_node, 1);
  EXPECT_EQ(copy.attributes, 0x0281);
  EXPECT_EQ(copy.text, source.text);  // every control line as in the source
  EXPECT_TRUE(copy.ends_with_zero);
  EXPECT_EQ(read_file(job.made_msg_path(c.dest_dir, 1)).size(), kMsgHeaderSize + source.text.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    MsgDirJob, RulePriority,
    ::testing::Values(
        PriorityCase{"TO FROM TOADDR FROMADDR", "TO", "Found mail to `SYSOP`"},
        PriorityCase{"FROM TO TOADDR FROMADDR", "FROM", "Found mail from `ANNA SMITH`"},
        PriorityCase{"TOADDR FROMADDR TO FROM", "TOADDR", "Found mail to address `2:5020/1.7`"},
        PriorityCase{"FROMADDR TOADDR FROM TO", "FROMADDR",
                     "Found mail from address `2:5030/55.3`"},
        // An unknown word is passed over; the next one still counts. The
        // run's log counts the PRIORITY line and the FROM and FROMADDR
        // rules it leaves out.
        PriorityCase{"BOGUS TOADDR TO", "TOADDR", "Found mail to address `2:5020/1.7`", 3}),
    [](const ::testing::TestParamInfo<PriorityCase>& info) {
      return "case" + std::to_string(info.index);
    });

// --- the copy's header -------------------------------------------------

struct AttributeCase {
  std::uint16_t source;
  const char* unsent;  // value of the UNSENT line
  std::uint16_t copy;
};

void PrintTo(const AttributeCase& c, std::ostream* os) {
  *os << std::hex << "0x" << c.source << " UNSENT " << c.unsent;
}

class CopiedAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(CopiedAttributes, AreCarriedBitForBit) {
  const AttributeCase& c = GetParam();
  Job job;
  Msg m;
  m.to = "Sysop";
  m.attributes = c.source;
  job.inbox({m});
  RunResult r = job.run(std::string("NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\nUNSENT ") +
                        c.unsent + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  StoredMsg copy = job.stored_made("OUT", 1);
  EXPECT_EQ(copy.attributes, c.copy) << std::hex << "source 0x" << c.source;
  EXPECT_EQ(copy.text, m.text);  // the FLAGS mirroring does not reach the copied text
}

INSTANTIATE_TEST_SUITE_P(
    MsgDirJob, CopiedAttributes,
    ::testing::Values(
        // sent is cleared in the copy with UNSENT on, kept without it
        AttributeCase{0x0008 | 0x0001 | 0x0080, "YES", 0x0001 | 0x0080},
        AttributeCase{0x0008 | 0x0001 | 0x0080, "NO", 0x0008 | 0x0001 | 0x0080},
        AttributeCase{0x0008, "yes", 0x0000},
        // local, crash, received, file attached, in transit, orphan, hold
        AttributeCase{0x0100 | 0x0002 | 0x0004 | 0x0010 | 0x0020 | 0x0040 | 0x0200, "NO",
                      0x0100 | 0x0002 | 0x0004 | 0x0010 | 0x0020 | 0x0040 | 0x0200},
        // the upper bits: file request, return-receipt request, is a return
        // receipt, audit request, file update request
        AttributeCase{0x0800 | 0x1000 | 0x2000 | 0x4000 | 0x8000, "NO",
                      0x0800 | 0x1000 | 0x2000 | 0x4000 | 0x8000},
        // bit 0x0400 stands for no attribute and is not carried
        AttributeCase{0x0400 | 0x0001, "NO", 0x0001},
        AttributeCase{0xFFFF, "YES", 0xFFFF & ~0x0400 & ~0x0008}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
      return "case" + std::to_string(info.index);
    });

struct DateCase {
  const char* source_text;
  const char* copy_text;
  std::uint32_t copy_packed;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.source_text << '"'; }

class CopiedDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(CopiedDates, WrittenDateIsRewrittenFromTheDateTextArrivedDateKept) {
  const DateCase& c = GetParam();
  Job job;
  Msg m;
  m.to = "Sysop";
  m.date_text = c.source_text;
  m.written = 0x12345678;  // the stored packed written date is never read
  m.arrived = pack_msg_date(2003, 12, 31, 23, 58, 58);
  job.inbox({m});
  RunResult r = job.run("NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  StoredMsg copy = job.stored_made("OUT", 1);
  EXPECT_EQ(copy.date_text, c.copy_text);
  EXPECT_EQ(copy.header_bytes[144 + 19], '\0');
  EXPECT_EQ(copy.date_written, c.copy_packed);
  EXPECT_EQ(copy.date_arrived, m.arrived);
}

INSTANTIATE_TEST_SUITE_P(
    MsgDirJob, CopiedDates,
    ::testing::Values(
        DateCase{"04 Mar 01  05:06:07", "04 Mar 01  05:06:07", pack_msg_date(2001, 3, 4, 5, 6, 7)},
        DateCase{"01 Jan 86 02:34:56", "01 Jan 86  02:34:56", pack_msg_date(1986, 1, 1, 2, 34, 56)},
        DateCase{"Wed 13 Feb 02 12:05", "13 Feb 02  12:05:00", pack_msg_date(2002, 2, 13, 12, 5, 0)},
        DateCase{"13-02-02 12:05:30", "13 Feb 02  12:05:30", pack_msg_date(2002, 2, 13, 12, 5, 30)},
        DateCase{"31 Dec 70  23:59:59", "31 Dec 70  23:59:59",
                 pack_msg_date(2070, 12, 31, 23, 59, 59)},
        // a date text that cannot be read gives year 2000, everything else 0
        DateCase{"", "00 ??? 00  00:00:00", pack_msg_date(2000, 0, 0, 0, 0, 0)}),
    [](const ::testing::TestParamInfo<DateCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(MsgDirJob, LongNamesAndSubjectArriveCutToTheirFieldsWithAZero) {
  Job job;
  Msg m;
  m.from = std::string(40, 'F');  // fills the 36-byte field without a zero
  m.to = std::string(40, 'T');
  m.subject = std::string(80, 'S');  // fills the 72-byte field
  m.orig_net = 5030;
  m.orig_node = 55;
  m.text = "no control lines\r";
  job.inbox({m});
  RunResult r = job.run("NETMAIL Minbox\nPRIORITY FROMADDR\nFROMADDR 2:5030/55,Mout\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  StoredMsg copy = job.stored_made("OUT", 1);
  EXPECT_EQ(copy.from, std::string(35, 'F'));
  EXPECT_EQ(copy.to, std::string(35, 'T'));
  EXPECT_EQ(copy.subject, std::string(71, 'S'));
  EXPECT_EQ(copy.header_bytes[35], '\0');
  EXPECT_EQ(copy.header_bytes[36 + 35], '\0');
  EXPECT_EQ(copy.header_bytes[72 + 71], '\0');
  // Addresses come from the header alone here.
  EXPECT_EQ(copy.orig_net, 5030);
  EXPECT_EQ(copy.orig_node, 55);
  EXPECT_EQ(copy.dest_net, 5020);
  EXPECT_EQ(copy.dest_node, 1);
  EXPECT_EQ(copy.text, m.text);
}

TEST(MsgDirJob, AddressesOfTheCopyHeaderComeFromTheControlLines) {
  Job job;
  Msg m;
  m.to = "Sysop";
  m.orig_net = 1;  // stale header numbers: INTL overrides them
  m.orig_node = 2;
  m.dest_net = 3;
  m.dest_node = 4;
  m.text = "\x01INTL 2:5020/1 2:5030/55\rbody\r";
  job.inbox({m});
  RunResult r = job.run("NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  StoredMsg copy = job.stored_made("OUT", 1);
  EXPECT_EQ(copy.orig_net, 5030);
  EXPECT_EQ(copy.orig_node, 55);
  EXPECT_EQ(copy.dest_net, 5020);
  EXPECT_EQ(copy.dest_node, 1);
  EXPECT_EQ(copy.text, m.text);
}

// --- MOVE and KILL ------------------------------------------------------

TEST(MsgDirJob, MoveDeletesOnlyThePickedSourceAfterCopyingIt) {
  Job job;
  Msg a, b, c;
  b.to = "Sysop";
  b.text = "\x01MSGID: 2:5020/100 00000002\rfor the sysop\r";
  job.inbox({a, b, c});
  make_dirs(job.dir.file("SYSOP"));
  Msg old;
  old.subject = "already there";
  write_file(job.msg_path("SYSOP", 4), old.bytes());
  RunResult r = job.run("LOG q.log\nNETMAIL Minbox\nPRIORITY TO\nTO Sysop,Msysop\nMOVE yes\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.lines(), console({"Scanning INBOX", "3 message(s) scanned", "1 message(s) founded"}));
  EXPECT_EQ(job.log(),
            (std::vector<std::string>{"", kStart, entry('s', "Scanning INBOX"),
                                      match_entry("Found mail to `SYSOP`"),
                                      picked_entry("2 of MINBOX: from John Doe (2:5020/100) to Sysop "
                                                   "(2:5020/1), subject \"Hello\", MSGID 2:5020/100 "
                                                   "00000002"),
                                      entry('+', "Copy message to destination messagebase - MSYSOP"),
                                      entry('-', "moving or kill message"),
                                      entry('*', "3 message(s) scanned"),
                                      entry('f', "1 message(s) founded"), entry('e', "End work.")}));
  // MOVE also stores the position: an empty msgid file and the lastread
  // entry of user 0 (see the lastread tests).
  EXPECT_EQ(list_dir(job.dir.file("INBOX")),
            (std::vector<std::string>{"1.MSG", "3.MSG", "lastread", "msgid"}));
  EXPECT_EQ(read_file(job.msg_path("INBOX", 1)), a.bytes());
  EXPECT_EQ(read_file(job.msg_path("INBOX", 3)), c.bytes());
  // The copy takes the number above the highest one present, spelled like
  // the files there.
  EXPECT_EQ(list_dir(job.dir.file("SYSOP")), (std::vector<std::string>{"4.MSG", "5.MSG"}));
  EXPECT_EQ(read_file(job.msg_path("SYSOP", 4)), old.bytes());
  StoredMsg copy = job.stored("SYSOP", 5);
  EXPECT_EQ(copy.to, "Sysop");
  EXPECT_EQ(copy.text, b.text);
}

class Kill : public ::testing::TestWithParam<const char*> {};

TEST_P(Kill, DeletesWithoutACopyWhateverMoveSays) {
  Job job;
  Msg robot, other;
  robot.from = "AreaFix";
  job.inbox({robot, other});
  RunResult r = job.run(std::string("LOG q.log\nNETMAIL Minbox\nPRIORITY FROM\nFROM areafix,kill\n") +
                        "MOVE " + GetParam() + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.lines(), console({"Scanning INBOX", "2 message(s) scanned", "1 message(s) founded"}));
  std::vector<std::string> log = job.log();
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.begin() + 7),
            (std::vector<std::string>{entry('s', "Scanning INBOX"),
                                      match_entry("Found mail from `AREAFIX`"),
                                      picked_entry("1 of MINBOX: from AreaFix (2:5020/100) to "
                                                   "Somebody (2:5020/1), subject \"Hello\", MSGID "
                                                   "2:5020/100 0badcafe"),
                                      entry('-', "moving or kill message"),
                                      entry('*', "2 message(s) scanned")}));
  EXPECT_FALSE(path_exists(job.msg_path("INBOX", 1)));
  EXPECT_EQ(read_file(job.msg_path("INBOX", 2)), other.bytes());
  // No area was made for the word KILL.
  std::vector<std::string> top{"INBOX", made("Q.LOG"), "q.cfg"};
  std::sort(top.begin(), top.end());
  EXPECT_EQ(list_dir(job.dir.path()), top);
}

INSTANTIATE_TEST_SUITE_P(MsgDirJob, Kill, ::testing::Values("YES", "NO"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Move") + info.param;
                         });

// --- NOT_TOUCH and protected mail -----------------------------------------

struct NotTouchCase {
  const char* priority;
  bool picked;
};

void PrintTo(const NotTouchCase& c, std::ostream* os) { *os << c.priority; }

class NotTouch : public ::testing::TestWithParam<NotTouchCase> {};

TEST_P(NotTouch, BlocksOnlyWhenItComesFirst) {
  Job job;
  Msg m;
  m.to = "sysop";
  job.inbox({m});
  RunResult r = job.run(std::string("LOG q.log\nNETMAIL Minbox\nPRIORITY ") + GetParam().priority +
                        "\nNOT_TOUCH Sysop\nTO Sysop,Msysop\n");
  EXPECT_EQ(r.exit_code, 0);
  std::string founded = GetParam().picked ? "1 message(s) founded" : "0 message(s) founded";
  EXPECT_EQ(r.lines(), console({"Scanning INBOX", "1 message(s) scanned", founded}));
  EXPECT_EQ(path_exists(job.made_msg_path("SYSOP", 1)), GetParam().picked);
  std::vector<std::string> log = job.log();
  bool logged_match =
      std::find(log.begin(), log.end(), match_entry("Found mail to `SYSOP`")) != log.end();
  EXPECT_EQ(logged_match, GetParam().picked);
  EXPECT_EQ(read_file(job.msg_path("INBOX", 1)), m.bytes());
}

INSTANTIATE_TEST_SUITE_P(MsgDirJob, NotTouch,
                         ::testing::Values(NotTouchCase{"NOT_TOUCH TO", false},
                                           NotTouchCase{"TO NOT_TOUCH", true}),
                         [](const ::testing::TestParamInfo<NotTouchCase>& info) {
                           return info.param.picked ? "ToFirst" : "NotTouchFirst";
                         });

class LocalUnsent : public ::testing::TestWithParam<bool> {};

TEST_P(LocalUnsent, IsProtectedOnlyWithTheSwitchOn) {
  bool protect = GetParam();
  Job job;
  Msg local_unsent, local_sent, plain;
  local_unsent.to = local_sent.to = plain.to = "Sysop";
  local_unsent.attributes = 0x0100 | 0x0001;
  local_unsent.text = "local, unsent\r";
  local_sent.attributes = 0x0100 | 0x0008;
  local_sent.text = "local, sent\r";
  plain.attributes = 0x0000;  // neither local nor sent
  plain.text = "plain\r";
  job.inbox({local_unsent, local_sent, plain});
  RunResult r = job.run(std::string("NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Mout\nMOVE YES\n") +
                        "DON'T_TOUCH_LOCAL_AND_UNSENT_MAIL " + (protect ? "YES" : "NO") + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.lines(),
            console({"Scanning INBOX", "3 message(s) scanned",
                     protect ? "2 message(s) founded" : "3 message(s) founded"}));
  if (protect) {
    EXPECT_EQ(read_file(job.msg_path("INBOX", 1)), local_unsent.bytes());
    EXPECT_EQ(list_dir(job.dir.file(made("OUT"))),
              (std::vector<std::string>{made("1.MSG"), made("2.MSG")}));
    EXPECT_EQ(job.stored_made("OUT", 1).text, local_sent.text);
    EXPECT_EQ(job.stored_made("OUT", 2).text, plain.text);
    // The protected message is the last one left unpicked.
    EXPECT_EQ(read_file(job.dir.file("INBOX/lastread")), le16(1));
  } else {
    EXPECT_FALSE(path_exists(job.msg_path("INBOX", 1)));
    EXPECT_EQ(job.stored_made("OUT", 1).text, local_unsent.text);
    EXPECT_EQ(job.stored_made("OUT", 3).text, plain.text);
    EXPECT_EQ(read_file(job.dir.file("INBOX/lastread")), le16(0));
  }
  EXPECT_FALSE(path_exists(job.msg_path("INBOX", 2)));
  EXPECT_FALSE(path_exists(job.msg_path("INBOX", 3)));
}

INSTANTIATE_TEST_SUITE_P(MsgDirJob, LocalUnsent, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SwitchOn" : "SwitchOff";
                         });

// --- per-area console and log lines ----------------------------------------

TEST(MsgDirJob, NothingPickedIsZeroFoundedButAnEmptyAreaHasNothingToScan) {
  Job job;
  Msg m;
  job.inbox({m});
  make_dirs(job.dir.file("EMPTY"));
  RunResult r = job.run("LOG q.log\nNETMAIL Minbox\nNETMAIL Mempty\nPRIORITY TO\nTO Sysop,Msysop\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.lines(), console({"Scanning INBOX", "1 message(s) scanned", "0 message(s) founded",
                                "Scanning EMPTY", "", "Nothing to scan !"}));
  EXPECT_EQ(job.log(), (std::vector<std::string>{
                           "", kStart, entry('s', "Scanning INBOX"),
                           entry('*', "1 message(s) scanned"), entry('f', "0 message(s) founded"),
                           entry('s', "Scanning EMPTY"), entry(' ', "Nothing to scan !"),
                           entry('e', "End work.")}));
  EXPECT_EQ(list_dir(job.dir.file("INBOX")), (std::vector<std::string>{"1.MSG"}));
  EXPECT_TRUE(list_dir(job.dir.file("EMPTY")).empty());
  EXPECT_FALSE(path_exists(job.dir.file(made("SYSOP"))));
}

TEST(MsgDirJob, TwoAreasAreScannedInOrderEachWithItsOwnLines) {
  Job job;
  Msg a1, a2;
  a2.to = "Sysop";
  job.inbox({a1, a2});
  Msg b1;
  b1.from = "Bob";
  b1.to = "Sysop";
  b1.text = "second area\r";
  make_dirs(job.dir.file("OTHER"));
  write_file(job.msg_path("OTHER", 5), b1.bytes());
  write_file(job.dir.file("OTHER/README.MSG"), "not a message");
  RunResult r = job.run(
      "LOG q.log\nNETMAIL Mother\nNETMAIL Minbox\nPRIORITY FROM TO\nFROM Bob,KILL\n"
      "TO Sysop,Msysop\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.lines(), console({"Scanning OTHER", "1 message(s) scanned", "1 message(s) founded",
                                "Scanning INBOX", "2 message(s) scanned", "1 message(s) founded"}));
  EXPECT_EQ(job.log(),
            (std::vector<std::string>{
                "", kStart, entry('s', "Scanning OTHER"), match_entry("Found mail from `BOB`"),
                picked_entry("5 of MOTHER: from Bob (2:5020/100) to Sysop (2:5020/1), subject "
                             "\"Hello\", no MSGID"),
                entry('-', "moving or kill message"), entry('*', "1 message(s) scanned"),
                entry('f', "1 message(s) founded"), entry('s', "Scanning INBOX"),
                match_entry("Found mail to `SYSOP`"),
                picked_entry("2 of MINBOX: from John Doe (2:5020/100) to Sysop (2:5020/1), subject "
                             "\"Hello\", MSGID 2:5020/100 0badcafe"),
                entry('+', "Copy message to destination messagebase - M" + made("SYSOP")),
                entry('*', "2 message(s) scanned"), entry('f', "1 message(s) founded"),
                entry('e', "End work.")}));
  EXPECT_EQ(list_dir(job.dir.file("OTHER")), (std::vector<std::string>{"README.MSG"}));
  EXPECT_EQ(job.stored_made("SYSOP", 1).text, a2.text);
}

TEST(MsgDirJob, ExistingNamesAreFoundWhateverTheirCase) {
  // The paths shown as they are on disk are the POSIX build's; the Windows
  // build shows them as the configuration gives them.
  if (binary_is_windows()) GTEST_SKIP() << "paths as on disk: the POSIX build";
  Job job;
  Msg m;
  m.to = "Sysop";
  make_dirs(job.dir.file("inbox"));
  write_file(job.dir.file("inbox/1.msg"), m.bytes());
  make_dirs(job.dir.file("Sysop"));
  Msg old;
  write_file(job.dir.file("Sysop/3.msg"), old.bytes());
  RunResult r = job.run("NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Msysop\nMOVE YES\n");
  EXPECT_EQ(r.exit_code, 0);
  // The area is shown under the name it has on the disk.
  EXPECT_EQ(r.lines(), console({"Scanning inbox", "1 message(s) scanned", "1 message(s) founded"}));
  EXPECT_EQ(list_dir(job.dir.path()), (std::vector<std::string>{"Sysop", "inbox", "q.cfg"}));
  EXPECT_EQ(list_dir(job.dir.file("inbox")), (std::vector<std::string>{"lastread", "msgid"}));
  // A new file beside the others is spelled like them.
  EXPECT_EQ(list_dir(job.dir.file("Sysop")), (std::vector<std::string>{"3.msg", made("4.MSG")}));
  std::optional<StoredMsg> copy = parse_msg(read_file(job.dir.file("Sysop/" + made("4.MSG"))));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, m.text);
}

// --- files that are no messages ----------------------------------------------

// Names that only look like a message's and numbers outside 1 to 65535 are
// passed over, each named once in the log (also when the area is listed
// again before the position is stored), and the run sorts the rest.
TEST(MsgDirJob, OddNamesAndNumbersOutsideTheRangeAreNamedOnceAndPassedOver) {
  Job job;
  Msg m;
  m.to = "Sysop";
  make_dirs(job.dir.file("INBOX"));
  write_file(job.msg_path("INBOX", 1), m.bytes());
  write_file(job.msg_path("INBOX", 65535), m.bytes());
  const std::vector<std::string> odd = {" 7.MSG", "$10.MSG", "65536.MSG", "9.MSG.MSG"};
  for (const std::string& name : odd) write_file(job.dir.file("INBOX/" + name), m.bytes());
  write_file(job.dir.file("INBOX/README.MSG"), "not a message");
  RunResult r = job.run("LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\nMOVE YES\n"
                        "USELASTREAD YES\nUSERNUMBER 1\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string named = "Warning: Passed over " + shown("INBOX/", "INBOX\\");
  EXPECT_EQ(r.lines(),
            console({"Scanning INBOX", named + " 7.MSG: not a message file name",
                     named + "$10.MSG: not a message file name",
                     named + "65536.MSG: outside the message numbers 1 to 65535",
                     named + "9.MSG.MSG: not a message file name", "2 message(s) scanned",
                     "2 message(s) founded"}));
  const std::vector<std::string> log = job.log();
  for (const std::string& name : odd) {
    const std::string reason = name == "65536.MSG" ? ": outside the message numbers 1 to 65535"
                                                   : ": not a message file name";
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "? <stamp> QV 1.08b2 " + named + name + reason),
              1)
        << name;
  }
  EXPECT_EQ(list_dir(job.dir.file("INBOX")),
            (std::vector<std::string>{" 7.MSG", "$10.MSG", "65536.MSG", "9.MSG.MSG", "README.MSG",
                                      "lastread", "msgid"}));
  for (const std::string& name : odd) EXPECT_EQ(read_file(job.dir.file("INBOX/" + name)), m.bytes());
  EXPECT_EQ(job.stored_made("SYSOP", 1).text, m.text);
  EXPECT_EQ(job.stored_made("SYSOP", 2).text, m.text);
}

// A last-read number that cannot be written is said on the console and in
// the log, naming the file and the reason; the sorting stands.
TEST(MsgDirJob, AFailedLastReadWriteIsReported) {
  Job job;
  Msg m;
  m.to = "Sysop";
  job.inbox({m});
  write_file(job.dir.file("q.cfg"), "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\n"
                                    "USELASTREAD YES\nUSERNUMBER 1\n");
  RunResult r = run_quorvel(job.dir.path(), {"q.cfg"}, {{"QUORVEL_FAULTS", "write@lastread:1+"}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The reason is the system's text for a full disk, which the Windows
  // build words its own way: the lines are compared up to it.
  const std::string warning =
      "Warning: Cannot write the last-read file " + shown("INBOX/lastread", "INBOX\\lastread") + ": ";
  const auto reason_cut = [&warning](std::vector<std::string> lines) {
    for (std::string& line : lines) {
      const std::size_t at = line.find(warning);
      if (at != std::string::npos && line.size() > at + warning.size()) {
        line.resize(at + warning.size());
        line += "<reason>";
      }
    }
    return lines;
  };
  const std::string said = warning + "<reason>";
  EXPECT_EQ(reason_cut(r.lines()), console({"Scanning INBOX", said, "1 message(s) scanned", said,
                                            "1 message(s) founded"}));
  const std::vector<std::string> log = reason_cut(job.log());
  EXPECT_EQ(std::count(log.begin(), log.end(), "? <stamp> QV 1.08b2 " + said), 2);
  EXPECT_EQ(job.stored_made("SYSOP", 1).text, m.text);
}

// --- high-water marks and other programs' headers -----------------------------

// crashmail's high-water mark 1.msg (from "CrashMail II" to "All", subject
// "HighWater mark", the mark in reply_to, private and sent, no text).
std::string high_water_mark() {
  std::string b = build_msg("CrashMail II", "All", "HighWater mark", "25 Dec 26  17:33:35", 0, 0,
                            0, 0, 0, 0, 0x0009, "");
  b[184] = 4;
  return b;
}

// Where the copy of a netmail goes in a *.MSG destination: 1.msg only when
// the area has no high-water mark there and MSG_HIGHWATER is not set; a
// mark in 1.msg is never sorted (a rule for "All" does not take it).
TEST(MsgDirJob, NoCopyIsWrittenAsOneWhereOneIsAHighWaterMark) {
  struct Case {
    const char* what;
    bool keyword;
    bool mark;
    int copy;
  } cases[] = {
      {"a new area", false, false, 1},
      {"a new area with MSG_HIGHWATER YES", true, false, 2},
      {"an area whose 1.msg is a mark", false, true, 2},
      {"a mark and MSG_HIGHWATER YES", true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    Msg m;
    m.to = "Sysop";
    job.inbox({m});
    if (c.mark) {
      make_dirs(job.dir.file("OUT"));
      write_file(job.dir.file("OUT/1.msg"), high_water_mark());
    }
    // The mark's area is scanned too: a rule for the mark's name leaves it.
    RunResult r = job.run(std::string("LOG q.log\nNETMAIL MINBOX\n") +
                          (c.mark ? "NETMAIL MOUT\n" : "") + "PRIORITY TO\nTO Sysop,MOUT\nTO All,KILL\n" +
                          (c.keyword ? "MSG_HIGHWATER YES\n" : "") + "MOVE YES\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> expected = {"Scanning INBOX", "1 message(s) scanned",
                                         "1 message(s) founded"};
    if (c.mark) {
      // The copy is the only message there; the mark is not scanned.
      expected.insert(expected.end(),
                      {"Scanning OUT", "Warning: Message 2 of MOUT stays: its rule names the area it is in",
                       "1 message(s) scanned", "0 message(s) founded"});
    }
    EXPECT_EQ(r.lines(), console(expected));
    const std::string out = c.mark ? job.dir.file("OUT") : job.dir.file(made("OUT"));
    // The message files there by number, whatever their letter case.
    std::vector<std::string> numbers;
    std::string copy;
    for (const std::string& f : list_dir(out)) {
      std::string upper = f;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (!upper.ends_with(".MSG")) continue;
      numbers.push_back(upper);
      if (upper == std::to_string(c.copy) + ".MSG") copy = f;
    }
    const std::vector<std::string> want =
        c.copy == 1 ? std::vector<std::string>{"1.MSG"}
        : c.mark    ? std::vector<std::string>{"1.MSG", "2.MSG"}
                    : std::vector<std::string>{"2.MSG"};
    EXPECT_EQ(numbers, want);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(job.stored_at(out + "/" + copy).text, m.text);
    if (c.mark) {
      EXPECT_EQ(read_file(out + "/1.msg"), high_water_mark());
    }
  }
}

// crashmail writes the zone and point words where the packed dates are: a
// copy into JAM (whose arrival date is the JAM header's DateProcessed)
// arrives when it was written, not in 1979 or 1980.
TEST(MsgDirJob, ZoneAndPointWordsGiveNoArrivalDateToACopy) {
  Job job;
  Msg m;
  m.to = "Sysop";
  std::string b = m.bytes();
  const char words[8] = {2, 0, 2, 0, 7, 0, 3, 0};  // zones 2 and 2, points 7 and 3
  for (std::size_t i = 0; i < 8; ++i) b[176 + i] = words[i];
  make_dirs(job.dir.file("INBOX"));
  write_file(job.msg_path("INBOX", 2), b);
  RunResult r = job.run("NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,JSYSOP\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::vector<AreaMessage> copies = read_all(job.dir.path(), "JSYSOP");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].written, msg_date(2001, 3, 4, 5, 6, 7));
  EXPECT_EQ(copies[0].arrived, copies[0].written);
}

}  // namespace
}  // namespace qv::test
