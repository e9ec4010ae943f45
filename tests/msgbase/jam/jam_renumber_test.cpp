#include "msgbase/jam/jam_renumber.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(JamRenumber, NumbersFollowTheirMessagesAcrossRemovedRecords) {
  const struct {
    std::int32_t number, base;
    std::vector<std::uint32_t> removed;
    std::int32_t after;
  } cases[] = {
      {5, 1, {}, 5},                 // nothing removed
      {5, 1, {1, 4}, 3},             // records of 2 and 5: at or below 5
      {4, 1, {1, 4}, 3},             // only 2 lies below
      {1, 1, {1, 4}, 1},             // in front of both
      {0, 1, {0, 1}, 0},             // nothing read stays nothing read
      {-1, 1, {0}, -1},              // below the first number: unchanged
      {2, 1, {0, 1}, 0},             // every record up to it went: not below 0
      {1000, 1, {0, 1, 2}, 997},     // beyond the last record
      {105, 100, {2, 5, 9}, 103},    // an area numbered from 100: 102 and 105
      {2147483647, 1, {0}, 2147483646},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_after_removal(c.number, c.base, c.removed), c.after)
        << c.number << " from base " << c.base;
  }
}

}  // namespace
}  // namespace qv
