/*
 * Reads single messages straight out of Squish and JAM files by fixed offsets, and tells where two
 * long strings part. Both readers go the same way: load the files whole, check that the index
 * holds record k, take a little-endian offset from that record, check the header against the file
 * size, then cut the strings out. A bound that does not hold gives nullopt instead of a shortened
 * string, so an empty body stays distinct from a record that points outside its file.
 */
#include "tests/testutil/big_areas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {

namespace {

// Goes from the highest byte down: 34 12 00 00 gives 0x1234. The cast keeps bytes from 0x80 up
// from being sign-extended. Callers check beforehand that offset + 4 lies within bytes.
std::uint32_t le32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

// Printable form of a few bytes: other bytes as \xNN.
std::string shown(const std::string& bytes, std::size_t from, std::size_t count) {
  std::ostringstream out;
  const std::size_t end = std::min(bytes.size(), from + count);
  for (std::size_t i = from; i < end; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out << static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  return out.str();
}

}  // namespace



std::string text_difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  // Stops at the end of the shorter text, so when one is the start of the other, the offset is the
  // shorter length.
  const auto mismatch =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto at = static_cast<std::size_t>(mismatch.first - expected.begin());
  // Up to 16 common bytes lead in: a mismatch at 100 shows 84..131, one at 5 shows from 0.
  const std::size_t from = at < 16 ? 0 : at - 16;
  std::ostringstream out;
  out << "expected " << expected.size() << " bytes, got " << actual.size()
      << "; first difference at offset " << at << ": expected \"" << shown(expected, from, 48)
      << "\", got \"" << shown(actual, from, 48) << "\" (both from offset " << from << ")";
  return out.str();
}

std::string area_file(const std::string& base, std::string ext) {
  const std::size_t slash = base.rfind('/');
  const std::string name = base.substr(slash == std::string::npos ? 0 : slash + 1);
  // One small letter in the last path component is enough: "Area1" takes ".sqd", "AREA1" keeps
  // ".SQD".
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return base + ext;
}

std::optional<SquishStored> stored_squish(const std::string& base, std::size_t k) {
  const std::string index = read_file(area_file(base, ".SQI"));
  const std::string data = read_file(area_file(base, ".SQD"));
  if (index.size() < 12 * (k + 1)) return std::nullopt;
  const std::size_t frame = le32_at(index, 12 * k);
  // Frame header (28 bytes): used_size at 16, control_size at 20; then the
  // 238-byte message header, the control bytes, the body and a zero byte.
  if (frame + 28 > data.size()) return std::nullopt;
  const std::uint32_t used = le32_at(data, frame + 16);
  SquishStored s;
  s.control_size = le32_at(data, frame + 20);
  const std::size_t control_at = frame + 28 + 238;
  // Added in 64 bits, so a huge control_size cannot wrap round and pass. With used 300 and
  // control_size 10, the body is 300 - 238 - 10 - 1 = 51 bytes.
  if (used < 238 + static_cast<std::uint64_t>(s.control_size) + 1 ||
      control_at + (used - 238) > data.size()) {
    return std::nullopt;
  }
  s.control = data.substr(control_at, s.control_size);
  s.body = data.substr(control_at + s.control_size, used - 238 - s.control_size - 1);
  return s;
}

std::optional<JamStored> stored_jam(const std::string& base, std::size_t k) {
  const std::string index = read_file(area_file(base, ".JDX"));
  const std::string headers = read_file(area_file(base, ".JHR"));
  const std::string texts = read_file(area_file(base, ".JDT"));
  if (index.size() < 8 * (k + 1)) return std::nullopt;
  // The offset is the second half of the 8-byte record: for k = 2 it is read at byte 20.
  const std::size_t header = le32_at(index, 8 * k + 4);
  // Message header (76 bytes): subfield_length at 8, text_offset at 60,
  // text_length at 64.
  if (header + 76 > headers.size()) return std::nullopt;
  JamStored j;
  j.subfield_length = le32_at(headers, header + 8);
  const std::size_t offset = le32_at(headers, header + 60);
  const std::size_t length = le32_at(headers, header + 64);
  if (offset + length > texts.size()) return std::nullopt;
  j.text = texts.substr(offset, length);
  return j;
}

}  // namespace qv::test
