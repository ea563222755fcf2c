// A piecewise-linear curve given by control points (x ascending in [0, 1],
// y the value), read at a position. The one lookup behind profile-shaped
// operations (poke rings, extrusion layers) and the deformers.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// x unchanged when there is no curve, no point, or x or y holds fewer
// values than `count`; y0 for a single point. Otherwise x is clamped to
// [0, 1] and read off the segment of the first control point at or beyond
// it (the lower value where two control points share an x), y0 before the
// first and the last y after the last.
float MeshOps_curve_lookup_xy(uint64_t count, const FloatArray* xs, const FloatArray* ys, float x);
// The curve held in the x and y components of a vector array (z unused).
float MeshOps_curve_lookup(const VectorArray* curve, float x);
// The same for a 2D profile.
float MeshOps_curve_lookup(const Vector2Array* curve, float x);

}  // namespace brim
