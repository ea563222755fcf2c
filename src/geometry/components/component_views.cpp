// Read-only views of a face's corners and an edge's two points.
#include "geometry/components/components.h"
#include "geometry/topology/edge_topology.h"

namespace brim {

// Wraps pointers into the topology and the corner array as views without copying any indices, so a
// view lasts only as long as the array behind it.
GeometryIndexView Geometry_edge_points_view(Geometry* g, uint32_t edge) {
  const EdgeTopology* t = g ? Geometry_edge_topology(g) : nullptr;
  uint32_t a = 0, b = 0;
  const uint32_t* pair = t ? EdgeTopology_edge_points(t, edge, &a, &b) : nullptr;
  return pair ? GeometryIndexView{pair, 2} : GeometryIndexView{nullptr, 0};
}

GeometryIndexView Geometry_face_corners_view(const Geometry* g, uint32_t face) {
  if (!g || face >= Geometry_face_count(g)) return GeometryIndexView{nullptr, 0};
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t a = off[face], b = off[face + 1];
  if (b < a || b > Geometry_corner_count(g)) return GeometryIndexView{nullptr, 0};
  // A face with equal offsets gets count 0 but a pointer that need not be null, so callers should
  // test the count.
  return GeometryIndexView{reinterpret_cast<const uint32_t*>(g->corner_points.data) + a, b - a};
}

}  // namespace brim
