// The IntArray operation exports, called as a C caller would.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "api/shapeforge.h"

namespace {

// Lets unique_ptr hand the array back through the library's own release export instead of delete.
// unique_ptr skips the deleter for a null pointer, so a handle built from a NULL result needs no
// special case.
struct IntRelease {
  void operator()(IntArray* a) const { Vevuvez_release_int_array(a); }
};
using IntHandle = std::unique_ptr<IntArray, IntRelease>;

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. In
// calls such as Make({1}).get() the temporary handle lives until the end of the full expression,
// so the array outlasts the export that reads it.
IntHandle Make(const std::vector<int32_t>& v) {
  IntHandle h(Vevuvez_IntArray_from_buffer(v.data(), v.size()));
  EXPECT_NE(h, nullptr);
  return h;
}

// The length is asked for first to size the buffer. An empty array skips the copy, since data() of
// an empty vector may be null.
std::vector<int32_t> Read(IntArray* h) {
  std::vector<int32_t> v(Vevuvez_IntArray_len(h));
  if (!v.empty()) {
    EXPECT_EQ(Vevuvez_IntArray_to_zw(h, v.data(), v.size()), 1);
  }
  return v;
}

TEST(IntArrayExports, Arange) {
  struct Case {
    int32_t start, stop, step;
    std::vector<int32_t> want;
  };
  // From 10 by -3 the values are 10, 7, 4, 1; the next, -2, is past the stop. -5 to 5 gives
  // nothing, which fits a start read as unsigned 4294967291. Step 0 gives an empty array instead
  // of looping.
  const Case cases[] = {
      {0, 10, 3, {0, 3, 6, 9}}, {10, 0, -3, {10, 7, 4, 1}}, {-5, 5, 1, {}}, {0, 10, 0, {}}, {2, 6, 1, {2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    IntHandle h(Vevuvez_IntArray_arange(c.start, c.stop, c.step));
    ASSERT_NE(h, nullptr) << "an empty range is still an array";
    EXPECT_EQ(Read(h.get()), c.want);
  }
}

// -1 has the bits of 4294967295, so it is the largest element here and sorts last in unique.
TEST(IntArrayExports, UnsignedOrder) {
  auto h = Make({5, -1, 3});
  EXPECT_EQ(Vevuvez_IntArray_min(h.get()), 3);
  EXPECT_EQ(Vevuvez_IntArray_max(h.get()), -1);
  int32_t lo = 0, hi = 0;
  EXPECT_EQ(Vevuvez_IntArray_bounds(h.get(), &lo, &hi), 1);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, -1);

  IntHandle u(Vevuvez_IntArray_unique(Make({3, -1, 3, 0}).get()));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(Read(u.get()), (std::vector<int32_t>{0, 3, -1}));
}

TEST(IntArrayExports, BoundsNeedBothOutputsAndElements) {
  auto h = Make({1, 2});
  // 77 shows that a call refused for one NULL output leaves the other untouched.
  int32_t v = 77;
  EXPECT_EQ(Vevuvez_IntArray_bounds(h.get(), &v, nullptr), 0);
  EXPECT_EQ(Vevuvez_IntArray_bounds(h.get(), nullptr, &v), 0);
  EXPECT_EQ(v, 77);
  auto empty = Make({});
  int32_t lo = 5, hi = 6;
  EXPECT_EQ(Vevuvez_IntArray_bounds(empty.get(), &lo, &hi), 0);
  EXPECT_EQ(Vevuvez_IntArray_min(empty.get()), 0);
  EXPECT_EQ(Vevuvez_IntArray_max(empty.get()), 0);
}

TEST(IntArrayExports, SumCountDifference) {
  EXPECT_EQ(Vevuvez_IntArray_sum(Make({-1}).get()), 4294967295ull);
  EXPECT_EQ(Vevuvez_IntArray_count(Make({2, -2, 2, 2}).get(), 2), 3u);

  // Differences are magnitudes between neighbours: |4 - 1| = 3, |2 - 4| = 2. The result is one
  // element shorter than the input.
  IntHandle d(Vevuvez_IntArray_difference(Make({1, 4, 2}).get()));
  EXPECT_EQ(Read(d.get()), (std::vector<int32_t>{3, 2}));
  IntHandle one(Vevuvez_IntArray_difference(Make({8}).get()));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Vevuvez_IntArray_len(one.get()), 0u);
}

TEST(IntArrayExports, RandomAndRemap) {
  IntHandle sevens(Vevuvez_IntArray_random(50, 7, 7, 3));
  EXPECT_EQ(Read(sevens.get()), std::vector<int32_t>(50, 7));
  IntHandle none(Vevuvez_IntArray_random(0, 1, 9, 3));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Vevuvez_IntArray_len(none.get()), 0u);

  // No source range is passed; the values' own 0..10 is stretched to 0..100, so 5 becomes 50.
  IntHandle r(Vevuvez_IntArray_remap(Make({0, 5, 10}).get(), 0, 100));
  EXPECT_EQ(Read(r.get()), (std::vector<int32_t>{0, 50, 100}));
}

TEST(IntArrayExports, FindAllAbsentIsEmptyNotNull) {
  IntHandle f(Vevuvez_IntArray_find_all(Make({1, 2, 3}).get(), 9));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Vevuvez_IntArray_len(f.get()), 0u);
  IntHandle g(Vevuvez_IntArray_find_all(Make({4, 1, 4}).get(), 4));
  EXPECT_EQ(Read(g.get()), (std::vector<int32_t>{0, 2}));
}

TEST(IntArrayExports, GatherAndScatter) {
  auto src = Make({10, 20, 30});
  IntHandle g(Vevuvez_IntArray_gather(src.get(), Make({2, 2, 0}).get()));
  EXPECT_EQ(Read(g.get()), (std::vector<int32_t>{30, 30, 10}));
  EXPECT_EQ(Vevuvez_IntArray_gather(src.get(), Make({0, -1}).get()), nullptr);

  // Scatter skips the index -1 and still succeeds, writing only 6 at index 1, whereas gather above
  // refuses the whole call for a -1.
  EXPECT_EQ(Vevuvez_IntArray_scatter(src.get(), Make({-1, 1}).get(), Make({5, 6}).get()), 1);
  EXPECT_EQ(Read(src.get()), (std::vector<int32_t>{10, 6, 30}));
  // One index for two values is refused before anything is written.
  EXPECT_EQ(Vevuvez_IntArray_scatter(src.get(), Make({0}).get(), Make({5, 6}).get()), 0);
  EXPECT_EQ(Read(src.get()), (std::vector<int32_t>{10, 6, 30}));
}

}  // namespace
