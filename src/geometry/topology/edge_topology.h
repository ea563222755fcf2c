// Edge connectivity of a polygon mesh: the undirected edges and the
// adjacency between corners, edges, faces and points, as offset/list pairs.
//
// Every Geometry embeds one record as its cached `topology`; operations that
// need a private topology keep their own records and fill them with the same
// builders. A record is filled by a builder and replaced as a whole, never
// updated in place. It is valid for a mesh while its point, face and corner
// counts equal the mesh's (only counts are compared).
//
// Edges are keyed by lower point x 2^32 + higher point; two corners of one
// face that refer to the same point form an edge whose ends are equal. A face
// with fewer than 2 corners contributes no edge. Out-of-range point indices
// form edges like any other but are left out of the per-point lists.
//
// Builds use per-thread scratch buffers that only grow and stay with their
// thread; meshes of 65,536 corners and more take a parallel path that splits
// the edges into 1,024 hash buckets and numbers them bucket by bucket, so the
// numbering never depends on the number of workers.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

struct Geometry;

// Every array holds unsigned 32-bit entries from the engine heap. The list of
// item k of an offset/list pair runs from offsets[k] to offsets[k + 1].
struct EdgeTopology {
  uint32_t point_count;
  uint32_t face_count;
  uint32_t corner_count;
  uint32_t edge_count;
  IntArray edges;                // 2 per edge: lower point, higher point
  IntArray face_corner_offsets;  // face count + 1: running sum of face sizes
  IntArray corner_edges;         // per corner: edge to the next corner of its face
  IntArray edge_face_offsets;    // edge count + 1
  IntArray edge_faces;           // faces of each edge, face order, once per occurrence
  IntArray point_face_offsets;   // point count + 1
  IntArray point_faces;          // faces of each point, face order, once per corner
  IntArray point_edge_offsets;   // point count + 1
  IntArray point_edges;          // edges ending in each point, edge order
  IntArray lookup_keys_a;        // flat: lower points; bucketed: 1,025 bucket offsets
  IntArray lookup_keys_b;        // flat: higher points; bucketed: empty
  IntArray lookup_values;        // per slot: edge + 1, 0 for an empty slot
  uint32_t lookup_mask;          // 0 none, 0xFFFFFFFF bucketed, else flat mask
  IntArray point_neighbor_offsets;  // point count + 1, built on demand
  IntArray point_neighbors;         // other end of each point edge, built on demand
};

// Layout marker of a bucketed edge lookup.
inline constexpr uint32_t kEdgeLookupBucketed = 0xFFFFFFFFu;
// Buckets of the parallel build and of the bucketed lookup.
inline constexpr uint32_t kEdgeBucketCount = 1024;
// Corner count from which a build takes the parallel path.
inline constexpr uint64_t kEdgeParallelMinCorners = 65536;

// The 64-bit finaliser of MurmurHash3, the hash of every edge key.
inline uint64_t EdgeTopology_fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

// Key of the edge between points a and b: lower x 2^32 + higher.
inline uint64_t EdgeTopology_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

// Bucket of a key in the parallel build and the bucketed lookup: the top 10
// bits of its hash.
inline uint32_t EdgeTopology_bucket(uint64_t key) {
  return static_cast<uint32_t>(EdgeTopology_fmix64(key) >> 54);
}

// ------------------------------------------------------------- record

// Counts 0, every array empty, lookup_mask 0. Null is ignored.
void EdgeTopology_init(EdgeTopology* t);
// Frees the 14 arrays, zeroes the counts and lookup_mask. Null is ignored.
void EdgeTopology_free(EdgeTopology* t);
// Deep copy of counts, arrays and lookup_mask; the destination is freed and
// replaced only when everything was copied. Neighbour lists are copied only
// when complete (another reader may be installing them). 0 for null or on
// failure (destination unchanged), else 1.
[[nodiscard]] int EdgeTopology_copy(const EdgeTopology* src, EdgeTopology* dst);
// 1 when the point, face and corner counts equal the mesh's (as 32-bit
// values), else 0 (also for null).
int EdgeTopology_matches(const EdgeTopology* t, const Geometry* g);

// ------------------------------------------------------------- builders

// Full build: every array but the neighbour lists, with a lookup. The record
// must be initialised. 1 on success; 0 on failure, the record then freed and
// re-initialised.
[[nodiscard]] int EdgeTopology_build(const Geometry* g, EdgeTopology* t);
// Partial build into a caller's initialised or freshly emptied record:
// counts, face_corner_offsets, corner_edges, edges and (always on the serial
// path, on request on the parallel one) the edge-face lists; a lookup only
// on the parallel path when asked. No point lists.
[[nodiscard]] int EdgeTopology_build_with(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup);
// Frees and re-initialises the record, then builds it with edge-face lists
// and without lookup. 0 when either argument is null.
[[nodiscard]] int EdgeTopology_rebuild(const Geometry* g, EdgeTopology* t);
// The parallel path alone, for a record whose counts, face_corner_offsets
// and corner_edges (sized to the corner sum S) are set: 1 done, 0 not
// applicable (S below 65,536 or above 2^31 - 1), -1 failure.
[[nodiscard]] int EdgeTopology_build_parallel(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup);

// The mesh's cached topology, rebuilt when stale: built outside any lock and
// installed under the mesh's edge-topology lock after a second check, so
// concurrent readers of one unchanging mesh all receive the same record.
// Null for null or when the build fails (topology_valid is then clear).
EdgeTopology* Geometry_edge_topology(Geometry* g);

// Makes point_neighbor_offsets / point_neighbors present: for each point,
// the other end of each of its edges in point_edges order. Built outside any
// lock, installed under the record's edge-topology lock; safe for concurrent
// readers. 1 when present or built; 0 when point_edges or edges is missing
// or an allocation fails.
[[nodiscard]] int EdgeTopology_vertex_neighbors(EdgeTopology* t);

// ------------------------------------------------------------- queries
// Each writes null and 0 first, and returns 1 only when the index is below
// its count and the offsets are consistent (offsets long enough,
// start <= end <= list length).

// The corner_edges entries of a face's corners.
int EdgeTopology_face_edges(const EdgeTopology* t, uint32_t face, const uint32_t** out, uint32_t* count);
int EdgeTopology_edge_faces(const EdgeTopology* t, uint32_t edge, const uint32_t** out, uint32_t* count);
int EdgeTopology_vertex_faces(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count);
int EdgeTopology_vertex_edges(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count);

// Writes 0 to each given output, then for an edge below edge_count its lower
// and higher point; returns the edge's pair in `edges` when at least one
// output was given. Null for a null topology or an edge out of range.
const uint32_t* EdgeTopology_edge_points(const EdgeTopology* t, uint32_t edge, uint32_t* a, uint32_t* b);

// The edges with exactly one face entry, ascending; empty for null.
IntArray EdgeTopology_boundary_edges(const EdgeTopology* t);

// ------------------------------------------------------------- scratch

// Bytes the calling thread's builder scratch holds (diagnostics and tests).
uint64_t EdgeTopology_scratch_bytes();

}  // namespace brim
