// The records of a JAM area's four files (header .JHR, index .JDX, text .JDT,
// last-read .JLR), their little-endian encodings, the name checksum, the
// attribute translation and the subfield buffer of a message header.
//
// Every record is encoded and decoded field by field; decoders refuse a
// buffer too short to hold the record. Nothing here touches a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/short_string.h"

namespace qv {

// Record sizes in bytes.
inline constexpr std::size_t kJamFileHeaderSize = 1024;
inline constexpr std::size_t kJamFileHeaderReservedSize = 1000;
inline constexpr std::size_t kJamMessageHeaderSize = 76;  // fixed part only
inline constexpr std::size_t kJamSubfieldHeadSize = 8;    // id, id_high, data_length
inline constexpr std::size_t kJamIndexRecordSize = 8;
inline constexpr std::size_t kJamLastReadRecordSize = 16;

// A message's subfields never take more than this, so a message header with
// its subfields never exceeds kJamMaxHeaderBytes.
inline constexpr std::size_t kJamMaxSubfieldBytes = 12288;
inline constexpr std::size_t kJamMaxHeaderBytes = kJamMessageHeaderSize + kJamMaxSubfieldBytes;
static_assert(kJamMaxHeaderBytes == 12364);
// The most data bytes one subfield carries (a ShortString).
inline constexpr std::size_t kJamMaxSubfieldData = ShortString::kMaxLength;

// Checksum and password fields that hold nothing.
inline constexpr std::uint32_t kJamNoCrc = 0xFFFFFFFF;
// header_offset of a deleted index record (both fields are 0xFFFFFFFF).
inline constexpr std::int32_t kJamDeletedOffset = -1;

// File name extensions.
inline constexpr std::string_view kJamHeaderExt = "JHR";
inline constexpr std::string_view kJamIndexExt = "JDX";
inline constexpr std::string_view kJamTextExt = "JDT";
inline constexpr std::string_view kJamLastReadExt = "JLR";

// The subfield kinds this program reads or writes. A stored id may hold any
// other value; such subfields are skipped by the readers.
enum class JamSubfieldKind : std::uint16_t {
  origin_address = 0,
  destination_address = 1,
  sender_name = 2,
  receiver_name = 3,
  message_id = 4,
  reply_id = 5,
  subject = 6,
  program_id = 7,
  trace = 8,
  attached_file = 9,
  requested_file = 11,
  ftn_kludge = 2000,
  seen_by_line = 2001,
  path_line = 2002,
  flags_line = 2003,
};

// The most data bytes the format allows in a subfield of `kind`: 100 for
// the addresses, names, subject, MSGID and REPLY, 40 for the PID; the other
// kinds have no limit of their own (kJamMaxSubfieldData here).
std::size_t jam_subfield_limit(JamSubfieldKind kind);

// Bits of JamMessageHeader::attributes.
inline constexpr std::uint32_t kJamAttrLocal = 0x00000001;
inline constexpr std::uint32_t kJamAttrInTransit = 0x00000002;
inline constexpr std::uint32_t kJamAttrPrivate = 0x00000004;
inline constexpr std::uint32_t kJamAttrReceived = 0x00000008;
inline constexpr std::uint32_t kJamAttrSent = 0x00000010;
inline constexpr std::uint32_t kJamAttrKillSent = 0x00000020;
inline constexpr std::uint32_t kJamAttrHold = 0x00000080;
inline constexpr std::uint32_t kJamAttrCrash = 0x00000100;
inline constexpr std::uint32_t kJamAttrFileRequest = 0x00001000;
inline constexpr std::uint32_t kJamAttrFileAttached = 0x00002000;
inline constexpr std::uint32_t kJamAttrReturnReceiptRequest = 0x00010000;
inline constexpr std::uint32_t kJamAttrAuditRequest = 0x00020000;
inline constexpr std::uint32_t kJamAttrOrphan = 0x00040000;
// The class of the area a message was written to.
inline constexpr std::uint32_t kJamAttrTypeLocal = 0x00800000;
inline constexpr std::uint32_t kJamAttrTypeEcho = 0x01000000;
inline constexpr std::uint32_t kJamAttrTypeNet = 0x02000000;
// The message was deleted: set in its header when its index record is
// marked deleted. Either mark alone makes it no message.
inline constexpr std::uint32_t kJamAttrDeleted = 0x80000000;
// Where `attributes` lies in a message header.
inline constexpr std::size_t kJamAttributesOffset = 52;

// First 1024 bytes of the header file. `reserved` is kept so that a header
// read from disk is written back byte for byte.
struct JamFileHeader {
  std::array<std::uint8_t, 4> signature{};
  std::int32_t date_created = 0;
  std::uint32_t modification_counter = 0;
  std::int32_t active_count = 0;
  std::uint32_t password_crc = 0;
  std::int32_t base_number = 0;
  std::array<std::uint8_t, kJamFileHeaderReservedSize> reserved{};
};

// The fixed 76 bytes in front of a message's subfields.
struct JamMessageHeader {
  std::array<std::uint8_t, 4> signature{};
  std::uint16_t revision = 0;
  std::uint16_t reserved_word = 0;
  std::uint32_t subfield_length = 0;
  std::uint32_t times_read = 0;
  std::uint32_t msgid_crc = 0;
  std::uint32_t reply_crc = 0;
  std::uint32_t reply_to = 0;
  std::uint32_t first_reply = 0;
  std::uint32_t next_reply = 0;
  std::int32_t date_written = 0;
  std::int32_t date_received = 0;
  std::int32_t date_processed = 0;  // the arrival date
  std::int32_t message_number = 0;
  std::uint32_t attributes = 0;
  std::uint32_t attributes2 = 0;
  std::int32_t text_offset = 0;
  std::int32_t text_length = 0;
  std::uint32_t password_crc = 0;
  std::uint32_t cost = 0;
};

struct JamIndexRecord {
  std::uint32_t to_crc = 0;
  std::int32_t header_offset = 0;  // kJamDeletedOffset for a deleted message
};

struct JamLastReadRecord {
  std::uint32_t user_crc = 0;
  std::uint32_t user_id = 0;
  std::int32_t last_read = 0;
  std::int32_t high_read = 0;
};

// Each encoder writes exactly the record's size to out. Each decoder reads
// the record from the first bytes of in; it answers false, leaving the
// record unchanged, when available is smaller than the record's size.
void encode_jam_file_header(const JamFileHeader& header, std::uint8_t* out);
bool decode_jam_file_header(const std::uint8_t* in, std::size_t available, JamFileHeader& header);
void encode_jam_message_header(const JamMessageHeader& header, std::uint8_t* out);
bool decode_jam_message_header(const std::uint8_t* in, std::size_t available,
                               JamMessageHeader& header);
void encode_jam_index_record(const JamIndexRecord& record, std::uint8_t* out);
bool decode_jam_index_record(const std::uint8_t* in, std::size_t available, JamIndexRecord& record);
void encode_jam_last_read_record(const JamLastReadRecord& record, std::uint8_t* out);
bool decode_jam_last_read_record(const std::uint8_t* in, std::size_t available,
                                 JamLastReadRecord& record);

// The file header of a new, empty area: "JAM\0", the creation date, no
// modifications, no messages, no password, first number 1, reserved zero.
JamFileHeader new_file_header(std::int32_t date_created);
// The header of a newly created message: "JAM\0", revision 1, no MSGID,
// REPLY or password checksum (0xFFFFFFFF), the given number, all else 0.
JamMessageHeader new_message_header(std::int32_t message_number);

// The area path with a '.' appended unless it already ends with one (cut to
// 255 bytes like every ShortString).
ShortString jam_base_name(const ShortString& path);
// The name of one of the area's files: jam_base_name(path) followed by ext.
// Answers false, leaving name empty, when the whole name does not fit in 255
// bytes: a cut name would give two of the files the same name.
bool jam_file_name(const ShortString& path, std::string_view ext, ShortString& name);

// CRC-32 from 0xFFFFFFFF over the text with 'A'-'Z' lowered, not inverted.
std::uint32_t jam_crc(std::string_view text);

// The attributes bit of an AttributeCode; 0 for a code without one (0x1000,
// 0x4000 and any value outside the table).
std::uint32_t jam_attribute_bit(std::uint32_t code);

// The subfields behind a message header's fixed part: up to 12288 bytes and
// the subfield_length that counts them.
//
// A buffer built from the bytes read from a file may be damaged: the walk of
// find() uses only bytes that were really held and that lie within
// subfield_length, and ends at the first subfield that does not fit.
class JamSubfields {
 public:
  // No subfields.
  JamSubfields() = default;
  // The `count` bytes read from the file behind the fixed part (at most
  // 12288 of them are kept) and the header's subfield_length.
  JamSubfields(const std::uint8_t* bytes, std::size_t count, std::uint32_t subfield_length);
  JamSubfields(const JamSubfields& other);
  JamSubfields& operator=(const JamSubfields& other);
  // The same as assigning JamSubfields(bytes, count, subfield_length).
  void assign(const std::uint8_t* bytes, std::size_t count, std::uint32_t subfield_length);

  // Removes every subfield; subfield_length becomes 0.
  void clear();

  std::uint32_t subfield_length() const { return subfield_length_; }
  // The subfield bytes: always kJamMaxSubfieldBytes of them, zero where
  // nothing was held or added.
  const std::uint8_t* data() const { return bytes_.data(); }
  // How many bytes of data() a writer stores behind the fixed part:
  // subfield_length, but never more than the buffer holds.
  std::size_t byte_count() const;

  // Appends a subfield (id = kind, id_high = 0) with the text's first 255
  // bytes at offset subfield_length. Answers false and changes nothing when
  // it would take the subfields past 12288 bytes.
  bool add(JamSubfieldKind kind, std::string_view text);

  // Subfield number n, counted from 1: its kind (the low 16 bits of its id)
  // and its data cut to 255 bytes. False when there is no such subfield.
  bool find(int n, JamSubfieldKind& kind, ShortString& data) const;
  // The subfield at `offset` (from 0, the start of the first), as find
  // gives it, and `offset` moved to the one behind: walks them in order.
  bool next(std::size_t& offset, JamSubfieldKind& kind, ShortString& data) const;

 private:
  std::array<std::uint8_t, kJamMaxSubfieldBytes> bytes_{};
  std::size_t held_ = 0;  // bytes of bytes_ that were read or added
  std::uint32_t subfield_length_ = 0;
  // Bytes of bytes_ from the start that may not be zero: clearing and
  // copying touch these alone, not the whole buffer.
  std::size_t dirty_ = 0;
};

}  // namespace qv
