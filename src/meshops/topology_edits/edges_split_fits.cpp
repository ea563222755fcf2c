// The size a split would reach, worked out before any pass runs: every
// pass halves every piece, so the growth is exponential in the cut count.
#include <algorithm>

#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/heap/heap.h"

namespace brim {

bool MeshOps_edges_split_fits(Geometry* g, const IntArray* edges, int32_t cut_count) {
  if (!g || !edges || edges->count == 0 || Geometry_point_count(g) == 0) return true;
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0) return true;  // the split itself does nothing then
  const uint64_t n = t->edge_count;
  HeapScope scope;
  uint8_t* listed = scope.calloc_array<uint8_t>(n);
  if (!listed) return false;
  uint64_t distinct = 0;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e < n && !listed[e]) listed[e] = 1, ++distinct;
  }
  if (distinct == 0) return true;
  uint64_t on_listed = 0;  // corners whose edge to the next corner is listed
  const uint64_t ce = t->corner_edges.count;
  for (uint64_t c = 0; c < ce; ++c) {
    const uint32_t e = static_cast<uint32_t>(t->corner_edges.data[c]);
    on_listed += e < n && listed[e];
  }
  const int32_t cuts = cut_count < 1 ? 1 : cut_count;
  if (cuts >= 63) return false;  // 2^cuts - 1 new points per edge alone is too many
  const uint64_t per_piece = (uint64_t{1} << cuts) - 1;
  uint64_t added_points = 0, added_corners = 0;
  if (__builtin_mul_overflow(distinct, per_piece, &added_points) ||
      __builtin_mul_overflow(on_listed, per_piece, &added_corners))
    return false;
  const uint64_t points = Geometry_point_count(g), corners = Geometry_corner_count(g);
  return added_points <= kGeometryIndexMax - std::min(points, kGeometryIndexMax) &&
         added_corners <= kGeometryIndexMax - std::min(corners, kGeometryIndexMax) &&
         Geometry_face_count(g) <= kGeometryIndexMax;
}

}  // namespace brim
