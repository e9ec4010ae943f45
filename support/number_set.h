// A set of small non-negative numbers (0 ... limit - 1) with the next and
// the previous member found in a few steps however far apart members lie:
// one bit per number, and one summary bit per 64 numbers that says whether
// any of them is a member. Storage grows with the highest member, so a set
// of the numbers 1 ... 100 holds two words, not the whole range.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

class NumberSet {
 public:
  explicit NumberSet(std::int32_t limit) : limit_(limit) {}

  // Numbers outside 0 ... limit - 1 are never members: inserting or erasing
  // one does nothing.
  bool contains(std::int32_t n) const;
  void insert(std::int32_t n);
  void erase(std::int32_t n);
  void clear();
  std::int32_t count() const { return count_; }

  // The lowest member in [from, to], or -1.
  std::int32_t next(std::int32_t from, std::int32_t to) const;
  // The highest member in [0, from], or -1.
  std::int32_t previous(std::int32_t from) const;

 private:
  // The lowest word index at or above `w` holding a member, or -1.
  std::int64_t next_word(std::size_t w) const;
  // The highest word index at or below `w` holding a member, or -1.
  std::int64_t previous_word(std::int64_t w) const;

  std::int32_t limit_;
  std::int32_t count_ = 0;
  std::vector<std::uint64_t> words_;    // bit n % 64 of word n / 64: n is a member
  std::vector<std::uint64_t> summary_;  // bit w % 64 of word w / 64: words_[w] != 0
};

}  // namespace qv
