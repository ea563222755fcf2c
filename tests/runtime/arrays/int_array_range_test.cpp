// Integer ranges, slices and reversal.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "runtime/arrays/int_bit_fixture.h"

namespace brim {
namespace {
using test::Ints;

// Brute force: walk from start towards stop in 64 bits over the unsigned
// values, the way the range reads when nothing can overflow.
std::vector<int32_t> ArangeReference(int32_t start, int32_t stop, int32_t step) {
  // Wanted values for the random test. A step of 0 enters neither loop and gives an empty list, as
  // does a step pointing away from stop.
  std::vector<int32_t> out;
  // Going through uint32_t makes a negative bound a large positive one: -5 becomes 4294967291, so
  // a walk from -5 up to 5 starts beyond its end.
  const int64_t s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(stop);
  // The 64-bit v can pass either end of the 32-bit line without wrapping, so the comparison with e
  // ends the walk. Stop itself is left out.
  if (step > 0)
    for (int64_t v = s; v < e; v += step) out.push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
  if (step < 0)
    for (int64_t v = s; v > e; v += step) out.push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
  return out;
}

// Rows cover both directions, empty results and extreme steps. From 0 to -1 by INT32_MAX, the
// unsigned walk visits 0, 0x7FFFFFFF and 0xFFFFFFFE before reaching 0xFFFFFFFF, and the last of
// these is stored as -2.
TEST(IntArrayArange, Table) {
  struct Case {
    int32_t start, stop, step;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {0, 10, 3, {0, 3, 6, 9}},
      {10, 0, -3, {10, 7, 4, 1}},
      {-5, 5, 1, {}},  // -5 reads as 0xFFFFFFFB, above 5
      {0, 5, 0, {}},
      {0, 5, -1, {}},
      {5, 0, 1, {}},
      {3, 3, 1, {}},
      {0, 11, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {-3, -1, 1, {-3, -2}},
      // The rounded-up count exceeds 32 bits before the division.
      {0, -1, INT32_MAX, {0, INT32_MAX, -2}},
      {-1, 0, INT32_MIN, {-1, INT32_MAX}},
  };
  for (const Case& c : cases) {
    Ints out;
    ASSERT_EQ(IntArray_arange_step(out.get(), c.start, c.stop, c.step), 1);
    EXPECT_EQ(out.vec(), c.want) << c.start << " " << c.stop << " " << c.step;
  }
}

TEST(IntArrayArange, MatchesWalkOnRandomBounds) {
  test::Rng rng(7);
  // Both bounds near one point of the unsigned line (low, across the sign
  // boundary, at the top), so every range stays short.
  const uint32_t centres[] = {40, 0x80000000u, 0xFFFFFFD7u};
  // Offsets of at most 40 keep the outer centres on the unsigned line: 40 - 40 is 0, and
  // 0xFFFFFFD7 + 40 is 0xFFFFFFFF. A wrapped bound would turn a short range into billions of
  // elements.
  auto near = [&] { return rng.uniform_int(-40, 40); };
  auto step = [&] { return rng.uniform_int(-9, 9); };
  for (int t = 0; t < 3000; ++t) {
    const uint32_t c = centres[t % 3];
    // The sum is done unsigned because signed overflow is undefined. Around 0x80000000 an offset
    // of -1 gives 0x7FFFFFFF, which is INT32_MAX.
    const int32_t a = static_cast<int32_t>(c + static_cast<uint32_t>(near()));
    const int32_t b = static_cast<int32_t>(c + static_cast<uint32_t>(near()));
    const int32_t s = step();
    Ints out;
    ASSERT_EQ(IntArray_arange_step(out.get(), a, b, s), 1);
    EXPECT_EQ(out.vec(), ArangeReference(a, b, s)) << a << " " << b << " " << s;
  }
}

TEST(IntArrayArange, WrapsAroundAtTheTop) {
  Ints out;
  // As unsigned values the bounds are 0x7FFFFFFD and 0x80000003, six apart, so the range climbs
  // through the sign change even though stop is the smaller signed number.
  ASSERT_EQ(IntArray_arange_step(out.get(), INT32_MAX - 2, INT32_MIN + 3, 1), 1);
  EXPECT_EQ(out.vec(), (std::vector<int32_t>{INT32_MAX - 2, INT32_MAX - 1, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MIN + 2}));
}

TEST(IntArrayArange, IdentityOfEveryLength) {
  for (uint64_t n : {0, 1, 7, 8, 9, 31, 33, 100}) {
    Ints out;
    ASSERT_EQ(IntArray_arange(out.get(), n), 1);
    std::vector<int32_t> want(n);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(out.vec(), want) << n;
  }
}

TEST(IntArrayWriteIndices, StartsAnywhereAndWraps) {
  for (uint64_t n : {0, 3, 8, 19}) {
    // With n = 8 the last start runs 0xFFFFFFFC to 0xFFFFFFFF and then 0 to 3.
    for (uint32_t start : {0u, 100u, 0xFFFFFFFCu}) {
      // One extra element holding 77 follows the n requested ones, so a write past the end shows
      // up. It also gives n = 0 a real buffer.
      std::vector<int32_t> got(n + 1, 77);
      IntArray_write_indices(got.data(), n, start);
      for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(static_cast<uint32_t>(got[i]), start + static_cast<uint32_t>(i));
      EXPECT_EQ(got[n], 77) << "wrote past n";
    }
  }
}

TEST(IntArraySlice, Table) {
  struct Case {
    uint64_t start, stop, step;
    std::vector<int32_t> want;
  };
  // Stop is cut to the source length, so 2:100:4 yields 2 and 6. In the last row 1 + UINT64_MAX
  // would wrap to 0, yet only element 1 may come out.
  const Case cases[] = {
      {0, 10, 3, {0, 3, 6, 9}}, {2, 100, 4, {2, 6}}, {5, 5, 1, {}},      {12, 20, 1, {}},
      {0, 10, 0, {}},           {9, 10, 100, {9}},   {0, 3, 1, {0, 1, 2}}, {1, UINT64_MAX, UINT64_MAX, {1}},
  };
  for (const Case& c : cases) {
    Ints src({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The old contents must disappear, also when the slice is empty.
    Ints out({42, 42});
    ASSERT_EQ(IntArray_slice(src.get(), c.start, c.stop, c.step, out.get()), 1);
    EXPECT_EQ(out.vec(), c.want) << c.start << ":" << c.stop << ":" << c.step;
    // Slicing a record into itself gives the same elements.
    ASSERT_EQ(IntArray_slice(src.get(), c.start, c.stop, c.step, src.get()), 1);
    EXPECT_EQ(src.vec(), c.want) << "in place " << c.start << ":" << c.stop << ":" << c.step;
  }
}

TEST(IntArrayReverse, EveryLengthParity) {
  for (int n : {0, 1, 2, 5, 8}) {
    std::vector<int32_t> v(n);
    // Starting at -2 gives distinct values on both sides of zero, so for n = 5 the list -2..2 must
    // come back as 2..-2.
    std::iota(v.begin(), v.end(), -2);
    Ints a(v);
    IntArray_reverse(a.get());
    EXPECT_EQ(a.vec(), std::vector<int32_t>(v.rbegin(), v.rend())) << n;
  }
}

}  // namespace
}  // namespace brim
