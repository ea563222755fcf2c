// Symmetry: every curve replicated around itself, each copy displaced
// point by point in the plane of the curve's normal and binormal, either
// fanned over an arc at a (seeded, random) radius or lined up at growing
// distances in one direction, optionally mirrored. Per point, the copies
// of each point may instead form one new curve.
//
// Curves run on the pool weighted by their copy points; every copy point
// is written by one worker.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

struct CurvesSymmetryOptions {
  float radius;      // with radius_max the ends of a random range
  float radius_max;
  int32_t copies;    // below 1: 1
  int32_t per_point; // 1: the copies of each point form one open curve
  float angle;       // degrees, added to every point's roll
  int32_t mirror;    // line mode: copies on both sides
  int32_t keep_source;
  float spread;      // degrees; |spread| > 0.001 fans the copies over an arc
  int32_t seed;
};

// Fills out (cleared; it may be the source). Past kCurvesMaxPoints copy
// points no copies are made. Point and curve attributes follow their
// source elements; copy points get fresh ids when the source keeps ids.
// With keep_source the source curves follow the copies. Null out: nothing;
// null source: an empty set.
void Curves_symmetry(const Curves* source, const CurvesSymmetryOptions* options, Curves* out);

}  // namespace brim
