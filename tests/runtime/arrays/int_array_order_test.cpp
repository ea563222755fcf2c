// Unsigned order: sorting, de-duplication, bounds, sums, differences and
// remapping read elements as unsigned 32-bit values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "runtime/arrays/int_bit_fixture.h"

namespace brim {
namespace {
using test::Ints;

// Orders by bit pattern: 0 up to INT32_MAX, then INT32_MIN (0x80000000) up to -1 (0xFFFFFFFF),
// which is the largest value.
bool UnsignedLess(int32_t a, int32_t b) { return static_cast<uint32_t>(a) < static_cast<uint32_t>(b); }

std::vector<int32_t> SortedReference(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end(), UnsignedLess);
  return v;
}

std::vector<int32_t> UniqueReference(std::vector<int32_t> v) {
  // std::unique drops only adjacent repeats, so the sort has to come first.
  v = SortedReference(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Inputs that reach each path of the sort: short and long arrays, bytes that
// are the same in every element (skipped passes), negative values.
std::vector<std::vector<int32_t>> SortInputs() {
  // The generator is local with a fixed seed, so each call returns the same 54 arrays, six for
  // each of nine lengths.
  test::Rng rng(3);
  std::vector<std::vector<int32_t>> inputs;
  for (uint64_t n : {0, 1, 2, 10, 255, 256, 257, 1000, 5000}) {
    std::vector<int32_t> full(n), low(n), high(n), mixed(n);
    for (uint64_t i = 0; i < n; ++i) {
      full[i] = static_cast<int32_t>(rng());
      low[i] = static_cast<int32_t>(rng() & 0xFF);                     // one byte varies
      high[i] = static_cast<int32_t>((rng() & 0xFF000000u) | 0x00ABCD12u);  // only the top byte varies
      // Values run from -3 to 3, and in unsigned order 0 to 3 come before -3 to -1.
      mixed[i] = static_cast<int32_t>(rng() % 7) - 3;                   // repeats around zero
    }
    inputs.push_back(full);
    inputs.push_back(low);
    inputs.push_back(high);
    inputs.push_back(mixed);
    inputs.push_back(std::vector<int32_t>(n, -1));
    // Descending in the unsigned sense, so every element has to move except a middle one or equal
    // values.
    std::vector<int32_t> desc = SortedReference(full);
    std::reverse(desc.begin(), desc.end());
    inputs.push_back(desc);
  }
  return inputs;
}

TEST(IntArraySort, UnsignedOrder) {
  Ints a({5, -1, 3, 0, INT32_MIN, INT32_MAX});
  IntArray_sort(a.get());
  EXPECT_EQ(a.vec(), (std::vector<int32_t>{0, 3, 5, INT32_MAX, INT32_MIN, -1}));
}

TEST(IntArraySort, MatchesReferenceOnEveryPath) {
  for (const auto& v : SortInputs()) {
    Ints a(v);
    IntArray_sort(a.get());
    ASSERT_EQ(a.vec(), SortedReference(v)) << "n=" << v.size();
  }
}

TEST(IntArrayUnique, Table) {
  struct Case {
    std::vector<int32_t> in, want;
  };
  const Case cases[] = {
      {{3, -1, 3, 0}, {0, 3, -1}},
      {{}, {}},
      {{9}, {9}},
      {{-2, -2, -2}, {-2}},
      {{1, 1, 2, 5, 5, 5, -7}, {1, 2, 5, -7}},  // already ascending unsigned
      {{4, 3, 2, 1}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // The 99 already in out must vanish, which shows that the result replaces old contents instead
    // of being appended.
    Ints src(c.in), out({99});
    ASSERT_EQ(IntArray_unique(src.get(), out.get()), 1);
    EXPECT_EQ(out.vec(), c.want);
    EXPECT_EQ(src.vec(), c.in) << "source changed";
    // Has to follow the check that src is unchanged, since this call overwrites it. {3, -1, 3, 0}
    // sorts to {0, 3, 3, -1} and shrinks to {0, 3, -1}.
    IntArray_sort_unique(src.get());
    EXPECT_EQ(src.vec(), c.want) << "in place";
  }
}

TEST(IntArrayUnique, MatchesReferenceOnEveryPath) {
  for (const auto& v : SortInputs()) {
    Ints src(v), out;
    ASSERT_EQ(IntArray_unique(src.get(), out.get()), 1);
    ASSERT_EQ(out.vec(), UniqueReference(v)) << "n=" << v.size();
    IntArray_sort_unique(src.get());
    ASSERT_EQ(src.vec(), UniqueReference(v)) << "in place n=" << v.size();
  }
}

TEST(IntArrayBounds, Table) {
  struct Case {
    std::vector<int32_t> in;
    int32_t min, max;
  };
  // Bounds are unsigned too: in {5, -1, 3} the maximum is -1. The two longer rows put the minimum
  // in the last or next to last place, where a scan that stopped early would miss it.
  const Case cases[] = {
      {{5, -1, 3}, 3, -1},
      {{7}, 7, 7},
      {{0, INT32_MIN, INT32_MAX}, 0, INT32_MIN},
      {{-5, -6, -7, -8, -9, -10, -11, -12, -13}, -13, -5},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 12}, 0, 12},
  };
  for (const Case& c : cases) {
    Ints a(c.in);
    EXPECT_EQ(IntArray_min(a.get()), c.min);
    EXPECT_EQ(IntArray_max(a.get()), c.max);
    int32_t lo = 1, hi = 1;
    ASSERT_EQ(IntArray_bounds(a.get(), &lo, &hi), 1);
    EXPECT_EQ(lo, c.min);
    EXPECT_EQ(hi, c.max);
  }
}

TEST(IntArrayBounds, EmptyGivesZeroAndNoBounds) {
  Ints a;
  EXPECT_EQ(IntArray_min(a.get()), 0);
  EXPECT_EQ(IntArray_max(a.get()), 0);
  // The outputs must keep 5 and 6 when the call returns 0. IntArray_min and IntArray_max return 0
  // for an empty array, which looks like a real element 0, so only the status of IntArray_bounds
  // tells the two apart.
  int32_t lo = 5, hi = 6;
  EXPECT_EQ(IntArray_bounds(a.get(), &lo, &hi), 0);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 6);
}

TEST(IntArrayBounds, MatchesBruteForce) {
  test::Rng rng(5);
  // Running through every length from 1 to 70 covers each possible remainder after whole blocks,
  // for block sizes up to 35.
  for (uint64_t n = 1; n <= 70; ++n) {
    std::vector<int32_t> v(n);
    for (auto& x : v) x = static_cast<int32_t>(rng());
    Ints a(v);
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end(), UnsignedLess);
    EXPECT_EQ(IntArray_min(a.get()), *mn) << n;
    EXPECT_EQ(IntArray_max(a.get()), *mx) << n;
  }
}

TEST(IntArraySum, ZeroExtendsEveryElement) {
  test::Rng rng(9);
  for (uint64_t n : {0, 1, 7, 8, 31, 32, 33, 64, 100, 1000}) {
    std::vector<int32_t> v(n);
    uint64_t want = 0;
    for (auto& x : v) {
      x = static_cast<int32_t>(rng());
      // The cast must come before the widening: adding -1 directly would sign-extend it and lower
      // the total by one instead of raising it by 4294967295.
      want += static_cast<uint32_t>(x);
    }
    Ints a(v);
    EXPECT_EQ(IntArray_sum(a.get()), want) << n;
  }
  Ints minus_one({-1});
  EXPECT_EQ(IntArray_sum(minus_one.get()), 4294967295ull);
  Ints many(std::vector<int32_t>(100000, -1));
  // The total is 429496729500000, far beyond 32 bits, so the accumulation itself has to be 64 bits
  // wide.
  EXPECT_EQ(IntArray_sum(many.get()), 100000ull * 0xFFFFFFFFull);
}

TEST(IntArrayDifference, Table) {
  struct Case {
    std::vector<int32_t> in, want;
  };
  // Each result is the larger neighbour minus the smaller, both read as unsigned, so n elements
  // give n - 1 and the direction is lost: {0, -1} and {-1, 0} both give 0xFFFFFFFF, stored as -1.
  // For {INT32_MIN, INT32_MAX} it is 0x80000000 - 0x7FFFFFFF = 1.
  const Case cases[] = {
      {{1, 4, 2}, {3, 2}},
      {{5}, {}},
      {{}, {}},
      {{0, -1}, {-1}},  // 0xFFFFFFFF apart
      {{-1, 0}, {-1}},
      {{INT32_MIN, INT32_MAX}, {1}},
      {{-5, 5}, {-10}},  // 0xFFFFFFFB - 5
  };
  for (const Case& c : cases) {
    Ints a(c.in), out({1, 2, 3});
    ASSERT_EQ(IntArray_difference(a.get(), out.get()), 1);
    EXPECT_EQ(out.vec(), c.want);
  }
}

TEST(IntArrayRemap, Table) {
  struct Case {
    std::vector<int32_t> in;
    int32_t new_min, new_max;
    std::vector<int32_t> want;
  };
  // An element becomes new_min + (v - min) * span / (max - min), rounded. In the second row span
  // is 20, so 5 lands 10 above -10, at 0. In {0, 1, 2} onto 0..1 the middle element is 0.5 and
  // rounds to 1. A constant source maps to new_min.
  const Case cases[] = {
      {{0, 5, 10}, 0, 100, {0, 50, 100}},
      {{10, 5, 0}, -10, 10, {10, 0, -10}},  // counted upward from -10 through 0
      {{4, 4, 4}, 9, 20, {9, 9, 9}},
      {{}, 0, 100, {}},
      {{0, 1}, 0, -1, {0, -1}},  // the whole unsigned range
      {{0, 1, 2}, 0, 1, {0, 1, 1}},  // halves round up
      {{3, -1}, 0, 10, {0, 10}},  // -1 is the unsigned maximum
  };
  for (const Case& c : cases) {
    Ints a(c.in), out;
    ASSERT_EQ(IntArray_remap(a.get(), c.new_min, c.new_max, out.get()), 1);
    EXPECT_EQ(out.vec(), c.want) << c.new_min << ".." << c.new_max;
  }
}

TEST(IntArrayRemap, StaysInRangeAndCloseToExact) {
  test::Rng rng(21);
  for (int t = 0; t < 300; ++t) {
    const uint64_t n = 1 + rng() % 40;
    std::vector<int32_t> v(n);
    // Every third round draws full 32-bit values; the others stay below 1000.
    const bool wide = t % 3 == 0;
    for (auto& x : v) x = static_cast<int32_t>(wide ? rng() : rng() % 1000);
    const int32_t nmin = static_cast<int32_t>(rng() % 2000) - 1000;
    // May fall below nmin. With nmin = 5 and nmax = 3 the span is 0xFFFFFFFE, so the target climbs
    // from 5 through the wrap to 3.
    const int32_t nmax = static_cast<int32_t>(rng() % 2000) - 1000;
    Ints a(v), out;
    ASSERT_EQ(IntArray_remap(a.get(), nmin, nmax, out.get()), 1);
    const uint32_t lo = static_cast<uint32_t>(*std::min_element(v.begin(), v.end(), UnsignedLess));
    const uint32_t hi = static_cast<uint32_t>(*std::max_element(v.begin(), v.end(), UnsignedLess));
    // The target is counted upward from nmin modulo 2^32.
    const uint32_t span = static_cast<uint32_t>(nmax) - static_cast<uint32_t>(nmin);
    for (uint64_t i = 0; i < n; ++i) {
      // Subtracting nmin modulo 2^32 turns the result into an offset from the start of the target,
      // so one comparison with span checks both ends, even for a wrapped range.
      const uint32_t o = static_cast<uint32_t>(out.a.data[i]) - static_cast<uint32_t>(nmin);
      ASSERT_LE(o, span) << "outside the target range";
      // Equal bounds must map to nmin, and leaving here keeps the division by hi - lo below away
      // from zero.
      if (lo == hi) {
        EXPECT_EQ(o, 0u);
        continue;
      }
      // Single precision: half a unit of rounding plus a few f32 ulps.
      const double exact = static_cast<double>(static_cast<uint32_t>(v[i]) - lo) * span / (hi - lo);
      // The relative part matters only for wide targets: it adds 0.0004 for a span of 1000 but
      // about 1718 for one near 2^32.
      EXPECT_LE(std::fabs(o - exact), 1.0 + 4e-7 * span) << v[i] << " -> " << out.a.data[i];
    }
  }
}

}  // namespace
}  // namespace brim
