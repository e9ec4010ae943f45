/*
 * Stores members as bits in 64-bit words, with a second level of bits marking the non-zero words,
 * so that a search can pass 4096 absent numbers in one step. insert and erase keep both levels and
 * the count in agreement. next and previous look first in the word of the starting number, then
 * have next_word or previous_word find the nearest non-zero word.
 */
#include "support/number_set.h"

#include <bit>

namespace qv {

namespace {

constexpr std::uint64_t kOne = 1;

// Bits at and above `bit`, and at and below it.
std::uint64_t from_bit(unsigned bit) { return ~std::uint64_t{0} << bit; }
// Bit 63 is handled apart because shifting a 64-bit value by 64 is undefined. up_to_bit(2) is
// binary 111.
std::uint64_t up_to_bit(unsigned bit) { return bit == 63 ? ~std::uint64_t{0} : (kOne << (bit + 1)) - 1; }

}  // namespace

bool NumberSet::contains(std::int32_t n) const {
  if (n < 0 || n >= limit_) return false;
  const auto w = static_cast<std::size_t>(n) / 64;
  return w < words_.size() && ((words_[w] >> (n % 64)) & 1) != 0;
}

void NumberSet::insert(std::int32_t n) {
  if (n < 0 || n >= limit_) return;
  const auto w = static_cast<std::size_t>(n) / 64;
  // Both vectors grow together, so a stored word has its summary bit: 5000 falls in word 78, which
  // needs 79 words and 2 summary words.
  if (w >= words_.size()) {
    words_.resize(w + 1, 0);
    summary_.resize(w / 64 + 1, 0);
  }
  const std::uint64_t bit = kOne << (n % 64);
  // A number already present must not be counted twice.
  if ((words_[w] & bit) != 0) return;
  words_[w] |= bit;
  summary_[w / 64] |= kOne << (w % 64);
  ++count_;
}

void NumberSet::erase(std::int32_t n) {
  if (!contains(n)) return;
  const auto w = static_cast<std::size_t>(n) / 64;
  words_[w] &= ~(kOne << (n % 64));
  // The summary bit goes only with the word's last member. The vectors don't shrink, so the last
  // word may be zero.
  if (words_[w] == 0) summary_[w / 64] &= ~(kOne << (w % 64));
  --count_;
}

void NumberSet::clear() {
  words_.clear();
  summary_.clear();
  count_ = 0;
}

std::int64_t NumberSet::next_word(std::size_t w) const {
  for (std::size_t s = w / 64; s < summary_.size(); ++s) {
    const std::uint64_t bits = summary_[s] & (s == w / 64 ? from_bit(w % 64) : ~std::uint64_t{0});
    if (bits != 0) return static_cast<std::int64_t>(s * 64 + static_cast<unsigned>(std::countr_zero(bits)));
  }
  return -1;
}

std::int64_t NumberSet::previous_word(std::int64_t w) const {
  if (w < 0 || words_.empty()) return -1;
  // Keeps the summary index within range.
  if (w >= static_cast<std::int64_t>(words_.size())) w = static_cast<std::int64_t>(words_.size()) - 1;
  for (std::int64_t s = w / 64; s >= 0; --s) {
    const std::uint64_t bits =
        summary_[static_cast<std::size_t>(s)] & (s == w / 64 ? up_to_bit(static_cast<unsigned>(w % 64)) : ~std::uint64_t{0});
    // With only bit 5 set there are 58 leading zeros, and 63 - 58 gives 5.
    if (bits != 0) return s * 64 + 63 - std::countl_zero(bits);
  }
  return -1;
}

std::int32_t NumberSet::next(std::int32_t from, std::int32_t to) const {
  if (from < 0) from = 0;
  if (to >= limit_) to = limit_ - 1;
  if (from > to) return -1;
  const auto w = static_cast<std::size_t>(from) / 64;
  if (w >= words_.size()) return -1;
  std::int64_t n = -1;
  const std::uint64_t here = words_[w] & from_bit(static_cast<unsigned>(from % 64));
  if (here != 0) {
    n = static_cast<std::int64_t>(w * 64 + static_cast<unsigned>(std::countr_zero(here)));
  } else {
    const std::int64_t later = next_word(w + 1);
    if (later >= 0) {
      n = later * 64 + std::countr_zero(words_[static_cast<std::size_t>(later)]);
    }
  }
  // The search itself ignores `to`: in {20}, next(1, 10) finds 20 and rejects it here.
  return n >= 0 && n <= to ? static_cast<std::int32_t>(n) : -1;
}

std::int32_t NumberSet::previous(std::int32_t from) const {
  if (from >= limit_) from = limit_ - 1;
  if (from < 0 || words_.empty()) return -1;
  auto w = static_cast<std::size_t>(from) / 64;
  std::uint64_t here = 0;
  if (w < words_.size()) {
    here = words_[w] & up_to_bit(static_cast<unsigned>(from % 64));
  } else {
    w = words_.size() - 1;
    here = words_[w];
  }
  if (here != 0) return static_cast<std::int32_t>(w * 64 + 63 - static_cast<unsigned>(std::countl_zero(here)));
  const std::int64_t earlier = previous_word(static_cast<std::int64_t>(w) - 1);
  if (earlier < 0) return -1;
  return static_cast<std::int32_t>(earlier * 64 + 63 -
                                   std::countl_zero(words_[static_cast<std::size_t>(earlier)]));
}

}  // namespace qv
