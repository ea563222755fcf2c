// Corner entries and the clamp: one factor for a cube bevelled past half
// its edges, per-vertex factors only around a short edge, no clamp at all,
// the probe's answer on a thin box, the pentagon corner, and a shared point
// that stops short of a far corner near its edge.
#include "meshops/bevel/offsets/offsets_fixture.h"

namespace brim {
namespace {

using test::BevelRun;

// The slot point replacing corner c of its face.
uint32_t corner_point(const BevelState& s, uint32_t c) {
  const BevelVertex& vx = s.vertices[s.point_vertex[s.corner_points[c]]];
  for (uint32_t j = 0; j < vx.face_count; ++j) {
    if (s.slot_corner[vx.first_slot + j] == int32_t(c)) return s.slot_point[vx.first_slot + j];
  }
  return kBevelNone;
}

// How far apart the two new points on every face edge of the cube are,
// measured along the edge: the smallest and the largest gap.
std::pair<double, double> cube_gaps(const BevelRun& run) {
  const BevelState& s = run.s;
  double lo = 1e300, hi = -1e300;
  for (uint32_t f = 0; f < s.mesh_face_count; ++f) {
    for (uint32_t k = s.face_offsets[f]; k < s.face_offsets[f + 1]; ++k) {
      const uint32_t k2 = k + 1 < s.face_offsets[f + 1] ? k + 1 : s.face_offsets[f];
      const Vec3d u = Vec3d_normalize(Vec3d_sub(run.position(s.corner_points[k2]), run.position(s.corner_points[k])));
      const double gap = Vec3d_dot(Vec3d_sub(run.position(corner_point(s, k2)), run.position(corner_point(s, k))), u);
      lo = std::fmin(lo, gap);
      hi = std::fmax(hi, gap);
    }
  }
  return {lo, hi};
}

TEST(BevelClamp, UniformClampGivesTheCubeOneFactor) {
  const double w = 0.8;  // offsets of w / sqrt 2 = 0.566 along every face edge
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), test::All_edges(mesh.get()), test::Bevel_options(float(w))));
  run.stages();
  const double offset = double(float(float(w) / std::sqrt(2.0)));
  const double factor = 0.98 / (2.0 * offset);
  for (uint32_t i = 0; i < run.s.vertex_count; ++i) EXPECT_NEAR(run.s.vertices[i].clamp_scale, factor, 1e-6);
  const auto [lo, hi] = cube_gaps(run);
  EXPECT_NEAR(lo, 0.02, 1e-6);
  EXPECT_NEAR(hi, 0.02, 1e-6);
}

TEST(BevelClamp, ClampOffLetsPointsCross) {
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  BevelOptions o = test::Bevel_options(0.8f);
  o.clamp = 0;
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), test::All_edges(mesh.get()), o));
  run.stages();
  for (uint32_t i = 0; i < run.s.vertex_count; ++i) EXPECT_EQ(run.s.vertices[i].clamp_scale, 1.0f);
  EXPECT_LT(cube_gaps(run).second, 0.0);
}

TEST(BevelClamp, PerVertexClampShrinksOnlyAroundTheShortEdge) {
  // One row of quads with columns at x = 0, 2, 2.1, 4.1, 6.1; the three
  // inner column edges are bevelled (offset 0.2 across flat faces), so the
  // 0.1 edges between x = 2 and 2.1 are short.
  const float xs[5] = {0, 2, 2.1f, 4.1f, 6.1f};
  std::vector<Vec3> pts;
  for (float y : {0.0f, 2.0f}) {
    for (float x : xs) pts.push_back(Vec3{x, y, 0});
  }
  FaceList faces;
  for (uint32_t i = 0; i < 4; ++i) faces.push_back({i, i + 1, i + 6, i + 5});
  for (int32_t clamp : {2, 1}) {
    SCOPED_TRACE(clamp);
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    BevelOptions o = test::Bevel_options(0.4f);
    o.clamp = clamp;
    BevelRun run;
    ASSERT_TRUE(run.prepare(mesh.get(),
                            {test::Edge_of(mesh.get(), 1, 6), test::Edge_of(mesh.get(), 2, 7),
                             test::Edge_of(mesh.get(), 3, 8)},
                            o));
    run.stages();
    const double want = 0.98 * double(xs[2] - xs[1]) / (2 * 0.2);
    for (uint32_t p : {1u, 6u, 2u, 7u}) EXPECT_NEAR(run.vertex(p)->clamp_scale, want, 1e-5) << p;
    for (uint32_t p : {3u, 8u}) {
      EXPECT_NEAR(run.vertex(p)->clamp_scale, clamp == 2 ? 1.0 : want, 1e-5) << p;
    }
  }
}

// Box of 1 x 1 x thickness.
void Mesh_box(Geometry* g, float thickness) {
  PolyMesh box = PolyMesh_cube(0.0f, 1.0f);
  for (Vec3& p : box.points) p.z *= thickness;
  test::Mesh_set(g, box);
}

// A probe that needs no clamp performs the whole uncarved bevel; one that
// would clamp answers 5 and leaves the mesh as it was.
TEST(BevelClamp, ProbeAnswersFiveOnAThinBoxAndBevelsAThickOne) {
  struct Case {
    float thickness;
    int32_t result;
  };
  for (const Case c : {Case{0.02f, kBevelNeedsCarving}, Case{1.0f, kBevelFinished}}) {
    SCOPED_TRACE(c.thickness);
    test::Mesh mesh;
    Mesh_box(mesh.get(), c.thickness);
    test::Mesh_dress(mesh.get(), true);
    std::vector<int32_t> edges = test::All_edges(mesh.get());
    const test::MeshState before = test::MeshState_of(mesh.get());
    const BevelOptions o = test::Bevel_options(0.1f, 2);
    const IntArray list = test::IntArray_view(edges);
    EXPECT_EQ(Bevel_run(mesh.get(), &list, &o, nullptr, nullptr, kBevelModeProbe, 1.0, nullptr, nullptr), c.result);
    if (c.result == kBevelNeedsCarving) {
      EXPECT_EQ(test::MeshState_of(mesh.get()), before)
          << test::MeshState_difference(before, test::MeshState_of(mesh.get()));
    } else {
      EXPECT_GT(Geometry_face_count(mesh.get()), 6u);
    }
  }
}

TEST(BevelClamp, CornerNextToASlidingNeighbourTakesItsPoint) {
  // Flat 2 x 2 grid, one bevelled edge from the centre: the two faces away
  // from it get the neighbours' slide points as extra corners.
  test::Mesh mesh;
  std::vector<Vec3> pts;
  for (uint32_t j = 0; j < 3; ++j) {
    for (uint32_t i = 0; i < 3; ++i) pts.push_back(Vec3{float(i), float(j), 0});
  }
  test::Mesh_set(mesh.get(), pts, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
  const int32_t e = test::Edge_of(mesh.get(), 4, 5);
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {e}, test::Bevel_options(0.2f)));
  run.stages();
  const BevelVertex* vx = run.vertex(4);
  ASSERT_NE(vx, nullptr);
  ASSERT_EQ(vx->ne, 4u);
  uint32_t a = 0;
  while (run.s.slot_edge[vx->first_slot + a] != uint32_t(e)) ++a;
  const uint32_t b = vx->first_slot;
  auto at = [&](uint32_t j) { return b + (a + j) % 4; };
  const std::vector<uint32_t> want[4] = {{at(0)}, {kBevelEntryVertex, at(0)}, {at(3), kBevelEntryVertex}, {at(3)}};
  for (uint32_t j = 0; j < 4; ++j) {
    uint32_t out[3];
    const uint32_t n = BevelSlot_entries(&run.s, vx, (a + j) % 4, out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), want[j]) << j;
  }
  EXPECT_EQ(run.s.slot_offset_kind[at(0)], kBevelOffsetOwn);
  EXPECT_EQ(run.s.slot_offset_kind[at(3)], kBevelOffsetNext);
}

TEST(BevelClamp, SharedPointStopsShortOfAFarCornerNearTheEdge) {
  // A unit cube whose top front edge is split at M = (0.5, 0, 1), with a
  // top point Q = (0.6, d, 1) closer to that edge than the band's offset
  // w / sqrt 2. M's two top faces are coplanar and share the point the
  // offset straight in from the edge; along the edge M Q it moves only
  // d / |MQ| of the offset, but it passes Q when the offset exceeds d, and
  // triangle 4 M Q turns over. The clamp stops it at 98 % of d.
  for (const float d : {0.01f, 0.02f, 0.05f}) {
    for (int32_t clamp : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "d " << d << " clamp " << clamp);
      test::Mesh mesh;
      test::Mesh_set(mesh.get(),
                     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                      {0.5f, 0, 1}, {0.6f, d, 1}},
                     {{0, 3, 2, 1}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 8, 4},
                      {4, 8, 9}, {8, 5, 9}, {5, 6, 9}, {6, 7, 9}, {7, 4, 9}});
      const uint32_t pairs[13][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 8}, {8, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
      std::vector<int32_t> edges;
      for (const auto& e : pairs) edges.push_back(test::Edge_of(mesh.get(), e[0], e[1]));
      BevelOptions o = test::Bevel_options(0.1f);
      o.clamp = clamp;
      BevelRun run;
      ASSERT_TRUE(run.prepare(mesh.get(), edges, o));
      run.stages();
      const BevelVertex* m = run.vertex(8);
      ASSERT_NE(m, nullptr);
      const double offset = double(float(0.1f / std::sqrt(2.0)));
      const double want = std::fmin(1.0, 0.98 * double(d) / offset);
      // Triangle M 5 Q, whose corner at 5 slides along 5 Q as M's offset
      // line nears Q, may stop it a little earlier, never later. Per vertex
      // the shrinking of 5 by its own edges takes back some of its slide
      // away from M, so M stops earlier there.
      EXPECT_LE(m->clamp_scale, want + 1e-6);
      if (clamp == 1) EXPECT_GE(m->clamp_scale, 0.995 * want);
      if (clamp == 1) {
        for (uint32_t i = 0; i < run.s.vertex_count; ++i) EXPECT_EQ(run.s.vertices[i].clamp_scale, m->clamp_scale);
      }
      // M's point in triangle 4 M Q stays on M's side of Q.
      for (uint32_t j = 0; j < m->face_count; ++j) {
        const uint32_t slot = m->first_slot + j;
        if (run.s.slot_offset_kind[slot] != kBevelOffsetCoplanar) continue;
        EXPECT_LT(run.position(run.s.slot_point[slot]).y, double(d));
      }
    }
  }
}

}  // namespace
}  // namespace brim
