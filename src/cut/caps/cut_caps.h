// Caps of the planar cut: open rims lying in capped cut planes are chained
// into loops and each clean loop is closed with triangles facing out of its
// piece (or with a hole filler patch when a fill mode is given).
// Cut_add_cap_triangle and Cut_cap_loop hold no planar-cut state, so other
// cuts close their loops with them too.
#pragma once

#include <cstdint>

#include "cut/planes/cut_planes.h"
#include "geometry/record/geometry.h"
#include "runtime/math/math.h"

namespace brim {

// Scratch kept across planes and loops; per-point arrays grow to the point
// count and are reset only where they were touched.
struct CapScratch {
  int32_t fill_mode;  // >= 0: loops are closed by hole filler patches of this style
  int32_t* first;
  int32_t* second;
  uint8_t* state;  // 0 none, 1 one neighbour, 2 two, 3.. more (up to kCapDegreeLimit), or a mark below
  uint64_t point_capacity;
  int32_t* touched;
  uint64_t touched_count, touched_capacity;
  int32_t* loop;  // the closed loops of one plane, one after another
  uint64_t loop_count, loop_capacity;
  uint64_t* loop_starts;  // loop l is loop[loop_starts[l] .. loop_starts[l + 1])
  uint64_t loop_start_count, loop_start_capacity;
  int32_t* parents;  // per loop: the loop it is a hole of, or -1
  uint32_t* members;  // one cap's loops: the outer one, then its holes
  uint64_t nest_capacity;
  float* u;
  float* v;
  uint64_t uv_capacity;
};
inline constexpr uint8_t kCapVisited = 254;
// Walked by the simple pass without closing; left to the pass for rims
// that meet themselves.
inline constexpr uint8_t kCapDeferred = 253;
// Numbered by that pass.
inline constexpr uint8_t kCapNumbered = 252;
// Rim edge counts stop here, below the marks.
inline constexpr uint8_t kCapDegreeLimit = 251;

void CapScratch_init(CapScratch* s, int32_t fill_mode);
void CapScratch_free(CapScratch* s);

// Appends the face (a, b, c); when the mesh held one normal per corner the
// given normal (or zero) goes to each new corner, and per-corner uvs,
// colours and flags get 0 there. The new face's index, or -1 when
// appending fails.
int64_t Cut_add_cap_triangle(Geometry* g, int32_t a, int32_t b, int32_t c, const float* normal);

// For count cap corners about to follow the mesh's `corners` corners: room
// in every channel that holds one value per corner (normals only when
// asked), then the values: the normal (when given), uvs and colours
// (0, 0, 0), flags 0. A channel of another length is left alone. Reserve
// gives 0 when memory runs out; push cannot fail after it.
[[nodiscard]] int Cut_cap_corner_channels_reserve(Geometry* g, uint64_t corners, uint64_t count, bool normals);
void Cut_cap_corner_channels_push(Geometry* g, uint64_t corners, uint64_t count, const Vec3* normal);

// Closes one loop of points facing along `outward`: convex loops are fanned
// from their first point, others ear-clipped. Loops of 2 points or fewer
// change nothing. 0 on failure (faces already added stay).
[[nodiscard]] int Cut_cap_loop(Geometry* g, const int32_t* loop, uint64_t count, Vec3 outward, CapScratch* s);

// The axis dropped to project a cap facing along m: the dominant one, ties
// going to the later axis (0 x, 1 y, 2 z).
int Cut_cap_drop_axis(Vec3 m);

// Rotates and, when needed, mirrors a triangle of loop positions into rising
// order. In a triangulation of a simple loop by its own points, a triangle
// in rising order winds like the loop, also one of zero area.
void Cut_cap_wind_with_loop(int32_t* triangle);

// +1 when the loop's area vector points along m, -1 against it, 0 when
// they are perpendicular (a loop with no area along m).
int Cut_cap_loop_winding(const Geometry* g, const int32_t* loop, uint64_t count, Vec3 m);

// Loops of one plane, loop l being points[starts[l] .. starts[l + 1]) of
// `positions`:
// parent[l] is the loop whose cap l is a hole of (l lies inside an odd
// number of loops and parent is the innermost of them), or -1 when l bounds
// a cap of its own. 0 when scratch cannot be had.
[[nodiscard]] int Cut_cap_nest_loops(const VectorArray* positions, const int32_t* points, const uint64_t* starts, uint64_t count,
                                     Vec3 m, int32_t* parent);

// Caps the outer loop members[0] with the holes members[1 ..] in triangles
// facing along m, every corner taking `normal` (or zero) as in
// Cut_add_cap_triangle. 0 on failure (faces already added stay).
[[nodiscard]] int Cut_cap_region(Geometry* g, const int32_t* points, const uint64_t* starts, const uint32_t* members,
                                 uint64_t member_count, Vec3 m, const float* normal);

// Caps every capped, bounded interval bound of the list on the unit normal
// n; a point belongs to the first cap plane within `tolerance` of its
// projection. 0 on failure.
[[nodiscard]] int PlanarCut_build_caps(Geometry* g, const CutInterval* intervals, uint64_t interval_count, Vec3 n,
                                       float tolerance, CapScratch* s);

}  // namespace brim
