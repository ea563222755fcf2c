// Cut prefill: before a capped cut, a mesh with a handful of clean holes
// gets them filled in a copy, so its cut rims close. Open sheets and messy
// boundaries are left alone. Free of any one cut's state.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// 1 when *out now holds the filled copy (its former rims flagged hard), 0
// otherwise with *out unchanged. Empties the thread's current selection
// list when it reaches the fill.
int Cut_prefill(const Geometry* g, int32_t fill_mode, Geometry* out);

// The closed check's Parallel_for body over blocks of 16384 faces.
void Cut_prefill_edge_hash_body(void* context, uint32_t participant, uint64_t first, uint64_t end);

// Boundary edges, the points on them, the points of boundary degree other
// than 2, and the boundary components of 3 .. loop_limit points. 0 on
// failure.
[[nodiscard]] int Cut_boundary_census(const Geometry* g, uint64_t loop_limit, uint64_t* boundary_edges,
                                      uint64_t* boundary_points, uint64_t* irregular_points, uint64_t* loops);

// The topology's boundary edges outside flat sheets whose boundary
// component has degree 2 throughout, in edge order. 0 on failure.
[[nodiscard]] int Cut_prefill_select_edges(const Geometry* g, const EdgeTopology* topology, IntArray* out);

// Flags hard every corner of `filled` whose edge to the next corner joins
// the two points of a selected edge. 0 on failure.
[[nodiscard]] int Cut_mark_filled_rims(Geometry* filled, const EdgeTopology* topology, const IntArray* selected);

}  // namespace brim
