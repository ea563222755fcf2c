// Scatter along curves: short straight curves (hairs) grown out of
// positions along the total arc length of a curve set, perpendicular to
// it: toward an up direction, sideways, or at a seeded random angle, with
// an optionally jittered length.
//
// The hairs are written on the pool, each position into its own points.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

struct CurvesScatterOptions {
  int32_t placement;  // 0 at existing points, 1 evenly spaced, 2 random
  int32_t direction;  // 0 up made perpendicular, 1 sideways, 2 random angle
  int32_t count;      // positions for placement 1 and 2 (below 1: 1)
  int32_t step;       // placement 0: every step-th point of a curve (below 1: 1)
  float t_start;      // range as fractions of the total length
  float t_end;
  int32_t clamp;      // hold t_start, t_end and point fractions to [0, 1]
  float length;       // below 0: 0
  int32_t segments;   // per hair (below 1: 1)
  float length_jitter;
  int32_t seed;       // read as an unsigned 32-bit value
  Vec3 up;
};

// Fills out (cleared first) with the hairs; empty when the source has no
// points, curves or length, no position falls in the range, the hairs
// would pass kCurvesMaxPoints points, or memory runs out. The same seed
// gives the same hairs at any worker count. No roll, attributes or ids.
void Curves_scatter(const Curves* source, const CurvesScatterOptions* options, Curves* out);

}  // namespace brim
