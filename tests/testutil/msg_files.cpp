/*
 * Builds and takes apart a stored message: a header of kMsgHeaderSize bytes with fields at fixed
 * offsets, numbers low byte first, then the text and a closing zero byte. build_msg and parse_msg
 * each spell out the offsets, so a change to one needs the same change in the other.
 */
#include "tests/testutil/msg_files.h"

namespace qv::test {

namespace {

// A longer text is cut, and one that fills the field gets no zero: of 40 characters in a field of
// 36, the first 36 are stored.
void put_text(std::string& out, std::size_t offset, std::size_t width, const std::string& text) {
  std::size_t n = text.size() < width ? text.size() : width;
  for (std::size_t i = 0; i < n; ++i) out[offset + i] = text[i];
  // The rest of the field is already zero: a shorter text is terminated.
}

void put16(std::string& out, std::size_t offset, std::uint16_t v) {
  out[offset] = static_cast<char>(v & 0xFF);
  out[offset + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Takes the field up to its first zero, or whole when it has none, which matches what put_text
// writes for a full field.
std::string get_text(const std::string& in, std::size_t offset, std::size_t width) {
  std::string field = in.substr(offset, width);
  std::size_t zero = field.find('\0');
  return zero == std::string::npos ? field : field.substr(0, zero);
}

// Goes from the highest byte down, so the bytes 78 56 34 12 (hex) give 0x12345678.
std::uint32_t get32(const std::string& in, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[offset + i]);
  return v;
}

}  // namespace

std::string build_msg(const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& date_text, std::uint16_t orig_net, std::uint16_t orig_node,
                      std::uint16_t dest_net, std::uint16_t dest_node, std::uint32_t date_written,
                      std::uint32_t date_arrived, std::uint16_t attributes, const std::string& text) {
  // Starting from zeros terminates short texts and leaves the fields not set below, such as the
  // read count, cost and reply links, at 0.
  std::string out(kMsgHeaderSize, '\0');
  put_text(out, 0, 36, from);
  put_text(out, 36, 36, to);
  put_text(out, 72, 72, subject);
  put_text(out, 144, 20, date_text);
  // The order is not symmetrical: destination comes first for the nodes, origin first for the
  // nets.
  put16(out, 166, dest_node);
  put16(out, 168, orig_node);
  put16(out, 172, orig_net);
  put16(out, 174, dest_net);
  put32(out, 176, date_written);
  put32(out, 180, date_arrived);
  put16(out, 186, attributes);
  out += text;
  out += '\0';
  return out;
}

std::optional<StoredMsg> parse_msg(const std::string& bytes) {
  // With this size assured, the fixed header fields can be read without further checks.
  if (bytes.size() < kMsgHeaderSize) return std::nullopt;
  StoredMsg m;
  m.from = get_text(bytes, 0, 36);
  m.to = get_text(bytes, 36, 36);
  m.subject = get_text(bytes, 72, 72);
  m.date_text = get_text(bytes, 144, 20);
  m.times_read = read_le16(bytes, 164);
  m.dest_node = read_le16(bytes, 166);
  m.orig_node = read_le16(bytes, 168);
  m.cost = read_le16(bytes, 170);
  m.orig_net = read_le16(bytes, 172);
  m.dest_net = read_le16(bytes, 174);
  m.date_written = get32(bytes, 176);
  m.date_arrived = get32(bytes, 180);
  m.reply_to = read_le16(bytes, 184);
  m.attributes = read_le16(bytes, 186);
  m.next_reply = read_le16(bytes, 188);
  m.header_bytes = bytes.substr(0, kMsgHeaderSize);
  if (bytes.size() > kMsgHeaderSize) {
    // The last byte is taken as the terminator and kept out of the text: "Hi" and a zero give
    // "Hi". ends_with_zero records whether it really was zero.
    m.text = bytes.substr(kMsgHeaderSize, bytes.size() - kMsgHeaderSize - 1);
    m.ends_with_zero = bytes.back() == '\0';
  }
  return m;
}

// The date goes in the low half and the time in the high half. 2024-03-15 13:45:30 gives date
// 0x586F (44 << 9 | 3 << 5 | 15) and time 0x6DAF (13 << 11 | 45 << 5 | 15), together 0x6DAF586F.
// Seconds are halved, so 31 is stored like 30. The year has seven bits and must lie in 1980 to
// 2107.
std::uint32_t pack_msg_date(int year, int month, int day, int hour, int minute, int second) {
  std::uint32_t date = static_cast<std::uint32_t>(day) | static_cast<std::uint32_t>(month) << 5 |
                       static_cast<std::uint32_t>(year - 1980) << 9;
  std::uint32_t time = static_cast<std::uint32_t>(second / 2) |
                       static_cast<std::uint32_t>(minute) << 5 |
                       static_cast<std::uint32_t>(hour) << 11;
  return (date & 0xFFFF) | (time & 0xFFFF) << 16;
}

std::string le16(std::uint16_t value) {
  std::string s(2, '\0');
  put16(s, 0, value);
  return s;
}

std::uint16_t read_le16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

}  // namespace qv::test
