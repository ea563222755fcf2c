// What the edge-topology builders share: the per-thread scratch and
// the steps both build paths use.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

// One thread's growable builder buffers (pointer + capacity in elements).
// They only grow and are freed when the thread ends. A parallel build hands
// the starting thread's buffers to the workers by pointer.
struct TopologyScratch {
  uint64_t* keys = nullptr;  // serial table keys / parallel occurrence keys
  uint64_t keys_capacity = 0;
  uint32_t* values = nullptr;  // hash table values
  uint64_t values_capacity = 0;
  uint8_t* occupied = nullptr;  // serial table slot occupancy
  uint64_t occupied_capacity = 0;
  uint32_t* edge_counts = nullptr;  // per edge: occurrences, then cursors
  uint64_t edge_counts_capacity = 0;
  uint32_t* occurrence_faces = nullptr;  // parallel: face of each occurrence
  uint64_t occurrence_faces_capacity = 0;
  uint32_t* occurrence_edges = nullptr;  // parallel: bucket-local edge of each occurrence
  uint64_t occurrence_edges_capacity = 0;
  uint16_t* corner_buckets = nullptr;  // parallel: bucket of each corner's edge
  uint64_t corner_buckets_capacity = 0;
  uint32_t* chunk_rows = nullptr;  // parallel: each chunk's first write position per bucket
  uint64_t chunk_rows_capacity = 0;
  uint32_t* point_cursors = nullptr;  // per point: fill position of its face or edge list
  uint64_t point_cursors_capacity = 0;
  uint32_t* cursors = nullptr;  // parallel: chunk bounds, unique counts, bases
  uint64_t cursors_capacity = 0;
  uint64_t* table_offsets = nullptr;  // parallel: 1,025 bucket table offsets
  uint64_t table_offsets_capacity = 0;
  uint64_t builds = 0;         // builds this thread started
  uint64_t built_corners = 0;  // corners those builds read

  TopologyScratch() = default;
  TopologyScratch(const TopologyScratch&) = delete;
  TopologyScratch& operator=(const TopologyScratch&) = delete;
  ~TopologyScratch();
};

// The calling thread's scratch.
TopologyScratch* TopologyScratch_get();
// Adds one build of this many corners to the process-wide counts.
void TopologyWork_count_process(uint64_t corners);

// Heap_reserve_doubling for scratch arrays: a block that grows past a few
// large pages asks the system for large pages, since the builders touch
// hundreds of megabytes of fresh scratch on a first large build.
void TopologyScratch_prefer_large_pages(void* data, uint64_t bytes);
// PodArray_resize for the record's 4-byte lists, with the same large-page
// request for a block that is new or grown.
[[nodiscard]] inline int EdgeTopology_resize_list(IntArray* a, uint64_t n) {
  const int32_t* was = a->data;
  if (!PodArray_resize(AsPod(a), n)) return 0;
  if (a->data != was) TopologyScratch_prefer_large_pages(a->data, n * sizeof(int32_t));
  return 1;
}
template <class T>
[[nodiscard]] int TopologyScratch_reserve(T** data, uint64_t* capacity, uint64_t need) {
  if (need <= *capacity && *data) return 1;
  if (!Heap_reserve_doubling(data, capacity, need)) return 0;
  TopologyScratch_prefer_large_pages(*data, *capacity * sizeof(T));
  return 1;
}

// The mesh as the builders read it. Face sizes come from the offsets but
// are clamped: a non-increasing pair means an empty face, and a face never
// runs past the corner list, whatever the offsets say.
struct TopologySource {
  const uint32_t* face_offsets;
  const uint32_t* corner_points;
  uint64_t face_count;
  uint64_t corner_count;
  uint64_t point_count;
};
TopologySource TopologySource_of(const Geometry* g);

inline uint32_t TopologySource_face_size(const TopologySource& m, uint64_t f) {
  const uint32_t lo = m.face_offsets[f];
  const uint32_t hi = m.face_offsets[f + 1];
  if (hi <= lo || lo >= m.corner_count) return 0;
  const uint64_t room = m.corner_count - lo;
  return static_cast<uint32_t>(hi - lo < room ? hi - lo : room);
}

inline const uint32_t* U32(const IntArray& a) { return reinterpret_cast<const uint32_t*>(a.data); }
inline uint32_t* U32(IntArray& a) { return reinterpret_cast<uint32_t*>(a.data); }

// Small meshes: a single hash table over all face edges, numbering edges
// in the order they are met. Edge-face lists come for free here, so they
// are always filled. 1, or 0 when scratch cannot grow.
// With mark_first, the corner_edges entry of each edge's first corner
// carries kFirstCorner.
[[nodiscard]] int EdgeTopology_build_serial(const TopologySource& m, EdgeTopology* t, TopologyScratch* s,
                                            bool all_triangles, bool mark_first);

// Whether every face of the offsets has exactly three corners.
bool TopologySource_all_triangles(const uint32_t* fco, uint64_t faces);

// The bucketed edge pass behind EdgeTopology_build_parallel, for a mesh
// whose face corner offsets are filled and whose corner sum is in the
// parallel range; `all_triangles` picks the three-corner loops.
[[nodiscard]] int EdgeTopology_build_buckets(const TopologySource& m, EdgeTopology* t, TopologyScratch* s,
                                             bool all_triangles, int with_edge_faces, int with_lookup,
                                             bool mark_first);

// Marks "no edge" in corner_edges for corners of faces under 2 corners.
inline constexpr uint32_t kNoEdge = 0xFFFFFFFFu;

// While a full build runs, the top bit of a corner_edges entry marks the
// corner where its edge first appears, so the per-point lists can visit
// each edge once in corner order, next to its points. It needs edge
// numbers below 2^31, which any mesh of fewer corners has.
inline constexpr uint32_t kFirstCorner = 0x80000000u;
inline constexpr uint64_t kMaxMarkedCorners = (uint64_t{1} << 31) - 1;

}  // namespace brim
