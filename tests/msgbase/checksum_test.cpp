#include "msgbase/checksum.h"

#include <string_view>

#include <gtest/gtest.h>

namespace qv {
namespace {

std::uint32_t crc_of(std::string_view text, std::uint32_t crc = 0xFFFFFFFFu) {
  for (char c : text) crc = crc32_update(crc, static_cast<std::uint8_t>(c));
  return crc;
}

TEST(ChecksumTest, Crc32TableEntries) {
  // From 0 with byte b, one step gives table entry b.
  struct Case {
    std::uint8_t byte;
    std::uint32_t entry;
  };
  const Case cases[] = {{0, 0x00000000u},   {1, 0x77073096u},   {2, 0xEE0E612Cu},
                        {128, 0xEDB88320u}, {255, 0x2D02EF8Du}};
  for (const Case& c : cases) EXPECT_EQ(crc32_update(0, c.byte), c.entry) << int(c.byte);
}

TEST(ChecksumTest, Crc32OfTexts) {
  // Values are the standard CRC-32 without the final inversion.
  struct Case {
    std::string_view text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFFu},
      {"abc", 0xCADBBE3Du},
      {"123456789", 0x340BC6D9u},
      {std::string_view("\0\xff", 2), 0x9324028Du},
  };
  for (const Case& c : cases) EXPECT_EQ(crc_of(c.text), c.crc) << c.text;
  // The step only shifts in the new byte: feeding "bc" after "a" is "abc".
  EXPECT_EQ(crc_of("bc", crc_of("a")), 0xCADBBE3Du);
}

TEST(ChecksumTest, LowerAscii) {
  const std::uint8_t cases[][2] = {
      {'A', 'a'},   {'M', 'm'},   {'Z', 'z'},   {'a', 'a'},   {'z', 'z'},   {'@', '@'},
      {'[', '['},   {'`', '`'},   {'{', '{'},   {'0', '0'},   {0, 0},       {0x80, 0x80},
      {0x8F, 0x8F}, {0x90, 0x90}, {0xC0, 0xC0}, {0xDA, 0xDA}, {0xF0, 0xF0}, {0xFF, 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_ascii(c[0]), c[1]) << int(c[0]);
  // Only the 26 capital Latin letters change.
  int changed = 0;
  for (int c = 0; c < 256; ++c) changed += lower_ascii(static_cast<std::uint8_t>(c)) != c;
  EXPECT_EQ(changed, 26);
}

}  // namespace
}  // namespace qv
