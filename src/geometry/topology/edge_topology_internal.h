// What the edge-topology builders share: the per-thread scratch and
// the steps both build paths use.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"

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
  uint32_t* occurrence_corners = nullptr;  // parallel: corner of each occurrence
  uint64_t occurrence_corners_capacity = 0;
  uint32_t* point_face_counts = nullptr;  // per point, then cursors
  uint64_t point_face_counts_capacity = 0;
  uint32_t* point_edge_counts = nullptr;
  uint64_t point_edge_counts_capacity = 0;
  uint32_t* cursors = nullptr;  // parallel: chunk bounds, unique counts, bases
  uint64_t cursors_capacity = 0;
  uint64_t* table_keys = nullptr;  // parallel: keys of the bucket tables
  uint64_t table_keys_capacity = 0;
  uint64_t* table_offsets = nullptr;  // parallel: 1,025 bucket table offsets
  uint64_t table_offsets_capacity = 0;

  TopologyScratch() = default;
  TopologyScratch(const TopologyScratch&) = delete;
  TopologyScratch& operator=(const TopologyScratch&) = delete;
  ~TopologyScratch();
};

// The calling thread's scratch.
TopologyScratch* TopologyScratch_get();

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
[[nodiscard]] int EdgeTopology_build_serial(const TopologySource& m, EdgeTopology* t, TopologyScratch* s,
                                            bool all_triangles);

// Marks "no edge" in corner_edges for corners of faces under 2 corners.
inline constexpr uint32_t kNoEdge = 0xFFFFFFFFu;

}  // namespace brim
