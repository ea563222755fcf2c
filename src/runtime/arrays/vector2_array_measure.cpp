// Vector2Array bounds (a parallel reduction), mean, absolute value and
// normalisation.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

// Computes bounds, mean, absolute values and normalised vectors by listing the x and y arrays and
// passing the lists to component helpers that do the arithmetic. A null input still writes zero
// bounds while returning 0, and yields a zero mean.
int Vector2Array_bounds(const Vector2Array* a, Vec2* min, Vec2* max) {
  float lo[2] = {0.0f, 0.0f}, hi[2] = {0.0f, 0.0f};
  int ok = 0;
  if (a) {
    const FloatArray* const c[] = {&a->x, &a->y};
    ok = vec_internal::BoundsComps(c, lo, hi);
  }
  if (min) *min = Vec2{lo[0], lo[1]};
  if (max) *max = Vec2{hi[0], hi[1]};
  return ok;
}

Vec2 Vector2Array_mean(const Vector2Array* a) {
  float m[2] = {0.0f, 0.0f};
  if (a) {
    const FloatArray* const c[] = {&a->x, &a->y};
    vec_internal::MeanComps(c, m);
  }
  return Vec2{m[0], m[1]};
}

int Vector2Array_abs(const Vector2Array* a, Vector2Array* out) {
  if (!a || !out) return 0;
  const FloatArray* const s[] = {&a->x, &a->y};
  FloatArray* const d[] = {&out->x, &out->y};
  // The record's own count is passed separately, because it is stored beside the counts inside x
  // and y.
  return vec_internal::AbsComps(s, d, &out->count);
}

int Vector2Array_normalized(const Vector2Array* a, Vector2Array* out) {
  if (!a || !out) return 0;
  const FloatArray* const s[] = {&a->x, &a->y};
  FloatArray* const d[] = {&out->x, &out->y};
  // The last argument is a vector in component order, x = 0 and y = 1.
  return vec_internal::NormalizedComps(s, d, &out->count, {0.0f, 1.0f});
}

}  // namespace brim
