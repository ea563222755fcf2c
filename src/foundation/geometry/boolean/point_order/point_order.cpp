// The alternating-axis tree order and its stable sort by one coordinate.
#include "foundation/geometry/boolean/point_order/point_order.h"

#include <algorithm>

#include "foundation/geometry/boolean/arrays/arrays.h"

namespace brim_parallel {

namespace {
// Arranges points as an implicit tree by sorting a range on one axis, fixing its middle point and
// recursing into both sides on the other axis. The sort of a range has to come before those of its
// halves, because it decides which points fall on each side.
constexpr uint64_t kSerialSortMax = 10000;  // points
}  // namespace

void stable_sort(brim_boolean::TreePoint* points, uint64_t count, brim_boolean::TreeAxis axis) {
  using brim_boolean::TreePoint;
  auto by_x = [](const TreePoint& a, const TreePoint& b) { return a.x < b.x; };
  auto by_y = [](const TreePoint& a, const TreePoint& b) { return a.y < b.y; };
  auto run = [&](auto before) {
    if (count <= kSerialSortMax) {
      std::stable_sort(points, points + count, before);
      return;
    }
    // The merge sort reads from this copy and leaves its result in points.
    brim_boolean::Vec<TreePoint> scratch(count);
    copy(ExecutionPolicy::Parallel, points, points + count, scratch.data());
    merge_sort(scratch.data(), points, 0, count, before);
  };
  if (axis == brim_boolean::TreeAxis::kX) run(by_x);
  else run(by_y);
}

}  // namespace brim_parallel

namespace brim_boolean {

namespace {
constexpr uint64_t kUnsortedMax = 8;  // points left as they are
}  // namespace

void Order2D_alternate_axes(TreePoint* points, uint64_t count, TreeAxis axis) {
  brim_parallel::stable_sort(points, count, axis);
  if (count < 2) return;
  const TreeAxis other = axis == TreeAxis::kX ? TreeAxis::kY : TreeAxis::kX;
  // For 9 points the middle is index 4, with 4 points on each side; it is left out of both calls
  // and does not move again.
  const uint64_t half = count / 2;
  Order2D_alternate_axes(points, half, other);
  Order2D_alternate_axes(points + half + 1, count - half - 1, other);
}

void QuadField_sort_if_large(TreePoint* points, uint64_t count) {
  // The limit applies to the whole array; the recursion itself continues below 8 points.
  if (count <= kUnsortedMax) return;
  Order2D_alternate_axes(points, count, TreeAxis::kX);
}

}  // namespace brim_boolean
