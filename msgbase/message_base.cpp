/*
 * Steps through the messages of an area and reads and edits the text of the current one line by
 * line, on top of storage operations that a derived class supplies. The text is a stream, owned or
 * borrowed; when it is a MemoryStream, memory_text_ points at the same object and lines are found
 * in place, otherwise they are read in pieces. A search for a control line leaves its bounds in
 * kludge_line_start_ and kludge_line_end_, which the editing methods then replace or remove.
 * Addresses come from running the control lines over a start value. Results kept about a memory
 * text hold for one version of it.
 */
#include "msgbase/message_base.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/zstring.h"
#include "platform/platform.h"
#include "support/log_file.h"
#include "support/paths_shown.h"
#include "support/version.h"
#include "support/strings.h"

namespace qv {

namespace {

// Size of the line buffers of replacing, deleting and the insertion point.
constexpr std::int16_t kLongLine = 16384;
// A piece of text read at a time while a line is looked for: most lines end
// within the first.
constexpr std::int32_t kReadPiece = 256;

// The line buffer of kLongLine bytes that replacing, deleting and the
// insertion point look for lines with (one at a time; none of them calls
// another while it uses it). The line operations write its ending zero
// themselves, so it is never cleared.
char* long_line_buffer() {
  // One buffer serves all objects, and a search overwrites it, so a line passed in to be written
  // must not lie in it. The editing methods use the bounds a search leaves, not what stands here.
  static char buffer[kLongLine];
  return buffer;
}

// The address code compares these with the first 7 characters of a line for kMsgid and the first 5
// for the other three; a prefix that changes in length needs those numbers changed with it.
constexpr std::string_view kMsgid = kMsgidPrefix;
constexpr std::string_view kIntl = kIntlPrefix;
constexpr std::string_view kFmpt = kFmptPrefix;
constexpr std::string_view kTopt = kToptPrefix;

}  // namespace

MessageBase::MessageBase() = default;

MessageBase::~MessageBase() = default;

// ---------------------------------------------------------------- abstract

void MessageBase::destroy(bool free) {
  // With `free` the object must have come from new, and nothing may touch it after this call.
  if (free) delete this;
}

// From here to set_lastread the bodies end in runtime error 217 and give no value: a class has to
// override what is called on it. seek_next, for one, needs highest_number and message_exists.
bool MessageBase::open_area(const ShortString&) { QV_RUNTIME_ERROR(217); }
bool MessageBase::create_area(const ShortString&) { QV_RUNTIME_ERROR(217); }
bool MessageBase::area_exists(const ShortString&) { QV_RUNTIME_ERROR(217); }
void MessageBase::close_area() { QV_RUNTIME_ERROR(217); }
bool MessageBase::message_exists(std::int32_t) { QV_RUNTIME_ERROR(217); }
std::int32_t MessageBase::current_id() { QV_RUNTIME_ERROR(217); }
void MessageBase::seek_id(std::int32_t) { QV_RUNTIME_ERROR(217); }
bool MessageBase::read_message() { QV_RUNTIME_ERROR(217); }
bool MessageBase::read_message_kludges() { QV_RUNTIME_ERROR(217); }
bool MessageBase::close_message() { QV_RUNTIME_ERROR(217); }
std::int32_t MessageBase::highest_number() { QV_RUNTIME_ERROR(217); }
std::int32_t MessageBase::message_count() { QV_RUNTIME_ERROR(217); }
void MessageBase::get_from_name(ShortString&) { QV_RUNTIME_ERROR(217); }
void MessageBase::get_to_name(ShortString&) { QV_RUNTIME_ERROR(217); }
void MessageBase::get_subject(ShortString&) { QV_RUNTIME_ERROR(217); }
void MessageBase::set_from_name(const ShortString&) { QV_RUNTIME_ERROR(217); }
void MessageBase::set_to_name(const ShortString&) { QV_RUNTIME_ERROR(217); }
void MessageBase::set_subject(const ShortString&) { QV_RUNTIME_ERROR(217); }
bool MessageBase::has_attribute(std::uint32_t) { QV_RUNTIME_ERROR(217); }
void MessageBase::set_attribute(std::uint32_t, bool) { QV_RUNTIME_ERROR(217); }
void MessageBase::get_date_written(MsgDateTime&) { QV_RUNTIME_ERROR(217); }
void MessageBase::get_date_arrived(MsgDateTime&) { QV_RUNTIME_ERROR(217); }
void MessageBase::set_date_written(const MsgDateTime&) { QV_RUNTIME_ERROR(217); }
void MessageBase::set_date_arrived(const MsgDateTime&) { QV_RUNTIME_ERROR(217); }
bool MessageBase::write_message() { QV_RUNTIME_ERROR(217); }
bool MessageBase::write_header() { QV_RUNTIME_ERROR(217); }
bool MessageBase::create_message() { QV_RUNTIME_ERROR(217); }
bool MessageBase::delete_message() { QV_RUNTIME_ERROR(217); }
std::int32_t MessageBase::get_lastread(std::int32_t) { QV_RUNTIME_ERROR(217); }
void MessageBase::set_lastread(std::int32_t, std::int32_t) { QV_RUNTIME_ERROR(217); }

// ---------------------------------------------------------------- navigation

std::int32_t MessageBase::current_number() { return current_number_; }

// Steps to just before `number`, so that seek_next tests that number first: 5 stores 4 and looks
// at 5, then 6. Zero and negative numbers start the search at 1.
void MessageBase::seek_from(std::int32_t number) {
  set_current_number(number > 0 ? number - 1 : 0);
  seek_next();
}

void MessageBase::seek_next() {
  for (;;) {
    // Added in 64 bits, so that a current number of 2147483647 gives a value above the highest
    // number instead of overflowing.
    std::int64_t next = static_cast<std::int64_t>(current_number()) + 1;
    // The highest number is asked for again on each pass. Running past it leaves 0, the mark for
    // no current message.
    if (next > highest_number()) {
      set_current_number(0);
      return;
    }
    // Stored before the test, because the next pass counts on from current_number when this
    // message is missing.
    set_current_number(static_cast<std::int32_t>(next));
    if (message_exists(static_cast<std::int32_t>(next))) return;
  }
}

// The mirror of seek_next, with gaps in the numbering skipped downwards. From 1, or from 0 when
// there is no current message, it ends at 0.
void MessageBase::seek_previous() {
  for (;;) {
    std::int32_t prev = current_number() - 1;
    if (prev < 1) {
      set_current_number(0);
      return;
    }
    set_current_number(prev);
    if (message_exists(prev)) return;
  }
}

bool MessageBase::has_current() { return current_number() != 0; }

// ---------------------------------------------------------------- addresses

void MessageBase::scan_addresses(FidoAddress* orig, FidoAddress* dest) {
  // The control lines are applied in text order on top of what the caller passed in, so a later
  // line wins over an earlier one, and an address that no line speaks of comes back unchanged.
  // Either pointer may be null. The text position is not kept.
  Stream& t = text();
  t.seek(0);
  if (memory_text_ == nullptr) {
    // Lines are read as read_line reads them, and each control line is
    // applied as it comes (to both addresses: each depends on its own
    // lines alone).
    char buffer[256];
    while (!text_at_end()) {
      read_line_buffer(buffer, sizeof buffer);
      if (buffer[0] != kSoh) continue;
      const ShortString line(std::string_view(buffer, zero_length(buffer)));
      if (orig) apply_orig_kludge(line, *orig);
      if (dest) apply_dest_kludge(line, *dest);
    }
    // Nothing is remembered for a text outside memory; the cleared pointer makes the next scan of
    // a memory text take its version anew.
    control_lines_text_ = nullptr;
    return;
  }
  // What the control lines make of an address depends only on the lines and
  // on the address they start from: an answer given for the same lines and
  // the same start is given again.
  if (control_lines_text_ != memory_text_ || control_lines_version_ != memory_text_->version()) {
    control_lines_text_ = memory_text_;
    control_lines_version_ = memory_text_->version();
  }
  // Both remembered answers belong to one version of the lines; a new version drops them together.
  if (resolved_version_ != control_lines_version_) {
    orig_resolved_ = dest_resolved_ = false;
    resolved_version_ = control_lines_version_;
  }
  // Keeps one pair of start and result for each address. If a start with point 0 came out with
  // point 5, asking again with point 0 gives point 5 without reading a line, while a start with
  // point 3 runs the lines again.
  const auto resolve = [&](FidoAddress& addr, bool& resolved, FidoAddress& from, FidoAddress& to,
                           bool is_orig) {
    if (resolved && from == addr) {
      addr = to;
      return;
    }
    // Saved before the loop, since the lines change addr in place.
    from = addr;
    // The lines as read_line gives them (cut to 255 characters).
    for (const std::int32_t start : control_starts()) {
      const ShortString line = control_line_at(start);
      if (is_orig) {
        apply_orig_kludge(line, addr);
      } else {
        apply_dest_kludge(line, addr);
      }
    }
    to = addr;
    resolved = true;
  };
  if (orig) resolve(*orig, orig_resolved_, orig_from_, orig_to_, true);
  if (dest) resolve(*dest, dest_resolved_, dest_from_, dest_to_, false);
  t.seek(t.size());  // where reading every line leaves it
}

void MessageBase::get_orig_address(FidoAddress& addr) { scan_addresses(&addr, nullptr); }

void MessageBase::get_dest_address(FidoAddress& addr) { scan_addresses(nullptr, &addr); }

// One scan serves both, so a text outside memory is read through once instead of twice.
void MessageBase::get_addresses(FidoAddress& orig, FidoAddress& dest) {
  scan_addresses(&orig, &dest);
}

// Rewrites the kMsgidPrefix line with the new address. Unless a new one is asked for, the serial
// is carried over as the third word of the old line, behind prefix and address; without an old
// line a fresh serial is made. The old line has to be read before set_kludge replaces it.
void MessageBase::set_orig_address(const FidoAddress& addr, bool new_msgid) {
  ShortString old_line;
  ShortString line = ShortString(kMsgidPrefix) + " " + format_address(addr) + " ";
  if (!new_msgid && get_kludge(kMsgidPrefix, old_line)) {
    line += extract_word(3, old_line, " ");
  } else {
    line += new_msgid_serial();
  }
  set_kludge(kMsgidPrefix, line);
  set_orig_address_lines(addr);
}

void MessageBase::set_orig_address_lines(const FidoAddress& addr) {
  // The lines below are kept in netmail areas alone; elsewhere the address stands in the
  // kMsgidPrefix line and nothing more is written.
  if (!has_area_flag(kAreaNetmail)) return;
  FidoAddress dest;
  // The kIntlPrefix line holds both addresses, so the other one is read from the text before the
  // line is replaced. The destination goes first: apply_dest_kludge takes word 2 and
  // apply_orig_kludge word 3.
  get_dest_address(dest);
  set_kludge(kIntlPrefix, ShortString(kIntlPrefix) + " " + format_address_3d(dest) + " " +
                              format_address_3d(addr));
  // Point 0 is told by the absence of the line. One left from an earlier address would still be
  // applied by apply_orig_kludge and bring the old point back.
  if (addr.point == 0) {
    delete_kludge(kFmptPrefix);
  } else {
    set_kludge(kFmptPrefix, ShortString(kFmptPrefix) + " " + int_to_text(addr.point));
  }
}

// The counterpart of set_orig_address_lines: the origin is read back from the text and written
// again as the second address, and the destination's point gets its own line or loses it.
void MessageBase::set_dest_address(const FidoAddress& addr) {
  if (!has_area_flag(kAreaNetmail)) return;
  FidoAddress orig;
  get_orig_address(orig);
  set_kludge(kIntlPrefix, ShortString(kIntlPrefix) + " " + format_address_3d(addr) + " " +
                              format_address_3d(orig));
  if (addr.point == 0) {
    delete_kludge(kToptPrefix);
  } else {
    set_kludge(kToptPrefix, ShortString(kToptPrefix) + " " + int_to_text(addr.point));
  }
}

// In netmail the kIntlPrefix line is written twice: first with the new origin and the destination
// found in the text, then with the new destination and the origin read back. In other areas the
// destination is not stored at all.
void MessageBase::set_addresses(const FidoAddress& orig, const FidoAddress& dest, bool new_msgid) {
  set_orig_address(orig, new_msgid);
  set_dest_address(dest);
}

// Changes addr when the line is one of the three that speak of the origin, and leaves it alone
// otherwise.
void MessageBase::apply_orig_kludge(const ShortString& line, FidoAddress& addr) {
  if (line.view().substr(0, 7) == kMsgid) {
    parse_address(extract_word(2, line, " "), addr);
  }
  if (line.view().substr(0, 5) == kIntl) {
    // The point has its own line, so it is put back after parsing. If an earlier line gave point
    // 7, the address becomes the one named here and the point stays 7, whatever parse_address does
    // to it.
    std::int16_t point = addr.point;
    parse_address(extract_word(3, line, " "), addr);
    addr.point = point;
  } else if (line.view().substr(0, 5) == kFmpt) {
    // Keeps the low 16 bits: 65537 gives point 1, and 40000 is stored in the signed field as
    // -25536.
    addr.point = static_cast<std::int16_t>(parse_int(extract_word(2, line, " ")) & 0xFFFF);
  }
}

// Works as apply_orig_kludge does, with word 2 of the kIntl line and the kTopt line for the point.
// The kMsgid line plays no part, as it carries the sender's address.
void MessageBase::apply_dest_kludge(const ShortString& line, FidoAddress& addr) {
  if (line.view().substr(0, 5) == kIntl) {
    std::int16_t point = addr.point;
    parse_address(extract_word(2, line, " "), addr);
    addr.point = point;
  } else if (line.view().substr(0, 5) == kTopt) {
    addr.point = static_cast<std::int16_t>(parse_int(extract_word(2, line, " ")) & 0xFFFF);
  }
}

// ---------------------------------------------------------------- text lines

Stream& MessageBase::text() {
  // Callers use the result unchecked: without a stream this ends in runtime error 210.
  if (text_stream_ == nullptr) QV_RUNTIME_ERROR(210);
  return *text_stream_;
}

// Reads up to a CR or a zero byte and takes an LF right behind it along; an LF elsewhere is an
// ordinary character. From "AB", CR, LF, "CD" the first call gives "AB" and leaves position 4. A
// line longer than capacity - 1 is cut in the buffer but still read to its end, so the next call
// starts on the next line. With capacity 0 the line is skipped and nothing is stored.
void MessageBase::read_line_buffer(char* buffer, std::int16_t capacity) {
  Stream& t = text();
  std::int32_t usable = capacity > 0 ? capacity - 1 : 0;
  std::int32_t length = 0;
  if (capacity > 0) buffer[0] = '\0';
  if (memory_text_ != nullptr) {
    // The same, on the bytes of the memory stream in place.
    TextLine line;
    // At the end of the text the buffer is left as "" and the position does not move.
    if (!memory_line(memory_text_->at(), line)) return;
    copy_line(line, buffer, capacity);
    memory_text_->move_to(line.next);
    return;
  }
  std::int32_t size = t.size();
  std::int32_t pos = t.position();
  std::uint8_t piece[kReadPiece];
  while (pos >= 0 && pos < size) {
    // At most 256 bytes, so the count fits the 16 bits that read takes.
    auto n = static_cast<std::uint16_t>(std::min(kReadPiece, size - pos));
    t.seek(pos);
    std::uint16_t got = t.read(piece, n);
    if (got == 0) {
      // The stream gives nothing more (a failing file): the text ends here,
      // so that no caller reading up to the end is left on the same spot.
      pos = size;
      break;
    }
    for (std::uint16_t i = 0; i < got; ++i) {
      std::uint8_t c = piece[i];
      if (c == 13 || c == 0) {
        // The byte behind the line end is read on its own, because it may lie outside this piece:
        // with the CR at index 255 the LF would be the first byte of the next one.
        std::int32_t after = pos + i + 1;
        if (after < size) {
          std::uint8_t next = 0;
          t.seek(after);
          if (t.read(&next, 1) == 1 && next == 10) ++after;
        }
        if (capacity > 0) buffer[length] = '\0';
        // The piece was read beyond the line, so the stream is set back to where the next line
        // begins.
        t.seek(after);
        return;
      }
      if (length < usable) buffer[length++] = static_cast<char>(c);
    }
    pos += got;
  }
  if (capacity > 0) buffer[length] = '\0';
  // Reached when the text ends without a line end. A position that was already beyond the end
  // stays where it was.
  t.seek(std::max(pos, t.position()));
}

// Gives the position of the next `c` at or behind pos, or the text length when there is none. A
// search from 10 that found 50 answers for 10 to 50; 51 searches again. Since "none" is kept as
// well, walking forward through a text without zero bytes looks for one a single time instead of
// once for each line. pos must lie within the text.
std::int32_t MessageBase::next_byte(std::uint8_t c, std::int32_t pos, NextByte& cache) {
  // A search from `from` that found `at` also answers for any pos between.
  if (cache.text == memory_text_ && cache.version == memory_text_->version() &&
      cache.from <= pos && pos <= cache.at) {
    return cache.at;
  }
  const std::int32_t size = memory_text_->length();
  const std::uint8_t* bytes = memory_text_->bytes();
  const void* found = std::memchr(bytes + pos, c, static_cast<std::size_t>(size - pos));
  cache.text = memory_text_;
  cache.version = memory_text_->version();
  cache.from = pos;
  cache.at = found ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - bytes) : size;
  return cache.at;
}

// Describes the line that starts at pos without moving the stream; callers go on from line.next.
// On false, at or beyond the end, `line` is left as it was.
bool MessageBase::memory_line(std::int32_t pos, TextLine& line) {
  const std::int32_t size = memory_text_->length();
  if (pos < 0 || pos >= size) return false;
  // Whichever comes first ends the line; with neither left, both give the text length.
  const std::int32_t end = std::min(next_byte(13, pos, next_cr_), next_byte(0, pos, next_zero_));
  line = line_ending_at(memory_text_->bytes(), size, pos, end);
  return true;
}

MessageBase::TextLine MessageBase::line_ending_at(const std::uint8_t* bytes, std::int32_t size,
                                                  std::int32_t pos, std::int32_t end) {
  // For "AB", CR, LF, "CD" with pos 0 and end 2 the length is 2 and next is 4; for the last line,
  // with pos 4 and end 6, next is 6. As pos lies before the end of the text, next is always
  // greater than pos, so loops that step by it come to an end.
  TextLine line;
  line.start = pos;
  line.length = end - pos;
  line.next = end;
  if (end < size) {  // ended by CR or 0; an LF right behind belongs to the line end
    ++line.next;
    if (line.next < size && bytes[line.next] == 10) ++line.next;
  }
  return line;
}

// Lists where the lines starting with SOH begin, in text order, and notes the last line of the
// text on the way. The walk is made again when the stream or its version has changed; the
// reference given out then shows the new list.
const std::vector<std::int32_t>& MessageBase::control_starts() {
  if (lines_text_ == memory_text_ && lines_version_ == memory_text_->version()) {
    return control_starts_;
  }
  lines_text_ = memory_text_;
  lines_version_ = memory_text_->version();
  const std::uint8_t* bytes = memory_text_->bytes();
  // Counted first, so that the list takes the room it needs and no more.
  const auto each_line = [&](auto&& take) {
    TextLine line;
    for (std::int32_t pos = 0; memory_line(pos, line); pos = line.next) take(line);
  };
  std::size_t count = 0;
  each_line([&](const TextLine& line) {
    // Valid for an empty line too: its start is then the CR or zero byte that ends it.
    if (bytes[line.start] == static_cast<std::uint8_t>(kSoh)) ++count;
  });
  control_starts_.clear();
  // Lets go of room left by a text with far more control lines: for 10 lines a capacity above 84
  // is given back.
  if (control_starts_.capacity() > 2 * count + 64) std::vector<std::int32_t>().swap(control_starts_);
  control_starts_.reserve(count);
  has_lines_ = false;
  each_line([&](const TextLine& line) {
    if (bytes[line.start] == static_cast<std::uint8_t>(kSoh)) control_starts_.push_back(line.start);
    // After the walk this is the last line, with which find_kludge_buffer and
    // kludge_insert_position finish a search that ran through the whole text.
    last_line_ = line;
    has_lines_ = true;
  });
  return control_starts_;
}

// `start` must be a line start from control_starts for the text as it is now; the result of
// memory_line is not looked at.
ShortString MessageBase::control_line_at(std::int32_t start) {
  TextLine line;
  memory_line(start, line);
  return ShortString(std::string_view(reinterpret_cast<const char*>(memory_text_->bytes()) + line.start,
                                      static_cast<std::size_t>(std::min(line.length, 255))));
}

void MessageBase::copy_line(const TextLine& line, char* buffer, std::int16_t capacity) const {
  if (capacity <= 0) return;
  // One byte is kept back for the ending zero: a line of 300 characters in a buffer of 256 keeps
  // 255.
  const std::int32_t kept = std::min<std::int32_t>(line.length, capacity - 1);
  std::memcpy(buffer, memory_text_->bytes() + line.start, static_cast<std::size_t>(kept));
  buffer[kept] = '\0';
}

void MessageBase::read_line(ShortString& line) {
  if (memory_text_ != nullptr) {
    // The same, without the copy through a buffer (a line holds no 0).
    TextLine l;
    // The end of the text gives an empty line, just as a blank line does; text_at_end tells the
    // two apart.
    if (!memory_line(memory_text_->at(), l)) {
      line = ShortString();
      return;
    }
    line = ShortString(std::string_view(reinterpret_cast<const char*>(memory_text_->bytes()) + l.start,
                                        static_cast<std::size_t>(std::min(l.length, 255))));
    memory_text_->move_to(l.next);
    return;
  }
  char buffer[256];
  read_line_buffer(buffer, 256);
  line = ShortString(std::string_view(buffer, zero_length(buffer)));
}

// Writes over what stands at the current position and does not make room for itself; to insert a
// line, go through splice or replace_lines.
void MessageBase::write_line_buffer(const char* line) {
  Stream& t = text();
  std::size_t left = zero_length(line);
  const char* p = line;
  while (left > 0) {
    // A write takes a 16-bit count, so 70000 bytes go out as 65535 and 4465.
    auto n = static_cast<std::uint16_t>(std::min<std::size_t>(left, 0xFFFF));
    t.write(p, n);
    p += n;
    left -= n;
  }
  // A CR alone ends the line; the readers need no LF behind it.
  const char cr = 13;
  t.write(&cr, 1);
}

void MessageBase::write_line(const ShortString& line) {
  Stream& t = text();
  // An empty line is stored as its CR alone.
  if (!line.empty()) t.write(line.data(), static_cast<std::uint16_t>(line.size()));
  const char cr = 13;
  t.write(&cr, 1);
}

bool MessageBase::text_at_end() {
  // A position beyond the end counts as the end too, so reading loops stop there.
  if (memory_text_ != nullptr) return memory_text_->at() >= memory_text_->length();
  Stream& t = text();
  return t.position() >= t.size();
}

void MessageBase::seek_text(std::int32_t position) {
  if (memory_text_ != nullptr) {
    memory_text_->move_to(position);
    return;
  }
  text().seek(position);
}
std::int32_t MessageBase::text_position() {
  return memory_text_ != nullptr ? memory_text_->at() : text().position();
}
std::int32_t MessageBase::text_size() {
  return memory_text_ != nullptr ? memory_text_->length() : text().size();
}
void MessageBase::truncate_text() { text().truncate(); }
// The number of bytes read is not passed on; a caller that may come near the end compares
// text_position with text_size.
void MessageBase::read_text(void* buffer, std::uint16_t count) { text().read(buffer, count); }
void MessageBase::write_text(const void* buffer, std::uint16_t count) {
  text().write(buffer, count);
}

// ---------------------------------------------------------------- control lines

bool MessageBase::find_kludge_buffer(const char* prefix, char* buffer, std::int16_t capacity) {
  // Looks from the start for the first line beginning with prefix. When found, the buffer holds
  // the line, cut to capacity - 1, the two bounds enclose it with its line end, and the stream
  // stands behind it. When not found, the buffer holds the last line read, or "" for an empty
  // text, and kludge_line_end_ keeps an older value, so the bounds count after true alone.
  Stream& t = text();
  t.seek(0);
  if (capacity > 0) buffer[0] = '\0';
  std::size_t n = zero_length(prefix);
  if (memory_text_ != nullptr && capacity > 0) {
    // The same, comparing each line in place: only the line that ends the
    // search is copied into the buffer.
    const auto usable = static_cast<std::size_t>(capacity - 1);
    // Needed for other prefixes as well: this call also brings last_line_ and has_lines_ up to
    // date for the ending without a match.
    const std::vector<std::int32_t>& control = control_starts();
    const std::uint8_t* bytes = memory_text_->bytes();
    const auto matches = [&](const TextLine& line) {
      // Compared within the part that fits the buffer, so a prefix longer than capacity - 1
      // matches nothing. An empty prefix matches the first line.
      const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(line.length), usable);
      if (kept >= n && (n == 0 || (bytes[line.start] == static_cast<std::uint8_t>(prefix[0]) &&
                                   std::memcmp(bytes + line.start, prefix, n) == 0))) {
        kludge_line_start_ = line.start;
        copy_line(line, buffer, capacity);
        memory_text_->seek(line.next);
        kludge_line_end_ = line.next;
        return true;
      }
      return false;
    };
    TextLine line;
    if (n > 0 && prefix[0] == kSoh) {
      // Only a line that starts with SOH can start with this prefix.
      for (const std::int32_t start : control) {
        if (memory_line(start, line) && matches(line)) return true;
      }
    } else {
      for (std::int32_t pos = 0; memory_line(pos, line); pos = line.next) {
        if (matches(line)) return true;
      }
    }
    // Leaves the buffer, the start and the position as reading every line would.
    if (has_lines_) {
      kludge_line_start_ = last_line_.start;
      copy_line(last_line_, buffer, capacity);
      memory_text_->seek(last_line_.next);
    }
    return false;
  }
  while (!text_at_end()) {
    kludge_line_start_ = t.position();
    read_line_buffer(buffer, capacity);
    if (capacity > 0 && zero_compare(buffer, prefix, n) == 0) {
      kludge_line_end_ = t.position();
      return true;
    }
  }
  return false;
}

bool MessageBase::get_kludge(const ShortString& prefix, ShortString& line) {
  char want[256];
  to_zero_terminated(prefix, want);
  char buffer[256];
  // Capacity 255 gives at most 254 characters. `line` is overwritten on false as well, with the
  // last line of the text, so check the result before using it.
  bool found = find_kludge_buffer(want, buffer, 255);
  line = ShortString(std::string_view(buffer, zero_length(buffer)));
  return found;
}

// Saves the bytes from `from` to the end, before splice writes over them. With nothing behind
// `from` the copy is empty.
StreamPtr MessageBase::copy_tail(std::int32_t from) {
  Stream& t = text();
  StreamPtr tail = new_memory_stream(65536);
  std::int32_t count = t.size() - from;
  t.seek(from);
  if (count > 0) tail->copy_from(t, count);
  tail->seek(0);
  return tail;
}

// Puts the line, or nothing for null, at `at` and the saved tail behind it. The tail must have
// been copied beforehand, since the line may overwrite those bytes.
void MessageBase::splice(std::int32_t at, const char* line, Stream& tail) {
  Stream& t = text();
  t.seek(at);
  if (line != nullptr) write_line_buffer(line);
  tail.seek(0);
  t.copy_from(tail, tail.size());
  // Without this a shorter text would keep old bytes at its end: replacing 20 bytes by 12 in a
  // text of 100 leaves 92.
  t.truncate();
}

// For a memory text alone. Replaces the bytes from `from` up to but not including `to`; null
// removes them, and equal bounds insert. The range covers the old line end, hence the CR added to
// the new line.
void MessageBase::replace_lines(std::int32_t from, std::int32_t to, const char* line) {
  std::string bytes;
  if (line != nullptr) {
    bytes.assign(line, zero_length(line));
    bytes.push_back(13);
  }
  memory_text_->replace(from, to, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void MessageBase::set_kludge_buffer(const char* prefix, const char* line) {
  char* buffer = long_line_buffer();
  // The first matching line is replaced, and further lines with the same prefix stay. Without a
  // match the line goes where kludge_insert_position says.
  if (find_kludge_buffer(prefix, buffer, kLongLine)) {
    if (memory_text_ != nullptr) {
      replace_lines(kludge_line_start_, kludge_line_end_, line);
      return;
    }
    StreamPtr tail = copy_tail(kludge_line_end_);
    splice(kludge_line_start_, line, *tail);
  } else {
    insert_kludge_buffer(line);
  }
}

void MessageBase::set_kludge(const ShortString& prefix, const ShortString& line) {
  char p[256], l[256];
  to_zero_terminated(prefix, p);
  to_zero_terminated(line, l);
  set_kludge_buffer(p, l);
}

void MessageBase::delete_kludge_buffer(const char* prefix) {
  char* buffer = long_line_buffer();
  // Removes the first match alone; without one the text stays as it is.
  if (find_kludge_buffer(prefix, buffer, kLongLine)) {
    if (memory_text_ != nullptr) {
      replace_lines(kludge_line_start_, kludge_line_end_, nullptr);
      return;
    }
    StreamPtr tail = copy_tail(kludge_line_end_);
    splice(kludge_line_start_, nullptr, *tail);
  }
}

void MessageBase::delete_kludge(const ShortString& prefix) {
  char p[256];
  to_zero_terminated(prefix, p);
  delete_kludge_buffer(p);
}

// Gives the position right behind the first run of control lines. With control lines at 0 and 10
// and an ordinary line at 20 the answer is 20, even if more control lines follow later. With no
// control line, or nothing behind the run, it is the end of the text.
std::int32_t MessageBase::kludge_insert_position() {
  Stream& t = text();
  if (memory_text_ != nullptr) {
    // The same, looking at each line's first byte in place.
    t.seek(0);
    // The first line that does not start with SOH behind one that does.
    const std::vector<std::int32_t>& control = control_starts();
    const std::int32_t size = memory_text_->length();
    TextLine line;
    for (std::size_t k = 0; k < control.size(); ++k) {
      memory_line(control[k], line);
      // The next control line begins where this one ends, so the run goes on.
      if (k + 1 < control.size() && control[k + 1] == line.next) continue;
      if (line.next >= size) break;
      const std::int32_t after = line.next;
      // Steps over the ordinary line that ended the run, as reading it from the stream would,
      // while its start is the answer.
      memory_line(after, line);
      memory_text_->seek(line.next);
      return after;
    }
    if (has_lines_) memory_text_->seek(last_line_.next);
    return t.size();
  }
  char* buffer = long_line_buffer();
  t.seek(0);
  bool seen_control = false;
  while (!text_at_end()) {
    std::int32_t start = t.position();
    read_line_buffer(buffer, kLongLine);
    if (buffer[0] == kSoh) {
      seen_control = true;
    } else if (seen_control) {
      return start;
    }
  }
  return t.size();
}

void MessageBase::insert_kludge_buffer(const char* line) {
  std::int32_t at = kludge_insert_position();
  Stream& t = text();
  // At the end there is no tail to save, so the line is simply appended.
  if (at == t.size()) {
    t.seek(at);
    write_line_buffer(line);
    return;
  }
  if (memory_text_ != nullptr) {
    // Equal bounds replace nothing, so the rest of the text moves up behind the new line.
    replace_lines(at, at, line);
    return;
  }
  StreamPtr tail = copy_tail(at);
  splice(at, line, *tail);
}

void MessageBase::insert_kludge(const ShortString& line) {
  char l[256];
  to_zero_terminated(line, l);
  insert_kludge_buffer(l);
}

void MessageBase::write_origin_line(const FidoAddress& addr, const ShortString& text_in) {
  ShortString tail = ShortString(" (") + format_address(addr) + ")";
  ShortString s = ShortString(" * Origin: ") + tail;
  // The whole line is held to 79 characters by cutting the text, not the address. An address of 10
  // characters makes a tail of 13; with the 11 of " * Origin: " that leaves 55 for the text.
  int room = 79 - static_cast<int>(s.size());
  ShortString line(" * Origin: ");
  if (room > 0) line += text_in.substr(0, static_cast<std::size_t>(room));
  line += tail;
  write_line(line);
}

// ---------------------------------------------------------------- accessors

Stream* MessageBase::text_stream() { return text_stream_; }

void MessageBase::set_area_flag(std::uint32_t mask, bool on) {
  if (on) {
    area_flags_ |= mask;
  } else {
    area_flags_ &= ~mask;
  }
}

// With several bits in the mask all of them must be set; a mask of 0 gives true.
bool MessageBase::has_area_flag(std::uint32_t mask) { return (area_flags_ & mask) == mask; }

void MessageBase::set_area_class(std::uint8_t area_class) {
  // All three flags are written, so that no earlier class stays set beside the new one. The
  // netmail flag decides whether the address setters write more than the kMsgidPrefix line.
  set_area_flag(kAreaNetmail, area_class == kClassNetmail);
  set_area_flag(kAreaEchomail, area_class == kClassEchomail);
  set_area_flag(kAreaLocal, area_class == kClassLocal);
}

void MessageBase::set_text_stream(StreamPtr stream) {
  owned_text_stream_.reset();
  // Taken before the move below, which leaves `stream` empty.
  text_stream_ = stream.get();
  // Null for another kind of stream, which sends the line operations through the reading in
  // pieces. It must change together with text_stream_.
  memory_text_ = dynamic_cast<MemoryStream*>(text_stream_);
  owned_text_stream_ = std::move(stream);
}

// The caller keeps ownership, and the stream must outlive its use here. It must not be the stream
// owned so far, which is let go first. Null is allowed and leaves no text.
void MessageBase::borrow_text_stream(Stream* stream) {
  owned_text_stream_.reset();
  text_stream_ = stream;
  memory_text_ = dynamic_cast<MemoryStream*>(text_stream_);
}

void MessageBase::set_status(std::int32_t code) { status_ = code; }
std::int32_t MessageBase::status() { return status_; }
void MessageBase::set_open(bool flag) { open_flag_ = flag; }
bool MessageBase::is_open() { return open_flag_; }
void MessageBase::set_current_number(std::int32_t number) { current_number_ = number; }
void MessageBase::set_path(const ShortString& path) { path_ = path; }
ShortString MessageBase::get_path() { return path_; }

bool MessageBase::sync() { return true; }

bool MessageBase::list_again(std::vector<std::int32_t>& found) {
  found.clear();
  return false;
}

bool MessageBase::delete_id(std::int32_t id) {
  seek_id(id);
  // Stops before anything is deleted when the seek leaves no current message or its control lines
  // cannot be read.
  if (!has_current() || !read_message_kludges()) return false;
  // The message is closed before it is deleted; the result of the closing does not count, that of
  // delete_message does.
  close_message();
  return delete_message();
}

void MessageBase::stamp_dates_now() {
  // The clock is read once, so both dates are the same.
  MsgDateTime now;
  current_date_time(now);
  set_date_written(now);
  set_date_arrived(now);
}

// ---------------------------------------------------------------- LineReader

LineReader::LineReader(Stream* stream) { borrow_text_stream(stream); }

// Drops the pointer to the borrowed stream, which stays with its owner.
LineReader::~LineReader() { borrow_text_stream(nullptr); }

void LineReader::destroy(bool free) {
  // Done first, because the base call may delete this object.
  borrow_text_stream(nullptr);
  MessageBase::destroy(free);
}

void warn_lastread_not_written(const ShortString& name) {
  LogFile* log = the_log();
  if (log == nullptr) return;
  ShortString reason;
  // Call this right after the failed write, before another system call can change the code. With
  // code 0 the warning goes out without a reason.
  if (const int code = platform::last_system_error()) {
    reason = ShortString(": ") + ShortString(platform::system_error_text(code));
  }
  log->warning(kShortTag, ShortString("Cannot write the last-read file ") + shown_path(name) + reason);
}

}  // namespace qv
