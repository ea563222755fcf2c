// Inline reads of the edge topology and a few vector helpers for the carve's
// hot loops: the same answers as the geometry/topology queries (bounds
// checks included), without a call per edge or point.
#pragma once

#include <cmath>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/math/math.h"

namespace brim {

namespace carve_topology_detail {

inline int List_of(const IntArray& offsets, const IntArray& list, uint64_t items, uint32_t index, const uint32_t** out,
                   uint32_t* count) {
  *out = nullptr;
  *count = 0;
  if (index >= items || !offsets.data || offsets.count < uint64_t{index} + 2) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(offsets.data);
  const uint32_t start = off[index], end = off[index + 1];
  if (start > end || end > list.count) return 0;
  *out = list.data ? reinterpret_cast<const uint32_t*>(list.data) + start : nullptr;
  *count = end - start;
  return 1;
}

}  // namespace carve_topology_detail

inline int Carve_edge_faces(const EdgeTopology* t, uint32_t edge, const uint32_t** out, uint32_t* count) {
  if (!t) return *out = nullptr, *count = 0, 0;
  return carve_topology_detail::List_of(t->edge_face_offsets, t->edge_faces, t->edge_count, edge, out, count);
}

inline int Carve_vertex_faces(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count) {
  if (!t) return *out = nullptr, *count = 0, 0;
  return carve_topology_detail::List_of(t->point_face_offsets, t->point_faces, t->point_count, point, out, count);
}

inline int Carve_vertex_edges(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count) {
  if (!t) return *out = nullptr, *count = 0, 0;
  return carve_topology_detail::List_of(t->point_edge_offsets, t->point_edges, t->point_count, point, out, count);
}

// The edge's two points, both 0 for an edge out of range.
inline void Carve_edge_points(const EdgeTopology* t, uint32_t edge, uint32_t* a, uint32_t* b) {
  *a = 0;
  *b = 0;
  if (!t || edge >= t->edge_count || !t->edges.data || t->edges.count < 2 * uint64_t{edge} + 2) return;
  const uint32_t* pair = reinterpret_cast<const uint32_t*>(t->edges.data) + 2 * uint64_t{edge};
  *a = pair[0];
  *b = pair[1];
}

inline double Carve_length(Vec3d v) { return std::sqrt(Vec3d_length_sq(v)); }

}  // namespace brim
