#include "msgbase/squish/squish_base.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "msgbase/area_notes.h"
#include "msgbase/busy_wait.h"
#include "msgbase/file_helpers.h"
#include "msgbase/whole_file.h"
#include "platform/platform.h"
#include "msgbase/le_codec.h"
#include "msgbase/message_limits.h"
#include "msgbase/zstring.h"

namespace qv {

namespace {

constexpr std::int32_t kMainFileMode = kShareDenyWrite | kModeReadWrite;  // 0x2002
constexpr std::int32_t kCreateMode = kShareDenyWrite | kModeCreate;       // 0x2001
// The main files of a new area: made only where no file is (another run
// that makes the same area at this moment keeps what it made).
constexpr std::int32_t kCreateNewMode = kShareDenyWrite | kModeCreateNew;
constexpr std::int32_t kLastReadReadMode = kShareDenyWrite | kModeRead;   // 0x2004
constexpr std::int32_t kLastReadWriteMode = kShareDenyWrite | kModeWrite; // 0x2008

// A compacted index is written whole under this extension first and then
// put in place of the index file.
constexpr std::string_view kNewIndexExtension = "QSX";

constexpr std::int32_t kRecord = static_cast<std::int32_t>(kSquishIndexRecordSize);
constexpr std::uint32_t kFrameHeader = kSquishFrameHeaderSize;
constexpr std::uint32_t kMessageHeader = kSquishMessageHeaderSize;
// Index records and bulk bytes move in blocks of whole records that one
// stream call can carry (5461 records).
constexpr std::uint16_t kBlock = 65532;
constexpr std::int16_t kLineBuffer = 16384;
// The bytes read at once when the frame headers are looked at (mend).
constexpr std::uint64_t kHeaderBlock = 8192;

ShortString with_dot(const ShortString& path) {
  ShortString p = path;
  if (!p.ends_with('.')) p += '.';
  return p;
}

bool opened(const StreamPtr& stream) { return stream != nullptr && stream->status == 0; }

// What an open mended, in words for the log: "the counts, the message
// chain and the end of the data file".
ShortString mended_text(std::uint32_t mended) {
  static constexpr struct {
    std::uint32_t bit;
    const char* words;
  } kParts[] = {{kSquishMendedCounts, "the counts"},
                {kSquishMendedMessageChain, "the message chain"},
                {kSquishMendedFreeChain, "the free chain"},
                {kSquishMendedEnd, "the end of the data file"}};
  std::vector<const char*> parts;
  for (const auto& part : kParts) {
    if ((mended & part.bit) != 0) parts.push_back(part.words);
  }
  ShortString text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

// Writes count bytes from `bytes` in pieces one stream call can carry.
void write_all(Stream& out, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count, kBlock));
    out.write(bytes, n);
    bytes += n;
    count -= n;
  }
}

// Copies count bytes from `in` at its position to `out` at its position.
// False when `in` gives fewer bytes than asked; only bytes really read are
// written.
bool copy_bytes(Stream& in, Stream& out, std::int64_t count) {
  if (count <= 0) return true;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kBlock)));
  while (count > 0) {
    auto n = static_cast<std::uint16_t>(std::min<std::int64_t>(count, kBlock));
    std::uint16_t got = in.read(buffer.data(), n);
    if (got > 0) out.write(buffer.data(), got);
    if (got < n) return false;
    count -= n;
  }
  return true;
}

}  // namespace

SquishBase::SquishBase() {
  set_path("");
  set_current_number(0);
}

SquishBase::~SquishBase() { close_area(); }

void SquishBase::destroy(bool free) {
  close_area();
  MessageBase::destroy(free);
}

// ---------------------------------------------------------------- area

bool SquishBase::open_area(const ShortString& path) {
  if (is_open()) close_area();
  ShortString p = with_dot(path);
  set_path(p);
  ShortString data_name = squish_file_name(p, kSquishDataExtension);
  ShortString index_name = squish_file_name(p, kSquishIndexExtension);
  if (!path_matches(data_name)) {
    set_status(kSquishNoDataFile);
    return false;
  }
  if (!path_matches(index_name)) {
    set_status(kSquishNoIndexFile);
    return false;
  }
  // Read-only: opened for reading with the same sharing, and not marked busy.
  const std::int32_t mode = read_only() ? kShareDenyWrite | kModeRead : kMainFileMode;
  // Another run that has the area open holds its files: it is waited for,
  // as another program's busy mark is.
  StreamPtr data = open_waiting(data_name, mode);
  StreamPtr index;
  std::int32_t failure = 0;
  if (!opened(data) || (!read_only() && !mark_busy(*data))) {
    failure = kSquishDataOpenFailed;
  } else if (read_only() && pack_committed()) {
    // Files of a pack cut short after its mark: some old, some new. Only an
    // open for writing completes it; until then nothing is read from them.
    failure = kSquishPackUnfinished;
  } else if (!read_only() && !settle_pack(data.get(), nullptr)) {
    // A pack cut short is completed (or undone) first, under the lock.
    failure = kSquishDataOpenFailed;
  } else {
    index = open_waiting(index_name, mode);
    if (!opened(index)) failure = kSquishIndexOpenFailed;
  }
  if (failure == 0) {
    // A data file too short for its base header is damaged: it is not
    // opened. Unless no record leads to a message: that is an area whose
    // making was cut short, which gets its base header now.
    std::uint8_t bytes[kSquishBaseHeaderSize];
    if (!read_only() && data->size() < static_cast<std::int32_t>(kSquishBaseHeaderSize) &&
        index->size() < kRecord) {
      data->reset();
      encode_squish_base_header(new_base_header(p), bytes);
      data->seek(0);
      data->write(bytes, sizeof bytes);
      data->sync();
      data->reset();
    }
    data->seek(0);
    std::uint16_t got = data->read(bytes, sizeof bytes);
    if (!decode_squish_base_header(bytes, got, base_header_)) failure = kSquishDataOpenFailed;
  }
  if (failure != 0) {
    set_status(failure);
    set_path("");
    return false;
  }
  return take_files(std::move(data), std::move(index));
}

bool SquishBase::create_area(const ShortString& path) {
  if (is_open()) close_area();
  set_open(false);
  ShortString p = with_dot(path);
  set_path(p);
  make_directory_path(directory_of(p));
  ShortString data_name = squish_file_name(p, kSquishDataExtension);
  ShortString index_name = squish_file_name(p, kSquishIndexExtension);

  // An existing file is opened, never emptied: only a missing one is made,
  // spelled like the other when there is one, and one that another run made
  // since the look is taken as found.
  std::int32_t failure = 0;
  bool data_made = !path_matches(data_name);
  const ShortString like = stored_name_of(data_made ? index_name : data_name);
  StreamPtr data;
  if (data_made) {
    data_name = new_name_path(data_name, like);
    data = new_file_stream(data_name, kCreateNewMode);
    if (!opened(data) && path_matches(data_name)) data_made = false;
  }
  if (!data_made) data = open_waiting(data_name, kMainFileMode);
  if (!opened(data)) failure = data_made ? kSquishDataCreateFailed : kSquishDataOpenFailed;
  if (failure == 0 && !mark_busy(*data)) failure = kSquishDataOpenFailed;
  // A pack cut short is completed (or undone) first, under the lock.
  if (failure == 0 && !data_made && !settle_pack(data.get(), nullptr)) failure = kSquishDataOpenFailed;
  // A data file too short for its base header, with no index file beside
  // it or one that holds no record, is what a creation cut short leaves (by
  // a kill before the base header was written, or by a crash of the system
  // that lost it): it holds no message and gets its header.
  const bool unfinished = !data_made && failure == 0 &&
                          data->size() < static_cast<std::int32_t>(kSquishBaseHeaderSize) &&
                          holds_no_record(index_name);
  if (failure == 0) {
    std::uint8_t bytes[kSquishBaseHeaderSize];
    if (data_made || unfinished) {
      data->reset();
      base_header_ = new_base_header(p);
      encode_squish_base_header(base_header_, bytes);
      data->seek(0);
      data->write(bytes, sizeof bytes);
      // On the disk before any message behind it: a base header lost to a
      // crash while messages behind it were kept would leave an area that
      // no run opens again.
      data->sync();
      if (data->status != 0) failure = kSquishDataCreateFailed;
    } else {
      data->seek(0);
      std::uint16_t got = data->read(bytes, sizeof bytes);
      if (!decode_squish_base_header(bytes, got, base_header_)) failure = kSquishDataOpenFailed;
    }
  }
  StreamPtr index;
  bool index_made = false;
  if (failure == 0) {
    index_made = !path_matches(index_name);
    if (index_made) {
      index_name = new_name_path(index_name, like);
      index = new_file_stream(index_name, kCreateNewMode);
      if (!opened(index) && path_matches(index_name)) index_made = false;
    }
    if (!index_made) index = open_waiting(index_name, kMainFileMode);
    if (!opened(index)) failure = index_made ? kSquishIndexCreateFailed : kSquishIndexOpenFailed;
  }
  if (failure != 0) {
    set_status(failure);
    set_path("");
    return false;
  }
  // An index made here beside an existing data file knows nothing of the
  // frames in it: they are not taken for frames no record names.
  if (!take_files(std::move(data), std::move(index), data_made || !index_made)) return false;
  made_files_ = data_made || index_made;
  return true;
}

bool SquishBase::holds_no_record(const ShortString& index_name) {
  if (!path_matches(index_name)) return true;
  StreamPtr index = new_file_stream(index_name, kModeRead);
  return index->status == 0 && index->size() < kRecord;
}

bool SquishBase::take_files(StreamPtr data, StreamPtr index, bool check) {
  data_file_ = std::move(data);
  index_file_ = std::move(index);
  if (!load_index()) {
    data_file_.reset();
    index_file_.reset();
    set_status(kSquishIndexOpenFailed);
    set_path("");
    return false;
  }
  clear_current();
  is_new_ = frame_held_ = false;
  held_position_ = -1;
  mended_ = 0;
  beyond_end_.clear();
  if (!read_only() && check) mend();
  if (mended_ != 0) note_area_mended(mended_text(mended_));
  set_open(true);
  return true;
}

bool SquishBase::area_exists(const ShortString& path) {
  ShortString p = with_dot(path);
  return path_matches(squish_file_name(p, kSquishDataExtension)) &&
         path_matches(squish_file_name(p, kSquishIndexExtension));
}

void SquishBase::close_area() {
  if (!is_open()) return;
  set_open(false);
  if (!read_only()) {
    // The frames of the messages deleted while the area was open are given
    // up, and their records leave the index file now.
    release_dead_frames();
    if (index_.dead_count() > 0) compact_index();
    write_base_header();
  }
  data_file_.reset();
  index_file_.reset();
  index_.clear();
  dead_frames_.clear();
  beyond_end_.clear();
  made_files_ = false;
  frame_cache_ = {};
  is_new_ = frame_held_ = false;
  held_position_ = -1;
}

bool SquishBase::delete_id(std::int32_t id) {
  close_message();
  seek_id(id);
  if (current_number() == 0 || current_index_.frame_offset == 0) return false;
  // The frame the record names is the one given up at close (which reads
  // its header then).
  is_new_ = false;
  frame_offset_ = current_index_.frame_offset;
  frame_held_ = true;
  held_position_ = index_position_;
  return delete_message();
}

bool SquishBase::sync() {
  if (!is_open() || read_only() || !data_file_ || !index_file_) return true;
  // The frames first, then the index records that lead to them.
  for (Stream* s : {data_file_.get(), index_file_.get()}) {
    s->reset();
    s->sync();
    if (s->status != 0) {
      s->reset();
      set_status(kSquishFrameAccessFailed);
      return false;
    }
  }
  if (made_files_) {
    // The names of files made here are on the disk only with their directory.
    if (!platform::sync_directory(directory_of(get_path()).view())) {
      set_status(kSquishFrameAccessFailed);
      return false;
    }
    made_files_ = false;
  }
  return true;
}

bool SquishBase::write_base_header() {
  if (data_file_ == nullptr) return false;
  std::uint8_t bytes[kSquishBaseHeaderSize];
  encode_squish_base_header(base_header_, bytes);
  data_file_->reset();
  data_file_->seek(0);
  data_file_->write(bytes, sizeof bytes);
  wrote_data(sizeof bytes);
  const bool ok = data_file_->status == 0;
  data_file_->reset();
  return ok;
}

std::int32_t SquishBase::highest_number() {
  return static_cast<std::int32_t>(base_header_.next_unique_id - 1);
}

std::int32_t SquishBase::message_count() {
  return static_cast<std::int32_t>(base_header_.message_total);
}

// ---------------------------------------------------------------- index walk

std::int32_t SquishBase::whole_index_size() { return index_.size(); }

bool SquishBase::read_index_record(std::int32_t position, SquishIndexRecord& record) {
  std::uint8_t bytes[kSquishIndexRecordSize];
  if (!index_.get(position, bytes)) return false;
  return decode_squish_index_record(bytes, kSquishIndexRecordSize, record);
}

bool SquishBase::record_dead(std::int32_t position) const { return index_.dead(position); }

bool SquishBase::load_index() {
  Stream& file = *index_file_;
  file.reset();
  const bool loaded = index_.load(file);
  file.reset();
  if (!loaded) return false;
  // A record that names the frame of a record before it is a second copy
  // left by an index rewrite that was cut short: it is no message of its
  // own, and goes when the index is next compacted.
  // (Found by sorting the live records by frame: 8 bytes a record for a
  // moment.)
  std::vector<std::uint64_t> by_frame;
  by_frame.reserve(index_.records() - index_.dead_count());
  index_.for_each_live([&](std::int32_t at, const std::uint8_t* record) {
    by_frame.push_back(std::uint64_t{get_u32(record)} << 32 |
                       static_cast<std::uint32_t>(at / kRecord));
  });
  std::sort(by_frame.begin(), by_frame.end());
  for (std::size_t k = 1; k < by_frame.size(); ++k) {
    if (by_frame[k] >> 32 == by_frame[k - 1] >> 32) {
      index_.mark_dead(static_cast<std::int32_t>((by_frame[k] & 0xFFFFFFFFu) * kRecord));
    }
  }
  frame_cache_ = {};
  data_file_->reset();
  data_size_ = std::max(data_file_->size(), 0);
  data_file_->reset();
  return true;
}

template <typename Match>
std::int32_t SquishBase::scan_index(Match match, SquishIndexRecord& found) {
  std::int32_t hit = -1;
  index_.for_each_live([&](std::int32_t at, const std::uint8_t* bytes) {
    if (hit >= 0) return;
    SquishIndexRecord record;
    decode_squish_index_record(bytes, kSquishIndexRecordSize, record);
    if (match(record.unique_id)) {
      found = record;
      hit = at;
    }
  });
  return hit;
}

void SquishBase::clear_current() {
  set_current_number(0);
  index_position_ = 0;
  current_index_ = SquishIndexRecord{};
}

void SquishBase::make_current(std::int32_t position) {
  SquishIndexRecord record;
  if (!read_index_record(position, record) || record.frame_offset == 0) {
    clear_current();
    return;
  }
  current_index_ = record;
  index_position_ = position;
  set_current_number(static_cast<std::int32_t>(record.unique_id));
}

bool SquishBase::message_exists(std::int32_t number) {
  if (number <= 0 || index_file_ == nullptr) return false;
  SquishIndexRecord found;
  auto want = static_cast<std::uint32_t>(number);
  return scan_index([want](std::uint32_t id) { return id == want; }, found) >= 0;
}

void SquishBase::seek_from(std::int32_t number) {
  if (index_file_ == nullptr) {
    clear_current();
    return;
  }
  SquishIndexRecord found;
  auto want = static_cast<std::uint32_t>(std::max(number, 0));
  std::int32_t at = scan_index([want](std::uint32_t id) { return id >= want; }, found);
  if (at < 0) {
    clear_current();
    return;
  }
  current_index_ = found;
  index_position_ = at;
  set_current_number(static_cast<std::int32_t>(found.unique_id));
}

void SquishBase::seek_next() {
  if (index_file_ == nullptr) {
    clear_current();
    return;
  }
  // Without a current message the walk starts at the first record; the
  // records of deleted messages are passed over.
  make_current(index_.next_live(current_number() == 0 ? 0 : index_position_ + kRecord));
}

void SquishBase::seek_previous() {
  std::int32_t at = index_position_ - kRecord;
  if (index_file_ == nullptr || current_number() == 0 || at < 0) {
    clear_current();
    return;
  }
  make_current(index_.previous_live(at));
}

std::int32_t SquishBase::current_id() { return index_position_; }

void SquishBase::seek_id(std::int32_t id) {
  if (index_file_ == nullptr) {
    clear_current();
    return;
  }
  make_current(id);
}

// ---------------------------------------------------------------- frames

bool SquishBase::read_frame(std::uint32_t offset, SquishFrameHeader& frame) {
  // No frame starts inside the base header; offset 0 means none.
  if (data_file_ == nullptr || offset < kSquishBaseHeaderSize ||
      offset > static_cast<std::uint32_t>(INT32_MAX) - kFrameHeader) {
    set_status(kSquishFrameAccessFailed);
    return false;
  }
  for (const CachedFrame& cached : frame_cache_) {
    if (cached.offset == offset) {
      frame = cached.frame;
      return true;
    }
  }
  std::uint8_t bytes[kSquishFrameHeaderSize];
  data_file_->reset();
  data_file_->seek(static_cast<std::int32_t>(offset));
  std::uint16_t got = data_file_->read(bytes, sizeof bytes);
  data_file_->reset();
  if (!decode_squish_frame_header(bytes, got, frame)) {
    set_status(kSquishFrameAccessFailed);
    return false;
  }
  remember_frame(offset, frame);
  return true;
}

void SquishBase::remember_frame(std::uint32_t offset, const SquishFrameHeader& frame) {
  for (CachedFrame& cached : frame_cache_) {
    if (cached.offset == offset) {
      cached.frame = frame;
      return;
    }
  }
  frame_cache_[frame_cache_next_] = CachedFrame{offset, frame};
  frame_cache_next_ = (frame_cache_next_ + 1) % frame_cache_.size();
}

void SquishBase::forget_frame(std::uint32_t offset) {
  for (CachedFrame& cached : frame_cache_) {
    if (cached.offset == offset) cached = CachedFrame{};
  }
}

void SquishBase::wrote_data(std::int64_t end) {
  if (data_file_->status != 0) {
    // Whatever part reached the file: its size is read again.
    const std::int32_t failure = data_file_->status;
    data_file_->reset();
    data_size_ = std::max(data_file_->size(), 0);
    data_file_->reset();
    data_file_->status = failure;
    return;
  }
  if (end > data_size_) data_size_ = static_cast<std::int32_t>(std::min<std::int64_t>(end, INT32_MAX));
}

bool SquishBase::write_frame(std::uint32_t offset, const SquishFrameHeader& frame) {
  if (data_file_ == nullptr || offset < kSquishBaseHeaderSize ||
      offset > static_cast<std::uint32_t>(INT32_MAX) - kFrameHeader) {
    set_status(kSquishFrameAccessFailed);
    return false;
  }
  std::uint8_t bytes[kSquishFrameHeaderSize];
  encode_squish_frame_header(frame, bytes);
  data_file_->reset();
  data_file_->seek(static_cast<std::int32_t>(offset));
  data_file_->write(bytes, sizeof bytes);
  wrote_data(static_cast<std::int64_t>(offset) + kFrameHeader);
  if (data_file_->status != 0) {
    data_file_->reset();
    forget_frame(offset);
    set_status(kSquishFrameAccessFailed);
    return false;
  }
  remember_frame(offset, frame);
  return true;
}

bool SquishBase::read_link(std::uint32_t link, std::uint32_t self, std::uint16_t kind,
                           SquishFrameHeader& frame) {
  if (link == 0 || link == self) return false;
  if (!read_frame(link, frame)) return false;
  return frame.signature == kSquishFrameSignature && frame.frame_kind == kind;
}

bool SquishBase::unlink_frame(const SquishFrameHeader& frame, std::uint32_t offset,
                              std::uint16_t kind, std::uint32_t& head, std::uint32_t& tail) {
  SquishFrameHeader prev_frame, next_frame;
  std::uint32_t prev = frame.prev_link, next = frame.next_link;
  bool has_prev = read_link(prev, offset, kind, prev_frame);
  bool has_next = read_link(next, offset, kind, next_frame);
  if (has_prev && has_next && prev == next) {
    // A ring of two: what is left is a chain of one.
    prev_frame.next_link = prev_frame.prev_link = 0;
    if (!write_frame(prev, prev_frame)) return false;
    head = tail = prev;
    return true;
  }
  // A neighbour whose link does not lead back here is not this frame's
  // neighbour on the chain: it is left alone.
  if (has_prev && prev_frame.next_link == offset) {
    prev_frame.next_link = has_next ? next : 0;
    if (!write_frame(prev, prev_frame)) return false;
  } else if (head == offset) {
    head = has_next ? next : 0;
  }
  if (has_next && next_frame.prev_link == offset) {
    next_frame.prev_link = has_prev ? prev : 0;
    if (!write_frame(next, next_frame)) return false;
  } else if (tail == offset) {
    tail = has_prev ? prev : 0;
  }
  return true;
}

// Writes the frame itself first and only then the link of the old tail
// that leads to it: a run that ends in between leaves the frame off the
// chain, never a chain that leads to a frame of another kind. The chain's
// ends in memory move only when both writes went through.
bool SquishBase::append_frame(SquishFrameHeader& frame, std::uint32_t offset, std::uint16_t kind,
                              std::uint32_t& head, std::uint32_t& tail) {
  frame.next_link = 0;
  SquishFrameHeader tail_frame;
  const bool has_tail = read_link(tail, offset, kind, tail_frame);
  frame.prev_link = has_tail ? tail : 0;
  if (!write_frame(offset, frame)) return false;
  if (has_tail) {
    tail_frame.next_link = offset;
    if (!write_frame(tail, tail_frame)) return false;
  }
  tail = offset;
  if (frame.prev_link == 0) head = offset;
  return true;
}

bool SquishBase::take_free_frame(const SquishFrameHeader& frame, std::uint32_t offset) {
  const std::uint32_t head = base_header_.first_free_frame, tail = base_header_.last_free_frame;
  if (!unlink_frame(frame, offset, kSquishFreeFrame, base_header_.first_free_frame,
                    base_header_.last_free_frame)) {
    return false;
  }
  // The base header must not name the frame as the free chain's end while
  // a message is written into it.
  if (base_header_.first_free_frame == head && base_header_.last_free_frame == tail) return true;
  return write_base_header();
}

bool SquishBase::cut_data(std::int32_t size) {
  Stream& data = *data_file_;
  data.reset();
  data.seek(size);
  data.truncate();
  data.reset();
  data_size_ = std::max(data.size(), 0);
  data.reset();
  frame_cache_ = {};
  return data_size_ <= size;
}

bool SquishBase::clear_place(std::uint32_t from, std::uint64_t to) {
  std::vector<std::uint32_t> hit;
  for (const std::uint32_t at : beyond_end_) {
    if (at < to && static_cast<std::uint64_t>(at) + kFrameHeader > from) hit.push_back(at);
  }
  if (hit.empty()) return true;
  std::vector<std::int32_t> positions;
  index_.for_each_live([&](std::int32_t position, const std::uint8_t* bytes) {
    if (std::find(hit.begin(), hit.end(), get_u32(bytes)) != hit.end()) positions.push_back(position);
  });
  for (const std::int32_t position : positions) {
    SquishIndexRecord record;
    read_index_record(position, record);
    record.frame_offset = 0;
    if (!write_index_record(position, record)) return false;
    // No longer counted; the base header goes out with the new message's.
    if (base_header_.message_total > 0) base_header_.message_total -= 1;
    if (base_header_.high_message > 0) base_header_.high_message -= 1;
  }
  index_file_->reset();
  index_file_->sync();
  const bool synced = index_file_->status == 0;
  index_file_->reset();
  if (!synced) return false;
  std::erase_if(beyond_end_, [&hit](std::uint32_t at) {
    return std::find(hit.begin(), hit.end(), at) != hit.end();
  });
  return true;
}

std::uint32_t SquishBase::chain_step_limit() {
  std::int64_t size = data_size_;
  std::int64_t frames = (size - static_cast<std::int64_t>(kSquishBaseHeaderSize)) / kFrameHeader;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(frames, 0)) + 1;
}

std::uint32_t SquishBase::find_free_frame(std::uint32_t needed, SquishFrameHeader& found) {
  if (base_header_.first_free_frame == 0) return 0;
  std::uint32_t limit = chain_step_limit();
  std::uint64_t frame_area_end = std::min<std::uint64_t>(
      base_header_.end_of_file, static_cast<std::uint64_t>(std::max(data_size_, 0)));
  std::uint32_t at = base_header_.first_free_frame;
  for (std::uint32_t step = 0; at != 0 && step < limit; ++step) {
    SquishFrameHeader frame;
    if (!read_link(at, 0, kSquishFreeFrame, frame)) break;
    // A free frame must lie inside the frames of the file; one that does not
    // is not used and ends the search.
    if (static_cast<std::uint64_t>(at) + kFrameHeader + frame.frame_size > frame_area_end) break;
    if (frame.frame_size >= needed) {
      found = frame;
      return at;
    }
    at = frame.next_link;
  }
  return 0;
}

bool SquishBase::cut_index(std::int32_t size) {
  Stream& file = *index_file_;
  file.reset();
  file.seek(size);
  file.truncate();
  const bool ok = file.status == 0;
  file.reset();
  if (!ok) return false;
  index_.cut(size);
  return true;
}

// ---------------------------------------------------------------- mending

void SquishBase::mend() {
  const std::int32_t status_before = status();
  const std::uint64_t size = static_cast<std::uint64_t>(std::max(data_size_, 0));

  // The places the live records name, sorted; those whose frame header
  // would not lie whole inside the data file are kept apart (beyond_end_).
  std::vector<std::uint32_t> named;
  std::uint32_t live = 0;
  std::uint32_t highest_id = 0;
  index_.for_each_live([&](std::int32_t, const std::uint8_t* record) {
    const std::uint32_t at = get_u32(record);
    ++live;
    highest_id = std::max(highest_id, get_u32(record + 4));
    (static_cast<std::uint64_t>(at) + kFrameHeader > size ? beyond_end_ : named).push_back(at);
  });
  std::sort(named.begin(), named.end());
  std::sort(beyond_end_.begin(), beyond_end_.end());
  // Every place a live record names, for the frames that hold one inside.
  std::vector<std::uint32_t> all_named;
  all_named.reserve(named.size() + beyond_end_.size());
  std::merge(named.begin(), named.end(), beyond_end_.begin(), beyond_end_.end(),
             std::back_inserter(all_named));

  // The frames, one after the other from the base header on. A frame cut
  // short by the end of the file counts only when no named place lies
  // inside it (otherwise its size is not to be believed); behind a header
  // that does not read as a frame's, the walk goes on at the next place a
  // record names.
  struct Found {
    std::uint32_t offset;
    SquishFrameHeader frame;
    bool whole;  // inside the data file
  };
  // The headers are read a block at a time: a block holds several headers
  // of small frames, and costs little more than one header for large ones.
  std::vector<std::uint8_t> block;
  std::uint64_t block_at = 0;
  auto header_at = [&](std::uint64_t offset, SquishFrameHeader& frame) {
    if (offset < block_at || offset + kFrameHeader > block_at + block.size()) {
      block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderBlock, size - offset)));
      data_file_->reset();
      data_file_->seek(static_cast<std::int32_t>(offset));
      block.resize(data_file_->read(block.data(), static_cast<std::uint16_t>(block.size())));
      data_file_->reset();
      block_at = offset;
    }
    const std::size_t in = static_cast<std::size_t>(offset - block_at);
    return decode_squish_frame_header(block.data() + in, block.size() - in, frame);
  };
  std::vector<Found> frames;
  std::uint64_t at = kSquishBaseHeaderSize;
  bool reaches_end = at >= size;
  // Where bytes that are no frame end the file, with nothing named from
  // there on (what is left of a frame header a full disk cut short): 0
  // for none.
  std::uint64_t tail_at = 0;
  while (at < size) {
    bool broken = false;
    while (at < size) {
      SquishFrameHeader frame;
      if (size - at < kFrameHeader || !header_at(at, frame) ||
          frame.signature != kSquishFrameSignature) {
        broken = true;
        break;
      }
      const std::uint64_t end = at + kFrameHeader + frame.frame_size;
      if (end > static_cast<std::uint64_t>(INT32_MAX)) {
        broken = true;
        break;
      }
      if (end > size) {
        auto inside = std::upper_bound(all_named.begin(), all_named.end(), at);
        if (inside != all_named.end() && *inside < end) {
          broken = true;
          break;
        }
      }
      frames.push_back({static_cast<std::uint32_t>(at), frame, end <= size});
      at = end;
    }
    if (!broken) {
      reaches_end = true;
      break;
    }
    auto resume = std::upper_bound(named.begin(), named.end(), at);
    if (resume == named.end()) {
      if (std::lower_bound(all_named.begin(), all_named.end(), at) == all_named.end()) tail_at = at;
      break;
    }
    at = *resume;
  }

  auto find = [&frames](std::uint32_t offset) -> std::ptrdiff_t {
    auto it = std::lower_bound(frames.begin(), frames.end(), offset,
                               [](const Found& f, std::uint32_t o) { return f.offset < o; });
    return it != frames.end() && it->offset == offset ? it - frames.begin() : -1;
  };
  auto end_of = [](const Found& f) {
    return static_cast<std::uint64_t>(f.offset) + kFrameHeader + f.frame.frame_size;
  };
  // A frame that holds a place a record names inside it overlaps what that
  // record takes for a frame: it is never given up.
  auto holds_named = [&](const Found& f) {
    auto it = std::upper_bound(all_named.begin(), all_named.end(), f.offset);
    return it != all_named.end() && *it < end_of(f);
  };
  std::vector<char> is_named(frames.size(), 0);
  for (const std::uint32_t offset : named) {
    const std::ptrdiff_t k = find(offset);
    if (k >= 0) is_named[static_cast<std::size_t>(k)] = 1;
  }

  // The message chain: the sound message frames the live records name, in
  // index order. A named frame on the free chain whose message header still
  // carries the record's number is a message again.
  std::vector<std::size_t> chain;
  index_.for_each_live([&](std::int32_t, const std::uint8_t* record) {
    const std::uint32_t offset = get_u32(record);
    const std::ptrdiff_t k = find(offset);
    if (k < 0) return;
    const Found& f = frames[static_cast<std::size_t>(k)];
    if (!f.whole || !squish_message_frame_fits(f.offset, f.frame, size)) return;
    if (f.frame.frame_kind == kSquishFreeFrame) {
      std::uint8_t id[4];
      data_file_->reset();
      data_file_->seek(static_cast<std::int32_t>(f.offset + kFrameHeader + 214));
      const bool read = data_file_->read(id, sizeof id) == sizeof id;
      data_file_->reset();
      if (!read || get_u32(id) != get_u32(record + 4)) return;
    } else if (f.frame.frame_kind != kSquishMessageFrame) {
      return;
    }
    chain.push_back(static_cast<std::size_t>(k));
  });

  // The free chain: as much of it as is sound, in its order, then the
  // frames that no record names and no chain holds, in file order; those
  // at the end of the file (and a frame cut short there) are cut off
  // instead.
  std::vector<char> on_free(frames.size(), 0);
  std::vector<std::size_t> free_chain;
  for (std::uint32_t link = base_header_.first_free_frame;
       link != 0 && free_chain.size() < frames.size();) {
    const std::ptrdiff_t k = find(link);
    if (k < 0) break;
    const auto i = static_cast<std::size_t>(k);
    const Found& f = frames[i];
    if (is_named[i] || on_free[i] || !f.whole || f.frame.frame_kind != kSquishFreeFrame ||
        holds_named(f)) {
      break;
    }
    on_free[i] = 1;
    free_chain.push_back(i);
    link = f.frame.next_link;
  }
  std::size_t kept = frames.size();
  if (reaches_end || tail_at != 0) {
    while (kept > 0 && !is_named[kept - 1] && !on_free[kept - 1] && !holds_named(frames[kept - 1])) {
      --kept;
    }
  }
  std::uint64_t cut_at = kept < frames.size() ? frames[kept].offset : tail_at;
  std::vector<std::size_t> loose;
  for (std::size_t i = 0; i < kept; ++i) {
    if (!is_named[i] && !on_free[i] && frames[i].whole && !holds_named(frames[i])) loose.push_back(i);
  }
  // Frames are given up only once the index that no longer leads to them
  // is on the disk.
  if (!loose.empty() || cut_at != 0) {
    index_file_->reset();
    index_file_->sync();
    const bool synced = index_file_->status == 0;
    index_file_->reset();
    if (!synced) {
      loose.clear();
      cut_at = 0;
    }
  }
  free_chain.insert(free_chain.end(), loose.begin(), loose.end());

  // What the base header should say.
  SquishBaseHeader want = base_header_;
  want.message_total = want.high_message = live;
  if (want.next_unique_id <= highest_id && highest_id < UINT32_MAX) want.next_unique_id = highest_id + 1;
  want.first_message_frame = chain.empty() ? 0 : frames[chain.front()].offset;
  want.last_message_frame = chain.empty() ? 0 : frames[chain.back()].offset;
  want.first_free_frame = free_chain.empty() ? 0 : frames[free_chain.front()].offset;
  want.last_free_frame = free_chain.empty() ? 0 : frames[free_chain.back()].offset;
  std::uint64_t end = kSquishBaseHeaderSize;
  if (cut_at != 0) {
    end = cut_at;
  } else if (reaches_end) {
    if (!frames.empty()) end = end_of(frames.back());  // a named frame cut short keeps its whole place
  } else {
    end = std::max<std::uint64_t>(end, size);
    for (const Found& f : frames) end = std::max(end, end_of(f));
  }
  want.end_of_file = static_cast<std::uint32_t>(end);

  // The frames' links, then the base header, then the cut.
  std::uint32_t what = 0;
  auto relink = [&](const std::vector<std::size_t>& list, std::uint16_t kind, std::uint32_t bit) {
    for (std::size_t n = 0; n < list.size(); ++n) {
      Found& f = frames[list[n]];
      const std::uint32_t prev = n == 0 ? 0 : frames[list[n - 1]].offset;
      const std::uint32_t next = n + 1 == list.size() ? 0 : frames[list[n + 1]].offset;
      if (f.frame.frame_kind == kind && f.frame.prev_link == prev && f.frame.next_link == next) continue;
      f.frame.frame_kind = kind;
      f.frame.prev_link = prev;
      f.frame.next_link = next;
      write_frame(f.offset, f.frame);
      what |= bit;
    }
  };
  relink(chain, kSquishMessageFrame, kSquishMendedMessageChain);
  relink(free_chain, kSquishFreeFrame, kSquishMendedFreeChain);
  if (want.message_total != base_header_.message_total ||
      want.high_message != base_header_.high_message ||
      want.next_unique_id != base_header_.next_unique_id) {
    what |= kSquishMendedCounts;
  }
  if (want.first_message_frame != base_header_.first_message_frame ||
      want.last_message_frame != base_header_.last_message_frame) {
    what |= kSquishMendedMessageChain;
  }
  if (want.first_free_frame != base_header_.first_free_frame ||
      want.last_free_frame != base_header_.last_free_frame) {
    what |= kSquishMendedFreeChain;
  }
  if (want.end_of_file != base_header_.end_of_file || cut_at != 0) what |= kSquishMendedEnd;
  if (!(want == base_header_)) {
    base_header_ = want;
    write_base_header();
  }
  if (cut_at != 0) cut_data(static_cast<std::int32_t>(cut_at));
  frame_cache_ = {};
  data_file_->reset();
  set_status(status_before);  // a write that failed here fails no open
  mended_ = what;
}

// ---------------------------------------------------------------- reading

bool SquishBase::read_message() { return load_message(true); }

bool SquishBase::read_message_kludges() { return load_message(false); }

bool SquishBase::load_message(bool with_body) {
  close_message();
  is_new_ = frame_held_ = body_loaded_ = false;
  held_position_ = -1;
  if (!is_open()) {
    set_status(kSquishFrameAccessFailed);
    return false;
  }
  std::uint32_t at = current_index_.frame_offset;
  SquishFrameHeader frame;
  if (!read_frame(at, frame)) return false;
  frame_ = frame;
  frame_offset_ = at;
  if (frame.signature != kSquishFrameSignature || frame.frame_kind != kSquishMessageFrame ||
      frame.control_size > kSquishMaxControlSize) {
    set_status(kSquishBadFrame);
    return false;
  }
  std::int64_t file_size = data_size_;
  if (!squish_message_frame_fits(at, frame, static_cast<std::uint64_t>(std::max<std::int64_t>(file_size, 0)))) {
    set_status(kSquishBadFrame);
    return false;
  }
  if (with_body && !message_text_fits(static_cast<std::int64_t>(frame.used_size) - kMessageHeader)) {
    set_status(kStatusMessageTooLarge);
    return false;
  }

  // Everything read below lies inside the file; a short read is still a
  // failure, never bytes made up.
  std::uint8_t header_bytes[kSquishMessageHeaderSize];
  data_file_->seek(static_cast<std::int32_t>(at + kFrameHeader));
  std::uint16_t got = data_file_->read(header_bytes, sizeof header_bytes);
  SquishMessageHeader header;
  std::vector<std::uint8_t> control(frame.control_size);
  bool ok = decode_squish_message_header(header_bytes, got, header);
  if (ok && !control.empty()) {
    ok = data_file_->read(control.data(), static_cast<std::uint16_t>(control.size())) ==
         control.size();
  }
  if (!ok) {
    data_file_->reset();
    set_status(kSquishFrameAccessFailed);
    return false;
  }
  message_header_ = header;

  std::string lines;
  unpack_control_lines(control.data(), control.size(), lines);
  set_text_stream(new_memory_stream(65536));
  Stream& text = *text_stream();
  write_all(text, reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
  if (with_body) {
    std::int64_t body = static_cast<std::int64_t>(frame.used_size) - kMessageHeader -
                        frame.control_size - 1;
    if (body > 0 && !copy_bytes(*data_file_, text, body)) {
      data_file_->reset();
      set_text_stream(nullptr);
      set_status(kSquishFrameAccessFailed);
      return false;
    }
  }
  data_file_->reset();
  text.seek(0);
  frame_held_ = true;
  body_loaded_ = with_body;
  held_position_ = index_position_;
  return true;
}

bool SquishBase::close_message() {
  if (text_stream() == nullptr) return false;
  set_text_stream(nullptr);
  return true;
}

// ---------------------------------------------------------------- header fields

void SquishBase::get_from_name(ShortString& name) {
  name = from_zero_field(message_header_.from_name.data(), message_header_.from_name.size());
}

void SquishBase::get_to_name(ShortString& name) {
  name = from_zero_field(message_header_.to_name.data(), message_header_.to_name.size());
}

void SquishBase::get_subject(ShortString& subject) {
  subject = from_zero_field(message_header_.subject.data(), message_header_.subject.size());
}

namespace {

bool is_zero_address(const FidoAddress& a) {
  return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0;
}

}  // namespace

// A message editor writes local netmail with its addresses in the message
// header alone, without INTL, FMPT or TOPT lines. Where the text has none
// of those lines, the header's addresses are the message's (each one that
// is filled in: an empty one leaves what the control lines, a MSGID, say).
// Where it has one, the control lines decide, as they did when the message
// was stored by this program (which fills the header from them).
bool SquishBase::text_names_addresses() {
  char line[8];
  return find_kludge_buffer(kIntlPrefix, line, sizeof line) ||
         find_kludge_buffer(kFmptPrefix, line, sizeof line) ||
         find_kludge_buffer(kToptPrefix, line, sizeof line);
}

void SquishBase::get_orig_address(FidoAddress& addr) {
  FidoAddress dest;
  get_addresses(addr, dest);
}

void SquishBase::get_dest_address(FidoAddress& addr) {
  FidoAddress orig;
  get_addresses(orig, addr);
}

void SquishBase::get_addresses(FidoAddress& orig, FidoAddress& dest) {
  const bool from_lines = text_names_addresses();
  clear_address(orig);
  clear_address(dest);
  MessageBase::get_addresses(orig, dest);
  if (from_lines) return;
  if (!is_zero_address(message_header_.orig_address)) orig = message_header_.orig_address;
  if (!is_zero_address(message_header_.dest_address)) dest = message_header_.dest_address;
}

void SquishBase::set_from_name(const ShortString& name) {
  to_zero_field(name, message_header_.from_name.data(), message_header_.from_name.size());
}

void SquishBase::set_to_name(const ShortString& name) {
  to_zero_field(name, message_header_.to_name.data(), message_header_.to_name.size());
}

void SquishBase::set_subject(const ShortString& subject) {
  to_zero_field(subject, message_header_.subject.data(), message_header_.subject.size());
}

bool SquishBase::has_attribute(std::uint32_t code) {
  return squish_has_attribute(message_header_.attributes, code);
}

void SquishBase::set_attribute(std::uint32_t code, bool on) {
  message_header_.attributes = squish_set_attribute(message_header_.attributes, code, on);
}

void SquishBase::get_date_written(MsgDateTime& date) {
  unpack_date_time(message_header_.date_written, date);
}

void SquishBase::get_date_arrived(MsgDateTime& date) {
  unpack_date_time(message_header_.date_arrived, date);
}

void SquishBase::set_date_written(const MsgDateTime& date) {
  message_header_.date_written = pack_date_time(date);
}

void SquishBase::set_date_arrived(const MsgDateTime& date) {
  message_header_.date_arrived = pack_date_time(date);
}

// ---------------------------------------------------------------- writing

bool SquishBase::holds_current() {
  if (held_position_ < 0 || held_position_ != index_position_) return false;
  if (is_new_) {
    return current_index_.unique_id == message_header_.unique_id && current_index_.frame_offset == 0;
  }
  return frame_held_ && frame_offset_ != 0 && current_index_.frame_offset == frame_offset_;
}

bool SquishBase::create_message() {
  if (!is_open()) return false;
  message_header_ = SquishMessageHeader{};
  frame_ = SquishFrameHeader{};
  current_index_ = SquishIndexRecord{};
  std::uint32_t id = base_header_.next_unique_id;
  set_current_number(static_cast<std::int32_t>(id));
  message_header_.unique_id = id;
  current_index_.unique_id = id;
  // The number is taken now; the message is counted when it is stored.
  base_header_.next_unique_id += 1;
  frame_.signature = kSquishFrameSignature;
  frame_offset_ = 0;
  message_header_.attributes = kSquishNewMessageAttribute;
  // The new record goes behind the last whole record; a partial record left
  // at the end of a damaged index is written over.
  index_position_ = whole_index_size();
  set_text_stream(new_memory_stream(65536));
  stamp_dates_now();
  is_new_ = true;
  frame_held_ = false;
  body_loaded_ = true;
  held_position_ = index_position_;
  return true;
}

void SquishBase::pack_control_lines(std::string& packed, std::int32_t& body_start) {
  Stream& text = *text_stream();
  std::int32_t size = text.size();
  std::vector<char> line(kLineBuffer);
  packed.clear();
  text.seek(0);
  body_start = size;
  while (!text_at_end()) {
    std::int32_t start = text.position();
    read_line_buffer(line.data(), kLineBuffer);
    std::size_t length = zero_length(line.data());
    bool control = length > 0 && line[0] == kSoh;
    if (control && length == static_cast<std::size_t>(kLineBuffer - 1)) {
      // A line as long as the buffer may have been cut: look at the byte
      // behind what was read.
      std::int32_t after = text.position();
      std::int64_t behind = static_cast<std::int64_t>(start) + static_cast<std::int64_t>(length);
      std::uint8_t c = 13;
      if (behind < size) {
        text.seek(static_cast<std::int32_t>(behind));
        if (text.read(&c, 1) != 1) c = 13;
      }
      text.seek(after);
      control = c == 13 || c == 0;
    }
    // The stored control lines are split before every SOH when read: a line
    // with a second SOH inside would come back as two lines.
    if (control && std::memchr(line.data() + 1, kSoh, length - 1) != nullptr) control = false;
    // A control line that does not fit whole stays in the body, with all
    // that follows it: nothing of the text is lost.
    if (!control || packed.size() + length > kSquishMaxControlLines) {
      body_start = start;
      break;
    }
    packed.append(line.data(), length);
  }
  packed.push_back('\0');
}

bool SquishBase::write_index_record(std::int32_t position, const SquishIndexRecord& record) {
  std::uint8_t bytes[kSquishIndexRecordSize];
  encode_squish_index_record(record, bytes);
  index_file_->reset();
  index_file_->seek(position);
  index_file_->write(bytes, sizeof bytes);
  bool ok = index_file_->status == 0;
  index_file_->reset();
  if (!ok) return false;
  index_.put(position, bytes);
  return true;
}

void SquishBase::write_frame_contents(const std::string& packed, std::int32_t body_start) {
  // The whole frame is put together first and written in as few pieces as
  // a stream call can carry: one for a message of ordinary size.
  Stream& text = *text_stream();
  const std::size_t body = static_cast<std::size_t>(std::max(text.size() - body_start, 0));
  std::vector<std::uint8_t> bytes(kSquishFrameHeaderSize + kSquishMessageHeaderSize +
                                  packed.size() + body + 1, 0);
  encode_squish_frame_header(frame_, bytes.data());
  encode_squish_message_header(message_header_, bytes.data() + kSquishFrameHeaderSize);
  std::uint8_t* at = bytes.data() + kSquishFrameHeaderSize + kSquishMessageHeaderSize;
  std::memcpy(at, packed.data(), packed.size());
  at += packed.size();
  text.seek(body_start);
  for (std::size_t done = 0; done < body;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(body - done, kBlock));
    text.read(at + done, n);
    done += n;
  }
  Stream& data = *data_file_;
  data.reset();
  data.seek(static_cast<std::int32_t>(frame_offset_));
  write_all(data, bytes.data(), bytes.size());
  wrote_data(static_cast<std::int64_t>(frame_offset_) + static_cast<std::int64_t>(bytes.size()));
  if (data.status == 0) {
    remember_frame(frame_offset_, frame_);
  } else {
    forget_frame(frame_offset_);
  }
}

bool SquishBase::write_message() {
  if (!is_open() || text_stream() == nullptr || !holds_current()) return false;
  // Storing a text that holds only the control lines would lose the body.
  if (!is_new_ && !body_loaded_) return false;

  std::string packed;
  std::int32_t body_start = 0;
  pack_control_lines(packed, body_start);
  std::uint64_t needed = kMessageHeader + packed.size() +
                         static_cast<std::uint64_t>(text_stream()->size() - body_start) + 1;
  if (needed > static_cast<std::uint64_t>(INT32_MAX) - kFrameHeader) return false;
  auto need = static_cast<std::uint32_t>(needed);

  // Where the frame goes. Nothing is written before it is known to fit.
  const bool keep = !is_new_ && frame_.frame_size >= need;
  const bool moving = !is_new_ && !keep;
  const std::uint32_t old_offset = frame_offset_;
  const SquishFrameHeader old_frame = frame_;
  const SquishIndexRecord old_record = current_index_;
  const std::int32_t old_index_size = whole_index_size();
  const std::int32_t old_data_size = data_size_;
  std::uint32_t offset = frame_offset_;
  std::uint32_t frame_size = frame_.frame_size;
  bool at_end = false;
  SquishFrameHeader free_frame;
  std::uint32_t free_at = keep ? 0 : find_free_frame(need, free_frame);
  if (!keep && free_at == 0) {
    // New frames go behind the last frame, and never over bytes the data
    // file already holds.
    std::uint64_t end = std::max<std::uint64_t>(
        {base_header_.end_of_file, kSquishBaseHeaderSize,
         static_cast<std::uint64_t>(std::max<std::int32_t>(data_size_, 0))});
    if (end + kFrameHeader + need > static_cast<std::uint64_t>(INT32_MAX)) return false;
    offset = static_cast<std::uint32_t>(end);
    frame_size = need;
    at_end = true;
    if (!clear_place(offset, end + kFrameHeader + need)) {
      set_status(kSquishFrameAccessFailed);
      return false;
    }
  } else if (!keep) {
    // Off the free chain before anything is written into it.
    offset = free_at;
    frame_size = free_frame.frame_size;
    if (!take_free_frame(free_frame, free_at)) {
      set_status(kSquishFrameAccessFailed);
      return false;
    }
  }
  if (is_new_) {
    frame_.prev_link = base_header_.last_message_frame;
    frame_.next_link = 0;
  }
  // A moved message takes its old frame's place in the message chain.

  frame_offset_ = offset;
  frame_.frame_size = frame_size;
  frame_.used_size = need;
  frame_.signature = kSquishFrameSignature;
  frame_.control_size = static_cast<std::uint32_t>(packed.size());
  frame_.frame_kind = kSquishMessageFrame;
  frame_.reserved = 0;
  ShortString to_name;
  get_to_name(to_name);
  current_index_.frame_offset = offset;
  current_index_.to_hash = squish_to_hash(to_name.view());

  // The neighbours in the message chain; a link that leads nowhere (or to
  // the frame itself, or to the frame it is leaving) is dropped.
  std::uint32_t prev = frame_.prev_link == old_offset ? 0 : frame_.prev_link;
  std::uint32_t next = frame_.next_link == old_offset ? 0 : frame_.next_link;
  SquishFrameHeader prev_frame, next_frame;
  bool has_prev = read_link(prev, offset, kSquishMessageFrame, prev_frame);
  bool has_next = read_link(next, offset, kSquishMessageFrame, next_frame);
  frame_.prev_link = has_prev ? prev : 0;
  frame_.next_link = has_next ? next : 0;

  FidoAddress orig, dest;
  get_addresses(orig, dest);
  message_header_.orig_address = orig;
  message_header_.dest_address = dest;
  message_header_.utc_offset = 0;
  MsgDateTime written;
  get_date_written(written);
  format_squish_date_text(written, message_header_.date_text.data());

  // A step that fails takes back what went before it, as far as that needs
  // no write to the data file: the new frame is cut off the end again, or
  // put back on the free chain (when that cannot be written, it is left on
  // no chain, which the next open gives up), and the message keeps its old
  // frame.
  auto undo = [&]() {
    if (at_end) {
      if (data_size_ > old_data_size) cut_data(old_data_size);
    } else if (!keep) {
      SquishFrameHeader back = free_frame;
      back.frame_kind = kSquishFreeFrame;
      if (append_frame(back, offset, kSquishFreeFrame, base_header_.first_free_frame,
                       base_header_.last_free_frame)) {
        write_base_header();
      }
    }
    frame_ = old_frame;
    frame_offset_ = old_offset;
    current_index_ = old_record;
    set_status(kSquishFrameAccessFailed);
    return false;
  };

  // 1. The message's bytes, in a frame on no chain that no record names.
  write_frame_contents(packed, body_start);
  if (data_file_->status != 0) {
    data_file_->reset();
    return undo();
  }
  // 2. The index record that leads to it: from now on the message is there.
  if (!write_index_record(index_position_, current_index_)) {
    index_file_->reset();
    return undo();
  }
  // 3. The links that put it on the message chain (a frame stored again in
  // its place keeps its links).
  if (!keep) {
    bool first_link = true;
    auto link = [&](std::uint32_t at, const SquishFrameHeader& header) {
      if (write_frame(at, header)) {
        first_link = false;
        return true;
      }
      if (!first_link) return false;  // half linked: left to the next open
      // Nothing linked yet: the record goes back to what it was.
      const bool taken_back =
          is_new_ ? cut_index(old_index_size) : write_index_record(index_position_, old_record);
      index_file_->reset();
      if (taken_back) return undo();
      frame_ = old_frame;  // the record names the new frame, which stays where it is
      frame_offset_ = old_offset;
      current_index_ = old_record;
      set_status(kSquishFrameAccessFailed);
      return false;
    };
    if (has_prev && has_next && prev == next) {
      prev_frame.next_link = prev_frame.prev_link = offset;
      if (!link(prev, prev_frame)) return false;
    } else {
      if (has_prev) {
        prev_frame.next_link = offset;
        if (!link(prev, prev_frame)) return false;
      }
      if (has_next) {
        next_frame.prev_link = offset;
        if (!link(next, next_frame)) return false;
      }
    }
  }
  // 4. The base header: the chain's ends, the end of the frames and the
  // count. Should it fail, the message is stored all the same, and the
  // header catches up with the next write that goes through or the next
  // open.
  if (frame_.next_link == 0) base_header_.last_message_frame = offset;
  if (frame_.prev_link == 0) base_header_.first_message_frame = offset;
  if (at_end) base_header_.end_of_file = offset + kFrameHeader + frame_size;
  if (is_new_) {
    base_header_.message_total += 1;
    base_header_.high_message += 1;
  }
  write_base_header();
  // The frame it left is given up at close, once the index that no longer
  // leads to it is on the disk.
  if (moving) dead_frames_.push_back({index_position_, old_offset, false});

  // Stored: from now on the message is a stored one, kept in this frame.
  is_new_ = false;
  frame_held_ = true;
  body_loaded_ = true;
  held_position_ = index_position_;
  return true;
}

bool SquishBase::write_header() {
  if (!is_open() || is_new_ || !holds_current()) return false;
  std::uint8_t bytes[kSquishMessageHeaderSize];
  encode_squish_message_header(message_header_, bytes);
  data_file_->reset();
  data_file_->seek(static_cast<std::int32_t>(frame_offset_ + kFrameHeader));
  data_file_->write(bytes, sizeof bytes);
  bool ok = data_file_->status == 0;
  data_file_->reset();
  return ok;
}

// ---------------------------------------------------------------- deleting

// The live records, written whole as the new index file and put in place of
// the old one in one step (rewrite_whole): no moment, a crash of the system
// included, leaves an index that lost a live record or lists one twice.
// When that fails, what the file holds counts: the dead records are dead on
// disk as well.
void SquishBase::compact_index() {
  std::vector<std::uint8_t> kept;
  kept.reserve((index_.records() - index_.dead_count()) * kSquishIndexRecordSize);
  index_.for_each_live([&](std::int32_t, const std::uint8_t* record) {
    kept.insert(kept.end(), record, record + kSquishIndexRecordSize);
  });
  // Both named as the index file is spelled, so that the new one keeps its
  // name (on POSIX the old spelling, whatever case the area is given in).
  const ShortString name = as_stored(squish_file_name(get_path(), kSquishIndexExtension));
  const ShortString temp =
      new_name_path(squish_file_name(get_path(), kNewIndexExtension), stored_name_of(name));
  const std::int32_t mode = index_file_->mode;
  // The open index file is let go first: the system may refuse to replace
  // a file that is open (Windows), and afterwards only the new one counts.
  index_file_.reset();
  const bool replaced = rewrite_whole(name, temp, kept.data(), kept.size());
  index_file_ = new_file_stream(name, mode);
  if (replaced && index_file_->status == 0) {
    index_.assign(kept.data(), kept.size() / kSquishIndexRecordSize);
  }
  index_file_->reset();
}

// Every frame whose records were marked dead here is taken off the message
// chain and put on the free chain, for the messages stored later. The dead
// marks go on the disk first: a crash never leaves a record that leads to a
// frame on the free chain, which a later message would be written over.
// When they cannot be put on the disk the frames are left where they are
// (their space is not used again, nothing else is lost).
//
// One frame at a time, each step leaving at most that frame out of order:
// the neighbours' links around it, the base header when it was an end of
// the message chain (before it turns into a free frame, so that the header
// never names a free frame as a message), the frame as a free one at the
// tail of the free chain, the old tail's link to it, and the base header.
void SquishBase::release_dead_frames() {
  if (dead_frames_.empty() || !index_file_ || !data_file_) return;
  index_file_->reset();
  index_file_->sync();
  const bool synced = index_file_->status == 0;
  index_file_->reset();
  if (synced) {
    // In the order of their records, the order a scan deletes in, whatever
    // order the deletes came in: the chains come out as if each frame had
    // been given up at its delete.
    std::stable_sort(dead_frames_.begin(), dead_frames_.end(),
                     [](const DeadFrame& a, const DeadFrame& b) { return a.position < b.position; });
    for (const DeadFrame& dead : dead_frames_) {
      SquishFrameHeader frame;
      if (!read_frame(dead.offset, frame) || frame.signature != kSquishFrameSignature ||
          frame.frame_kind != kSquishMessageFrame) {
        continue;  // not a message frame (any more): nothing to give up
      }
      if (dead.linked) {
        const std::uint32_t first = base_header_.first_message_frame;
        const std::uint32_t last = base_header_.last_message_frame;
        if (!unlink_frame(frame, dead.offset, kSquishMessageFrame,
                          base_header_.first_message_frame, base_header_.last_message_frame)) {
          break;
        }
        if ((first != base_header_.first_message_frame || last != base_header_.last_message_frame) &&
            !write_base_header()) {
          break;
        }
      }
      frame.frame_kind = kSquishFreeFrame;
      if (!append_frame(frame, dead.offset, kSquishFreeFrame, base_header_.first_free_frame,
                        base_header_.last_free_frame) ||
          !write_base_header()) {
        break;  // the rest stay where they are; the next open gives them up
      }
    }
  }
  data_file_->reset();
  dead_frames_.clear();
}

bool SquishBase::delete_message() {
  if (!is_open() || is_new_ || !holds_current()) return false;
  SquishIndexRecord on_disk;
  if (!read_index_record(index_position_, on_disk) || !(on_disk == current_index_)) return false;

  // The index records go first: once none leads to the frame, the message
  // is gone, and only then is its frame taken off the message chain and
  // given up. Each record is marked dead in its place (frame offset 0); the
  // dead records leave the index file when the area is closed. A record
  // right beside this one that names the same frame is a second copy left
  // by an index rewrite cut short; it goes too, or the frame would be given
  // up while a record still leads to it.
  std::vector<std::int32_t> positions{index_position_};
  for (const std::int32_t step : {-kRecord, kRecord}) {
    SquishIndexRecord other;
    for (std::int32_t at = index_position_ + step;
         read_index_record(at, other) && other.frame_offset == frame_offset_; at += step) {
      positions.push_back(at);
    }
  }
  for (std::int32_t at : positions) {
    SquishIndexRecord dead;
    read_index_record(at, dead);
    dead.frame_offset = 0;
    if (!write_index_record(at, dead)) return false;
  }
  // The frame is given up when the area is closed (release_dead_frames).
  dead_frames_.push_back({index_position_, frame_offset_, true});
  if (base_header_.message_total > 0) base_header_.message_total -= 1;
  if (base_header_.high_message > 0) base_header_.high_message -= 1;
  write_base_header();
  frame_held_ = false;
  held_position_ = -1;
  return true;
}

// ---------------------------------------------------------------- last-read

std::int32_t SquishBase::get_lastread(std::int32_t user) {
  if (user < 0) return 0;
  std::int64_t at = static_cast<std::int64_t>(user) * kSquishLastReadEntrySize;
  if (at > INT32_MAX - static_cast<std::int64_t>(kSquishLastReadEntrySize)) return 0;
  StreamPtr file = new_file_stream(squish_file_name(get_path(), kSquishLastReadExtension),
                                   kLastReadReadMode);
  if (!opened(file)) return 0;
  if (file->size() < at + static_cast<std::int64_t>(kSquishLastReadEntrySize)) return 0;
  std::uint8_t bytes[kSquishLastReadEntrySize];
  file->seek(static_cast<std::int32_t>(at));
  if (file->read(bytes, sizeof bytes) != sizeof bytes) return 0;
  return get_i32(bytes);
}

void SquishBase::set_lastread(std::int32_t user, std::int32_t number) {
  if (user < 0) return;
  std::int64_t at = static_cast<std::int64_t>(user) * kSquishLastReadEntrySize;
  if (at > INT32_MAX - static_cast<std::int64_t>(kSquishLastReadEntrySize)) return;
  ShortString name = squish_file_name(get_path(), kSquishLastReadExtension);
  StreamPtr file = new_file_stream(name, kLastReadWriteMode);
  if (!opened(file)) {
    file.reset();
    file = new_file_stream(
        new_name_path(name, stored_name_of(squish_file_name(get_path(), kSquishDataExtension))),
        kCreateMode);
    if (!opened(file)) {
      warn_lastread_not_written(name);
      return;
    }
  }
  std::uint8_t bytes[kSquishLastReadEntrySize];
  put_i32(bytes, number);
  platform::clear_system_error();
  file->seek(static_cast<std::int32_t>(at));
  file->write(bytes, sizeof bytes);
  if (file->status != 0) warn_lastread_not_written(name);
}

}  // namespace qv
