// Whole runs of the binary over Squish (S), JAM (J) and *.MSG (M) areas
// mixed: inbox and destination in every pair of formats, MOVE and KILL, the
// stored scan position of Squish and JAM inboxes over several runs, the scan
// after deletes (JAM renumbers the messages behind a deleted one), several
// NETMAIL areas of different formats, and destinations created on first use.
//
// Inboxes are built and destinations read back through the program's own
// message-base code (tests/testutil/areas.h); the byte layouts of the three
// formats are checked by their own unit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/job_dir.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();
const std::string kStart = "b <stamp> " + expected_long_tag() + " started";

std::string entry(char mark, const std::string& text) {
  return std::string(1, mark) + " <stamp> QV 1.08b2 " + text;
}
std::string match_entry(const std::string& text) { return "\xF9 <stamp> QV 1.08b2 " + text; }

std::vector<std::string> console(const std::vector<std::string>& after_banner) {
  std::vector<std::string> lines{kBanner, ""};
  lines.insert(lines.end(), after_banner.begin(), after_banner.end());
  return lines;
}

// --- formats --------------------------------------------------------------

constexpr std::uint32_t kAllCodes = 0x7FFF;
constexpr std::uint32_t kSent = 0x0008;

// The attribute codes a format stores: JAM and Squish have no place for "is
// a return receipt" (0x1000) and "file update request" (0x4000).
std::uint32_t stored_codes(char format) {
  return format == 'M' ? kAllCodes : kAllCodes & ~0x1000u & ~0x4000u;
}

// The files a new area of the format leaves under its path (the name of
// its directory for *.MSG), spelled as the build under test makes them.
std::vector<std::string> area_files(char format, const std::string& name) {
  switch (format) {
    case 'S':
      return {made(name + ".SQD"), made(name + ".SQI")};
    case 'J':
      return {made(name + ".JDT"), made(name + ".JDX"), made(name + ".JHR"), made(name + ".JLR")};
    default:
      return {made(name)};
  }
}

// Packed dates (*.MSG arrival, both Squish dates) keep even seconds only.
MsgDateTime even_seconds(MsgDateTime d) {
  d.second = static_cast<std::uint16_t>(d.second & ~1);
  return d;
}

// --- messages -------------------------------------------------------------

// A netmail text that each of the three formats gives back byte for byte
// when it is read as a netmail area: MSGID and PID first, then the address
// lines in the order and form in which they are regenerated from the
// addresses (INTL, FMPT, TOPT), the body, and the trailing lines in the
// order Via, SEEN-BY, PATH.
const std::string kPointText =
    "\x01MSGID: 2:5030/55.3 1a2b3c4d\r"
    "\x01PID: Editor 1.0\r"
    "\x01INTL 2:5020/1 2:5030/55\r"
    "\x01" "FMPT 3\r"
    "\x01TOPT 7\r"
    "Hello Sysop,\r"
    "the files are on hold.\r"
    "\r"
    "--- Editor 1.0\r"
    " * Origin: Somewhere (2:5030/55.3)\r"
    "\x01Via 2:5030/55 @20030715.134527 Tosser\r"
    "SEEN-BY: 5020/1 5030/55\r"
    "\x01PATH: 5030/55\r";

// The same without points: no FMPT and no TOPT line.
const std::string kNodeText =
    "\x01MSGID: 2:5020/100 5e6f7a8b\r"
    "\x01PID: Writer 2\r"
    "\x01INTL 2:5020/1 2:5020/100\r"
    "Second letter.\r"
    "SEEN-BY: 5020/1\r"
    "\x01PATH: 5020/100\r";

AreaMessage point_message() {
  AreaMessage m;
  m.from = "Anna Smith";
  m.to = "Sysop";
  m.subject = "Files for you";
  m.orig = {2, 5030, 55, 3};
  m.dest = {2, 5020, 1, 7};
  m.written = msg_date(2003, 7, 15, 13, 45, 27);
  m.arrived = msg_date(2003, 7, 16, 8, 9, 11);
  // private, sent, file attached, kill-sent, hold, file request, is a
  // return receipt, audit request
  m.attributes = attributes_of(0x3699);
  m.text = kPointText;
  return m;
}

AreaMessage node_message() {
  AreaMessage m;
  m.from = "Bob Brown";
  m.to = "Sysop";
  m.subject = "Second letter";
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written = msg_date(1999, 12, 31, 23, 59, 59);
  m.arrived = msg_date(2000, 1, 1, 0, 0, 1);
  // The complement: crash, received, in transit, orphan, local, return
  // receipt request, file update request.
  m.attributes = attributes_of(kAllCodes & ~0x3699u);
  m.text = kNodeText;
  return m;
}

// A plain netmail to `to` whose MSGID ends in `serial`.
AreaMessage simple(const std::string& from, const std::string& to, const std::string& serial) {
  AreaMessage m;
  m.from = from;
  m.to = to;
  m.subject = "about " + serial;
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written = msg_date(2004, 2, 3, 4, 5, 6);
  m.arrived = msg_date(2004, 2, 3, 4, 5, 8);
  m.attributes = attributes_of(kSent);
  m.text = "\x01MSGID: 2:5020/100 " + serial + "\r\x01INTL 2:5020/1 2:5020/100\rbody of " +
           serial + "\r";
  return m;
}

class Job : public JobDir {
 public:
  // An area laid out here (put), as the run shows it: its files are named
  // as the program's code names them.
  static std::string laid_out(char format, const std::string& name) {
    return std::string(1, format) + shown(made_here(name), name);
  }
  // An area the run made.
  static std::string made_by_run(char format, const std::string& name) {
    return std::string(1, format) + made(name);
  }
  std::string msgid_file(const std::string& inbox_dir) const {
    return read_file(dir.file(inbox_dir + "/msgid"));
  }
};

// --- every pair of formats ---------------------------------------------

using PairParam = std::tuple<char, char, bool>;  // inbox, destination, UNSENT

class FormatPair : public ::testing::TestWithParam<PairParam> {};

TEST_P(FormatPair, PickedMailArrivesWholeKilledGoesAndTheRestStays) {
  const auto [in, out, unsent] = GetParam();
  Job job;
  // With MOVE on, the msgid file of a JAM or Squish inbox lives in a
  // directory named like the area.
  if (in != 'M') make_dirs(job.dir.file("INBOX"));
  AreaMessage first = point_message();
  AreaMessage robot = simple("AreaFix", "John Doe", "aaaa0002");
  AreaMessage other = simple("John Doe", "Somebody Else", "cccc0003");
  AreaMessage second = node_message();
  // The first two both go (copied and killed), one right behind the other.
  job.put(in, "INBOX", {first, robot, other, second});
  const std::vector<AreaMessage> before = job.all(in, "INBOX");
  ASSERT_EQ(before.size(), 4u);
  // The fixtures are what the inbox format gives back.
  ASSERT_EQ(before[0].text, kPointText);
  ASSERT_EQ(before[3].text, kNodeText);

  const std::string dest = job.id(out, "OUT");
  RunResult r = job.run("LOG q.log\nNETMAIL " + job.id(in, "inbox") +
                        "\nPRIORITY TO FROM\nTO Sysop," + dest +
                        "\nFROM AreaFix,KILL\nMOVE YES\nUNSENT " + (unsent ? "YES" : "NO") + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string inbox = Job::laid_out(in, "INBOX");
  EXPECT_EQ(r.lines(), console({"Scanning " + inbox.substr(1), "4 message(s) scanned",
                                "3 message(s) founded"}));
  const std::string copied =
      entry('+', "Copy message to destination messagebase - " + Job::made_by_run(out, "OUT"));
  const std::string removed = entry('-', "moving or kill message");
  // The message numbers as the inbox has them when each is read (numbers
  // never move: a JAM delete leaves its index record in place).
  auto picked = [&inbox](int number, const std::string& text) {
    return entry('#', "Message " + std::to_string(number) + " of " + inbox + ": " + text);
  };
  EXPECT_EQ(job.log(),
            (std::vector<std::string>{"", kStart, entry('s', "Scanning " + inbox.substr(1)),
                                      match_entry("Found mail to `SYSOP`"),
                                      picked(1, "from Anna Smith (2:5030/55.3) to Sysop (2:5020/1.7), "
                                                "subject \"Files for you\", MSGID 2:5030/55.3 1a2b3c4d"),
                                      copied, removed, match_entry("Found mail from `AREAFIX`"),
                                      picked(2, "from AreaFix (2:5020/100) to John Doe (2:5020/1), "
                                                "subject \"about aaaa0002\", MSGID 2:5020/100 aaaa0002"),
                                      removed, match_entry("Found mail to `SYSOP`"),
                                      picked(4,
                                             "from Bob Brown (2:5020/100) to Sysop (2:5020/1), "
                                             "subject \"Second letter\", MSGID 2:5020/100 5e6f7a8b"),
                                      copied, removed,
                                      entry('*', "4 message(s) scanned"),
                                      entry('f', "3 message(s) founded"), entry('e', "End work.")}));

  // The destination did not exist: it was created with the files of its
  // format, and the unpicked message is all that is left in the inbox.
  for (const std::string& name : area_files(out, "OUT")) {
    EXPECT_TRUE(path_exists(job.dir.file(name))) << name;
  }
  std::vector<AreaMessage> left = job.all(in, "INBOX");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], before[2]);

  std::vector<AreaMessage> copies = job.all(out, "OUT");
  ASSERT_EQ(copies.size(), 2u);
  const std::uint32_t kept = stored_codes(in) & stored_codes(out) & ~(unsent ? kSent : 0u);
  const bool squish = in == 'S' || out == 'S';
  const bool jam_only = in == 'J' && out == 'J';
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first copy" : "second copy");
    const AreaMessage& source = i == 0 ? first : second;
    AreaMessage expected = source;
    expected.attributes = attributes_of(codes_of(source.attributes) & kept);
    // *.MSG keeps the written date's seconds in its date text, JAM keeps
    // seconds; Squish and every packed arrival date keep even seconds.
    if (squish) expected.written = even_seconds(source.written);
    if (!jam_only) expected.arrived = even_seconds(source.arrived);
    EXPECT_EQ(copies[i], expected);
  }
  // The first source message is sent, so the UNSENT cases are not vacuous.
  EXPECT_EQ(copies[0].attributes[3], !unsent);
}

INSTANTIATE_TEST_SUITE_P(
    FormatsJob, FormatPair,
    ::testing::Combine(::testing::Values('S', 'J', 'M'), ::testing::Values('S', 'J', 'M'),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<PairParam>& info) {
      return std::string(1, std::get<0>(info.param)) + "to" + std::get<1>(info.param) +
             (std::get<2>(info.param) ? "_unsent" : "_keepsent");
    });

// --- a text that not every format keeps as it is ---------------------------

// A JAM area drops INTL, FMPT and TOPT lines and rebuilds them from the
// addresses behind the other control lines, and it puts the trailing lines
// behind the body in its own order. Copied into JAM, such a text keeps its
// MSGID line, its body and its addresses.
TEST(FormatsJob, IntoJamTheBodyMsgidAndAddressesSurviveAReorderedText) {
  for (char in : {'S', 'M'}) {
    SCOPED_TRACE(std::string("inbox ") + in);
    Job job;
    AreaMessage m = point_message();
    m.text =
        "\x01INTL 2:5020/1 2:5030/55\r"
        "\x01TOPT 7\r"
        "\x01" "FMPT 3\r"
        "\x01MSGID: 2:5030/55.3 1a2b3c4d\r"
        "Body line one.\r"
        "SEEN-BY: 5020/1\r"
        "\x01PATH: 5030/55\r"
        "\x01Via 2:5030/55 Tosser\r";
    job.put(in, "INBOX", {m});
    ASSERT_EQ(job.all(in, "INBOX").at(0).text, m.text);
    RunResult r = job.run("NETMAIL " + job.id(in, "INBOX") + "\nPRIORITY TO\nTO Sysop,JOUT\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<AreaMessage> copies = job.all('J', "OUT");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].orig, m.orig);
    EXPECT_EQ(copies[0].dest, m.dest);
    EXPECT_EQ(copies[0].text,
              "\x01MSGID: 2:5030/55.3 1a2b3c4d\r"
              "\x01INTL 2:5020/1 2:5030/55\r"
              "\x01" "FMPT 3\r"
              "\x01TOPT 7\r"
              "Body line one.\r"
              "\x01Via 2:5030/55 Tosser\r"
              "SEEN-BY: 5020/1\r"
              "\x01PATH: 5030/55\r");
  }
}

// --- deletes during the scan -------------------------------------------------

struct MoveCase {
  char in;
  char out;
  std::int32_t lastread;  // the number the message that stays has afterwards
};

class MoveScan : public ::testing::TestWithParam<MoveCase> {};

// Moving a message must not make the scan pass over the one behind it, and
// the message that stays keeps its number in every format.
TEST_P(MoveScan, EveryMessageIsLookedAtOnce) {
  const MoveCase& c = GetParam();
  Job job;
  if (c.in != 'M') make_dirs(job.dir.file("INBOX"));
  job.put(c.in, "INBOX",
          {simple("A", "Sysop", "aaaa0001"), simple("B", "Sysop", "bbbb0002"),
           simple("C", "Carol", "cccc0003"), simple("D", "Sysop", "dddd0004"),
           simple("E", "Sysop", "eeee0005")});
  const std::string dest = job.id(c.out, "SYSOP");
  RunResult r = job.run("LOG q.log\nNETMAIL " + job.id(c.in, "INBOX") +
                        "\nPRIORITY TO\nTO Sysop," + dest + "\nMOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), console({"Scanning " + shown(made_here("INBOX"), "INBOX"), "5 message(s) scanned",
                                "4 message(s) founded"}));
  std::vector<std::string> log = job.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), entry('-', "moving or kill message")), 4);
  EXPECT_EQ(subjects(job.all(c.out, "SYSOP")),
            (std::vector<std::string>{"about aaaa0001", "about bbbb0002", "about dddd0004",
                                      "about eeee0005"}));
  EXPECT_EQ(subjects(job.all(c.in, "INBOX")), (std::vector<std::string>{"about cccc0003"}));
  // The position stored for user 0 names the message that stayed.
  EXPECT_EQ(stored_lastread(job.dir.path(), job.id(c.in, "INBOX"), 0), c.lastread);
}

INSTANTIATE_TEST_SUITE_P(FormatsJob, MoveScan,
                         ::testing::Values(MoveCase{'J', 'S', 3}, MoveCase{'J', 'J', 3},
                                           MoveCase{'S', 'M', 3}, MoveCase{'M', 'J', 3}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                           return std::string(1, info.param.in) + "to" + info.param.out;
                         });

// --- the stored position over several runs ---------------------------------

struct LastreadCase {
  char in;
  char out;
};

class LastreadRuns : public ::testing::TestWithParam<LastreadCase> {};

TEST_P(LastreadRuns, AllThenNothingThenOnlyTheNewMessage) {
  const LastreadCase& c = GetParam();
  Job job;
  make_dirs(job.dir.file("INBOX"));
  job.put(c.in, "INBOX",
          {simple("John Doe", "Alice", "aaaa0001"), simple("John Doe", "Sysop", "bbbb0002"),
           simple("John Doe", "Carol", "cccc0003")});
  const std::string config = "LOG q.log\nNETMAIL " + job.id(c.in, "INBOX") +
                             "\nPRIORITY TO\nTO Sysop," + job.id(c.out, "SYSOP") +
                             "\nUSELASTREAD YES\nUSERNUMBER 7\n";

  RunResult r1 = job.run(config);
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  const std::string inbox = Job::laid_out(c.in, "INBOX");
  const std::string scanning = "Scanning " + inbox.substr(1);
  EXPECT_EQ(r1.lines(), console({scanning, "3 message(s) scanned", "1 message(s) founded"}));
  std::vector<std::string> log1 = job.last_run_log();
  ASSERT_GE(log1.size(), 3u);
  EXPECT_EQ(log1[2], entry('i', "store lastread msgnumber = 0, then scan all messages"));
  EXPECT_EQ(job.msgid_file("INBOX"), "cccc0003");
  EXPECT_EQ(stored_lastread(job.dir.path(), job.id(c.in, "INBOX"), 7), 3);

  RunResult r2 = job.run(config);
  ASSERT_EQ(r2.exit_code, 0) << r2.out;
  EXPECT_EQ(r2.lines(), console({scanning, "", "Nothing to scan !"}));
  EXPECT_EQ(job.last_run_log(),
            (std::vector<std::string>{kStart, entry('s', scanning),
                                      entry(' ', "Nothing to scan !"), entry('e', "End work.")}));
  EXPECT_EQ(job.msgid_file("INBOX"), "cccc0003");
  EXPECT_EQ(stored_lastread(job.dir.path(), job.id(c.in, "INBOX"), 7), 3);

  job.put(c.in, "INBOX", {simple("John Doe", "Sysop", "dddd0004")});
  RunResult r3 = job.run(config);
  ASSERT_EQ(r3.exit_code, 0) << r3.out;
  EXPECT_EQ(r3.lines(), console({scanning, "1 message(s) scanned", "1 message(s) founded"}));
  EXPECT_EQ(job.last_run_log(),
            (std::vector<std::string>{
                kStart, entry('s', scanning),
                entry('i', "store MSGiD = new MSGiD, but found next msg, then Lastread+1"),
                match_entry("Found mail to `SYSOP`"),
                entry('#', "Message 4 of " + inbox + ": from John Doe (2:5020/100) to Sysop "
                           "(2:5020/1), subject \"about dddd0004\", MSGID 2:5020/100 dddd0004"),
                entry('+', "Copy message to destination messagebase - " +
                               Job::made_by_run(c.out, "SYSOP")),
                entry('*', "1 message(s) scanned"), entry('f', "1 message(s) founded"),
                entry('e', "End work.")}));
  EXPECT_EQ(job.msgid_file("INBOX"), "dddd0004");
  // One copy per run that found something: the old message was not copied
  // a second time.
  EXPECT_EQ(subjects(job.all(c.out, "SYSOP")),
            (std::vector<std::string>{"about bbbb0002", "about dddd0004"}));
  EXPECT_EQ(job.all(c.in, "INBOX").size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(FormatsJob, LastreadRuns,
                         ::testing::Values(LastreadCase{'S', 'J'}, LastreadCase{'J', 'S'}),
                         [](const ::testing::TestParamInfo<LastreadCase>& info) {
                           return std::string(1, info.param.in) + "to" + info.param.out;
                         });

// --- several areas ---------------------------------------------------------

TEST(FormatsJob, AreasOfDifferentFormatsAreScannedInOrderIndependently) {
  Job job;
  job.put('S', "EMPTY", {});
  job.put('J', "JAMIN", {simple("AreaFix", "John Doe", "aaaa0001"),
                         simple("Anna", "Sysop", "bbbb0002")});
  job.put('M', "MSGIN", {simple("Bob", "Sysop", "cccc0003"), simple("Bob", "Carol", "dddd0004")});
  RunResult r = job.run(
      "LOG q.log\nNETMAIL SEMPTY\nNETMAIL JJAMIN\nNETMAIL MMSGIN\nPRIORITY FROM TO\n"
      "FROM AreaFix,KILL\nTO Sysop,SSYSOP\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string jam = Job::laid_out('J', "JAMIN"), msg = Job::laid_out('M', "MSGIN");
  EXPECT_EQ(r.lines(), console({"Scanning " + shown(made_here("EMPTY"), "EMPTY"), "",
                                "Nothing to scan !", "Scanning " + jam.substr(1),
                                "2 message(s) scanned", "2 message(s) founded",
                                "Scanning " + msg.substr(1), "2 message(s) scanned",
                                "1 message(s) founded"}));
  const std::string copied = entry('+', "Copy message to destination messagebase - " +
                                            Job::made_by_run('S', "SYSOP"));
  EXPECT_EQ(job.log(),
            (std::vector<std::string>{
                "", kStart, entry('s', "Scanning " + shown(made_here("EMPTY"), "EMPTY")),
                entry(' ', "Nothing to scan !"), entry('s', "Scanning " + jam.substr(1)),
                match_entry("Found mail from `AREAFIX`"),
                entry('#', "Message 1 of " + jam + ": from AreaFix (2:5020/100) to John Doe "
                           "(2:5020/1), subject \"about aaaa0001\", MSGID 2:5020/100 aaaa0001"),
                entry('-', "moving or kill message"), match_entry("Found mail to `SYSOP`"),
                // A kill moves no number.
                entry('#', "Message 2 of " + jam + ": from Anna (2:5020/100) to Sysop (2:5020/1), "
                           "subject \"about bbbb0002\", MSGID 2:5020/100 bbbb0002"),
                copied, entry('*', "2 message(s) scanned"), entry('f', "2 message(s) founded"),
                entry('s', "Scanning " + msg.substr(1)), match_entry("Found mail to `SYSOP`"),
                entry('#', "Message 1 of " + msg + ": from Bob (2:5020/100) to Sysop (2:5020/1), "
                           "subject \"about cccc0003\", MSGID 2:5020/100 cccc0003"),
                copied,
                entry('*', "2 message(s) scanned"), entry('f', "1 message(s) founded"),
                entry('e', "End work.")}));
  EXPECT_EQ(subjects(job.all('S', "SYSOP")),
            (std::vector<std::string>{"about bbbb0002", "about cccc0003"}));
  EXPECT_EQ(subjects(job.all('J', "JAMIN")), (std::vector<std::string>{"about bbbb0002"}));
  EXPECT_EQ(job.all('M', "MSGIN").size(), 2u);
  EXPECT_TRUE(job.all('S', "EMPTY").empty());
}

// --- destinations made on first use --------------------------------------

class NewDestination : public ::testing::TestWithParam<char> {};

TEST_P(NewDestination, IsCreatedWithItsDirectoriesAndHoldsTheCopyAsMessageOne) {
  const char out = GetParam();
  Job job;
  job.put('M', "INBOX", {simple("John Doe", "Sysop", "aaaa0001")});
  RunResult r =
      job.run(std::string("NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,") + out + "AREAS\\NET\\SYSOP\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(list_dir(job.dir.file(made("AREAS"))), (std::vector<std::string>{made("NET")}));
  EXPECT_EQ(list_dir(job.dir.file(made("AREAS/NET"))), area_files(out, "SYSOP"));
  if (out == 'M') {
    EXPECT_EQ(list_dir(job.dir.file(made("AREAS/NET/SYSOP"))),
              (std::vector<std::string>{made("1.MSG")}));
  }
  std::vector<AreaMessage> copies = job.all(out, "AREAS\\NET\\SYSOP");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].subject, "about aaaa0001");
  EXPECT_EQ(copies[0].text, simple("John Doe", "Sysop", "aaaa0001").text);
}

INSTANTIATE_TEST_SUITE_P(FormatsJob, NewDestination, ::testing::Values('S', 'J', 'M'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

}  // namespace
}  // namespace qv::test
