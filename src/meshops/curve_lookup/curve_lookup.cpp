// Reading a piecewise-linear curve at one position.
#include "meshops/curve_lookup/curve_lookup.h"

namespace brim {

// Walks the control points from the left to the first one at or beyond the clamped position and
// blends linearly from its predecessor; both array overloads end here.
float MeshOps_curve_lookup_xy(uint64_t count, const FloatArray* xs, const FloatArray* ys, float x) {
  if (count == 0 || !xs || !ys || xs->count < count || ys->count < count) return x;
  const float* px = xs->data;
  const float* py = ys->data;
  if (count == 1) return py[0];
  const float t = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  if (t <= px[0]) return py[0];
  for (uint64_t i = 1; i < count; ++i) {
    if (t <= px[i]) {
      const float w = px[i] - px[i - 1];
      // With points (0, 0), (0.5, 1), (1, 0) and t = 0.75, i is 2, f is 0.5 and the result 0.5.
      // The width test avoids dividing by zero.
      const float f = w > 1e-8f ? (t - px[i - 1]) / w : 0.0f;
      return py[i - 1] + (py[i] - py[i - 1]) * f;
    }
  }
  return py[count - 1];
}

float MeshOps_curve_lookup(const VectorArray* curve, float x) {
  if (!curve) return x;
  return MeshOps_curve_lookup_xy(curve->count, &curve->x, &curve->y, x);
}

float MeshOps_curve_lookup(const Vector2Array* curve, float x) {
  if (!curve) return x;
  return MeshOps_curve_lookup_xy(curve->count, &curve->x, &curve->y, x);
}

}  // namespace brim
