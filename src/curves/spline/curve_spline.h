// Smooth interpolating splines through every curve's points, evaluated at
// a fixed number of steps per segment into a new set: cubic Bezier segments
// with automatic control points, or cardinal (Catmull-Rom) Hermite
// segments. Only positions are computed: channels take their defaults and
// no attribute survives; points on source points inherit their ids. An
// empty curve is dropped, a one-point curve stays one point.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Control points P_k + a K (P_k+1 - P_k-1) and P_k+1 - a K (P_k+2 - P_k),
// with a = tangent_scale and K = (1 - tension) / 2; neighbours clamp on
// open curves and wrap on closed ones. subdivisions <= 0 means 4. With flag
// 0 a closed curve ends with one more copy of its first point. Clears out.
void Curves_resample_bezier_auto(const Curves* source, int32_t subdivisions, float tangent_scale, float tension,
                                 int flag, Curves* out);
// The path without point ids: every curve's output range sized up front
// and filled in parallel once the result reaches kSplineParallelPoints
// points. 1 on success; 0 with out cleared when memory runs out.
int Curves_resample_bezier_presized(const Curves* source, int32_t subdivisions, float tangent_scale, float tension,
                                    int flag, Curves* out);
inline constexpr uint64_t kSplineParallelPoints = 4096;

// Tangents K (P_k+1 - P_k-1) and K (P_k+2 - P_k); subdivisions <= 0 means
// 1. Otherwise as the Bezier form; tangent_scale 1/3 there traces the same
// curve. Clears out.
void Curves_resample_catmull_rom(const Curves* source, int32_t subdivisions, float tension, int flag, Curves* out);

}  // namespace brim
