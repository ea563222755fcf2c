// Cap loops: rim edges lying in a cutting plane are walked into closed
// loops and each loop is filled with faces that face the removed side (one
// polygon, a centroid fan, ear-clipped triangles, or a hole filler patch).
#pragma once

#include <cstdint>

#include "cut/slice_options/slice_options.h"
#include "cut/weld_grid/weld_grid.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Reused across loops and planes.
struct CapFillScratch {
  float* u;
  float* v;
  int32_t* points;
  uint64_t capacity;  // of u, v and points
  WeldGrid grid;      // segment welding
  WeldPoints welded;
};

// Cap modes: 0 one polygon per loop, 1 triangulated, m >= 2 hole filler
// patch of style m - 1 (loops of welded points are triangulated instead).
inline constexpr int32_t kCapModePolygon = 0;
inline constexpr int32_t kCapModeTriangles = 1;

// Loose 3-D segments (start xyz, end xyz), capacity doubling from 128.
struct SegmentList {
  float* items;  // 6 per segment
  uint64_t count;
  uint64_t capacity;
};

// Appends a segment; one of squared length at most 1e-20 is skipped. 0 when
// growing fails.
[[nodiscard]] int SegmentList_push(SegmentList* list, Vec3 a, Vec3 b);
void SegmentList_free(SegmentList* list);

// Welds the segment ends (tolerance, 1e-5 when not above 0), walks them
// into loops and caps them with new points. 0 on failure.
[[nodiscard]] int CapLoops_from_segments(Geometry* mesh, const SegmentList* segments, const CutPlane* plane,
                                         float tolerance, CapFillScratch* s, int32_t mode);

// Empties the scratch (storage kept once allocated); a zeroed record is a
// valid start.
void CapFillScratch_init(CapFillScratch* s);
void CapFillScratch_free(CapFillScratch* s);

// Walks the edge list (point pairs) into loops and fills every closed loop
// of three or more points; open chains and runaway walks stay open.
// mesh_points 0: the indices name welded points, which the fill appends.
// 0 on an end out of range or a failed fill or allocation.
[[nodiscard]] int CapLoops_walk(Geometry* mesh, const WeldPoints* welded, const IntArray* edges, const CutPlane* plane,
                                float tolerance, CapFillScratch* s, int32_t mode, int32_t mesh_points);
// The walk over mesh points.
[[nodiscard]] int CapLoops_from_edges(Geometry* mesh, const IntArray* edges, const CutPlane* plane, float tolerance,
                                      CapFillScratch* s, int32_t mode);
// Fills one loop facing along n (n need not be unit length). Loops of two
// points or fewer add nothing and succeed. 0 on failure.
[[nodiscard]] int CapLoop_fill(Geometry* mesh, const WeldPoints* welded, const int32_t* loop, uint64_t count, Vec3 n,
                               CapFillScratch* s, float tolerance, int32_t mode, int32_t mesh_points);
// Appends a point; per-point channels (as long as the points and not as
// long as the corners) get the normal, uv (0, 0, 0) and colour (1, 1, 1).
// Its index, or -1 when appending fails.
int64_t CapLoop_add_point(Geometry* mesh, Vec3 p, Vec3 normal);
// direct 0: Cut_add_cap_triangle. direct 1: corners (and their per-corner
// channel values, as Cut_add_cap_triangle gives them) appended into room the
// caller reserved. The new face's index, or -1 on failure.
int64_t CapLoop_add_triangle(Geometry* mesh, int32_t a, int32_t b, int32_t c, Vec3 normal, int32_t direct);

}  // namespace brim
