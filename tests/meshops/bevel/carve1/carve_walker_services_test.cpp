// The walker's services: the snap of a crossing onto a nearby corner, the
// pull of a flat point onto the plane, and the sector walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "carve_fixture.h"

namespace brim {
namespace {

using test::CarveMesh;

// The unit quad's right side is crossed at y = 1 - delta, near corner 2 (1, 1).
struct SnapCase {
  const char* name;
  double delta, snap;
  bool corner_vertex;  // point 2 carries a BevelVertex
  double f0;           // exits must lie beyond this
  int32_t want_kind;
};

TEST(CarveWalkerSnap, ACrossingSnapsToANearCornerOnlyAheadAndNeverOntoAVertex) {
  const SnapCase cases[] = {
      {"within 1% of the side", 0.005, 1.0, false, -10.0, kCarveAtPoint},
      {"carve_snap smaller than the gap", 0.005, 0.001, false, -10.0, kCarveOnEdge},
      {"beyond 1% of the side", 0.02, 1.0, false, -10.0, kCarveOnEdge},
      {"the corner has a vertex", 0.005, 1.0, true, -10.0, kCarveOnEdge},
      {"the corner lies behind", 0.005, 1.0, false, 0.0, kCarveOnEdge},
  };
  for (const SnapCase& k : cases) {
    CarveMesh m;
    test::Mesh_set(m.mesh.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    ASSERT_TRUE(m.prepare({}, 0.1f, k.snap));
    if (k.corner_vertex) m.s.point_vertex[2] = 0;
    // Heading down and to the right through (1, 1 - delta); corner 2 is
    // behind the crossing by 0.005 * 0.37 / |d| along the heading.
    CarveWalker w{};
    w.state = &m.s;
    const Vec3d cross{1.0, 1.0 - k.delta, 0.0};
    w.direction = Bevel_normalize(Vec3d{1.0, -0.37, 0.0});
    w.origin = cross;  // fwd 0 at the crossing; the corner's fwd is negative
    w.plane_normal = Bevel_normalize(Vec3d_cross(w.direction, Vec3d{0, 0, 1}));
    const double corner_fwd = Vec3d_dot(Vec3d_sub(m.at(2), cross), w.direction);
    ASSERT_LT(corner_fwd, 0.0);
    // "behind": f0 between the corner's fwd and the crossing's.
    const double f0 = k.f0 == 0.0 ? corner_fwd / 2.0 : k.f0;
    CarveLocation exit{};
    double u = 0.0;
    // Only the right side (1 -> 2) is a candidate: the others are excluded
    // as the edge we came from or cross behind f0.
    const uint32_t top = m.edge(2, 3), bottom = m.edge(0, 1);
    (void)bottom;
    ASSERT_EQ(CarveWalker_face_exit(&w, 0, kBevelNone, top, f0, 0.0, &exit, &u), 1) << k.name;
    EXPECT_EQ(exit.kind, k.want_kind) << k.name;
    if (k.want_kind == kCarveAtPoint) {
      EXPECT_EQ(exit.index, 2u) << k.name;
    } else {
      EXPECT_EQ(exit.index, m.edge(1, 2)) << k.name;
      EXPECT_NEAR(exit.position.y, 1.0 - k.delta, 1e-12) << k.name;
    }
  }
}

// Point 12 (2, 2) of a 4 x 4 triangle grid pulled onto the plane x = 2 + shift.
struct PullCase {
  const char* name;
  double shift;
  Vec3d normal;  // of the plane, before normalising
  int setup;     // 0 none, 1 touched, 2 vertex, 3 crease edge, 4 bent neighbour
  bool want;
};

TEST(CarveWalkerPull, APointIsPulledOnlyWhenThatIsSafe) {
  const PullCase cases[] = {
      {"flat and free", 0.3, {1, 0, 0}, 0, true},
      {"35% of a face left", 0.65, {1, 0, 0}, 0, true},
      {"25% of a face left", 0.75, {1, 0, 0}, 0, false},
      {"past its neighbours", 1.2, {1, 0, 0}, 0, false},
      {"plane nearly along the face", 0.3, {1, 0, 1.2}, 0, false},
      {"touched", 0.3, {1, 0, 0}, 1, false},
      {"bevelled", 0.3, {1, 0, 0}, 2, false},
      {"crease edge", 0.3, {1, 0, 0}, 3, false},
      {"not flat", 0.3, {1, 0, 0}, 4, false},
  };
  for (const PullCase& k : cases) {
    CarveMesh m;
    test::Mesh_set(m.mesh.get(), test::TriMesh_grid(4, 4));
    if (k.setup == 4) m.mesh->positions.z.data[18] = 0.01f;  // (3, 3)
    std::vector<int32_t> edges;
    test::Mesh mesh_copy;
    ASSERT_TRUE(m.prepare({}, 0.1f, 0.01));
    if (k.setup == 3) {
      const uint32_t e = m.edge(12, 13);
      ASSERT_NE(e, kBevelNone);
      m.s.edge_bevel[e] = 0;  // a bevelled edge is a crease for the carve
    }
    if (k.setup == 1) m.c->touched[12] = 1;
    if (k.setup == 2) m.s.point_vertex[12] = 0;
    const test::MeshState before = test::MeshState_of(m.mesh.get());
    CarveWalker w{};
    w.state = &m.s;
    w.plane_normal = Bevel_normalize(k.normal);
    w.origin = Vec3d{2.0 + k.shift, 0.0, 0.0};
    w.direction = Bevel_normalize(Vec3d_cross(Vec3d{0, 0, 1}, w.plane_normal));
    const int32_t got = Carve_pull_point_to_plane(&m.s, &w, 12);
    EXPECT_EQ(got == 1, k.want) << k.name;
    if (k.want) {
      EXPECT_FLOAT_EQ(m.mesh->positions.x.data[12], static_cast<float>(2.0 + k.shift)) << k.name;
      EXPECT_EQ(m.mesh->positions.y.data[12], 2.0f);
      EXPECT_EQ(m.mesh->positions.z.data[12], 0.0f);
      EXPECT_EQ(m.c->touched[12], 3);
      ASSERT_EQ(m.c->moved_count, 1u);
      EXPECT_EQ(m.c->moved_points[0], 12u);
      EXPECT_EQ(m.c->moved_positions[0], 2.0);
      EXPECT_EQ(m.c->point_moved_index[12], 0u);
      EXPECT_EQ(m.c->point_moved_index[11], kBevelNone);
    } else {
      EXPECT_EQ(test::MeshState_of(m.mesh.get()), before) << k.name;
      EXPECT_EQ(m.c->moved_count, 0u);
    }
  }
}

TEST(CarveWalkerPull, AnIndexThatCannotBeMadeRefusesThePull) {
  CarveMesh m;
  test::Mesh_set(m.mesh.get(), test::TriMesh_grid(4, 4));
  ASSERT_TRUE(m.prepare({}, 0.1f, 0.01));
  const test::MeshState before = test::MeshState_of(m.mesh.get());
  CarveWalker w{};
  w.state = &m.s;
  w.plane_normal = Vec3d{1, 0, 0};
  w.origin = Vec3d{2.3, 0, 0};
  w.direction = Vec3d{0, 1, 0};
  int32_t got;
  {
    test::HeapFailScope refuse(1);
    got = Carve_pull_point_to_plane(&m.s, &w, 12);
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(m.c->moved_count, 0u);
  EXPECT_EQ(m.c->point_moved_index, nullptr);
  EXPECT_EQ(test::MeshState_of(m.mesh.get()), before);
}

class CarveSectorWalk : public ::testing::Test {
 protected:
  // A 4 x 4 grid of unit quads; the edge 7-12 on x = 2 is selected, which
  // makes it a crease for the carve.
  void SetUp() override {
    test::Mesh_grid(m.mesh.get(), 4, 4, false);
    test::CarveMesh probe;
    test::Mesh_grid(probe.mesh.get(), 4, 4, false);
    ASSERT_TRUE(probe.prepare({}, 0.1f, 0.01));
    const uint32_t e = probe.edge(7, 12);
    ASSERT_TRUE(m.prepare({static_cast<int32_t>(e)}, 0.1f, 0.01));
  }
  CarveMesh m;
};

TEST_F(CarveSectorWalk, AZeroVectorStaysAndAParallelReferenceFails) {
  CarveLocation got{};
  double crease = 5.0;
  ASSERT_EQ(Carve_sector_walk(&m.s, 6, Vec3d{0, 0, 0}, Vec3d{0, 0, 1}, 1, &got, &crease), 1);
  EXPECT_EQ(got.kind, kCarveAtPoint);
  EXPECT_EQ(got.index, 6u);
  EXPECT_EQ(crease, -1.0);
  crease = 5.0;
  EXPECT_EQ(Carve_sector_walk(&m.s, 6, Vec3d{0, 0, 0.5}, Vec3d{0, 0, 1}, 1, &got, &crease), 0);
  EXPECT_EQ(crease, 5.0);  // the plane was never made
}

TEST_F(CarveSectorWalk, StopsAtTheFirstCreaseItCrosses) {
  CarveLocation got{};
  double crease = 0.0;
  const Vec3d v{3.0, 0.6, 0.0};
  ASSERT_EQ(Carve_sector_walk(&m.s, 5, v, Vec3d{0, 0, 1}, 1, &got, &crease), 1);
  EXPECT_EQ(got.kind, kCarveOnEdge);
  EXPECT_EQ(got.index, m.edge(7, 12));
  EXPECT_NEAR(got.position.x, 2.0, 1e-12);
  EXPECT_NEAR(got.position.y, 1.4, 1e-7);
  EXPECT_NEAR(crease, Vec3d_dot(Vec3d{2.0, 0.4, 0.0}, Bevel_normalize(v)), 1e-7);
  // Without the crease stop it walks its whole length.
  ASSERT_EQ(Carve_sector_walk(&m.s, 5, v, Vec3d{0, 0, 1}, 0, &got, &crease), 1);
  EXPECT_EQ(crease, -1.0);
  EXPECT_NEAR(got.position.x, 3.0, 1e-7);
  EXPECT_NEAR(got.position.y, 1.6, 1e-7);
}

TEST_F(CarveSectorWalk, AShortWalkEndsInsideAFaceWithNoCrease) {
  CarveLocation got{};
  double crease = 0.0;
  ASSERT_EQ(Carve_sector_walk(&m.s, 5, Vec3d{1.5, 0.3, 0.0}, Vec3d{0, 0, 1}, 1, &got, &crease), 1);
  EXPECT_EQ(crease, -1.0);
  EXPECT_EQ(got.kind, kCarveInFace);
  EXPECT_EQ(got.index, 5u);  // cell (1, 1)
  EXPECT_NEAR(got.position.x, 1.5, 1e-7);
  EXPECT_NEAR(got.position.y, 1.3, 1e-7);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// A walk that passes close to a flat free point pulls it onto its plane
// and goes through it; the driver's restore puts it back.
TEST(CarveWalkerPull, AWalkGoesThroughThePointItPulls) {
  test::CarveMesh m;
  test::Mesh_grid(m.mesh.get(), 4, 2, false);
  ASSERT_TRUE(m.prepare({}, 0.1f, 0.01));
  const test::MeshState before = test::MeshState_of(m.mesh.get());
  // Along y = 1.05 + tiny slope: the rung x = 2 is crossed 0.05 above point 7 (2, 1).
  const Vec3d a{0.5, 1.05, 0}, b{3.5, 1.0501, 0};
  const CarveLocation start = m.face(4, a), target = m.face(7, b);
  CarveWalker w = test::Walker_towards(&m.s, a, b, {0, 0, 1}, &target);
  w.mark_and_pull = 1;
  test::WalkerStops guard{&w};
  ASSERT_EQ(CarveWalker_walk(&w, &start), 1) << (w.reason ? w.reason : "?");
  // Every rung is crossed 0.05 from a row point: points 6, 7 and 8 are
  // pulled in turn and the walk goes through each.
  std::vector<uint32_t> points;
  for (uint32_t k = 0; k < w.stop_count; ++k) {
    if (w.stops[k].location.kind == kCarveAtPoint) points.push_back(w.stops[k].location.index);
  }
  EXPECT_EQ(points, (std::vector<uint32_t>{6, 7, 8}));
  ASSERT_EQ(m.c->moved_count, 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(m.c->moved_points[k], 6 + k);
    EXPECT_EQ(m.c->touched[6 + k], 3);
    EXPECT_NEAR(m.mesh->positions.y.data[6 + k], 1.05, 1e-4);
  }
  Carve_restore_moved(m.c, m.mesh.get());
  EXPECT_EQ(test::MeshState_of(m.mesh.get()), before);
}

// Runs with BRIM_BEVEL_DEBUG set (carve_walk.debug): the "no exit" lines.
TEST(CarveWalkerDebug, NoExitPrintsTheFaceAndItsCorners) {
  if (!std::getenv("BRIM_BEVEL_DEBUG")) GTEST_SKIP() << "needs BRIM_BEVEL_DEBUG";
  test::CarveMesh quad;
  test::Mesh_set(quad.mesh.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  ASSERT_TRUE(quad.prepare({}, 0.1f, 1e-9));
  const CarveLocation start = quad.face(0, {0.5, 2, 0});
  CarveWalker w = test::Walker_towards(&quad.s, start.position, {1.5, 2, 0}, {0, 0, 1}, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CarveWalker_walk(&w, &start), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  Heap_free(w.stops);
  EXPECT_EQ(err.rfind("no exit: face 0 from_v -1 from_e -1 cur(3,0) f0 0 shift 0 dir(1.000 0.000 0.000)", 0), 0u) << err;
  EXPECT_NE(err.find("   v0 (0.00000 0.00000 0.00000) s 2 fwd -0.5\n"), std::string::npos) << err;
  EXPECT_NE(err.find("   v3 (0.00000 1.00000 0.00000) s 1 fwd -0.5\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace brim
