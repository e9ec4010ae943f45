/*
 * Matches in one loop without recursion: on a mismatch it goes back to the latest '*' and lets
 * that take one more character. dos_name_match answers the match-all patterns itself and passes
 * others on with case folding.
 */
#include "support/wildcard.h"

#include <cstddef>

namespace qv {
namespace {

char folded(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view value, bool fold_case) {
  const auto same = [fold_case](char a, char b) {
    return fold_case ? folded(a) == folded(b) : a == b;
  };
  std::size_t p = 0, v = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (v < value.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = v;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], value[v]))) {
      ++p;
      ++v;
    } else if (star != std::string_view::npos) {
      // Let the last '*' take one more character and try again from there.
      p = star + 1;
      v = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means the value was too short: "ab?" fails on "ab".
  return p == pattern.size();
}

bool dos_name_match(std::string_view pattern, std::string_view name) {
  // Matched literally, "*.*" would refuse README for want of a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  return wildcard_match(pattern, name, true);
}

}  // namespace qv
