// quorvel --check CONFIGFILE: every line a run reads but would not
// understand, or that cannot do what it seems to say, with its line
// number. One configuration holds a line of every kind the check knows;
// its output is checked whole. Then the exit codes, that the check writes
// nothing and opens no area, and how a run and a dry run pass the findings
// on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testutil/areas.h"
#include "tests/testutil/file_tree.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

const std::string kBanner = expected_banner();

// A slip on nearly every line. MINBOX and the sysop area exist.
const char* kSlips =
    "; every line below but the comments holds a slip\n"            // 1
    "LOG nodir/q.log\n"                                             // 2
    "NETMAIL Minbox\n"                                              // 3
    "NETMAIL /var/spool/ftn/netmail\n"                              // 4
    "NETMAIL Jnosuch\n"                                             // 5
    "PRIORITY NOT_TOUCH FORM TO FROM,TO TOADDR FILTER FROMADDR\n"   // 6
    "MOVE ON\n"                                                     // 7
    "MOVE=YES\n"                                                    // 8
    "UNSENT\n"                                                      // 9
    "USERNUMBER 12abc\n"                                            // 10
    "TOADRR 2:5020/1.3,Mpoint\n"                                    // 11
    "  TO Sysop,Msysop\n"                                           // 12
    "TO Sysop Msysop\n"                                             // 13
    "TO Sysop,/var/spool/ftn/sysop\n"                               // 14
    "TO Sysop,Msysop\n"                                             // 15
    "TO Anna,\n"                                                    // 16
    "TO Somebody With A Very Long Name Indeed,Mlong\n"              // 17
    "TOADDR 5020/7,Mnozone\n"                                       // 18
    "TOADDR 2:5020/1,Mone\n"                                        // 19
    "TOADDR 2:5020/1.x!,Mjunk\n"                                    // 20
    "FROM Robot,J\n"                                                // 21
    "NOT_TOUCH Sysop\n"                                             // 22
    "NOT_TOUCH sysop\n"                                             // 23
    "FILTER SUBJECT|test,robots\n"                                  // 24
    "DUPEFILE nodir/q.dup\n"                                        // 25
    "; the end\n";                                                  // 26

const std::vector<std::string> kSlipsFound = {
    "line 2: the directory of the log file nodir/q.log does not exist: nothing is logged",
    "line 4: NETMAIL /var/spool/ftn/netmail is no area identifier (an area identifier starts "
    "with J, S or M)",
    "line 5: the area Jnosuch does not exist: a run ends when it comes to it",
    "line 6: PRIORITY word FORM is no rule kind (FROM?): it tries nothing",
    "line 6: PRIORITY word FROM,TO is no rule kind (FROM?): it tries nothing",
    "line 6: PRIORITY takes six words: FROMADDR and what follows it are ignored",
    "line 7: MOVE ON: only YES switches MOVE on; it is off",
    "line 8: MOVE=YES is no keyword (MOVE?): the line is ignored",
    "line 9: UNSENT has no value: the line is ignored",
    "line 10: USERNUMBER 12ABC reads as 0: it is no whole number in range",
    "line 11: TOADRR is no keyword (TOADDR?): the line is ignored",
    "line 12: the line starts with a blank: a keyword counts only at the very start of a line, "
    "so the line is ignored",
    "line 13: TO rule without a comma: its name is `SYSOP MSYSOP` and it has no destination",
    "line 14: the destination /var/spool/ftn/sysop is no area identifier (an area identifier "
    "starts with J, S or M) and not KILL",
    "line 15: TO `SYSOP` is on line 14 already: this line is never used",
    "line 16: TO rule with an empty destination",
    "line 17: the name is 37 characters long: a stored name holds at most 36 (35 in a *.MSG "
    "area), so only its first 36 are compared",
    "line 18: the address `5020/7` has no zone (it reads as 0:5020/7): neither this TOADDR rule "
    "nor any behind it is tried (lines 19, 20)",
    "line 20: the address `2:5020/1.X!` cannot be read (it counts as 0:0/0): the rule is never "
    "tried",
    "line 21: the destination J names no path",
    "line 21: PRIORITY does not name FROM: the FROM lines are never used",
    "line 23: NOT_TOUCH `SYSOP` is on line 22 already: this line is never used",
    "line 24: the destination robots is no area identifier (an area identifier starts with J, S "
    "or M) and not KILL",
    "line 25: the directory of the duplicate history nodir/q.dup does not exist: a run ends "
    "before it scans an area",
};

class Check : public ::testing::Test {
 protected:
  Check() {
    make_dirs(dir.file("INBOX"));
    make_dirs(dir.file("SYSOP"));
  }
  RunResult check(const std::string& config, const std::vector<std::string>& options = {"--check"}) {
    write_file(dir.file("q.cfg"), config);
    std::vector<std::string> args = options;
    args.push_back("q.cfg");
    return run_quorvel(dir.path(), args);
  }
  TempDir dir;
};

TEST_F(Check, ListsEverySlipWithItsLineAndChangesNothing) {
  // The paths shown as they are on disk are the POSIX build's; the Windows
  // build shows them as the configuration gives them.
  if (binary_is_windows()) GTEST_SKIP() << "paths as on disk: the POSIX build";
  write_file(dir.file("q.cfg"), kSlips);
  age_files(dir.path());
  const FileTree before = file_tree(dir.path());
  RunResult r = run_quorvel(dir.path(), {"--check", "q.cfg"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> expected{kBanner, ""};
  expected.insert(expected.end(), kSlipsFound.begin(), kSlipsFound.end());
  expected.push_back("q.cfg: 21 line(s) not understood as written.");
  EXPECT_EQ(r.lines(), expected);
  EXPECT_EQ(tree_changes(before, file_tree(dir.path())), "");  // no log, no history, no area
}

TEST_F(Check, ExitsWith0For1OrWithTheRunsRefusal) {
  struct Case {
    std::string config;
    int exit_code;
    std::vector<std::string> after_banner;
  } cases[] = {
      {"LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP ; mine\n\nMOVE YES\nDUPEFILE q.dup\n",
       0, {"q.cfg: every line is understood."}},
      // A destination a run makes, scanned later, is no missing area; the
      // mail the rule picks there stays where it is.
      {"NETMAIL MINBOX\nNETMAIL MNEW\nPRIORITY TO\nTO Sysop,MNEW\nMOVE No\n", 1,
       {"line 4: the destination MNEW is an area the run scans (MNEW): the mail this rule picks "
        "there stays where it is",
        "q.cfg: 1 line(s) not understood as written."}},
      {"NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\nMOVE Y\n", 1,
       {"line 4: MOVE Y: only YES switches MOVE on; it is off",
        "q.cfg: 1 line(s) not understood as written."}},
      // SYNC is on unless it is switched off.
      {"NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\nSYNC NO\nSYNC OFF\n", 1,
       {"line 5: SYNC OFF: only NO switches SYNC off; it is on",
        "q.cfg: 1 line(s) not understood as written."}},
      // Every refusal a run would meet, not only the first.
      {"USELASTREAD YES\nTOADR 2:5020/1,MX\nDUPEFILE q.dup 0\n", 255,
       {"line 2: TOADR is no keyword (TOADDR?): the line is ignored",
        "Error: Path to netmail inbox not set. Please fix it.",
        "Error: Please set some number in UserNumber, not ZERO.", "Error: Please set priority.",
        "Error: DUPEFILE keeps 1 to 1000000 entries. Please fix it.",
        "q.cfg: 1 line(s) not understood as written; a run refuses this configuration."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    RunResult r = check(c.config);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::vector<std::string> expected{kBanner, ""};
    expected.insert(expected.end(), c.after_banner.begin(), c.after_banner.end());
    EXPECT_EQ(r.lines(), expected);
  }
  EXPECT_FALSE(path_exists(dir.file(made("Q.LOG"))));
  EXPECT_FALSE(path_exists(dir.file(made("Q.DUP"))));
}

// Every action of a rule line is checked: what a run refuses (an action
// word it does not know, a REMAP address without zone, a BOUNCE without
// ADDRESS) and what it would not do as meant (a program that is missing or
// cannot be run, a %-code that is none, an area that is no area).
// The programs are POSIX ones (a file without the permission to run it is
// no program): not among the checks the Windows build takes under Wine.
class ActionCheck : public Check {};

TEST_F(ActionCheck, EveryActionIsChecked) {
  write_file(dir.file("robot"), "#!/bin/sh\nexit 0\n");
  ::chmod(dir.file("robot").c_str(), 0755);
  write_file(dir.file("plain"), "not a program\n");
  struct Case {
    std::string rules;
    int exit_code;
    std::vector<std::string> after_banner;
  } cases[] = {
      {"ADDRESS 2:5020/1\nTO Sysop, COPY MSYSOP, EXEC " + dir.file("robot") +
           " %m %R, LOG \"100%% for %t\", BOUNCE \"%s\" MOUT, REMAP * 2:5020/2, CONTINUE\n"
           "FILTER TOLOCALAKA AND FROMADDR=2:*/100*, KILL\n",
       0, {"q.cfg: every line is understood."}},
      {"TO Sysop, COPY MSYSOP, FROB MX\n", 255,
       {"Error: TO on line 4: an action word (COPY, MOVE, KILL, LOG, EXEC, REMAP, BOUNCE, "
        "CONTINUE) expected at `FROB MX`. Please fix it.",
        "q.cfg: every line is understood; a run refuses this configuration."}},
      {"FROMADDR 2:5020/7, REMAP Bob 5020/1\n", 255,
       {"Error: FROMADDR on line 4: an address zone:net/node[.point] (or *) expected at "
        "`5020/1`. Please fix it.",
        "q.cfg: every line is understood; a run refuses this configuration."}},
      {"TO Nobody, BOUNCE \"no %t here\" MOUT\n", 255,
       {"Error: BOUNCE needs the node's own address: please set ADDRESS.",
        "q.cfg: every line is understood; a run refuses this configuration."}},
      {"ADDRESS 2:5020/1 5020/2\nTO Sysop, KILL\n", 255,
       {"Error: ADDRESS on line 4: `5020/2` is no address zone:net/node[.point]. Please fix it.",
        "q.cfg: every line is understood; a run refuses this configuration."}},
      {"TO Sysop, EXEC " + dir.file("no-such") + " %m, EXEC " + dir.file("plain") +
           ", LOG \"%q\", COPY XAREA\n",
       1,
       {"line 4: EXEC " + dir.file("no-such") +
            ": no such program, or it cannot be run (not a regular file that may be run): the "
            "messages stay where they are",
        "line 4: EXEC " + dir.file("plain") +
            ": no such program, or it cannot be run (not a regular file that may be run): the "
            "messages stay where they are",
        "line 4: LOG: %q is no %-code; it is written as it stands",
        "line 4: COPY XAREA: no area identifier (an area identifier starts with J, S or M)",
        "q.cfg: 1 line(s) not understood as written."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    RunResult r = check("NETMAIL MINBOX\nPRIORITY TO FROMADDR FILTER\nLOG q.log\n" + c.rules);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::vector<std::string> expected{kBanner, ""};
    expected.insert(expected.end(), c.after_banner.begin(), c.after_banner.end());
    EXPECT_EQ(r.lines(), expected);
  }
}

// What the reader does to the bytes before it reads a line: a byte-order
// mark hides the first keyword, a line is read up to 255 characters (a
// destination at its end is cut), a NUL or a byte outside ASCII in a
// keyword keeps it from being recognised, a path keeps its bytes outside
// ASCII, and a ';' ends a FILTER expression wherever it stands.
TEST_F(Check, NamesWhatTheReaderCutsOrCannotRead) {
  // The paths shown as they are on disk are the POSIX build's; the Windows
  // build shows them as the configuration gives them.
  if (binary_is_windows()) GTEST_SKIP() << "paths as on disk: the POSIX build";
  // The destination of line 6 is cut at the 255th character.
  const std::string head = "FILTER SUBJECT|\"" + std::string(225, 'x') + "\",";
  const std::string destination = "Msysop-personal-netmail-area";
  const std::string long_line = head + destination;
  ASSERT_GT(long_line.size(), 255u);
  const std::string kept = destination.substr(0, 255 - head.size());
  const std::string config = "\xEF\xBB\xBFLOG q.log\n"                          // 1
                             "NETMAIL MINBOX\n"                                // 2
                             "PRIORITY TO FILTER\n"                            // 3
                             "TO Sys" + std::string(1, '\0') + "op,MSYSOP\n"    // 4
                             "N\xC3\x89TMAIL MINBOX\n"                         // 5
                             + long_line + "\n"                                // 6
                             "TO Hans,Mcaf\xC3\xA9\n"                          // 7
                             "FILTER SUBJECT|\"a;b\",MSYSOP\n"                 // 8
                             "FILTER TONAME=SYSOP;,MSYSOP\n"                    // 9
                             "FILTER PRIVATE,KILL ; a comment after the rule\n"  // 10
                             "\xEF\xBB\xBFTO Anna,MSYSOP\n";                    // 11: not the first
  RunResult r = check(config);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{
                kBanner, "",
                "line 1: the file starts with a UTF-8 byte-order mark: the keyword of this line is "
                "not recognised, so the line is ignored (save the file without the mark)",
                "line 4: the line holds a NUL byte at column 7: a keyword with it is not recognised, "
                "a name or path is cut there",
                "line 5: the keyword `N\xC3\x89TMAIL` holds a byte outside ASCII at column 2: it is "
                "not recognised, so the line is ignored",
                "line 6: the line is " + std::to_string(long_line.size()) +
                    " characters long: a line is read up to 255, so `" + destination.substr(kept.size()) +
                    "` is dropped and the destination reads `" + kept + "`",
                "line 7: the path `caf\xC3\xA9` holds bytes outside ASCII: they are used as written, "
                "never case-changed, so the name on the disk must hold the same bytes",
                "line 8: the ';' at column 18 starts a comment, also inside a FILTER expression: the "
                "line is read as `FILTER SUBJECT|\"A`",
                "line 9: the ';' at column 20 starts a comment, also inside a FILTER expression: the "
                "line is read as `FILTER TONAME=SYSOP`",
                "line 11: the keyword `\xEF\xBB\xBFTO` holds a byte outside ASCII at column 1: it "
                "is not recognised, so the line is ignored",
                "Error: FILTER on line 8: a closing double quote expected at `\"A`. Please fix it.",
                "q.cfg: 8 line(s) not understood as written; a run refuses this configuration."}));
}

// A run says in its log how many lines a check lists; a dry run shows the
// list before it scans.
TEST_F(Check, ARunCountsTheLinesAndADryRunListsThem) {
  write_messages(dir.path(), "MINBOX", {});
  const std::string config =
      "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO FORM\nTO Sysop,MSYSOP\nMOVE ON\n";
  RunResult r = check(config, {});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "i <stamp> QV 1.08b2 2 line(s) of the configuration not understood as "
                    "written; run quorvel --check q.cfg");

  RunResult dry = check(config, {"--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  const std::vector<std::string> lines = dry.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{kBanner, "",
                                      "line 3: PRIORITY word FORM is no rule kind (FROM?): it tries nothing",
                                      "line 5: MOVE ON: only YES switches MOVE on; it is off",
                                      "Scanning INBOX"}));
}

// An area identifier without its kind letter is named in the fatal text
// with the hint, as a NETMAIL area and as a destination.
TEST_F(Check, AnIdWithoutAKindLetterGetsTheHintInTheRun) {
  // The paths shown as they are on disk are the POSIX build's; the Windows
  // build shows them as the configuration gives them.
  if (binary_is_windows()) GTEST_SKIP() << "paths as on disk: the POSIX build";
  write_messages(dir.path(), "MINBOX", {});
  RunResult netmail = check("NETMAIL inbox\nPRIORITY TO\n", {});
  EXPECT_EQ(netmail.exit_code, 255);
  EXPECT_EQ(netmail.lines().back(),
            "Error: unable to open messagebase - inbox (an area identifier starts with J, S or M)");

  AreaMessage m;
  m.from = "John";
  m.to = "Sysop";
  m.subject = "hello";
  m.text = "\x01MSGID: 2:5020/100 0000aaaa\rHello.\r";
  write_messages(dir.path(), "MINBOX", {m});
  RunResult dest = check("NETMAIL MINBOX\nPRIORITY TO\nTO Sysop,out\n", {});
  EXPECT_EQ(dest.exit_code, 255);
  EXPECT_EQ(dest.lines().back(), "Error: unable to open destination messagebase - out (an area "
                                 "identifier starts with J, S or M)");
}

}  // namespace
}  // namespace qv::test
