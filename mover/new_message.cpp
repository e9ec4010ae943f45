/*
 * Copies a message out of one message base into memory and writes such a copy into an area as a
 * new message. capture_message reads header fields, attributes and text; write_new_message creates
 * the message, sets the header, replaces the text, and then writes and closes it.
 */
#include "mover/new_message.h"

#include <algorithm>

namespace qv {

NewMessage capture_message(MessageBase& message) {
  NewMessage m;
  message.get_from_name(m.from_name);
  message.get_to_name(m.to_name);
  message.get_subject(m.subject);
  message.get_addresses(m.orig_address, m.dest_address);
  message.get_date_written(m.written);
  message.get_date_arrived(m.arrived);
  // Doubles the code each time, testing one attribute bit per pass.
  for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
    if (message.has_attribute(code)) m.attributes |= code;
  }
  Stream* stream = message.text_stream();
  const std::int32_t size = stream != nullptr ? stream->size() : 0;
  if (size > 0) {
    m.text.resize(static_cast<std::size_t>(size));
    stream->seek(0);
    std::size_t done = 0;
    while (done < m.text.size()) {
      const auto want = static_cast<std::uint16_t>(std::min<std::size_t>(m.text.size() - done, 32768));
      const std::uint16_t got = stream->read(m.text.data() + done, want);
      done += got;
      if (got < want) break;
    }
    // Drops the unread tail after a short read.
    m.text.resize(done);
  }
  return m;
}

bool write_new_message(MessageBase& area, const NewMessage& m) {
  area.set_area_class(kClassNetmail);
  if (!area.create_message()) return false;
  area.set_addresses(m.orig_address, m.dest_address, false);
  area.set_from_name(m.from_name);
  area.set_to_name(m.to_name);
  area.set_subject(m.subject);
  area.set_date_written(m.written);
  area.set_date_arrived(m.arrived);
  for (std::uint32_t code = kAttrPrivate; code <= kAttrFileUpdateRequest; code <<= 1) {
    // Clears bits as well as setting them, so attributes present after creation do not linger.
    area.set_attribute(code, (m.attributes & code) != 0);
  }
  // The text as held, whatever the setters wrote into it.
  area.seek_text(0);
  for (std::size_t at = 0; at < m.text.size(); at += 32768) {
    const std::size_t n = std::min<std::size_t>(32768, m.text.size() - at);
    area.write_text(m.text.data() + at, static_cast<std::uint16_t>(n));
  }
  area.truncate_text();
  // Comes after the text is replaced, which would otherwise discard whatever this setter changes
  // there.
  if (m.readdress) area.set_dest_address(m.dest_address);
  const bool written = area.write_message();
  area.close_message();
  return written;
}

}  // namespace qv
