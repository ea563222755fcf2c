// Meshes with holes for the hole-filling tests, and the checks they share.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/fill_holes/fill_holes.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

// A result freed on scope exit.
struct Filled {
  FillHolesResult r;
  Filled(const Geometry* g, const FillHolesOptions* o = nullptr, const IntArray* edges = nullptr) {
    FillHoles_run_from_edges(&r, g, edges, o);
  }
  ~Filled() { FillHoles_result_free(&r); }
  Filled(const Filled&) = delete;
  Filled& operator=(const Filled&) = delete;
  FillHolesResult* operator->() { return &r; }
};

inline FillHolesOptions Options(int32_t style = -1, uint32_t triangulate = 1) {
  FillHolesOptions o;
  FillHolesOptions_init(&o);
  o.patch_style = style;
  o.triangulate = triangulate;
  return o;
}

inline std::vector<int32_t> Ints(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

// A mesh without some of its faces (points are kept).
inline PolyMesh Without(PolyMesh m, std::vector<uint32_t> drop) {
  std::sort(drop.begin(), drop.end(), std::greater<uint32_t>());
  for (const uint32_t f : drop) m.faces.erase(m.faces.begin() + f);
  return m;
}

// The unit cube without its top face (points 4..7 ring the hole).
inline PolyMesh Cube_points_without_top() { return Without(PolyMesh_cube(), {1}); }

// Cells (i, j) of an nx x ny unit grid, left out.
inline PolyMesh Grid_without(uint32_t nx, uint32_t ny, const std::vector<std::pair<uint32_t, uint32_t>>& cells) {
  std::vector<uint32_t> drop;
  for (auto [i, j] : cells) drop.push_back(j * nx + i);
  return Without(PolyMesh_grid(nx, ny), drop);
}

// A sphere with spherical caps cut away around the given directions.
inline PolyMesh Sphere_with_caps(uint32_t rings, uint32_t segments, const std::vector<Vec3>& centres, float angle) {
  PolyMesh m = PolyMesh_uv_sphere(rings, segments, 1.0);
  std::vector<uint32_t> drop;
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    Vec3 c{0, 0, 0};
    for (uint32_t p : m.faces[f]) c.x += m.points[p].x, c.y += m.points[p].y, c.z += m.points[p].z;
    const float len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    for (const Vec3& d : centres)
      if ((c.x * d.x + c.y * d.y + c.z * d.z) / len > std::cos(angle)) {
        drop.push_back(f);
        break;
      }
  }
  return Without(m, drop);
}

// Edges of g that do not have exactly two faces.
inline uint32_t Open_edges(const Geometry* g) {
  EdgeTopology t;
  EdgeTopology_init(&t);
  if (!EdgeTopology_build(g, &t)) return UINT32_MAX;
  uint32_t open = 0;
  for (uint32_t e = 0; e < t.edge_count; ++e)
    open += t.edge_face_offsets.data[e + 1] - t.edge_face_offsets.data[e] != 2;
  EdgeTopology_free(&t);
  return open;
}

// The boundary edges (one face) whose two points pass `keep`, ascending.
template <class Keep>
IntArray Boundary_edges_where(const Geometry* g, Keep keep) {
  IntArray out;
  PodArray_init(AsPod(&out));
  EdgeTopology t;
  EdgeTopology_init(&t);
  if (EdgeTopology_build(g, &t))
    for (uint32_t e = 0; e < t.edge_count; ++e) {
      if (t.edge_face_offsets.data[e + 1] - t.edge_face_offsets.data[e] != 1) continue;
      const Vec3 a = VectorArray_get(&g->positions, t.edges.data[2 * e]);
      const Vec3 b = VectorArray_get(&g->positions, t.edges.data[2 * e + 1]);
      if (keep(a) && keep(b)) (void)IntArray_push(&out, static_cast<int32_t>(e));
    }
  EdgeTopology_free(&t);
  return out;
}

inline uint32_t Edge_of(const Geometry* g, uint32_t a, uint32_t b) {
  EdgeTopology t;
  EdgeTopology_init(&t);
  uint32_t found = UINT32_MAX;
  if (EdgeTopology_build(g, &t))
    for (uint32_t e = 0; e < t.edge_count; ++e) {
      const uint32_t p = t.edges.data[2 * e], q = t.edges.data[2 * e + 1];
      if ((p == a && q == b) || (p == b && q == a)) found = e;
    }
  EdgeTopology_free(&t);
  return found;
}

}  // namespace brim::test
