// The stored-message header of a *.MSG file: the 190 bytes at offset 0 of
// every message file, ahead of the message text. The header is a plain
// struct encoded and decoded field by field, so a header read and written
// back keeps every byte it held, including the bytes behind the zero of a
// text field and the fields this program does not use.
//
// Also here: the translation of attribute codes to the header's attribute
// bits with their FLAGS names, and the written-date text of the header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "msgbase/date_time.h"
#include "support/short_string.h"

namespace qv {

constexpr std::size_t kMsgFileHeaderSize = 190;

// Field widths; a text field holds at most width - 1 characters and a zero.
constexpr std::size_t kMsgFromNameSize = 36;
constexpr std::size_t kMsgToNameSize = 36;
constexpr std::size_t kMsgSubjectSize = 72;
constexpr std::size_t kMsgDateTextSize = 20;

struct MsgFileHeader {
  std::array<std::uint8_t, kMsgFromNameSize> from_name{};  // 0
  std::array<std::uint8_t, kMsgToNameSize> to_name{};      // 36
  std::array<std::uint8_t, kMsgSubjectSize> subject{};     // 72
  std::array<std::uint8_t, kMsgDateTextSize> date_text{};  // 144
  std::uint16_t times_read = 0;                            // 164
  std::uint16_t dest_node = 0;                             // 166
  std::uint16_t orig_node = 0;                             // 168
  std::uint16_t cost = 0;                                  // 170
  std::uint16_t orig_net = 0;                              // 172
  std::uint16_t dest_net = 0;                              // 174
  std::uint32_t date_written = 0;                          // 176, packed
  std::uint32_t date_arrived = 0;                          // 180, packed
  std::uint16_t reply_to = 0;                              // 184
  std::uint16_t attributes = 0;                            // 186
  std::uint16_t next_reply = 0;                            // 188
  friend bool operator==(const MsgFileHeader&, const MsgFileHeader&) = default;
};

// Writes exactly kMsgFileHeaderSize bytes to out.
void encode_msg_file_header(const MsgFileHeader& header, std::uint8_t* out);
// False, leaving header untouched, when fewer than kMsgFileHeaderSize bytes
// are available.
bool decode_msg_file_header(const std::uint8_t* in, std::size_t available,
                            MsgFileHeader& header);

// The bit of MsgFileHeader::attributes that stands for an attribute code:
// the code itself up to 0x0200, the code shifted one place up from 0x0400
// on (bit 0x0400 is never used). 0 for anything that is not one of the 15
// codes.
std::uint16_t msgdir_attribute_bit(std::uint32_t code);
// The three-letter name under which the attribute is mirrored in the FLAGS
// control line ("PVT", "HLD", ...), or an empty string when it has none.
const char* msgdir_flags_name(std::uint32_t code);

// True when a packed date of the header (date word first) can be a date a
// message arrived: day 1-31, month 1-12, hours 0-23, minutes 0-59, seconds
// 0-59, and a year after 1980. The header layout other programs write
// (FTS-0001's other variant, crashmail's) keeps the destination and origin
// zones at offset 176 and the two points at 180 instead of the packed
// dates: a zone or point number read as a date word is below 512, a date
// in 1980, which no message of a FidoNet system arrived on.
bool msgdir_packed_date_valid(std::uint32_t packed);

// "DD Mon YY  HH:MM:SS" and a zero byte, the rest of the field zero.
void format_msgdir_date_text(const MsgDateTime& date,
                             std::array<std::uint8_t, kMsgDateTextSize>& field);
// Reads a written-date text in any of the pictures "DD Mon YY  HH:MM:SS",
// "DD Mon YY HH:MM:SS", "Www DD Mon YY HH:MM" and "DD-MM-YY HH:MM:SS". Fields
// that cannot be read stay 0; the two-digit year is widened (70 or less is
// 2000 + year), so an unreadable text gives year 2000 and nothing else.
void parse_msgdir_date_text(const ShortString& text, MsgDateTime& date);

}  // namespace qv
