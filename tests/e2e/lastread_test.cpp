// The stored scan position of a *.MSG area over several runs: the
// "lastread" file (uint16 per user) and the msgid file beside the messages,
// how each run decides where to start, and what it stores at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/testutil/msg_files.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();

const char* kConfig =
    "LOG q.log\nNETMAIL Minbox\nPRIORITY TO\nTO Sysop,Msysop\nUSELASTREAD YES\nUSERNUMBER 1\n";

const std::string kAllFromZero = "i <stamp> QV 1.08b2 store lastread msgnumber = 0, then scan all messages";
const std::string kFoundNext =
    "i <stamp> QV 1.08b2 store MSGiD = new MSGiD, but found next msg, then Lastread+1";
const std::string kChanged = "i <stamp> QV 1.08b2 store MSGiD <> new MSGiD => scan all messages";
const std::string kBeyond = "i <stamp> QV 1.08b2 OpenMessage(LastRead) failed => scanning from 1st msg";

// A netmail message whose MSGID line ends in the given serial.
std::string message(const std::string& to, const std::string& serial) {
  return build_msg("John Doe", to, "subject", "04 Mar 01  05:06:07", 5020, 100, 5020, 1, 0,
                   pack_msg_date(2001, 3, 4, 5, 6, 8), 0x0008,
                   "\x01MSGID: 2:5020/100 " + serial + "\rbody of " + serial + "\r");
}

class Area {
 public:
  Area() { make_dirs(dir.file("INBOX")); }
  void put(int n, const std::string& bytes) { write_file(msg(n), bytes); }
  std::string msg(int n) const { return dir.file("INBOX/" + std::to_string(n) + ".MSG"); }
  std::string lastread() const { return read_file(dir.file("INBOX/lastread")); }
  std::string msgid() const { return read_file(dir.file("INBOX/msgid")); }
  void set_lastread(const std::string& bytes) { write_file(dir.file("INBOX/lastread"), bytes); }
  void set_msgid(const std::string& bytes) { write_file(dir.file("INBOX/msgid"), bytes); }
  RunResult run(const std::string& config = kConfig) {
    write_file(dir.file("q.cfg"), config);
    RunResult r = run_quorvel(dir.path(), {"q.cfg"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
  }
  // The log entries of the latest run, from its "Scanning" entry on.
  std::vector<std::string> last_run_log() const {
    std::vector<std::string> all = log_lines(dir.file(made("Q.LOG")));
    auto start = std::find(all.rbegin(), all.rend(), "s <stamp> QV 1.08b2 Scanning INBOX");
    if (start == all.rend()) return {};
    return std::vector<std::string>(start.base() - 1, all.end());
  }
  // The files of the sysop area the runs make, in upper case whatever the
  // build (it names them as it names what it makes).
  std::vector<std::string> sysop() const {
    std::vector<std::string> names = list_dir(dir.file(made("SYSOP")));
    for (std::string& name : names) {
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return names;
  }

  TempDir dir;
};

std::vector<std::string> console(const std::string& count, const std::string& result) {
  return {kBanner, "", "Scanning INBOX", count, result};
}

// The '#' entry of a picked message of the inbox.
std::string picked(int number, const std::string& msgid_tail) {
  return "# <stamp> QV 1.08b2 Message " + std::to_string(number) +
         " of MINBOX: from John Doe (2:5020/100) to Sysop (2:5020/1), subject \"subject\", "
         "MSGID 2:5020/100 " + msgid_tail;
}

// Message 2 goes to the sysop; 1 and 3 stay unpicked.
void three_messages(Area& area) {
  area.put(1, message("Alice", "aaaa0001"));
  area.put(2, message("Sysop", "bbbb0002"));
  area.put(3, message("Carol", "cccc0003"));
}

TEST(Lastread, FirstRunScansAllAndStoresTheLastUnpickedMessage) {
  Area area;
  three_messages(area);
  RunResult r = area.run();
  EXPECT_EQ(r.lines(), console("3 message(s) scanned", "1 message(s) founded"));
  EXPECT_EQ(area.last_run_log(),
            (std::vector<std::string>{
                "s <stamp> QV 1.08b2 Scanning INBOX", kAllFromZero,
                "\xF9 <stamp> QV 1.08b2 Found mail to `SYSOP`", picked(2, "bbbb0002"),
                "+ <stamp> QV 1.08b2 Copy message to destination messagebase - M" + made("SYSOP"),
                "* <stamp> QV 1.08b2 3 message(s) scanned",
                "f <stamp> QV 1.08b2 1 message(s) founded", "e <stamp> QV 1.08b2 End work."}));
  // User 1's entry at offset 2; the entry of user 0 in front is zero.
  EXPECT_EQ(area.lastread(), le16(0) + le16(3));
  EXPECT_EQ(area.msgid(), "cccc0003");  // 8 characters, no line end
  EXPECT_EQ(area.sysop(), (std::vector<std::string>{"1.MSG"}));
}

TEST(Lastread, SecondRunWithoutNewMailHasNothingToScanAndTouchesNothing) {
  Area area;
  three_messages(area);
  area.run();
  std::string lastread = area.lastread();
  std::string msgid = area.msgid();

  RunResult r = area.run();
  EXPECT_EQ(r.lines(), console("", "Nothing to scan !"));
  EXPECT_EQ(area.last_run_log(),
            (std::vector<std::string>{"s <stamp> QV 1.08b2 Scanning INBOX",
                                      "  <stamp> QV 1.08b2 Nothing to scan !",
                                      "e <stamp> QV 1.08b2 End work."}));
  EXPECT_EQ(area.lastread(), lastread);
  EXPECT_EQ(area.msgid(), msgid);
  EXPECT_EQ(area.sysop(), (std::vector<std::string>{"1.MSG"}));  // not copied again
}

TEST(Lastread, NewMailIsTheOnlyMessageScannedNextTime) {
  Area area;
  three_messages(area);
  area.run();
  area.put(4, message("Sysop", "dddd0004"));
  area.put(5, message("Dave", "eeee0005"));

  RunResult r = area.run();
  EXPECT_EQ(r.lines(), console("2 message(s) scanned", "1 message(s) founded"));
  EXPECT_EQ(area.last_run_log(),
            (std::vector<std::string>{
                "s <stamp> QV 1.08b2 Scanning INBOX", kFoundNext,
                "\xF9 <stamp> QV 1.08b2 Found mail to `SYSOP`", picked(4, "dddd0004"),
                "+ <stamp> QV 1.08b2 Copy message to destination messagebase - M" + made("SYSOP"),
                "* <stamp> QV 1.08b2 2 message(s) scanned",
                "f <stamp> QV 1.08b2 1 message(s) founded", "e <stamp> QV 1.08b2 End work."}));
  EXPECT_EQ(area.lastread(), le16(0) + le16(5));
  EXPECT_EQ(area.msgid(), "eeee0005");
  // Message 2 was not copied a second time; message 4 was.
  EXPECT_EQ(area.sysop(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  std::optional<StoredMsg> copy = parse_msg(read_file(area.dir.file(made("SYSOP/2.MSG"))));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->text.find("dddd0004"), std::string::npos);
}

TEST(Lastread, AChangedMsgidFileMeansScanningAllAgain) {
  Area area;
  three_messages(area);
  area.run();
  area.set_msgid("zzzzzzzz");

  RunResult r = area.run();
  EXPECT_EQ(r.lines(), console("3 message(s) scanned", "1 message(s) founded"));
  std::vector<std::string> log = area.last_run_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], kChanged);
  EXPECT_EQ(area.msgid(), "cccc0003");
  EXPECT_EQ(area.lastread(), le16(0) + le16(3));
  EXPECT_EQ(area.sysop(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

TEST(Lastread, LastreadBeyondTheLastMessageScansFromTheFirst) {
  Area area;
  three_messages(area);
  area.set_lastread(le16(0) + le16(9));
  area.set_msgid("cccc0003");

  RunResult r = area.run();
  EXPECT_EQ(r.lines(), console("3 message(s) scanned", "1 message(s) founded"));
  std::vector<std::string> log = area.last_run_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], kBeyond);
  EXPECT_EQ(area.lastread(), le16(0) + le16(3));
}

TEST(Lastread, APickedLastMessageThatStaysIsNotCopiedAgain) {
  // Without MOVE a picked message stays in the area, so the stored position
  // may name it: the next run starts behind it instead of copying it again.
  Area area;
  area.put(1, message("Alice", "aaaa0001"));
  area.put(2, message("Sysop", "bbbb0002"));
  area.run();
  EXPECT_EQ(area.lastread(), le16(0) + le16(2));
  EXPECT_EQ(area.msgid(), "bbbb0002");

  RunResult r = area.run();
  EXPECT_EQ(r.lines(), console("", "Nothing to scan !"));
  EXPECT_EQ(area.sysop(), (std::vector<std::string>{"1.MSG"}));
}

TEST(Lastread, AMovedLastMessageLeavesThePositionAtTheLastOneKept) {
  Area area;
  area.put(1, message("Alice", "aaaa0001"));
  area.put(2, message("Sysop", "bbbb0002"));
  area.run(std::string(kConfig) + "MOVE YES\n");
  EXPECT_FALSE(path_exists(area.msg(2)));
  EXPECT_EQ(area.lastread(), le16(0) + le16(1));
  EXPECT_EQ(area.msgid(), "aaaa0001");

  area.put(3, message("Sysop", "cccc0003"));
  RunResult r = area.run(std::string(kConfig) + "MOVE YES\n");
  EXPECT_EQ(r.lines(), console("1 message(s) scanned", "1 message(s) founded"));
  EXPECT_EQ(area.sysop(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

TEST(Lastread, MoveWithoutUselastreadStoresAnEmptyMsgidAndUserZero) {
  Area area;
  three_messages(area);
  RunResult r = area.run("LOG q.log\nNETMAIL Minbox\nPRIORITY TO\nTO Sysop,Msysop\nMOVE YES\n");
  EXPECT_EQ(r.lines(), console("3 message(s) scanned", "1 message(s) founded"));
  for (const std::string& line : area.last_run_log()) EXPECT_NE(line[0], 'i') << line;
  EXPECT_TRUE(path_exists(area.dir.file("INBOX/msgid")));
  EXPECT_EQ(area.msgid(), "");
  EXPECT_EQ(area.lastread(), le16(3));
  EXPECT_FALSE(path_exists(area.msg(2)));
}

TEST(Lastread, WithoutUselastreadOrMoveNoPositionIsKept) {
  Area area;
  three_messages(area);
  area.run("NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Msysop\n");
  RunResult r = area.run("NETMAIL Minbox\nPRIORITY TO\nTO Sysop,Msysop\n");
  EXPECT_EQ(r.lines(), console("3 message(s) scanned", "1 message(s) founded"));
  EXPECT_EQ(list_dir(area.dir.file("INBOX")),
            (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
  EXPECT_EQ(area.sysop(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

// --- damaged position files and messages ------------------------------------

struct StoredMsgidCase {
  const char* name;
  std::string content;
  std::string decision;  // the 'i' entry, or empty when nothing is scanned
};

void PrintTo(const StoredMsgidCase& c, std::ostream* os) { *os << c.name; }

class StoredMsgid : public ::testing::TestWithParam<StoredMsgidCase> {};

TEST_P(StoredMsgid, OnlyTheFirstEightCharactersOfTheFirstLineCount) {
  Area area;
  three_messages(area);
  area.set_lastread(le16(0) + le16(3));
  area.set_msgid(GetParam().content);

  RunResult r = area.run();
  std::vector<std::string> log = area.last_run_log();
  ASSERT_GE(log.size(), 2u);
  if (GetParam().decision.empty()) {
    EXPECT_EQ(r.lines(), console("", "Nothing to scan !"));
    EXPECT_EQ(area.msgid(), GetParam().content);  // left alone
  } else {
    EXPECT_EQ(log[1], GetParam().decision);
    EXPECT_EQ(r.lines(), console("3 message(s) scanned", "1 message(s) founded"));
    EXPECT_EQ(area.msgid(), "cccc0003");  // replaced by a clean value
  }
  EXPECT_EQ(area.lastread(), le16(0) + le16(3));
}

INSTANTIATE_TEST_SUITE_P(
    Lastread, StoredMsgid,
    ::testing::Values(StoredMsgidCase{"Empty", "", kChanged},
                      StoredMsgidCase{"Binary", std::string("\x00\xff\xfe\x01\x80zz\x00\x10", 9),
                                      kChanged},
                      StoredMsgidCase{"LineEndInside", "cccc\r\n0003", kChanged},
                      StoredMsgidCase{"SameWithLineEnd", "cccc0003\r\n", ""},
                      StoredMsgidCase{"SameThenMore", "cccc0003trailing bytes\r\nsecond line", ""}),
    [](const ::testing::TestParamInfo<StoredMsgidCase>& info) { return info.param.name; });

TEST(Lastread, AMessageWithoutAnyCrOrMsgidIsKnownByItsContent) {
  // With no line end the whole text is one line and there is no MSGID line:
  // the position remembers "~" and seven hex digits of the content checksum,
  // and the next run knows the message by it. The tail of the last line, as
  // older builds stored it, is taken for it as well.
  Area area;
  std::string text = "just one line without any line end 12345678";
  std::string bytes = build_msg("John Doe", "Sysop", "no cr", "04 Mar 01  05:06:07", 5020, 100,
                                5020, 1, 0, 0, 0x0008, text);
  area.put(1, message("Alice", "aaaa0001"));
  area.put(2, bytes);
  RunResult r = area.run();
  EXPECT_EQ(r.lines(), console("2 message(s) scanned", "1 message(s) founded"));
  const std::string mark = area.msgid();
  ASSERT_EQ(mark.size(), 8u) << mark;
  EXPECT_EQ(mark[0], '~');
  EXPECT_EQ(mark.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << mark;
  EXPECT_EQ(area.lastread(), le16(0) + le16(2));
  EXPECT_EQ(read_file(area.msg(2)), bytes);
  std::optional<StoredMsg> copy = parse_msg(read_file(area.dir.file(made("SYSOP/1.MSG"))));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, text);
  EXPECT_TRUE(copy->ends_with_zero);
  for (const std::string& stored : {mark, std::string("12345678")}) {
    SCOPED_TRACE(stored);
    area.set_msgid(stored);
    EXPECT_EQ(area.run().lines(), console("", "Nothing to scan !"));
    EXPECT_EQ(area.sysop().size(), 1u);  // not copied again
  }
}

struct OddLastreadCase {
  const char* name;
  std::string before;
  std::string decision;
  std::string after;
};

void PrintTo(const OddLastreadCase& c, std::ostream* os) { *os << c.name; }

class OddLastread : public ::testing::TestWithParam<OddLastreadCase> {};

TEST_P(OddLastread, ShortEntriesReadAsZeroAndExtraBytesStay) {
  Area area;
  three_messages(area);
  area.set_msgid("cccc0003");
  area.set_lastread(GetParam().before);
  area.put(4, message("Dave", "dddd0004"));
  area.run();
  std::vector<std::string> log = area.last_run_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], GetParam().decision);
  EXPECT_EQ(area.lastread(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Lastread, OddLastread,
    ::testing::Values(
        // 3 bytes: user 1's entry is cut short, so none is stored; it is
        // written over at offset 2 and the file grows to 4 bytes.
        OddLastreadCase{"ThreeBytes", std::string("\x07\x00\x03", 3), kAllFromZero,
                        std::string("\x07\x00", 2) + le16(4)},
        // 5 bytes: the entry is whole; the odd byte behind it is kept.
        OddLastreadCase{"FiveBytes", std::string("\x07\x00\x03\x00\x55", 5), kFoundNext,
                        std::string("\x07\x00", 2) + le16(4) + "\x55"},
        OddLastreadCase{"OneByte", std::string("\x09", 1), kAllFromZero,
                        std::string("\x09\x00", 2) + le16(4)}),
    [](const ::testing::TestParamInfo<OddLastreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qv::test
