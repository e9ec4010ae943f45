#include "tests/testutil/big_areas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {

namespace {

// The most one read_text or write_text call moves here.
constexpr std::size_t kPiece = 32768;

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

void store_messages(const std::string& dir, const std::string& area_id,
                    const std::vector<AreaMessage>& messages) {
  install_stream_factories();
  ScopedCwd in(dir);
  MessageBasePtr base;
  if (!open_or_create_message_base(area_id, base)) {
    ADD_FAILURE() << "cannot open or create " << area_id << ", error " << last_area_error();
    close_message_base(base);
    return;
  }
  base->set_area_class(kClassNetmail);
  for (const AreaMessage& m : messages) {
    if (!base->create_message()) {
      ADD_FAILURE() << "cannot create a message in " << area_id;
      break;
    }
    base->set_addresses(m.orig, m.dest, true);
    base->set_from_name(m.from);
    base->set_to_name(m.to);
    base->set_subject(m.subject);
    base->set_date_written(m.written);
    base->set_date_arrived(m.arrived);
    for (std::size_t i = 0; i < m.attributes.size(); ++i) {
      base->set_attribute(1u << i, m.attributes[i]);
    }
    // The control lines that the setters wrote are replaced by the text.
    base->seek_text(0);
    for (std::size_t at = 0; at < m.text.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, m.text.size() - at);
      base->write_text(m.text.data() + at, static_cast<std::uint16_t>(n));
    }
    base->truncate_text();
    if (static_cast<std::size_t>(base->text_size()) != m.text.size()) {
      ADD_FAILURE() << "the text of a message for " << area_id << " holds " << base->text_size()
                    << " bytes instead of " << m.text.size();
    }
    if (!base->write_message()) ADD_FAILURE() << "cannot store a message in " << area_id;
    base->close_message();
  }
  close_message_base(base);
}

std::vector<AreaMessage> load_messages(const std::string& dir, const std::string& area_id) {
  install_stream_factories();
  ScopedCwd in(dir);
  std::vector<AreaMessage> result;
  MessageBasePtr base;
  if (!open_message_base(area_id, base)) {
    ADD_FAILURE() << "cannot open " << area_id << ", error " << last_area_error();
    return result;
  }
  base->set_area_class(kClassNetmail);
  base->seek_from(1);
  while (base->has_current()) {
    if (!base->read_message()) {
      ADD_FAILURE() << "cannot read message " << base->current_number() << " of " << area_id;
      break;
    }
    AreaMessage m;
    ShortString text;
    base->get_from_name(text);
    m.from = text.str();
    base->get_to_name(text);
    m.to = text.str();
    base->get_subject(text);
    m.subject = text.str();
    base->get_addresses(m.orig, m.dest);
    base->get_date_written(m.written);
    base->get_date_arrived(m.arrived);
    for (std::size_t i = 0; i < m.attributes.size(); ++i) {
      m.attributes[i] = base->has_attribute(1u << i);
    }
    m.text.resize(static_cast<std::size_t>(std::max(base->text_size(), 0)));
    base->seek_text(0);
    for (std::size_t at = 0; at < m.text.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, m.text.size() - at);
      base->read_text(m.text.data() + at, static_cast<std::uint16_t>(n));
    }
    result.push_back(std::move(m));
    base->close_message();
    base->seek_next();
  }
  close_message_base(base);
  return result;
}

std::string text_difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const auto mismatch =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto at = static_cast<std::size_t>(mismatch.first - expected.begin());
  const std::size_t from = at < 16 ? 0 : at - 16;
  std::ostringstream out;
  out << "expected " << expected.size() << " bytes, got " << actual.size()
      << "; first difference at offset " << at << ": expected \"" << shown(expected, from, 48)
      << "\", got \"" << shown(actual, from, 48) << "\" (both from offset " << from << ")";
  return out.str();
}

std::optional<SquishStored> stored_squish(const std::string& base, std::size_t k) {
  const std::string index = read_file(base + ".SQI");
  const std::string data = read_file(base + ".SQD");
  if (index.size() < 12 * (k + 1)) return std::nullopt;
  const std::size_t frame = le32_at(index, 12 * k);
  // Frame header (28 bytes): used_size at 16, control_size at 20; then the
  // 238-byte message header, the control bytes, the body and a zero byte.
  if (frame + 28 > data.size()) return std::nullopt;
  const std::uint32_t used = le32_at(data, frame + 16);
  SquishStored s;
  s.control_size = le32_at(data, frame + 20);
  const std::size_t control_at = frame + 28 + 238;
  if (used < 238 + static_cast<std::uint64_t>(s.control_size) + 1 ||
      control_at + (used - 238) > data.size()) {
    return std::nullopt;
  }
  s.control = data.substr(control_at, s.control_size);
  s.body = data.substr(control_at + s.control_size, used - 238 - s.control_size - 1);
  return s;
}

std::optional<JamStored> stored_jam(const std::string& base, std::size_t k) {
  const std::string index = read_file(base + ".JDX");
  const std::string headers = read_file(base + ".JHR");
  const std::string texts = read_file(base + ".JDT");
  if (index.size() < 8 * (k + 1)) return std::nullopt;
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
