// The format-independent parts of MessageBase: moving between messages,
// area flags, ownership of the text stream, and the abstract operations.
#include "msgbase/message_base.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/stream.h"
#include "platform/env.h"

namespace qv {
namespace {

// A format whose area is a set of message numbers. It records every number
// the navigation asks about.
class NumberSetBase : public MessageBase {
 public:
  // The set is ordered, so its last element is the highest number; an empty set gives 0. The
  // parameter has already been moved from when the body runs, so the body must read numbers_.
  explicit NumberSetBase(std::set<std::int32_t> numbers) : numbers_(std::move(numbers)) {
    highest_ = numbers_.empty() ? 0 : *numbers_.rbegin();
  }

  bool message_exists(std::int32_t number) override {
    // Recorded before the lookup, so numbers that turn out to be missing are listed too. The tests
    // rely on this to see how a gap is crossed.
    asked.push_back(number);
    return numbers_.count(number) != 0;
  }
  // Leaves no trace in asked, which therefore holds only the existence checks.
  std::int32_t highest_number() override { return highest_; }
  void set_date_written(const MsgDateTime& date) override { written = date; }
  void set_date_arrived(const MsgDateTime& date) override { arrived = date; }

  // Lets the highest number lie above the last one in the set, as after deletions at the end of an
  // area.
  void set_highest(std::int32_t highest) { highest_ = highest; }

  // Grows for the life of the object and is never cleared, so a test that compares it exactly
  // needs a fresh object.
  std::vector<std::int32_t> asked;
  MsgDateTime written, arrived;

 private:
  std::set<std::int32_t> numbers_;
  std::int32_t highest_ = 0;
};

// A memory stream that counts how often it is destroyed.
class CountingStream : public MemoryStream {
 public:
  // The counter is borrowed and must outlive the stream, because destroy() writes through it.
  explicit CountingStream(int* destroyed) : destroyed_(destroyed) {}
  void destroy(bool free) override {
    // Counted before the base class runs, so no member of this object is touched once the base has
    // been told to destroy it.
    ++*destroyed_;
    MemoryStream::destroy(free);
  }

 private:
  int* destroyed_;
};

class MessageBaseTest : public testing::Test {
 protected:
  // Runs before each test of this fixture. The death tests below use plain TEST and don't get it.
  void SetUp() override { platform::set_env(nullptr); }
};

TEST_F(MessageBaseTest, NewObjectHasTheEmptyState) {
  NumberSetBase base({});
  EXPECT_EQ(base.status(), 0);
  EXPECT_FALSE(base.is_open());
  EXPECT_EQ(base.area_flags(), 0u);
  EXPECT_EQ(base.text_stream(), nullptr);
  EXPECT_EQ(base.current_number(), 0);
  EXPECT_FALSE(base.has_current());
  EXPECT_EQ(base.kludge_line_start(), 0);
  EXPECT_EQ(base.kludge_line_end(), 0);
  EXPECT_EQ(base.get_path(), "");
}

TEST_F(MessageBaseTest, NavigationOverMessagesWithGaps) {
  enum class Op { from, next, previous };
  struct Case {
    const char* what;
    std::int32_t start;  // current number before the operation
    Op op;
    std::int32_t arg;  // for seek_from
    std::int32_t expected;
    std::vector<std::int32_t> asked;  // numbers looked up, in order
    // Rows that leave this out compare the lookups as well. The row for seek_from 0 turns it off:
    // it fixes the result, 1, but not which numbers are tried on the way.
    bool check_asked = true;
  };
  // The area holds 1, 2 and 5. From 5, seek_previous asks for 4 and 3, finds neither, and stops at
  // 2. Starting above the highest number, as seek_from 6 does, must end without a single lookup.
  const Case cases[] = {
      {"seek_from 3 skips the gap to 5", 0, Op::from, 3, 5, {3, 4, 5}},
      {"seek_from 1 finds 1", 2, Op::from, 1, 1, {1}},
      {"seek_from 0 behaves as 1", 5, Op::from, 0, 1, {}, false},
      {"seek_from above the highest leaves none", 2, Op::from, 6, 0, {}},
      {"seek_next from none finds the first", 0, Op::next, 0, 1, {1}},
      {"seek_next from 2 finds 5", 2, Op::next, 0, 5, {3, 4, 5}},
      {"seek_next from the last leaves none", 5, Op::next, 0, 0, {}},
      {"seek_previous from 5 finds 2", 5, Op::previous, 0, 2, {4, 3, 2}},
      {"seek_previous from 1 leaves none", 1, Op::previous, 0, 0, {}},
      {"seek_previous from none stays none", 0, Op::previous, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each row, so that asked starts empty and no position carries over.
    NumberSetBase base({1, 2, 5});
    // Must not look anything up itself: the expected lists begin with the first number the seek
    // tries.
    base.set_current_number(c.start);
    switch (c.op) {
      case Op::from: base.seek_from(c.arg); break;
      case Op::next: base.seek_next(); break;
      case Op::previous: base.seek_previous(); break;
    }
    EXPECT_EQ(base.current_number(), c.expected);
    // Number 0 stands for no current message, so the two queries have to agree.
    EXPECT_EQ(base.has_current(), c.expected != 0);
    if (c.check_asked) {
      EXPECT_EQ(base.asked, c.asked);
    }
  }
}

TEST_F(MessageBaseTest, WalkingAnAreaVisitsEveryMessageOnceEachWay) {
  NumberSetBase base({1, 2, 5, 9});
  std::vector<std::int32_t> forward, backward;
  // seek_next from 9 leaves the number at 0, which ends the loop.
  for (base.seek_from(1); base.has_current(); base.seek_next()) forward.push_back(base.current_number());
  EXPECT_EQ(forward, (std::vector<std::int32_t>{1, 2, 5, 9}));

  // The forward walk ended with no current message, and seek_previous from there stays at none, so
  // the way back needs an explicit start.
  base.set_current_number(9);
  for (; base.has_current(); base.seek_previous()) backward.push_back(base.current_number());
  EXPECT_EQ(backward, (std::vector<std::int32_t>{9, 5, 2, 1}));
  // asked holds the lookups of both walks, so this also catches a backward walk that tries 0 after
  // message 1.
  for (std::int32_t n : base.asked) EXPECT_GE(n, 1) << "looked below message 1";
}

TEST_F(MessageBaseTest, EmptyAreaAndDeletedTailHaveNoCurrentMessage) {
  NumberSetBase empty({});
  empty.seek_from(1);
  EXPECT_FALSE(empty.has_current());
  empty.seek_next();
  EXPECT_EQ(empty.current_number(), 0);
  // With a highest number of 0 neither seek has anything to try, so no lookup may happen.
  EXPECT_TRUE(empty.asked.empty());

  // The highest number is still 4 though 3 and 4 are gone.
  NumberSetBase tail({1, 2});
  // From 2 the seek has to try 3 and 4, since the highest number is its bound, and then give up
  // with 0.
  tail.set_highest(4);
  tail.set_current_number(2);
  tail.seek_next();
  EXPECT_EQ(tail.current_number(), 0);
  EXPECT_EQ(tail.asked, (std::vector<std::int32_t>{3, 4}));
}

TEST_F(MessageBaseTest, AreaClassSetsExactlyItsFlagAndKeepsOtherBits) {
  struct Case {
    std::uint32_t before;
    std::uint8_t area_class;
    std::uint32_t after;
  };
  // The three class bits are cleared before the new one is set. For 0x0F and netmail, clearing 7
  // leaves 0x08, and adding 1 gives 0x09. Classes 3 and 255 match no flag, so 7 becomes 0.
  const Case cases[] = {
      {6, kClassNetmail, 1},   {0, kClassNetmail, 1},    {7, kClassEchomail, 2},
      {1, kClassLocal, 4},     {7, 3, 0},                {7, 255, 0},
      {0x0F, kClassNetmail, 0x09},  // bit 8 is not an area class bit
  };
  for (const Case& c : cases) {
    // The cast makes the class print as a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "flags " << c.before << " class " << int(c.area_class));
    NumberSetBase base({});
    base.set_area_flag(c.before, true);
    base.set_area_class(c.area_class);
    EXPECT_EQ(base.area_flags(), c.after);
  }
}

TEST_F(MessageBaseTest, HasAreaFlagWantsEveryBitOfTheMask) {
  NumberSetBase base({});
  base.set_area_flag(6, true);
  // Replaces the 6 set above by 1. Mask 3 then fails because only one of its two bits is set,
  // while mask 0 asks for nothing and holds.
  base.set_area_class(kClassNetmail);
  EXPECT_TRUE(base.has_area_flag(1));
  EXPECT_FALSE(base.has_area_flag(3));
  EXPECT_FALSE(base.has_area_flag(2));
  EXPECT_TRUE(base.has_area_flag(0));

  base.set_area_flag(kAreaNetmail | kAreaLocal, true);
  EXPECT_TRUE(base.has_area_flag(5));
  base.set_area_flag(kAreaLocal, false);
  EXPECT_EQ(base.area_flags(), kAreaNetmail);
}

TEST_F(MessageBaseTest, TextStreamIsOwned) {
  int first_destroyed = 0, second_destroyed = 0;
  auto* base = new NumberSetBase({});
  // The raw pointers are kept only to compare addresses. Ownership passes to the base with
  // StreamPtr, so after a replacement the test reads the counter and not the old stream.
  auto* first = new CountingStream(&first_destroyed);
  auto* second = new CountingStream(&second_destroyed);

  base->set_text_stream(StreamPtr(first));
  EXPECT_EQ(base->text_stream(), first);
  base->set_text_stream(StreamPtr(second));
  EXPECT_EQ(first_destroyed, 1);
  EXPECT_EQ(second_destroyed, 0);
  EXPECT_EQ(base->text_stream(), second);

  base->set_text_stream(nullptr);
  EXPECT_EQ(second_destroyed, 1);
  EXPECT_EQ(base->text_stream(), nullptr);
  base->set_text_stream(nullptr);  // none over none
  EXPECT_EQ(base->text_stream(), nullptr);

  // A stream still held when the object goes is released with it.
  int third_destroyed = 0;
  base->set_text_stream(StreamPtr(new CountingStream(&third_destroyed)));
  // Takes over the object that was a bare pointer until here; reset() then destroys it. The
  // counters checked afterwards also show that the earlier streams were not destroyed a second
  // time.
  MessageBasePtr owner(base);
  owner.reset();
  EXPECT_EQ(third_destroyed, 1);
  EXPECT_EQ(first_destroyed, 1);
  EXPECT_EQ(second_destroyed, 1);
}

TEST_F(MessageBaseTest, StampDatesNowGivesBothDatesTheSameReading) {
  NumberSetBase base({});
  base.stamp_dates_now();
  // Equality shows that one clock reading went to both setters, which this class overrides to
  // capture their arguments.
  EXPECT_EQ(base.written, base.arrived);
  // The value comes from the real clock, so only loose bounds can be checked.
  EXPECT_GE(base.written.year, 2020);
  EXPECT_GE(base.written.month, 1);
  EXPECT_LE(base.written.month, 12);
}

// Makes console text visible to the death-test matcher (which reads stderr).
void console_to_stderr() {
  // Flushed first, so that text already buffered goes to the old stdout and not into the output
  // being matched. The dup2 after it points descriptor 1 at stderr for the whole process, so this
  // is called only inside death-test statements.
  std::fflush(stdout);
  dup2(2, 1);
}

TEST(MessageBaseDeathTest, AbstractOperationsEndWithRunTimeError217) {
  // Captured by reference by the operations that need an argument; both must stay in scope until
  // the loop is done.
  ShortString s;
  MsgDateTime d;
  struct Case {
    const char* name;
    std::function<void(MessageBase&)> call;
  };
  const Case cases[] = {
      {"open_area", [](MessageBase& b) { b.open_area("X"); }},
      {"create_area", [](MessageBase& b) { b.create_area("X"); }},
      {"area_exists", [](MessageBase& b) { b.area_exists("X"); }},
      {"close_area", [](MessageBase& b) { b.close_area(); }},
      {"message_exists", [](MessageBase& b) { b.message_exists(1); }},
      {"current_id", [](MessageBase& b) { b.current_id(); }},
      {"seek_id", [](MessageBase& b) { b.seek_id(1); }},
      {"read_message", [](MessageBase& b) { b.read_message(); }},
      {"read_message_kludges", [](MessageBase& b) { b.read_message_kludges(); }},
      {"close_message", [](MessageBase& b) { b.close_message(); }},
      {"highest_number", [](MessageBase& b) { b.highest_number(); }},
      {"message_count", [](MessageBase& b) { b.message_count(); }},
      {"get_from_name", [&](MessageBase& b) { b.get_from_name(s); }},
      {"get_to_name", [&](MessageBase& b) { b.get_to_name(s); }},
      {"get_subject", [&](MessageBase& b) { b.get_subject(s); }},
      {"set_from_name", [&](MessageBase& b) { b.set_from_name(s); }},
      {"set_to_name", [&](MessageBase& b) { b.set_to_name(s); }},
      {"set_subject", [&](MessageBase& b) { b.set_subject(s); }},
      {"has_attribute", [](MessageBase& b) { b.has_attribute(kAttrPrivate); }},
      {"set_attribute", [](MessageBase& b) { b.set_attribute(kAttrPrivate, true); }},
      {"get_date_written", [&](MessageBase& b) { b.get_date_written(d); }},
      {"get_date_arrived", [&](MessageBase& b) { b.get_date_arrived(d); }},
      {"set_date_written", [&](MessageBase& b) { b.set_date_written(d); }},
      {"set_date_arrived", [&](MessageBase& b) { b.set_date_arrived(d); }},
      {"stamp_dates_now", [](MessageBase& b) { b.stamp_dates_now(); }},
      {"write_message", [](MessageBase& b) { b.write_message(); }},
      {"write_header", [](MessageBase& b) { b.write_header(); }},
      {"create_message", [](MessageBase& b) { b.create_message(); }},
      {"delete_message", [](MessageBase& b) { b.delete_message(); }},
      {"get_lastread", [](MessageBase& b) { b.get_lastread(0); }},
      {"set_lastread", [](MessageBase& b) { b.set_lastread(0, 1); }},
      // Navigation needs the format's numbers.
      {"seek_from", [](MessageBase& b) { b.seek_from(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each operation runs in a child process of its own, because it ends the program. Should a
    // call return, the child exits with 0 and the check for 217 fails. MessageBase itself can be
    // constructed, so a missing override shows up only when it is called. stamp_dates_now and
    // seek_from end the same way through the operations they depend on.
    EXPECT_EXIT(
        {
          console_to_stderr();
          MessageBase base;
          c.call(base);
          std::fprintf(stderr, "returned\n");
          std::_Exit(0);
        },
        testing::ExitedWithCode(217), "Runtime error 217 at msgbase/message_base\\.cpp:");
  }
}

TEST(MessageBaseDeathTest, TextOperationsWithoutATextStreamEndTheProgram) {
  // No message is open: the text must not be touched through a dangling stream.
  EXPECT_EXIT(
      {
        console_to_stderr();
        platform::set_env(nullptr);
        MessageBase base;
        ShortString line;
        base.get_kludge("\x01MSGID:", line);
        std::_Exit(0);
      },
      testing::ExitedWithCode(210), "Runtime error 210");
}

}  // namespace
}  // namespace qv
