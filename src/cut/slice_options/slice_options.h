// The option record of the slice, the multi-plane slice, the plane cut and
// the mirror cut, and the writer of the two selections a slice leaves for
// its caller ("hole_faces" and "boundary_loops").
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Seventeen four-byte fields; the exported record has the same layout.
struct SliceOptions {
  int32_t multi_plane;  // exactly 1: multi-plane slice
  float offset_min;
  float offset_max;
  int32_t plane_count_min;
  int32_t plane_count_max;
  uint32_t seed;
  float normal[3];  // need not be unit length
  float position;   // 0 at the lowest point along the normal, 1 at the highest
  int32_t keep_positive;
  int32_t cap;
  int32_t triangulate;
  float weld_distance;  // not above 0 or not finite: 1e-5 x extent
  float plane_epsilon;  // not above 0 or not finite: 1e-6 x extent
  int32_t normals_mode;  // 0 carry (computed when absent), > 0 fresh, < 0 none
  int32_t cap_detail;    // < 0 as triangulate says, 0 polygons, k >= 1 hole filler level k
};

// Writes the defaults; returns o.
SliceOptions* SliceOptions_init(SliceOptions* o);

// The unit direction of a caller's normal: non-finite or squared length at
// most 1e-20 gives (1, 0, 0); shorter than 1e-6 is normalised in double
// precision so tiny normals keep their direction.
Vec3 Slice_unit_normal(const float* normal);

// A cutting plane {nx, ny, nz, d}: the kept side is n . p - d <= 0.
struct CutPlane {
  float n[3];
  float d;
};

// Replaces the thread's current selections (when there is a list) by the
// cap faces (copied when given; NULL: faces lying wholly on one plane) and
// the open edges on a plane, with the result's counts. On a failed
// allocation the list keeps what it had (or stays empty once cleared).
void Slice_write_selections(Geometry* result, const CutPlane* planes, uint64_t plane_count, float tolerance,
                            int32_t unused, const IntArray* cap_faces);
// Both selections empty, counts from g.
void Slice_write_empty_selections(Geometry* g);
// Distinct undirected edges of g, and whether an edge used by one face has
// both points on one plane. 0 when an allocation fails.
[[nodiscard]] int Slice_open_cut_edges(const Geometry* g, const CutPlane* planes, uint64_t plane_count,
                                       float tolerance, uint32_t* edge_count, int* flag);

}  // namespace brim
