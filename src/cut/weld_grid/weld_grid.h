// WeldGrid: the hash grid that merges new points closer than a tolerance,
// so that the faces a cut creates on a plane share their points. The
// planar search works in the two coordinates that span the plane best;
// the 3-D search looks at the 27 cells around a point.
#pragma once

#include <cstdint>

#include "cut/edge_key_map/edge_key_map.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

struct WeldGrid {
  EdgeKeyMap cells;  // cell key -> newest welded point of the cell
  int32_t* next;     // per welded point: the previous head of its cell, -1 ends
  uint64_t next_capacity;
  float inverse_tolerance;
  float squared_tolerance;
};

// Welded points (x, y, z each) in weld order.
struct WeldPoints {
  float* xyz;
  uint64_t count;
  uint64_t capacity;  // in points, doubling from 128
};

void WeldPoints_init(WeldPoints* w);
void WeldPoints_free(WeldPoints* w);

// Zeroes a grid without storage.
void WeldGrid_zero(WeldGrid* g);
// Forgets every point (storage kept); tolerance 1e-5 when not above 0.
void WeldGrid_init(WeldGrid* g, float tolerance);
void WeldGrid_free(WeldGrid* g);

// Signed cell number of a coordinate, clamped to +-2^62 (NaN gives 0) so
// far or non-finite coordinates stay defined; the distance test decides
// every match anyway.
int64_t WeldGrid_cell(double scaled);

// Finds the first welded point within the tolerance of p (3-D distance,
// cells in the plane of n), else welds p anew and appends it to out's
// positions. *index: the output point; *is_new: whether p was added.
// 0 when an allocation fails.
[[nodiscard]] int WeldGrid_find_or_add_planar(Geometry* out, Vec3 p, WeldGrid* g, WeldPoints* welded,
                                              IntArray* welded_to_output, int32_t* index, int* is_new, Vec3 n);
// The 3-D search: cells of size tolerance, 27 around p. *index is the
// welded point's number. 0 when an allocation fails.
[[nodiscard]] int WeldGrid_find_or_add(WeldGrid* g, WeldPoints* welded, Vec3 p, int32_t* index);

}  // namespace brim
