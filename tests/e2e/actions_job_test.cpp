// Rule actions by whole runs of the binary over Squish (S), JAM (J) and
// *.MSG (M) inboxes: one configuration using every action (several COPYs, a
// LOG line, CONTINUE into a MOVE, EXEC with a program that writes down its
// arguments, REMAP into another area and into the inbox itself, BOUNCE,
// KILL) and first-match beside it; what the copies, the readdressed copies
// and the bounce hold, read back field by field; EXEC that fails, times
// out or cannot start leaves its message; and the dry run of all of it
// changes nothing (bytes and modification times) while saying every action.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

const std::string kStart = "b <stamp> " + expected_long_tag() + " started";

std::string entry(char mark, const std::string& text) {
  return std::string(1, mark) + " <stamp> QV 1.08b2 " + text;
}

AreaMessage mail(const std::string& to, const std::string& subject, const FidoAddress& dest,
                 int serial) {
  AreaMessage m = netmail(to, "5e00000" + std::to_string(serial));
  m.subject = subject;
  m.dest = dest;
  m.text = "\x01MSGID: 2:5020/100 5e00000" + std::to_string(serial) + "\r\x01INTL " +
           std::to_string(dest.zone) + ":" + std::to_string(dest.net) + "/" +
           std::to_string(dest.node) + " 2:5020/100\r";
  if (dest.point != 0) m.text += "\x01TOPT " + std::to_string(dest.point) + "\r";
  m.text += "Text of " + subject + ".\r";
  return m;
}

std::vector<std::string> with_mark(const std::vector<std::string>& lines, char mark) {
  std::vector<std::string> result;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(result),
               [mark](const std::string& l) { return !l.empty() && l[0] == mark; });
  return result;
}

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

constexpr const char* kNastySubject = "rm -rf *; $(touch pwned) \"quoted\" `id`";

class ActionsRun : public ::testing::TestWithParam<char> {
 protected:
  std::string inbox() const { return std::string(1, GetParam()) + "INBOX"; }
  std::string config(const std::string& program) const {
    return "NETMAIL " + inbox() + "\n"
           "LOG Q.LOG\n"
           "ADDRESS 2:5020/1 1:100/1\n"
           "PRIORITY FILTER TO\n"
           "FILTER TONAME=SYSOP, COPY JSYSOP, COPY SBACKUP, LOG \"mail for %t from %f (%a): %s\", CONTINUE\n"
           "TO SYSOP, MOVE MSAVED\n"
           "FILTER TONAME=AREAFIX, EXEC " + program + " args.txt \"%s\" %n, KILL\n"
           "FILTER TOADDR=2:5020/99, REMAP \"New Sysop\" 2:5020/1.5 MREMAPPED\n"
           "FILTER TOADDR=2:5020/98, REMAP * 1:100/7\n"
           "FILTER TONAME=NOBODY, BOUNCE \"No user %t here\" MBOUNCES, KILL\n"
           "FILTER TONAME=ANNA, COPY JANNA\n"
           "TO ANNA, COPY JNEVER\n";
  }
  void put_inbox() {
    make_dirs(dir.file("INBOX"));
    write_messages(dir.path(), inbox(),
                   {mail("Sysop", "s1", {2, 5020, 1, 0}, 1),
                    mail("Areafix", kNastySubject, {2, 5020, 1, 0}, 2),
                    mail("Old Sysop", "r3", {2, 5020, 99, 0}, 3),
                    mail("Nobody", "b4", {2, 5020, 1, 0}, 4),
                    mail("Anna", "a5", {2, 5020, 1, 0}, 5),
                    mail("Carol", "c6", {2, 5020, 1, 0}, 6),
                    mail("Far", "f7", {2, 5020, 98, 0}, 7)});
    write_script(dir.file("show-args"),
                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"$1\"\n");
  }
  RunResult run(const std::vector<std::string>& options = {}) {
    const std::string text = config(dir.file("show-args"));
    if (!path_exists(dir.file("q.cfg")) || read_file(dir.file("q.cfg")) != text) {
      write_file(dir.file("q.cfg"), text);
    }
    std::vector<std::string> args = options;
    args.push_back("q.cfg");
    return run_quorvel(dir.path(), args);
  }

  TempDir dir;
};

TEST_P(ActionsRun, EveryActionDoesWhatItSays) {
  put_inbox();
  const RunResult r = run();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // CONTINUE: the filter's two copies and its log line, then the TO rule's
  // move. First match: Anna's filter ends her turn before TO ANNA.
  EXPECT_EQ(subjects(read_all(dir.path(), "JSYSOP")), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(subjects(read_all(dir.path(), "SBACKUP")), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(subjects(read_all(dir.path(), "MSAVED")), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(subjects(read_all(dir.path(), "JANNA")), (std::vector<std::string>{"a5"}));
  EXPECT_FALSE(path_exists(dir.file(made("JNEVER.JHR"))));
  // The copies are the message itself.
  const AreaMessage s1 = mail("Sysop", "s1", {2, 5020, 1, 0}, 1);
  EXPECT_EQ(read_all(dir.path(), "SBACKUP").at(0), s1);

  // EXEC: each word one argument, the subject's shell characters as they
  // were, nothing run by a shell; exit 0, so KILL went on.
  EXPECT_EQ(read_file(dir.file("args.txt")),
            std::string("[args.txt]\n[") + kNastySubject + "]\n[2]\n");
  EXPECT_FALSE(path_exists(dir.file("pwned")));

  // REMAP into another area: the new recipient in the header and in INTL
  // and TOPT, the rest as it was, the attribute sent gone.
  const std::vector<AreaMessage> remapped = read_all(dir.path(), "MREMAPPED");
  ASSERT_EQ(remapped.size(), 1u);
  AreaMessage r3 = mail("Old Sysop", "r3", {2, 5020, 99, 0}, 3);
  r3.to = "New Sysop";
  r3.dest = {2, 5020, 1, 5};
  r3.attributes[3] = false;
  r3.text = "\x01MSGID: 2:5020/100 5e000003\r\x01INTL 2:5020/1 2:5020/100\r\x01TOPT 5\rText of r3.\r";
  EXPECT_EQ(remapped[0], r3);

  // BOUNCE: from the node's address in the sender's zone to the sender.
  const std::vector<AreaMessage> bounces = read_all(dir.path(), "MBOUNCES");
  ASSERT_EQ(bounces.size(), 1u);
  const AreaMessage& b = bounces[0];
  EXPECT_EQ(b.from, "Quorvel");
  EXPECT_EQ(b.to, "John Doe");
  EXPECT_EQ(b.subject, "Undeliverable: b4");
  EXPECT_EQ(b.orig, (FidoAddress{2, 5020, 1, 0}));
  EXPECT_EQ(b.dest, (FidoAddress{2, 5020, 100, 0}));
  EXPECT_EQ(codes_of(b.attributes), 0x0001u | 0x0100u);  // private, local
  const std::string msgid_start = "\x01MSGID: 2:5020/1 ";
  ASSERT_EQ(b.text.substr(0, msgid_start.size()), msgid_start) << b.text;
  EXPECT_EQ(b.text.substr(msgid_start.size() + 9),
            "\x01REPLY: 2:5020/100 5e000004\r\x01INTL 2:5020/100 2:5020/1\r"
            "No user Nobody here\r\r> From: John Doe, 2:5020/100\r> To: Nobody, 2:5020/1\r"
            "> Subject: b4\r> Date: 03 Feb 04 04:05:06\r> MSGID: 2:5020/100 5e000004\r");

  // The inbox: moved, killed and remapped messages gone; Anna's and Carol's
  // stay; the message readdressed in the inbox itself is there with its
  // new address, behind them.
  const std::vector<AreaMessage> left = read_all(dir.path(), inbox());
  EXPECT_EQ(subjects(left), (std::vector<std::string>{"a5", "c6", "f7"}));
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[2].to, "Far");
  EXPECT_EQ(left[2].dest, (FidoAddress{1, 100, 7, 0}));
  EXPECT_EQ(left[2].text, "\x01MSGID: 2:5020/100 5e000007\r\x01INTL 1:100/7 2:5020/100\rText of f7.\r");

  const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
  EXPECT_EQ(with_mark(log, '\xF9'),
            (std::vector<std::string>{entry('\xF9', "Found mail by filter `TONAME=SYSOP`"),
                                      entry('\xF9', "Found mail to `SYSOP`"),
                                      entry('\xF9', "Found mail by filter `TONAME=AREAFIX`"),
                                      entry('\xF9', "Found mail by filter `TOADDR=2:5020/99`"),
                                      entry('\xF9', "Found mail by filter `TONAME=NOBODY`"),
                                      entry('\xF9', "Found mail by filter `TONAME=ANNA`"),
                                      entry('\xF9', "Found mail by filter `TOADDR=2:5020/98`")}));
  EXPECT_EQ(with_mark(log, '='),
            (std::vector<std::string>{entry('=', "mail for Sysop from John Doe (2:5020/100): s1")}));
  EXPECT_EQ(with_mark(log, '-').size(), 5u);  // s1, the areafix mail, r3, b4, f7
  const std::string copy = "Copy message to destination messagebase - ";
  EXPECT_EQ(with_mark(log, '+'),
            (std::vector<std::string>{
                entry('+', copy + "J" + made("SYSOP")), entry('+', copy + "S" + made("BACKUP")),
                entry('+', copy + "M" + made("SAVED")),
                entry('+', "Remap message to New Sysop, 2:5020/1.5 - M" + made("REMAPPED")),
                entry('+', "Bounce message to John Doe, 2:5020/100 - M" + made("BOUNCES")),
                entry('+', copy + "J" + made("ANNA")),
                // The inbox as it is on disk: a directory INBOX, or files made.
                entry('+', "Remap message to Far, 1:100/7 - " +
                               (GetParam() == 'M' ? inbox()
                                                  : std::string(1, GetParam()) + made("INBOX")))}));
}

TEST_P(ActionsRun, DryRunSaysEveryActionAndChangesNothing) {
  put_inbox();
  write_file(dir.file("q.cfg"), config(dir.file("show-args")));
  age_files(dir.path());
  const FileTree before = file_tree(dir.path());
  const RunResult r = run({"--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(tree_changes(before, file_tree(dir.path())), "");
  const std::string from = " from John Doe (2:5020/100) to ";
  const std::vector<std::string> expected = {
      "Message 1" + from + "Sysop (2:5020/1), subject \"s1\": FILTER `TONAME=SYSOP`, COPY JSYSOP, "
      "COPY SBACKUP, LOG \"mail for %t from %f (%a): %s\", CONTINUE",
      "Message 1" + from + "Sysop (2:5020/1), subject \"s1\": TO `SYSOP`, MOVE MSAVED",
      "Message 2" + from + "Areafix (2:5020/1), subject \"" + kNastySubject +
          "\": FILTER `TONAME=AREAFIX`, EXEC " + dir.file("show-args") + " args.txt %s %n, KILL",
      "Message 3" + from + "Old Sysop (2:5020/99), subject \"r3\": FILTER `TOADDR=2:5020/99`, "
      "REMAP \"New Sysop\" 2:5020/1.5 MREMAPPED",
      "Message 4" + from + "Nobody (2:5020/1), subject \"b4\": FILTER `TONAME=NOBODY`, "
      "BOUNCE \"No user %t here\" MBOUNCES, KILL",
      "Message 5" + from + "Anna (2:5020/1), subject \"a5\": FILTER `TONAME=ANNA`, COPY JANNA",
      "Message 7" + from + "Far (2:5020/98), subject \"f7\": FILTER `TOADDR=2:5020/98`, REMAP * 1:100/7",
  };
  std::vector<std::string> shown;
  for (const std::string& line : r.lines()) {
    if (line.rfind("Message ", 0) == 0) shown.push_back(line);
  }
  EXPECT_EQ(shown, expected) << r.out;
}

// A program that ends with another exit code, runs past its limit or
// cannot be started: its message stays, the later actions are not done,
// and the log says why.
TEST_P(ActionsRun, FailedProgramLeavesTheMessage) {
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), inbox(),
                 {mail("Exit3", "e1", {2, 5020, 1, 0}, 1), mail("Hangs", "h2", {2, 5020, 1, 0}, 2),
                  mail("Missing", "m3", {2, 5020, 1, 0}, 3), mail("Fine", "f4", {2, 5020, 1, 0}, 4)});
  write_script(dir.file("exit3"), "exit 3\n");
  write_script(dir.file("hangs"), "sleep 30\n");
  write_script(dir.file("fine"), "exit 0\n");
  write_file(dir.file("q.cfg"),
             "NETMAIL " + inbox() + "\nLOG Q.LOG\nPRIORITY TO\n"
             "TO EXIT3, EXEC " + dir.file("exit3") + ", COPY JDONE, KILL\n"
             "TO HANGS, EXEC 1 " + dir.file("hangs") + ", COPY JDONE, KILL\n"
             "TO MISSING, EXEC " + dir.file("no-such") + ", COPY JDONE, KILL\n"
             "TO FINE, COPY JBEFORE, EXEC " + dir.file("fine") + ", COPY JDONE, KILL\n");
  const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(subjects(read_all(dir.path(), inbox())), (std::vector<std::string>{"e1", "h2", "m3"}));
  EXPECT_EQ(subjects(read_all(dir.path(), "JDONE")), (std::vector<std::string>{"f4"}));
  EXPECT_EQ(subjects(read_all(dir.path(), "JBEFORE")), (std::vector<std::string>{"f4"}));
  const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
  const std::string in = " of " + inbox() + ": ";
  const std::vector<std::string> expected = {
      entry('i', "EXEC for message 1" + in + dir.file("exit3") +
                     " ended with exit code 3: the message stays, its other actions are not done"),
      entry('?', "Warning: EXEC for message 2" + in + dir.file("hangs") +
                     " ran past its time limit of 1 s and was ended; the message stays"),
      entry('?', "Warning: EXEC for message 3" + in + "cannot start " + dir.file("no-such") +
                     ": No such file or directory; the message stays"),
      entry('i', "EXEC for message 4" + in + dir.file("fine") + " ended with exit code 0"),
  };
  std::vector<std::string> exec_lines;
  for (const std::string& line : log) {
    if (line.find("EXEC for message") != std::string::npos) exec_lines.push_back(line);
  }
  EXPECT_EQ(exec_lines, expected);
}

// A COPY into the area being scanned is left out with the warning a
// destination gives there, the other actions stand; a bounce is never
// bounced again.
TEST_P(ActionsRun, CopyIntoItsOwnAreaIsLeftOutAndABounceIsNotBounced) {
  make_dirs(dir.file("INBOX"));
  AreaMessage bounce = mail("Dave", "Undeliverable: x", {2, 5020, 1, 0}, 2);
  bounce.from = "Quorvel";
  write_messages(dir.path(), inbox(), {mail("Dave", "d1", {2, 5020, 1, 0}, 1), bounce});
  write_file(dir.file("q.cfg"), "NETMAIL " + inbox() + "\nLOG Q.LOG\nADDRESS 2:5020/1\nPRIORITY TO\n"
                                "TO Dave, COPY " + inbox() + ", COPY JDAVE, BOUNCE \"x\" MBOUNCES\n");
  const RunResult r = run_quorvel(dir.path(), {"q.cfg"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(subjects(read_all(dir.path(), inbox())), (std::vector<std::string>{"d1", "Undeliverable: x"}));
  EXPECT_EQ(subjects(read_all(dir.path(), "JDAVE")), (std::vector<std::string>{"d1", "Undeliverable: x"}));
  EXPECT_EQ(subjects(read_all(dir.path(), "MBOUNCES")), (std::vector<std::string>{"Undeliverable: d1"}));
  const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
  const std::string shown = GetParam() == 'M' ? inbox() : std::string(1, GetParam()) + made("INBOX");
  EXPECT_EQ(with_mark(log, '?'),
            (std::vector<std::string>{
                entry('?', "Warning: Message 1 of " + shown + " stays: its rule names the area it is in"),
                entry('?', "Warning: Message 2 of " + shown + " stays: its rule names the area it is in")}));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      entry('i', "No bounce for message 2 of " + shown + ": it is a bounce")),
            log.end());
}

// POSIX programs (shell scripts) stand for the node's: not among the runs
// the Windows build takes under Wine.
INSTANTIATE_TEST_SUITE_P(ActionsJob, ActionsRun, ::testing::Values('J', 'S', 'M'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(1, info.param);
                         });

}  // namespace
}  // namespace qv::test
