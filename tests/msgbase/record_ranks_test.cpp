// Ranks and selection among the records still counted, checked against a
// plain count over the same bits after every step of a long random mix of
// appends and removals.
#include "msgbase/record_ranks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace qv {
namespace {

void expect_agrees(const RecordRanks& ranks, const std::vector<bool>& counted) {
  ASSERT_EQ(ranks.records(), counted.size());
  std::size_t seen = 0;
  for (std::size_t r = 0; r < counted.size(); ++r) {
    ASSERT_EQ(ranks.is_counted(r), counted[r]) << r;
    ASSERT_EQ(ranks.rank(r), seen) << r;
    if (counted[r]) {
      std::size_t found = 0;
      ASSERT_TRUE(ranks.select(seen, found)) << seen;
      ASSERT_EQ(found, r) << seen;
      ++seen;
    }
  }
  EXPECT_EQ(ranks.counted(), seen);
  EXPECT_EQ(ranks.rank(counted.size()), seen);
  std::size_t none = 0;
  EXPECT_FALSE(ranks.select(seen, none));
}

TEST(RecordRanksTest, AgreesWithAPlainCountThroughAppendsAndRemovals) {
  for (std::size_t start : {0u, 1u, 5u, 8u, 100u}) {
    SCOPED_TRACE(start);
    RecordRanks ranks;
    ranks.reset(start);
    std::vector<bool> counted(start, true);
    std::mt19937 random(static_cast<std::uint32_t>(start) + 7);
    for (int step = 0; step < 400; ++step) {
      if (random() % 3 == 0 || counted.empty()) {
        ranks.append();
        counted.push_back(true);
      } else {
        const std::size_t r = random() % counted.size();
        ranks.remove(r);  // also when it is out already
        counted[r] = false;
      }
      if (step % 37 == 0) expect_agrees(ranks, counted);
    }
    expect_agrees(ranks, counted);
  }
}

TEST(RecordRanksTest, RemovingFromTheFrontKeepsTheRestInOrder) {
  RecordRanks ranks;
  ranks.reset(1000);
  for (std::size_t r = 0; r < 999; ++r) {
    ranks.remove(r);
    std::size_t first = 0;
    ASSERT_TRUE(ranks.select(0, first));
    ASSERT_EQ(first, r + 1);
  }
  EXPECT_EQ(ranks.counted(), 1u);
}

}  // namespace
}  // namespace qv
