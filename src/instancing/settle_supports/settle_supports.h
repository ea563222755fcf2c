// What a body being settled may stand on: nearby bodies that may carry it
// (supports), their upward hull faces flattened to convex polygons in the
// plane across up, each with the height of its plane above that (support faces), and the
// candidate resting planes those faces give (each face's own plane and
// planes bridging two supports). Also the planar polygon routines the
// placement search shares.
//
// 2D coordinates are (dot(p, t1), dot(p, t2)) of the solver's tangent
// basis; heights are dot(p, up). Everything works in fixed-size arrays the
// caller provides; nothing here allocates.
#pragma once

#include <cstdint>

#include "instancing/settle_bodies/settle_bodies.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Capacities of one support search.
inline constexpr int32_t kStackMaxSupports = 8;
inline constexpr int32_t kStackFacesPerSupport = 8;
inline constexpr int32_t kStackMaxSupportFaces = kStackMaxSupports * kStackFacesPerSupport;
inline constexpr int32_t kStackMaxRestPlanes = 24;
// Points of a polygon buffer: room for the convex hull of 64 points, and
// the most any clip routine emits.
inline constexpr int32_t kPolygon2Capacity = 128;
// Budgets of one support search and of one call's bridging planes.
inline constexpr int32_t kStackSupportCellBudget = 1024;
inline constexpr int32_t kStackSupportCandidateBudget = 256;
inline constexpr int32_t kStackBridgeBudget = 256;
// Faces whose normal has at most this dot product with up carry nothing.
inline constexpr float kStackSupportMinUp = 0.1f;

// One upward face of a support. Its 2D point (x, y) lifts back to 3D as
// x t1 + y t2 + h up, with h = slope_t1 x + slope_t2 y + height0.
struct StackSupportFace {
  Vec2 points[kPolygon2Capacity];  // counter-clockwise hull; the slots past point_count are hull scratch
  int32_t point_count;             // at least 3
  Vec3 normal;                     // unit world normal
  float slope_t1, slope_t2, height0;
  float area;
  float min_x, min_y, max_x, max_y;
  int32_t source;  // instance index of the support
};

// A candidate resting plane: upward unit normal, dot(normal, p) = offset on
// it, and the 2D bounds of every polygon that made or matched it (+inf /
// -inf while none has).
struct StackRestPlane {
  Vec3 normal;
  float offset;
  float min_x, min_y, max_x, max_y;
};

// ------------------------------------------------------------- supports
// The 2D coordinates of p: (dot(p, t1), dot(p, t2)).
inline Vec2 StackSolve_to_plane(const StackSolve* ctx, Vec3 p) {
  return Vec2{Vec3_dot(p, ctx->t1), Vec3_dot(p, ctx->t2)};
}

// The area of hull plane `plane` after the body's scale, that is
// |n / s| * |sx sy sz| * area for the plane normal n and the scale s; both the support and the own
// face rankings weigh faces by it.
float StackBody_scaled_plane_area(const StackBody* body, int32_t plane);

// Keeps the best `cap` (key, item) pairs seen so far in keys/items, ordered
// so that before(a, b) holds for a listed ahead of b; a key equal to a listed
// one goes after it, and one that would land past cap is dropped. The
// supports and both face rankings keep their short lists this way.
template <class Item, class Before>
inline void Stack_rank_insert(float* keys, Item* items, int32_t* count, int32_t cap, float key, Item item,
                              Before before) {
  int32_t at = *count;
  while (at > 0 && before(key, keys[at - 1])) --at;
  if (at >= cap) return;
  for (int32_t m = *count < cap ? *count : cap - 1; m > at; --m) {
    keys[m] = keys[m - 1];
    items[m] = items[m - 1];
  }
  keys[at] = key;
  items[at] = item;
  if (*count < cap) ++*count;
}

// The bodies that may carry `body` (which must not be in the grid): grid
// bodies with hull whose centre lies at most max_shift sideways and at most
// max_lift above the body's centre, the 8 nearest sideways into out in
// ascending order (equal distances in visiting order). The walk stops at
// 1,024 cells or 256 chained bodies and keeps what it has; each stop is
// counted in ctx->run. Returns the count, 0..8.
int32_t StackSolve_find_supports(StackSolve* ctx, const StackBody* body, uint32_t out[kStackMaxSupports]);

// The upward faces of the supports, in support order: for each, its up to 8
// faces of largest projected area along up (normals with dot(up, n) > 0.1;
// ties in plane order) as 2D hull polygons with their height planes. Faces
// whose hull has fewer than 3 points are left out. Returns the count.
int32_t StackSolve_collect_support_faces(const StackSolve* ctx, const uint32_t* supports, int32_t support_count,
                                         StackSupportFace out[kStackMaxSupportFaces]);

// Candidate resting planes: every face's own plane, then planes bridging
// faces of two different supports (through an edge of one face and a point
// of the other, no steeper than max_slope_deg, on or above every point of
// both faces), at most 256 bridge evaluations per call (running out is
// counted in ctx->run and ends the call). Returns the count, 0..24.
int32_t StackSolve_rest_planes(StackSolve* ctx, const StackSupportFace* faces, int32_t face_count,
                               StackRestPlane out[kStackMaxRestPlanes]);

// Adds the plane (unit normal, offset) with polygon a and, when b is not
// null, polygon b: refused when steeper than max_slope_deg; merged into the
// first plane within 0.99999 in direction and 1e-4 in offset; else appended
// while fewer than 24 exist. The plane's 2D bounds grow by the polygons.
void StackSolve_add_rest_plane(const StackSolve* ctx, StackRestPlane* planes, int32_t* count, Vec3 normal, float offset,
                               const Vec2* a, int32_t na, const Vec2* b, int32_t nb);

// ------------------------------------------------------ planar polygons
// Area of a polygon taken as a fan from its first point; 0 below 3 points.
float Polygon2_area(const Vec2* points, int32_t n);

// Strict order by x, then y; the sort order of the convex hull.
bool Point2_compare_xy(Vec2 a, Vec2 b);

// Convex hull by the monotone chain: sorts points in place (stable) and
// writes the hull counter-clockwise without collinear points (turns within
// 1e-9 are dropped) and without the closing repeat. out needs room for 2n
// points. Below 3 points: 0 and out untouched. Collinear input gives 2.
int32_t Polygon2_convex_hull(Vec2* points, int32_t n, Vec2* out);

// True when point lies at least margin inside every edge of the
// counter-clockwise polygon (1e-6 slack, scaled by the edge length). False
// below 3 points, and for a NaN point or margin.
bool Polygon2_contains_with_margin(const Vec2* polygon, int32_t n, Vec2 point, float margin);

// The part of the polygon where a x + b y - c >= 0 (vertices within 1e-7
// below count as inside), at most 128 points into out; out must not alias
// the polygon.
int32_t Polygon2_clip_half_plane(const Vec2* polygon, int32_t n, Vec2* out, float a, float b, float c);

// The polygon clipped by the left side of every edge of the
// counter-clockwise clip polygon, at most 128 points into out (which must
// not alias either input). Stops as soon as nothing is left.
int32_t Polygon2_clip_convex(const Vec2* polygon, int32_t n, const Vec2* clip, int32_t m, Vec2* out);

}  // namespace brim
