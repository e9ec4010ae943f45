/*
 * Keeps an index file's records in memory as a sparse list sorted by position. Records that load
 * with frame offset 0 get no entry, yet size_ still covers their place, so a position without an
 * entry reads as dead. Lookups go through the binary search in find, which relies on that order,
 * and put keeps order, live_ and size_ in step. Nothing here writes to the file; keeping the two
 * equal is the caller's job.
 */
#include "msgbase/squish/squish_index_image.h"

#include <algorithm>
#include <cstring>

#include "msgbase/le_codec.h"

namespace qv {

namespace {

constexpr std::int32_t kRecord = static_cast<std::int32_t>(kSquishIndexRecordSize);
// Whole records per read.
constexpr std::uint16_t kReadPiece = 5000 * kSquishIndexRecordSize;

}  // namespace

std::uint32_t SquishIndexImage::get_frame(const Entry& e) { return get_u32(e.bytes); }

void SquishIndexImage::clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  size_ = 0;
  live_ = 0;
}

bool SquishIndexImage::load(Stream& file) {
  clear();
  // Rounds down, so a partial record at the end is left out.
  const std::int32_t bytes = std::max(file.size(), 0) / kRecord * kRecord;
  std::vector<std::uint8_t> piece(kReadPiece);
  file.seek(0);
  for (std::int32_t done = 0; done < bytes;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::int32_t>(bytes - done, kReadPiece));
    if (file.read(piece.data(), n) != n) {
      clear();
      return false;
    }
    for (std::uint16_t at = 0; at < n; at = static_cast<std::uint16_t>(at + kRecord)) {
      if (get_u32(piece.data() + at) == 0) continue;
      Entry e;
      e.position = static_cast<std::uint32_t>(done + at);
      std::memcpy(e.bytes, piece.data() + at, kSquishIndexRecordSize);
      // Positions rise as the file is read, so appending keeps the list sorted.
      entries_.push_back(e);
      ++live_;
    }
    done += n;
  }
  // Set last: a failed read leaves an empty image, not a partial one.
  size_ = bytes;
  return true;
}

void SquishIndexImage::assign(const std::uint8_t* bytes, std::size_t count) {
  clear();
  for (std::size_t r = 0; r < count; ++r) put(static_cast<std::int32_t>(r * kRecord), bytes + r * kRecord);
}

std::vector<SquishIndexImage::Entry>::const_iterator SquishIndexImage::find(
    std::int32_t position) const {
  return std::lower_bound(entries_.begin(), entries_.end(), static_cast<std::uint32_t>(position),
                          [](const Entry& e, std::uint32_t p) { return e.position < p; });
}

bool SquishIndexImage::get(std::int32_t position, std::uint8_t out[kSquishIndexRecordSize]) const {
  // Widened to 64 bits because a position near the top of the range would overflow the sum.
  if (position < 0 || position % kRecord != 0 || static_cast<std::int64_t>(position) + kRecord > size_) {
    return false;
  }
  auto it = find(position);
  if (it != entries_.end() && it->position == static_cast<std::uint32_t>(position)) {
    std::memcpy(out, it->bytes, kSquishIndexRecordSize);
  } else {
    std::memset(out, 0, kSquishIndexRecordSize);
  }
  return true;
}

bool SquishIndexImage::dead(std::int32_t position) const {
  auto it = find(position);
  return it == entries_.end() || it->position != static_cast<std::uint32_t>(position) ||
         get_frame(*it) == 0;
}

void SquishIndexImage::put(std::int32_t position, const std::uint8_t bytes[kSquishIndexRecordSize]) {
  if (position < 0 || position % kRecord != 0) return;
  const bool live = get_u32(bytes) != 0;
  auto it = entries_.begin() + (find(position) - entries_.cbegin());
  if (it != entries_.end() && it->position == static_cast<std::uint32_t>(position)) {
    // Live over live nets 0 (-1 here, +1 below), dead over live -1, live over dead +1.
    if (get_frame(*it) != 0) --live_;
    std::memcpy(it->bytes, bytes, kSquishIndexRecordSize);
  } else if (live) {
    Entry e;
    e.position = static_cast<std::uint32_t>(position);
    std::memcpy(e.bytes, bytes, kSquishIndexRecordSize);
    entries_.insert(it, e);
  }
  if (live) ++live_;
  // A dead record without an entry still extends the size.
  size_ = std::max(size_, position + kRecord);
}

// The entry stays with its other bytes, so get still returns them after the offset is zeroed.
void SquishIndexImage::mark_dead(std::int32_t position) {
  std::uint8_t bytes[kSquishIndexRecordSize];
  if (!get(position, bytes) || get_u32(bytes) == 0) return;
  put_u32(bytes, 0);
  put(position, bytes);
}

void SquishIndexImage::cut(std::int32_t size) {
  // With records of R bytes, a size of 2R+3 keeps the two at 0 and R.
  const std::int32_t keep = std::max(size, 0) / kRecord * kRecord;
  if (keep >= size_) return;
  auto from = entries_.begin() + (find(keep) - entries_.cbegin());
  for (auto it = from; it != entries_.end(); ++it) {
    if (get_frame(*it) != 0) --live_;
  }
  entries_.erase(from, entries_.end());
  size_ = keep;
}

// Counts from itself; size_ means none is left.
std::int32_t SquishIndexImage::next_live(std::int32_t from) const {
  for (auto it = find(std::max(from, 0)); it != entries_.end(); ++it) {
    if (get_frame(*it) != 0) return static_cast<std::int32_t>(it->position);
  }
  return size_;
}

std::int32_t SquishIndexImage::previous_live(std::int32_t from) const {
  if (from < 0) return -1;
  auto it = find(from);
  if (it != entries_.end() && it->position == static_cast<std::uint32_t>(from) && get_frame(*it) != 0) {
    return from;
  }
  // find stopped at the first entry not below from, so stepping back starts with the nearest lower
  // one.
  while (it != entries_.begin()) {
    --it;
    if (get_frame(*it) != 0) return static_cast<std::int32_t>(it->position);
  }
  return -1;
}

}  // namespace qv
