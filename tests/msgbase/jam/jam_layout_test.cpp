/*
 * Checks byte for byte how JAM records are stored: file and message headers, index and last-read
 * records, file names, the checksum, attribute bits and the subfield table. Expected bytes are
 * written out by hand rather than produced by the encoder, so a mistake shared by encoder and
 * decoder can't cancel itself out. The subfield tests either add entries or build a raw table with
 * put_subfield, and then walk it with find. A raw table comes with two separate sizes, the bytes
 * really read and the length the header claims, and much of the damage tested is a disagreement
 * between them. The tests share no state, so their order doesn't matter.
 */
#include "msgbase/jam/jam_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer starts as 0xEE, not zero, so a byte the encoder forgets to write shows up as a
// mismatch even where zero is expected.
Bytes encoded_file_header(const JamFileHeader& header) {
  Bytes out(kJamFileHeaderSize, 0xEE);
  encode_jam_file_header(header, out.data());
  return out;
}

// Prefilled like the file header's buffer. The returned vector has the constant's size, so
// comparing it with a 76-byte literal vector checks kJamMessageHeaderSize as well.
Bytes encoded_message_header(const JamMessageHeader& header) {
  Bytes out(kJamMessageHeaderSize, 0xEE);
  encode_jam_message_header(header, out.data());
  return out;
}

// Appends one subfield as the file holds it: id, id_high, data_length (each
// little-endian), then the data bytes.
void put_subfield(Bytes& out, std::uint16_t id, std::uint16_t id_high, std::uint32_t data_length,
                  const std::string& data) {
  // data_length is written as given and never compared with data.size(), which lets a test claim
  // 100 bytes and supply 10. Each cast keeps the low byte of the shifted value: 300 is 0x012C and
  // becomes 2C 01 00 00.
  const std::uint8_t head[8] = {std::uint8_t(id),
                                std::uint8_t(id >> 8),
                                std::uint8_t(id_high),
                                std::uint8_t(id_high >> 8),
                                std::uint8_t(data_length),
                                std::uint8_t(data_length >> 8),
                                std::uint8_t(data_length >> 16),
                                std::uint8_t(data_length >> 24)};
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), data.begin(), data.end());
}

// How many subfields a reader asking for n = 1, 2, 3, ... sees. Stops at
// 1000 so that a walk that never ends shows up as a wrong count.
int count_subfields(const JamSubfields& subfields) {
  // kind and data are only there to be filled by find; the count depends on its return value
  // alone.
  JamSubfieldKind kind;
  ShortString data;
  int n = 0;
  while (n < 1000 && subfields.find(n + 1, kind, data)) ++n;
  // n is the last number that was found. With two good subfields, find(1) and find(2) succeed,
  // find(3) fails and the result is 2.
  return n;
}

// --- File header -----------------------------------------------------------

TEST(JamFileHeaderTest, NewAreaHeaderBytes) {
  // The size is a literal, not kJamFileHeaderSize, so a change to the constant fails here instead
  // of moving both sides together.
  Bytes expected(1024, 0);
  const std::uint8_t head[24] = {
      0x4A, 0x41, 0x4D, 0x00,  // 0: "JAM\0"
      0x00, 0x10, 0x5E, 0x5F,  // 4: date_created 0x5F5E1000
      0x00, 0x00, 0x00, 0x00,  // 8: modification_counter
      0x00, 0x00, 0x00, 0x00,  // 12: active_count
      0xFF, 0xFF, 0xFF, 0xFF,  // 16: password_crc
      0x01, 0x00, 0x00, 0x00,  // 20: base_number
  };
  std::copy(head, head + 24, expected.begin());  // 24..1023: reserved, zero
  EXPECT_EQ(encoded_file_header(new_file_header(0x5F5E1000)), expected);
}

TEST(JamFileHeaderTest, DecodeTakesFieldsAtOffsetsAndWritesEveryByteBack) {
  Bytes stored(1024);
  // Each of the first 24 bytes holds its own offset, so a field's value shows both its place and
  // its byte order: the four bytes at offset 4 read as 0x07060504.
  for (std::size_t k = 0; k < 24; ++k) stored[k] = std::uint8_t(k);
  // The reserved area gets a changing pattern, so a shifted or zeroed copy is noticed. Byte 24 is
  // 317 mod 256 = 61, and byte 1023 is 13304 mod 256 = 248.
  for (std::size_t k = 24; k < 1024; ++k) stored[k] = std::uint8_t(k * 13 + 5);
  // Byte 15 is the top byte of the little-endian field at 12, so 0x0F0E0D0C becomes 0x800E0D0C,
  // which is below zero as a signed 32-bit number.
  stored[15] = 0x80;  // active_count negative, as a damaged file may hold

  JamFileHeader header;
  ASSERT_TRUE(decode_jam_file_header(stored.data(), stored.size(), header));
  // These four bytes are not "JAM\0", yet the decode above must succeed: the decoder hands the
  // signature over as it stands, and judging it is left to the caller.
  EXPECT_EQ(header.signature, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(header.date_created, 0x07060504);
  EXPECT_EQ(header.modification_counter, 0x0B0A0908u);
  EXPECT_EQ(header.active_count, std::int32_t(0x800E0D0C));
  EXPECT_EQ(header.password_crc, 0x13121110u);
  EXPECT_EQ(header.base_number, 0x17161514);
  EXPECT_EQ(header.reserved[0], stored[24]);
  EXPECT_EQ(header.reserved[999], stored[1023]);
  // The reserved bytes and the odd signature have to survive too, so rewriting a header doesn't
  // lose what the program itself has no use for.
  EXPECT_EQ(encoded_file_header(header), stored);
}

// --- Message header --------------------------------------------------------

TEST(JamMessageHeaderTest, FieldsSitAtTheirOffsets) {
  // "JAM\0", then byte k holds k - 3: each field reads as its own bytes.
  Bytes stored(76);
  stored[0] = 0x4A, stored[1] = 0x41, stored[2] = 0x4D, stored[3] = 0x00;
  // The values run from 1 at offset 4 to 72 (0x48) at offset 75. None repeats, so swapped fields
  // can't pass, and all lie below 0x80, so the signed fields stay positive.
  for (std::size_t k = 4; k < 76; ++k) stored[k] = std::uint8_t(k - 3);

  JamMessageHeader h;
  ASSERT_TRUE(decode_jam_message_header(stored.data(), stored.size(), h));
  EXPECT_EQ(h.signature, (std::array<std::uint8_t, 4>{0x4A, 0x41, 0x4D, 0x00}));
  EXPECT_EQ(h.revision, 0x0201);              // 4
  EXPECT_EQ(h.reserved_word, 0x0403);         // 6
  EXPECT_EQ(h.subfield_length, 0x08070605u);  // 8
  EXPECT_EQ(h.times_read, 0x0C0B0A09u);       // 12
  EXPECT_EQ(h.msgid_crc, 0x100F0E0Du);        // 16
  EXPECT_EQ(h.reply_crc, 0x14131211u);        // 20
  EXPECT_EQ(h.reply_to, 0x18171615u);         // 24
  EXPECT_EQ(h.first_reply, 0x1C1B1A19u);      // 28
  EXPECT_EQ(h.next_reply, 0x201F1E1Du);       // 32
  EXPECT_EQ(h.date_written, 0x24232221);      // 36
  EXPECT_EQ(h.date_received, 0x28272625);     // 40
  EXPECT_EQ(h.date_processed, 0x2C2B2A29);    // 44, the arrival date
  EXPECT_EQ(h.message_number, 0x302F2E2D);    // 48
  EXPECT_EQ(h.attributes, 0x34333231u);       // 52
  EXPECT_EQ(h.attributes2, 0x38373635u);      // 56
  EXPECT_EQ(h.text_offset, 0x3C3B3A39);       // 60
  EXPECT_EQ(h.text_length, 0x403F3E3D);       // 64
  EXPECT_EQ(h.password_crc, 0x44434241u);     // 68
  EXPECT_EQ(h.cost, 0x48474645u);             // 72
  EXPECT_EQ(encoded_message_header(h), stored);
}

// A new header is zero except for the signature, the revision, the message number and three
// checksums. Those start as 0xFFFFFFFF, the value jam_crc gives for an empty text.
TEST(JamMessageHeaderTest, NewMessageHeaderBytes) {
  Bytes expected(76, 0);
  const std::uint8_t sig[4] = {0x4A, 0x41, 0x4D, 0x00};
  std::copy(sig, sig + 4, expected.begin());
  expected[4] = 0x01;                                // revision 1
  for (int k = 16; k < 24; ++k) expected[k] = 0xFF;  // msgid_crc, reply_crc
  // The number 0x81020304 has four different bytes and its top bit set, so this checks the byte
  // order and that a negative number keeps its bits.
  expected[48] = 0x04, expected[49] = 0x03, expected[50] = 0x02, expected[51] = 0x81;
  for (int k = 68; k < 72; ++k) expected[k] = 0xFF;  // password_crc
  EXPECT_EQ(encoded_message_header(new_message_header(std::int32_t(0x81020304))), expected);
}

// Two date fields stand side by side, at 40 and 44. Checking that 40..43 stay zero catches an
// arrival date written to the neighbouring field, which a plain encode and decode round trip would
// miss.
TEST(JamMessageHeaderTest, ArrivalDateGoesToOffset44) {
  JamMessageHeader h = new_message_header(1);
  h.date_processed = 0x11223344;
  const Bytes out = encoded_message_header(h);
  EXPECT_EQ(Bytes(out.begin() + 40, out.begin() + 44), Bytes(4, 0));
  EXPECT_EQ(Bytes(out.begin() + 44, out.begin() + 48), (Bytes{0x44, 0x33, 0x22, 0x11}));
}

// --- Index and last-read records -------------------------------------------

TEST(JamRecordTest, IndexRecordBytes) {
  struct Case {
    JamIndexRecord record;
    Bytes bytes;
  };
  // The first record pairs the checksum of "abc" with offset 1024, the first byte after the file
  // header. The second is a deleted entry, where both fields are stored as all ones.
  const Case cases[] = {
      {{0xCADBBE3D, 1024}, {0x3D, 0xBE, 0xDB, 0xCA, 0x00, 0x04, 0x00, 0x00}},
      {{0xFFFFFFFF, kJamDeletedOffset}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Bytes out(8, 0xEE);
    encode_jam_index_record(c.record, out.data());
    EXPECT_EQ(out, c.bytes);
    // Decoding starts from the literal bytes, not from `out`, so the decoder is tested
    // independently of the encoder.
    JamIndexRecord back;
    ASSERT_TRUE(decode_jam_index_record(c.bytes.data(), c.bytes.size(), back));
    EXPECT_EQ(back.to_crc, c.record.to_crc);
    EXPECT_EQ(back.header_offset, c.record.header_offset);
  }
}

TEST(JamRecordTest, LastReadRecordBytes) {
  const Bytes stored = {0x2A, 0x00, 0x00, 0x00,   // user_crc 42
                        0x2A, 0x00, 0x00, 0x00,   // user_id 42
                        0xFE, 0xFF, 0xFF, 0xFF,   // last_read -2
                        0x78, 0x56, 0x34, 0x12};  // high_read 0x12345678
  // last_read is signed: FE FF FF FF has to come back as -2, not as 4294967294. user_crc and
  // user_id hold the same number here, so this record would not reveal a swap of those two.
  JamLastReadRecord r;
  ASSERT_TRUE(decode_jam_last_read_record(stored.data(), stored.size(), r));
  EXPECT_EQ(r.user_crc, 42u);
  EXPECT_EQ(r.user_id, 42u);
  EXPECT_EQ(r.last_read, -2);
  EXPECT_EQ(r.high_read, 0x12345678);
  Bytes out(16, 0xEE);
  encode_jam_last_read_record(r, out.data());
  EXPECT_EQ(out, stored);
}

TEST(JamRecordTest, DecodersRefuseShortInputAndLeaveTheRecord) {
  // Each buffer is exactly one byte short, so a decoder that read the whole
  // record anyway would read outside it.
  Bytes file_bytes(kJamFileHeaderSize - 1, 0xAB);
  // Every record starts with known values while its input is filled with 0xAB, so a decoder that
  // stored some fields before noticing the short input would leave a visible trace.
  JamFileHeader file_header = new_file_header(7);
  EXPECT_FALSE(decode_jam_file_header(file_bytes.data(), file_bytes.size(), file_header));
  EXPECT_EQ(file_header.date_created, 7);
  EXPECT_EQ(file_header.reserved[0], 0);

  Bytes message_bytes(kJamMessageHeaderSize - 1, 0xAB);
  JamMessageHeader message_header = new_message_header(9);
  EXPECT_FALSE(
      decode_jam_message_header(message_bytes.data(), message_bytes.size(), message_header));
  EXPECT_EQ(message_header.message_number, 9);
  EXPECT_EQ(message_header.subfield_length, 0u);

  Bytes index_bytes(kJamIndexRecordSize - 1, 0xAB);
  JamIndexRecord index{5, 6};
  EXPECT_FALSE(decode_jam_index_record(index_bytes.data(), index_bytes.size(), index));
  EXPECT_EQ(index.to_crc, 5u);

  Bytes last_read_bytes(kJamLastReadRecordSize - 1, 0xAB);
  JamLastReadRecord last_read{1, 2, 3, 4};
  EXPECT_FALSE(
      decode_jam_last_read_record(last_read_bytes.data(), last_read_bytes.size(), last_read));
  EXPECT_EQ(last_read.high_read, 4);

  // Zero bytes with a null pointer must be refused as well, so the size has to be tested before
  // the pointer is used.
  EXPECT_FALSE(decode_jam_index_record(nullptr, 0, index));
}

// --- File names ------------------------------------------------------------

TEST(JamFileNameTest, DotIsAddedOnlyWhenMissing) {
  struct Case {
    const char* path;
    std::string_view ext;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\MAIL\\NET", kJamHeaderExt, "C:\\MAIL\\NET.JHR"},
      {"C:\\MAIL\\NET.", kJamHeaderExt, "C:\\MAIL\\NET.JHR"},
      {"C:\\MAIL\\NET", kJamIndexExt, "C:\\MAIL\\NET.JDX"},
      {"C:\\MAIL\\NET", kJamTextExt, "C:\\MAIL\\NET.JDT"},
      {"C:\\MAIL\\NET.", kJamLastReadExt, "C:\\MAIL\\NET.JLR"},
  };
  for (const Case& c : cases) {
    ShortString name;
    ASSERT_TRUE(jam_file_name(c.path, c.ext, name)) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  // The base name ends in exactly one dot whichever way the path was given, so adding the three
  // letters of an extension completes a file name.
  EXPECT_EQ(jam_base_name("C:\\MAIL\\NET"), "C:\\MAIL\\NET.");
  EXPECT_EQ(jam_base_name("C:\\MAIL\\NET."), "C:\\MAIL\\NET.");
}

TEST(JamFileNameTest, NameThatDoesNotFitIsRefusedNotCut) {
  // Cut to 255 bytes, the four names of a long path would no longer differ.
  const ShortString fits(251, 'A');  // 251 + "." + "JHR" = 255
  ShortString name;
  ASSERT_TRUE(jam_file_name(fits, kJamHeaderExt, name));
  EXPECT_EQ(name.size(), 255u);
  EXPECT_TRUE(name.ends_with('R'));

  // This path is 252 bytes long but already has its dot, so only three more are added and it fits
  // at 255. Without the dot, 252 bytes would need 256.
  const ShortString dotted = ShortString(251, 'A') + ".";
  ASSERT_TRUE(jam_file_name(dotted, kJamHeaderExt, name));
  EXPECT_EQ(name, fits + ".JHR");

  // The old content must be gone after a refusal, so a caller that overlooks the result can't go
  // on with the name of another file.
  name = "stale";
  EXPECT_FALSE(jam_file_name(ShortString(252, 'A'), kJamIndexExt, name));
  EXPECT_TRUE(name.empty());
  // A path that already fills the ShortString has no room even for the dot; the full name would
  // take 259 bytes.
  EXPECT_FALSE(jam_file_name(ShortString(255, 'A'), kJamTextExt, name));
}

// --- Checksum ---------------------------------------------------------------

TEST(JamCrcTest, KnownValues) {
  struct Case {
    // std::string carries its own length, so the case with a zero byte in the middle keeps all
    // three bytes; a plain C string would end after the "a".
    std::string text;
    std::uint32_t crc;
  };
  // The usual CRC-32 of "123456789" is 0xCBF43926. The value below, 0x340BC6D9, is its complement:
  // the final inversion is left out, which is also why an empty text gives the starting value
  // 0xFFFFFFFF.
  const Case cases[] = {
      {"", 0xFFFFFFFF},
      {"abc", 0xCADBBE3D},
      {"ABC", 0xCADBBE3D},
      {"123456789", 0x340BC6D9},
      {"John Doe", 0x54FCCA8F},  // as "john doe"
      // Only A-Z are lowered: '@' '[' '`' '{' and bytes above 127 stay.
      {"@[`{\xC0\xDD", 0x5EBCA37F},
      {std::string("a\0b", 3), 0xEA17878E},  // a zero byte is summed like any other
  };
  for (const Case& c : cases) EXPECT_EQ(jam_crc(c.text), c.crc) << c.text;
}

// --- Attributes -------------------------------------------------------------

TEST(JamAttributeTest, CodeToBitTable) {
  // The bits don't follow the order of the codes (0x0001 gives 0x4, 0x0002 gives 0x100), so no
  // shift could replace the mapping. Each bit appears once, so two codes never share one.
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0x0001, 0x00000004}, {0x0002, 0x00000100}, {0x0004, 0x00000008}, {0x0008, 0x00000010},
      {0x0010, 0x00002000}, {0x0020, 0x00000002}, {0x0040, 0x00040000}, {0x0080, 0x00000020},
      {0x0100, 0x00000001}, {0x0200, 0x00000080}, {0x0400, 0x00001000}, {0x0800, 0x00010000},
      {0x2000, 0x00020000},
  };
  for (const auto& [code, bit] : table) EXPECT_EQ(jam_attribute_bit(code), bit) << code;
}

TEST(JamAttributeTest, CodesWithoutBitTestFalseEvenWithEveryBitSet) {
  const std::uint32_t every_bit = 0xFFFFFFFF;
  // Two of these are gaps between known codes, 0x1000 and 0x4000. 0x0003 joins two known codes and
  // must give 0, not their bits combined, since the function takes one code at a time.
  for (std::uint32_t code : {0x1000u, 0x4000u, 0u, 0x8000u, 0x10000u, 0x0003u, 0x80000000u}) {
    EXPECT_EQ(jam_attribute_bit(code), 0u) << code;
    // A result of 0 masks everything away, so a caller can test an unknown code against any
    // attribute word and simply get false.
    EXPECT_FALSE(every_bit & jam_attribute_bit(code)) << code;
  }
}

// --- Subfields --------------------------------------------------------------

TEST(JamSubfieldsTest, AddPlacesHeadAndDataBackToBack) {
  // The MSGID and PATH lines of a message "MSGID, Hello, PATH".
  JamSubfields subfields;
  ASSERT_TRUE(subfields.add(JamSubfieldKind::message_id, "1:2/3 12345678"));
  ASSERT_TRUE(subfields.add(JamSubfieldKind::path_line, "2/3"));

  const Bytes expected = {
      0x04, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00,  // message_id, 14 bytes
      '1',  ':',  '2',  '/',  '3',  ' ',  '1',  '2',  '3',  '4',  '5', '6',
      '7',  '8',  0xD2, 0x07, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // path_line (2002), 3 bytes
      '2',  '/',  '3',
  };
  // subfield_length is what the header will claim and byte_count is what the object holds. They
  // agree here, at (8 + 14) + (8 + 3) = 33, because everything came in through add.
  EXPECT_EQ(subfields.subfield_length(), expected.size());
  EXPECT_EQ(subfields.byte_count(), expected.size());
  EXPECT_EQ(Bytes(subfields.data(), subfields.data() + expected.size()), expected);
  // The byte just past the content can be read and is zero.
  EXPECT_EQ(subfields.data()[expected.size()], 0);
  EXPECT_EQ(jam_crc("1:2/3 12345678"), 0x363AC527u);

  JamSubfieldKind kind;
  ShortString data;
  ASSERT_TRUE(subfields.find(1, kind, data));
  EXPECT_EQ(kind, JamSubfieldKind::message_id);
  EXPECT_EQ(data, "1:2/3 12345678");
  ASSERT_TRUE(subfields.find(2, kind, data));
  EXPECT_EQ(kind, JamSubfieldKind::path_line);
  EXPECT_EQ(data, "2/3");
  EXPECT_FALSE(subfields.find(3, kind, data));
  // Subfields are numbered from 1, so 0 is as much out of range as 3.
  EXPECT_FALSE(subfields.find(0, kind, data));
}

TEST(JamSubfieldsTest, AddStoresAtMost255Bytes) {
  JamSubfields subfields;
  // Data that is too long is cut, not refused: add still returns true, and the head then says 255
  // (0xFF), not 300, so a walk steps to the right place.
  ASSERT_TRUE(subfields.add(JamSubfieldKind::subject, std::string(300, 'x')));
  EXPECT_EQ(subfields.subfield_length(), 8u + 255u);
  const std::uint8_t* d = subfields.data();
  EXPECT_EQ(Bytes(d, d + 8), (Bytes{0x06, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(subfields.add(JamSubfieldKind::sender_name, ""));
  // The second head starts at 8 + 255 = 263, and empty data adds nothing after it. `d` was taken
  // before this add, so the check relies on the storage staying where it was.
  EXPECT_EQ(Bytes(d + 263, d + 271), (Bytes{0x02, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(JamSubfieldsTest, ReadsStoredSubfieldsByLowIdAndCutsLongData) {
  Bytes stored;
  // The high id 0x1234 must not affect the kind. Changing letters at byte 255 shows exactly where
  // find cuts the data.
  put_subfield(stored, 4, 0x1234, 300, std::string(255, 'm') + std::string(45, 'z'));
  put_subfield(stored, 10, 0, 2, "ab");  // a kind this program does not use
  put_subfield(stored, 2002, 0xFFFF, 1, "p");
  put_subfield(stored, 2, 0, 0, "");
  JamSubfields subfields(stored.data(), stored.size(), std::uint32_t(stored.size()));

  JamSubfieldKind kind;
  ShortString data;
  ASSERT_TRUE(subfields.find(1, kind, data));
  EXPECT_EQ(kind, JamSubfieldKind::message_id);
  EXPECT_EQ(data, std::string(255, 'm'));
  ASSERT_TRUE(subfields.find(2, kind, data));
  // An unknown id is passed through as its number instead of being skipped or refused, so it keeps
  // its place in the numbering.
  EXPECT_EQ(static_cast<std::uint16_t>(kind), 10);
  EXPECT_EQ(data, "ab");
  ASSERT_TRUE(subfields.find(3, kind, data));  // found only if all 300 bytes were skipped
  EXPECT_EQ(kind, JamSubfieldKind::path_line);
  EXPECT_EQ(data, "p");
  ASSERT_TRUE(subfields.find(4, kind, data));
  EXPECT_EQ(kind, JamSubfieldKind::sender_name);
  // `data` still held "p" from the previous call, so this also shows that empty data replaces the
  // old value.
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(subfields.find(5, kind, data));
}

TEST(JamSubfieldsTest, AddStopsAtTheLimitAndChangesNothing) {
  JamSubfields subfields;
  for (int i = 0; i < 46; ++i)
    ASSERT_TRUE(subfields.add(JamSubfieldKind::ftn_kludge, std::string(255, 'k')));
  ASSERT_EQ(subfields.subfield_length(), 46u * 263u);  // 12098: 190 bytes left
  // One byte too many: 8 + 183 = 191 with 190 left. The next add needs 8 + 182 = 190 and ends
  // exactly at 12288, after which even an empty subfield fails for want of its 8-byte head.
  EXPECT_FALSE(subfields.add(JamSubfieldKind::ftn_kludge, std::string(183, 'k')));
  EXPECT_EQ(subfields.subfield_length(), 12098u);
  // Still zero, so the refused add wrote nothing behind the last subfield.
  EXPECT_EQ(subfields.data()[12098], 0);
  ASSERT_TRUE(subfields.add(JamSubfieldKind::trace, std::string(182, 't')));
  EXPECT_EQ(subfields.subfield_length(), 12288u);
  EXPECT_FALSE(subfields.add(JamSubfieldKind::trace, ""));
  EXPECT_EQ(subfields.subfield_length(), 12288u);

  EXPECT_EQ(count_subfields(subfields), 47);
  JamSubfieldKind kind;
  ShortString data;
  ASSERT_TRUE(subfields.find(47, kind, data));
  EXPECT_EQ(kind, JamSubfieldKind::trace);
  EXPECT_EQ(data, std::string(182, 't'));

  subfields.clear();
  EXPECT_EQ(subfields.subfield_length(), 0u);
  EXPECT_EQ(count_subfields(subfields), 0);
  EXPECT_TRUE(subfields.add(JamSubfieldKind::subject, "again"));
}

TEST(JamSubfieldsTest, DamagedTablesEndTheWalkInsideTheBytesRead) {
  // Two good subfields of 10 bytes each.
  Bytes good;
  put_subfield(good, 2, 0, 2, "ab");
  put_subfield(good, 3, 0, 2, "cd");

  struct Case {
    const char* what;
    Bytes bytes;        // exactly what was read from the file
    std::size_t count;  // how many of them count as read
    std::uint32_t subfield_length;
    int found;
  };
  // Puts a damaged subfield between two good ones. A walk that got past the damage would find the
  // last "cd" and count too many. The total is 28 bytes plus the size of `data`.
  auto with = [&](std::uint32_t data_length, const std::string& data) {
    Bytes b(good.begin(), good.begin() + 10);
    put_subfield(b, 6, 0, data_length, data);
    put_subfield(b, 3, 0, 2, "cd");
    return b;
  };
  // Ten bytes of the first subfield and five of the eight head bytes of the second.
  Bytes short_head(good.begin(), good.begin() + 15);
  Bytes one_short(good.begin(), good.begin() + 10);
  put_subfield(one_short, 3, 0, 3, "cd");  // claims 3 data bytes, holds 2
  // The walk has to respect the smaller of count and subfield_length. With 0xFFFFFFF8, adding the
  // 8 head bytes in 32 bits gives 0, and a walk stepping by that would find the same subfield
  // until count_subfields gives up at 1000. In one_short the data would end at 21, past the 20
  // bytes read, even where the header claims 21.
  const Case cases[] = {
      {"intact", good, 20, 20, 2},
      {"data runs past the bytes read", with(100, "0123456789"), 38, 1000, 1},
      {"data_length wraps to a step of 0", with(0xFFFFFFF8, ""), 28, 28, 1},
      {"data_length 0xFFFFFFFF", with(0xFFFFFFFF, ""), 28, 28, 1},
      {"last data one byte short", one_short, 20, 20, 1},
      {"last data one byte short, subfield_length covers it", one_short, 20, 21, 1},
      {"head cut off", short_head, 15, 20, 1},
      {"subfield_length beyond the bytes read", good, 10, 20, 1},
      {"subfield_length cuts the second data", good, 20, 19, 1},
      {"subfield_length ends between subfields", good, 20, 10, 1},
      {"subfield_length 0", good, 20, 0, 0},
      {"nothing read", good, 0, 20, 0},
  };
  for (const Case& c : cases) {
    // A heap copy of exactly the bytes read, so reading beyond them is caught
    // by the address sanitizer.
    std::unique_ptr<std::uint8_t[]> read(new std::uint8_t[c.count]);
    std::copy(c.bytes.begin(), c.bytes.begin() + c.count, read.get());
    JamSubfields subfields(read.get(), c.count, c.subfield_length);
    EXPECT_EQ(count_subfields(subfields), c.found) << c.what;
  }
}

TEST(JamSubfieldsTest, WalkAndHoldingStopAt12288Bytes) {
  // More bytes than a header may carry, all of them good subfields, and a
  // subfield_length far beyond: only the first 12288 bytes are used.
  Bytes stored;
  while (stored.size() < 13000) put_subfield(stored, 2000, 0, 255, std::string(255, 'k'));
  JamSubfields subfields(stored.data(), stored.size(), 0xFFFFFFFF);
  EXPECT_EQ(count_subfields(subfields), 46);  // the 47th would end at 12361
  // The bytes are cut at the limit, not at a subfield's edge: 46 subfields take 12098 bytes, and
  // the other 190 are the beginning of the 47th, which find doesn't report.
  EXPECT_EQ(subfields.byte_count(), 12288u);
  EXPECT_EQ(subfields.data()[12287], stored[12287]);
}

TEST(JamSubfieldsTest, AddRefusesADamagedLengthWithoutWrapping) {
  // For the first two lengths, adding 8 wraps to 7 and 0 in 32 bits, which would look like plenty
  // of room. 12281 is the smallest that must fail, since 12281 + 8 = 12289.
  for (std::uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFF00u, 12289u, 12288u, 12281u}) {
    Bytes read(4, 0);
    JamSubfields subfields(read.data(), read.size(), length);
    EXPECT_FALSE(subfields.add(JamSubfieldKind::subject, "")) << length;
    // The refused add leaves the claimed length as it was, damage included.
    EXPECT_EQ(subfields.subfield_length(), length);
  }
  // The largest length that still has room: 12280 + 8 = 12288. No bytes are held at all, so it is
  // the claimed length that decides, not byte_count.
  JamSubfields subfields(nullptr, 0, 12280);
  EXPECT_TRUE(subfields.add(JamSubfieldKind::subject, ""));
  EXPECT_EQ(subfields.subfield_length(), 12288u);
}

}  // namespace
}  // namespace qv
