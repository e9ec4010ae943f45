/*
 * Translates between the fixed byte records of a Squish area and plain structs, and holds the
 * small rules that go with them: file names, hash, attribute bits, control text, date text and a
 * frame size check. Each encoder has a decoder with the same offsets, so a change to one must be
 * made in the other. The functions keep no state and touch no file; callers such as
 * SquishBase::pack read and write the buffers. Decoders check only the length, so callers judge
 * the values afterwards, as pack does with signature, kind and squish_message_frame_fits.
 */
#include "msgbase/squish/squish_layout.h"

#include <cstring>

#include "msgbase/checksum.h"
#include "msgbase/le_codec.h"
#include "msgbase/zstring.h"
#include "support/strings.h"

namespace qv {

namespace {

constexpr std::uint8_t kSoh = 1;
constexpr char kCr = 13;

// N comes from the field's array type, so the copy is as long as the field. Bytes behind a
// terminating zero are copied too, which keeps them through a read and write back.
template <std::size_t N>
void put_bytes(std::uint8_t* out, const std::array<std::uint8_t, N>& field) {
  std::memcpy(out, field.data(), N);
}

template <std::size_t N>
void get_bytes(const std::uint8_t* in, std::array<std::uint8_t, N>& field) {
  std::memcpy(field.data(), in, N);
}

// Takes 8 bytes, so the origin address at 148 ends where the destination at 156 begins, and that
// one ends at 164.
void put_address(std::uint8_t* out, const FidoAddress& addr) {
  put_i16(out + 0, addr.zone);
  put_i16(out + 2, addr.net);
  put_i16(out + 4, addr.node);
  put_i16(out + 6, addr.point);
}

FidoAddress get_address(const std::uint8_t* in) {
  FidoAddress addr;
  addr.zone = get_i16(in + 0);
  addr.net = get_i16(in + 2);
  addr.node = get_i16(in + 4);
  addr.point = get_i16(in + 6);
  return addr;
}

}  // namespace

// Has no length argument: out must have room for 256 bytes, the last field running from 132 for
// 124 bytes. The reserved fields are written as held, so a header copied from an existing one, as
// in pack, carries them over.
void encode_squish_base_header(const SquishBaseHeader& h, std::uint8_t* out) {
  put_u16(out + 0, h.header_size);
  put_u16(out + 2, h.reserved1);
  put_u32(out + 4, h.message_total);
  put_u32(out + 8, h.high_message);
  put_u32(out + 12, h.skip_count);
  put_u32(out + 16, h.water_mark);
  put_u32(out + 20, h.next_unique_id);
  put_bytes(out + 24, h.base_name);
  put_u32(out + 104, h.first_message_frame);
  put_u32(out + 108, h.last_message_frame);
  put_u32(out + 112, h.first_free_frame);
  put_u32(out + 116, h.last_free_frame);
  put_u32(out + 120, h.end_of_file);
  put_u32(out + 124, h.max_messages);
  put_u16(out + 128, h.max_age_days);
  put_u16(out + 130, h.frame_header_size);
  put_bytes(out + 132, h.reserved2);
}

bool decode_squish_base_header(const std::uint8_t* in, std::size_t available,
                               SquishBaseHeader& h) {
  if (in == nullptr || available < kSquishBaseHeaderSize) return false;
  h.header_size = get_u16(in + 0);
  h.reserved1 = get_u16(in + 2);
  h.message_total = get_u32(in + 4);
  h.high_message = get_u32(in + 8);
  h.skip_count = get_u32(in + 12);
  h.water_mark = get_u32(in + 16);
  h.next_unique_id = get_u32(in + 20);
  get_bytes(in + 24, h.base_name);
  h.first_message_frame = get_u32(in + 104);
  h.last_message_frame = get_u32(in + 108);
  h.first_free_frame = get_u32(in + 112);
  h.last_free_frame = get_u32(in + 116);
  h.end_of_file = get_u32(in + 120);
  h.max_messages = get_u32(in + 124);
  h.max_age_days = get_u16(in + 128);
  h.frame_header_size = get_u16(in + 130);
  get_bytes(in + 132, h.reserved2);
  return true;
}

void encode_squish_frame_header(const SquishFrameHeader& f, std::uint8_t* out) {
  put_u32(out + 0, f.signature);
  put_u32(out + 4, f.next_link);
  put_u32(out + 8, f.prev_link);
  put_u32(out + 12, f.frame_size);
  put_u32(out + 16, f.used_size);
  put_u32(out + 20, f.control_size);
  put_u16(out + 24, f.frame_kind);
  put_u16(out + 26, f.reserved);
}

// Signature and frame_kind are stored as found, and a frame of another kind still gives true; the
// caller has to test both.
bool decode_squish_frame_header(const std::uint8_t* in, std::size_t available,
                                SquishFrameHeader& f) {
  if (in == nullptr || available < kSquishFrameHeaderSize) return false;
  f.signature = get_u32(in + 0);
  f.next_link = get_u32(in + 4);
  f.prev_link = get_u32(in + 8);
  f.frame_size = get_u32(in + 12);
  f.used_size = get_u32(in + 16);
  f.control_size = get_u32(in + 20);
  f.frame_kind = get_u16(in + 24);
  f.reserved = get_u16(in + 26);
  return true;
}

void encode_squish_message_header(const SquishMessageHeader& m, std::uint8_t* out) {
  put_u32(out + 0, m.attributes);
  put_bytes(out + 4, m.from_name);
  put_bytes(out + 40, m.to_name);
  put_bytes(out + 76, m.subject);
  put_address(out + 148, m.orig_address);
  put_address(out + 156, m.dest_address);
  put_u32(out + 164, m.date_written);
  put_u32(out + 168, m.date_arrived);
  put_u16(out + 172, m.utc_offset);
  // This 32-bit field starts at 174, not a multiple of 4, because the 16-bit offset before it has
  // no padding. A plain copy of the struct would not give this layout.
  put_u32(out + 174, m.reply_to);
  for (std::size_t i = 0; i < kSquishReplyLinkCount; ++i) {
    // The nine links fill 178 to 213: the last, i = 8, starts at 210 and ends right before
    // unique_id at 214.
    put_u32(out + 178 + 4 * i, m.reply_links[i]);
  }
  put_u32(out + 214, m.unique_id);
  put_bytes(out + 218, m.date_text);
}

bool decode_squish_message_header(const std::uint8_t* in, std::size_t available,
                                  SquishMessageHeader& m) {
  if (in == nullptr || available < kSquishMessageHeaderSize) return false;
  m.attributes = get_u32(in + 0);
  get_bytes(in + 4, m.from_name);
  get_bytes(in + 40, m.to_name);
  get_bytes(in + 76, m.subject);
  m.orig_address = get_address(in + 148);
  m.dest_address = get_address(in + 156);
  m.date_written = get_u32(in + 164);
  m.date_arrived = get_u32(in + 168);
  m.utc_offset = get_u16(in + 172);
  m.reply_to = get_u32(in + 174);
  for (std::size_t i = 0; i < kSquishReplyLinkCount; ++i) {
    m.reply_links[i] = get_u32(in + 178 + 4 * i);
  }
  m.unique_id = get_u32(in + 214);
  get_bytes(in + 218, m.date_text);
  return true;
}

// pack decodes a record, changes only frame_offset and encodes it again, so the id and the name
// hash outlive the move of the frame.
void encode_squish_index_record(const SquishIndexRecord& r, std::uint8_t* out) {
  put_u32(out + 0, r.frame_offset);
  put_u32(out + 4, r.unique_id);
  put_u32(out + 8, r.to_hash);
}

bool decode_squish_index_record(const std::uint8_t* in, std::size_t available,
                                SquishIndexRecord& r) {
  if (in == nullptr || available < kSquishIndexRecordSize) return false;
  r.frame_offset = get_u32(in + 0);
  r.unique_id = get_u32(in + 4);
  r.to_hash = get_u32(in + 8);
  return true;
}

SquishBaseHeader new_base_header(const ShortString& path) {
  SquishBaseHeader h;
  h.header_size = static_cast<std::uint16_t>(kSquishBaseHeaderSize);
  h.next_unique_id = 1;
  ShortString name = path;
  // Drops one final dot only, so "NET" and "NET." store the same base name.
  if (name.ends_with('.')) name.cut(name.size() - 1);
  to_zero_field(name, h.base_name.data(), h.base_name.size());
  // An area without frames ends right behind its base header. The chain ends and message counts
  // stay at their default 0, which stands for no frame, since offset 0 lies inside the base
  // header.
  h.end_of_file = static_cast<std::uint32_t>(kSquishBaseHeaderSize);
  h.max_messages = 65535;
  h.max_age_days = 32767;
  h.frame_header_size = static_cast<std::uint16_t>(kSquishFrameHeaderSize);
  return h;
}

ShortString squish_file_name(const ShortString& path, std::string_view ext) {
  ShortString name = path;
  // "NET" and "NET." both give "NET.SQD". The extension is not checked, and pack also passes the
  // pattern "QP?" here.
  if (!name.ends_with('.')) name += '.';
  name += ext;
  return name;
}

std::uint32_t squish_to_hash(std::string_view name) {
  std::uint32_t h = 0;
  for (char c : name) {
    // The cast keeps a byte above 127 positive: 0xE4 adds 228, where a signed char would subtract
    // 28. For "ab" the hash goes from 0x61 to 0x610 + 0x62 = 0x672.
    h = (h << 4) + lower_ascii(static_cast<std::uint8_t>(c));
    std::uint32_t g = h & 0xF0000000u;
    // Folds the top four bits into bits 4 to 7 before the next shift drops them: 0x10000005
    // becomes 0x10000015. The hash is stored in index records, so any change here would stop new
    // values from matching stored ones.
    if (g != 0) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

// Matches one whole code, so a combination such as 0x0003 gives 0. Codes up to 0x0200 keep their
// value, while the stored ones from 0x0400 on move up one bit.
std::uint32_t squish_attribute_bit(std::uint32_t code) {
  switch (code) {
    case 0x0001: return 0x0001;  // private
    case 0x0002: return 0x0002;  // crash
    case 0x0004: return 0x0004;  // received
    case 0x0008: return 0x0008;  // sent
    case 0x0010: return 0x0010;  // file attached
    case 0x0020: return 0x0020;  // in transit
    case 0x0040: return 0x0040;  // orphan
    case 0x0080: return 0x0080;  // kill when sent
    case 0x0100: return 0x0100;  // local
    case 0x0200: return 0x0200;  // hold
    case 0x0400: return 0x0800;  // file request
    case 0x0800: return 0x1000;  // return-receipt request
    case 0x2000: return 0x4000;  // audit request
    case 0x8000: return 0x10000;
    default: return 0;  // is a return receipt, file update request, others
  }
}

bool squish_has_attribute(std::uint32_t attributes, std::uint32_t code) {
  std::uint32_t bit = squish_attribute_bit(code);
  return bit != 0 && (attributes & bit) != 0;
}

std::uint32_t squish_set_attribute(std::uint32_t attributes, std::uint32_t code, bool on) {
  std::uint32_t bit = squish_attribute_bit(code);
  // A code that is not stored has bit 0, and both branches then return attributes as they came.
  return on ? (attributes | bit) : (attributes & ~bit);
}

void unpack_control_lines(const std::uint8_t* bytes, std::size_t size, std::string& text_out) {
  text_out.clear();
  std::string piece;
  // One SOH past the end closes the last piece.
  for (std::size_t i = 0; i <= size; ++i) {
    // The index test comes first, so bytes is not read at i == size, and a size of 0 reads
    // nothing.
    std::uint8_t c = i < size ? bytes[i] : kSoh;
    // Every piece from an SOH on is a line; the bytes in front of the
    // first SOH are one only when there are any (an empty control area,
    // the single zero byte, gives no line).
    if (c == kSoh && i != 0 && !piece.empty()) {
      text_out += piece;
      text_out += kCr;
      piece.clear();
    }
    // Runs after the flush, so an SOH becomes the first byte of its own line and counts towards
    // the limit. The bytes 1 'A' 1 'B' 0 give SOH A CR SOH B CR. The SOH added past the end lands
    // in piece and is dropped with it.
    if (c != 0 && piece.size() < kSquishMaxControlPiece) piece += static_cast<char>(c);
  }
}

// With a three-letter month the text has 19 characters, as in "05 Mar 24  09:07:03", which leaves
// one of the 20 bytes for the zero.
void format_squish_date_text(const MsgDateTime& date, std::uint8_t out[kSquishDateTextSize]) {
  ShortString text = two_digits(date.day);
  text += ' ';
  text += month_name(date.month);
  text += ' ';
  text += two_digits(short_year(date.year));
  text += "  ";
  text += two_digits(date.hour);
  text += ':';
  text += two_digits(date.minute);
  text += ':';
  text += two_digits(date.second);
  to_zero_field(text, out, kSquishDateTextSize);
}

bool squish_message_frame_fits(std::uint32_t offset, const SquishFrameHeader& frame,
                               std::uint64_t file_size) {
  // Summed in 64 bits, as an offset close to 4 GB would wrap in 32 and seem to fit. A frame at 256
  // with frame_size 300 needs a file of at least 256 + 28 + 300 = 584 bytes.
  std::uint64_t space = static_cast<std::uint64_t>(offset) + kSquishFrameHeaderSize;
  if (offset < kSquishBaseHeaderSize || space + frame.frame_size > file_size) return false;
  // As frame_size is already known to lie inside the file, this bounds used_size as well, the
  // number of bytes pack copies.
  if (frame.used_size > frame.frame_size) return false;
  // With a control_size of 1 the least used_size is 239. The sum is 64-bit, so a huge control_size
  // cannot wrap to a small number and pass.
  return frame.used_size >= kSquishMessageHeaderSize + static_cast<std::uint64_t>(frame.control_size);
}

}  // namespace qv
