// Which records of a file are still counted, and their ranks among those
// counted: a Fenwick tree over one bit per record. An area that numbers its
// messages by their place among the counted records (JAM) removes records
// from the count when it deletes, and asks which record carries a number,
// both in logarithmic time, however many records have gone before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

class RecordRanks {
 public:
  // `records` records, all counted.
  void reset(std::size_t records);
  // One more record behind the last, counted.
  void append();
  // Takes record `r` out of the count; nothing when it is out already.
  void remove(std::size_t r);

  std::size_t records() const { return counted_.size(); }
  std::size_t counted() const { return counted_total_; }
  bool is_counted(std::size_t r) const { return r < counted_.size() && counted_[r] != 0; }
  // How many counted records lie before record r.
  std::size_t rank(std::size_t r) const;
  // The record that is the k-th counted one (from 0); false when fewer
  // than k + 1 records are counted.
  bool select(std::size_t k, std::size_t& r) const;

 private:
  void add(std::size_t r, std::int32_t delta);
  void rebuild(std::size_t capacity);

  std::vector<std::uint8_t> counted_;
  std::vector<std::int32_t> tree_;  // 1-based; size is a power of two plus one
  std::size_t counted_total_ = 0;
};

}  // namespace qv
