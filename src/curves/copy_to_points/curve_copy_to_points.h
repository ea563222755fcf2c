// Copy to points: one copy of a curve set at every chosen point of a point
// array, scaled and turned per point (Euler angles in degrees, Ry Rx Rz so
// z acts first) and then moved to the point.
//
// The copy list is built on the caller's thread, the copies are written on
// the pool, each into its own point and curve ranges.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Fills out (cleared first) with the copies; 1 on success, 0 with out
// empty when out, source or points are missing, no point gets a copy, the
// copies would pass kCurvesMaxPoints points or memory runs out. indices
// (null or empty: every point) chooses per point: one element applies to
// all, else element i to point i and points past it get none; only 0 (the
// source) gives a copy. rotations and scales give one value for all, one
// per point, or defaults past their end. Radii scale by the largest
// |scale| component; normals are only turned. Eight points at a time go
// through fused multiply-adds, so a copy's last bits may differ from a
// one-by-one transform. No attributes, ids or stored frames.
int Curves_copy_to_points(const Curves* source, const VectorArray* points, const VectorArray* rotations,
                          const VectorArray* scales, const IntArray* indices, Curves* out);

}  // namespace brim
