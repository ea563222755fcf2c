// The tube mesh of a cable run: its options and their defaults.
#pragma once

#include <cstdint>

namespace brim {

// Options of the tube-mesh builder, seventeen 4-byte fields in this order.
struct CableTubeOptions {
  float radius_scale;
  int32_t sides_min;
  int32_t sides_max;
  float sides_ratio;
  int32_t divisions_min;
  int32_t divisions_max;
  float divisions_ratio;
  int32_t caps;     // 0 none, 1 flat, other rounded
  int32_t uv_mode;  // 0 square texels around, 1 length units
  float uv_around;
  float uv_length;
  float uv_random;
  int32_t uv_uniform;
  float rib_depth;
  float rib_spacing;
  int32_t face_budget;  // 1 .. 7,999,999 as given; anything else 8,000,000
  int32_t write_colours;
};
static_assert(sizeof(CableTubeOptions) == 68, "seventeen 4-byte fields");

// The defaults an entry given no options uses (face budget 300,000).
void CableWrap_tube_options_init(CableTubeOptions* options);

}  // namespace brim

#include <vector>

#include "geometry/curves/curves.h"

namespace brim {

inline constexpr uint32_t kCableTubeBudgetMax = 8000000;

// One selected cable of a tube build.
struct CableTube {
  uint32_t curve, first_point, point_count;
  uint32_t sides, first_ring, ring_capacity, ring_count;
  uint32_t first_out_point, first_out_face, first_out_corner;
  uint32_t out_points, out_faces, out_corners;
  uint32_t desired_sides;
  float radius, flat, v_scale, v_offset, phase, rib_step, length, u_span, cap_uv_scale, size, ring_angle,
      budget_weight;
  uint32_t closed;
  int32_t style;
  uint32_t caps, rigid, ribbed;
  int64_t material_slot;
};

// The build-wide values and the cables of one tube build.
struct CableTubePlan {
  float radius_scale;
  uint32_t sides_low, sides_high;
  uint32_t divisions_low, divisions_high;
  float detail, inverse_detail;
  float min_span;
  uint32_t budget;
  int32_t has_radius, has_colour;
  std::vector<CableTube> tubes;
};

// Selects the cables that become tubes and fills their parameters: radius,
// flatness, UV scales, random phase and V offset, ribs (trimmed to half the
// face budget), desired sides, ring angle, ring capacity and budget weight.
// Curves with a non-finite point or radius are left out. 0 on memory
// failure.
int CableWrap_tube_prepare(const Curves* curves, const CableTubeOptions* options, CableTubePlan* plan);

}  // namespace brim

namespace brim {

// Per-point segment arrays of a tube build: segment k of a cable runs from
// its point k to k + 1 (the last of a closed cable back to point 0).
struct CableTubeSegments {
  std::vector<float> length, dx, dy, dz, start_angle, end_turn;
};

// Fills the segments of tube t, sets its length to the total (closing
// segment included) and returns nothing; the arrays hold one entry per
// curve point.
void CableWrap_tube_measure(const Curves* curves, CableTube* tube, CableTubeSegments* seg);
// Pieces (1 .. 64) a segment is split into.
uint32_t CableWrap_tube_segment_splits(const CableTube* tube, int ribbed, float length, float start_angle,
                                       float end_turn, float start_radius, float end_radius, float angle_step,
                                       float tolerance, float min_span);
// True when a ring goes at the end of the segment.
bool CableWrap_tube_keep_ring(const CableTube* tube, int ribbed, int is_last, uint32_t pieces, float turn_sum,
                              float length_sum, float turn, float next_length, float angle_step, float tolerance,
                              float radius_here, float radius_at_last_ring, float min_span);
// The angle step (radians) and tolerance of tube t at the plan's detail.
void CableWrap_tube_angle_limits(const CableTubePlan* plan, const CableTube* tube, float* angle_step,
                                 float* tolerance);
// Counts the rings of tube t at the plan's detail into its ring count.
void CableWrap_tube_count_rings(const Curves* curves, const CableTubePlan* plan, const CableTubeSegments* seg,
                                CableTube* tube);
// Sides and output point, face and corner counts of tube t at the plan's
// detail, from its ring count.
void CableWrap_tube_size(const CableTubePlan* plan, CableTube* tube);

}  // namespace brim

namespace brim {

inline constexpr uint64_t kCableTubeRingsMax = 40000000;

// Ring arrays of a tube build; colour only when the plan has colours.
struct CableTubeRings {
  std::vector<float> x, y, z, radius, arc, r, g, b;
};

// Output totals of the plan after its rings are placed.
struct CableTubeTotals {
  uint64_t rings, points, faces, corners;
  uint32_t passes;  // ring passes the budget loop ran
};

// Measures every cable, runs the budget loop over the detail factor until
// the faces meet the plan's budget (or the detail reaches its floor), lays
// out the ring ranges and places the rings. Output offsets of every cable
// are set. 0 when the rings would pass kCableTubeRingsMax or memory runs out.
int CableWrap_tube_place(const Curves* curves, CableTubePlan* plan, CableTubeRings* rings, CableTubeTotals* totals);

}  // namespace brim

#include "geometry/record/geometry.h"

namespace brim {

struct CableTubeStats {
  uint32_t tubes, rings, points, faces;
  double milliseconds;
};

// The radius factor of a rib profile at a position along the cable, and
// its slope along the cable.
float CableWrap_rib_profile(int32_t style, float depth, float period, float position, float phase, float* slope);
// Whether ring vertices are written eight at a time (the default) or one
// by one; both give the same values. Returns the previous setting.
int32_t CableWrap_set_wide_rings(int32_t on);
// The tube stages end to end: selection, rings under the face budget, and
// the mesh with per-point normals, UVs (u, v, 0), colours when the curves
// carry them and the face attribute "material_slot". The mesh is emptied
// first. 0 past 8,000,000 faces, past kGeometryIndexMax points or corners,
// or on memory failure, with the mesh left empty.
int CableWrap_mesh_tubes(const Curves* curves, const CableTubeOptions* options, Geometry* mesh,
                         CableTubeStats* stats);

}  // namespace brim

namespace brim {

// Appends every band (a curve flagged 32, not 2, whose "cable_ring" size g
// is above 2 and that holds at least two rings of g points) to the mesh as
// a thick sheet with edge walls, or as its surface alone for single-layer
// bands (flag 64). 0 when the mesh already has faces without per-point
// normals or UVs, past kGeometryIndexMax points or corners, or on memory
// failure.
int CableWrap_mesh_ring_bands(const Curves* curves, const CableTubeOptions* options, Geometry* mesh,
                              CableTubeStats* stats);
// The tube mesh of a cable run: tubes, then bands; null options take the
// defaults. 0 with the mesh emptied on failure.
int CableWrap_build_tube_mesh(const Curves* curves, const CableTubeOptions* options, Geometry* mesh,
                              CableTubeStats* stats);

}  // namespace brim
