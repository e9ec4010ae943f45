/*
 * Builds sample messages, stores them in message areas and reads them back for comparison. Writing
 * and reading go through the MessageBase interface: an area is opened inside the given directory,
 * treated as netmail, walked or appended to message by message, and closed. read_all reports
 * trouble as a test failure, while list_area records it in its result. Both collect a message with
 * current_message, and the MSGID prefix in the sample texts has to match the one serial_of looks
 * for.
 */
#include "tests/testutil/areas.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msgbase/area_open.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "platform/env.h"
#include "tests/testutil/temp_dir.h"

namespace qv::test {

namespace {

// The most one read_text or write_text call moves.
constexpr std::size_t kPiece = 32768;

}  // namespace

AttributeSet attributes_of(std::uint32_t codes) {
  AttributeSet set{};
  // Bit i becomes entry i, so 0x0008 sets entry 3. Bits above the last entry are dropped.
  for (std::size_t i = 0; i < set.size(); ++i) set[i] = (codes >> i) & 1u;
  return set;
}

MsgDateTime msg_date(int year, int month, int day, int hour, int minute, int second) {
  MsgDateTime d;
  d.year = static_cast<std::uint16_t>(year);
  d.month = static_cast<std::uint16_t>(month);
  d.day = static_cast<std::uint16_t>(day);
  d.hour = static_cast<std::uint16_t>(hour);
  d.minute = static_cast<std::uint16_t>(minute);
  d.second = static_cast<std::uint16_t>(second);
  return d;
}

// The serial should be eight characters long, because serial_of takes exactly eight after the
// prefix: with "12" it would return the line end and the start of the INTL line too.
AreaMessage netmail(const std::string& to, const std::string& serial) {
  AreaMessage m;
  m.from = "John Doe";
  m.to = to;
  m.subject = "about " + serial;
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written = msg_date(2004, 2, 3, 4, 5, 6);
  m.arrived = msg_date(2004, 2, 3, 4, 5, 8);
  m.attributes = attributes_of(0x0008);
  m.text = "\x01MSGID: 2:5020/100 " + serial + "\r\x01INTL 2:5020/1 2:5020/100\rbody " + serial +
           "\r";
  return m;
}

// n must be a single digit to keep the serial at eight characters. With 10 the text would hold
// 5e0000010, which serial_of cuts to 5e000001, the serial of letter 1. n is also the day of both
// dates.
AreaMessage numbered_letter(const std::string& to, int n, std::uint32_t codes) {
  AreaMessage m;
  m.from = "John Doe";
  m.to = to;
  m.subject = "letter " + std::to_string(n);
  m.orig = {2, 5020, 100, 0};
  m.dest = {2, 5020, 1, 0};
  m.written = m.arrived = msg_date(2005, 6, n);
  m.attributes = attributes_of(codes);
  m.text = "\x01MSGID: 2:5020/100 5e00000" + std::to_string(n) +
           "\r\x01INTL 2:5020/1 2:5020/100\rletter number " + std::to_string(n) + "\r";
  return m;
}

std::uint32_t codes_of(const AttributeSet& set) {
  std::uint32_t codes = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i]) codes |= 1u << i;
  }
  return codes;
}

namespace {

void print_date(std::ostream& os, const MsgDateTime& d) {
  os << d.year << '-' << d.month << '-' << d.day << ' ' << d.hour << ':' << d.minute << ':'
     << d.second << '.' << d.hundredths;
}

// Spells out the control characters that message texts use, so that a failure prints on one line
// and a differing line end can be seen.
std::string visible(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\x01') {
      out += "^A";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const AreaMessage& m) {
  os << "{from \"" << m.from << "\" (" << format_address(m.orig).str() << "), to \"" << m.to
     << "\" (" << format_address(m.dest).str() << "), subject \"" << m.subject << "\", written ";
  print_date(os, m.written);
  os << ", arrived ";
  print_date(os, m.arrived);
  // std::hex stays in force on the stream, so std::dec must follow or later numbers would print in
  // hexadecimal.
  os << ", attributes 0x" << std::hex << codes_of(m.attributes) << std::dec << ", text \""
     << visible(m.text) << "\"}";
  return os;
}

void write_messages(const std::string& dir, const std::string& area_id,
                    const std::vector<AreaMessage>& messages, Addressing addressing) {
  platform::set_env(nullptr);
  // Area ids hold relative paths, so the directory has to be current before the area is opened and
  // until it is closed.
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
    // Replaces the whole text: it starts at 0, writes the pieces and cuts off whatever an earlier,
    // longer text left behind. Lengths are passed as 16-bit values, hence the pieces: 70000 bytes
    // go as 32768, 32768 and 4464.
    auto put_text = [&] {
      base->seek_text(0);
      for (std::size_t at = 0; at < m.text.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, m.text.size() - at);
        base->write_text(m.text.data() + at, static_cast<std::uint16_t>(n));
      }
      base->truncate_text();
    };
    if (addressing == Addressing::keep_msgid) {
      // The text goes in before the addresses so that its MSGID is already there to be kept. It is
      // written again below, after the other setters.
      put_text();
      base->set_addresses(m.orig, m.dest, false);
    } else if (addressing == Addressing::new_msgid) {
      base->set_addresses(m.orig, m.dest, true);
    }
    base->set_from_name(m.from);
    base->set_to_name(m.to);
    base->set_subject(m.subject);
    base->set_date_written(m.written);
    base->set_date_arrived(m.arrived);
    for (std::size_t i = 0; i < m.attributes.size(); ++i) {
      // Clear attributes are written as well as set ones, so the stored message does not depend on
      // what a new message starts with.
      base->set_attribute(1u << i, m.attributes[i]);
    }
    // The control lines that the setters wrote are replaced by the text.
    put_text();
    // Compares sizes before storing, which reveals a text that was cut short. The message is still
    // stored and the loop goes on.
    if (static_cast<std::size_t>(base->text_size()) != m.text.size()) {
      ADD_FAILURE() << "the text of a message for " << area_id << " holds " << base->text_size()
                    << " bytes instead of " << m.text.size();
    }
    if (!base->write_message()) ADD_FAILURE() << "cannot store a message in " << area_id;
    base->close_message();
  }
  close_message_base(base);
}

// Needs a message that read_message has loaded and close_message has not yet released. It moves
// the text position to the end of the text.
AreaMessage current_message(MessageBase& base) {
  AreaMessage m;
  ShortString text;
  base.get_from_name(text);
  m.from = text.str();
  base.get_to_name(text);
  m.to = text.str();
  base.get_subject(text);
  m.subject = text.str();
  base.get_addresses(m.orig, m.dest);
  base.get_date_written(m.written);
  base.get_date_arrived(m.arrived);
  for (std::size_t i = 0; i < m.attributes.size(); ++i) {
    m.attributes[i] = base.has_attribute(1u << i);
  }
  // A negative size counts as an empty text, since converting it to size_t would ask for an
  // enormous string.
  m.text.resize(static_cast<std::size_t>(std::max(base.text_size(), 0)));
  base.seek_text(0);
  for (std::size_t at = 0; at < m.text.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, m.text.size() - at);
    base.read_text(m.text.data() + at, static_cast<std::uint16_t>(n));
  }
  return m;
}

std::vector<AreaMessage> read_all(const std::string& dir, const std::string& area_id) {
  platform::set_env(nullptr);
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
      // Leaves the loop but still closes the area, and the messages read so far are returned.
      break;
    }
    result.push_back(current_message(*base));
    base->close_message();
    base->seek_next();
  }
  close_message_base(base);
  return result;
}

ListedArea list_area(const std::string& dir, const std::string& area_id) {
  platform::set_env(nullptr);
  ScopedCwd in(dir);
  ListedArea area;
  MessageBasePtr base;
  // This first base only answers whether the area exists and is disposed of before the area is
  // opened through a fresh one. The early returns leave the later fields at their defaults, so
  // exists without opened means that status holds the reason.
  if (!make_message_base(area_id, base)) return area;
  AreaKind kind;
  area.exists = base->area_exists(parse_area_id(area_id, kind));
  dispose_message_base(base);
  if (!area.exists) return area;
  if (!open_message_base(area_id, base)) {
    area.status = last_area_error();
    return area;
  }
  area.opened = true;
  base->set_area_class(kClassNetmail);
  base->seek_from(1);
  while (base->has_current()) {
    ListedMessage listed;
    listed.number = base->current_number();
    // An unreadable message stays in the list with its number and an empty content, and the walk
    // continues. Only a message that was read is closed.
    listed.readable = base->read_message();
    if (listed.readable) {
      listed.message = current_message(*base);
      listed.serial = serial_of(listed.message.text);
      base->close_message();
    }
    area.messages.push_back(listed);
    base->seek_next();
  }
  close_message_base(base);
  return area;
}

std::string hex_serial(std::uint32_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s(8, '0');
  // Fills from the right, four bits a digit, leaving zeros in front: 0x1f gives "0000001f".
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digits[v & 15];
  return s;
}

std::string serial_of(const std::string& text) {
  const std::string prefix = "\x01MSGID: 2:5020/100 ";
  std::size_t at = text.find(prefix);
  // npos is tested first because adding to it would wrap round. A text that ends before eight
  // characters have followed the prefix gives an empty string, not a partial serial.
  if (at == std::string::npos || text.size() < at + prefix.size() + 8) return "";
  return text.substr(at + prefix.size(), 8);
}

std::int32_t stored_lastread(const std::string& dir, const std::string& area_id,
                             std::int32_t user) {
  platform::set_env(nullptr);
  ScopedCwd in(dir);
  MessageBasePtr base;
  if (!open_message_base(area_id, base)) return -2;
  std::int32_t number = base->get_lastread(user);
  close_message_base(base);
  return number;
}

std::vector<std::string> subjects(const std::vector<AreaMessage>& messages) {
  std::vector<std::string> out;
  for (const AreaMessage& m : messages) out.push_back(m.subject);
  return out;
}

}  // namespace qv::test
