// The working triangle mesh of quad remeshing: the input welded, fanned
// into triangles, cleaned of degenerate, duplicate and unused elements,
// split where an edge keeps more than two triangles, consistently oriented,
// with half-edges numbered by corner (3t + k leaves corner k of triangle t).
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"

namespace brim {

inline constexpr uint32_t kQuadNone = 0xFFFFFFFFu;

struct QuadRemeshHalfedge {
  uint32_t vertex;  // start vertex
  uint32_t next, prev;
  uint32_t twin;  // kQuadNone on an open edge
  uint32_t face;
  uint32_t corner;  // equals the half-edge index
  uint8_t boundary;
};
static_assert(sizeof(QuadRemeshHalfedge) == 28);

// Owns its Geometry (points, triangles, the sharp flags when carried) and
// the three arrays (engine heap).
struct QuadRemeshMesh {
  Geometry mesh;
  QuadRemeshHalfedge* halfedges;
  uint32_t halfedge_count;
  uint32_t* face_halfedge;
  // An outgoing half-edge: the highest outgoing boundary one, else the
  // lowest outgoing one; kQuadNone for none.
  uint32_t* vertex_halfedge;
  uint32_t triangle_count, vertex_count;
  uint32_t dropped_degenerate, dropped_duplicates, unused_vertices, split_nonmanifold;
};

// Builds *mesh from `input`; *mesh is overwritten, not freed. Answers 0 on success; otherwise 1 (bad input),
// 2 (some edge still has three or more triangles), 3 (twins disagree), 9
// (the mesh exceeds the limits or the budget) or 10 (no memory). The half-edge, face and vertex arrays are charged to `budget`.
uint32_t QuadRemesh_prepare(const Geometry* input, const QuadRemeshOptions* options, QuadRemeshBudget* budget,
                            QuadRemeshMesh* mesh);
// Releases everything and zeroes the record; null is ignored.
void QuadRemesh_free_work_mesh(QuadRemeshMesh* mesh);
// Recomputes the half-edges from the record's triangles (not charged); a
// third half-edge of an edge stays open and counts in split_nonmanifold.
// 1 without points or faces, 9 too many triangles, 10 out of memory.
uint32_t QuadRemeshMesh_rebuild(QuadRemeshMesh* mesh);
// Makes a triangle mesh's orientation consistent: breadth-first flips, the
// higher triangle of a conflicting pair split off with fresh vertices.
// 0, 2 an edge with three uses, 10 out of memory.
uint32_t QuadRemesh_orient(Geometry* mesh);

struct QuadRemeshFeatures;

// The field-aligned path's pre-decimation towards equilateral triangles of
// `edge`: splits a far too coarse mesh into four up to three times, keeps
// one within 1.25 x its target, else simplifies it with the feature
// corners that anchor long lines locked and rebuilds it. 0 (also when
// nothing changes), 1 (null, no faces, zero area, edge <= 0, no valid
// triangle left), 9 or 10 from the rebuild, 10 out of memory. `options` is
// not read.
uint32_t QuadRemesh_predecimate(QuadRemeshMesh* mesh, const QuadRemeshFeatures* features, double edge,
                                const QuadRemeshOptions* options);
// Every triangle into four at its edge midpoints (appended points, shared
// across each edge), then the rebuild. 1 without faces, 10 out of memory.
uint32_t QuadRemesh_split4(QuadRemeshMesh* mesh);
// The triangles of an index list (invalid and repeated-corner triangles
// dropped, points renumbered by first use) replace the mesh, then the
// rebuild. 1 when no valid triangle remains.
uint32_t QuadRemesh_apply_simplified(QuadRemeshMesh* mesh, const uint32_t* indices, size_t index_count);
// Whether the feature corner `vertex` stays fixed: a sharp flag on one of
// its feature half-edges, or two of its feature lines running on for
// `reach` without ending, branching or meeting a corner.
bool QuadRemesh_feature_lock_test(const QuadRemeshMesh* mesh, const QuadRemeshFeatures* features, uint32_t vertex,
                                  float reach);

// Point welding: remap[i] = the first point whose three coordinates
// compare equal as floats (so -0 equals 0). xyz holds 3 floats a point.
void QuadRemesh_position_remap(const float* xyz, uint32_t count, uint32_t* remap);

// The open-addressing edge table: capacity a power of two >= m + m/2 + 1
// for m half-edges; keys (min << 32) | max; start slot from the splitmix64
// finaliser.
struct QuadEdgeSlot {
  uint64_t key;
  uint32_t value;
  uint32_t count;  // 0: empty
};
uint32_t QuadRemesh_edge_capacity(uint64_t halfedges);
// The slot holding `key`, or the empty one where it belongs.
uint32_t QuadRemesh_edge_slot(const QuadEdgeSlot* slots, uint32_t capacity, uint64_t key);

}  // namespace brim
