// Curve sets to and from the scripting layer's flat buffers (coordinate
// arrays, a point count and a closed flag per curve), and from engine
// arrays.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// The flat descriptor; every buffer is the caller's and is only copied.
// from_zw reads all fields but the flag-valid word; to_zw writes the three
// counts and, unless x is null (a size query), fills the buffers, trusting
// the caller to have sized them from that query.
struct ZwCurves {
  uint64_t curve_count;
  uint64_t point_count;   // 0, or the sum of points_per_curve
  uint32_t closed_valid;  // to_zw: 1 when there is one flag per curve
  uint32_t reserved;
  float* x;
  float* y;
  float* z;
  int32_t* points_per_curve;
  int32_t* closed;  // optional; non-zero = closed
};
static_assert(sizeof(ZwCurves) == 64, "the scripting layer lays the descriptor out in 64 bytes");

// Fills out (initialised first) from d. 0, with out empty, for a null or
// invalid descriptor: missing buffers, a negative count, a point count
// that is not the sum, a sum past kCurvesMaxPoints, or no memory.
int Curves_from_zw(Curves* out, const ZwCurves* d);
// Writes counts (and, unless d->x is null, the buffers) of c into d.
int Curves_to_zw(const Curves* c, ZwCurves* d);
// out = the given positions cut at the offsets (flags copied when there is
// one per curve), channels at their defaults. Invalid offsets leave out
// empty. 0 when memory runs out.
int Curves_create_from_arrays(const VectorArray* positions, const IntArray* offsets, const IntArray* closed,
                              Curves* out);
// out = one open curve of all points (no curve for no points).
int Curves_from_points(const VectorArray* points, Curves* out);

}  // namespace brim
