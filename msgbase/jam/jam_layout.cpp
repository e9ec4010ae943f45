/*
 * Turns the records of a JAM area into little-endian bytes and back, fills in fresh headers, and
 * keeps a message's subfields in one fixed buffer. Encoder and decoder of a record use the same
 * literal offsets, so a layout change must be made in both. Subfield bytes that were read enter
 * through assign and are walked by next, on which find is built; new ones are appended by add,
 * after which data and byte_count give what is to be stored. These methods share three counters:
 * the claimed length, the bytes really held, and the prefix that may be non-zero.
 */
#include "msgbase/jam/jam_layout.h"

#include <algorithm>
#include <cstring>

#include "msgbase/checksum.h"
#include "msgbase/le_codec.h"

namespace qv {

namespace {

// Put into new headers only; the decoders copy whatever four bytes they find, without comparing
// them with this.
constexpr std::array<std::uint8_t, 4> kJamSignature = {0x4A, 0x41, 0x4D, 0x00};  // "JAM\0"

}  // namespace

// Six 4-byte fields end at offset 24, and the 1000 reserved bytes fill the record up to 1024. out
// must have room for all of them, since no size is passed in.
void encode_jam_file_header(const JamFileHeader& header, std::uint8_t* out) {
  std::memcpy(out, header.signature.data(), 4);
  put_i32(out + 4, header.date_created);
  put_u32(out + 8, header.modification_counter);
  put_i32(out + 12, header.active_count);
  put_u32(out + 16, header.password_crc);
  put_i32(out + 20, header.base_number);
  std::memcpy(out + 24, header.reserved.data(), kJamFileHeaderReservedSize);
}

bool decode_jam_file_header(const std::uint8_t* in, std::size_t available, JamFileHeader& header) {
  if (available < kJamFileHeaderSize) return false;
  std::memcpy(header.signature.data(), in, 4);
  header.date_created = get_i32(in + 4);
  header.modification_counter = get_u32(in + 8);
  header.active_count = get_i32(in + 12);
  header.password_crc = get_u32(in + 16);
  header.base_number = get_i32(in + 20);
  std::memcpy(header.reserved.data(), in + 24, kJamFileHeaderReservedSize);
  return true;
}

// The signature takes 4 bytes, the two 16-bit fields 4 more, and the seventeen 32-bit fields 68,
// which makes the 76 of kJamMessageHeaderSize.
void encode_jam_message_header(const JamMessageHeader& header, std::uint8_t* out) {
  std::memcpy(out, header.signature.data(), 4);
  put_u16(out + 4, header.revision);
  put_u16(out + 6, header.reserved_word);
  put_u32(out + 8, header.subfield_length);
  put_u32(out + 12, header.times_read);
  put_u32(out + 16, header.msgid_crc);
  put_u32(out + 20, header.reply_crc);
  put_u32(out + 24, header.reply_to);
  put_u32(out + 28, header.first_reply);
  put_u32(out + 32, header.next_reply);
  put_i32(out + 36, header.date_written);
  put_i32(out + 40, header.date_received);
  put_i32(out + 44, header.date_processed);
  put_i32(out + 48, header.message_number);
  // The same offset is published as kJamAttributesOffset; the two must stay equal.
  put_u32(out + 52, header.attributes);
  put_u32(out + 56, header.attributes2);
  put_i32(out + 60, header.text_offset);
  put_i32(out + 64, header.text_length);
  put_u32(out + 68, header.password_crc);
  put_u32(out + 72, header.cost);
}

bool decode_jam_message_header(const std::uint8_t* in, std::size_t available,
                               JamMessageHeader& header) {
  if (available < kJamMessageHeaderSize) return false;
  std::memcpy(header.signature.data(), in, 4);
  header.revision = get_u16(in + 4);
  header.reserved_word = get_u16(in + 6);
  header.subfield_length = get_u32(in + 8);
  header.times_read = get_u32(in + 12);
  header.msgid_crc = get_u32(in + 16);
  header.reply_crc = get_u32(in + 20);
  header.reply_to = get_u32(in + 24);
  header.first_reply = get_u32(in + 28);
  header.next_reply = get_u32(in + 32);
  header.date_written = get_i32(in + 36);
  header.date_received = get_i32(in + 40);
  header.date_processed = get_i32(in + 44);
  header.message_number = get_i32(in + 48);
  header.attributes = get_u32(in + 52);
  header.attributes2 = get_u32(in + 56);
  header.text_offset = get_i32(in + 60);
  header.text_length = get_i32(in + 64);
  header.password_crc = get_u32(in + 68);
  header.cost = get_u32(in + 72);
  return true;
}

void encode_jam_index_record(const JamIndexRecord& record, std::uint8_t* out) {
  put_u32(out, record.to_crc);
  put_i32(out + 4, record.header_offset);
}

bool decode_jam_index_record(const std::uint8_t* in, std::size_t available,
                             JamIndexRecord& record) {
  // Tested before the first field is assigned, so that a short buffer leaves the caller's record
  // whole.
  if (available < kJamIndexRecordSize) return false;
  record.to_crc = get_u32(in);
  record.header_offset = get_i32(in + 4);
  return true;
}

void encode_jam_last_read_record(const JamLastReadRecord& record, std::uint8_t* out) {
  put_u32(out, record.user_crc);
  put_u32(out + 4, record.user_id);
  put_i32(out + 8, record.last_read);
  put_i32(out + 12, record.high_read);
}

bool decode_jam_last_read_record(const std::uint8_t* in, std::size_t available,
                                 JamLastReadRecord& record) {
  if (available < kJamLastReadRecordSize) return false;
  record.user_crc = get_u32(in);
  record.user_id = get_u32(in + 4);
  record.last_read = get_i32(in + 8);
  record.high_read = get_i32(in + 12);
  return true;
}

JamFileHeader new_file_header(std::int32_t date_created) {
  JamFileHeader header;
  header.signature = kJamSignature;
  header.date_created = date_created;
  header.modification_counter = 0;
  header.active_count = 0;
  header.password_crc = kJamNoCrc;
  // Message n is index record n - base_number, so the first message of a new area is number 1 in
  // record 0.
  header.base_number = 1;
  header.reserved.fill(0);
  return header;
}

JamMessageHeader new_message_header(std::int32_t message_number) {
  JamMessageHeader header;  // every field 0
  header.signature = kJamSignature;
  header.revision = 1;
  header.msgid_crc = kJamNoCrc;
  header.reply_crc = kJamNoCrc;
  header.password_crc = kJamNoCrc;
  header.message_number = message_number;
  return header;
}

ShortString jam_base_name(const ShortString& path) {
  if (path.ends_with('.')) return path;
  return path + '.';
}

bool jam_file_name(const ShortString& path, std::string_view ext, ShortString& name) {
  // Cleared before path is looked at, so name and path must not be the same object.
  name.clear();
  // Counts the dot that jam_base_name will add. With a three-letter extension a path of 251 bytes
  // without a dot just fits (251 + 1 + 3 = 255), and one of 252 is refused.
  const std::size_t dot = path.ends_with('.') ? 0 : 1;
  if (path.size() + dot + ext.size() > ShortString::kMaxLength) return false;
  name = jam_base_name(path);
  name.append(ext);
  return true;
}

// With no final inversion, an empty text gives 0xFFFFFFFF, the same value as kJamNoCrc. The cast
// to an unsigned byte keeps characters above 127 from becoming negative where char is signed.
std::uint32_t jam_crc(std::string_view text) {
  std::uint32_t crc = kJamNoCrc;
  for (char c : text) crc = crc32_update(crc, lower_ascii(static_cast<std::uint8_t>(c)));
  return crc;
}

// JamSubfields::add does not apply these limits, it only cuts at kJamMaxSubfieldData; a caller
// that must keep to them has to ask here first.
std::size_t jam_subfield_limit(JamSubfieldKind kind) {
  switch (kind) {
    case JamSubfieldKind::origin_address:
    case JamSubfieldKind::destination_address:
    case JamSubfieldKind::sender_name:
    case JamSubfieldKind::receiver_name:
    case JamSubfieldKind::message_id:
    case JamSubfieldKind::reply_id:
    case JamSubfieldKind::subject: return 100;
    case JamSubfieldKind::program_id: return 40;
    default: return kJamMaxSubfieldData;
  }
}

// Takes one code at a time: a combination such as 0x0003 matches no case and gives 0. The bits do
// not keep their places, so a code cannot be used as a mask directly: 0x0001 becomes 0x00000004.
std::uint32_t jam_attribute_bit(std::uint32_t code) {
  switch (code) {
    case 0x0001: return kJamAttrPrivate;
    case 0x0002: return kJamAttrCrash;
    case 0x0004: return kJamAttrReceived;
    case 0x0008: return kJamAttrSent;
    case 0x0010: return kJamAttrFileAttached;
    case 0x0020: return kJamAttrInTransit;
    case 0x0040: return kJamAttrOrphan;
    case 0x0080: return kJamAttrKillSent;
    case 0x0100: return kJamAttrLocal;
    case 0x0200: return kJamAttrHold;
    case 0x0400: return kJamAttrFileRequest;
    case 0x0800: return kJamAttrReturnReceiptRequest;
    case 0x2000: return kJamAttrAuditRequest;
    default: return 0;  // 0x1000, 0x4000 and anything else
  }
}

JamSubfields::JamSubfields(const std::uint8_t* bytes, std::size_t count,
                           std::uint32_t subfield_length) {
  assign(bytes, count, subfield_length);
}

// The member initialisers run first, giving a zeroed buffer and dirty_ 0, which the assignment
// relies on.
JamSubfields::JamSubfields(const JamSubfields& other) { *this = other; }

JamSubfields& JamSubfields::operator=(const JamSubfields& other) {
  if (this == &other) return *this;
  if (other.dirty_ > 0) std::memcpy(bytes_.data(), other.bytes_.data(), other.dirty_);
  // Keeps everything from dirty_ onwards zero. If this buffer had 500 dirty bytes and the other
  // has 200, then 200 are copied and bytes 200 to 499 are zeroed.
  if (dirty_ > other.dirty_) std::memset(bytes_.data() + other.dirty_, 0, dirty_ - other.dirty_);
  dirty_ = other.dirty_;
  held_ = other.held_;
  subfield_length_ = other.subfield_length_;
  return *this;
}

void JamSubfields::assign(const std::uint8_t* bytes, std::size_t count,
                          std::uint32_t subfield_length) {
  // Wipes the old contents first, so bytes must not point into this object's own buffer.
  clear();
  // Bytes behind subfield_length belong to no subfield: they are not kept.
  held_ = bytes != nullptr ? std::min({count, kJamMaxSubfieldBytes, std::size_t{subfield_length}}) : 0;
  // Kept as given, even when fewer bytes are held: with count 50 and subfield_length 120, held_ is
  // 50 and the length stays 120, and next stops at byte 50.
  subfield_length_ = subfield_length;
  if (held_ > 0) std::memcpy(bytes_.data(), bytes, held_);
  dirty_ = held_;
}

void JamSubfields::clear() {
  // Must come before dirty_ is reset, or old bytes would stay behind in a buffer taken to be zero.
  std::memset(bytes_.data(), 0, dirty_);
  dirty_ = 0;
  held_ = 0;
  subfield_length_ = 0;
}

// May exceed held_ after a short read; the bytes between are zero. A claimed length of 20000 gives
// 12288.
std::size_t JamSubfields::byte_count() const {
  return std::min<std::size_t>(subfield_length_, kJamMaxSubfieldBytes);
}

bool JamSubfields::add(JamSubfieldKind kind, std::string_view text) {
  const std::size_t length = std::min(text.size(), kJamMaxSubfieldData);
  // New subfields go where the claimed length ends, without padding: "abc" added to an empty
  // buffer takes bytes 0 to 10, and the next one starts at 11. From start 12270 there are 18 bytes
  // left, enough for a head and 10 data bytes but not 11.
  const std::size_t start = subfield_length_;
  // Compared by subtraction: a damaged subfield_length near 2^32 must not
  // wrap round to a small sum.
  if (start > kJamMaxSubfieldBytes ||
      kJamMaxSubfieldBytes - start < kJamSubfieldHeadSize + length) {
    return false;
  }
  std::uint8_t* p = bytes_.data() + start;
  put_u16(p, static_cast<std::uint16_t>(kind));
  put_u16(p + 2, 0);
  put_u32(p + 4, static_cast<std::uint32_t>(length));
  if (length > 0) std::memcpy(p + kJamSubfieldHeadSize, text.data(), length);
  const std::size_t end = start + kJamSubfieldHeadSize + length;
  subfield_length_ = static_cast<std::uint32_t>(end);
  held_ = std::max(held_, end);
  dirty_ = std::max(dirty_, end);
  return true;
}

// On false, offset, kind and data are left as they were. A caller starts with offset 0 and passes
// it back untouched, since a value that is not the start of a subfield would have data read as a
// head.
bool JamSubfields::next(std::size_t& offset, JamSubfieldKind& kind, ShortString& data) const {
  // Only bytes that were really held and that subfield_length covers count.
  const std::size_t end = std::min<std::size_t>(held_, subfield_length_);
  if (offset >= end || offset + 1 >= kJamMaxSubfieldBytes) return false;
  if (end - offset < kJamSubfieldHeadSize) return false;  // head cut off
  const std::uint8_t* head = bytes_.data() + offset;
  const std::uint32_t data_length = get_u32(head + 4);
  // The head check above keeps this subtraction from wrapping. With end 20 and offset 0, a
  // data_length of 12 is accepted and 13 ends the walk.
  if (data_length > end - offset - kJamSubfieldHeadSize) return false;  // data cut off
  kind = static_cast<JamSubfieldKind>(get_u16(head));  // id_high is ignored
  const std::size_t taken = std::min<std::size_t>(data_length, kJamMaxSubfieldData);
  data = ShortString(
      std::string_view(reinterpret_cast<const char*>(head + kJamSubfieldHeadSize), taken));
  // Moves by the stored length, not by the part taken: 300 data bytes yield 255 in data, but
  // offset advances by 308 to reach the next head.
  offset += kJamSubfieldHeadSize + data_length;
  return true;
}

// Walks from the first subfield on each call, so going through all of them is cheaper with next.
// When n is too high, kind and data are left holding the last subfield passed, so they mean
// nothing after false.
bool JamSubfields::find(int n, JamSubfieldKind& kind, ShortString& data) const {
  if (n < 1) return false;
  std::size_t offset = 0;
  for (int count = 1; next(offset, kind, data); ++count) {
    if (count == n) return true;
  }
  return false;
}

}  // namespace qv
