// What a body being settled may stand on: nearby bodies that may carry it
// (supports), their upward hull faces as convex polygons in the solver's
// tangent plane with a height function over it (support faces), and the
// candidate resting planes those faces give (each face's own plane and
// planes bridging two supports). Also the planar polygon routines the
// placement search shares.
//
// 2D coordinates are (dot(p, t1), dot(p, t2)) of the solver's tangent
// basis; heights are dot(p, up). Everything works in fixed-size arrays the
// caller provides; nothing here allocates.
#pragma once

#include <cstdint>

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

// One upward face of a support. A 2D point (x, y) of it stands for the 3D
// point x t1 + y t2 + h(x, y) up with h = slope_t1 x + slope_t2 y + height0.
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
