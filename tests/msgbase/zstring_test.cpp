/*
 * Checks the conversions between ShortString and zero-ended bytes, in two forms: text that runs to
 * its zero byte, and fields of a fixed width. Expected results are spelled out byte by byte, and
 * buffers are prefilled with a marker or sized exactly, so a write or read beyond the allowed
 * range can show up. Texts longer than 255 bytes are expected to be cut to 255. The last tests
 * cover length, appending and bounded comparison on plain character pointers.
 */
#include "msgbase/zstring.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ZStringTest, ToZeroTerminated) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  to_zero_terminated("abc", buffer);
  // The explicit length 8 keeps the bytes behind the zero in the comparison; the remaining x's
  // show that the rest of the buffer is not padded.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("abc\0xxxx", 8));

  to_zero_terminated("", buffer);
  EXPECT_EQ(buffer[0], '\0');
  // The 'b' is left from the call before, so this check depends on the order of the two calls: an
  // empty text writes its zero byte and nothing more.
  EXPECT_EQ(buffer[1], 'b');

  // A full-length text needs exactly 256 bytes.
  std::vector<char> big(256, 'x');
  to_zero_terminated(ShortString(255, 'q'), big.data());
  EXPECT_EQ(big[254], 'q');
  EXPECT_EQ(big[255], '\0');
}

TEST(ZStringTest, FromZeroTerminated) {
  EXPECT_EQ(from_zero_terminated("abc\0def"), "abc");
  EXPECT_EQ(from_zero_terminated(""), "");
  EXPECT_EQ(from_zero_terminated(nullptr), "");
  EXPECT_EQ(from_zero_terminated("\x01MSGID: 2:5020/7"), "\x01MSGID: 2:5020/7");

  std::string long_text(300, 'a');
  EXPECT_EQ(from_zero_terminated(long_text.c_str()), ShortString(255, 'a'));

  // 255 bytes without a zero: taken whole, nothing read past the end (the
  // vector holds exactly 255 bytes, so a sanitizer build catches an overrun).
  std::vector<char> exact(255, 'b');
  EXPECT_EQ(from_zero_terminated(exact.data()), ShortString(255, 'b'));
}

TEST(ZStringTest, FromZeroField) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The lengths are given because a std::string built from a bare literal would end at the first
  // zero byte.
  const Case cases[] = {
      {std::string("ab\0cd", 5), "ab"},
      {std::string("abcde", 5), "abcde"},  // no zero byte: the whole field
      {std::string("\0bcde", 5), ""},
      {std::string("\xe0\xff\0", 3), "\xe0\xff"},
  };
  for (const Case& c : cases) {
    // Each field in its own allocation of exactly its width.
    std::vector<std::uint8_t> field(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(from_zero_field(field.data(), field.size()), c.text) << c.bytes;
  }
  std::vector<std::uint8_t> wide(300, 'w');
  EXPECT_EQ(from_zero_field(wide.data(), wide.size()), ShortString(255, 'w'));
  EXPECT_EQ(from_zero_field(wide.data(), 0), "");
}

TEST(ZStringTest, ToZeroField) {
  struct Case {
    const char* text;
    std::size_t width;
    std::string bytes;
  };
  const Case cases[] = {
      {"abc", 8, std::string("abc\0\0\0\0\0", 8)},
      {"abcdef", 4, std::string("abc\0", 4)},
      {"abc", 4, std::string("abc\0", 4)},
      {"abc", 1, std::string("\0", 1)},
      {"", 3, std::string("\0\0\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    std::vector<std::uint8_t> field(c.width + 1, 0xEE);  // one guard byte
    to_zero_field(c.text, field.data(), c.width);
    EXPECT_EQ(std::string(field.begin(), field.begin() + c.width), c.bytes);
    EXPECT_EQ(field[c.width], 0xEE);
    // The last byte of a field is kept for the zero, so "abcdef" in width 4 reads back as "abc",
    // and width 1 leaves no room for text.
    EXPECT_EQ(from_zero_field(field.data(), c.width), ShortString(c.text).substr(0, c.width - 1));
  }
  // Width 0 stands outside the table because c.width - 1 would wrap around there; nothing at all
  // may be written.
  std::uint8_t guard = 0xEE;
  to_zero_field("abc", &guard, 0);
  EXPECT_EQ(guard, 0xEE);
}

TEST(ZStringTest, LengthAndAppend) {
  EXPECT_EQ(zero_length(""), 0u);
  EXPECT_EQ(zero_length("abc\0de"), 3u);

  char buffer[16] = "ab";
  zero_append(buffer, "cd");
  EXPECT_STREQ(buffer, "abcd");
  zero_append(buffer, "");
  EXPECT_STREQ(buffer, "abcd");
  char empty[4] = "";
  zero_append(empty, "xyz");
  EXPECT_STREQ(empty, "xyz");
}

TEST(ZStringTest, Compare) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    int sign;
  };
  // In the last row the first 7 bytes end at the colon, so the differing digits are not reached.
  // For "\x80" against "\x7f", 128 is above 127, while signed bytes would give -128 and the
  // opposite sign.
  const Case cases[] = {
      {"abc", "abd", 3, -1},
      {"abd", "abc", 3, 1},
      {"abc", "abd", 2, 0},
      {"ab", "abc", 3, -1},
      {"abc", "ab", 3, 1},
      {"ab\0x", "ab\0y", 4, 0},  // stops at the zero byte
      {"abc", "xyz", 0, 0},
      {"abc", "ABC", 3, 1},      // letter case counts
      {"\x80", "\x7f", 1, 1},    // bytes compare as unsigned
      {"\x01MSGID: 1", "\x01MSGID: 2", 7, 0},
  };
  for (const Case& c : cases) {
    int result = zero_compare(c.a, c.b, c.n);
    // Reduced to its sign, so the test does not depend on the size of the result.
    int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << "\" n=" << c.n;
  }
}

}  // namespace
}  // namespace qv
