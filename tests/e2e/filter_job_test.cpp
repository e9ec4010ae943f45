// FILTER rules and the dry run, by whole runs of the binary over Squish (S),
// JAM (J) and *.MSG (M) inboxes: every variable, operator and the
// precedence, quoting, node patterns and flags in one configuration beside
// the old rule kinds; a FILTER line that does not parse; FILTER lines that
// PRIORITY leaves out; and dry runs that must leave every file as it was
// (bytes and modification times, compared before and after) while showing
// what the next real run then does.
//
// The suites are instantiated as FormatsJob/... so that the runs against
// the Windows build under Wine take them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/fido_address.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/file_tree.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = expected_banner();
const std::string kStart = "b <stamp> " + expected_long_tag() + " started";
const std::string kDryRunEnd = "Dry run: nothing was changed.";

std::string entry(char mark, const std::string& text) {
  return std::string(1, mark) + " <stamp> QV 1.08b2 " + text;
}
std::string match_entry(const std::string& text) { return entry('\xF9', text); }

constexpr std::uint32_t kPrivate = 0x0001, kCrash = 0x0002, kFileAttached = 0x0010,
                        kOrphan = 0x0040, kKillSent = 0x0080, kHold = 0x0200,
                        kReceiptRequest = 0x0800, kAuditRequest = 0x2000;

std::string address_3d(const FidoAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

// A netmail whose control lines carry its addresses the way every format
// gives them back (MSGID, PID, INTL, FMPT, TOPT), then the body.
struct Mail {
  std::string subject;
  std::string to = "Anna";
  std::string from = "Writer";
  FidoAddress orig{2, 5020, 100, 0};
  FidoAddress dest{2, 5020, 1, 0};
  std::uint32_t attributes = 0;
  std::string pid = "Writer 1";
  std::string body = "Hello.\r";

  AreaMessage message(int serial) const {
    AreaMessage m;
    m.subject = subject;
    m.to = to;
    m.from = from;
    m.orig = orig;
    m.dest = dest;
    m.written.year = m.arrived.year = 2005;
    m.written.month = m.arrived.month = 6;
    m.written.day = m.arrived.day = 7;
    m.attributes = attributes_of(attributes);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", 0x5e000000u + static_cast<unsigned>(serial));
    m.text = "\x01MSGID: " + format_address(orig).str() + " " + hex + "\r\x01PID: " + pid +
             "\r\x01INTL " + address_3d(dest) + " " + address_3d(orig) + "\r";
    if (orig.point != 0) m.text += "\x01" "FMPT " + std::to_string(orig.point) + "\r";
    if (dest.point != 0) m.text += "\x01TOPT " + std::to_string(dest.point) + "\r";
    m.text += body;
    return m;
  }
};

std::vector<AreaMessage> messages(const std::vector<Mail>& mails) {
  std::vector<AreaMessage> result;
  for (std::size_t i = 0; i < mails.size(); ++i) result.push_back(mails[i].message(int(i) + 1));
  return result;
}

std::vector<std::string> starting_with(const std::vector<std::string>& lines, char first) {
  std::vector<std::string> result;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(result),
               [first](const std::string& l) { return !l.empty() && l[0] == first; });
  return result;
}

class Node {
 public:
  explicit Node(char inbox) : inbox_(inbox) {
    // The directory INBOX: the *.MSG inbox itself, or where the
    // stored-MSGID file of a JAM or Squish inbox lives.
    make_dirs(dir.file("INBOX"));
  }
  std::string inbox() const { return std::string(1, inbox_) + "INBOX"; }
  // The inbox's path as the run shows it: the *.MSG directory made here,
  // or the base files the program's code named.
  std::string shown_inbox() const { return shown(inbox_ == 'M' ? "INBOX" : made_here("INBOX"), "INBOX"); }
  void put(const std::vector<AreaMessage>& m) { write_messages(dir.path(), inbox(), m); }
  std::vector<std::string> inbox_subjects() const { return subjects(read_all(dir.path(), inbox())); }
  RunResult run(const std::string& config, const std::vector<std::string>& options = {},
                const Environment& env = {}) {
    // Written only when it changes, so that the runs after a snapshot of
    // the files leave it as it was.
    if (!path_exists(dir.file("q.cfg")) || read_file(dir.file("q.cfg")) != config) {
      write_file(dir.file("q.cfg"), config);
    }
    std::vector<std::string> args = options;
    args.push_back("q.cfg");
    return run_quorvel(dir.path(), args, env);
  }
  std::vector<std::string> log() const { return log_lines(dir.file(made("Q.LOG"))); }
  std::vector<std::string> last_run_log() const {
    std::vector<std::string> all = log();
    auto start = std::find(all.rbegin(), all.rend(), kStart);
    if (start == all.rend()) return {};
    return std::vector<std::string>(start.base() - 1, all.end());
  }

  TempDir dir;

 private:
  char inbox_;
};

class FilterRun : public ::testing::TestWithParam<char> {};

// --- every part of the grammar, beside the old rule kinds ---------------------

TEST_P(FilterRun, EachLinePicksItsMailAndTheOldKindsKeepTheirPlace) {
  Node node(GetParam());
  const FidoAddress point7{2, 5020, 1, 7}, node1{2, 5020, 1, 0}, other_point{2, 5020, 2, 1},
      far{2, 5030, 55, 0};
  std::vector<Mail> mails(18);
  mails[0] = {.subject = "s01 robot", .to = "Robot Mailer"};
  mails[1] = {.subject = "s02 private robot", .to = "Robot Mailer", .attributes = kPrivate};
  mails[2] = {.subject = "s03 Re: AreaFix reply"};
  mails[3] = {.subject = "s04 from a point", .orig = point7};
  mails[4] = {.subject = "s05 from its node", .orig = node1};
  mails[5] = {.subject = "s06 from another point", .orig = other_point};
  mails[6] = {.subject = "s07 urgent", .dest = far, .attributes = kCrash};
  mails[7] = {.subject = "s08 not urgent", .dest = far};
  mails[8] = {.subject = "s09 body", .body = "Hi,\rThe Secret Word is here.\r"};
  mails[9] = {.subject = "s10 editor", .pid = "GoldED+ 1.1"};
  mails[10] = {.subject = "s11 control line", .body = "\x01NOTE: secret word\rnothing here\r"};
  mails[11] = {.subject = "s12 files", .from = "John Smith", .attributes = kFileAttached};
  mails[12] = {.subject = "s13 no files", .from = "John Smith"};
  mails[13] = {.subject = "s14 audit", .attributes = kAuditRequest};
  mails[14] = {.subject = "s15 orphan receipt", .attributes = kOrphan | kReceiptRequest | kKillSent};
  mails[15] = {.subject = "s16 orphan audit", .attributes = kOrphan | kAuditRequest};
  mails[16] = {.subject = "s17 AreaFix for the sysop", .to = "Sysop"};
  mails[17] = {.subject = "s18 AreaFix kept", .to = "Sysop Private"};
  node.put(messages(mails));

  RunResult r = node.run(
      "LOG q.log\n"
      "NETMAIL " + node.inbox() + "\n"
      "PRIORITY NOT_TOUCH TO FILTER FROMADDR\n"
      "NOT_TOUCH Sysop Private\n"
      "TO Sysop,MSYSOP\n"
      "FROMADDR 2:5020/2.1,MADDR\n"
      "FILTER TONAME=*robot* AND NOT PRIVATE,KILL ; robots, unless private\n"
      "FILTER Subject|AreaFix,MAREAFIX\n"
      "FILTER FROMADDR=2:5020/1.*,MPOINTS\n"
      "FILTER\tTOADDR = 2:5030/* AND (CRASH OR HOLD) , MURGENT\n"
      "FILTER TEXT|\"secret word\" OR KLUDGES|\"PID: GoldED\",MTEXT\n"
      "FILTER FROMNAME=\"John Smith\" AND FILEATTACH=TRUE,MFILES\n"
      "FILTER NOT ORPHAN AND AUDITREQUEST OR RECEIPTREQUEST AND KILLSENT,MPREC\n"
      "MOVE YES\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(), (std::vector<std::string>{kBanner, "", "Scanning " + node.shown_inbox(),
                                                 "18 message(s) scanned", "12 message(s) founded"}));

  const std::string robots = "Found mail by filter `TONAME=*ROBOT* AND NOT PRIVATE`";
  const std::string points = "Found mail by filter `FROMADDR=2:5020/1.*`";
  const std::string text = "Found mail by filter `TEXT|\"SECRET WORD\" OR KLUDGES|\"PID: GOLDED\"`";
  const std::string precedence =
      "Found mail by filter `NOT ORPHAN AND AUDITREQUEST OR RECEIPTREQUEST AND KILLSENT`";
  EXPECT_EQ(starting_with(node.log(), '\xF9'),
            (std::vector<std::string>{
                match_entry(robots),                                           // s01
                match_entry("Found mail by filter `SUBJECT|AREAFIX`"),         // s03
                match_entry(points),                                           // s04
                match_entry(points),                                           // s05
                match_entry("Found mail from address `2:5020/2.1`"),           // s06
                match_entry("Found mail by filter `TOADDR = 2:5030/* AND (CRASH OR HOLD)`"),
                match_entry(text),                                             // s09
                match_entry(text),                                             // s10
                match_entry("Found mail by filter `FROMNAME=\"JOHN SMITH\" AND FILEATTACH=TRUE`"),
                match_entry(precedence),                                       // s14
                match_entry(precedence),                                       // s15
                match_entry("Found mail to `SYSOP`"),                          // s17
            }));
  EXPECT_EQ(node.inbox_subjects(),
            (std::vector<std::string>{"s02 private robot", "s08 not urgent", "s11 control line",
                                      "s13 no files", "s16 orphan audit", "s18 AreaFix kept"}));
  const std::map<std::string, std::vector<std::string>> arrived = {
      {"MAREAFIX", {"s03 Re: AreaFix reply"}},
      {"MPOINTS", {"s04 from a point", "s05 from its node"}},
      {"MADDR", {"s06 from another point"}},
      {"MURGENT", {"s07 urgent"}},
      {"MTEXT", {"s09 body", "s10 editor"}},
      {"MFILES", {"s12 files"}},
      {"MPREC", {"s14 audit", "s15 orphan receipt"}},
      {"MSYSOP", {"s17 AreaFix for the sysop"}},
  };
  for (const auto& [area, expected] : arrived) {
    EXPECT_EQ(subjects(read_all(node.dir.path(), area)), expected) << area;
  }
  // A copy picked by a filter is the message itself, text included.
  std::vector<AreaMessage> text_mail = read_all(node.dir.path(), "MTEXT");
  ASSERT_EQ(text_mail.size(), 2u);
  EXPECT_NE(text_mail[0].text.find("The Secret Word is here."), std::string::npos);
}

// --- a line that does not parse --------------------------------------------

TEST_P(FilterRun, ABadExpressionEndsTheRunBeforeAnyAreaIsTouched) {
  Node node(GetParam());
  node.put(messages({{.subject = "s01", .to = "Sysop"}, {.subject = "s02", .to = "Robot"}}));
  age_files(node.dir.path());
  const FileTree before = file_tree(node.dir.path());

  const std::string config = "LOG q.log\nNETMAIL " + node.inbox() +
                             "\nPRIORITY TO FILTER\nTO Sysop,MSYSOP\n"
                             "FILTER (SUBJECT|\"x\" OR PRIVATE AND ) ,KILL\n"
                             "FILTER BOGUS,KILL\nMOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n";
  const std::string error =
      "Error: FILTER on line 5: a variable, a flag, NOT or \"(\" expected at `)`. Please fix it.";
  RunResult r = node.run(config);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines(), (std::vector<std::string>{kBanner, "", error}));
  EXPECT_EQ(node.log(), (std::vector<std::string>{"", kStart, "! <stamp> QV 1.08b2 " + error}));

  FileTree after = file_tree(node.dir.path());
  after.erase(made("Q.LOG"));
  after.erase("q.cfg");
  EXPECT_EQ(tree_changes(before, after), "");
}

// --- FILTER lines that PRIORITY does not name ----------------------------

TEST_P(FilterRun, FilterLinesWithoutFilterInPriorityAreIgnoredAndSaidSoOnce) {
  Node node(GetParam());
  node.put(messages({{.subject = "s01", .to = "Sysop"}, {.subject = "s02", .to = "Robot"}}));
  RunResult r = node.run("LOG q.log\nNETMAIL " + node.inbox() +
                         "\nPRIORITY TO FROM\nTO Sysop,MSYSOP\nFILTER TONAME=ROBOT,KILL\n"
                         "FILTER TONAME=SYSOP,MOTHER\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(node.last_run_log(),
            (std::vector<std::string>{
                kStart,
                entry('i', "1 line(s) of the configuration not understood as written; run "
                           "quorvel --check q.cfg"),
                entry('i', "FILTER lines are not used: PRIORITY does not name FILTER"),
                entry('s', "Scanning " + node.shown_inbox()), match_entry("Found mail to `SYSOP`"),
                entry('#', "Message 1 of " + std::string(1, GetParam()) + node.shown_inbox() +
                               ": from Writer (2:5020/100) to Sysop (2:5020/1), subject \"s01\", "
                               "MSGID 2:5020/100 5e000001"),
                entry('+', "Copy message to destination messagebase - M" + made("SYSOP")),
                entry('*', "2 message(s) scanned"), entry('f', "1 message(s) founded"),
                entry('e', "End work.")}));
  EXPECT_EQ(node.inbox_subjects(), (std::vector<std::string>{"s01", "s02"}));
  EXPECT_FALSE(path_exists(node.dir.file("OTHER")));
}

// --- the dry run ---------------------------------------------------------------

const char* kPositionConfig =
    "LOG q.log\nNETMAIL %\nPRIORITY FILTER TO\nFILTER SUBJECT|junk,KILL\nTO Sysop,JSYSOP\n"
    "MOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n";

std::string position_config(const std::string& inbox) {
  std::string c = kPositionConfig;
  c.replace(c.find('%'), 1, inbox);
  return c;
}

// The dry run with the fault layer counting: it must do no file mutation
// at all (on the POSIX build, which has that layer).
RunResult dry_run(Node& node, const std::string& config) {
  RunResult r = node.run(config, {"--dry-run"},
                         binary_is_windows() ? Environment{} : Environment{{"QUORVEL_FAULTS", "count"}});
  if (!binary_is_windows()) {
    EXPECT_NE(r.err.find("quorvel faults: 0 mutations"), std::string::npos) << r.err;
  }
  return r;
}

TEST_P(FilterRun, DryRunShowsWhatTheNextRunDoesAndChangesNothing) {
  const char format = GetParam();
  Node node(format);
  node.put(messages({{.subject = "a1", .to = "Alice"},
                     {.subject = "b2", .to = "Sysop"},
                     {.subject = "c3", .to = "Carol"}}));
  const std::string config = position_config(node.inbox());
  ASSERT_EQ(node.run(config).exit_code, 0);  // moves b2 and stores the position at c3
  write_messages(node.dir.path(), node.inbox(),
                 {Mail{.subject = "d4", .to = "Sysop"}.message(4),
                  Mail{.subject = "e5 junk mail", .to = "Dave", .orig = {2, 5020, 100, 3}}.message(5),
                  Mail{.subject = "f6", .to = "Frank"}.message(6)});

  // Message numbers as the area has them: no format moves them.
  const int d4 = 4;
  const std::vector<std::string> picks = {
      "Message " + std::to_string(d4) +
          " from Writer (2:5020/100) to Sysop (2:5020/1), subject \"d4\": TO `SYSOP`, move to J" +
          made("SYSOP"),
      "Message " + std::to_string(d4 + 1) +
          " from Writer (2:5020/100.3) to Dave (2:5020/1), subject \"e5 junk mail\": "
          "FILTER `SUBJECT|JUNK`, KILL"};
  write_file(node.dir.file("q.cfg"), config);
  age_files(node.dir.path());
  const FileTree before = file_tree(node.dir.path());
  for (const char* option : {"--dry-run", "-n"}) {
    SCOPED_TRACE(option);
    RunResult r = option == std::string("-n") ? node.run(config, {"-n"}) : dry_run(node, config);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> expected{kBanner, "", "Scanning " + node.shown_inbox()};
    expected.insert(expected.end(), picks.begin(), picks.end());
    expected.insert(expected.end(), {"3 message(s) scanned", "2 message(s) founded", kDryRunEnd});
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(tree_changes(before, file_tree(node.dir.path())), "");
  }

  // Without its stored-MSGID file the position is not confirmed: a run
  // scans the whole area, and a dry run does not make the file.
  fs::remove(node.dir.file("INBOX/msgid"));
  const FileTree without_msgid = file_tree(node.dir.path());
  RunResult all = dry_run(node, config);
  EXPECT_EQ(all.exit_code, 0) << all.out;
  EXPECT_EQ(starting_with(all.lines(), 'M').size(), 2u) << all.out;
  EXPECT_NE(all.out.find("5 message(s) scanned"), std::string::npos) << all.out;
  EXPECT_EQ(tree_changes(without_msgid, file_tree(node.dir.path())), "");

  // The real run does what the dry run showed.
  RunResult real = node.run(config);
  ASSERT_EQ(real.exit_code, 0) << real.out;
  EXPECT_EQ(starting_with(node.last_run_log(), '\xF9'),
            (std::vector<std::string>{match_entry("Found mail to `SYSOP`"),
                                      match_entry("Found mail by filter `SUBJECT|JUNK`")}));
  EXPECT_EQ(node.inbox_subjects(), (std::vector<std::string>{"a1", "c3", "f6"}));
  EXPECT_EQ(subjects(read_all(node.dir.path(), "JSYSOP")), (std::vector<std::string>{"b2", "d4"}));
}

TEST_P(FilterRun, DryRunOfANewInboxMakesNoPositionAndNoDestination) {
  Node node(GetParam());
  node.put(messages({{.subject = "a1", .to = "Sysop"}, {.subject = "b2", .to = "Bob"}}));
  age_files(node.dir.path());
  const FileTree before = file_tree(node.dir.path());
  RunResult r = dry_run(node, position_config(node.inbox()));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{kBanner, "", "Scanning " + node.shown_inbox(),
                                      "Message 1 from Writer (2:5020/100) to Sysop (2:5020/1), "
                                      "subject \"a1\": TO `SYSOP`, move to JSYSOP",
                                      "2 message(s) scanned", "1 message(s) founded", kDryRunEnd}));
  FileTree after = file_tree(node.dir.path());
  after.erase("q.cfg");
  EXPECT_EQ(tree_changes(before, after), "");  // no log, no last-read record, no msgid file
}

// A dry run ends as the real run would: here the stored-MSGID file has no
// directory to go into, and the run ends with its fatal message after the
// scan.
TEST_P(FilterRun, DryRunEndsWithTheExitCodeOfTheRealRun) {
  const char format = GetParam();
  if (format == 'M') GTEST_SKIP() << "a *.MSG inbox keeps its stored-MSGID file in itself";
  Node node(format);
  // A file where the directory of the stored-MSGID file would be made.
  fs::remove(node.dir.file("INBOX"));
  write_file(node.dir.file("INBOX"), "not a directory");
  node.put(messages({{.subject = "a1", .to = "Sysop"}}));
  const std::string config = position_config(node.inbox());
  RunResult dry = dry_run(node, config);
  RunResult real = node.run(config);
  EXPECT_EQ(real.exit_code, 255) << real.out;
  EXPECT_EQ(dry.exit_code, real.exit_code) << dry.out;
  ASSERT_FALSE(real.lines().empty());
  EXPECT_TRUE(real.lines().back().starts_with("Error: Unable to open file with last msgid, rc="))
      << real.out;
  ASSERT_FALSE(dry.lines().empty());
  EXPECT_EQ(dry.lines().back(), real.lines().back());

  // A configuration that cannot be used ends a dry run as it ends a run,
  // and no log file is made.
  Node bad(format);
  RunResult refused =
      bad.run("LOG q.log\nNETMAIL " + bad.inbox() + "\nPRIORITY FILTER\nFILTER PRIVATE\n", {"-n"});
  EXPECT_EQ(refused.exit_code, 255);
  // The dry run shows what a check finds first (the inbox of this node
  // was never made).
  EXPECT_EQ(refused.lines(),
            (std::vector<std::string>{
                kBanner, "",
                "line 2: the area " + bad.inbox() + " does not exist: a run ends when it comes to it",
                "Error: FILTER on line 4: \",\" and a destination expected at ``. Please fix it."}));
  EXPECT_FALSE(path_exists(bad.dir.file(made("Q.LOG"))));
}

INSTANTIATE_TEST_SUITE_P(FormatsJob, FilterRun, ::testing::Values('J', 'S', 'M'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

}  // namespace
}  // namespace qv::test
