// Welding: collapsing points that are close together, then renumbering the
// mesh to match.
//
// Two points are close when their squared distance, in float, is at most
// distance^2, and closeness chains: A near B near C puts all three in one
// cluster. A cluster survives as its lowest-numbered point, moved to the
// cluster's mean. Afterwards a face drops a corner that repeats its
// neighbour, and disappears if fewer than 3 remain; channels, flags and
// attributes are carried over. A per-point channel whose merged points
// disagreed turns per-corner so that every corner keeps its own value.
//
// Runs on the calling thread; do not weld one mesh from two threads.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Welds g in place. With `connected`, a point only merges with points it
// shares a face edge with. A non-empty selection limits welding to those
// points (entries beyond the point count are dropped). No-op for null, a
// distance that is not positive and finite, or fewer than 2 (or more than
// 2^32 - 2) points; if nothing merges, mesh and caches are untouched.
void Weld_merge_vertices(Geometry* g, float distance, int32_t connected, const IntArray* selection);

// Clustering step. remap starts as 0..n-1 and ends with each point's
// cluster representative, which is moved to the cluster mean. mask, if
// given, has a byte per point and leaves out points whose byte is 0; points
// with NaN or infinite coordinates never merge. 1 if clusters formed, 0 if
// none did, -1 if scratch memory failed (mesh untouched).
[[nodiscard]] int Weld_cluster_grid(Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap);
[[nodiscard]] int Weld_cluster_connected(Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap);

// Renumbers g after clustering; 0 (g unchanged) if memory ran out.
[[nodiscard]] int Weld_apply_remap(Geometry* g, const uint32_t* remap, uint64_t n);

}  // namespace brim
