/*
 * Pins the exact output of the seeded stream and checks the ranges and statistics of the helpers
 * built on it. Fixed seeds make each run draw the same numbers, so the statistical tolerances
 * cannot fail by chance from one run to the next.
 */
#include "support/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <vector>

namespace brim::test {
namespace {

TEST(TestRng, IsTheReferenceSplitMix64Stream) {
  // The first outputs of the reference generator seeded with 1234567.
  Rng r(1234567);
  for (uint64_t want : {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull, 4593380528125082431ull,
                        16408922859458223821ull}) {
    EXPECT_EQ(r.next(), want);
  }
}

TEST(TestRng, FloatsAreTheTop24BitsOfOneStep) {
  // The twin takes one raw step per float, so a helper that drew twice would fall out of step and
  // fail.
  Rng r(42), twin(42);
  for (int i = 0; i < 1000; ++i) {
    const float u = r.uniform();
    // Scaling by 2^24 is exact, and a 24-bit integer fits a float, so strict equality holds.
    EXPECT_EQ(u * 16777216.0f, static_cast<float>(twin.next() >> 40));
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  }
  // lo + (hi - lo) u, pinned for the shapes and suites seeded through it.
  Rng s(42);
  // Hexadecimal literals fix the value to the last bit. This one is about 0.483, from a u near
  // 0.7416.
  EXPECT_EQ(s.uniform(-1.0f, 1.0f), 0x1.eeb99p-2f);
  EXPECT_EQ(s.uniform(-1.0f, 1.0f), -0x1.5c4074p-1f);
  EXPECT_EQ(s.uniform(-1.0f, 1.0f), -0x1.c56cc8p-2f);
}

TEST(TestRng, DoublesAreTheTop53BitsOfOneStep) {
  Rng r(7), twin(7);
  for (int i = 0; i < 1000; ++i) {
    const double u = r.uniform_double();
    EXPECT_EQ(u * 9007199254740992.0, static_cast<double>(twin.next() >> 11));
    EXPECT_LT(u, 1.0);
  }
}

TEST(TestRng, IntegersStayInRangeAndReachBothEnds) {
  struct Case {
    int32_t lo, hi;
  };
  // The last case spans 2^32 values, one more than 32 bits can hold, so it exercises the 64-bit
  // arithmetic in uniform_int.
  for (const Case c : {Case{0, 0}, Case{-3, 3}, Case{5, 6}, Case{-2147483647 - 1, 2147483647}}) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
    Rng r(3);
    bool low = false, high = false;
    for (int i = 0; i < 2000; ++i) {
      const int32_t v = r.uniform_int(c.lo, c.hi);
      ASSERT_GE(v, c.lo);
      ASSERT_LE(v, c.hi);
      low |= v == c.lo;
      high |= v == c.hi;
    }
    // 2000 draws cannot be expected to hit both ends of the full range, so just the narrow cases
    // are checked for it.
    if (int64_t{c.hi} - c.lo < 100) {
      EXPECT_TRUE(low);
      EXPECT_TRUE(high);
    }
  }
  Rng r(5);
  std::vector<int> seen(7, 0);
  for (int i = 0; i < 7000; ++i) {
    const uint32_t v = r.below(7);
    ASSERT_LT(v, 7u);
    ++seen[v];
  }
  // The expected count is 7000 / 7 = 1000 with a standard deviation near 29, so 150 leaves about
  // five deviations.
  for (int n : seen) EXPECT_NEAR(n, 1000, 150);
}

TEST(TestRng, NormalDeviatesHaveUnitSpread) {
  Rng r(11);
  const int n = 200000;
  double sum = 0, sq = 0;
  int beyond3 = 0;
  for (int i = 0; i < n; ++i) {
    const double x = r.normal();
    ASSERT_TRUE(std::isfinite(x));
    sum += x;
    sq += x * x;
    beyond3 += std::fabs(x) > 3.0;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sq / n, 1.0, 0.02);
  // About 0.27% of a normal distribution lies beyond three deviations, some 540 of these 200000
  // draws.
  EXPECT_NEAR(static_cast<double>(beyond3) / n, 0.0027, 0.001);
}

TEST(TestRng, ShufflesArePermutationsThatFollowTheSeed) {
  std::vector<int> v(50);
  std::iota(v.begin(), v.end(), 0);
  std::vector<int> a = v, b = v, c = v;
  Rng ra(9), rb(9), rc(10);
  ra.shuffle(a.begin(), a.end());
  rb.shuffle(b.begin(), b.end());
  rc.shuffle(c.begin(), c.end());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, v);
  EXPECT_NE(a, c);
  std::sort(a.begin(), a.end());
  // Sorting back to v shows that the shuffle neither lost nor repeated an element.
  EXPECT_EQ(a, v);
  // Every position is reachable: each of 3! orders shows up.
  std::map<std::vector<int>, int> seen;
  Rng r(1);
  for (int i = 0; i < 600; ++i) {
    std::vector<int> w = {0, 1, 2};
    r.shuffle(w.begin(), w.end());
    ++seen[w];
  }
  EXPECT_EQ(seen.size(), 6u);
  for (const auto& [order, n] : seen) EXPECT_NEAR(n, 100, 35);
}

// Checked at compile time: the standard's algorithms need the unsigned result type and constant
// min() and max().
static_assert(std::uniform_random_bit_generator<Rng>);

}  // namespace
}  // namespace brim::test
