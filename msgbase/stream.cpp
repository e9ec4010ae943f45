/*
 * Gives the message-base code its byte streams over disk files or memory, plus directory searches.
 * A file stream hands each operation to its platform file and then copies that file's error into
 * status, so callers check status after a call rather than a result. A memory stream keeps its
 * text in one allocation and tracks three numbers: the size, the storage held, and a capacity
 * counted in blocks. Operations that lengthen the text settle capacity and storage first, clear
 * any gap, and only then raise the size. Streams are released through destroy, where derived
 * classes let go of their own resources before the base may delete the object.
 */
#include "msgbase/stream.h"

#include <algorithm>
#include <cstring>

namespace qv {

// ---------------------------------------------------------------- Stream

void Stream::destroy(bool free) {
  // Derived versions call this last, since no member may be touched once the object is gone.
  if (free) delete this;
}

void Stream::copy_from(Stream& source, std::int32_t count) {
  // Pieces large enough that an ordinary message text moves in one read
  // and one write.
  static std::uint8_t buffer[32768];
  while (count > 0) {
    // At most 32768, so it fits the 16-bit count: 70000 bytes move as 32768, 32768 and 4464.
    auto n = static_cast<std::uint16_t>(std::min<std::int32_t>(count, sizeof buffer));
    std::uint16_t got = source.read(buffer, n);
    // A memory source leaves the rest of the buffer untouched on a short read. Without the zeros,
    // bytes of an earlier piece would be written out again.
    if (got < n) std::memset(buffer + got, 0, n - got);
    write(buffer, n);
    count -= n;
  }
}

// These bodies run only for an operation that a derived class does not override.
std::uint16_t Stream::read(void*, std::uint16_t) { QV_RUNTIME_ERROR(217); }
void Stream::write(const void*, std::uint16_t) { QV_RUNTIME_ERROR(217); }
void Stream::seek(std::int32_t) { QV_RUNTIME_ERROR(217); }
std::int32_t Stream::position() { QV_RUNTIME_ERROR(217); }
std::int32_t Stream::size() { QV_RUNTIME_ERROR(217); }
void Stream::sync() { QV_RUNTIME_ERROR(217); }
void Stream::truncate() { QV_RUNTIME_ERROR(217); }
void Stream::reset() { QV_RUNTIME_ERROR(217); }

// ---------------------------------------------------------------- FileStream

FileStream::FileStream(const ShortString& path, std::int32_t open_mode) {
  mode = open_mode;
  name = path;
  // The whole high byte is compared, so 0x2002 opens for read and write with deny_write, while any
  // other high byte asks for no sharing restriction.
  auto sharing = (open_mode & 0xFF00) == kShareDenyWrite ? platform::Sharing::deny_write
                                                          : platform::Sharing::none;
  switch (open_mode & 0xFF) {
    case kModeCreate: file_.create(path.view()); break;
    case kModeCreateNew: file_.create_new(path.view()); break;
    case kModeReadWrite: file_.open(path.view(), platform::Access::read_write, sharing); break;
    case kModeRead: file_.open(path.view(), platform::Access::read, sharing); break;
    case kModeWrite: file_.open(path.view(), platform::Access::write, sharing); break;
    default: file_.set_error(12); break;  // invalid file access code
  }
  take_status();
}

void FileStream::take_status() { status = file_.error(); }

void FileStream::destroy(bool free) {
  file_.close();
  Stream::destroy(free);
}

std::uint16_t FileStream::read(void* buffer, std::uint16_t count) {
  std::size_t got = file_.read(buffer, count);
  if (got < count) std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, count - got);
  take_status();
  return static_cast<std::uint16_t>(got);
}

void FileStream::write(const void* buffer, std::uint16_t count) {
  file_.write(buffer, count);
  take_status();
}

void FileStream::seek(std::int32_t pos) {
  file_.seek(pos);
  take_status();
}

std::int32_t FileStream::position() {
  std::int64_t at = file_.tell();
  take_status();
  return static_cast<std::int32_t>(std::min<std::int64_t>(at, INT32_MAX));
}

std::int32_t FileStream::size() {
  std::int64_t s = file_.size();
  take_status();
  return static_cast<std::int32_t>(std::min<std::int64_t>(s, INT32_MAX));
}

void FileStream::sync() {
  file_.sync();
  take_status();
}

void FileStream::truncate() {
  file_.truncate();
  take_status();
}

void FileStream::reset() {
  // Both are cleared because status is only a copy of the file's error.
  file_.clear_error();
  status = 0;
}

// ---------------------------------------------------------------- MemoryStream

MemoryStream::MemoryStream() = default;

void MemoryStream::changed() {
  // One counter serves all memory streams and is raised before use, so 0 stays the mark of a
  // stream that never changed.
  static std::uint64_t last_version = 0;
  version_ = ++last_version;
}

void MemoryStream::destroy(bool free) {
  block_lengths_.clear();
  storage_.reset();
  allocated_ = 0;
  capacity_ = size_ = position_ = 0;
  // With free false the object lives on as an empty stream, and the new version tells holders of
  // the old one that their bytes are gone.
  changed();
  Stream::destroy(free);
}

void MemoryStream::make_room(std::int32_t n) {
  if (n < 0) n = 0;
  // Strictly above n: 0 and 8191 give 8192, but 8192 gives 16384. The largest n that passes the
  // check below is 2147475455.
  std::int64_t target = (static_cast<std::int64_t>(n) / kBlockStep + 1) * kBlockStep;
  if (target > INT32_MAX) QV_RUNTIME_ERROR(203);  // beyond what a stream can address
  auto t = static_cast<std::int32_t>(target);
  if (capacity_ < t) grow_to(t);
  if (capacity_ > t) shrink_to(t);
  fit_storage();
}

void MemoryStream::grow_to(std::int32_t target) {
  while (capacity_ < target) {
    std::int32_t amount = std::min(kBlockStep, target - capacity_);
    // A short last block is filled up before a new one is added; capacity_ stays the sum of the
    // block lengths throughout.
    if (!block_lengths_.empty() && block_lengths_.back() < amount) {
      capacity_ += amount - block_lengths_.back();
      block_lengths_.back() = amount;
    } else {
      block_lengths_.push_back(amount);
      capacity_ += amount;
    }
  }
}

void MemoryStream::shrink_to(std::int32_t target) {
  while (capacity_ > target && !block_lengths_.empty()) {
    std::int32_t excess = capacity_ - target;
    std::int32_t& last = block_lengths_.back();
    // A last block exactly as long as the excess takes the other branch, drops to 0 and is removed
    // there. Going from 24576 to 8192 removes one block by each branch.
    if (last < excess) {
      capacity_ -= last;
      block_lengths_.pop_back();
    } else {
      last -= excess;
      capacity_ -= excess;
      if (last == 0) block_lengths_.pop_back();
    }
  }
}

void MemoryStream::fit_storage() {
  const auto capacity = static_cast<std::size_t>(capacity_);
  // The margin of four keeps small cuts from copying the text: with 40000 bytes held, a capacity
  // of 16384 changes nothing, while 8192 reallocates.
  if (capacity < allocated_ / 4) reallocate(capacity);
}

void MemoryStream::ensure_storage(std::int64_t end) {
  if (end <= static_cast<std::int64_t>(allocated_)) return;
  // Grown by half of what it holds, whatever the capacity says: a text
  // written piece by piece is then copied a few times in all (the capacity
  // moves in steps of 8192 bytes, and growing only to it would copy the
  // whole text once per step, which makes a long text cost the square of
  // its length).
  constexpr std::size_t kFirstRoom = 512;
  // A first write of 10 bytes takes 512; a later need of 513 takes 768.
  reallocate(std::max({static_cast<std::size_t>(end), allocated_ + allocated_ / 2, kFirstRoom}));
}

void MemoryStream::reallocate(std::size_t room) {
  // Not cleared: no byte beyond the size is ever read, and a write behind
  // the end clears the gap it leaves (write).
  auto other = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(room, 1));
  // Relies on size_ still describing the old storage, so callers that grow the text raise size_
  // only after this has run.
  const std::size_t kept = std::min(static_cast<std::size_t>(std::max(size_, 0)), room);
  if (kept > 0) std::memcpy(other.get(), storage_.get(), kept);
  storage_ = std::move(other);
  allocated_ = room;
}

void MemoryStream::copy_from(Stream& source, std::int32_t count) {
  if (count <= 0) return;
  std::int64_t end = static_cast<std::int64_t>(position_) + count;
  if (end > INT32_MAX) QV_RUNTIME_ERROR(203);
  if (capacity_ < end) make_room(static_cast<std::int32_t>(end));
  ensure_storage(end);
  // Must happen before size_ is raised: the writes below would then find the position inside the
  // text and leave the gap uninitialised.
  if (position_ > size_) fill_zeros(size_, position_);
  if (size_ < end) size_ = static_cast<std::int32_t>(end);
  changed();
  Stream::copy_from(source, count);
}

std::uint16_t MemoryStream::read(void* buffer, std::uint16_t count) {
  // Reading at or past the end is no error here: status stays as it was and the buffer is not
  // touched.
  if (position_ < 0 || position_ >= size_) return 0;
  std::int32_t n = std::min<std::int32_t>(count, size_ - position_);
  std::memcpy(buffer, storage_.get() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return static_cast<std::uint16_t>(n);
}

void MemoryStream::write(const void* buffer, std::uint16_t count) {
  if (position_ < 0) position_ = 0;
  std::int64_t end = static_cast<std::int64_t>(position_) + count;
  if (end > INT32_MAX) QV_RUNTIME_ERROR(203);
  if (capacity_ < end) make_room(static_cast<std::int32_t>(end));
  ensure_storage(end);
  // With size 10 and position 15, writing 3 bytes clears bytes 10 to 14 and makes the size 18. A
  // count of 0 there still extends the text to 15.
  if (position_ > size_) fill_zeros(size_, position_);
  if (size_ < end) size_ = static_cast<std::int32_t>(end);
  if (count > 0) std::memcpy(storage_.get() + position_, buffer, count);
  position_ = static_cast<std::int32_t>(end);
  changed();
}

void MemoryStream::replace(std::int32_t from, std::int32_t to, const void* bytes,
                           std::int32_t count) {
  from = std::clamp(from, 0, std::max(size_, 0));
  // A `to` below `from` becomes `from`, which turns the call into an insertion.
  to = std::clamp(to, from, std::max(size_, 0));
  const std::int32_t tail = size_ - to;
  if (count == to - from &&
      (count == 0 || std::memcmp(storage_.get() + from, bytes, static_cast<std::size_t>(count)) == 0)) {
    // The version is kept too, so whatever was read from the stream still counts as current.
    position_ = size_;  // the same bytes: nothing changes
    return;
  }
  const std::int64_t end = static_cast<std::int64_t>(from) + count + tail;
  if (end > INT32_MAX) QV_RUNTIME_ERROR(203);
  if (capacity_ < end) make_room(static_cast<std::int32_t>(end));
  ensure_storage(std::max<std::int64_t>(end, size_));
  // The tail moves first, as longer new bytes would overwrite it. With size 100, replacing [10,
  // 20) by 25 bytes moves 80 bytes from 20 to 35. `bytes` must not point into this stream, whose
  // storage may just have been replaced.
  std::memmove(storage_.get() + from + count, storage_.get() + to, static_cast<std::size_t>(tail));
  if (count > 0) std::memcpy(storage_.get() + from, bytes, static_cast<std::size_t>(count));
  size_ = static_cast<std::int32_t>(end);
  position_ = size_;
  // Run again with the final size, so that a shorter text also gives capacity back.
  make_room(size_);
  changed();
}

void MemoryStream::fill_zeros(std::int32_t from, std::int32_t to) {
  if (from < to) std::memset(storage_.get() + from, 0, static_cast<std::size_t>(to - from));
}

// Any position is accepted, even negative or past the end; read, write and truncate deal with it
// when they run.
void MemoryStream::seek(std::int32_t pos) { position_ = pos; }
std::int32_t MemoryStream::position() { return position_; }
std::int32_t MemoryStream::size() { return size_; }
void MemoryStream::sync() {}

void MemoryStream::truncate() {
  const std::int32_t old_size = size_;
  const std::int32_t new_size = std::max<std::int32_t>(position_, 0);
  // The size becomes the position, so this can also lengthen the text. size_ is still the old one
  // here, which lets a reallocation keep every old byte that fits.
  make_room(new_size);
  if (new_size > old_size) {
    ensure_storage(new_size);
    fill_zeros(old_size, new_size);
  }
  size_ = new_size;
  changed();
}

// ---------------------------------------------------------------- DirSearch

void DirSearch::take(const platform::DirEntry& entry) {
  name = ShortString(entry.name);
  attributes = entry.attributes;
  date_time = entry.dos_date_time;
  size = entry.size;
}

bool DirSearch::find_first(const ShortString& pattern, std::uint32_t attrs) {
  platform::DirEntry entry;
  // On failure the public fields keep the previous entry, so callers must go by the result.
  if (!state_.find_first(pattern.view(), attrs, entry)) return false;
  take(entry);
  return true;
}

bool DirSearch::find_next() {
  platform::DirEntry entry;
  if (!state_.find_next(entry)) return false;
  take(entry);
  return true;
}

void DirSearch::find_close() { state_.find_close(); }

void DirSearch::destroy(bool free) {
  // Ends the search even when the object itself is kept.
  find_close();
  if (free) delete this;
}

// ---------------------------------------------------------------- making them

StreamPtr new_file_stream(const ShortString& path, std::int32_t mode) {
  // A non-null stream may still have failed to open; its status tells.
  return is_access_mode(mode) ? StreamPtr(new FileStream(path, mode)) : nullptr;
}

// The size hint is ignored, and storage is first allocated when bytes are needed.
StreamPtr new_memory_stream(std::int32_t) { return StreamPtr(new MemoryStream()); }

DirSearchPtr new_dir_search() { return DirSearchPtr(new DirSearch()); }

}  // namespace qv
