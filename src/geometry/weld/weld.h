// Vertex welding: merging the points of a Geometry that lie within a
// distance of each other, and rebuilding the mesh for the new numbering.
//
// Points form clusters by the transitive closure of "at most the distance
// apart" (squared distance in single precision compared with distance²);
// each cluster keeps the member of smallest index, moved to the cluster's
// mean. Faces lose corners that now repeat next to each other and vanish
// below 3 corners; channels, corner flags and attributes follow the new
// points, corners and faces. Per-point channels whose merged points carried
// different values become per corner so no corner loses its value.
//
// Everything runs on the caller's thread; one Geometry must not be welded
// from two threads at once.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Merges and re-indexes in place. `connected` non-zero merges only points
// joined by a face edge; a non-empty selection restricts the merge to the
// listed points (indices past the point count are ignored). Nothing happens
// for null, a distance that is not finite and above 0, or a point count
// outside 2 .. 2^32 - 2; a weld that merges nothing leaves the mesh and its
// caches alone.
void Weld_merge_vertices(Geometry* g, float distance, int32_t connected, const IntArray* selection);

// Clustering: remap (n entries, identity on entry) receives for every point
// the index of its cluster's representative, and representatives move to
// their cluster's mean. mask (n bytes, non-zero = takes part) may be null.
// Points with a non-finite coordinate never merge. -1 when scratch cannot be
// had (mesh unchanged), 0 when nothing merged, 1 when clusters formed.
[[nodiscard]] int Weld_cluster_grid(Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap);
[[nodiscard]] int Weld_cluster_connected(Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap);

// Rebuilds the mesh for a remap from clustering. 1 when rebuilt, 0 when an
// allocation failed (then nothing was installed).
[[nodiscard]] int Weld_apply_remap(Geometry* g, const uint32_t* remap, uint64_t n);

}  // namespace brim
