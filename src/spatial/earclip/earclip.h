// Triangulates a planar polygon with holes by cutting off ears.
//
// Rings are runs of 2D points, the outer one first; none repeats its first
// point at the end. Each hole is joined to the outer ring by a cut, and the
// single ring left is clipped in double precision. When no ear is left the
// clipper cleans up degenerate corners, then untangles small crossings, and
// as a last resort splits the ring in two. Triangles index the caller's
// points and all wind counter-clockwise, whichever way the input ran.
// Nothing is kept between calls.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// An upper bound on the triangles of EarClip_triangulate: n + 2h - 2 for n
// points in h holes (each bridge adds two corners), 0 below three corners.
// The output needs three indices per triangle.
uint64_t EarClip_max_triangles(uint64_t n, uint64_t h);

// Triangulates n points: the outer ring runs up to hole_starts[0], hole i
// from hole_starts[i] to the next start (the last to n); the starts rise and
// stay within n. hole_starts null or h = 0 means no holes. Writes up to
// EarClip_max_triangles(n, h) index triples to `out` and returns their
// number, 0 for null points or output, n < 3, or an outer ring with fewer
// than 3 distinct corners. Holes whose leftmost x ties are joined in input
// order, so the result never depends on a sort.
[[nodiscard]] uint64_t EarClip_triangulate(const Vec2* points, uint64_t n, const uint64_t* hole_starts, uint64_t h,
                                           uint32_t* out);

}  // namespace brim
