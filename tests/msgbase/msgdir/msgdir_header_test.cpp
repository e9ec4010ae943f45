/*
 * Pins down the message header of the msgdir format from the outside: the layout of its 190-byte
 * record, its attribute bits, its date text and its packed dates. The codec tests check decoding
 * against a byte pattern, encoding against a record built by hand, and refusal of short input. The
 * other tests walk tables of inputs and expected results, streaming the input into each failure so
 * the bad row can be found. Each test builds its own data, so they can run in any order. Output
 * buffers are filled with 0xEE beforehand, so a byte the code fails to write shows up in the
 * comparison.
 */
#include "msgbase/msgdir/msgdir_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "tests/testutil/fixture_bytes.h"

namespace qv {
namespace {

using test::Bytes;
using test::poke;
using test::poke_text;

// Values stay distinct and nonzero up to 255 bytes; at index 255 the cast wraps to 0. The sizes
// used here, 189 and 190, stay below that.
Bytes counting_bytes(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

// Takes an explicit length so that zero bytes inside the field stay in the string and get
// compared.
std::string field_text(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(MsgFileHeaderCodec, DecodesEveryFieldFromItsOffset) {
  // Byte i holds i + 1, so each field shows where it was taken from.
  const Bytes in = counting_bytes(190);
  MsgFileHeader h;
  ASSERT_TRUE(decode_msg_file_header(in.data(), in.size(), h));
  EXPECT_EQ(h.from_name.front(), 1);
  EXPECT_EQ(h.from_name.back(), 36);
  EXPECT_EQ(h.to_name.front(), 37);
  EXPECT_EQ(h.to_name.back(), 72);
  EXPECT_EQ(h.subject.front(), 73);
  EXPECT_EQ(h.subject.back(), 144);
  EXPECT_EQ(h.date_text.front(), 145);
  EXPECT_EQ(h.date_text.back(), 164);
  // Numbers are stored low byte first: offsets 164 and 165 hold 0xA5 and 0xA6, which read as
  // 0xA6A5.
  EXPECT_EQ(h.times_read, 0xA6A5);
  EXPECT_EQ(h.dest_node, 0xA8A7);
  EXPECT_EQ(h.orig_node, 0xAAA9);
  EXPECT_EQ(h.cost, 0xACAB);
  EXPECT_EQ(h.orig_net, 0xAEAD);
  EXPECT_EQ(h.dest_net, 0xB0AF);
  EXPECT_EQ(h.date_written, 0xB4B3B2B1u);
  EXPECT_EQ(h.date_arrived, 0xB8B7B6B5u);
  EXPECT_EQ(h.reply_to, 0xBAB9);
  EXPECT_EQ(h.attributes, 0xBCBB);
  EXPECT_EQ(h.next_reply, 0xBEBD);

  // Encoding the decoded header must restore the input exactly, so no byte of the record may be
  // lost or left unwritten. 0xEE is 238, above the pattern's highest value of 190.
  Bytes out(190, 0xEE);
  encode_msg_file_header(h, out.data());
  EXPECT_EQ(out, in);
}

TEST(MsgFileHeaderCodec, EncodesNamedFieldsAtTheirOffsets) {
  MsgFileHeader h;
  const std::string from = "Ivan Petrov";
  // Copies 11 characters without a terminator. The rest of the name must already be zero from the
  // header's default state, since the expected record is zero there.
  std::copy(from.begin(), from.end(), h.from_name.begin());
  h.to_name[0] = 'S';
  h.subject[71] = 'x';  // a subject filling its field, no zero byte
  h.date_text[0] = '0';
  h.times_read = 3;
  h.dest_node = 456;
  h.orig_node = 100;
  h.cost = 0x0102;
  h.orig_net = 5020;
  h.dest_net = 123;
  h.date_written = 0x28C32A64;
  h.date_arrived = 0x60AF2C4D;
  h.reply_to = 7;
  h.attributes = 0x0801;
  h.next_reply = 9;

  Bytes expected(190, 0);
  poke_text(expected, 0, from);
  expected[36] = 'S';
  // Offset 143 is the subject's last byte, directly before the date text at 144, so a forced
  // terminator or an overrun would show here.
  expected[72 + 71] = 'x';
  expected[144] = '0';
  poke(expected, 164, 3, 2);
  poke(expected, 166, 456, 2);
  poke(expected, 168, 100, 2);
  poke(expected, 170, 0x0102, 2);
  poke(expected, 172, 5020, 2);
  poke(expected, 174, 123, 2);
  // Packed dates: the date word first, then the time word.
  expected[176] = 0x64; expected[177] = 0x2A; expected[178] = 0xC3; expected[179] = 0x28;
  expected[180] = 0x4D; expected[181] = 0x2C; expected[182] = 0xAF; expected[183] = 0x60;
  poke(expected, 184, 7, 2);
  // 0x0801 is the private bit 0x0001 with the file request bit 0x0800, low byte first.
  expected[186] = 0x01; expected[187] = 0x08;
  poke(expected, 188, 9, 2);

  Bytes out(190, 0xEE);
  encode_msg_file_header(h, out.data());
  EXPECT_EQ(out, expected);
}

TEST(MsgFileHeaderCodec, RefusesAShortRecord) {
  // One byte less than a full record, the closest size that must fail.
  const Bytes in = counting_bytes(189);
  MsgFileHeader h;
  // A marker to show that a refused decode leaves the caller's header alone; a partial decode
  // would replace it with pattern bytes.
  h.orig_net = 42;
  EXPECT_FALSE(decode_msg_file_header(in.data(), in.size(), h));
  EXPECT_FALSE(decode_msg_file_header(nullptr, 190, h));
  EXPECT_EQ(h, [] {
    MsgFileHeader untouched;
    untouched.orig_net = 42;
    return untouched;
  }());
}

TEST(MsgDirAttributes, CodesMapToHeaderBitsAndFlagsNames) {
  struct Case {
    std::uint32_t code;
    std::uint16_t bit;
    const char* name;
  };
  const Case cases[] = {
      {kAttrPrivate, 0x0001, "PVT"},
      {kAttrCrash, 0x0002, "CRA"},
      {kAttrReceived, 0x0004, "RCV"},
      {kAttrSent, 0x0008, "SNT"},
      {kAttrFileAttached, 0x0010, "FIL"},
      {kAttrInTransit, 0x0020, ""},
      {kAttrOrphan, 0x0040, ""},
      {kAttrKillSent, 0x0080, "K/S"},
      {kAttrLocal, 0x0100, ""},
      {kAttrHold, 0x0200, "HLD"},
      {kAttrFileRequest, 0x0800, "FRQ"},
      {kAttrReturnReceiptRequest, 0x1000, "RRQ"},
      {kAttrIsReturnReceipt, 0x2000, ""},
      {kAttrAuditRequest, 0x4000, ""},
      {kAttrFileUpdateRequest, 0x8000, ""},
      // Not attribute codes.
      {0, 0, ""},
      {0x0003, 0, ""},
      {0x8000, 0, ""},
      {0x10000, 0, ""},
  };
  // Collects the bits of all rows. The rows that are not codes add 0, so the sum shows which
  // header bits the codes cover.
  std::uint32_t all = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(msgdir_attribute_bit(c.code), c.bit) << std::hex << c.code;
    EXPECT_STREQ(msgdir_flags_name(c.code), c.name) << std::hex << c.code;
    all |= msgdir_attribute_bit(c.code);
  }
  EXPECT_EQ(all & 0x0400u, 0u);  // the one bit no code uses
  // Fifteen codes with one bit each fill the 16-bit word except 0x0400: 0xFFFF - 0x0400 = 0xFBFF.
  EXPECT_EQ(all, 0xFBFFu);
}

TEST(MsgDirDateText, FormatsTheTwoBlankPicture) {
  struct Case {
    MsgDateTime date;
    std::string text;
  };
  auto dt = [](int y, int mo, int d, int h, int mi, int s) {
    MsgDateTime t;
    t.year = static_cast<std::uint16_t>(y);
    t.month = static_cast<std::uint16_t>(mo);
    t.day = static_cast<std::uint16_t>(d);
    t.hour = static_cast<std::uint16_t>(h);
    t.minute = static_cast<std::uint16_t>(mi);
    t.second = static_cast<std::uint16_t>(s);
    return t;
  };
  const Case cases[] = {
      {dt(2001, 3, 4, 5, 6, 7), "04 Mar 01  05:06:07"},
      {dt(1999, 12, 31, 23, 59, 58), "31 Dec 99  23:59:58"},
      {dt(2010, 13, 1, 0, 0, 0), "01 ??? 10  00:00:00"},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, kMsgDateTextSize> field;
    field.fill(0xEE);
    format_msgdir_date_text(c.date, field);
    EXPECT_EQ(field_text(field.data(), 20), c.text + std::string(1, '\0')) << c.text;
  }
}

TEST(MsgDirDateText, ReadsEveryPicture) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute, second;
  };
  // Two-digit years turn over between 70 and 71: 70 reads as 2070, 71 as 1971. An unknown month
  // name gives month 0 but keeps the other fields, missing seconds give 0, and text without a date
  // gives year 2000 with zeros elsewhere.
  const Case cases[] = {
      {"01 Jan 86  02:34:56", 1986, 1, 1, 2, 34, 56},
      {"01 Jan 86 02:34:56", 1986, 1, 1, 2, 34, 56},
      {"Wed 13 Feb 02 12:05", 2002, 2, 13, 12, 5, 0},
      {"13-02-02 12:05:30", 2002, 2, 13, 12, 5, 30},
      {"31 Dec 70  23:59:59", 2070, 12, 31, 23, 59, 59},
      {"01 Jan 71  00:00:00", 1971, 1, 1, 0, 0, 0},
      {"04 mar 01  05:06:07", 2001, 3, 4, 5, 6, 7},
      {"01 Xyz 99  10:11:12", 1999, 0, 1, 10, 11, 12},
      {"", 2000, 0, 0, 0, 0, 0},
      {"garbage", 2000, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MsgDateTime d;
    // A nonzero start proves that parsing clears the hundredths, which the text cannot carry.
    d.hundredths = 99;
    parse_msgdir_date_text(c.text, d);
    EXPECT_EQ(d.year, c.year) << c.text;
    EXPECT_EQ(d.month, c.month) << c.text;
    EXPECT_EQ(d.day, c.day) << c.text;
    EXPECT_EQ(d.hour, c.hour) << c.text;
    EXPECT_EQ(d.minute, c.minute) << c.text;
    EXPECT_EQ(d.second, c.second) << c.text;
    EXPECT_EQ(d.hundredths, 0) << c.text;
  }
}

// A packed date (date word first) that no message arrived on: fields out
// of range, or a date word below 512 (1980), which is what a zone or point
// word written at the date's place gives.
TEST(MsgDirPackedDate, OnlyRealDatesCount) {
  struct Case {
    // The low word is the date: year since 1980 from bit 9, month from bit 5, day below. The high
    // word is the time: hour from bit 11, minute from bit 5, then seconds halved. So 0x2C4D gives
    // 22, 2, 13, and a seconds field of 0x1E means 60, which is out of range.
    std::uint32_t packed;
    bool valid;
  } cases[] = {
      {0x60AF2C4D, true},   // 2002-02-13 12:05:30
      {0x00002C21, true},   // 2002-01-01 00:00:00
      {0xBF7D2C21, true},   // 23:59:58
      {0x00000000, false},  // no date at all
      {0x00020002, false},  // zones 2 and 2
      {0x00030007, false},  // points 7 and 3
      {0x000001FF, false},  // point 511: a day in 1980
      {0x00002C20, false},  // day 0
      {0x00002C01, false},  // month 0
      {0x00002DA1, false},  // month 13
      {0xC0002C21, false},  // hour 24
      {0x07802C21, false},  // minute 60
      {0x001E2C21, false},  // second 60
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msgdir_packed_date_valid(c.packed), c.valid) << std::hex << c.packed;
  }
}

}  // namespace
}  // namespace qv
