/*
 * Lowers a stored message number by the count of removed places at or below its own, found by
 * binary search in the ascending list.
 */
#include "msgbase/jam/jam_renumber.h"

#include <algorithm>

namespace qv {

std::int32_t number_after_removal(std::int32_t number, std::int32_t base_number,
                                  const std::vector<std::uint32_t>& removed) {
  const std::int64_t place = static_cast<std::int64_t>(number) - base_number;
  if (place < 0 || removed.empty()) return number;
  // Places at or below `place`; a place beyond every record counts them all.
  const auto at_or_below =
      place >= static_cast<std::int64_t>(removed.back())
          ? removed.size()
          : static_cast<std::size_t>(
                std::upper_bound(removed.begin(), removed.end(), static_cast<std::uint32_t>(place)) -
                removed.begin());
  // With base 1 and removed {1, 3}, number 5 (place 4) becomes 3 and removed number 2 (place 1)
  // becomes 1.
  const std::int64_t lowered = static_cast<std::int64_t>(number) - static_cast<std::int64_t>(at_or_below);
  return static_cast<std::int32_t>(std::max<std::int64_t>(lowered, 0));
}

}  // namespace qv
