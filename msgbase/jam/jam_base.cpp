#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/busy_wait.h"
#include "msgbase/date_time.h"
#include "msgbase/file_helpers.h"
#include "msgbase/le_codec.h"
#include "msgbase/message_limits.h"
#include "msgbase/whole_file.h"
#include "msgbase/zstring.h"
#include "platform/platform.h"

namespace qv {

namespace {

// Piece size of the large reads and writes: a whole number of index and
// last-read records that a 16-bit count can carry.
constexpr std::int32_t kBlock = 32768;
static_assert(kBlock % kJamIndexRecordSize == 0 && kBlock % kJamLastReadRecordSize == 0);

constexpr std::int32_t kFileHeaderSize = static_cast<std::int32_t>(kJamFileHeaderSize);
constexpr std::int32_t kIndexRecordSize = static_cast<std::int32_t>(kJamIndexRecordSize);
constexpr std::int32_t kLastReadRecordSize = static_cast<std::int32_t>(kJamLastReadRecordSize);
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The four files, in the order in which they are checked, opened and made.
constexpr std::array<std::string_view, 4> kExtensions = {kJamHeaderExt, kJamIndexExt, kJamTextExt,
                                                         kJamLastReadExt};
constexpr std::array<std::int32_t, 4> kMissingCodes = {kJamNoHeaderFile, kJamNoIndexFile,
                                                       kJamNoTextFile, kJamNoLastReadFile};
constexpr std::array<std::int32_t, 4> kCreateCodes = {kJamHeaderCreateFailed, kJamIndexCreateFailed,
                                                      kJamTextCreateFailed, kJamLastReadFailed};

constexpr std::uint32_t kTypeBits[3][2] = {{kAreaEchomail, kJamAttrTypeEcho},
                                           {kAreaNetmail, kJamAttrTypeNet},
                                           {kAreaLocal, kJamAttrTypeLocal}};

// How a text line is stored, tested in this order; the first match counts.
struct LineRule {
  std::string_view prefix;
  JamSubfieldKind kind;
  bool stored;  // false: the line is dropped
};
constexpr LineRule kLineRules[] = {
    {"\x01MSGID: ", JamSubfieldKind::message_id, true},
    {"\x01REPLY: ", JamSubfieldKind::reply_id, true},
    {"\x01PID: ", JamSubfieldKind::program_id, true},
    {"\001FLAGS: ", JamSubfieldKind::flags_line, true},
    {"\x01Via ", JamSubfieldKind::trace, true},
    {"SEEN-BY: ", JamSubfieldKind::seen_by_line, true},
    {"\x01PATH: ", JamSubfieldKind::path_line, true},
    {"\x01INTL", JamSubfieldKind::ftn_kludge, false},
    {"\001FMPT", JamSubfieldKind::ftn_kludge, false},
    {"\x01TOPT", JamSubfieldKind::ftn_kludge, false},
    {"\x01", JamSubfieldKind::ftn_kludge, true},
};

// The kinds read back behind the body.
bool is_trailing(JamSubfieldKind kind) {
  return kind == JamSubfieldKind::trace || kind == JamSubfieldKind::seen_by_line ||
         kind == JamSubfieldKind::path_line;
}

// The line that a stored subfield becomes in front of the body (pass 2);
// nullptr for kinds that give no such line.
const char* leading_line_prefix(JamSubfieldKind kind) {
  switch (kind) {
    case JamSubfieldKind::message_id: return "\x01MSGID: ";
    case JamSubfieldKind::reply_id: return "\x01REPLY: ";
    case JamSubfieldKind::program_id: return "\x01PID: ";
    case JamSubfieldKind::ftn_kludge: return "\x01";
    case JamSubfieldKind::flags_line: return "\001FLAGS: ";
    default: return nullptr;
  }
}

// Writes the file header of a new area at the start of the header file.
bool write_new_file_header(Stream& file) {
  MsgDateTime now;
  current_date_time(now);
  std::uint8_t bytes[kJamFileHeaderSize];
  encode_jam_file_header(new_file_header(date_time_to_unix(now)), bytes);
  file.reset();
  file.seek(0);
  file.write(bytes, sizeof bytes);
  // On the disk before anything is written behind it: a file header lost
  // to a crash while messages behind it were kept would leave an area that
  // no run opens again.
  file.sync();
  return file.status == 0;
}

// The byte at `at`, or -1 when it cannot be read.
int byte_at(Stream& s, std::int32_t at) {
  std::uint8_t b = 0;
  s.seek(at);
  return s.read(&b, 1) == 1 ? b : -1;
}

// Where the characters of the line that occupies [start, end) of the text
// end: before its CR or 0 and the LF that may follow, or at `end` when the
// text ended first. Mirrors the line end rules of read_line_buffer.
std::int32_t line_content_end(Stream& text, std::int32_t start, std::int32_t end) {
  if (end <= start) return end;
  const int last = byte_at(text, end - 1);
  if (last == 13 || last == 0) return end - 1;
  if (last == 10 && end - start >= 2) {
    const int before = byte_at(text, end - 2);
    if (before == 13 || before == 0) return end - 2;
  }
  return end;
}

std::int32_t clamp_to_int32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), kInt32Max));
}

}  // namespace

JamBase::JamBase() = default;

JamBase::~JamBase() { close_area(); }

// ---------------------------------------------------------------- files

bool JamBase::file_name(std::string_view ext, ShortString& name) {
  return jam_file_name(get_path(), ext, name);
}

void JamBase::drop_files() {
  text_file_.reset();
  index_file_.reset();
  header_file_.reset();
  lastread_file_.reset();
  index_.clear();
  header_size_ = text_size_ = 0;
}

void JamBase::take_file_sizes() {
  header_file_->reset();
  text_file_->reset();
  header_size_ = header_file_->size();
  text_size_ = text_file_->size();
  header_file_->reset();
  text_file_->reset();
}

bool JamBase::fail_open(std::int32_t code) {
  drop_files();
  set_path(ShortString());
  set_status(code);
  return false;
}

void JamBase::reset_all() {
  for (Stream* s :
       {index_file_.get(), text_file_.get(), header_file_.get(), lastread_file_.get()}) {
    if (s != nullptr) s->reset();
  }
}

bool JamBase::record_deleted(std::size_t k) const {
  return get_i32(index_.data() + k * kJamIndexRecordSize + 4) == kJamDeletedOffset;
}

bool JamBase::load_index() {
  Stream& file = *index_file_;
  file.reset();
  // Every record names a header of its own in the header file (a deleted
  // message's header stays there), but for the few whose headers a crash
  // took (at most a batch of copies, far fewer than kDanglingRecords): an
  // index that claims more records than that is damaged, and is not read
  // into memory (a sparse index of a gigabyte holds nothing but its size).
  constexpr std::int32_t kDanglingRecords = 65536;
  if (file.size() / kIndexRecordSize >
      header_file_->size() / static_cast<std::int32_t>(kJamMessageHeaderSize) + kDanglingRecords) {
    index_.clear();
    return false;
  }
  const std::size_t bytes =
      static_cast<std::size_t>(file.size() / kIndexRecordSize) * kJamIndexRecordSize;
  index_.assign(bytes, 0);
  file.seek(0);
  for (std::size_t done = 0; done < bytes;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes - done, kBlock));
    if (file.read(index_.data() + done, n) != n) {
      index_.clear();
      return false;
    }
    done += n;
  }
  return true;
}

bool JamBase::header_attributes(std::int32_t offset, std::uint32_t& attributes) {
  if (offset < kFileHeaderSize ||
      offset > header_size_ - static_cast<std::int32_t>(kJamMessageHeaderSize)) {
    return false;
  }
  std::uint8_t bytes[4];
  header_file_->reset();
  header_file_->seek(offset + static_cast<std::int32_t>(kJamAttributesOffset));
  if (header_file_->read(bytes, sizeof bytes) != sizeof bytes) {
    header_file_->reset();
    return false;
  }
  attributes = get_u32(bytes);
  return true;
}

bool JamBase::store_counts() {
  // modification_counter and active_count lie side by side at offset 8.
  std::uint8_t bytes[8];
  put_u32(bytes, file_header_.modification_counter);
  put_u32(bytes + 4, static_cast<std::uint32_t>(file_header_.active_count));
  header_file_->reset();
  header_file_->seek(8);
  header_file_->write(bytes, sizeof bytes);
  return header_file_->status == 0;
}

bool JamBase::index_offset_of(std::int32_t number, std::int32_t& offset) {
  const std::int64_t k = static_cast<std::int64_t>(number) - file_header_.base_number;
  const auto records = static_cast<std::int64_t>(index_.size() / kJamIndexRecordSize);
  if (k < 0 || k >= records) return false;
  offset = static_cast<std::int32_t>(k * kIndexRecordSize);
  return true;
}

bool JamBase::read_index_record(std::int32_t offset, JamIndexRecord& record) {
  if (offset < 0 || static_cast<std::size_t>(offset) >= index_.size()) return false;
  return decode_jam_index_record(index_.data() + offset, index_.size() - std::size_t(offset),
                                 record);
}

// ---------------------------------------------------------------- area

void JamBase::destroy(bool free) {
  close_message();
  close_area();
  MessageBase::destroy(free);
}

bool JamBase::open_area(const ShortString& path) {
  if (header_file_) close_area();
  set_path(jam_base_name(path));

  std::array<ShortString, 4> names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!file_name(kExtensions[i], names[i]) || !path_matches(names[i])) {
      set_status(kMissingCodes[i]);
      return false;
    }
  }

  // Read-only: opened for reading with the same sharing, and not marked busy.
  const std::int32_t access = read_only() ? kModeRead : kModeReadWrite;
  // Another run that has the area open holds its files: it is waited for,
  // as a tosser's busy mark is.
  header_file_ = open_waiting(names[0], access | kShareDenyWrite);
  if (header_file_->status != 0 || (!read_only() && !mark_busy(*header_file_))) {
    return fail_open(kJamHeaderOpenFailed);
  }
  if (read_only() && pack_committed()) {
    // Files of a pack cut short after its mark: some old, some new. Only an
    // open for writing completes it; until then nothing is read from them.
    return fail_open(kJamPackUnfinished);
  }
  // A pack cut short is completed (or undone) first, under the lock.
  if (!read_only() && !settle_pack()) return fail_open(kJamHeaderOpenFailed);
  index_file_ = open_waiting(names[1], access | kShareDenyWrite);
  if (index_file_->status != 0) return fail_open(kJamIndexOpenFailed);
  text_file_ = open_waiting(names[2], access | kShareDenyWrite);
  if (text_file_->status != 0) return fail_open(kJamTextOpenFailed);
  lastread_file_ = new_file_stream(names[3], access);
  if (lastread_file_->status != 0) return fail_open(kJamLastReadFailed);

  // A header file too short to hold its file header is damaged: it is not
  // opened, so that nothing is built on invented counts. Unless no record
  // leads to a message: that is an area whose making was cut short (a crash
  // of the system may lose the file header of an area made a moment
  // before), which gets its file header now.
  if (!read_only() && header_file_->size() < kFileHeaderSize && holds_no_record() &&
      !write_new_file_header(*header_file_)) {
    return fail_open(kJamHeaderOpenFailed);
  }
  std::uint8_t bytes[kJamFileHeaderSize];
  header_file_->seek(0);
  const std::uint16_t got = header_file_->read(bytes, sizeof bytes);
  JamFileHeader header;
  if (!decode_jam_file_header(bytes, got, header)) return fail_open(kJamHeaderOpenFailed);
  // The format numbers from 1, and so do scans: a damaged base number below
  // 1 is raised to 1, so that no live message is ever numbered where no
  // scan reaches it (written back with the file header at close).
  if (header.base_number < 1) header.base_number = 1;
  file_header_ = header;

  if (!load_index()) return fail_open(kJamIndexOpenFailed);
  // active_count counts the records not marked deleted. A run cut short
  // between a deletion (or a store) and its counts, or a program that kept
  // them wrong, leaves another figure: the records decide, and the figure
  // goes back with the file header.
  std::int32_t live = 0;
  for (std::size_t k = 0; k < index_.size() / kJamIndexRecordSize; ++k) {
    if (!record_deleted(k)) ++live;
  }
  file_header_.active_count = live;
  take_file_sizes();
  index_position_ = -1;
  open_header_offset_ = -1;
  set_open(true);
  return true;
}

bool JamBase::create_area(const ShortString& path) {
  if (header_file_) close_area();
  set_path(jam_base_name(path));
  const ShortString directory = directory_of(path);
  if (!directory.empty()) make_directory_path(directory);

  // Only missing files are made: an existing one holds the area's messages,
  // and one that another run made since the look is that run's and taken as
  // found. A file made beside existing ones is spelled like them.
  ShortString like;
  for (std::string_view ext : kExtensions) {
    ShortString name;
    if (like.empty() && file_name(ext, name)) like = stored_name_of(name);
  }
  // The header file, found or made, carries the busy mark while they are
  // made, so that nothing is added to an area another program is writing.
  StreamPtr busy_mark;
  bool made = false;
  for (std::size_t i = 0; i < kExtensions.size(); ++i) {
    ShortString name;
    if (!file_name(kExtensions[i], name)) {
      set_status(kCreateCodes[i]);
      return false;
    }
    bool exists = path_matches(name);
    StreamPtr file;
    if (!exists) {
      name = new_name_path(name, like);
      file = new_file_stream(name, kModeCreateNew);
      if (file->status != 0) {
        file.reset();
        exists = path_matches(name);
        if (!exists) {
          set_status(kCreateCodes[i]);
          return false;
        }
      } else {
        made = true;
      }
    }
    if (exists) {
      if (i == 0) {
        busy_mark = open_waiting(name, kModeReadWrite | kShareDenyWrite);
        if (busy_mark->status != 0 || !mark_busy(*busy_mark)) {
          set_status(kJamHeaderOpenFailed);
          return false;
        }
        // A header file too short for its file header, with no index file
        // beside it or one that holds no record, is what a creation cut
        // short leaves (by a kill before the file header was written, or by
        // a crash of the system that lost it): it holds no message, and
        // gets its file header now.
        if (busy_mark->size() < kFileHeaderSize && holds_no_record() &&
            !write_new_file_header(*busy_mark)) {
          set_status(kJamHeaderCreateFailed);
          return false;
        }
      }
      continue;
    }
    if (i == 0) {
      if (!mark_busy(*file)) {
        set_status(kJamHeaderOpenFailed);
        return false;
      }
      if (!write_new_file_header(*file)) {
        // A header file without its file header would never open again;
        // this one was just made and holds nothing else.
        file.reset();
        delete_file(name);
        set_status(kJamHeaderCreateFailed);
        return false;
      }
      busy_mark = std::move(file);
    }
  }
  // open_area takes the mark again on its own open of the header file, which
  // this one would refuse.
  busy_mark.reset();
  if (!open_area(path)) return false;
  made_files_ = made;
  return true;
}

bool JamBase::holds_no_record() {
  ShortString index_name;
  if (!file_name(kJamIndexExt, index_name)) return false;
  if (!path_matches(index_name)) return true;
  StreamPtr index = new_file_stream(index_name, kModeRead);
  return index->status == 0 && index->size() < kIndexRecordSize;
}

bool JamBase::area_exists(const ShortString& path) {
  const ShortString base = jam_base_name(path);
  for (std::string_view ext : kExtensions) {
    ShortString name;
    if (!jam_file_name(base, ext, name) || !path_matches(name)) return false;
  }
  return true;
}

void JamBase::close_area() {
  if (!header_file_ || !index_file_ || !text_file_ || !lastread_file_) return;
  close_message();
  reset_all();
  if (!read_only()) {
    std::uint8_t bytes[kJamFileHeaderSize];
    encode_jam_file_header(file_header_, bytes);
    header_file_->seek(0);
    header_file_->write(bytes, sizeof bytes);
  }
  drop_files();
  index_position_ = -1;
  open_header_offset_ = -1;
  set_open(false);
}

bool JamBase::message_exists(std::int32_t number) {
  std::int32_t offset = 0;
  JamIndexRecord record;
  if (!index_offset_of(number, offset) || !read_index_record(offset, record) ||
      record.header_offset == kJamDeletedOffset) {
    return false;
  }
  // A header that cannot be looked at is damage, which reading reports.
  std::uint32_t attributes = 0;
  return !header_attributes(record.header_offset, attributes) ||
         (attributes & kJamAttrDeleted) == 0;
}

void JamBase::seek_next() {
  std::int64_t before_first = static_cast<std::int64_t>(file_header_.base_number) - 1;
  if (current_number() < before_first && before_first <= INT32_MAX) {
    set_current_number(static_cast<std::int32_t>(before_first));
  }
  MessageBase::seek_next();
}

void JamBase::seek_previous() {
  std::int64_t lowest = std::max<std::int64_t>(1, file_header_.base_number);
  for (std::int64_t n = static_cast<std::int64_t>(current_number()) - 1; n >= lowest; --n) {
    set_current_number(static_cast<std::int32_t>(n));
    if (message_exists(static_cast<std::int32_t>(n))) return;
  }
  set_current_number(0);
}

std::int32_t JamBase::current_id() { return current_number(); }

void JamBase::seek_id(std::int32_t id) { set_current_number(id); }

bool JamBase::delete_id(std::int32_t id) {
  close_message();
  seek_id(id);
  std::int32_t offset = 0;
  if (!index_offset_of(current_number(), offset)) return false;
  index_position_ = offset;
  return delete_message();
}

bool JamBase::sync() {
  if (!header_file_ || !index_file_ || !text_file_ || read_only()) return true;
  // Texts and headers first, then the index records that lead to them.
  for (Stream* s : {text_file_.get(), header_file_.get(), index_file_.get()}) {
    s->reset();
    s->sync();
    if (s->status != 0) {
      set_status(kJamWriteFailed);
      return false;
    }
  }
  if (made_files_) {
    // The names of files made here are on the disk only with their directory.
    const ShortString directory = directory_of(get_path());
    if (!platform::sync_directory(directory.view())) {
      set_status(kJamWriteFailed);
      return false;
    }
    made_files_ = false;
  }
  return true;
}

std::int32_t JamBase::highest_number() {
  return clamp_to_int32(static_cast<std::int64_t>(file_header_.base_number) +
                        static_cast<std::int64_t>(index_.size() / kJamIndexRecordSize) - 1);
}

std::int32_t JamBase::message_count() { return file_header_.active_count; }

// ---------------------------------------------------------------- reading

void JamBase::clear_message_fields() {
  clear_address(orig_address_);
  clear_address(dest_address_);
  clear_address(header_orig_);
  clear_address(header_dest_);
  from_name_.clear();
  to_name_.clear();
  subject_.clear();
}

bool JamBase::read_message() { return load_message(true); }

bool JamBase::read_message_kludges() { return load_message(false); }

bool JamBase::load_message(bool with_body) {
  close_message();
  index_position_ = -1;
  open_header_offset_ = -1;
  body_loaded_ = false;
  if (!header_file_) {
    set_status(kJamHeaderReadFailed);
    return false;
  }
  reset_all();

  std::int32_t position = 0;
  JamIndexRecord record;
  if (!index_offset_of(current_number(), position) || !read_index_record(position, record)) {
    set_status(kJamBadHeaderOffset);  // no whole record for this number
    return false;
  }

  // A deleted record (-1), an offset inside the file header or beyond the
  // end of the header file points at no message header.
  const std::int32_t header_size = header_size_;
  if (record.header_offset < kFileHeaderSize || record.header_offset > header_size) {
    set_status(kJamBadHeaderOffset);
    return false;
  }
  header_file_->seek(record.header_offset);
  if (header_file_->status != 0) {
    set_status(kJamHeaderReadFailed);
    return false;
  }
  const auto want = static_cast<std::uint16_t>(
      std::min<std::int32_t>(header_size - record.header_offset, kJamMaxHeaderBytes));
  // The fixed part and the subfields of an ordinary message come with the
  // first read; only longer subfields take a second.
  static std::uint8_t bytes_read[kJamMaxHeaderBytes];
  std::uint8_t* const bytes = bytes_read;
  const auto first = static_cast<std::uint16_t>(std::min<std::int32_t>(want, 1024));
  std::uint16_t got = header_file_->read(bytes, first);
  JamMessageHeader header;
  if (got < first || !decode_jam_message_header(bytes, got, header)) {
    set_status(kJamHeaderReadFailed);
    return false;
  }
  const auto needed = static_cast<std::uint16_t>(std::min<std::uint64_t>(
      want, kJamMessageHeaderSize + std::min<std::uint64_t>(header.subfield_length, kJamMaxSubfieldBytes)));
  if (needed > got) {
    const auto more = static_cast<std::uint16_t>(needed - got);
    if (header_file_->read(bytes + got, more) != more) {
      set_status(kJamHeaderReadFailed);
      return false;
    }
    got = needed;
  }

  if ((header.attributes & kJamAttrDeleted) != 0) {
    // Deleted by another program (the deleted bit in its header): no
    // message, and no damage either.
    set_status(kStatusMessageGone);
    return false;
  }
  const std::int32_t text_size = text_size_;
  if (header.text_offset < 0 || header.text_offset > text_size ||
      (with_body &&
       (header.text_length < 0 || header.text_length > text_size - header.text_offset))) {
    set_status(kJamBadText);
    return false;
  }
  if (with_body && !message_text_fits(header.text_length)) {
    set_status(kStatusMessageTooLarge);
    return false;
  }

  message_header_ = header;
  subfields_.assign(bytes + kJamMessageHeaderSize, got - kJamMessageHeaderSize,
                    header.subfield_length);
  open_index_record_ = record;
  open_header_offset_ = record.header_offset;
  index_position_ = position;

  clear_message_fields();
  JamSubfieldKind kind;
  ShortString data;
  // A file attach or request names its files one subfield each (a tosser
  // writes one per word of the subject): together they are its subject.
  // A message that is both stores the same names twice: the attached ones
  // count.
  ShortString files[2];
  bool any_file[2] = {false, false};
  const bool attach = has_attribute(kAttrFileAttached);
  const bool request = has_attribute(kAttrFileRequest);
  for (std::size_t at = 0; subfields_.next(at, kind, data);) {
    switch (kind) {
      case JamSubfieldKind::origin_address: parse_address(data, orig_address_); break;
      case JamSubfieldKind::destination_address: parse_address(data, dest_address_); break;
      case JamSubfieldKind::sender_name: from_name_ = data; break;
      case JamSubfieldKind::receiver_name: to_name_ = data; break;
      case JamSubfieldKind::subject: subject_ = data; break;
      case JamSubfieldKind::attached_file:
      case JamSubfieldKind::requested_file:
        if (kind == JamSubfieldKind::attached_file ? attach : request) {
          const int list = kind == JamSubfieldKind::attached_file ? 0 : 1;
          if (any_file[list]) files[list] += " ";
          files[list] += data;
          any_file[list] = true;
        }
        break;
      default: break;
    }
  }
  if (any_file[0]) {
    subject_ = files[0];
  } else if (any_file[1]) {
    subject_ = files[1];
  }
  header_orig_ = orig_address_;
  header_dest_ = dest_address_;

  set_text_stream(new_memory_stream(65536));
  for (std::size_t at = 0; subfields_.next(at, kind, data);) {
    if (const char* prefix = leading_line_prefix(kind)) write_line(ShortString(prefix) + data);
  }
  if (with_body) {
    if (!copy_stored_text()) {
      set_text_stream(nullptr);
      index_position_ = -1;
      open_header_offset_ = -1;
      set_status(kJamBadText);
      return false;
    }
    // The trailing lines: every Via line, then SEEN-BY, then PATH.
    constexpr std::pair<JamSubfieldKind, const char*> kTrailing[] = {
        {JamSubfieldKind::trace, "\x01Via "},
        {JamSubfieldKind::seen_by_line, "SEEN-BY: "},
        {JamSubfieldKind::path_line, "\x01PATH: "},
    };
    for (const auto& [wanted, prefix] : kTrailing) {
      for (std::size_t at = 0; subfields_.next(at, kind, data);) {
        if (kind == wanted) write_line(ShortString(prefix) + data);
      }
    }
  }

  // The address lines that the stored addresses give (INTL, FMPT, TOPT in
  // a netmail area) join the control lines at the front
  // (kludge_insert_position). The MSGID stays as stored: it is an
  // identifier, read back byte for byte, and none is made up for a message
  // that has none. An address without net and node (at most a zone) is no
  // address, and gives no line.
  const auto known = [](const FidoAddress& a) { return a.zone != 0 && (a.net != 0 || a.node != 0); };
  if (known(orig_address_)) set_orig_address_lines(orig_address_);
  if (known(dest_address_)) MessageBase::set_dest_address(dest_address_);
  seek_text(0);
  body_loaded_ = with_body;
  return true;
}

std::int32_t JamBase::kludge_insert_position() {
  // Behind the control lines that lead the text, as the base finds them;
  // when the text begins with another line, at its very start, so that a
  // new line never lands behind the body among the trailing lines.
  const std::int32_t size = MessageBase::text_size();
  if (size > 0) {
    seek_text(0);
    char first[2];
    read_line_buffer(first, sizeof first);
    if (first[0] != kSoh) {
      seek_text(0);
      return 0;
    }
  }
  return MessageBase::kludge_insert_position();
}

bool JamBase::copy_stored_text() {
  std::int32_t left = message_header_.text_length;
  text_file_->seek(message_header_.text_offset);
  if (text_file_->status != 0) return false;
  Stream& text = *text_stream();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(left, kBlock)));
  while (left > 0) {
    const auto n = static_cast<std::uint16_t>(std::min(left, kBlock));
    if (text_file_->read(block.data(), n) != n) return false;
    text.write(block.data(), n);
    left -= n;
  }
  return true;
}

bool JamBase::close_message() {
  if (text_stream() == nullptr) return false;
  set_text_stream(nullptr);
  return true;
}

// ---------------------------------------------------------------- header fields

void JamBase::get_from_name(ShortString& name) { name = from_name_; }
void JamBase::get_to_name(ShortString& name) { name = to_name_; }
void JamBase::get_subject(ShortString& subject) { subject = subject_; }

void JamBase::get_orig_address(FidoAddress& addr) {
  if (header_orig_.zone != 0) {
    addr = header_orig_;
    return;
  }
  clear_address(addr);
  MessageBase::get_orig_address(addr);
}

void JamBase::get_dest_address(FidoAddress& addr) {
  if (header_dest_.zone != 0) {
    addr = header_dest_;
    return;
  }
  clear_address(addr);
  MessageBase::get_dest_address(addr);
}

void JamBase::get_addresses(FidoAddress& orig, FidoAddress& dest) {
  get_orig_address(orig);
  get_dest_address(dest);
}

void JamBase::set_orig_address(const FidoAddress& addr, bool new_msgid) {
  header_orig_ = addr;
  MessageBase::set_orig_address(addr, new_msgid);
}

void JamBase::set_dest_address(const FidoAddress& addr) {
  header_dest_ = addr;
  MessageBase::set_dest_address(addr);
}

void JamBase::set_from_name(const ShortString& name) { from_name_ = name; }
void JamBase::set_to_name(const ShortString& name) { to_name_ = name; }
void JamBase::set_subject(const ShortString& subject) { subject_ = subject; }

bool JamBase::has_attribute(std::uint32_t code) {
  const std::uint32_t bit = jam_attribute_bit(code);
  return bit != 0 && (message_header_.attributes & bit) != 0;
}

void JamBase::set_attribute(std::uint32_t code, bool on) {
  const std::uint32_t bit = jam_attribute_bit(code);
  if (bit == 0) return;
  if (on) {
    message_header_.attributes |= bit;
  } else {
    message_header_.attributes &= ~bit;
  }
}

void JamBase::get_date_written(MsgDateTime& date) {
  unix_to_date_time(message_header_.date_written, date);
}

void JamBase::get_date_arrived(MsgDateTime& date) {
  unix_to_date_time(message_header_.date_processed, date);
}

void JamBase::set_date_written(const MsgDateTime& date) {
  message_header_.date_written = date_time_to_unix(date);
}

void JamBase::set_date_arrived(const MsgDateTime& date) {
  message_header_.date_processed = date_time_to_unix(date);
}

// ---------------------------------------------------------------- writing

bool JamBase::split_text(JamMessageHeader& header, JamSubfields& subfields, Stream& body,
                         bool trailing_in_body) {
  Stream& text = *text_stream();
  char line_buffer[ShortString::kMaxLength + 1];
  bool full = false;  // a control line did not fit: it and all behind stay in the text
  seek_text(0);
  while (!text_at_end()) {
    const std::int32_t start = text_position();
    read_line_buffer(line_buffer, sizeof line_buffer);  // the first 255 characters
    const std::int32_t end = text_position();
    const std::string_view line(line_buffer, zero_length(line_buffer));

    const LineRule* rule = nullptr;
    for (const LineRule& r : kLineRules) {
      if (line.starts_with(r.prefix)) {
        rule = &r;
        break;
      }
    }
    // A subfield holds at most 255 bytes: a control line longer than what was
    // read here stays whole in the stored text rather than being cut.
    const std::int32_t content_end = line_content_end(text, start, end);
    text.seek(end);
    if (rule != nullptr && rule->stored &&
        content_end - start > static_cast<std::int32_t>(line.size())) {
      rule = nullptr;
    }
    if (rule != nullptr && rule->stored && (full || (trailing_in_body && is_trailing(rule->kind)))) {
      rule = nullptr;
      ++lines_left_in_text_;
    }
    if (rule != nullptr) {
      if (!rule->stored) continue;
      JamSubfieldKind kind = rule->kind;
      std::string_view data = line.substr(rule->prefix.size());
      // Data longer than the format allows for its kind goes into a
      // general control-line subfield, which reads back as the same line.
      if (data.size() > jam_subfield_limit(kind)) {
        kind = JamSubfieldKind::ftn_kludge;
        data = line.substr(1);
      }
      if (!subfields.add(kind, data)) {
        if (!trailing_in_body) return false;
        full = true;
        ++lines_left_in_text_;
      } else {
        if (kind == JamSubfieldKind::message_id) header.msgid_crc = jam_crc(data);
        if (kind == JamSubfieldKind::reply_id) header.reply_crc = jam_crc(data);
        continue;
      }
    }
    // A body line is stored whole, however long, followed by one CR.
    text.seek(start);
    body.copy_from(text, content_end - start);
    const char cr = 13;
    body.write(&cr, 1);
    text.seek(end);
  }
  return true;
}

bool JamBase::write_message() {
  if (!header_file_ || text_stream() == nullptr || !body_loaded_ || index_position_ < 0) {
    set_status(kJamNotOpened);
    return false;
  }
  reset_all();
  get_addresses(orig_address_, dest_address_);

  JamMessageHeader header = message_header_;
  header.msgid_crc = kJamNoCrc;  // set again below from the lines stored
  header.reply_crc = kJamNoCrc;
  // Built in a buffer of the object's own, cleared as far as it was used.
  JamSubfields* subfields = &new_subfields_;
  subfields->clear();
  const ShortString origin = format_address_4d(orig_address_);
  const ShortString destination =
      dest_address_ == FidoAddress{} ? origin : format_address_4d(dest_address_);
  bool fits = subfields->add(JamSubfieldKind::sender_name, from_name_) &&
              subfields->add(JamSubfieldKind::origin_address, origin) &&
              subfields->add(JamSubfieldKind::receiver_name, to_name_) &&
              subfields->add(JamSubfieldKind::destination_address, destination);
  // The subject of a file attach or request is its file names, which the
  // file subfields carry whole; the subject subfield gets no more than the
  // format allows it, so that a long list of names keeps the header
  // readable everywhere (it reads back whole from the file subfields).
  const bool has_files = has_attribute(kAttrFileAttached) || has_attribute(kAttrFileRequest);
  const std::size_t subject_limit = jam_subfield_limit(JamSubfieldKind::subject);
  const std::string_view subject_text =
      has_files && subject_.size() > subject_limit ? subject_.view().substr(0, subject_limit)
                                                   : subject_.view();
  if (fits && !subject_.empty()) fits = subfields->add(JamSubfieldKind::subject, subject_text);
  if (fits && has_attribute(kAttrFileAttached)) {
    fits = subfields->add(JamSubfieldKind::attached_file, subject_);
  }
  if (fits && has_attribute(kAttrFileRequest)) {
    fits = subfields->add(JamSubfieldKind::requested_file, subject_);
  }
  // The header subfields take at most 7 x 263 bytes: they always fit.
  (void)fits;
  StreamPtr body = new_memory_stream(65536);
  lines_left_in_text_ = 0;
  const std::size_t header_subfields = subfields->byte_count();
  if (!split_text(header, *subfields, *body, false)) {
    // The control lines do not all fit as subfields. Those that do not stay
    // in the stored text, where every reader finds them in their place:
    // the leading ones up to the first that does not fit go into
    // subfields, that one and every line behind it stay in the text, and
    // so do the trailing lines (Via, SEEN-BY, PATH), which would otherwise
    // be read back behind the body out of their order.
    JamSubfields header_only(subfields->data(), header_subfields,
                             static_cast<std::uint32_t>(header_subfields));
    *subfields = header_only;
    header.msgid_crc = kJamNoCrc;
    header.reply_crc = kJamNoCrc;
    body = new_memory_stream(65536);
    lines_left_in_text_ = 0;
    split_text(header, *subfields, *body, true);
  }

  for (const auto& [flag, bit] : kTypeBits) {
    if (has_area_flag(flag)) {
      header.attributes |= bit;
    } else {
      header.attributes &= ~bit;
    }
  }

  const std::int32_t header_offset = header_size_;
  const std::int32_t text_offset = text_size_;
  const std::int32_t text_length = body->size();
  const std::size_t subfield_bytes = subfields->byte_count();
  if (header_offset < kFileHeaderSize ||
      static_cast<std::int64_t>(header_offset) + kJamMaxHeaderBytes > kInt32Max ||
      static_cast<std::int64_t>(text_offset) + text_length > kInt32Max) {
    set_status(kJamWriteFailed);
    return false;
  }
  header.subfield_length = subfields->subfield_length();
  header.text_offset = text_offset;
  header.text_length = text_length;

  // Text and header are written before the index record that points at
  // them: a run that ends at any moment never leaves a record pointing at
  // data that is not there.
  text_file_->seek(text_offset);
  body->seek(0);
  text_file_->copy_from(*body, text_length);
  if (text_file_->status != 0) {
    take_file_sizes();  // whatever part of the text did reach the file
    set_status(kJamWriteFailed);
    return false;
  }
  text_size_ = text_offset + text_length;
  std::vector<std::uint8_t> bytes(kJamMessageHeaderSize + subfield_bytes);
  encode_jam_message_header(header, bytes.data());
  if (subfield_bytes > 0) {
    std::memcpy(bytes.data() + kJamMessageHeaderSize, subfields->data(), subfield_bytes);
  }
  header_file_->seek(header_offset);
  header_file_->write(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  if (header_file_->status != 0) {
    take_file_sizes();
    set_status(kJamWriteFailed);
    return false;
  }
  header_size_ = header_offset + static_cast<std::int32_t>(bytes.size());
  JamIndexRecord record;
  record.to_crc = jam_crc(to_name_);
  record.header_offset = header_offset;
  std::uint8_t record_bytes[kJamIndexRecordSize];
  encode_jam_index_record(record, record_bytes);
  index_file_->seek(index_position_);
  index_file_->write(record_bytes, sizeof record_bytes);
  if (index_file_->status != 0) {
    set_status(kJamWriteFailed);
    return false;
  }
  const auto at = static_cast<std::size_t>(index_position_);
  const bool added = index_.size() < at + kJamIndexRecordSize;
  if (added) index_.resize(at + kJamIndexRecordSize, 0);
  std::memcpy(index_.data() + at, record_bytes, kJamIndexRecordSize);

  file_header_.modification_counter += 1;
  if (added) file_header_.active_count += 1;
  // The counts follow the record at once: other programs read them.
  if (!store_counts()) {
    set_status(kJamWriteFailed);
    return false;
  }
  message_header_ = header;
  subfields_ = *subfields;
  open_header_offset_ = header_offset;
  open_index_record_ = record;
  new_text_offset_ = text_offset;
  new_text_length_ = text_length;
  return true;
}

bool JamBase::write_header() {
  if (!header_file_ || open_header_offset_ < kFileHeaderSize) {
    set_status(kJamNotOpened);  // a created message has no stored header yet
    return false;
  }
  reset_all();
  std::uint8_t bytes[kJamMessageHeaderSize];
  encode_jam_message_header(message_header_, bytes);
  header_file_->seek(open_header_offset_);
  header_file_->write(bytes, sizeof bytes);
  if (header_file_->status != 0) {
    set_status(kJamWriteFailed);
    return false;
  }
  return true;
}

bool JamBase::create_message() {
  if (!header_file_ || file_header_.active_count < 0 || file_header_.active_count == kInt32Max) {
    set_status(kJamNotOpened);
    return false;
  }
  const std::int64_t number = static_cast<std::int64_t>(file_header_.base_number) +
                              static_cast<std::int64_t>(index_.size() / kJamIndexRecordSize);
  if (number < 1 || number > kInt32Max) return false;
  reset_all();
  set_current_number(static_cast<std::int32_t>(number));

  message_header_ = new_message_header(static_cast<std::int32_t>(number));
  subfields_.clear();
  clear_message_fields();
  // Behind the last whole record, so that a partial record at the end of
  // the index cannot shift the new one off the record grid.
  index_position_ = static_cast<std::int32_t>(index_.size());
  open_header_offset_ = -1;
  open_index_record_ = JamIndexRecord{};
  stamp_dates_now();
  set_text_stream(new_memory_stream(65536));
  body_loaded_ = true;
  return true;
}

bool JamBase::delete_message() {
  const std::int32_t number = current_number();
  std::int32_t offset = 0;
  if (!index_file_ || !index_offset_of(number, offset) || !message_exists(number)) {
    set_status(kJamBadHeaderOffset);
    return false;
  }
  // Only the message last opened: its record is the one at index_position_.
  if (offset != index_position_) {
    set_status(kJamNotOpened);
    return false;
  }
  reset_all();
  JamIndexRecord self;
  read_index_record(offset, self);
  // The header first: a run cut short after it leaves a message that no
  // reader of the deleted bit shows, under a record that still counts in
  // active_count, which is a consistent area.
  std::uint32_t attributes = 0;
  const bool has_header = header_attributes(self.header_offset, attributes);
  const std::int32_t field = self.header_offset + static_cast<std::int32_t>(kJamAttributesOffset);
  const auto put_attributes = [&](std::uint32_t value) {
    std::uint8_t bytes[4];
    put_u32(bytes, value);
    header_file_->reset();
    header_file_->seek(field);
    header_file_->write(bytes, sizeof bytes);
    return header_file_->status == 0;
  };
  if (has_header && !put_attributes(attributes | kJamAttrDeleted)) {
    set_status(kJamWriteFailed);
    return false;
  }
  // Then the record, kept in its place so that no number moves.
  JamIndexRecord deleted;
  deleted.to_crc = kJamNoCrc;
  deleted.header_offset = kJamDeletedOffset;
  std::uint8_t bytes[kJamIndexRecordSize];
  encode_jam_index_record(deleted, bytes);
  index_file_->seek(offset);
  index_file_->write(bytes, sizeof bytes);
  if (index_file_->status != 0) {
    // Not deleted: the header gets its bit back (a record partly written
    // still points at it, or is marked, and both are sound).
    index_file_->reset();
    index_file_->seek(offset);
    std::uint8_t again[kJamIndexRecordSize];
    JamIndexRecord now;
    if (index_file_->read(again, sizeof again) == sizeof again &&
        decode_jam_index_record(again, sizeof again, now) &&
        now.header_offset == self.header_offset && has_header) {
      put_attributes(attributes);
    }
    set_status(kJamWriteFailed);
    return false;
  }
  if (open_header_offset_ == self.header_offset) message_header_.attributes |= kJamAttrDeleted;
  std::memcpy(index_.data() + offset, bytes, kJamIndexRecordSize);
  // Then the counts. The message is deleted whether they reach the disk or
  // not: the next open counts the records again.
  if (file_header_.active_count > 0) file_header_.active_count -= 1;
  file_header_.modification_counter += 1;
  index_position_ = -1;
  store_counts();
  return true;
}

// ---------------------------------------------------------------- last-read

std::int32_t JamBase::find_lastread(std::int32_t user, JamLastReadRecord& record) {
  Stream& file = *lastread_file_;
  const std::int32_t records = file.size() / kLastReadRecordSize;
  constexpr std::int32_t kPerBlock = kBlock / kLastReadRecordSize;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(records, kPerBlock)) *
                                  kJamLastReadRecordSize);
  file.seek(0);
  for (std::int32_t i = 0; i < records;) {
    const std::int32_t n = std::min(records - i, kPerBlock);
    const auto want = static_cast<std::uint16_t>(n * kLastReadRecordSize);
    if (file.read(block.data(), want) != want) return -1;
    for (std::int32_t j = 0; j < n; ++j) {
      JamLastReadRecord r;
      decode_jam_last_read_record(
          block.data() + static_cast<std::size_t>(j) * kJamLastReadRecordSize,
          kJamLastReadRecordSize, r);
      if (r.user_id == static_cast<std::uint32_t>(user)) {
        record = r;
        return (i + j) * kLastReadRecordSize;
      }
    }
    i += n;
  }
  return -1;
}

std::int32_t JamBase::get_lastread(std::int32_t user) {
  if (!lastread_file_) return 0;
  reset_all();
  JamLastReadRecord record;
  return find_lastread(user, record) >= 0 ? record.high_read : 0;
}

void JamBase::set_lastread(std::int32_t user, std::int32_t number) {
  if (!lastread_file_) return;
  reset_all();
  JamLastReadRecord record;
  std::int32_t offset = find_lastread(user, record);
  if (offset < 0) {
    record.user_crc = static_cast<std::uint32_t>(user);
    record.user_id = static_cast<std::uint32_t>(user);
    // Behind the last whole record: a partial one is overwritten.
    offset = lastread_file_->size() / kLastReadRecordSize * kLastReadRecordSize;
  }
  record.last_read = number;
  record.high_read = number;
  std::uint8_t bytes[kJamLastReadRecordSize];
  encode_jam_last_read_record(record, bytes);
  platform::clear_system_error();
  lastread_file_->seek(offset);
  lastread_file_->write(bytes, sizeof bytes);
  if (lastread_file_->status != 0) {
    ShortString name;
    if (file_name(kJamLastReadExt, name)) warn_lastread_not_written(name);
  }
}

}  // namespace qv
