// Helpers shared by the working mesh's files.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "quad/quad_mesh/quad_mesh.h"

namespace brim {

inline constexpr uint64_t kQuadMaxTriangles = 1431655765ull;  // 3 t half-edges fit in 32 bits

inline uint64_t QuadEdge_key(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

inline constexpr uint64_t kQuadTwinGrain = 4096;
inline constexpr uint64_t kWeldGrain = 65536;
inline constexpr size_t kQuadInsertionSort = 64;

struct QuadMatch {
  bool gave_up;         // a bucket above the limit, or an edge with three uses under a limit
  bool conflict;        // a pair runs the same way
  uint64_t extra_uses;  // half-edges beyond the second of their edge
};
// Pairs the half-edges of `triangle_count` triangles: the first and second
// use of an edge (in half-edge order) become twins, later uses none. With a
// non-zero bucket_limit it gives up on a crowded vertex or a third use.
QuadMatch QuadMesh_match_edges(const uint32_t* corners, uint32_t triangle_count, uint32_t vertex_count,
                               uint32_t* twins, uint32_t bucket_limit);

// QuadRemesh_orient that also hands back the twins of the oriented mesh
// (the pairs it found, moved with the flips), so they need no new pairing.
uint32_t QuadMesh_orient(Geometry* mesh, std::vector<uint32_t>* twins_out);

// Fills the three arrays from corners and twins (mesh's counts set).
uint32_t QuadMesh_fill_halfedges(QuadRemeshMesh* mesh, const uint32_t* corners, const uint32_t* twins,
                                 QuadRemeshHalfedge* he, uint32_t* face_he, uint32_t* vertex_he);

}  // namespace brim
