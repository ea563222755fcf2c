// VectorArray bounds and mean, on the caller's thread.
#include <cmath>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

namespace {

constexpr float kLargest = 3.4028235e38f;

// The running bounds start at +-kLargest, so a NaN is never taken; a bound
// left at its start is the true one only when some element holds it.
// Otherwise nothing was below (above) it: the component holds no number, or
// only +inf (-inf) besides NaN, and the bound is that infinity, as a box
// with nothing in it on this axis has.
void Component_bounds(const FloatArray* c, float* lo, float* hi) {
  FloatArray_min_max(c, lo, hi);
  const bool lo_open = *lo == kLargest, hi_open = *hi == -kLargest;
  if (!lo_open && !hi_open) return;
  bool lo_held = false, hi_held = false;
  for (uint64_t i = 0; i < c->count; ++i) {
    lo_held = lo_held || c->data[i] == kLargest;
    hi_held = hi_held || c->data[i] == -kLargest;
  }
  if (lo_open && !lo_held) *lo = INFINITY;
  if (hi_open && !hi_held) *hi = -INFINITY;
}

}  // namespace

void VectorArray_bounds(const VectorArray* a, Vec3* min, Vec3* max) {
  Vec3 lo{0.0f, 0.0f, 0.0f}, hi{0.0f, 0.0f, 0.0f};
  const uint64_t n = a ? vec_internal::CheckedLength(a) : 0;
  if (n != 0 && n != UINT64_MAX) {
    Component_bounds(&a->x, &lo.x, &hi.x);
    Component_bounds(&a->y, &lo.y, &hi.y);
    Component_bounds(&a->z, &lo.z, &hi.z);
  }
  if (min) *min = lo;
  if (max) *max = hi;
}

Vec3 VectorArray_min(const VectorArray* a) {
  Vec3 v;
  VectorArray_bounds(a, &v, nullptr);
  return v;
}

Vec3 VectorArray_max(const VectorArray* a) {
  Vec3 v;
  VectorArray_bounds(a, nullptr, &v);
  return v;
}

Vec3 VectorArray_mean(const VectorArray* a) {
  const uint64_t n = a ? vec_internal::CheckedLength(a) : 0;
  if (n == 0 || n == UINT64_MAX) return Vec3{0.0f, 0.0f, 0.0f};
  const float r = 1.0f / static_cast<float>(n);
  return Vec3{FloatArray_sum(&a->x) * r, FloatArray_sum(&a->y) * r, FloatArray_sum(&a->z) * r};
}

}  // namespace brim
