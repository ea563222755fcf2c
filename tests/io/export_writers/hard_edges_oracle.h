// The normals a mesh shaded flat or by angle should show, worked out from
// its faces alone: unit face normals, the corners of a point grouped across
// its edges that are not hard, each group taking the normalised sum of its
// faces' normals. Shared by the tests that read saved meshes back.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "support/shapes.h"

namespace hard_edges_oracle {

using namespace brim;

using D3 = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

inline D3 Sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline D3 Cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline D3 Unit(const D3& a) {
  const double l = std::sqrt(Dot(a, a));
  return l > 0 ? D3{a[0] / l, a[1] / l, a[2] / l} : a;
}

// The normals a mesh should show: per face and corner, and how many
// distinct (point, group) pairs that makes.
struct Expected {
  std::vector<D3> points;
  test::FaceList faces;
  std::vector<std::vector<D3>> normals;
  size_t groups = 0;
};

// Every edge hard when `flat`, else an edge of exactly two faces whose unit
// normals meet at more than `degrees`.
inline Expected Expect(const test::PolyMesh& m, bool flat, double degrees) {
  Expected e;
  for (const Vec3& p : m.points) e.points.push_back({p.x, p.y, p.z});
  e.faces = m.faces;
  std::vector<D3> fn;
  for (const auto& f : m.faces) {
    D3 n{0, 0, 0};
    for (size_t i = 0; i < f.size(); ++i) {
      const D3 c = Cross(e.points[f[i]], e.points[f[(i + 1) % f.size()]]);
      for (int k = 0; k < 3; ++k) n[k] += c[k];
    }
    fn.push_back(Unit(n));
  }
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> edge_faces;
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    const auto& c = m.faces[f];
    for (size_t i = 0; i < c.size(); ++i) {
      const uint32_t a = c[i], b = c[(i + 1) % c.size()];
      edge_faces[{std::min(a, b), std::max(a, b)}].push_back(f);
    }
  }
  const double limit = std::cos(degrees * kPi / 180.0);
  auto hard = [&](const std::vector<uint32_t>& faces) {
    return flat || (faces.size() == 2 && Dot(fn[faces[0]], fn[faces[1]]) < limit);
  };
  // Per point, its faces joined across soft edges (union-find on faces).
  std::vector<uint32_t> parent(m.faces.size());
  std::vector<std::vector<uint32_t>> around(m.points.size());
  for (uint32_t f = 0; f < m.faces.size(); ++f)
    for (uint32_t p : m.faces[f]) around[p].push_back(f);
  std::map<std::pair<uint32_t, uint32_t>, D3> group_normal;  // (point, root face)
  std::vector<std::vector<uint32_t>> root_of(m.faces.size());
  for (uint32_t f = 0; f < m.faces.size(); ++f) root_of[f].assign(m.faces[f].size(), 0);
  for (uint32_t p = 0; p < m.points.size(); ++p) {
    for (uint32_t f : around[p]) parent[f] = f;
    std::function<uint32_t(uint32_t)> find = [&](uint32_t f) { return parent[f] == f ? f : parent[f] = find(parent[f]); };
    for (const auto& [edge, faces] : edge_faces) {
      if ((edge.first != p && edge.second != p) || hard(faces)) continue;
      for (uint32_t f : faces) parent[find(f)] = find(faces[0]);
    }
    for (uint32_t f : around[p]) {
      D3& s = group_normal[{p, find(f)}];
      for (int k = 0; k < 3; ++k) s[k] += fn[f][k];
      for (size_t i = 0; i < m.faces[f].size(); ++i)
        if (m.faces[f][i] == p) root_of[f][i] = find(f);
    }
  }
  e.groups = group_normal.size();
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    e.normals.emplace_back();
    for (size_t i = 0; i < m.faces[f].size(); ++i)
      e.normals.back().push_back(Unit(group_normal[{m.faces[f][i], root_of[f][i]}]));
  }
  return e;
}


}  // namespace hard_edges_oracle
