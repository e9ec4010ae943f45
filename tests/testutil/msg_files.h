// Builds and takes apart *.MSG message files byte by byte, independently of
// the program's own message-base code, so that tests can lay out an area and
// check exactly what the program stored.
//
// File layout: a 190-byte header, the message text, one zero byte.
//
//   offset  width  field
//        0     36  from name        (text, zero-terminated unless it fills the field)
//       36     36  to name
//       72     72  subject
//      144     20  date text
//      164      2  times read
//      166      2  destination node
//      168      2  originating node
//      170      2  cost
//      172      2  originating net
//      174      2  destination net
//      176      4  date written     (packed: low word date, high word time)
//      180      4  date arrived
//      184      2  reply to
//      186      2  attributes
//      188      2  next reply
//
// All numbers are little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::test {

constexpr std::size_t kMsgHeaderSize = 190;

struct StoredMsg {
  std::string from;
  std::string to;
  std::string subject;
  std::string date_text;
  std::uint16_t times_read = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t cost = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint32_t date_written = 0;
  std::uint32_t date_arrived = 0;
  std::uint16_t reply_to = 0;
  std::uint16_t attributes = 0;
  std::uint16_t next_reply = 0;
  std::string text;          // the bytes between the header and the file's last byte
  std::string header_bytes;  // the raw 190 header bytes
  bool ends_with_zero = false;
};

// A complete message file: header, text and the trailing zero byte. A text
// field longer than its width is cut to the width and then holds no zero.
std::string build_msg(const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& date_text, std::uint16_t orig_net, std::uint16_t orig_node,
                      std::uint16_t dest_net, std::uint16_t dest_node, std::uint32_t date_written,
                      std::uint32_t date_arrived, std::uint16_t attributes, const std::string& text);

// Takes a message file apart; nothing when it is shorter than the header.
// The text is everything after the header except the file's last byte.
std::optional<StoredMsg> parse_msg(const std::string& bytes);

// The packed date of the header: day | month << 5 | (year - 1980) << 9 in the
// low word, seconds / 2 | minutes << 5 | hours << 11 in the high word.
std::uint32_t pack_msg_date(int year, int month, int day, int hour, int minute, int second);

// Little-endian 16-bit values as bytes, for "lastread" files.
std::string le16(std::uint16_t value);
std::uint16_t read_le16(const std::string& bytes, std::size_t offset);

}  // namespace qv::test
