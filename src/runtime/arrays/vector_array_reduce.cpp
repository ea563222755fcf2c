// VectorArray bounds and mean, on the caller's thread.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

void VectorArray_bounds(const VectorArray* a, Vec3* min, Vec3* max) {
  Vec3 lo{0.0f, 0.0f, 0.0f}, hi{0.0f, 0.0f, 0.0f};
  const uint64_t n = a ? vec_internal::CheckedLength(a) : 0;
  if (n != 0 && n != UINT64_MAX) {
    // Running bounds start at +-3.4028235e38, so a NaN is never taken.
    FloatArray_min_max(&a->x, &lo.x, &hi.x);
    FloatArray_min_max(&a->y, &lo.y, &hi.y);
    FloatArray_min_max(&a->z, &lo.z, &hi.z);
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
