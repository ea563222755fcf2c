// The point-ordered extraction against a plain edge-by-edge walk written
// here from the links Wireframe_pair_vertex makes (open chains in edge
// order from their free ends, then the loops), and against the library's
// own edge walk, bit for bit, on meshes that take it and on ones that send
// it back to the edge walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "curves/wireframe/wireframe.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "curves/curves_fixtures.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::FaceList;
using test::Mesh;
using test::PolyMesh;

using test::OwnedCurves;

struct Walked {
  std::vector<uint32_t> ids;
  std::vector<int32_t> offsets{0};
  std::vector<int32_t> closed;
};

// The edge walk step by step: a visited flag per edge, each chain followed
// link by link until it ends, meets a visited edge or returns to its start.
Walked Reference_walk(Geometry* g) {
  Walked w;
  const EdgeTopology* t = Geometry_edge_topology(g);
  const uint64_t points = Geometry_point_count(g);
  if (!t || t->edge_count == 0) return w;
  const uint32_t edges = t->edge_count;
  std::vector<WireEdgeSlot> slots(edges);
  const uint32_t* pairs = reinterpret_cast<const uint32_t*>(t->edges.data);
  for (uint32_t e = 0; e < edges; ++e) slots[e] = {pairs[2 * e], pairs[2 * e + 1], kWireNoLink, kWireNoLink};
  const uint64_t pair_points = std::min<uint64_t>(points, t->point_count);
  for (uint32_t p = 0; p < pair_points; ++p) Wireframe_pair_vertex(t, g, p, slots.data());
  std::vector<bool> visited(edges, false);
  auto walk = [&](uint32_t i, uint32_t s) {
    std::vector<uint32_t> chain{s};
    int32_t closed = 0;
    uint32_t e = i, q = s;
    for (uint64_t steps = 0;; ++steps) {
      if (e >= edges || visited[e]) break;
      visited[e] = true;
      const WireEdgeSlot& slot = slots[e];
      const uint32_t c = slot.a == q ? slot.b : slot.a;
      if (c == s) {
        closed = 1;
        break;
      }
      if (c >= points) break;
      chain.push_back(c);
      const uint32_t next = c == slot.a ? slot.link_a : slot.link_b;
      if (next == kWireNoLink || next >= edges || visited[next] || steps + 1 > edges) break;
      q = c;
      e = next;
    }
    if (chain.size() < 2) return;
    w.ids.insert(w.ids.end(), chain.begin(), chain.end());
    w.offsets.push_back(static_cast<int32_t>(w.ids.size()));
    w.closed.push_back(closed);
  };
  for (uint32_t i = 0; i < edges; ++i) {
    if (visited[i]) continue;
    const WireEdgeSlot& s = slots[i];
    const uint32_t start = s.link_a == kWireNoLink ? s.a : s.link_b == kWireNoLink ? s.b : kWireNoLink;
    if (start == kWireNoLink || start >= points) continue;
    walk(i, start);
  }
  for (uint32_t i = 0; i < edges; ++i)
    if (!visited[i] && slots[i].a < points) walk(i, slots[i].a);
  return w;
}

void Expect_same(const Curves& a, const Curves& b) {
  ASSERT_EQ(Curves_point_count(&a), Curves_point_count(&b));
  const uint64_t n = Curves_point_count(&a);
  for (const auto& [x, y] : {std::pair{&a.positions.x, &b.positions.x}, std::pair{&a.positions.y, &b.positions.y},
                             std::pair{&a.positions.z, &b.positions.z}})
    EXPECT_EQ(std::vector<float>(x->data, x->data + n), std::vector<float>(y->data, y->data + n));
  ASSERT_EQ(a.point_ids.count, b.point_ids.count);
  EXPECT_EQ(std::vector<int32_t>(a.point_ids.data, a.point_ids.data + a.point_ids.count),
            std::vector<int32_t>(b.point_ids.data, b.point_ids.data + b.point_ids.count));
  EXPECT_EQ(std::vector<int32_t>(a.offsets.data, a.offsets.data + a.offsets.count),
            std::vector<int32_t>(b.offsets.data, b.offsets.data + b.offsets.count));
  EXPECT_EQ(std::vector<int32_t>(a.closed.data, a.closed.data + a.closed.count),
            std::vector<int32_t>(b.closed.data, b.closed.data + b.closed.count));
  EXPECT_EQ(a.next_point_id, b.next_point_id);
}

// A torus of quads: every chain is a loop.
PolyMesh Torus(uint32_t around, uint32_t tube) {
  PolyMesh m;
  for (uint32_t i = 0; i < around; ++i)
    for (uint32_t j = 0; j < tube; ++j) {
      const double u = 2 * M_PI * i / around, v = 2 * M_PI * j / tube;
      const double r = 3 + std::cos(v);
      m.points.push_back({float(r * std::cos(u)), float(r * std::sin(u)), float(std::sin(v))});
    }
  for (uint32_t i = 0; i < around; ++i)
    for (uint32_t j = 0; j < tube; ++j) {
      const uint32_t i1 = (i + 1) % around, j1 = (j + 1) % tube;
      m.faces.push_back({i * tube + j, i1 * tube + j, i1 * tube + j1, i * tube + j1});
    }
  return m;
}

PolyMesh Triangles(uint32_t n) {
  PolyMesh m;
  const test::TriMesh t = test::TriMesh_grid(n, n);
  m.points = t.points;
  for (uint32_t i = 0; i < t.triangles(); ++i) m.faces.push_back({t.corners[3 * i], t.corners[3 * i + 1], t.corners[3 * i + 2]});
  return m;
}

// A grid whose points are moved about a little, so that direction pairing
// at its border and seams picks different pairs.
PolyMesh Jittered(uint32_t n) {
  PolyMesh m = test::PolyMesh_grid(n, n);
  uint32_t s = 12345;
  for (Vec3& p : m.points) {
    s = s * 1664525u + 1013904223u;
    p.x += float((s >> 8) % 1000) * 4e-4f;
    s = s * 1664525u + 1013904223u;
    p.z += float((s >> 8) % 1000) * 4e-4f;
  }
  return m;
}

struct PointsCase {
  const char* name;
  PolyMesh mesh;
  bool by_points = true;  // false: sent back to the edge walk
};

std::vector<PointsCase> Cases() {
  std::vector<PointsCase> v;
  v.push_back({"grid40x30", test::PolyMesh_grid(40, 30)});
  v.push_back({"grid300", test::PolyMesh_grid(300, 300)});  // hashed edge numbers, several chunks
  v.push_back({"cube", test::PolyMesh_cube()});
  v.push_back({"torus", Torus(24, 10)});
  v.push_back({"torus_big", Torus(260, 90)});
  v.push_back({"sphere", test::PolyMesh_uv_sphere(12, 16, 1.0)});
  v.push_back({"triangles", Triangles(20)});
  v.push_back({"triangles_big", Triangles(160)});
  v.push_back({"jittered", Jittered(70)});
  // Two triangles sharing one point: the walk comes back to its first point
  // through the other triangle.
  v.push_back({"bowtie", PolyMesh{{{0, 0, 0}, {1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 4, 3}}},
               false});
  // Three quads on one edge.
  v.push_back({"fin", PolyMesh{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {-1, 0, 0}, {-1, 0, 1}, {0, 1, 0}, {0, 1, 1}},
                               {{0, 2, 3, 1}, {0, 1, 5, 4}, {0, 6, 7, 1}}}});
  // A point no face uses, and a quad missing from a grid.
  PolyMesh holed = test::PolyMesh_grid(6, 6);
  holed.points.push_back({9, 9, 9});
  holed.faces.erase(holed.faces.begin() + 14);
  v.push_back({"holed", holed});
  PolyMesh bad = test::PolyMesh_grid(5, 5);
  bad.faces[3][2] = 999;  // a corner past the points
  v.push_back({"corner_past_points", bad, false});
  PolyMesh dup = test::PolyMesh_grid(5, 5);
  dup.faces[7] = {dup.faces[7][0], dup.faces[7][0], dup.faces[7][1], dup.faces[7][2]};  // a zero-length edge
  v.push_back({"zero_length_edge", dup, false});
  // A fan of more spokes than a point's entries can pair.
  PolyMesh hub;
  hub.points.push_back({0, 0, 0});
  const uint32_t spokes = 300;
  for (uint32_t i = 0; i < spokes; ++i) {
    const double a = 2 * M_PI * i / spokes;
    hub.points.push_back({float(std::cos(a)), float(std::sin(a)), 0});
  }
  for (uint32_t i = 0; i < spokes; ++i) hub.faces.push_back({0, 1 + i, 1 + (i + 1) % spokes});
  v.push_back({"hub300", hub, false});
  return v;
}

class WireframePoints : public ::testing::TestWithParam<int> {};

TEST_P(WireframePoints, MatchesTheEdgeWalk) {
  const PointsCase k = Cases()[GetParam()];
  Mesh m;
  test::Mesh_set(m.get(), k.mesh);
  const Walked want = Reference_walk(m.get());
  OwnedCurves got, edge_walk;
  Curves_create_wireframe(m.get(), 0.0f, &got.c);
  Curves_create_wireframe_with(m.get(), 0.0f, &edge_walk.c, UINT64_MAX);
  ASSERT_EQ(got.c.point_ids.count, want.ids.size());
  EXPECT_EQ(std::vector<uint32_t>(got.c.point_ids.data, got.c.point_ids.data + got.c.point_ids.count), want.ids);
  EXPECT_EQ(std::vector<int32_t>(got.c.offsets.data, got.c.offsets.data + got.c.offsets.count), want.offsets);
  EXPECT_EQ(std::vector<int32_t>(got.c.closed.data, got.c.closed.data + got.c.closed.count), want.closed);
  for (uint64_t i = 0; i < want.ids.size(); ++i) {
    const Vec3 p = VectorArray_get(&m->positions, want.ids[i]);
    ASSERT_EQ(got.c.positions.x.data[i], p.x) << i;
    ASSERT_EQ(got.c.positions.y.data[i], p.y) << i;
    ASSERT_EQ(got.c.positions.z.data[i], p.z) << i;
  }
  Expect_same(got.c, edge_walk.c);
  // Whether the point-ordered extraction took the mesh itself.
  OwnedCurves direct;
  const bool took = Wireframe_by_points(m.get(), Geometry_edge_topology(m.get()), 0.0f, &direct.c, nullptr);
  EXPECT_EQ(took, k.by_points);
  if (took) {
    Expect_same(direct.c, edge_walk.c);
    EXPECT_EQ(std::vector<uint32_t>(direct.c.point_ids.data, direct.c.point_ids.data + direct.c.point_ids.count),
              want.ids);
  }
  // With an offset along computed normals.
  OwnedCurves moved, moved_edge_walk;
  Curves_create_wireframe(m.get(), 0.3f, &moved.c);
  Curves_create_wireframe_with(m.get(), 0.3f, &moved_edge_walk.c, UINT64_MAX);
  Expect_same(moved.c, moved_edge_walk.c);
}

INSTANTIATE_TEST_SUITE_P(Table, WireframePoints, ::testing::Range(0, static_cast<int>(Cases().size())),
                         [](const auto& info) { return std::string(Cases()[info.param].name); });

// Pairing, linking and the walks run on the pool in chunks of points: one
// worker and all of them give the same curves, loops included.
TEST(WireframePoints, WorkerCountDoesNotChangeTheResult) {
  for (const PolyMesh& mesh : {Torus(200, 120), Triangles(150), Jittered(160)}) {
    Mesh m;
    test::Mesh_set(m.get(), mesh);
    OwnedCurves serial, pooled;
    const int32_t old = Parallel_set_serial(1);
    Curves_create_wireframe(m.get(), 0.25f, &serial.c);
    Parallel_set_serial(0);
    Curves_create_wireframe(m.get(), 0.25f, &pooled.c);
    Parallel_set_serial(old);
    ASSERT_GT(Curves_point_count(&serial.c), 0u);
    Expect_same(serial.c, pooled.c);
  }
}

}  // namespace
}  // namespace brim
