// What the face-path routines share; only this folder includes it.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Calls visit(v) for the faces across each edge of face u: edges in corner
// order, each edge's faces in stored order (u itself included).
template <class Visit>
void FacePath_each_neighbour(const EdgeTopology* t, uint32_t u, Visit&& visit) {
  const uint32_t* edges;
  uint32_t count;
  if (!EdgeTopology_face_edges(t, u, &edges, &count)) return;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t* faces;
    uint32_t n;
    if (!EdgeTopology_edge_faces(t, edges[k], &faces, &n)) continue;
    for (uint32_t i = 0; i < n; ++i) visit(faces[i]);
  }
}

// The checks every path export makes before walking: false with *single
// holding [start] when start == target, or false with it empty when an
// index is out of range or no topology can be had; true with *t set
// otherwise.
bool FacePath_begin(Geometry* g, int32_t start, int32_t target, const EdgeTopology** t, IntArray* single);

// Predecessors of a breadth-first pass that stops expanding at the target:
// each face takes the first face in queue order that reaches it from one
// step nearer the start (dist as MeshOps_face_bfs_distances). 0 on no memory.
[[nodiscard]] int FacePath_bfs_predecessors(const EdgeTopology* t, uint32_t face_count, uint32_t start,
                                            uint32_t target, const int32_t* dist, int32_t* pred);

}  // namespace brim
