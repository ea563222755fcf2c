// Constrained Delaunay triangulation of one hole in its plane: a closed rim
// polygon, given counter-clockwise, plus optional interior points ("sites").
// The result tiles the rim's interior with no overlap, keeps each rim edge
// as a triangle edge and is Delaunay everywhere else.
//
// Predicates are plain double expressions with fixed tolerances, inside a
// super triangle 20 times the input's extent. Rounding can spoil a result on
// nasty input; a final check (triangle count, rim coverage, area) catches
// that and the call fails, so a caller leaves the hole open rather than
// emitting a wrong patch.
//
// Everything is local to one call; calls for different holes may run in
// parallel.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// How rim edges missing after the point insertion are brought back.
enum class HoleCdtRecovery : int32_t {
  // Walk along the missing edge from its first vertex, collect the edges it
  // crosses and flip them away (falls back to the scan on anything odd).
  kWalk = 0,
  // Rescan every triangle record for a crossing edge after each flip. Slow
  // (quadratic and worse); kept as the reference the walk is checked
  // against.
  kScan = 1,
};

// Triangulates the rim (rim_u, rim_v; R points counter-clockwise, signed
// area rim_area as HoleProjection gives it) with S sites (arrays may be null
// when S is 0). `triangles` is emptied and receives three vertex numbers per
// triangle, counter-clockwise: rim points 0 .. R-1, sites R .. R+S-1.
// 1 on success; 0 with `triangles` empty when R < 3, memory runs out, a
// point cannot be placed, a rim edge cannot be restored or the result fails
// its check (count R + 2S - 2, every rim edge covered, area within
// max(1e-6, 1e-4 |rim_area|)). BRIM_HOLE_PROFILE (looked up on each
// successful call) prints one timing line to standard error.
[[nodiscard]] int HoleCdt_triangulate(const double* rim_u, const double* rim_v, uint64_t rim_count, double rim_area,
                                      const double* site_u, const double* site_v, uint64_t site_count,
                                      IntArray* triangles);
// The same with a chosen recovery of rim edges.
[[nodiscard]] int HoleCdt_triangulate_with(const double* rim_u, const double* rim_v, uint64_t rim_count,
                                           double rim_area, const double* site_u, const double* site_v,
                                           uint64_t site_count, HoleCdtRecovery recovery, IntArray* triangles);

// 1 when segments a-b and c-d cross properly: c and d strictly on opposite
// sides of a->b and a and b strictly on opposite sides of c->d. Any exact
// zero (touching, collinear) is no crossing. Points are (x, y) pairs.
int HoleCdt_segments_cross(const double* a, const double* b, const double* c, const double* d);

// (b - a) x (p - a): positive when p lies left of a->b.
inline double HoleCdt_orient(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// The in-circle determinant: positive when p lies inside the circle through
// the counter-clockwise a, b, c.
double HoleCdt_incircle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py);

}  // namespace brim
