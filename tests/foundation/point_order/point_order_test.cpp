// The two-dimensional tree order and its stable sort: the split property
// at every node (which pins the order for distinct coordinates), stability
// among equal coordinates, the standard library's stable sort as the sort's
// oracle, and cancellation on the parallel path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "foundation/geometry/boolean/point_order/point_order.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim_boolean {
namespace {

std::vector<TreePoint> Random_points(uint64_t n, uint64_t seed, uint32_t distinct = 0) {
  brim::test::Rng rng(seed);
  std::vector<TreePoint> p(n);
  for (uint64_t i = 0; i < n; ++i) {
    const double x = distinct ? rng.below(distinct) : rng.uniform_double();
    const double y = distinct ? rng.below(distinct) : rng.uniform_double();
    p[i] = {x, y, static_cast<int32_t>(i), 0};
  }
  return p;
}

double Coord(const TreePoint& p, int axis) { return axis == 0 ? p.x : p.y; }

// Every node of two or more points: the first half at most the middle
// point, the rest at least it, on the node's axis (x at even depth).
void Expect_tree_order(const std::vector<TreePoint>& p, uint64_t lo, uint64_t n, int depth) {
  if (n < 2) return;
  const uint64_t half = n / 2;
  const int axis = depth % 2;
  const double split = Coord(p[lo + half], axis);
  for (uint64_t i = lo; i < lo + half; ++i) ASSERT_LE(Coord(p[i], axis), split) << "node " << lo << "+" << n;
  for (uint64_t i = lo + half + 1; i < lo + n; ++i) ASSERT_GE(Coord(p[i], axis), split) << "node " << lo << "+" << n;
  Expect_tree_order(p, lo, half, depth + 1);
  Expect_tree_order(p, lo + half + 1, n - half - 1, depth + 1);
}

bool Same(const std::vector<TreePoint>& a, const std::vector<TreePoint>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TreePoint& x, const TreePoint& y) {
    return x.x == y.x && x.y == y.y && x.index == y.index;
  });
}

TEST(SolidBooleanPointOrder, EightPointsStayAsTheyAre) {
  const std::vector<TreePoint> in = Random_points(8, 1);
  std::vector<TreePoint> p = in;
  QuadField_sort_if_large(p.data(), p.size());
  EXPECT_TRUE(Same(p, in));
}

TEST(SolidBooleanPointOrder, NinePointsTakeTheFullTreeOrder) {
  // Distinct coordinates: the split property leaves one arrangement.
  std::vector<TreePoint> p(9);
  const double xs[9] = {5, 1, 8, 3, 9, 2, 7, 4, 6}, ys[9] = {2, 9, 4, 7, 1, 8, 3, 6, 5};
  for (int i = 0; i < 9; ++i) p[static_cast<uint64_t>(i)] = {xs[i], ys[i], i, 0};
  QuadField_sort_if_large(p.data(), p.size());
  EXPECT_EQ(p[4].x, 5);  // the median in x splits the root
  Expect_tree_order(p, 0, p.size(), 0);
  // The left half holds x 1..4 split at its median in y, the right x 6..9.
  for (int i = 0; i < 4; ++i) EXPECT_LT(p[static_cast<uint64_t>(i)].x, 5);
  // Each half splits at its third point in y: 6, 7, [8], 9 and 1, 3, [4], 5.
  EXPECT_EQ(p[2].y, 8);
  EXPECT_EQ(p[7].y, 4);
}

TEST(SolidBooleanPointOrder, EqualCoordinatesKeepTheirOrder) {
  for (const uint64_t n : {uint64_t{9}, uint64_t{20001}}) {
    SCOPED_TRACE(n);
    std::vector<TreePoint> p(n);
    for (uint64_t i = 0; i < n; ++i) p[i] = {2.5, -1.0, static_cast<int32_t>(i), 0};
    QuadField_sort_if_large(p.data(), p.size());
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(p[i].index, static_cast<int32_t>(i));
  }
}

TEST(SolidBooleanPointOrder, LargeSortsEqualTheStandardStableSortWorkerCount) {
  // Few distinct values, so runs of equal keys cross every merge.
  const std::vector<TreePoint> in = Random_points(20001, 7, 37);
  for (const TreeAxis axis : {TreeAxis::kX, TreeAxis::kY}) {
    std::vector<TreePoint> want = in, got = in;
    std::stable_sort(want.begin(), want.end(), [axis](const TreePoint& a, const TreePoint& b) {
      return axis == TreeAxis::kX ? a.x < b.x : a.y < b.y;
    });
    brim_parallel::stable_sort(got.data(), got.size(), axis);
    EXPECT_TRUE(Same(got, want));
  }
  std::vector<TreePoint> pooled = in, serial = in;
  QuadField_sort_if_large(pooled.data(), pooled.size());
  const int32_t old = brim::Parallel_set_serial(1);
  QuadField_sort_if_large(serial.data(), serial.size());
  brim::Parallel_set_serial(old);
  EXPECT_TRUE(Same(pooled, serial));
  Expect_tree_order(pooled, 0, pooled.size(), 0);
}

TEST(SolidBooleanPointOrder, ACancelledCallerGetsTheException) {
  std::vector<TreePoint> p = Random_points(20001, 3);
  std::atomic<uint32_t> flag{1};
  const std::atomic<uint32_t>* prev = brim::Parallel_set_cancel_flag(&flag);
  EXPECT_THROW(QuadField_sort_if_large(p.data(), p.size()), brim_parallel::operation_cancelled);
  brim::Parallel_set_cancel_flag(prev);
}

}  // namespace
}  // namespace brim_boolean
