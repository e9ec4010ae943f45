// Record layouts of a Squish area: the base header at the start of the data
// file (.SQD), the frame header in front of every frame, the message header
// at the start of a message frame, and the index record (.SQI). Each record
// is a plain struct that is encoded and decoded field by field, so that a
// record read and written back keeps every byte it held, reserved ones too.
//
// Also here: the names of the three area files, the to-name hash of the
// index, the attribute translation, the turning of packed control lines back
// into text lines, and the written-date text of the message header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/date_time.h"
#include "msgbase/fido_address.h"
#include "support/short_string.h"

namespace qv {

// Record sizes on disk.
constexpr std::size_t kSquishBaseHeaderSize = 256;
constexpr std::size_t kSquishFrameHeaderSize = 28;
constexpr std::size_t kSquishMessageHeaderSize = 238;
constexpr std::size_t kSquishIndexRecordSize = 12;
// One uint32 per user index in the last-read file, at 4 x user index.
constexpr std::size_t kSquishLastReadEntrySize = 4;

// Field widths.
constexpr std::size_t kSquishBaseNameSize = 80;
constexpr std::size_t kSquishReserved2Size = 124;
constexpr std::size_t kSquishFromNameSize = 36;
constexpr std::size_t kSquishToNameSize = 36;
constexpr std::size_t kSquishSubjectSize = 72;
constexpr std::size_t kSquishReplyLinkCount = 9;
constexpr std::size_t kSquishDateTextSize = 20;

// Every frame this program writes carries this signature.
constexpr std::uint32_t kSquishFrameSignature = 0xAFAE4453;
// Set in every message this program creates; no attribute code maps to it.
constexpr std::uint32_t kSquishNewMessageAttribute = 0x20000;

// Values of SquishFrameHeader::frame_kind. Any other value is not a message.
enum SquishFrameKind : std::uint16_t {
  kSquishMessageFrame = 0,
  kSquishFreeFrame = 1,
};

// Longest control-line piece that unpack_control_lines puts on one text line.
constexpr std::size_t kSquishMaxControlPiece = 16383;
// Largest control_size a message may have to be read (control_size + 1 must
// not exceed 65520).
constexpr std::uint32_t kSquishMaxControlSize = 65519;
// Most bytes of control lines (without the closing zero byte) that one
// message stores, so that its control_size stays readable.
constexpr std::size_t kSquishMaxControlLines = kSquishMaxControlSize - 1;

// File name extensions of an area.
constexpr std::string_view kSquishDataExtension = "SQD";
constexpr std::string_view kSquishIndexExtension = "SQI";
constexpr std::string_view kSquishLastReadExtension = "SQL";

// 256 bytes at offset 0 of the data file.
struct SquishBaseHeader {
  std::uint16_t header_size = 0;                              // 0
  std::uint16_t reserved1 = 0;                                // 2
  std::uint32_t message_total = 0;                            // 4
  std::uint32_t high_message = 0;                             // 8
  std::uint32_t skip_count = 0;                               // 12
  std::uint32_t water_mark = 0;                               // 16
  std::uint32_t next_unique_id = 0;                           // 20
  std::array<std::uint8_t, kSquishBaseNameSize> base_name{};  // 24
  std::uint32_t first_message_frame = 0;                      // 104
  std::uint32_t last_message_frame = 0;                       // 108
  std::uint32_t first_free_frame = 0;                         // 112
  std::uint32_t last_free_frame = 0;                          // 116
  std::uint32_t end_of_file = 0;                              // 120
  std::uint32_t max_messages = 0;                             // 124
  std::uint16_t max_age_days = 0;                             // 128
  std::uint16_t frame_header_size = 0;                        // 130
  std::array<std::uint8_t, kSquishReserved2Size> reserved2{}; // 132
  friend bool operator==(const SquishBaseHeader&, const SquishBaseHeader&) = default;
};

// 28 bytes at the start of every frame.
struct SquishFrameHeader {
  std::uint32_t signature = 0;     // 0
  std::uint32_t next_link = 0;     // 4
  std::uint32_t prev_link = 0;     // 8
  std::uint32_t frame_size = 0;    // 12
  std::uint32_t used_size = 0;     // 16
  std::uint32_t control_size = 0;  // 20
  std::uint16_t frame_kind = 0;    // 24, a SquishFrameKind
  std::uint16_t reserved = 0;      // 26
  friend bool operator==(const SquishFrameHeader&, const SquishFrameHeader&) = default;
};

// 238 bytes at the start of a message frame's space (frame offset + 28).
// Text fields are zero-terminated, or fill the whole field.
struct SquishMessageHeader {
  std::uint32_t attributes = 0;                                  // 0
  std::array<std::uint8_t, kSquishFromNameSize> from_name{};     // 4
  std::array<std::uint8_t, kSquishToNameSize> to_name{};         // 40
  std::array<std::uint8_t, kSquishSubjectSize> subject{};        // 76
  FidoAddress orig_address;                                      // 148
  FidoAddress dest_address;                                      // 156
  std::uint32_t date_written = 0;                                // 164
  std::uint32_t date_arrived = 0;                                // 168
  std::uint16_t utc_offset = 0;                                  // 172
  std::uint32_t reply_to = 0;                                    // 174
  std::array<std::uint32_t, kSquishReplyLinkCount> reply_links{}; // 178
  std::uint32_t unique_id = 0;                                   // 214
  std::array<std::uint8_t, kSquishDateTextSize> date_text{};     // 218
  friend bool operator==(const SquishMessageHeader&, const SquishMessageHeader&) = default;
};

// 12 bytes per message in the index file.
struct SquishIndexRecord {
  std::uint32_t frame_offset = 0;  // 0
  std::uint32_t unique_id = 0;     // 4
  std::uint32_t to_hash = 0;       // 8
  friend bool operator==(const SquishIndexRecord&, const SquishIndexRecord&) = default;
};

// Encoders write exactly the record's size to out. Decoders return false,
// leaving the record untouched, when fewer than the record's size bytes are
// available.
void encode_squish_base_header(const SquishBaseHeader& header, std::uint8_t* out);
bool decode_squish_base_header(const std::uint8_t* in, std::size_t available,
                               SquishBaseHeader& header);
void encode_squish_frame_header(const SquishFrameHeader& frame, std::uint8_t* out);
bool decode_squish_frame_header(const std::uint8_t* in, std::size_t available,
                                SquishFrameHeader& frame);
void encode_squish_message_header(const SquishMessageHeader& header, std::uint8_t* out);
bool decode_squish_message_header(const std::uint8_t* in, std::size_t available,
                                  SquishMessageHeader& header);
void encode_squish_index_record(const SquishIndexRecord& record, std::uint8_t* out);
bool decode_squish_index_record(const std::uint8_t* in, std::size_t available,
                                SquishIndexRecord& record);

// The base header of a new, empty area at `path` (with or without its final
// '.'): empty chains, end_of_file 256, next_unique_id 1, base_name the path
// without its final '.', cut to 79 characters.
SquishBaseHeader new_base_header(const ShortString& path);

// path, a '.' unless path already ends with one, then ext ("SQD", "SQI" or
// "SQL").
ShortString squish_file_name(const ShortString& path, std::string_view ext);

// The to-name hash stored in SquishIndexRecord::to_hash. ASCII letters are
// taken in lower case; bit 31 of the result is always 0.
std::uint32_t squish_to_hash(std::string_view name);

// The bit of SquishMessageHeader::attributes that stands for an attribute
// code, or 0 for a code that a Squish message cannot store.
std::uint32_t squish_attribute_bit(std::uint32_t code);
// False for a code that is not stored.
bool squish_has_attribute(std::uint32_t attributes, std::uint32_t code);
// attributes with the code's bit set or cleared; unchanged for a code that
// is not stored.
std::uint32_t squish_set_attribute(std::uint32_t attributes, std::uint32_t code, bool on);

// Turns the control_size packed control-line bytes of a message back into
// text lines, replacing text_out. A new line starts before every SOH except
// one at the very first byte; zero bytes are dropped; every line ends with
// CR. Bytes in front of the first SOH form a line of their own when there
// are any, so the control area of a message without control lines (a lone
// zero byte) gives no line at all. A line longer than kSquishMaxControlPiece is cut to that length.
void unpack_control_lines(const std::uint8_t* bytes, std::size_t size, std::string& text_out);

// "DD Mon YY  HH:MM:SS" and a zero byte, the rest of the 20 bytes zero.
void format_squish_date_text(const MsgDateTime& date, std::uint8_t out[kSquishDateTextSize]);

// Whether the message frame at `offset` with this header can be read from a
// data file of file_size bytes: its frame space lies inside the file, and
// used_size is no more than frame_size and at least the message header and
// the control lines. Signature and frame kind are not looked at.
bool squish_message_frame_fits(std::uint32_t offset, const SquishFrameHeader& frame,
                               std::uint64_t file_size);

}  // namespace qv
