// Searches, counts and indexed reads and writes of integer arrays.
#include <gtest/gtest.h>


#include "runtime/arrays/int_bit_fixture.h"

namespace brim {
namespace {
using test::Ints;

// Checks searching, counting, gathering and scattering on small integer arrays against brute-force
// lists or fixed tables. Outputs are filled beforehand, so a successful call must replace the old
// contents and a refused gather must leave them alone. Indices are 32-bit and are read as unsigned
// when checked against the count.
TEST(IntArrayFindAll, MatchesBruteForce) {
  test::Rng rng(13);
  for (uint64_t n = 0; n <= 45; ++n) {
    std::vector<int32_t> v(n);
    for (auto& x : v) x = static_cast<int32_t>(rng.below(4)) - 2;  // few values, negatives included
    Ints a(v);
    // The data holds -2 to 1, so 7 never matches and must give an empty list and a count of 0.
    for (int32_t value : {-2, -1, 0, 1, 7}) {
      std::vector<int32_t> want;
      for (uint64_t i = 0; i < n; ++i)
        if (v[i] == value) want.push_back(static_cast<int32_t>(i));
      Ints out({5, 5, 5});
      ASSERT_EQ(IntArray_find_all(a.get(), value, out.get()), 1);
      EXPECT_EQ(out.vec(), want) << "n=" << n << " value=" << value;
      EXPECT_EQ(IntArray_count(a.get(), value), want.size());
    }
  }
}

TEST(IntArrayFindAll, EveryElementMatching) {
  // With 37 matches in 37 elements the output is as long as the input, the largest result a search
  // can give.
  Ints a(std::vector<int32_t>(37, -1)), out;
  ASSERT_EQ(IntArray_find_all(a.get(), -1, out.get()), 1);
  ASSERT_EQ(out.a.count, 37u);
  for (uint64_t i = 0; i < 37; ++i) EXPECT_EQ(out.a.data[i], static_cast<int32_t>(i));
}

TEST(IntArrayGather, Table) {
  struct Case {
    std::vector<int32_t> indices;
    int ok;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {{2, 0, 2, 3}, 1, {30, 10, 30, 40}},
      {{}, 1, {}},
      {{0, 4}, 0, {}},   // index == count
      {{1, -1}, 0, {}},  // -1 reads as 0xFFFFFFFF
      {{INT32_MIN}, 0, {}},
  };
  for (const Case& c : cases) {
    // The 7 and 8 in the output reveal a gather that stores before all indices are checked: for
    // {0, 4} the valid index 0 must not leave a 10 behind.
    Ints src({10, 20, 30, 40}), idx(c.indices), out({7, 8});
    ASSERT_EQ(PodArray_gather(AsPod(src.get()), idx.get(), AsPod(out.get())), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.vec(), c.want);
    } else {
      EXPECT_EQ(out.vec(), (std::vector<int32_t>{7, 8})) << "written before failing";
    }
  }
}

// Unlike gather, scatter skips a bad index and still returns 1; only differing index and value
// counts make it return 0, with the target unchanged.
TEST(IntArrayScatter, Table) {
  struct Case {
    std::vector<int32_t> indices, values;
    int ok;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {{0, 2}, {-5, -6}, 1, {-5, 2, -6, 4}},
      {{1, 1}, {8, 9}, 1, {1, 9, 3, 4}},           // later pairs win
      {{-1, 4, 3}, {7, 7, 8}, 1, {1, 2, 3, 8}},    // out-of-range pairs are skipped
      {{}, {}, 1, {1, 2, 3, 4}},
      {{0, 1}, {9}, 0, {1, 2, 3, 4}},              // mismatching counts
      {{}, {9}, 0, {1, 2, 3, 4}},
  };
  // The target is rebuilt for each row because scatter writes into it in place.
  for (const Case& c : cases) {
    Ints target({1, 2, 3, 4}), idx(c.indices), vals(c.values);
    EXPECT_EQ(IntArray_scatter(target.get(), idx.get(), vals.get()), c.ok);
    EXPECT_EQ(target.vec(), c.want);
  }
}

}  // namespace
}  // namespace brim
