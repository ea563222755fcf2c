// The serial collapse pipeline end to end: a closed icosphere reaches its
// target exactly and stays a closed sphere, an open grid keeps its corners
// and its outline, results do not depend on the workers, and a refused
// candidate growth leaves every corner on its chain.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "remesh/decimate/collapse/collapse_fixtures.h"
#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_engine.h"
#include "support/alloc_failure.h"
#include "support/mesh_measure.h"

namespace brim {
namespace {

using test::Mesh;
using test::MeshState_of;

// Undirected edge -> (uses a -> b, uses b -> a), by brute force.
std::map<std::pair<int32_t, int32_t>, std::pair<int, int>> Edge_uses(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, std::pair<int, int>> uses;
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    for (int32_t c = lo; c < hi; ++c) {
      const int32_t a = g->corner_points.data[c], b = g->corner_points.data[c + 1 < hi ? c + 1 : lo];
      if (a < b) ++uses[{a, b}].first;
      else ++uses[{b, a}].second;
    }
  }
  return uses;
}

Vec3 Point(const Geometry* g, int32_t i) { return VectorArray_get(&g->positions, static_cast<uint64_t>(i)); }

// The target is ceil(live x ratio) with the float ratio widened to double:
// A closed mesh loses two triangles per collapse, so it stops blocked one
// above an odd distance to its target. The closed-sphere runs below use
// 0.125: at 0.1 and under, a round shape is replaced by a geodesic
// polyhedron instead of being collapsed.
uint64_t Closed_result(uint64_t live, float ratio) {
  const uint64_t target = static_cast<uint64_t>(std::ceil(static_cast<double>(live) * static_cast<double>(ratio)));
  return target + (live - target) % 2;
}

TEST(CollapsePipeline, IcosphereReachesItsTargetClosed) {
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(5, 1.0f));
  ASSERT_EQ(Geometry_face_count(in.get()), 20480u);
  Mesh out;
  Collapse_simplify_into(&out, in.get(), 0.125f);
  const uint64_t faces = Closed_result(20480, 0.125f);
  ASSERT_EQ(faces, 2560u);
  ASSERT_EQ(Geometry_face_count(out.get()), faces);
  const auto uses = Edge_uses(out.get());
  for (const auto& [edge, u] : uses) {
    EXPECT_EQ(u.first, 1) << edge.first << "-" << edge.second;
    EXPECT_EQ(u.second, 1) << edge.first << "-" << edge.second;
  }
  const int64_t v = static_cast<int64_t>(Geometry_point_count(out.get()));
  EXPECT_EQ(v - static_cast<int64_t>(uses.size()) + static_cast<int64_t>(faces), 2);
  // Every face still faces outward: within cos 0.9 of the sphere's normal.
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t* c = out->corner_points.data + out->face_offsets.data[f];
    const Vec3 a = Point(out.get(), c[0]), b = Point(out.get(), c[1]), d = Point(out.get(), c[2]);
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double m[3] = {(a.x + b.x + d.x) / 3.0, (a.y + b.y + d.y) / 3.0, (a.z + b.z + d.z) / 3.0};
    const double cosine = (n[0] * m[0] + n[1] * m[1] + n[2] * m[2]) /
                          std::sqrt((n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
    EXPECT_GE(cosine, 0.9) << "face " << f;
  }
  // Points stay near the unit sphere (the error quadrics keep them there).
  for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
    const Vec3 p = Point(out.get(), static_cast<int32_t>(i));
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0, 0.02);
  }
#if BRIM_TEST_CGAL
  const test::MeasureMesh source = test::MeasureMesh_of(in.get()), ours = test::MeasureMesh_of(out.get());
  EXPECT_TRUE(test::Measure_is_closed(ours));
  EXPECT_TRUE(test::Measure_is_outward(ours));
  EXPECT_FALSE(test::Measure_self_intersects(ours));
  // Within 1.6 x the Hausdorff distance of the peer's quadric collapse to
  // the same count: the fitted sphere holds every kept point on the
  // surface, so the facets sag inside it where the peer's points float a
  // little outside.
  const test::MeasureMesh peer = test::Measure_quadric_collapse(source, 0.125);
  const double diagonal = 2.0 * std::sqrt(3.0);
  const double h_ours = test::Measure_hausdorff(source, ours, 1e-4) / diagonal;
  const double h_peer = test::Measure_hausdorff(source, peer, 1e-4) / diagonal;
  EXPECT_LE(h_ours, 1.6 * h_peer) << "ours " << h_ours << " peer " << h_peer << " with " << peer.triangles.size() / 3;
#endif
}

TEST(CollapsePipeline, OpenGridKeepsCornersAndOneOutline) {
  Mesh in;
  test::Mesh_grid(in.get(), 100, 100, true);
  ASSERT_EQ(Geometry_face_count(in.get()), 20000u);
  Mesh out;
  Collapse_simplify_into(&out, in.get(), 0.1f);
  // Border collapses remove one triangle, so the open grid reaches its
  // target, ceil(20,000 x 0.1f) = 2,001, exactly.
  EXPECT_EQ(Geometry_face_count(out.get()), 2001u);
  std::set<std::pair<float, float>> points;
  for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
    const Vec3 p = Point(out.get(), static_cast<int32_t>(i));
    EXPECT_EQ(p.z, 0.0f);
    points.insert({p.x, p.y});
  }
  for (const auto& corner : {std::pair{0.0f, 0.0f}, {100.0f, 0.0f}, {0.0f, 100.0f}, {100.0f, 100.0f}})
    EXPECT_TRUE(points.count(corner)) << corner.first << ", " << corner.second;
  // Border edges: used once; all on the outline, covering its length, and
  // joined into a single loop.
  const auto uses = Edge_uses(out.get());
  std::map<int32_t, std::vector<int32_t>> next;
  double length = 0;
  for (const auto& [edge, u] : uses) {
    EXPECT_LE(u.first, 1);
    EXPECT_LE(u.second, 1);
    if (u.first + u.second != 1) continue;
    const Vec3 a = Point(out.get(), edge.first), b = Point(out.get(), edge.second);
    const bool on_outline = (a.x == b.x && (a.x == 0.0f || a.x == 100.0f)) || (a.y == b.y && (a.y == 0.0f || a.y == 100.0f));
    EXPECT_TRUE(on_outline) << a.x << "," << a.y << " - " << b.x << "," << b.y;
    length += std::hypot(double{a.x} - b.x, double{a.y} - b.y);
    next[edge.first].push_back(edge.second);
    next[edge.second].push_back(edge.first);
  }
  EXPECT_NEAR(length, 400.0, 1e-9);
  size_t walked = 0;
  int32_t prev = -1, at = next.begin()->first;
  const int32_t start = at;
  do {
    ASSERT_EQ(next[at].size(), 2u);
    const int32_t go = next[at][0] == prev ? next[at][1] : next[at][0];
    prev = at;
    at = go;
    ++walked;
  } while (at != start && walked <= next.size());
  EXPECT_EQ(walked, next.size());
}

TEST(CollapsePipeline, ClosedMeshOneAboveItsTargetStopsBlocked) {
  // 20 triangles at ratio 0.95 give the target 19: every collapse of a
  // closed mesh removes two, so none may run.
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(0, 1.0f));
  Mesh out;
  Collapse_simplify_into(&out, in.get(), 0.95f);
  EXPECT_EQ(Geometry_face_count(out.get()), 20u);
}

TEST(CollapsePipelineWorkerCount, ResultBytesMatchSerialAndPooled) {
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(7, 1.0f));
  ASSERT_EQ(Geometry_face_count(in.get()), 327680u);
  Mesh pooled;
  Collapse_simplify_into(&pooled, in.get(), 0.125f);
  EXPECT_EQ(Geometry_face_count(pooled.get()), Closed_result(327680, 0.125f));
  const int32_t before = Parallel_set_serial(1);
  Mesh serial;
  Collapse_simplify_into(&serial, in.get(), 0.125f);
  Parallel_set_serial(before);
  const auto a = MeshState_of(pooled.get()), b = MeshState_of(serial.get());
  EXPECT_TRUE(a == b) << test::MeshState_difference(a, b);
}

// A full candidate build whose list cannot grow still links every listed
// triangle onto its vertices' chains before it fails.
TEST(CollapsePipeline, RefusedCandidateGrowthKeepsEveryCornerOnItsChain) {
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(3, 1.0f));
  Topology t(in.get(), 0.1f);
  DecimateState& s = t.s;
  // Scramble the chains, empty the list so that it must grow, and have
  // every other scratch block ready so the growth is what gets refused.
  for (uint64_t v = 0; v < s.vertex_count; ++v) s.vertices[v].corner_head = kDecimateNone;
  Heap_free(s.candidates);
  s.candidates = nullptr;
  s.candidate_capacity = s.candidate_count = 0;
  s.live_list = static_cast<uint32_t*>(Heap_alloc_array(s.triangle_count, sizeof(uint32_t)));
  for (uint64_t i = 0; i < s.triangle_count; ++i) s.live_list[i] = static_cast<uint32_t>(i);
  s.live_list_count = s.triangle_count;
  s.edge_set = static_cast<uint64_t*>(Heap_alloc_array(1u << 16, sizeof(uint64_t)));
  s.edge_set_capacity = 1u << 16;
  {
    // The first growth (to 256) passes, the second is refused.
    test::HeapFailScope refuse(2);
    EXPECT_EQ(Decimate_build_candidates(&s), 0);
    EXPECT_TRUE(refuse.refused());
  }
  EXPECT_GT(s.candidate_count, 0u);
  for (uint64_t tr = 0; tr < s.triangle_count; ++tr) {
    if (!s.triangles[tr].alive) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t corner = static_cast<uint32_t>(3 * tr + k);
      bool found = false;
      for (uint32_t c = s.vertices[s.triangles[tr].v[k]].corner_head; c != kDecimateNone && !found;
           c = s.corner_next[c])
        found = c == corner;
      EXPECT_TRUE(found) << "corner " << corner;
    }
  }
}

// Through the whole driver: whichever allocation of the run is refused, the
// result is empty or a valid closed mesh (a refused rebuild after a pass
// hands back the mesh so far).
TEST(CollapsePipeline, RefusedAllocationsLeaveNothingOrAClosedMesh) {
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(2, 1.0f));
  bool some_partial = false;
  for (uint64_t n = 1;; ++n) {
    Mesh out;
    bool refused;
    {
      test::HeapFailScope refuse(n);
      Collapse_simplify_into(&out, in.get(), 0.1f);
      refused = refuse.refused();
    }
    if (!refused) break;
    const uint64_t faces = Geometry_face_count(out.get());
    if (faces == 0) continue;
    if (faces != 32) some_partial = true;
    for (const auto& [edge, u] : Edge_uses(out.get())) {
      ASSERT_EQ(u.first, 1) << "round " << n;
      ASSERT_EQ(u.second, 1) << "round " << n;
    }
  }
  EXPECT_TRUE(some_partial);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

using test::Mesh;
using test::Mesh_set;

TEST(CollapsePass, ZeroCostLimitStopsAtTheFirstCostlyCandidate) {
  Mesh in;
  test::Mesh_grid(in.get(), 40, 40, true);  // 3,200 triangles: the limit is 256
  Topology t(in.get(), 0.1f);
  ASSERT_TRUE(Decimate_score_candidates(&t.s));
  ASSERT_TRUE(Decimate_create_rejection_table(&t.s));
  ASSERT_GT(t.s.candidate_count, 2100u);
  // The first 2,000 entries are free, the rest costly.
  for (uint64_t i = 0; i < t.s.candidate_count; ++i) t.s.candidates[i].cost = i < 2000 ? 1e-30 : 1.0;
  CollapsePass pass{};
  pass.mesh = &t.s;
  pass.target = 1;
  Decimate_collapse_pass(&pass);
  EXPECT_GE(pass.zero_cost, 256u);
  EXPECT_EQ(pass.applied, pass.zero_cost);
  EXPECT_EQ(pass.walked, 2000u);
  EXPECT_EQ(pass.blocked, 0u);
}

TEST(CollapsePass, ClosedMeshOneAboveTheTargetIsBlocked) {
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(1, 1.0f));
  Topology t(in.get(), 0.5f);
  ASSERT_TRUE(Decimate_score_candidates(&t.s));
  ASSERT_TRUE(Decimate_create_rejection_table(&t.s));
  CollapsePass pass{};
  pass.mesh = &t.s;
  pass.target = t.s.live_count - 1;
  Decimate_collapse_pass(&pass);
  EXPECT_EQ(pass.blocked, 1u);
  EXPECT_EQ(pass.applied, 0u);
  EXPECT_EQ(t.s.live_count, 80u);
}

TEST(CollapseStage, CancelFlagAbandons) {
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(3, 1.0f));
  Topology t(in.get(), 0.1f);
  ASSERT_TRUE(Decimate_score_candidates(&t.s));
  int32_t cancel = 1;
  t.s.cancel = &cancel;
  const uint64_t live = t.s.live_count;
  EXPECT_EQ(Decimate_collapse_stage(&t.s, live / 10, live / 2), 0);
  EXPECT_EQ(t.s.live_count, live);
}

// A sharp input edge gives even a three-face edge its plane.
TEST(CollapseClassification, SharpThreeFaceEdgeGetsAPlane) {
  Mesh in;
  Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  Geometry_ensure_corner_flags(in.get());
  in->corner_flags.data[0] = 1;  // face 0, from point 0 to point 1
  Topology t(in.get(), 0.5f);
  EXPECT_NE(t.s.vertices[0].flags & kDecimateSharp, 0);
  EXPECT_EQ(t.s.vertices[0].marked_count, 1);
  EXPECT_EQ(t.s.quadrics[0].weight, 3 + 3 * 64 + 32);
  for (uint64_t i = 0; i < t.s.candidate_count; ++i) {
    const CollapseCandidate& c = t.s.candidates[i];
    EXPECT_FALSE((c.a == 0 && c.b == 1) || (c.a == 1 && c.b == 0));
  }
}

}  // namespace
}  // namespace brim
