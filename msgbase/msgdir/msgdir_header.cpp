/*
 * Translates the header of a *.MSG file between raw bytes and MsgFileHeader, one field at a time
 * at fixed offsets, so struct padding never reaches the disk. The encoder and the decoder repeat
 * the same offsets and must change together. Beside them stand helpers that keep no state, for
 * attribute codes, the written-date text and the packed dates.
 */
#include "msgbase/msgdir/msgdir_header.h"

#include <cstring>
#include <string_view>

#include "msgbase/le_codec.h"
#include "msgbase/message_base.h"
#include "msgbase/zstring.h"
#include "support/strings.h"

namespace qv {

namespace {

template <std::size_t N>
void put_bytes(std::uint8_t* out, const std::array<std::uint8_t, N>& field) {
  std::memcpy(out, field.data(), N);
}

template <std::size_t N>
void get_bytes(const std::uint8_t* in, std::array<std::uint8_t, N>& field) {
  std::memcpy(field.data(), in, N);
}

// The number in word n of s; a word that is not a number gives 0.
std::int32_t number_word(int n, const ShortString& s, std::string_view delimiters) {
  return parse_int(extract_word(n, s, delimiters));
}

}  // namespace

void encode_msg_file_header(const MsgFileHeader& h, std::uint8_t* out) {
  put_bytes(out + 0, h.from_name);
  put_bytes(out + 36, h.to_name);
  put_bytes(out + 72, h.subject);
  put_bytes(out + 144, h.date_text);
  // The four texts take 36 + 36 + 72 + 20 = 164 bytes, so the numbers begin here; the last one
  // ends at 190.
  put_u16(out + 164, h.times_read);
  put_u16(out + 166, h.dest_node);
  put_u16(out + 168, h.orig_node);
  put_u16(out + 170, h.cost);
  put_u16(out + 172, h.orig_net);
  put_u16(out + 174, h.dest_net);
  put_u32(out + 176, h.date_written);
  put_u32(out + 180, h.date_arrived);
  put_u16(out + 184, h.reply_to);
  put_u16(out + 186, h.attributes);
  put_u16(out + 188, h.next_reply);
}

bool decode_msg_file_header(const std::uint8_t* in, std::size_t available, MsgFileHeader& h) {
  // One test up front covers every read below, the last of which takes bytes 188 and 189.
  if (in == nullptr || available < kMsgFileHeaderSize) return false;
  get_bytes(in + 0, h.from_name);
  get_bytes(in + 36, h.to_name);
  get_bytes(in + 72, h.subject);
  get_bytes(in + 144, h.date_text);
  h.times_read = get_u16(in + 164);
  h.dest_node = get_u16(in + 166);
  h.orig_node = get_u16(in + 168);
  h.cost = get_u16(in + 170);
  h.orig_net = get_u16(in + 172);
  h.dest_net = get_u16(in + 174);
  h.date_written = get_u32(in + 176);
  h.date_arrived = get_u32(in + 180);
  h.reply_to = get_u16(in + 184);
  h.attributes = get_u16(in + 186);
  h.next_reply = get_u16(in + 188);
  return true;
}

std::uint16_t msgdir_attribute_bit(std::uint32_t code) {
  // code & (code - 1) drops the lowest set bit, so a combination such as 0x0300 leaves 0x0200 and
  // is refused.
  if (code == 0 || (code & (code - 1)) != 0 || code > kAttrFileUpdateRequest) return 0;
  return static_cast<std::uint16_t>(code <= kAttrHold ? code : code << 1);
}

// The whole code is compared, so two attributes joined in one value match no case and give the
// empty string.
const char* msgdir_flags_name(std::uint32_t code) {
  switch (code) {
    case kAttrPrivate: return "PVT";
    case kAttrCrash: return "CRA";
    case kAttrReceived: return "RCV";
    case kAttrSent: return "SNT";
    case kAttrFileAttached: return "FIL";
    case kAttrKillSent: return "K/S";
    case kAttrHold: return "HLD";
    case kAttrFileRequest: return "FRQ";
    case kAttrReturnReceiptRequest: return "RRQ";
    default: return "";
  }
}

void format_msgdir_date_text(const MsgDateTime& d, std::array<std::uint8_t, kMsgDateTextSize>& field) {
  ShortString text = two_digits(d.day) + " " + month_name(d.month) + " " +
                     two_digits(short_year(d.year)) + "  " + two_digits(d.hour) + ":" +
                     two_digits(d.minute) + ":" + two_digits(d.second);
  // With a three-letter month the text is 19 characters, which together with the zero fill the
  // 20-byte field exactly.
  to_zero_field(text, field.data(), field.size());
}

void parse_msgdir_date_text(const ShortString& text, MsgDateTime& date) {
  date = MsgDateTime{};
  // Character at position p, counted from 1; 0 beyond the end, which is
  // neither a blank nor '-'.
  auto at = [&text](std::size_t p) -> char { return p <= text.size() ? text[p - 1] : '\0'; };
  std::int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;

  // The separator after the first part picks the picture; a text that fits none leaves all six
  // numbers 0.
  if (at(3) == ' ') {
    // DD Mon YY  HH:MM:SS, or with one blank before the time.
    day = number_word(1, text, " ");
    month = month_number(extract_word(2, text, " "));
    year = number_word(3, text, " ");
    // With two blanks the second is at position 11 and the time starts at offset 11; with one,
    // position 11 is already the hour's first digit, at offset 10.
    ShortString time = text.substr(at(11) == ' ' ? 11 : 10);
    hour = number_word(1, time, ":");
    minute = number_word(2, time, ":");
    // The blank delimits here too, so that anything after the seconds stays out of the number.
    second = number_word(3, time, " :");
  } else if (at(4) == ' ') {
    // Www DD Mon YY HH:MM
    ShortString rest = text.substr(4);
    day = number_word(1, rest, " ");
    month = month_number(extract_word(2, rest, " "));
    year = number_word(3, rest, " ");
    // "05 Mar 24 " is ten characters, so the time starts at offset 10; this picture has no seconds
    // and leaves them 0.
    ShortString time = rest.substr(10);
    hour = number_word(1, time, ":");
    minute = number_word(2, time, ":");
  } else if (at(3) == '-') {
    // DD-MM-YY HH:MM:SS
    ShortString spaced = text;
    // With hyphens and colons made blanks, "05-03-24 10:20:30" splits into 5, 3, 24, 10, 20 and
    // 30.
    for (std::size_t i = 0; i < spaced.size(); ++i) {
      if (spaced[i] == '-' || spaced[i] == ':') spaced.set(i, ' ');
    }
    day = number_word(1, spaced, " ");
    month = number_word(2, spaced, " ");
    year = number_word(3, spaced, " ");
    hour = number_word(4, spaced, " ");
    minute = number_word(5, spaced, " ");
    second = number_word(6, spaced, " ");
  }

  date.day = static_cast<std::uint16_t>(day);
  date.month = static_cast<std::uint16_t>(month);
  date.year = static_cast<std::uint16_t>(long_year(year));
  date.hour = static_cast<std::uint16_t>(hour);
  date.minute = static_cast<std::uint16_t>(minute);
  date.second = static_cast<std::uint16_t>(second);
}

bool msgdir_packed_date_valid(std::uint32_t packed) {
  const std::uint32_t date = packed & 0xFFFF, time = packed >> 16;
  // The day is in bits 0-4, the month in bits 5-8 and the years since 1980 from bit 9: 0x2821 is 1
  // January 2000.
  const std::uint32_t day = date & 31, month = (date >> 5) & 15;
  const std::uint32_t seconds = (time & 31) * 2, minutes = (time >> 5) & 63, hours = time >> 11;
  // 0x200 is a one in the year bits, so 1981 is the first year accepted. Seconds are stored
  // halved, and 30 or 31 would mean 60 or 62.
  return date >= 0x200 && day >= 1 && month >= 1 && month <= 12 && hours <= 23 && minutes <= 59 &&
         seconds <= 59;
}

}  // namespace qv
