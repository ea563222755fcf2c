// Two-dimensional point order: an array of points arranged in place as an
// implicit two-dimensional tree (sorted by x, the middle point splitting
// it, each side sorted by y and split the same way, alternating down to
// single points), and the stable sort by one coordinate it is made of.
// Points equal in the compared coordinate keep their relative order in
// every sort here, on every worker count.
#pragma once

#include <cstdint>

namespace brim_boolean {

// x, y and 8 bytes that travel with the point.
struct TreePoint {
  double x;
  double y;
  int32_t index;
  int32_t spare;
};

enum class TreeAxis { kX, kY };

// The tree order of points[0, count): nothing for 8 points or fewer, else
// Order2D_alternate_axes from x. May throw operation_cancelled (the array
// is then in no defined order) and std::bad_alloc.
void QuadField_sort_if_large(TreePoint* points, uint64_t count);
// Stable sort by axis, then the halves before and after the middle point
// by the other axis, recursively, down to one point.
void Order2D_alternate_axes(TreePoint* points, uint64_t count, TreeAxis axis);

}  // namespace brim_boolean

namespace brim_parallel {

// Stable sort of points[0, count) by one coordinate: the platform's
// stable sort up to 10,000 points, above that the loop layer's merge sort
// through a scratch copy.
void stable_sort(brim_boolean::TreePoint* points, uint64_t count, brim_boolean::TreeAxis axis);

}  // namespace brim_parallel
