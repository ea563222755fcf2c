// Extrude: a straight curve grown out of every selected point of a curve
// set along a direction from the curve's frame there (tangent, binormal or
// normal, tilted by an angle), with seeded random lengths and an optional
// spacing ramp; optionally ties between the grown curves of neighbouring
// points at every level. The result holds the grown curves and the ties.
//
// The grown curves are filled on the pool, each by one worker.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

struct CurvesExtrudeOptions {
  float length;           // with length_max the ends of a random range
  float length_max;
  int32_t direction;      // <= 0 tangent about the normal, 1 binormal, >= 2 normal (both about the tangent)
  int32_t segments;       // per grown curve, below 1: 1
  int32_t connect;        // ties between grown curves of consecutive points
  float angle;            // tilt in degrees
  int32_t seed;
  const Vector2Array* ramp;         // spacing along a grown curve, or null
  const IntArray* selection;        // points to grow from; null or empty: all
  const FloatArray* length_scale;   // per-point factor on the length, or null
};

// Fills out (cleared; it may be the source). The closing pair of a closed
// curve is not tied. A result past kCurvesMaxPoints points is empty. No
// attributes, ids or stored frames. A null out does nothing; a null source
// gives an empty set.
void Curves_extrude(const Curves* source, const CurvesExtrudeOptions* options, Curves* out);

}  // namespace brim
