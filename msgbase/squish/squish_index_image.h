// The index of an open Squish area as SquishBase holds it in memory: the
// records of the index file by their byte position, with the live ones
// (those that name a frame) kept and the dead ones (frame offset 0, as a
// deleted message's record and a hole in a sparse file read) left out as
// they are read. So the memory an open area takes follows the records
// really there, 16 bytes each, not the size the index file claims: a
// sparse index of a gigabyte with a handful of records takes a few hundred
// bytes. A record marked dead while the area is open keeps its place (a
// delete costs one record, not a move of all behind it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/squish/squish_layout.h"
#include "msgbase/stream.h"

namespace qv {

class SquishIndexImage {
 public:
  void clear();
  // Reads the whole records of `file` from its start; false (and empty)
  // when a read comes up short.
  bool load(Stream& file);
  // Takes `count` whole records of `bytes` as the index, at positions 0, 12, ...
  void assign(const std::uint8_t* bytes, std::size_t count);

  // Bytes of whole records the index holds (dead ones included).
  std::int32_t size() const { return size_; }
  std::size_t records() const { return static_cast<std::size_t>(size_) / kSquishIndexRecordSize; }
  // Records whose frame offset is 0, or that were never read (holes).
  std::size_t dead_count() const { return records() - live_; }
  // Records held in memory: the live ones read, and those written since.
  std::size_t held() const { return entries_.size(); }

  // The 12 bytes at `position` (zeros for a dead record not held); false
  // outside the index or off a record's start.
  bool get(std::int32_t position, std::uint8_t out[kSquishIndexRecordSize]) const;
  bool dead(std::int32_t position) const;
  // Stores the record at `position`, the index growing to hold it.
  void put(std::int32_t position, const std::uint8_t bytes[kSquishIndexRecordSize]);
  // Sets the frame offset of the record at `position` to 0.
  void mark_dead(std::int32_t position);
  // Cuts the index to the whole records of `size` bytes.
  void cut(std::int32_t size);

  // The position of the first live record at `from` or behind, size() when
  // there is none; of the last live one at `from` or before, -1 when none.
  std::int32_t next_live(std::int32_t from) const;
  std::int32_t previous_live(std::int32_t from) const;

  // The live records in position order: f(position, bytes).
  template <typename F>
  void for_each_live(F f) const {
    for (const Entry& e : entries_) {
      if (get_frame(e) != 0) f(static_cast<std::int32_t>(e.position), e.bytes);
    }
  }

 private:
  struct Entry {
    std::uint32_t position = 0;
    std::uint8_t bytes[kSquishIndexRecordSize] = {};
  };
  static std::uint32_t get_frame(const Entry& e);
  // The entry at `position`, or the place one would go.
  std::vector<Entry>::const_iterator find(std::int32_t position) const;

  std::vector<Entry> entries_;  // by position
  std::int32_t size_ = 0;
  std::size_t live_ = 0;
};

}  // namespace qv
