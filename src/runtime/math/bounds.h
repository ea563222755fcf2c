// Axis-aligned boxes: six floats {min x, min y, min z, max x, max y, max z}.
// A box is valid when max >= min on every axis; a NaN component makes it
// invalid. The empty box has min (+inf, +inf, +inf), max (-inf, -inf, -inf).
#pragma once

#include "runtime/math/math.h"

namespace brim {

struct Bounds {
  Vec3 min;
  Vec3 max;
};
static_assert(sizeof(Bounds) == 6 * sizeof(float));

Bounds Bounds_empty();
int Bounds_is_valid(const Bounds& b);
// b when a is not valid, a when b is not valid, else the per-axis smaller
// minimum and larger maximum.
Bounds Bounds_union(const Bounds& a, const Bounds& b);

}  // namespace brim
