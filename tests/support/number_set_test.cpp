/*
 * Checks NumberSet in two ways: against hand-written answers at chosen edges, and against a
 * std::set that receives the same random changes. The first test fills one set, queries it, then
 * erases and clears it, so its later expectations depend on the earlier steps. The second applies
 * one insert or erase at a time and compares all the queries after it, which ties a difference to
 * the step that caused it.
 */
#include "support/number_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace qv {
namespace {

// The answers of a plain ordered set, for comparison.
std::int32_t model_next(const std::set<std::int32_t>& s, std::int32_t from, std::int32_t to) {
  // `to` is inclusive. When from is greater than to, the member found lies beyond to, so the
  // answer is -1.
  auto it = s.lower_bound(from);
  return it != s.end() && *it <= to ? *it : -1;
}

std::int32_t model_previous(const std::set<std::int32_t>& s, std::int32_t from) {
  // upper_bound gives the first member above from, so the one before it is the greatest member not
  // above from. At begin() there is none, and stepping back would be undefined.
  auto it = s.upper_bound(from);
  return it == s.begin() ? -1 : *std::prev(it);
}

TEST(NumberSet, NextAndPreviousAcrossWordAndSummaryBoundaries) {
  constexpr std::int32_t kLimit = 61440;
  NumberSet set(kLimit);
  EXPECT_EQ(set.next(0, kLimit), -1);
  EXPECT_EQ(set.previous(kLimit), -1);
  // Members on both sides of a word (64) and of a summary word (4096), and
  // the lowest and highest numbers the set can hold.
  const std::int32_t members[] = {0, 63, 64, 4095, 4096, 40000, kLimit - 1};
  for (std::int32_t n : members) set.insert(n);
  set.insert(64);  // twice: counted once
  EXPECT_EQ(set.count(), 7);
  struct Case {
    std::int32_t from, to, next, previous;
  };
  const Case cases[] = {
      {0, kLimit, 0, 0},          {1, kLimit, 63, 0},         {63, 63, 63, 63},
      {65, 4095, 4095, 64},       {65, 4094, -1, 64},         {4097, kLimit, 40000, 4096},
      {40001, 70000, kLimit - 1, 40000}, {70000, 80000, -1, kLimit - 1},
      {-5, 10, 0, -1},            {10, 5, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.next(c.from, c.to), c.next) << c.from << ".." << c.to;
    EXPECT_EQ(set.previous(c.from), c.previous) << c.from;
  }
  EXPECT_EQ(set.previous(-5), -1);
  // Out of range numbers are never members.
  set.insert(-1);
  set.insert(kLimit);
  EXPECT_FALSE(set.contains(kLimit));
  EXPECT_EQ(set.count(), 7);
  set.erase(4095);
  set.erase(4096);
  set.erase(4096);
  EXPECT_EQ(set.count(), 5);
  // The search must pass the places of the erased 4095 and 4096 and go on to 40000.
  EXPECT_EQ(set.next(65, kLimit), 40000);
  EXPECT_EQ(set.previous(39999), 64);
  set.clear();
  EXPECT_EQ(set.count(), 0);
  EXPECT_FALSE(set.contains(0));
  EXPECT_EQ(set.previous(kLimit), -1);
}

TEST(NumberSet, AgreesWithAnOrderedSetUnderRandomChanges) {
  constexpr std::int32_t kLimit = 10000;
  std::mt19937 random(13);
  // Queries run from -10 to 10010, so they also fall outside both ends of the set.
  std::uniform_int_distribution<std::int32_t> number(-10, kLimit + 10);
  // Sparse and dense rounds: few members far apart, and many close.
  for (std::int32_t spread : {kLimit, 300}) {
    NumberSet set(kLimit);
    std::set<std::int32_t> model;
    std::uniform_int_distribution<std::int32_t> near(0, spread);
    for (int step = 0; step < 4000; ++step) {
      const std::int32_t n = near(random);
      if (step % 3 == 2) {
        set.erase(n);
        model.erase(n);
      } else {
        set.insert(n);
        // near includes its upper bound, so the sparse round can draw 10000, which the set must
        // refuse. The model has no limit of its own and needs this check to stay comparable.
        if (n >= 0 && n < kLimit) model.insert(n);
      }
      const std::int32_t a = number(random), b = number(random);
      ASSERT_EQ(set.next(a, b), model_next(model, std::max(a, 0), std::min(b, kLimit - 1)))
          << a << ".." << b;
      ASSERT_EQ(set.previous(a), model_previous(model, std::min(a, kLimit - 1))) << a;
      ASSERT_EQ(set.contains(a), model.count(a) == 1) << a;
      ASSERT_EQ(set.count(), static_cast<std::int32_t>(model.size()));
    }
  }
}

}  // namespace
}  // namespace qv
