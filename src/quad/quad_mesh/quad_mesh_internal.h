// Helpers shared by the working mesh's files.
#pragma once

#include <cstdint>
#include <new>

#include "quad/quad_mesh/quad_mesh.h"

namespace brim {

inline constexpr uint64_t kQuadMaxTriangles = 1431655765ull;  // 3 t half-edges fit in 32 bits

inline uint64_t QuadEdge_key(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

// Pairs the half-edges of `triangle_count` triangles through the edge table
// (first and second use become twins); 2 when an edge has a third use.
// conflict_out, when given, says whether a pair runs the same way.
uint32_t QuadMesh_match_edges(const uint32_t* corners, uint32_t triangle_count, uint32_t* twins, uint8_t* conflict_out);

// Fills the three arrays from corners and twins (mesh's counts set).
uint32_t QuadMesh_fill_halfedges(QuadRemeshMesh* mesh, const uint32_t* corners, const uint32_t* twins,
                                 QuadRemeshHalfedge* he, uint32_t* face_he, uint32_t* vertex_he);

}  // namespace brim
