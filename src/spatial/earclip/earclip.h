// Ear-clipping triangulation of a planar polygon with holes.
//
// The polygon is given as 2D points: the outer ring first, then each hole,
// every ring closed implicitly. Holes are bridged into the outer ring, then
// ears are clipped from a circular list of vertex nodes in double precision,
// with local repairs and polygon splits when no ear can be found. Output
// triangles are vertex indices into the caller's point list, all with the
// same (counter-clockwise) winding whatever the input orientation. No state
// survives a call; working nodes come from the engine heap.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// The most triangles EarClip_triangulate writes for n vertices and h holes:
// 0 when n + 2h < 3, else n + 2h - 2. Size the output with 3 indices each.
uint64_t EarClip_max_triangles(uint64_t n, uint64_t h);

// Triangulates the n points (outer ring: 0 .. s0 - 1; hole i: s_i ..
// s_{i+1} - 1, the last hole ending at n; s = hole_starts, increasing and
// within n). No holes when hole_starts is null or h is 0. Writes at most
// EarClip_max_triangles(n, h) triangles of three indices to `out` and
// returns how many it wrote: 0 for null points or output, n < 3, or an
// outer ring that collapses to fewer than 3 distinct nodes. Holes with equal
// leftmost x are bridged in their input order.
[[nodiscard]] uint64_t EarClip_triangulate(const Vec2* points, uint64_t n, const uint64_t* hole_starts, uint64_t h,
                                           uint32_t* out);

}  // namespace brim
