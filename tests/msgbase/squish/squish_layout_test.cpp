/*
 * Pins the byte layout of the Squish records and the helpers around them: file names, the
 * addressee hash, attribute bits, control lines and the date text. Expected bytes are mostly poked
 * at literal offsets or written out by hand, not produced by the encoder, so an encoder and a
 * decoder that share a mistake cannot confirm each other. Records are checked in both directions,
 * and buffers filled with counting bytes show which offset a field was read from. The tests share
 * only small byte helpers and no state, so they can run in any order.
 */
#include "msgbase/squish/squish_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/testutil/fixture_bytes.h"

namespace qv {
namespace {

using test::Bytes;
using test::poke;
using test::poke_text;

// Bytes 0, 1, 2, ... so that every field decodes to a value that shows
// where it was taken from.
Bytes counting_bytes(std::size_t size) {
  // A little-endian field then shows its own offset in its lowest byte: four bytes at offset 4
  // decode to 0x07060504. The values stay distinct up to 256 bytes, the largest record here; a
  // longer buffer would start again at 0.
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- base header ---------------------------------------------------------

Bytes new_area_fixture(const std::string& base_name) {
  // Whatever is not poked stays zero, and that is part of the expectation: a new area has no
  // messages, no frames on either chain and an end of file right behind the 256-byte header.
  Bytes b(256, 0);
  poke(b, 0, 256, 2);      // header_size
  poke(b, 20, 1, 4);       // next_unique_id
  poke_text(b, 24, base_name);
  poke(b, 120, 256, 4);    // end_of_file
  poke(b, 124, 65535, 4);  // max_messages
  poke(b, 128, 32767, 2);  // max_age_days
  poke(b, 130, 28, 2);     // frame_header_size
  return b;
}

// The path with and without its final dot has to give the same header, so the dot must not reach
// the stored name.
TEST(SquishLayoutBaseHeader, NewAreaHeaderBytes) {
  const Bytes expected = new_area_fixture("C:\\MAIL\\NET");
  for (const char* path : {"C:\\MAIL\\NET.", "C:\\MAIL\\NET"}) {
    // Filled with 0xEE so that a byte the encoder leaves out shows up as a difference and does not
    // pass for a zero.
    Bytes out(256, 0xEE);
    encode_squish_base_header(new_base_header(path), out.data());
    EXPECT_EQ(out, expected) << path;
  }
  // Spot checks written straight from the table.
  Bytes out(256);
  encode_squish_base_header(new_base_header("C:\\MAIL\\NET."), out.data());
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x01);
  // The name starts at offset 24, so its eleventh character lands on 24 + 10 = 34.
  EXPECT_EQ(out[34], 'T');
  EXPECT_EQ(out[35], 0x00);  // zero behind the 11 characters of the name
  EXPECT_EQ(out[120], 0x00);
  EXPECT_EQ(out[121], 0x01);
  EXPECT_EQ(out[124], 0xFF);
  EXPECT_EQ(out[125], 0xFF);
  EXPECT_EQ(out[126], 0x00);
  EXPECT_EQ(out[128], 0xFF);
  EXPECT_EQ(out[129], 0x7F);
  EXPECT_EQ(out[130], 0x1C);
}

TEST(SquishLayoutBaseHeader, LongBaseNameIsCutTo79Characters) {
  // The name field takes bytes 24 to 103. Of the 120 characters 79 are kept, up to offset 102, and
  // the last byte of the field stays zero as the end mark. One character more would use up that
  // mark, and an unlimited copy would run into first_message_frame at 104.
  std::string path(120, 'P');
  SquishBaseHeader h = new_base_header(ShortString(path + "."));
  Bytes out(256);
  encode_squish_base_header(h, out.data());
  EXPECT_EQ(out, new_area_fixture(std::string(79, 'P')));
  EXPECT_EQ(out[24 + 78], 'P');
  EXPECT_EQ(out[24 + 79], 0);
  EXPECT_EQ(out[104], 0);  // first_message_frame untouched by the name
}

TEST(SquishLayoutBaseHeader, DecodeTakesEachFieldFromItsOffset) {
  const Bytes in = counting_bytes(256);
  SquishBaseHeader h;
  ASSERT_TRUE(decode_squish_base_header(in.data(), in.size(), h));
  EXPECT_EQ(h.header_size, 0x0100u);
  EXPECT_EQ(h.reserved1, 0x0302u);
  EXPECT_EQ(h.message_total, 0x07060504u);
  EXPECT_EQ(h.high_message, 0x0B0A0908u);
  EXPECT_EQ(h.skip_count, 0x0F0E0D0Cu);
  EXPECT_EQ(h.water_mark, 0x13121110u);
  EXPECT_EQ(h.next_unique_id, 0x17161514u);
  EXPECT_EQ(h.base_name[0], 24);
  EXPECT_EQ(h.base_name[79], 103);
  EXPECT_EQ(h.first_message_frame, 0x6B6A6968u);
  EXPECT_EQ(h.last_message_frame, 0x6F6E6D6Cu);
  EXPECT_EQ(h.first_free_frame, 0x73727170u);
  EXPECT_EQ(h.last_free_frame, 0x77767574u);
  EXPECT_EQ(h.end_of_file, 0x7B7A7978u);
  EXPECT_EQ(h.max_messages, 0x7F7E7D7Cu);
  EXPECT_EQ(h.max_age_days, 0x8180u);
  EXPECT_EQ(h.frame_header_size, 0x8382u);
  // The unused tail runs from offset 132 to 255, which makes 124 bytes. It is decoded as a field
  // of its own so that writing a header back does not clear it.
  EXPECT_EQ(h.reserved2[0], 0x84);
  EXPECT_EQ(h.reserved2[123], 0xFF);

  // Written back, every byte is as it was read, unused ones included.
  Bytes out(256, 0);
  encode_squish_base_header(h, out.data());
  EXPECT_EQ(out, in);
}

// ---- frame header --------------------------------------------------------

TEST(SquishLayoutFrameHeader, WorkedExampleBytes) {
  struct Case {
    const char* what;
    SquishFrameHeader frame;
    Bytes expected;
  };
  // The sizes leave out the 28 bytes of the frame header. In the first case 238 bytes of message
  // header, 1 of control area, 6 of body and 1 more make 246 = 0xF6. With 33 bytes of control area
  // the sum is 278 = 0x116, stored as 16 01 00 00.
  const Case cases[] = {
      // One message with the body Hello CR and no control lines.
      {"one message",
       {kSquishFrameSignature, 0, 0, 246, 246, 1, kSquishMessageFrame, 0},
       {0x53, 0x44, 0xAE, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0xF6, 0, 0, 0,
        0xF6, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      // Two control lines (MSGID, PID) and the same body.
      {"two control lines",
       {kSquishFrameSignature, 0, 0, 278, 278, 33, kSquishMessageFrame, 0},
       {0x53, 0x44, 0xAE, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0x16, 0x01, 0, 0,
        0x16, 0x01, 0, 0, 0x21, 0, 0, 0, 0, 0, 0, 0}},
      // A freed frame in the middle of the free chain, larger than used.
      {"free frame",
       {kSquishFrameSignature, 0x00012345, 0x00000100, 0x400, 0x2F6, 1, kSquishFreeFrame, 0},
       {0x53, 0x44, 0xAE, 0xAF, 0x45, 0x23, 0x01, 0, 0x00, 0x01, 0, 0, 0x00, 0x04, 0, 0,
        0xF6, 0x02, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out(28, 0xEE);
    encode_squish_frame_header(c.frame, out.data());
    EXPECT_EQ(out, c.expected) << c.what;
    SquishFrameHeader back;
    ASSERT_TRUE(decode_squish_frame_header(c.expected.data(), c.expected.size(), back));
    EXPECT_EQ(back, c.frame) << c.what;
  }
}

// The counting bytes give a frame kind of 0x1918, which is neither a message nor a free frame.
// Decoding still succeeds and keeps the number, so code that needs a known kind has to check it
// after decoding.
TEST(SquishLayoutFrameHeader, DecodeKeepsUnknownKindAndReserved) {
  const Bytes in = counting_bytes(28);
  SquishFrameHeader f;
  ASSERT_TRUE(decode_squish_frame_header(in.data(), in.size(), f));
  EXPECT_EQ(f.signature, 0x03020100u);
  EXPECT_EQ(f.next_link, 0x07060504u);
  EXPECT_EQ(f.prev_link, 0x0B0A0908u);
  EXPECT_EQ(f.frame_size, 0x0F0E0D0Cu);
  EXPECT_EQ(f.used_size, 0x13121110u);
  EXPECT_EQ(f.control_size, 0x17161514u);
  EXPECT_EQ(f.frame_kind, 0x1918u);
  EXPECT_EQ(f.reserved, 0x1B1Au);
  Bytes out(28, 0);
  encode_squish_frame_header(f, out.data());
  EXPECT_EQ(out, in);
}

// ---- message header ------------------------------------------------------

TEST(SquishLayoutMessageHeader, FirstMessageOfNewAreaBytes) {
  SquishMessageHeader m;
  m.attributes = kSquishNewMessageAttribute | squish_attribute_bit(0x0001);
  const std::string from = "Sysop", to = "Vladimir Petrov", subj = "Test";
  // The copies bring no end mark of their own. The zeros behind each text come from the fresh
  // record, whose fields start out zero.
  std::copy(from.begin(), from.end(), m.from_name.begin());
  std::copy(to.begin(), to.end(), m.to_name.begin());
  std::copy(subj.begin(), subj.end(), m.subject.begin());
  m.orig_address = {2, 5020, 1, 0};
  // Address parts are signed 16-bit numbers, so node 40000 is held as 40000 - 65536 = -25536. Its
  // bytes are those of 0x9C40, low byte first.
  m.dest_address = {2, 5020, -25536, 7};  // node 40000 as stored
  m.date_written = 0x60AF2C4D;
  m.date_arrived = 0x11223344;
  m.unique_id = 1;
  const std::string date = "13 Feb 02  12:05:30";
  // The text has 19 characters in a field of 20, so one zero remains behind it.
  std::copy(date.begin(), date.end(), m.date_text.begin());

  Bytes expected(238, 0);
  poke(expected, 0, 0x00020001, 4);
  poke_text(expected, 4, from);
  poke_text(expected, 40, to);
  poke_text(expected, 76, subj);
  poke(expected, 148, 2, 2);
  poke(expected, 150, 5020, 2);
  poke(expected, 152, 1, 2);
  poke(expected, 156, 2, 2);
  poke(expected, 158, 5020, 2);
  poke(expected, 160, 40000, 2);
  poke(expected, 162, 7, 2);
  poke(expected, 164, 0x60AF2C4D, 4);
  poke(expected, 168, 0x11223344, 4);
  // Offset 214 is no multiple of 4: the fields are packed without padding, and an ordinary struct
  // laid over these bytes would not match them.
  poke(expected, 214, 1, 4);
  poke_text(expected, 218, date);

  Bytes out(238, 0xEE);
  encode_squish_message_header(m, out.data());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out[2], 0x02);  // bit 17
  EXPECT_EQ(out[160], 0x40);
  EXPECT_EQ(out[161], 0x9C);

  SquishMessageHeader back;
  ASSERT_TRUE(decode_squish_message_header(expected.data(), expected.size(), back));
  EXPECT_EQ(back, m);
}

TEST(SquishLayoutMessageHeader, DecodeTakesEachFieldFromItsOffset) {
  const Bytes in = counting_bytes(238);
  SquishMessageHeader m;
  ASSERT_TRUE(decode_squish_message_header(in.data(), in.size(), m));
  EXPECT_EQ(m.attributes, 0x03020100u);
  EXPECT_EQ(m.from_name[0], 4);
  EXPECT_EQ(m.from_name[35], 39);
  EXPECT_EQ(m.to_name[0], 40);
  EXPECT_EQ(m.to_name[35], 75);
  EXPECT_EQ(m.subject[0], 76);
  EXPECT_EQ(m.subject[71], 147);
  // The cast is needed because 0x9594 is above 32767 and the field is signed; compared without it,
  // the negative field would not equal the positive constant.
  EXPECT_EQ(m.orig_address.zone, static_cast<std::int16_t>(0x9594));
  EXPECT_EQ(m.orig_address.net, static_cast<std::int16_t>(0x9796));
  EXPECT_EQ(m.orig_address.node, static_cast<std::int16_t>(0x9998));
  EXPECT_EQ(m.orig_address.point, static_cast<std::int16_t>(0x9B9A));
  EXPECT_EQ(m.dest_address.zone, static_cast<std::int16_t>(0x9D9C));
  EXPECT_EQ(m.dest_address.point, static_cast<std::int16_t>(0xA3A2));
  EXPECT_EQ(m.date_written, 0xA7A6A5A4u);
  EXPECT_EQ(m.date_arrived, 0xABAAA9A8u);
  EXPECT_EQ(m.utc_offset, 0xADACu);
  EXPECT_EQ(m.reply_to, 0xB1B0AFAEu);
  EXPECT_EQ(m.reply_links[0], 0xB5B4B3B2u);
  EXPECT_EQ(m.reply_links[8], 0xD5D4D3D2u);
  EXPECT_EQ(m.unique_id, 0xD9D8D7D6u);
  EXPECT_EQ(m.date_text[0], 0xDA);
  EXPECT_EQ(m.date_text[19], 0xED);
  Bytes out(238, 0);
  encode_squish_message_header(m, out.data());
  EXPECT_EQ(out, in);
}

TEST(SquishLayoutMessageHeader, PackedDateStoresDateWordFirst) {
  // 13 Feb 2002 12:05:30: date word 13 | 2 << 5 | 22 << 9 = 0x2C4D,
  // time word 15 | 5 << 5 | 12 << 11 = 0x60AF.
  MsgDateTime dt;
  dt.day = 13;
  dt.month = 2;
  dt.year = 2002;
  dt.hour = 12;
  dt.minute = 5;
  // Seconds are stored in steps of two, so 30 goes in as 15 and an odd second would lose its last
  // unit.
  dt.second = 30;
  SquishMessageHeader m;
  // The date word sits in the low half of the packed value, 0x60AF2C4D, and low bytes are written
  // first. So the date comes before the time in the file.
  m.date_written = pack_date_time(dt);
  Bytes out(238);
  encode_squish_message_header(m, out.data());
  EXPECT_EQ(out[164], 0x4D);
  EXPECT_EQ(out[165], 0x2C);
  EXPECT_EQ(out[166], 0xAF);
  EXPECT_EQ(out[167], 0x60);
}

// ---- index record --------------------------------------------------------

TEST(SquishLayoutIndexRecord, Bytes) {
  SquishIndexRecord r{256, 1, 0x6783};
  const Bytes expected = {0x00, 0x01, 0, 0, 0x01, 0, 0, 0, 0x83, 0x67, 0, 0};
  Bytes out(12, 0xEE);
  encode_squish_index_record(r, out.data());
  EXPECT_EQ(out, expected);

  const Bytes in = counting_bytes(12);
  // Decodes into the record just encoded, so a field that decoding missed would still hold its old
  // value and fail below.
  ASSERT_TRUE(decode_squish_index_record(in.data(), in.size(), r));
  EXPECT_EQ(r.frame_offset, 0x03020100u);
  EXPECT_EQ(r.unique_id, 0x07060504u);
  EXPECT_EQ(r.to_hash, 0x0B0A0908u);
}

// ---- short buffers -------------------------------------------------------

TEST(SquishLayoutDecode, ShortBufferFailsAndLeavesRecordAlone) {
  // A decoder must check the length before it stores anything. Each record is given a known value
  // first, and a refused call has to leave that value in place.
  const Bytes in = counting_bytes(256);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{11}}) {
    SquishIndexRecord r{9, 9, 9};
    EXPECT_FALSE(decode_squish_index_record(in.data(), n, r)) << n;
    EXPECT_EQ(r, (SquishIndexRecord{9, 9, 9}));
  }
  SquishFrameHeader f;
  f.signature = 5;
  // The limit is tested from both sides: one byte short is refused and the exact size is accepted,
  // here 27 against 28. The two headers below do the same with 237 against 238 and 255 against
  // 256.
  EXPECT_FALSE(decode_squish_frame_header(in.data(), 27, f));
  EXPECT_EQ(f.signature, 5u);
  EXPECT_TRUE(decode_squish_frame_header(in.data(), 28, f));

  SquishMessageHeader m;
  m.unique_id = 5;
  EXPECT_FALSE(decode_squish_message_header(in.data(), 237, m));
  EXPECT_EQ(m.unique_id, 5u);
  EXPECT_TRUE(decode_squish_message_header(in.data(), 238, m));

  SquishBaseHeader h;
  h.end_of_file = 5;
  EXPECT_FALSE(decode_squish_base_header(in.data(), 255, h));
  EXPECT_EQ(h.end_of_file, 5u);
  EXPECT_TRUE(decode_squish_base_header(in.data(), 256, h));
}

// ---- file names ----------------------------------------------------------

TEST(SquishLayoutFileName, DotAppendedOnlyWhenMissing) {
  struct Case {
    const char* path;
    std::string_view ext;
    const char* expected;
  } cases[] = {
      {"C:\\MAIL\\NET", kSquishDataExtension, "C:\\MAIL\\NET.SQD"},
      {"C:\\MAIL\\NET.", kSquishDataExtension, "C:\\MAIL\\NET.SQD"},
      {"C:\\MAIL\\NET", kSquishIndexExtension, "C:\\MAIL\\NET.SQI"},
      {"C:\\MAIL\\NET.", kSquishLastReadExtension, "C:\\MAIL\\NET.SQL"},
      {"/var/mail/net", kSquishIndexExtension, "/var/mail/net.SQI"},
  };
  // The rest of the path goes through unchanged: slashes in either direction stay as they are, and
  // the extension is in upper case even behind a lower-case name.
  for (const Case& c : cases) {
    EXPECT_EQ(squish_file_name(c.path, c.ext), c.expected) << c.path;
  }
}

// ---- to-name hash --------------------------------------------------------

TEST(SquishLayoutHash, KnownValues) {
  // Short values can be followed by hand. For abc, 0x61 * 16 + 0x62 = 0x672, and 0x672 * 16 + 0x63
  // = 0x6783; ABC gives the same because letters are folded to lower case first. The names of nine
  // and more characters are long enough to push bits out at the top. The single bytes 0xC0 and
  // 0xE0 must count as unsigned, since sign extension would fill the upper bits.
  struct Case {
    std::string name;
    std::uint32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0x6783},
      {"ABC", 0x6783},
      {"abcdefghij", 0x1ABEFEFA},
      {"Sysop", 0x007B0A60},
      {"SYSOP", 0x007B0A60},
      {"sysop", 0x007B0A60},
      {"Vladimir Petrov", 0x67FCBE66},
      {std::string(9, '\xFF'), 0x00010FEF},
      {std::string(40, 'z'), 0x4CC4EEDA},
      // Only A-Z are folded: 0xC0 and 0xE0 stay apart.
      {"\xC0", 0xC0},
      {"\xE0", 0xE0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(squish_to_hash(c.name), c.expected) << c.name;
  }
  // High bytes at every length from 1 to 60 keep the upper bits busy, and the top bit must still
  // come out clear.
  for (int n = 1; n <= 60; ++n) {
    EXPECT_EQ(squish_to_hash(std::string(n, '\xFE')) & 0x80000000u, 0u) << n;
  }
}

// ---- attributes ----------------------------------------------------------

TEST(SquishLayoutAttributes, TranslationTable) {
  // Most low codes keep their value, but from 0x0400 on the stored ones move up by one bit: 0x0400
  // becomes 0x0800 and 0x8000 becomes 0x10000. A result of 0 means that the format has no place
  // for the code. The function takes one code at a time, so the combined value 0x0003 gives 0 as
  // well.
  struct Case {
    std::uint32_t code, bit;
  } cases[] = {
      {0x0001, 0x0001}, {0x0002, 0x0002}, {0x0004, 0x0004}, {0x0008, 0x0008},
      {0x0010, 0x0010}, {0x0020, 0x0020}, {0x0040, 0x0040}, {0x0080, 0x0080},
      {0x0100, 0x0100}, {0x0200, 0x0200}, {0x0400, 0x0800}, {0x0800, 0x1000},
      {0x1000, 0},      {0x2000, 0x4000}, {0x4000, 0},      {0x8000, 0x10000},
      {0, 0},           {0x10000, 0},     {0x20000, 0},     {0x0003, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(squish_attribute_bit(c.code), c.bit) << std::hex << c.code;
  }
}

TEST(SquishLayoutAttributes, SetAndTestOnlyTheMappedBit) {
  std::uint32_t a = kSquishNewMessageAttribute;
  a = squish_set_attribute(a, 0x0400, true);  // file request
  EXPECT_EQ(a, 0x20800u);
  EXPECT_TRUE(squish_has_attribute(a, 0x0400));
  // Code 0x0800 is stored as bit 0x1000. The bit 0x0800 set above belongs to code 0x0400, so a
  // test that skipped the translation would answer wrongly here.
  EXPECT_FALSE(squish_has_attribute(a, 0x0800));

  a = squish_set_attribute(a, 0x8000, true);
  EXPECT_EQ(a, 0x30800u);

  // Codes that are not stored change nothing and read as absent.
  for (std::uint32_t code : {0x1000u, 0x4000u, 0x20000u}) {
    EXPECT_EQ(squish_set_attribute(a, code, true), a) << code;
    // Code 0x20000 is not the same as the stored bit 0x20000, which is set in this value. Clearing
    // the code must leave that bit alone.
    EXPECT_EQ(squish_set_attribute(a, code, false), a) << code;
    // With every bit set the answer is still no. The mapped bit is 0, so a test of the form (a &
    // bit) == bit would wrongly say yes.
    EXPECT_FALSE(squish_has_attribute(0xFFFFFFFFu, code)) << code;
  }

  a = squish_set_attribute(a, 0x0400, false);
  EXPECT_EQ(a, 0x30000u);
  EXPECT_FALSE(squish_has_attribute(a, 0x0400));
}

// ---- control lines -------------------------------------------------------

TEST(SquishLayoutControlLines, Unpack) {
  // A line starts at an SOH and comes out with a CR at its end, and zeros are dropped wherever
  // they stand. So SOH A 0 B 0 SOH C 0 becomes two lines, AB and C. The explicit lengths keep the
  // zeros, at which a plain C string would end. The literals are split after \x01 because a
  // following A, B or C would be read as another hex digit.
  struct Case {
    const char* what;
    std::string packed;
    std::string text;
  } cases[] = {
      {"no control lines", std::string("\0", 1), ""},
      {"zeros in front of the first SOH", std::string("\0\x01" "A\0", 4), "\x01" "A\r"},
      {"nothing at all", "", ""},
      {"two lines",
       std::string("\x01MSGID: 2:5020/1 12345678\x01PID: X\0", 33),
       "\x01MSGID: 2:5020/1 12345678\r\x01PID: X\r"},
      {"junk before first SOH", std::string("XY\x01" "A\0", 5), "XY\r\x01" "A\r"},
      {"embedded zeros", std::string("\x01" "A\0B\0\x01" "C\0", 8), "\x01" "AB\r\x01" "C\r"},
      {"no final zero", "\x01" "A", "\x01" "A\r"},
      {"empty line between SOHs", std::string("\x01\x01" "A\0", 4), "\x01\r\x01" "A\r"},
  };
  for (const Case& c : cases) {
    // The old content must be replaced even when there is nothing to unpack, so the string does
    // not start out empty.
    std::string text = "left over";
    unpack_control_lines(reinterpret_cast<const std::uint8_t*>(c.packed.data()),
                         c.packed.size(), text);
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(SquishLayoutControlLines, OverLongPieceIsCut) {
  for (std::size_t length : {kSquishMaxControlPiece, kSquishMaxControlPiece + 1,
                             std::size_t{40000}}) {
    // The SOH counts towards the length of a piece, hence one x less than the length. The short
    // line behind it shows that unpacking finds the next SOH again after a cut.
    std::string packed = "\x01" + std::string(length - 1, 'x') + "\x01" "B";
    packed += '\0';
    std::string text;
    unpack_control_lines(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(),
                         text);
    // At one character over the limit the last x is lost. What is cut off is dropped and does not
    // continue on a line of its own.
    const std::size_t kept = std::min(length, kSquishMaxControlPiece);
    const std::string expected =
        "\x01" + std::string(kept - 1, 'x') + "\r" + "\x01" "B" + "\r";
    EXPECT_EQ(text.size(), expected.size()) << length;
    EXPECT_EQ(text, expected) << length;
  }
}

// ---- date text -----------------------------------------------------------

TEST(SquishLayoutDateText, Picture) {
  // Day and time are padded to two digits and the year keeps its last two. Hundredths are dropped
  // without rounding, so 30.99 seconds still reads 30. A month outside 1 to 12 gives three
  // question marks, which keeps the width of the text the same.
  struct Case {
    MsgDateTime date;  // hour, minute, second, hundredths, day, month, year
    const char* text;
  } cases[] = {
      {{12, 5, 30, 99, 13, 2, 2002}, "13 Feb 02  12:05:30"},
      {{2, 34, 56, 0, 1, 1, 1986}, "01 Jan 86  02:34:56"},
      {{23, 59, 59, 0, 31, 12, 1999}, "31 Dec 99  23:59:59"},
      {{0, 0, 0, 0, 4, 13, 2010}, "04 ??? 10  00:00:00"},
  };
  for (const Case& c : cases) {
    std::uint8_t out[kSquishDateTextSize];
    // The text fills 19 of the 20 bytes; the filler proves that the zero behind it is really
    // written.
    std::fill(out, out + kSquishDateTextSize, 0xEE);
    format_squish_date_text(c.date, out);
    Bytes expected = bytes_of(c.text);
    expected.resize(kSquishDateTextSize, 0);
    EXPECT_EQ(Bytes(out, out + kSquishDateTextSize), expected) << c.text;
  }
}

}  // namespace
}  // namespace qv
