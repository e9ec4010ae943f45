#include "msgbase/msgdir/msgdir_renumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/stream.h"
#include "platform/faults.h"
#include "tests/testutil/msg_files.h"
#include "tests/testutil/temp_dir.h"

namespace qv {
namespace {

using test::build_msg;
using test::le16;
using test::parse_msg;
using test::read_file;
using test::read_le16;
using test::write_file;

// A message whose subject and text name it, with its two reply links.
struct Msg {
  int number;
  std::string subject;
  std::uint16_t reply_to = 0;
  std::uint16_t next_reply = 0;
};

std::string message_bytes(const Msg& m) {
  std::string bytes = build_msg("Carol", "Sysop", m.subject, "01 Jan 24  00:00:00", 5020, 1, 5020,
                                2, 0, 0, 0, "text of " + m.subject + "\r");
  bytes[184] = static_cast<char>(m.reply_to & 0xFF);
  bytes[185] = static_cast<char>(m.reply_to >> 8);
  bytes[188] = static_cast<char>(m.next_reply & 0xFF);
  bytes[189] = static_cast<char>(m.next_reply >> 8);
  return bytes;
}

// crashmail's mark: no text, subject "HighWater mark", the number in reply_to.
std::string high_water_mark(std::uint16_t number) {
  std::string bytes = build_msg("CrashMail II", "All", "HighWater mark", "25 Dec 26  17:33:35", 0,
                                0, 0, 0, 0, 0, 0x0009, "");
  bytes[184] = static_cast<char>(number & 0xFF);
  bytes[185] = static_cast<char>(number >> 8);
  return bytes;
}

std::string lastread(const std::vector<std::uint16_t>& entries) {
  std::string bytes;
  for (std::uint16_t e : entries) bytes += le16(e);
  return bytes;
}

void lay_out(const test::TempDir& dir, const std::vector<Msg>& messages) {
  for (const Msg& m : messages) write_file(dir.file(std::to_string(m.number) + ".msg"), message_bytes(m));
}

// Each file of the area, and what each message file is: subject and links.
std::map<std::string, std::string> area_state(const test::TempDir& dir) {
  std::map<std::string, std::string> state;
  for (const std::string& name : test::list_dir(dir.path())) {
    const std::string bytes = read_file(dir.file(name));
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
      const auto m = parse_msg(bytes);
      state[name] = m ? m->subject + " reply " + std::to_string(m->reply_to) + " next " +
                            std::to_string(m->next_reply) + " text " + m->text
                      : "unreadable";
    } else {
      state[name] = name == "lastread" ? "lastread" : "other";
    }
  }
  return state;
}

std::string entry(const std::string& subject, int reply = 0, int next = 0) {
  return subject + " reply " + std::to_string(reply) + " next " + std::to_string(next) +
         " text text of " + subject + "\r";
}

// The renumbering of one area: the files it leaves (no plan among them),
// each message under its new number with its own text and links, the
// last-read entries, and what the report counts.
TEST(MsgDirRenumber, NumbersFollowTheOrderAndEverythingFollowsTheMessages) {
  struct Case {
    const char* what;
    std::vector<Msg> messages;
    bool mark;           // 1.msg is a high-water mark naming 7
    bool keep_one_free;  // MSG_HIGHWATER applies
    std::vector<std::uint16_t> last_read_before;
    std::map<std::string, std::string> after;  // message files
    std::vector<std::uint16_t> last_read_after;
    int renamed;
    int links;
    std::uint16_t mark_after;
  };
  const std::vector<Case> cases = {
      {"gaps, with links between renamed messages and to one that stays",
       {{1, "one", 0, 0}, {3, "three", 0, 7}, {7, "seven", 3, 1}, {10, "ten", 99, 0}},
       false, false, {7, 50, 0, 5, 2},
       {{"1.msg", entry("one")}, {"2.msg", entry("three", 0, 3)}, {"3.msg", entry("seven", 2, 1)},
        {"4.msg", entry("ten", 99)}},
       {3, 4, 0, 2, 1}, 3, 2, 0},
      {"a high-water mark stays 1.msg; its number follows",
       {{4, "four"}, {7, "seven", 4}, {9, "nine"}},
       true, false, {7, 1},
       {{"2.msg", entry("four")}, {"3.msg", entry("seven", 2)}, {"4.msg", entry("nine")}},
       {3, 1}, 3, 1, 3},
      {"MSG_HIGHWATER: from 2, a message that is 1.msg stays",
       {{1, "one"}, {5, "five", 1}, {6, "six", 5}},
       false, true, {6},
       {{"1.msg", entry("one")}, {"2.msg", entry("five", 1)}, {"3.msg", entry("six", 2)}},
       {3}, 2, 1, 0},
      {"MSG_HIGHWATER in an area without 1.msg",
       {{3, "three"}, {4, "four", 3}},
       false, true, {3},
       {{"2.msg", entry("three")}, {"3.msg", entry("four", 2)}},
       {2}, 2, 1, 0},
      {"numbered already: nothing changes",
       {{1, "one"}, {2, "two", 1}, {3, "three"}},
       false, false, {2, 60},
       {{"1.msg", entry("one")}, {"2.msg", entry("two", 1)}, {"3.msg", entry("three")}},
       {2, 60}, 0, 0, 0},
      {"numbered from 2 already beside a mark",
       {{2, "two"}, {3, "three"}},
       true, false, {3},
       {{"2.msg", entry("two")}, {"3.msg", entry("three")}},
       {3}, 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    lay_out(dir, c.messages);
    if (c.mark) write_file(dir.file("1.msg"), high_water_mark(7));
    write_file(dir.file("lastread"), lastread(c.last_read_before));
    MsgRenumberReport report;
    ASSERT_EQ(renumber_msg_area(dir.path(), c.keep_one_free, report), 0);
    std::map<std::string, std::string> expected = c.after;
    if (c.mark) expected["1.msg"] = area_state(dir)["1.msg"];
    expected["lastread"] = "lastread";
    EXPECT_EQ(area_state(dir), expected);
    EXPECT_EQ(read_file(dir.file("lastread")), lastread(c.last_read_after));
    if (c.mark) {
      const std::string mark = read_file(dir.file("1.msg"));
      std::string want = high_water_mark(c.mark_after);
      EXPECT_EQ(mark, want);  // byte for byte: only the number changed
    }
    EXPECT_EQ(report.messages, static_cast<int>(c.messages.size()));
    EXPECT_EQ(report.renamed, c.renamed);
    EXPECT_EQ(report.links, c.links + (c.mark && c.mark_after != 7 ? 1 : 0));
    // A second renumbering finds nothing to do.
    const auto settled = area_state(dir);
    ASSERT_EQ(renumber_msg_area(dir.path(), c.keep_one_free, report), 0);
    EXPECT_EQ(report.renamed + report.links + report.last_reads, 0);
    EXPECT_EQ(area_state(dir), settled);
  }
}

// An area renumbering cannot be sure of is left as it is: one number under
// two names, a plan file that is none, a lastread file beyond the bound.
TEST(MsgDirRenumber, AreasItCannotBeSureOfAreLeftAlone) {
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"3.msg and 3.MSG", "3.MSG", message_bytes({3, "other three"}), kRenumberTwoFiles},
      {"a damaged plan", "renumber.qvj", "QVRN\x01\0\0\0", kRenumberPlanDamaged},
      {"a plan renaming upwards", "renumber.qvj",
       std::string("QVRN\x01\0\0\0\0\0\0\0\0\0\0\0\x03\0\x07\0", 20), kRenumberPlanDamaged},
      {"a huge lastread", "lastread", std::string(kRenumberLastReadLimit + 2, '\0'),
       kRenumberLastReadTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    lay_out(dir, {{3, "three"}, {7, "seven"}});
    write_file(dir.file(c.name), c.bytes);
    const auto before = area_state(dir);
    MsgRenumberReport report;
    EXPECT_EQ(renumber_msg_area(dir.path(), false, report), c.status);
    EXPECT_EQ(area_state(dir), before);
    EXPECT_EQ(read_file(dir.file(c.name)), c.bytes);
  }
#ifndef _WIN32
  // A lastread the spool's owner made a link to another file is not read
  // or written through, and nothing is renamed.
  test::TempDir dir;
  lay_out(dir, {{3, "three"}, {7, "seven"}});
  write_file(dir.file("elsewhere"), lastread({7, 7}));
  std::filesystem::create_symlink("elsewhere", dir.file("lastread"));
  const auto before = area_state(dir);
  MsgRenumberReport report;
  EXPECT_EQ(renumber_msg_area(dir.path(), false, report), kRenumberNotStarted);
  EXPECT_EQ(area_state(dir), before);
  EXPECT_EQ(read_file(dir.file("elsewhere")), lastread({7, 7}));
#endif
}

// A rename that fails midway leaves a valid area and the plan; the next
// renumbering finishes it, the links and last-read entries changed once.
TEST(MsgDirRenumber, ARenumberingCutShortIsFinishedByTheNext) {
  for (const char* fault : {"rename@.msg:1", "rename@.msg:2", "write@.msg:1", "create@lastread:1"}) {
    SCOPED_TRACE(fault);
    test::TempDir dir;
    lay_out(dir, {{3, "three", 0, 7}, {7, "seven", 3}, {9, "nine", 7}});
    write_file(dir.file("lastread"), lastread({7, 9}));
    ASSERT_TRUE(platform::faults::configure(fault));
    MsgRenumberReport report;
    const std::int32_t status = renumber_msg_area(dir.path(), false, report);
    ASSERT_TRUE(platform::faults::configure(""));
    EXPECT_NE(status, 0);
    EXPECT_TRUE(test::path_exists(dir.file("renumber.qvj")));
    ASSERT_EQ(renumber_msg_area(dir.path(), false, report), 0);
    EXPECT_TRUE(report.finished_earlier);
    EXPECT_EQ(area_state(dir),
              (std::map<std::string, std::string>{{"1.msg", entry("three", 0, 2)},
                                                  {"2.msg", entry("seven", 1)},
                                                  {"3.msg", entry("nine", 2)},
                                                  {"lastread", "lastread"}}));
    EXPECT_EQ(read_file(dir.file("lastread")), lastread({2, 3}));
  }
}

// While a renumbering holds the plan, an open for writing waits and then
// fails; an open for reading, and any open once the plan is let go or is
// only left behind, goes ahead.
TEST(MsgDirRenumber, AnOpenForWritingWaitsForARenumbering) {
  test::TempDir dir;
  lay_out(dir, {{3, "three"}});
  write_file(dir.file("renumber.qvj"), std::string("QVRN") + std::string(12, '\0'));
  test::ScopedEnv wait("QUORVEL_BUSY_WAIT", "0");
  const auto opens = [&](bool read_only) {
    MsgDirBase base;
    base.set_read_only(read_only);
    const bool opened = base.open_area(ShortString(dir.path()));
    if (!opened) {
      EXPECT_EQ(base.status(), kMsgDirRenumbering);
    }
    base.close_area();
    return opened;
  };
  {
    StreamPtr held = new_file_stream(ShortString(dir.file("renumber.qvj")), kModeReadWrite | kShareDenyWrite);
    ASSERT_EQ(held->status, 0);
    EXPECT_FALSE(opens(false));
    EXPECT_TRUE(opens(true));
  }
  EXPECT_TRUE(opens(false));
}

}  // namespace
}  // namespace qv
