// Runs with a duplicate history (DUPEFILE) in the cases that copy a message
// twice without one, for every pair of inbox and destination format, and
// the same runs without it, which keep doing what they always did:
// - the stored position is lost (another program purged the message at the
//   last-read number): the next run scans the whole inbox again;
// - a run is killed between a copy and the delete of its source (MOVE): the
//   next run finds the message in both places;
// - that, and the sysop deletes the copy before the next run: the message
//   must be copied again, not deleted with no copy left.
// Mail with and without a MSGID is in each inbox (a JAM inbox gives a
// message without one a new MSGID every time it is read, so its mail has
// them); the history knows mail without one by its content, which must
// read back the same from every format.
//
// Then a history that cannot be used, and one made with another size.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

MsgDateTime when(int day, int second) {
  MsgDateTime d;
  d.year = 2007;
  d.month = 5;
  d.day = static_cast<std::uint16_t>(day);
  d.hour = 9;
  d.minute = 41;
  d.second = static_cast<std::uint16_t>(second);
  return d;
}

// A letter; without a serial it has no MSGID. Odd seconds and a 36-letter
// sender test what the formats keep of a date and a name.
AreaMessage letter(const std::string& to, const std::string& serial, int n) {
  AreaMessage m;
  m.from = n % 2 ? "Writer with a name of thirty-six ch." : "Writer";
  m.to = to;
  m.subject = "letter " + std::to_string(n);
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written = when(n, 2 * n + 1);
  m.arrived = when(n + 1, 7);
  m.attributes = attributes_of(0x0001);
  m.text = (serial.empty() ? std::string() : "\x01MSGID: 2:5020/100 " + serial + "\r") +
           "\x01INTL 2:5020/1 2:5020/100\rText of letter " + std::to_string(n) +
           "\r\r--- Editor\r * Origin: here (2:5020/100)\rSEEN-BY: 5020/1\r\x01PATH: 5020/100\r";
  return m;
}

// Six letters: three to the sysop (picked; the first without a MSGID except
// in a JAM inbox), three to Carol (kept), Carol's last.
std::vector<AreaMessage> inbox(char format) {
  return {letter("Sysop", format == 'J' ? "aaaa0001" : "", 1), letter("Carol", "cccc0002", 2),
          letter("Sysop", "aaaa0003", 3), letter("Carol", "cccc0004", 4),
          letter("Sysop", "aaaa0005", 5), letter("Carol", "cccc0006", 6)};
}

// Deletes the message at `index` (from 1, in number order) of an area.
void delete_nth(const std::string& dir, const std::string& id, int index) {
  platform::set_env(nullptr);
  ScopedCwd in(dir);
  MessageBasePtr base;
  ASSERT_TRUE(open_message_base(id, base)) << id;
  base->seek_from(1);
  for (int i = 1; i < index && base->has_current(); ++i) base->seek_next();
  ASSERT_TRUE(base->has_current());
  ASSERT_TRUE(base->read_message());
  base->close_message();
  ASSERT_TRUE(base->delete_message());
  close_message_base(base);
}

using Pair = std::tuple<char, char, bool>;  // inbox, destination, DUPEFILE

class Repeat : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    std::tie(in_, out_, guarded_) = GetParam();
    lay_out();
  }
  // A new directory with the inbox.
  void lay_out() {
    dir_ = std::make_unique<TempDir>();
    make_dirs(dir_->file("INBOX"));  // the stored-MSGID file of a JAM or Squish inbox
    write_messages(dir_->path(), inbox_id(), inbox(in_));
  }
  std::string inbox_id() const { return std::string(1, in_) + "INBOX"; }
  std::string sysop_id() const { return std::string(1, out_) + "SYSOP"; }
  // The areas as the run shows them: the *.MSG inbox directory as made
  // here, the rest as the program's code names the files it makes.
  std::string shown_inbox() const {
    return in_ == 'M' ? inbox_id() : std::string(1, in_) + shown(made_here("INBOX"), "INBOX");
  }
  std::string shown_sysop() const { return std::string(1, out_) + shown(made_here("SYSOP"), "SYSOP"); }
  RunResult run(const std::string& settings, const Environment& env = {}) {
    write_file(dir_->file("q.cfg"), "LOG q.log\nNETMAIL " + inbox_id() + "\nPRIORITY TO\nTO Sysop," +
                                       sysop_id() + "\n" + settings +
                                       (guarded_ ? "DUPEFILE q.dup\n" : ""));
    return run_quorvel(dir_->path(), {"q.cfg"}, env);
  }
  // The log entries of the guard ('i' entries that name a copy).
  std::vector<std::string> guard_entries() const {
    std::vector<std::string> found;
    for (const std::string& l : log_lines(dir_->file(made("Q.LOG")))) {
      if (l.starts_with("i <stamp> QV 1.08b2 Not copied again") ||
          l.starts_with("i <stamp> QV 1.08b2 Copied again")) {
        found.push_back(l.substr(20));
      }
    }
    return found;
  }
  // The file whose first mutation is the delete of the first message a
  // MOVE run picks from the inbox.
  std::string first_delete() const {
    switch (in_) {
      case 'M': return "INBOX/1.MSG";
      case 'S': return "INBOX.SQI";
      default: return "INBOX.JHR";  // the deleted bit comes first
    }
  }

  char in_ = 0, out_ = 0;
  bool guarded_ = false;
  std::unique_ptr<TempDir> dir_;
};

const std::vector<std::string> kPicked = {"letter 1", "letter 3", "letter 5"};
const std::vector<std::string> kKept = {"letter 2", "letter 4", "letter 6"};

TEST_P(Repeat, ALostPositionCopiesNothingTwice) {
  const std::string settings = "USELASTREAD YES\nUSERNUMBER 1\n";
  ASSERT_EQ(run(settings).exit_code, 0);
  ASSERT_EQ(subjects(read_all(dir_->path(), sysop_id())), kPicked);
  // The message the stored position names (the last, to Carol) is purged:
  // the next run scans the whole inbox again.
  delete_nth(dir_->path(), inbox_id(), 6);
  RunResult again = run(settings);
  ASSERT_EQ(again.exit_code, 0) << again.out;
  const std::vector<std::string> log = log_lines(dir_->file(made("Q.LOG")));
  const std::string lost =
      "i <stamp> QV 1.08b2 OpenMessage(LastRead) failed => scanning from 1st msg";
  EXPECT_NE(std::find(log.begin(), log.end(), lost), log.end());
  std::vector<std::string> expected = kPicked;
  if (guarded_) {
    EXPECT_EQ(guard_entries(),
              (std::vector<std::string>{
                  "Not copied again: message 1 of " + shown_inbox() + " was copied to " + shown_sysop() + " before",
                  "Not copied again: message 3 of " + shown_inbox() + " was copied to " + shown_sysop() + " before",
                  "Not copied again: message 5 of " + shown_inbox() + " was copied to " + shown_sysop() + " before"}));
  } else {
    expected.insert(expected.end(), kPicked.begin(), kPicked.end());  // as always: twice
    EXPECT_TRUE(guard_entries().empty());
  }
  EXPECT_EQ(subjects(read_all(dir_->path(), sysop_id())), expected);
  // New mail behind is copied as usual.
  write_messages(dir_->path(), inbox_id(), {letter("Sysop", "aaaa0007", 7)});
  ASSERT_EQ(run(settings).exit_code, 0);
  expected.push_back("letter 7");
  EXPECT_EQ(subjects(read_all(dir_->path(), sysop_id())), expected);
}

// The destination holds an older message. The run is killed right before
// its first delete: a batch of moves deletes its sources only once every
// copy of the batch is made (and on the disk), so all three letters are in
// both places. Then the sysop keeps everything, deletes the first copy, or
// deletes the older message (the copy keeps its number 2 in every format).
enum class Sysop { keeps_all, deletes_copy, deletes_older };

TEST_P(Repeat, AKillBetweenCopyAndDeleteLeavesOneCopy) {
  for (const Sysop sysop : {Sysop::keeps_all, Sysop::deletes_copy, Sysop::deletes_older}) {
    SCOPED_TRACE(sysop == Sysop::keeps_all      ? "the sysop keeps everything"
                 : sysop == Sysop::deletes_copy ? "the sysop deleted the copy"
                                                : "the sysop deleted the older message");
    lay_out();
    write_messages(dir_->path(), sysop_id(), {letter("Sysop", "0d0d0000", 20)});
    RunResult killed = run("MOVE YES\n", {{"QUORVEL_FAULTS", "kill@" + first_delete() + ":1"}});
    ASSERT_EQ(killed.exit_code, 128 + 9) << killed.err;
    // The delete of a *.MSG file, the mark of a Squish or JAM index record.
    ASSERT_NE(killed.err.find(in_ == 'M' ? " delete " : " write "), std::string::npos) << killed.err;
    EXPECT_EQ(subjects(read_all(dir_->path(), sysop_id())),
              (std::vector<std::string>{"letter 20", "letter 1", "letter 3", "letter 5"}));
    EXPECT_EQ(read_all(dir_->path(), inbox_id()).size(), 6u);  // the sources are still there
    if (sysop != Sysop::keeps_all) {
      delete_nth(dir_->path(), sysop_id(), sysop == Sysop::deletes_copy ? 2 : 1);
    }

    RunResult again = run("MOVE YES\n");
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(subjects(read_all(dir_->path(), inbox_id())), kKept);
    std::vector<std::string> copies = subjects(read_all(dir_->path(), sysop_id()));
    if (sysop != Sysop::deletes_older) copies.erase(copies.begin());  // the older one
    std::sort(copies.begin(), copies.end());
    const std::string first = "message 1 of " + shown_inbox();
    if (guarded_) {
      // Each letter once: the copies found are not made again.
      EXPECT_EQ(copies, kPicked);
      const std::string number = "2";
      const std::vector<std::string> entries = guard_entries();
      ASSERT_EQ(entries.size(), 3u);
      EXPECT_EQ(entries[0], sysop == Sysop::deletes_copy
                                ? "Copied again: the copy of " + first + " in " + shown_sysop() + " is gone"
                                : "Not copied again: " + first + " is message " + number + " of " +
                                      shown_sysop());
      EXPECT_EQ(entries[1].rfind("Not copied again: message 3 of " + shown_inbox() + " is message ", 0), 0u)
          << entries[1];
      EXPECT_EQ(entries[2].rfind("Not copied again: message 5 of " + shown_inbox() + " is message ", 0), 0u)
          << entries[2];
    } else if (sysop == Sysop::deletes_copy) {
      EXPECT_EQ(copies, (std::vector<std::string>{"letter 1", "letter 3", "letter 3", "letter 5",
                                                  "letter 5"}));
    } else {
      // Without a history, the batch whose deletes were cut off is there twice.
      EXPECT_EQ(copies, (std::vector<std::string>{"letter 1", "letter 1", "letter 3", "letter 3",
                                                  "letter 5", "letter 5"}));
    }
  }
}

std::vector<Pair> pairs() {
  std::vector<Pair> all;
  for (bool guarded : {true, false}) {
    for (char in : {'M', 'S', 'J'}) {
      for (char out : {'M', 'S', 'J'}) all.emplace_back(in, out, guarded);
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Dupe, Repeat, ::testing::ValuesIn(pairs()),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           return std::string(1, std::get<0>(info.param)) + "to" +
                                  std::get<1>(info.param) +
                                  (std::get<2>(info.param) ? "Guarded" : "Unguarded");
                         });

// --- the history itself ---------------------------------------------------------

TEST(DupeFile, OneThatCannotBeUsedEndsTheRunBeforeAnyArea) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "MINBOX", {letter("Sysop", "aaaa0001", 1)});
  const std::string rules = "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\nMOVE YES\n";
  struct Case {
    const char* setting;
    std::string why;
    std::string file;
  } cases[] = {
      {"DUPEFILE nodir/q.dup\n",
       "Cannot open the duplicate history " + shown("nodir/q.dup", "NODIR/Q.DUP") +
           ": No such file or directory",
       shown("nodir/q.dup", "NODIR/Q.DUP")},
      // A DUPEFILE that names another file (here the log) is never written.
      {"DUPEFILE q.log\n",
       made("Q.LOG") + " is no duplicate history; DUPEFILE must name a file of its own",
       made("Q.LOG")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    write_file(dir.file("q.cfg"), rules + c.setting);
    RunResult r = run_quorvel(dir.path(), {"q.cfg"});
    EXPECT_EQ(r.exit_code, 255);
    const std::vector<std::string> lines = r.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(with_expected_reasons({lines[lines.size() - 2]}, {c.why}).front(), c.why);
    EXPECT_EQ(lines.back(), "Error: unable to use duplicate history - " + c.file);
    const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
    ASSERT_GE(log.size(), 2u);
    const std::string entry = "? <stamp> QV 1.08b2 " + c.why;
    EXPECT_EQ(with_expected_reasons({log[log.size() - 2]}, {entry}).front(), entry);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("s <stamp>"); }),
              0);
    EXPECT_EQ(read_all(dir.path(), "MINBOX").size(), 1u);
    EXPECT_FALSE(path_exists(dir.file(made("SYSOP"))));
  }
  EXPECT_FALSE(path_exists(dir.file(made("NODIR"))));
}

TEST(DupeFile, KeepsTheSizeItWasMadeWithAndSaysSo) {
  TempDir dir;
  make_dirs(dir.file("INBOX"));
  write_messages(dir.path(), "MINBOX", {letter("Sysop", "aaaa0001", 1)});
  const std::string rules = "LOG q.log\nNETMAIL MINBOX\nPRIORITY TO\nTO Sysop,MSYSOP\n";
  write_file(dir.file("q.cfg"), rules + "DUPEFILE q.dup 50\n");
  ASSERT_EQ(run_quorvel(dir.path(), {"q.cfg"}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file(made("Q.DUP"))).size(), 32u + 50 * 32);
  write_file(dir.file("q.cfg"), rules + "DUPEFILE q.dup\n");
  ASSERT_EQ(run_quorvel(dir.path(), {"q.cfg"}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file(made("Q.DUP"))).size(), 32u + 50 * 32);
  const std::vector<std::string> log = log_lines(dir.file(made("Q.LOG")));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "i <stamp> QV 1.08b2 DUPEFILE " + made("Q.DUP") +
                          " keeps the 50 entries it was made with"),
            log.end());
  EXPECT_EQ(read_all(dir.path(), "MSYSOP").size(), 1u);  // and the second run copied nothing
}

}  // namespace
}  // namespace qv::test
