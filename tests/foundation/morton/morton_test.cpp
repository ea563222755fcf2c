// Morton codes of points in a box, and the stable key sort of a permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "foundation/geometry/boolean/morton/morton.h"
#include "support/random.h"

namespace brim_boolean {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Morton, CodesAtTheCornersAndEdges) {
  const AxisBox unit{{0, 0, 0}, {1024, 1024, 1024}};
  const AxisBox flat{{0, 5, 0}, {1024, 5, 1024}};  // no extent in y
  struct Case {
    linalg::double3 p;
    AxisBox box;
    uint32_t code;
  };
  const Case cases[] = {
      {{0, 0, 0}, unit, 0},
      {{1024, 1024, 1024}, unit, 0x3FFFFFFF},  // 1024 clamps to 1023
      {{5000, 5000, 5000}, unit, 0x3FFFFFFF},
      {{-3, -3, -3}, unit, 0},
      {{1, 0, 0}, unit, 4},
      {{0, 1, 0}, unit, 2},
      {{0, 0, 1}, unit, 1},
      {{1.99, 0, 0}, unit, 4},  // truncated
      {{2, 0, 0}, unit, 32},    // bit 1 of x lands on bit 5
      {{kNaN, 0, 0}, unit, kMortonRemoved},
      {{0, kNaN, 1}, unit, 1},  // a NaN in y only zeroes y
      {{0, 5, 0}, flat, 0},     // 0/0 on the flat axis
      {{0, 6, 0}, flat, 2 * 0x09249249u},  // +inf clamps to 1023
      {{0, 4, 0}, flat, 0},     // -inf
      {{kInf, 0, 0}, unit, 4 * 0x09249249u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(morton_code(c.p, c.box), c.code) << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(Morton, TaskCountsAtTheirThresholds) {
  EXPECT_EQ(radix_sort_by_key_tasks(131071), 1u);
  EXPECT_EQ(radix_sort_by_key_tasks(131072), 4u);
  EXPECT_EQ(radix_sort_by_key_tasks(1015808), 31u);
  EXPECT_EQ(radix_sort_by_key_tasks(1015809), 32u);
  EXPECT_EQ(radix_sort_by_key_tasks(100000000), 32u);
}

// The permutation std::stable_sort gives, for keys with many repeats, a few
// removed elements and values in every byte.
TEST(Morton, KeySortIsStableAndEqualsStdStableSortWorkerCount) {
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{131071}, uint64_t{131072},
                     uint64_t{1100000}}) {
    brim::test::Rng rng(n + 3);
    Vec<uint32_t> keys(n);
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t r = rng.below(1000);
      keys[i] = r < 5 ? kMortonRemoved : static_cast<uint32_t>(rng.next() & 0x3F00F0F3u);
    }
    Vec<int> perm(n);
    for (uint64_t i = 0; i < n; ++i) perm[i] = static_cast<int>((i * 13) % std::max<uint64_t>(n, 1));
    if (n % 13 == 0) std::iota(perm.begin(), perm.end(), 0);  // keep it a permutation
    std::vector<int> want(perm.begin(), perm.end());
    std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return keys[uint64_t(a)] < keys[uint64_t(b)]; });
    radix_sort_by_key(perm, keys);
    ASSERT_EQ(std::vector<int>(perm.begin(), perm.end()), want) << n;
  }
}

TEST(Morton, EqualKeysLeaveThePermutationAlone) {
  Vec<uint32_t> keys(300000);
  std::fill(keys.begin(), keys.end(), 77u);
  Vec<int> perm(300000);
  for (uint64_t i = 0; i < perm.size(); ++i) perm[i] = int(perm.size() - 1 - i);
  const int* storage = perm.data();
  radix_sort_by_key(perm, keys);
  EXPECT_EQ(perm.data(), storage);
  for (uint64_t i = 0; i < perm.size(); ++i) ASSERT_EQ(perm[i], int(perm.size() - 1 - i));
}

}  // namespace
}  // namespace brim_boolean
