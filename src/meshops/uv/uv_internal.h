// Shared steps of the UV projections; only this folder includes it.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"

namespace brim {

// Loops over corners or points hand out this many at a time; face loops
// kUvFaceGrain.
inline constexpr uint64_t kUvGrain = 8192;
inline constexpr uint64_t kUvFaceGrain = 512;

inline int32_t Uv_axis(int32_t axis) { return axis < 0 ? 0 : (axis > 2 ? 2 : axis); }

// Readies g for a projection: false after clearing the channel when there
// is nothing to project (no points, no corners, or no faces when
// `need_faces`), or when the corner-sized channel cannot be had.
bool Uv_begin_projection(Geometry* g, bool need_faces);

// 1 / max(extent, 1e-20).
inline float Uv_inverse_extent(float lo, float hi) {
  const float e = hi - lo;
  return 1.0f / (e > 1e-20f ? e : 1e-20f);
}

inline float Uv_clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace brim
