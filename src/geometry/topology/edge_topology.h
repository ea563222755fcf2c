// EdgeTopology: which corners, faces and points meet at each edge of a
// polygon mesh, kept as offset/list pairs so every query is two reads.
//
// A Geometry caches one of these as `topology`; code that wants its own
// copy fills a record of its own with the same builders. Builders replace
// a record wholesale. Staleness is judged by counts alone: the record is
// taken as current while its point, face and corner counts agree with the
// mesh, so code that rewires faces without changing counts must call
// Geometry_invalidate.
//
// An edge is the unordered pair of its two points (EdgeTopology_key).
// Consecutive corners on the same point still make an edge, with equal
// ends; faces of 0 or 1 corner make none. Point indices past the point
// count take part in edges but not in the per-point lists.
//
// Large meshes are built in parallel by hash bucket; edge numbers and list
// order come out the same for any worker count.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

struct Geometry;

// All arrays are u32 and engine-heap owned. For an offset/list pair, item
// k's entries are list[offsets[k] .. offsets[k + 1]).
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
  IntArray lookup_keys_a;        // flat: lower points; bucketed: bucket offsets and end
  IntArray lookup_keys_b;        // flat: higher points; bucketed: empty
  IntArray lookup_values;        // per slot: edge + 1, 0 for an empty slot
  uint32_t lookup_mask;          // 0 none, 0xFFFFFFFF bucketed, else flat mask
  IntArray point_neighbor_offsets;  // point count + 1, built on demand
  IntArray point_neighbors;         // other end of each point edge, built on demand
};

// Layout marker of a bucketed edge lookup.
inline constexpr uint32_t kEdgeLookupBucketed = 0xFFFFFFFFu;
// Hash buckets of the parallel build; a bucketed lookup keeps one offset
// per bucket plus the end.
inline constexpr uint32_t kEdgeBucketCount = 1024;
// Builds with at least this many corners go parallel.
inline constexpr uint64_t kEdgeParallelMinCorners = 65536;

// Edge-key hash (the MurmurHash3 fmix64 mixer).
inline uint64_t EdgeTopology_fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

// (min(a, b) << 32) | max(a, b), so both directions give one key.
inline uint64_t EdgeTopology_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

// A key's bucket: the high bits of its hash, one of kEdgeBucketCount.
inline uint32_t EdgeTopology_bucket(uint64_t key) {
  return static_cast<uint32_t>(EdgeTopology_fmix64(key) >> 54);
}

// ------------------------------------------------------------- record

// Zeroes the record (no arrays, no lookup). Null is ignored.
void EdgeTopology_init(EdgeTopology* t);
// Releases every array and zeroes counts and lookup_mask; null is ignored.
void EdgeTopology_free(EdgeTopology* t);
// Copies src into dst, all or nothing: dst is released and replaced only
// after every array was duplicated, otherwise left as it was (0). Neighbour
// lists come along only once fully installed, since a reader may be adding
// them concurrently.
[[nodiscard]] int EdgeTopology_copy(const EdgeTopology* src, EdgeTopology* dst);
// Whether t was built for a mesh of g's size: its three counts against
// g's, compared as u32. 0 when either is null.
int EdgeTopology_matches(const EdgeTopology* t, const Geometry* g);

// ------------------------------------------------------------- builders

// Builds everything except the neighbour lists, lookup included, into an
// initialised record. On failure (0) the record is left empty again.
[[nodiscard]] int EdgeTopology_build(const Geometry* g, EdgeTopology* t);
// The cheaper build for callers that only walk edges: counts, face corner
// offsets, corner edges and the edge pairs. Edge-face lists are added when
// asked (small meshes always get them); a lookup only for large meshes
// when asked. Per-point lists are never built. The record must be empty.
[[nodiscard]] int EdgeTopology_build_with(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup);
// Empties t and builds it again with edge-face lists and no lookup; 0 for
// a null argument.
[[nodiscard]] int EdgeTopology_rebuild(const Geometry* g, EdgeTopology* t);
// Runs only the parallel edge pass, for a record whose counts, face corner
// offsets and corner_edges (one per counted corner) are already filled.
// 1 built; 0 when the mesh is too small or too large for this pass (the
// caller then builds serially); -1 when it failed part-way.
[[nodiscard]] int EdgeTopology_build_parallel(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup);

// g's cached topology, rebuilt first when it no longer matches. Several
// readers of an unchanged mesh may race here; one build wins the lock and
// all of them get the same record. Null for null g or a failed build
// (topology_valid stays clear).
EdgeTopology* Geometry_edge_topology(Geometry* g);

// Adds the neighbour lists on demand: per point, the opposite end of every
// edge in its point_edges list, same order. Readers may call this
// concurrently; the lists are installed once, under the record's lock.
// 0 when the point-edge lists or edge pairs are missing or memory ran out.
[[nodiscard]] int EdgeTopology_vertex_neighbors(EdgeTopology* t);

// ------------------------------------------------------------- queries
// Each clears *out and *count, then returns 1 with the item's list when the
// index is in range and its offsets are sane (present, ordered, inside the
// list); otherwise 0.

// The corner_edges entries of a face's corners.
int EdgeTopology_face_edges(const EdgeTopology* t, uint32_t face, const uint32_t** out, uint32_t* count);
int EdgeTopology_edge_faces(const EdgeTopology* t, uint32_t edge, const uint32_t** out, uint32_t* count);
int EdgeTopology_vertex_faces(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count);
int EdgeTopology_vertex_edges(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count);

// The two points of an edge (lower first) into *a and *b, each zeroed when
// the edge is not there. Also returns a pointer to the pair inside `edges`,
// or null when the edge is out of range or neither output was asked for.
const uint32_t* EdgeTopology_edge_points(const EdgeTopology* t, uint32_t edge, uint32_t* a, uint32_t* b);

// Open edges (a single face entry), in edge order; empty for null.
IntArray EdgeTopology_boundary_edges(const EdgeTopology* t);

// ------------------------------------------------------------- scratch

// Bytes the calling thread's builder scratch holds (diagnostics and tests).
uint64_t EdgeTopology_scratch_bytes();

}  // namespace brim
