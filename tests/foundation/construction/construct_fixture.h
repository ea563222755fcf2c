// Records for the construction and export suites: indexed meshes built in
// code, the set of triangles a record describes by position, and a
// closedness test on a record with its merge pairs applied.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "foundation/geometry/boolean/solid/solid.h"
#include "geometry/triangulate/triangulate.h"
#include "foundation/solid/solid_fixture.h"

namespace brim_boolean::test {

// Stride 3, one run, no merges.
inline SolidMesh Mesh_from(const Triangles& t) {
  SolidMesh m;
  for (const linalg::double3& p : t.points) m.vertex_data.insert(m.vertex_data.end(), {p.x, p.y, p.z});
  for (int c : t.corners) m.triangles.push_back(static_cast<uint64_t>(c));
  return m;
}

// The unit corner tetrahedron, wound outwards.
inline Triangles Tetra(linalg::double3 at = {0, 0, 0}, double size = 1.0) {
  Triangles t;
  t.points = {at, at + linalg::double3{size, 0, 0}, at + linalg::double3{0, size, 0}, at + linalg::double3{0, 0, size}};
  t.corners = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return t;
}

using Point = std::array<double, 3>;
using TriangleKey = std::array<Point, 3>;

// Each triangle as its three corner positions, rotated so the smallest
// comes first (the winding stays).
inline std::multiset<TriangleKey> Triangle_set(const std::vector<Point>& pos, const std::vector<uint64_t>& corners) {
  std::multiset<TriangleKey> out;
  for (uint64_t f = 0; f + 2 < corners.size(); f += 3) {
    TriangleKey k{pos[corners[f]], pos[corners[f + 1]], pos[corners[f + 2]]};
    const auto lowest = std::min_element(k.begin(), k.end()) - k.begin();
    std::rotate(k.begin(), k.begin() + lowest, k.end());
    out.insert(k);
  }
  return out;
}

inline std::vector<Point> Positions_of(const SolidMesh& m) {
  std::vector<Point> pos;
  for (uint64_t i = 0; i + 2 < m.vertex_data.size(); i += m.stride)
    pos.push_back({m.vertex_data[i], m.vertex_data[i + 1], m.vertex_data[i + 2]});
  return pos;
}

inline std::multiset<TriangleKey> Triangle_set(const SolidMesh& m) { return Triangle_set(Positions_of(m), m.triangles); }

// With the merge pairs applied, every directed edge occurs once and its
// reverse once.
inline bool Closed(const SolidMesh& m) {
  std::vector<uint64_t> map(m.vertex_data.size() / m.stride);
  for (uint64_t i = 0; i < map.size(); ++i) map[i] = i;
  for (uint64_t k = 0; k < m.merge_from.size(); ++k) map[m.merge_from[k]] = m.merge_to[k];
  std::map<std::pair<uint64_t, uint64_t>, int> directed;
  for (uint64_t f = 0; f + 2 < m.triangles.size(); f += 3)
    for (uint64_t k = 0; k < 3; ++k) ++directed[{map[m.triangles[f + k]], map[m.triangles[f + (k + 1) % 3]]}];
  for (const auto& [e, n] : directed) {
    if (n != 1) return false;
    const auto twin = directed.find({e.second, e.first});
    if (twin == directed.end() || twin->second != 1) return false;
  }
  return !directed.empty();
}

// Corner positions of a polygon mesh as a record: faces cut into
// triangles, every point joined to the first point at its position.
inline SolidMesh Record_of(const brim::Geometry& g) {
  SolidMesh m;
  std::map<std::tuple<float, float, float>, uint64_t> first;
  for (uint64_t i = 0; i < g.positions.count; ++i) {
    const brim::Vec3 p = brim::VectorArray_get(&g.positions, i);
    m.vertex_data.insert(m.vertex_data.end(), {p.x, p.y, p.z});
    auto [it, fresh] = first.emplace(std::make_tuple(p.x, p.y, p.z), i);
    if (!fresh) {
      m.merge_from.push_back(i);
      m.merge_to.push_back(it->second);
    }
  }
  // Ear-clipped rather than fanned: the annulus caps of the tubes are not
  // convex, and a fan of one would overlap itself.
  brim::IntArray tris = brim::MeshOps_triangle_vertex_indices(&g, 2, nullptr);
  for (uint64_t i = 0; i < tris.count; ++i) m.triangles.push_back(static_cast<uint64_t>(tris.data[i]));
  brim::PodArray_free(brim::AsPod(&tris));
  return m;
}

}  // namespace brim_boolean::test
