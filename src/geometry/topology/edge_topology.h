// EdgeTopology: which corners, faces and points meet at each edge of a
// polygon mesh, kept as offset/list pairs so every query is two reads.
//
// The record itself, with its init, free and copy, lives beside Geometry,
// which caches one as `topology`; code that wants its own copy fills a
// record of its own with the builders here. Builders replace a record
// wholesale. Staleness is judged by counts alone: the record is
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

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"

namespace brim {

// Layout marker of a bucketed edge lookup.
inline constexpr uint32_t kEdgeLookupBucketed = 0xFFFFFFFFu;
// Hash buckets of the parallel build; a bucketed lookup keeps one offset
// per bucket plus the end.
inline constexpr uint32_t kEdgeBucketCount = 1024;
// Builds with at least this many corners go parallel.
inline constexpr uint64_t kEdgeParallelMinCorners = 65536;

// Edge-key hash; the mixer itself lives in runtime/hash.
inline uint64_t EdgeTopology_fmix64(uint64_t k) { return Hash_fmix64(k); }

// (min(a, b) << 32) | max(a, b), so both directions give one key.
inline uint64_t EdgeTopology_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

// A key's bucket: the high bits of its hash, one of kEdgeBucketCount.
inline uint32_t EdgeTopology_bucket(uint64_t key) {
  return static_cast<uint32_t>(EdgeTopology_fmix64(key) >> 54);
}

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

// Inline, since hot loops call them per edge and per point.

namespace edge_topology_detail {

// The list of item `index` of an offset/list pair, when the index is below
// `items` and the offsets are consistent with the list.
inline int List_of(const IntArray& offsets, const IntArray& list, uint64_t items, uint32_t index, const uint32_t** out,
                   uint32_t* count) {
  if (out) *out = nullptr;
  if (count) *count = 0;
  if (index >= items || !offsets.data || offsets.count < uint64_t{index} + 2) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(offsets.data);
  const uint32_t start = off[index], end = off[index + 1];
  if (start > end || end > list.count) return 0;
  if (out) *out = list.data ? reinterpret_cast<const uint32_t*>(list.data) + start : nullptr;
  if (count) *count = end - start;
  return 1;
}

inline int Nothing(const uint32_t** out, uint32_t* count) {
  if (out) *out = nullptr;
  if (count) *count = 0;
  return 0;
}

}  // namespace edge_topology_detail

// The corner_edges entries of a face's corners.
inline int EdgeTopology_face_edges(const EdgeTopology* t, uint32_t face, const uint32_t** out, uint32_t* count) {
  if (!t) return edge_topology_detail::Nothing(out, count);
  return edge_topology_detail::List_of(t->face_corner_offsets, t->corner_edges, t->face_count, face, out, count);
}
inline int EdgeTopology_edge_faces(const EdgeTopology* t, uint32_t edge, const uint32_t** out, uint32_t* count) {
  if (!t) return edge_topology_detail::Nothing(out, count);
  return edge_topology_detail::List_of(t->edge_face_offsets, t->edge_faces, t->edge_count, edge, out, count);
}
inline int EdgeTopology_vertex_faces(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count) {
  if (!t) return edge_topology_detail::Nothing(out, count);
  return edge_topology_detail::List_of(t->point_face_offsets, t->point_faces, t->point_count, point, out, count);
}
inline int EdgeTopology_vertex_edges(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count) {
  if (!t) return edge_topology_detail::Nothing(out, count);
  return edge_topology_detail::List_of(t->point_edge_offsets, t->point_edges, t->point_count, point, out, count);
}

// The two points of an edge (lower first) into *a and *b, each zeroed when
// the edge is not there. Also returns a pointer to the pair inside `edges`,
// or null when the edge is out of range or neither output was asked for.
inline const uint32_t* EdgeTopology_edge_points(const EdgeTopology* t, uint32_t edge, uint32_t* a, uint32_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (!t || edge >= t->edge_count || !t->edges.data || t->edges.count < 2 * uint64_t{edge} + 2) return nullptr;
  const uint32_t* pair = reinterpret_cast<const uint32_t*>(t->edges.data) + 2 * uint64_t{edge};
  if (a) *a = pair[0];
  if (b) *b = pair[1];
  return a || b ? pair : nullptr;
}

// Open edges (a single face entry), in edge order; empty for null.
IntArray EdgeTopology_boundary_edges(const EdgeTopology* t);

// ------------------------------------------------------------- domain counts

// How many elements a domain has (see kGeometryDomain*); edges are counted
// on the cached topology if valid, else on a temporary build (0 when that
// fails). 0 for null or an unknown domain.
uint64_t Geometry_element_count(const Geometry* g, int domain);
// Returns the named attribute with this type and domain, one element per
// element of the domain: created if absent or of a different type, resized
// if its length is off. Null for null input, a domain outside
// kGeometryDomain*, or a resize that fails.
AttributeEntry* Geometry_ensure_attribute(Geometry* g, const char* name, int type, int domain);
// Resizes each mesh-domain attribute to its domain's current count. Stops
// with 0 at the first failure (those already done stay done); 0 for null.
[[nodiscard]] int Geometry_resize_attributes(Geometry* g);

// ------------------------------------------------------------- scratch

// Bytes the calling thread's builder scratch holds (diagnostics and tests).
uint64_t EdgeTopology_scratch_bytes();

// What the builders have done on the calling thread since it started: the
// builds it began (of any kind, cached or not) and the corners they read
// (diagnostics and tests).
struct EdgeTopologyWork {
  uint64_t builds;
  uint64_t corners;
};
EdgeTopologyWork EdgeTopology_thread_work();
// The same summed over every thread of the process: the builds a call
// started wherever its work ran (a merge may run on the pool).
EdgeTopologyWork EdgeTopology_process_work();

}  // namespace brim
