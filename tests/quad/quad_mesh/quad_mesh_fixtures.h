// Working meshes prepared from faces built in code, and a brute-force
// check of their half-edge invariants.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "quad/quad_mesh/quad_mesh.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

struct WorkMesh {
  QuadRemeshMesh m{};
  uint32_t status = 0;
  WorkMesh() = default;  // prepare overwrites the zeroed record
  ~WorkMesh() { QuadRemesh_free_work_mesh(&m); }
  WorkMesh(const WorkMesh&) = delete;
  WorkMesh& operator=(const WorkMesh&) = delete;
  uint32_t corner(uint32_t h) const { return static_cast<uint32_t>(m.mesh.corner_points.data[h]); }
};

inline uint32_t Work_prepare(WorkMesh& w, const Geometry* g, QuadRemeshBudget* budget = nullptr) {
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  QuadRemeshBudget local;
  QuadRemeshBudget_init(&local, 0);
  w.status = QuadRemesh_prepare(g, &o, budget ? budget : &local, &w.m);
  return w.status;
}

// Every invariant of a prepared mesh, checked against brute force: each
// undirected edge has one or two half-edges, twins are the reversed
// half-edge, no two triangles share a vertex set, every vertex is used and
// vertex_halfedge follows its rule. A triangle cut loose takes fresh
// copies of all three points, so with `allow_orphans` a point only that
// triangle used may stay behind unused (with no half-edge).
inline void Expect_work_invariants(const WorkMesh& w, bool allow_orphans = false) {
  const QuadRemeshMesh& m = w.m;
  ASSERT_EQ(m.halfedge_count, 3 * m.triangle_count);
  ASSERT_EQ(Geometry_face_count(&m.mesh), m.triangle_count);
  ASSERT_EQ(Geometry_point_count(&m.mesh), m.vertex_count);
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> directed;
  std::set<std::array<uint32_t, 3>> sets;
  std::vector<int> used(m.vertex_count, 0);
  for (uint32_t t = 0; t < m.triangle_count; ++t) {
    std::array<uint32_t, 3> s{w.corner(3 * t), w.corner(3 * t + 1), w.corner(3 * t + 2)};
    for (uint32_t v : s) used[v] = 1;
    std::sort(s.begin(), s.end());
    EXPECT_TRUE(s[0] != s[1] && s[1] != s[2]) << "triangle " << t;
    EXPECT_TRUE(sets.insert(s).second) << "duplicate triangle " << t;
    for (uint32_t k = 0; k < 3; ++k) directed[{w.corner(3 * t + k), w.corner(3 * t + (k + 1) % 3)}].push_back(3 * t + k);
  }
  for (uint32_t v = 0; v < m.vertex_count; ++v) EXPECT_TRUE(used[v] || allow_orphans) << "unused vertex " << v;
  for (uint32_t h = 0; h < m.halfedge_count; ++h) {
    const QuadRemeshHalfedge& e = m.halfedges[h];
    const uint32_t a = w.corner(h), b = w.corner(h - h % 3 + (h % 3 + 1) % 3);
    EXPECT_EQ(e.vertex, a);
    EXPECT_EQ(e.face, h / 3);
    EXPECT_EQ(e.corner, h);
    EXPECT_EQ(e.next, h - h % 3 + (h % 3 + 1) % 3);
    EXPECT_EQ(e.prev, h - h % 3 + (h % 3 + 2) % 3);
    const size_t same = directed[{a, b}].size();
    EXPECT_LE(same, 1u) << "two half-edges run the same way";
    const auto it = directed.find({b, a});
    const size_t reversed = it == directed.end() ? 0 : it->second.size();
    if (reversed == 1) {
      EXPECT_EQ(e.twin, it->second[0]);
      EXPECT_EQ(e.boundary, 0);
    } else {
      EXPECT_EQ(reversed, 0u);
      EXPECT_EQ(e.twin, kQuadNone);
      EXPECT_EQ(e.boundary, 1);
    }
  }
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    uint32_t expect = kQuadNone;
    for (uint32_t h = 0; h < m.halfedge_count; ++h) {
      if (m.halfedges[h].vertex != v) continue;
      if (expect == kQuadNone || m.halfedges[h].boundary) expect = h;
    }
    EXPECT_EQ(m.vertex_halfedge[v], expect) << "vertex " << v;
  }
}

}  // namespace brim::test
