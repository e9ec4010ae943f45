// A JAM area whose messages are numbered far from 1 (a high base_number, as
// left by tools that renumber or purge an area). The scan starts with
// seek_from(1), which must not step one number at a time through the two
// thousand million numbers below the first message; the walk back from the
// first message must not either. The fuzz input that showed the hang (an
// empty area with base_number 0x78787878) is
// tests/fuzz/corpus/fuzz_jam/timeout-base-number.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"

namespace qv {
namespace {

constexpr std::int32_t kFarBase = 0x7FFFFF00;
// The whole walk takes microseconds; stepping through the numbers below the
// first message takes many seconds.
constexpr auto kBudget = std::chrono::seconds(2);

class JamFarNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_env(nullptr);
    char pattern[] = "/tmp/qv_jamfar_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    id_ = ShortString("J" + dir_ + "/NET");
  }

  // Messages written by the program, then renumbered from kFarBase.
  void make_area(const std::vector<const char*>& to_names) {
    MessageBasePtr base;
    ASSERT_TRUE(open_or_create_message_base(id_, base));
    for (const char* to : to_names) {
      ASSERT_TRUE(base->create_message());
      base->set_to_name(to);
      ASSERT_TRUE(base->write_message());
      base->close_message();
    }
    close_message_base(base);
    std::fstream jhr(dir_ + "/net.jhr", std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(jhr);
    jhr.seekp(20);  // base_number
    for (int i = 0; i < 4; ++i) jhr.put(static_cast<char>((kFarBase >> (8 * i)) & 0xFF));
    ASSERT_TRUE(jhr);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  ShortString id_;
};

template <typename F>
std::chrono::steady_clock::duration timed(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

TEST_F(JamFarNumbersTest, SeekFromOneInAnEmptyAreaEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(make_area({}));
  MessageBasePtr base;
  ASSERT_TRUE(open_message_base(id_, base));
  ASSERT_EQ(base->highest_number(), kFarBase - 1);
  auto took = timed([&] { base->seek_from(1); });
  EXPECT_FALSE(base->has_current());
  EXPECT_LT(took, kBudget);
  close_message_base(base);
}

TEST_F(JamFarNumbersTest, SeekFromOneFindsTheFirstMessageAtOnce) {
  ASSERT_NO_FATAL_FAILURE(make_area({"FIRST", "SECOND"}));
  MessageBasePtr base;
  ASSERT_TRUE(open_message_base(id_, base));
  ASSERT_EQ(base->highest_number(), kFarBase + 1);
  auto took = timed([&] { base->seek_from(1); });
  EXPECT_EQ(base->current_number(), kFarBase);
  EXPECT_LT(took, kBudget);
  ASSERT_TRUE(base->read_message());
  ShortString to;
  base->get_to_name(to);
  EXPECT_EQ(to, "FIRST");
  base->close_message();
  base->seek_next();
  EXPECT_EQ(base->current_number(), kFarBase + 1);
  close_message_base(base);
}

TEST_F(JamFarNumbersTest, SeekPreviousFromTheFirstMessageEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(make_area({"FIRST", "SECOND"}));
  MessageBasePtr base;
  ASSERT_TRUE(open_message_base(id_, base));
  base->seek_from(kFarBase);
  ASSERT_EQ(base->current_number(), kFarBase);
  auto took = timed([&] { base->seek_previous(); });
  EXPECT_FALSE(base->has_current());
  EXPECT_LT(took, kBudget);
  close_message_base(base);
}

}  // namespace
}  // namespace qv
