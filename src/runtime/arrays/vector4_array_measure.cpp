// Vector4Array bounds (a parallel reduction), mean, absolute value and
// normalisation.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

// Measures and rewrites four-component vectors by listing the x, y, z and w arrays for component
// helpers, then packing any per-component results into Vec4 values. Bounds and mean accept a null
// input and give zeros, with bounds returning 0; the operations that fill another array return 0
// if either record is null.
int Vector4Array_bounds(const Vector4Array* a, Vec4* min, Vec4* max) {
  float lo[4] = {}, hi[4] = {};
  int ok = 0;
  if (a) {
    const FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
    ok = vec_internal::BoundsComps(c, lo, hi);
  }
  // Written even when ok is 0, so a caller must use the return value to tell zero bounds from a
  // failure.
  if (min) *min = Vec4{lo[0], lo[1], lo[2], lo[3]};
  if (max) *max = Vec4{hi[0], hi[1], hi[2], hi[3]};
  return ok;
}

Vec4 Vector4Array_mean(const Vector4Array* a) {
  float m[4] = {};
  if (a) {
    const FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
    vec_internal::MeanComps(c, m);
  }
  return Vec4{m[0], m[1], m[2], m[3]};
}

int Vector4Array_abs(const Vector4Array* a, Vector4Array* out) {
  if (!a || !out) return 0;
  const FloatArray* const s[] = {&a->x, &a->y, &a->z, &a->w};
  FloatArray* const d[] = {&out->x, &out->y, &out->z, &out->w};
  return vec_internal::AbsComps(s, d, &out->count);
}

int Vector4Array_normalized(const Vector4Array* a, Vector4Array* out) {
  if (!a || !out) return 0;
  const FloatArray* const s[] = {&a->x, &a->y, &a->z, &a->w};
  FloatArray* const d[] = {&out->x, &out->y, &out->z, &out->w};
  // The last argument is a vector in component order, with y = 1 and the rest 0.
  return vec_internal::NormalizedComps(s, d, &out->count, {0.0f, 1.0f, 0.0f, 0.0f});
}

}  // namespace brim
