// A message that cannot be read, in an inbox of each format: its number,
// the area and the format's status are named on the console and in the log
// (mark '?') before the run ends with "unable to process messagebase"; with
// SKIP_DAMAGED YES it is left where it is and the run goes on with the next
// message and the next area, and the stored position passes it.
//
// The inbox holds letters 1 to 6, to Carol (never picked) but for letter 5,
// to the sysop; letter 3 is damaged after it was written. A second area,
// M2ND, holds one letter to the sysop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/areas.h"
#include "tests/testutil/new_names.h"
#include "tests/testutil/run_binary.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {
namespace {

// The letters here are marked sent.
AreaMessage letter(const std::string& to, int n) { return numbered_letter(to, n, 0x0008); }

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

void put_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

struct Format {
  char letter;
  std::int32_t status;  // what its reader gives for the damage below
};

// Damages letter 3 of the inbox the way each format's reader refuses.
void damage_letter_3(const TempDir& dir, char format) {
  if (format == 'M') {
    // Cut to 100 bytes, fewer than its header.
    const std::string file = dir.file("INBOX/" + made_here("3.MSG"));
    write_file(file, read_file(file).substr(0, 100));
  } else if (format == 'J') {
    // Its index record points behind the end of the header file.
    std::string index = read_file(dir.file(made_here("INBOX.JDX")));
    put_le32(index, 2 * 8 + 4, 0x7FFF0000u);
    write_file(dir.file(made_here("INBOX.JDX")), index);
  } else {
    // Its frame has lost its signature.
    const std::uint32_t frame = le32(read_file(dir.file(made_here("INBOX.SQI"))), 2 * 12);
    std::string data = read_file(dir.file(made_here("INBOX.SQD")));
    put_le32(data, frame, 0);
    write_file(dir.file(made_here("INBOX.SQD")), data);
  }
}

// The subjects of the readable messages of an area, and how many did not read.
struct Contents {
  std::vector<std::string> subjects;
  int unreadable = 0;
};

Contents contents(const std::string& dir, const std::string& area_id) {
  platform::set_env(nullptr);
  ScopedCwd in(dir);
  Contents c;
  MessageBasePtr base;
  if (!open_message_base(ShortString(area_id), base)) return c;
  base->set_area_class(kClassNetmail);
  for (base->seek_from(1); base->has_current(); base->seek_next()) {
    if (!base->read_message()) {
      ++c.unreadable;
      continue;
    }
    ShortString subject;
    base->get_subject(subject);
    c.subjects.push_back(subject.str());
    base->close_message();
  }
  close_message_base(base);
  return c;
}

class DamagedMessage : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    const char f = GetParam().letter;
    inbox_ = std::string(1, f) + "INBOX";
    make_dirs(dir_.file("INBOX"));  // the msgid file of a JAM or Squish inbox
    std::vector<AreaMessage> letters;
    for (int n = 1; n <= 6; ++n) letters.push_back(letter(n == 5 || n == 3 ? "Sysop" : "Carol", n));
    write_messages(dir_.path(), inbox_, letters);
    write_messages(dir_.path(), "M2ND", {letter("Sysop", 7)});
    damage_letter_3(dir_, f);
    // The area as it is on the disk: a *.MSG directory as made here, the
    // files of a JAM or Squish base as the program's code names them.
    shown_inbox_ = shown(f == 'M' ? inbox_ : std::string(1, f) + made_here("INBOX"), inbox_);
    entry_ = "Cannot read message 3 of " + shown_inbox_ + ", status " +
             std::to_string(GetParam().status);
  }

  RunResult run(const std::string& extra) {
    write_file(dir_.file("q.cfg"), "LOG q.log\nNETMAIL " + inbox_ +
                                       "\nNETMAIL M2ND\nPRIORITY TO\nTO Sysop,MOUT\nMOVE YES\n"
                                       "USELASTREAD YES\nUSERNUMBER 1\n" + extra);
    return run_quorvel(dir_.path(), {"q.cfg"});
  }
  std::vector<std::string> log() const { return log_lines(dir_.file(made("Q.LOG"))); }
  std::size_t count_in_log(const std::string& line) const {
    const std::vector<std::string> l = log();
    return static_cast<std::size_t>(std::count(l.begin(), l.end(), line));
  }

  TempDir dir_;
  std::string inbox_;
  std::string shown_inbox_;
  std::string entry_;
};

TEST_P(DamagedMessage, IsNamedBeforeTheRunEnds) {
  RunResult r = run("");
  EXPECT_EQ(r.exit_code, 255) << r.out;
  std::vector<std::string> lines = r.lines();
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[lines.size() - 2], entry_);
  EXPECT_EQ(lines.back(), "Error: unable to process messagebase - " + shown_inbox_);
  std::vector<std::string> l = log();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], "? <stamp> QV 1.08b2 " + entry_);
  EXPECT_EQ(l.back(), "! <stamp> QV 1.08b2 Error: unable to process messagebase - " + shown_inbox_);

  // Letters 4 to 6 are not looked at, nor is the second area.
  Contents inbox = contents(dir_.path(), inbox_);
  EXPECT_EQ(inbox.unreadable, 1);
  EXPECT_EQ(inbox.subjects, (std::vector<std::string>{"letter 1", "letter 2", "letter 4",
                                                      "letter 5", "letter 6"}));
  EXPECT_EQ(contents(dir_.path(), "M2ND").subjects, std::vector<std::string>{"letter 7"});
  EXPECT_FALSE(path_exists(dir_.file(made("OUT"))));
}

TEST_P(DamagedMessage, IsLeftInPlaceWithSkipDamaged) {
  RunResult r = run("SKIP_DAMAGED YES\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::vector<std::string> lines = r.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), entry_), 1) << r.out;
  EXPECT_EQ(count_in_log("? <stamp> QV 1.08b2 " + entry_), 1u);
  EXPECT_EQ(log().back(), "e <stamp> QV 1.08b2 End work.");
  // The letters around it are sorted, those of the next area too; the
  // damaged one stays where it was.
  Contents inbox = contents(dir_.path(), inbox_);
  EXPECT_EQ(inbox.unreadable, 1);
  EXPECT_EQ(std::count(inbox.subjects.begin(), inbox.subjects.end(), "letter 5"), 0);
  EXPECT_EQ(contents(dir_.path(), "MOUT").subjects,
            (std::vector<std::string>{"letter 5", "letter 7"}));
  EXPECT_TRUE(contents(dir_.path(), "M2ND").subjects.empty());

  // The stored position lies behind it: the next run does not meet it again.
  RunResult again = run("SKIP_DAMAGED YES\n");
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(count_in_log("? <stamp> QV 1.08b2 " + entry_), 1u);
  EXPECT_EQ(contents(dir_.path(), inbox_).unreadable, 1);
}

INSTANTIATE_TEST_SUITE_P(Inboxes, DamagedMessage,
                         ::testing::Values(Format{'M', 4098}, Format{'J', 0x2007},
                                           Format{'S', 12295}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(1, info.param.letter);
                         });

}  // namespace
}  // namespace qv::test
