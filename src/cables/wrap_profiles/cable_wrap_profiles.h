// Cross-section profiles of wraps: closed counter-clockwise polygons in a
// plane across the wrap axis that enclose the bundle's circles and the fixed
// points near it.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "cables/wrap_holds/cable_wrap_holds.h"
#include "cables/wrap_rings/cable_wrap_rings.h"

namespace brim {

// Circle lists hold the wrap's lanes first and obstacle circles after them.
inline constexpr uint32_t kCableWrapCircleCapacity = 128;
// Points each circle gives the hull.
inline constexpr uint32_t kCableWrapCirclePoints = 24;

// Fixed points gathered near a section: positions (three floats each) and
// radii. Arrays are owned (Heap blocks); CableWrapFixedPoints_free.
struct CableWrapFixedPoints {
  float* position;
  float* radius;
  uint32_t count;
  uint32_t capacity;
};
void CableWrapFixedPoints_free(CableWrapFixedPoints* points);
// Fixed-list capacity before the first doubling.
inline constexpr uint32_t kCableWrapFixedStart = 256;

// Replaces `out` with the points near `centre` that a wrap there must clear:
// points of wrap curves within `reach` + `half_length` (and the curve's own
// radius) of the centre, within about their curve's reach of its nearest
// point, inside the slab |(p - centre).A| <= r + half_length, and fixed: on
// a fixed curve, pinned on a curve that is not a child, or inside a ring.
// false when the list cannot grow.
bool CableWrap_gather_fixed(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                            CableWrapScratch* scratch, const float centre[3], const float A[3], float reach,
                            float half_length, CableWrapFixedPoints* out, const CableWrapRings* rings);

// Convex hull of `count` circles (24 points on each) and `extra_count` more
// points (x, y pairs): counter-clockwise, collinear points dropped, the first
// point not repeated. *out_hull (x, y pairs) is a Heap block for the caller
// to free, NULL with count 0 when there are two points or fewer or an
// allocation fails.
uint32_t CableWrap_circle_hull(const float* x, const float* y, const float* radius, uint32_t count,
                               const float* extra, uint32_t extra_count, float** out_hull);

// Appends fixed points near the hull as obstacle circles of radius r +
// `offset` (in the plane origin, U, V; within `half_length` + r along A) to
// the circle list while it has room below `capacity`; returns the new count.
// Points inside the hull's inner circle, beyond its outer circle, clear of
// the hull or covered by a circle already listed are left out. `bin_mode`
// instead keeps the farthest point of each of 48 angular bins.
uint32_t CableWrap_add_obstacles(const CableWrapFixedPoints* points, const float origin[3], const float U[3],
                                 const float V[3], const float A[3], float half_length, float offset,
                                 const float* hull, uint32_t hull_count, float* x, float* y, float* radius,
                                 uint32_t count, uint32_t capacity, bool bin_mode);

// Writes n points (x, y pairs) evenly spaced along the closed polygon,
// starting at the one nearest the ray from the centroid along +x.
void CableWrap_resample_loop(const float* polygon, uint32_t count, uint32_t n, float* out);

// Distance from (x, y) to the closed polygon's edges; *inside (optional)
// gets the even-odd containment.
float CableWrap_loop_distance(const float* polygon, uint32_t count, float x, float y, bool* inside);

// Writes into `out` (x, y pairs, at most `capacity`) the points of the rings
// near the section (in the plane origin, U, V across A; centres within
// twice their half-width + `slab` + 0.01 along A and `reach` + their radius
// across it), each moved out from its ring's centre by its radius +
// `offset`; returns the count. Sleeve rings are only measured unless
// `project_all`: *running_width grows to 2 r + 0.003 over their points.
uint32_t CableWrapRings_project(const CableWrapRings* rings, const Curves* curves, const float origin[3],
                                const float U[3], const float V[3], const float A[3], float slab, float reach,
                                float offset, float* out, uint32_t capacity, bool project_all, float* running_width);

// Moves the free cables near a finished profile (in the plane origin, U, V
// across A) out of it to `clearance` beyond their radius, as push holds of
// three samples around each cable's nearest arc length. The wrap's own lanes,
// fixed curves, pinned stretches of cables that are not children, cables out
// of the slab of `half_length` and cables inside rings stay. false when a
// hold cannot be appended.
bool CableWrap_push_out_of_profile(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                                   CableWrapScratch* scratch, CableWrapHolds* holds, const uint32_t* lane_curves,
                                   uint32_t lane_count, const float origin[3], const float U[3], const float V[3],
                                   const float A[3], const float* profile, uint32_t profile_count, float half_length,
                                   float clearance, const CableWrapRings* rings);

}  // namespace brim
