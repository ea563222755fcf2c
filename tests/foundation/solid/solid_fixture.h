// Small solids built in code for the mesh-model suites: positions and
// corner triples straight into a Solid::Impl, paired by build_halfedges,
// with one source record per triangle of run 1.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

#include "foundation/geometry/boolean/solid/solid.h"
#include "support/random.h"
#include "support/shapes.h"

namespace brim_boolean::test {

struct Triangles {
  std::vector<linalg::double3> points;
  std::vector<int> corners;  // three per triangle
  uint64_t triangles() const { return corners.size() / 3; }
};

inline Triangles Triangles_from(const brim::test::TriMesh& m) {
  Triangles t;
  for (const brim::Vec3& p : m.points) t.points.push_back({p.x, p.y, p.z});
  for (uint32_t c : m.corners) t.corners.push_back(static_cast<int>(c));
  return t;
}

// The solid's positions, one source record per triangle (mesh id 1, patch
// id = triangle index) and paired halfedges. vertex_count pads the
// positions with far-away unused points (it picks the pairing method);
// props, when given, are separate corner triples.
inline void Solid_pair(Solid::Impl& s, const Triangles& t, uint64_t vertex_count = 0,
                       const std::vector<int>& prop_corners = {}) {
  s.positions = Vec<linalg::double3>(std::max<uint64_t>(vertex_count, t.points.size()));
  for (uint64_t i = 0; i < s.positions.size(); ++i)
    s.positions[i] = i < t.points.size() ? t.points[i] : linalg::double3{1e6, 1e6, 1e6};
  s.provenance.tri_sources = Vec<TriSource>(t.triangles());
  for (uint64_t f = 0; f < t.triangles(); ++f) s.provenance.tri_sources[f] = {1, 1, -1, static_cast<int>(f)};
  s.provenance.runs[1] = RunInfo{};
  if (prop_corners.empty()) {
    s.build_halfedges({t.corners.data(), t.corners.size()}, {});
  } else {
    s.build_halfedges({prop_corners.data(), prop_corners.size()}, {t.corners.data(), t.corners.size()});
  }
}

inline std::vector<int> Copy(const SharedVec<int>& v) { return {v.data(), v.data() + v.size()}; }

// The same surface under a random vertex numbering, triangle order and
// corner rotation.
inline Triangles Shuffled(const Triangles& in, uint64_t seed) {
  brim::test::Rng rng(seed);
  const uint64_t v = in.points.size(), n = in.triangles();
  std::vector<int> relabel(v);
  std::iota(relabel.begin(), relabel.end(), 0);
  for (uint64_t i = v; i > 1; --i) std::swap(relabel[i - 1], relabel[rng.below(static_cast<uint32_t>(i))]);
  std::vector<int> tri_order(n);
  std::iota(tri_order.begin(), tri_order.end(), 0);
  for (uint64_t i = n; i > 1; --i) std::swap(tri_order[i - 1], tri_order[rng.below(static_cast<uint32_t>(i))]);
  Triangles out;
  out.points.resize(v);
  for (uint64_t i = 0; i < v; ++i) out.points[static_cast<uint64_t>(relabel[i])] = in.points[i];
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t f = static_cast<uint64_t>(tri_order[k]);
    const uint32_t r = rng.below(3);
    for (uint32_t i = 0; i < 3; ++i) out.corners.push_back(relabel[static_cast<uint64_t>(in.corners[3 * f + (i + r) % 3])]);
  }
  return out;
}

// n closed tetrahedra on random vertices of a pool of v, no vertex triple
// used twice, so edges may carry many triangles but no face is doubled.
inline Triangles Tetra_soup(uint32_t n, uint32_t v, uint64_t seed) {
  brim::test::Rng rng(seed);
  Triangles out;
  out.points.resize(v);
  for (uint32_t i = 0; i < v; ++i) out.points[i] = {rng.uniform_double(), rng.uniform_double(), rng.uniform_double()};
  std::set<std::array<int, 3>> used;
  auto key = [](int a, int b, int c) {
    std::array<int, 3> k{a, b, c};
    std::sort(k.begin(), k.end());
    return k;
  };
  while (out.triangles() < 4u * n) {
    int q[4];
    for (int& x : q) x = static_cast<int>(rng.below(v));
    if (q[0] == q[1] || q[0] == q[2] || q[0] == q[3] || q[1] == q[2] || q[1] == q[3] || q[2] == q[3]) continue;
    const int faces[4][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}, {q[0], q[3], q[1]}, {q[1], q[3], q[2]}};
    bool clash = false;
    for (const auto& f : faces) clash |= used.count(key(f[0], f[1], f[2])) != 0;
    if (clash) continue;
    for (const auto& f : faces) {
      used.insert(key(f[0], f[1], f[2]));
      out.corners.insert(out.corners.end(), {f[0], f[1], f[2]});
    }
  }
  return out;
}

}  // namespace brim_boolean::test
