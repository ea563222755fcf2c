// Curl: every curve replaced by a helix coiling around it, measured in the
// curve's own frame: along the curve and, for an open curve with more than
// one pass, back again; around the loop for a closed one.
//
// Coils run on the pool, one per task (or the points of a single long coil).
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

struct CurvesCurlOptions {
  int32_t samples;   // points per pass; 0 or below: 64
  float radius;      // distance of the coil from the curve
  float turns;       // turns per pass
  float passes;      // |passes| <= 1e-8: 1
  float pass_scale;  // multiplies passes; |pass_scale| <= 1e-8: 1
  float coil_phase;  // start angle, in turns
  float path_phase;  // start position along the curve, in passes
};

// {64, 0.25, 8, 1, 1, 0, 0}.
void CurvesCurlOptions_init(CurvesCurlOptions* o);

// Fills out (cleared first; it may be the source) with one open coil per
// curve of at least 2 points and some length; empty when there is none,
// the coils would pass kCurvesMaxPoints points or memory runs out. The
// coil's radius and colour follow the curve; no roll, attributes or ids.
void Curves_curl(const Curves* source, const CurvesCurlOptions* options, Curves* out);

}  // namespace brim
