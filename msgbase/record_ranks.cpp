#include "msgbase/record_ranks.h"

namespace qv {

void RecordRanks::rebuild(std::size_t capacity) {
  std::size_t size = 1;
  while (size < capacity) size *= 2;
  tree_.assign(size + 1, 0);
  // Each node holds the count of its range: built from the bits in one pass.
  for (std::size_t i = 1; i <= size; ++i) {
    if (i <= counted_.size()) tree_[i] += counted_[i - 1];
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= size) tree_[parent] += tree_[i];
  }
}

void RecordRanks::reset(std::size_t records) {
  counted_.assign(records, 1);
  counted_total_ = records;
  rebuild(records);
}

void RecordRanks::append() {
  counted_.push_back(1);
  ++counted_total_;
  if (counted_.size() + 1 > tree_.size()) {
    rebuild(counted_.size() * 2);
  } else {
    add(counted_.size() - 1, 1);
  }
}

void RecordRanks::add(std::size_t r, std::int32_t delta) {
  for (std::size_t i = r + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

void RecordRanks::remove(std::size_t r) {
  if (!is_counted(r)) return;
  counted_[r] = 0;
  --counted_total_;
  add(r, -1);
}

std::size_t RecordRanks::rank(std::size_t r) const {
  if (r > counted_.size()) r = counted_.size();
  std::size_t sum = 0;
  for (std::size_t i = r; i > 0; i -= i & (~i + 1)) sum += static_cast<std::size_t>(tree_[i]);
  return sum;
}

bool RecordRanks::select(std::size_t k, std::size_t& r) const {
  if (k >= counted_total_) return false;
  // Descends the tree: the largest prefix holding at most k counted
  // records ends just before the record sought.
  std::size_t at = 0;
  std::size_t left = k;
  std::size_t step = tree_.size() - 1;  // a power of two
  for (; step > 0; step /= 2) {
    const std::size_t next = at + step;
    if (next < tree_.size() && static_cast<std::size_t>(tree_[next]) <= left) {
      at = next;
      left -= static_cast<std::size_t>(tree_[next]);
    }
  }
  r = at;  // records 0 .. at - 1 hold exactly k counted ones; record `at` is counted
  return r < counted_.size();
}

}  // namespace qv
