// Edge lists: the live triangles' edges sorted by their end points.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

struct EdgeRecord {
  uint64_t key;  // smaller << 32 | larger; all ones marks a dead edge
  uint32_t face[2];
  uint32_t slot[2];
  uint32_t face_count;
  uint8_t flags;
};
static_assert(sizeof(EdgeRecord) == 32, "edge records are 32 bytes");

struct EdgeLists {
  DecimateState* state;
  double* face_normals;       // caller's, 3 per triangle slot; extended mode only
  uint32_t* vertex_offsets;   // vertex_count + 1
  uint32_t* vertex_corners;   // live corners bucketed by vertex, ascending
  uint32_t* edge_offsets;     // vertex_count + 1: first edge of each smaller end (none owner-order-only)
  EdgeRecord* edges;          // key order (none owner-order-only)
  EdgeRecord* edges_by_corner;  // owner-corner order, one spare entry
  uint64_t corner_count;
  uint64_t edge_count;
  int32_t mode;
};

// Edge lists of the live triangles. Extended mode (mode != 0) also writes
// area vectors, unit normals (into normals and reference_normals), every
// corner chain and the face planes of the quadrics. 0 with the record
// zeroed when an allocation fails; the caller releases a built record.
int Decimate_build_edge_lists(DecimateState* s, EdgeLists* out, int32_t mode, double* normals);
// Extended mode that builds edges_by_corner (with edge_count and the vertex
// buckets) but neither the key-order records nor their offsets. When
// vertex_normals exists it also takes each valid vertex's normalised sum of
// its triangles' area vectors, summed along its corner chain.
inline constexpr int32_t kEdgeListsOwnerOrderOnly = 2;
void EdgeLists_release(EdgeLists* lists);
// The sorted items of the edges whose smaller end is vertex: (other << 32)
// | corner of a half-edge; the first item of each run is the owner corner.
// items has room for two per live corner of the vertex.
uint64_t EdgeLists_vertex_edges(const EdgeLists* lists, uint32_t vertex, uint64_t* items);

}  // namespace brim
