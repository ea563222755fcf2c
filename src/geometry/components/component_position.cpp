// Where a component of a mesh sits, and read-only views of the indices that
// place a face or an edge.
#include "geometry/components/components_internal.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"

namespace brim {

namespace {

// Answers where a component sits by sending each kind to its own lookup, and hands out index views
// that point into existing arrays. Indices are checked against the mesh's counts before they are
// used to read, and a failed check gives the origin or an empty view. Edge queries go through the
// topology; the corner and face-corner lookups read the mesh's arrays directly.
Vec3 Point_position(const Geometry* g, uint64_t p) {
  return p < Geometry_point_count(g) ? VectorArray_get(&g->positions, p) : Vec3{0, 0, 0};
}

Vec3 Edge_midpoint(Geometry* g, uint32_t edge) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  uint32_t a = 0, b = 0;
  if (!t || !EdgeTopology_edge_points(t, edge, &a, &b)) return Vec3{0, 0, 0};
  const uint64_t n = Geometry_point_count(g);
  // The ends come from the topology but index the position arrays, so they are checked against the
  // point count as well.
  if (a >= n || b >= n) return Vec3{0, 0, 0};
  const Vec3 pa = VectorArray_get(&g->positions, a), pb = VectorArray_get(&g->positions, b);
  return Vec3{(pa.x + pb.x) * 0.5f, (pa.y + pb.y) * 0.5f, (pa.z + pb.z) * 0.5f};
}

// Each face centre weighs the same whatever the face's size: centres at x = 0, 0 and 3 give x = 1.
Vec3 Shell_center(Geometry* g, uint32_t shell) {
  Vec3 sum{0, 0, 0};
  const uint64_t n = Component_visit_shell(g, shell, [&](uint32_t face) {
    const Vec3 c = MeshOps_face_center(g, face);
    sum.x += c.x;
    sum.y += c.y;
    sum.z += c.z;
  });
  if (n == 0) return Vec3{0, 0, 0};
  const float count = static_cast<float>(n);
  return Vec3{sum.x / count, sum.y / count, sum.z / count};
}

// Layout is read from the channel length alone, so a uv channel that is
// switched off (has_uvs clear) still answers.
Vec3 Corner_uv(const Geometry* g, uint64_t corner) {
  if (corner >= Geometry_corner_count(g)) return Vec3{0, 0, 0};
  const uint64_t nuv = g->uvs.x.data ? g->uvs.x.count : 0;
  // Tested before the per-point layout, so a mesh with equally many corners and points is read per
  // corner. With 24 corners and 8 points, 24 uvs are read directly, 8 through corner_points, and
  // 10 give the origin.
  if (nuv == Geometry_corner_count(g)) return VectorArray_get(&g->uvs, corner);
  if (nuv == Geometry_point_count(g)) {
    const uint32_t p = static_cast<uint32_t>(g->corner_points.data[corner]);
    // The unsigned cast turns a negative point index into a huge one, which this test rejects.
    if (p < nuv) return VectorArray_get(&g->uvs, p);
  }
  return Vec3{0, 0, 0};
}

}  // namespace

Vec3 Geometry_component_position(Geometry* g, uint32_t kind, uint32_t index) {
  if (!g) return Vec3{0, 0, 0};
  switch (kind) {
    case kComponentPoint:
      return Point_position(g, index);
    case kComponentEdge:
      return Edge_midpoint(g, index);
    case kComponentFace:
      return MeshOps_face_center(g, index);
    case kComponentShell:
      return Shell_center(g, index);
    case kComponentCorner:
      return Corner_uv(g, index);
    default:
      return Vec3{0, 0, 0};
  }
}

GeometryIndexView Geometry_edge_points_view(Geometry* g, uint32_t edge) {
  const EdgeTopology* t = g ? Geometry_edge_topology(g) : nullptr;
  uint32_t a = 0, b = 0;
  // The view uses the returned pointer; a and b are locals that only satisfy the call and end with
  // it.
  const uint32_t* pair = t ? EdgeTopology_edge_points(t, edge, &a, &b) : nullptr;
  return pair ? GeometryIndexView{pair, 2} : GeometryIndexView{nullptr, 0};
}

GeometryIndexView Geometry_face_corners_view(const Geometry* g, uint32_t face) {
  if (!g || face >= Geometry_face_count(g)) return GeometryIndexView{nullptr, 0};
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  // A face's corners run from its own offset up to the next, so the array needs one entry more
  // than there are faces. Offsets 0, 4, 7 give face 1 the three corners from 4 to 6.
  const uint32_t a = off[face], b = off[face + 1];
  // Without the first test b - a would wrap to a huge count; the second keeps the view inside the
  // corner array.
  if (b < a || b > Geometry_corner_count(g)) return GeometryIndexView{nullptr, 0};
  return GeometryIndexView{reinterpret_cast<const uint32_t*>(g->corner_points.data) + a, b - a};
}

}  // namespace brim
