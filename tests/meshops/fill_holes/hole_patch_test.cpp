// Projection of one loop, the patch builders, quad pairing and the
// stitching of a patch into a mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "geometry/frame/meshops_frame.h"
#include "meshops/fill_holes/fill_fixtures.h"

namespace brim::test {
namespace {

// These tests run the steps of filling a single loop one by one, below the level of the whole
// fill. A loop of point indices is projected onto its plane, which also drops coincident points
// and refuses hopeless loops. HolePatch_build turns what is left into faces, HolePatch_emit can
// pair triangles into quads, and HolePatch_fill_loop adds the finished patch to a mesh. Projected
// ties a projection to a scope: its constructor runs the step and keeps the return value in ok,
// and its destructor frees the data whether or not the step succeeded.
struct Projected {
  HoleProjection p;
  int ok;
  Projected(const Geometry* g, const std::vector<uint32_t>& loop, const FillHolesOptions& o) {
    ok = HoleProjection_project(g, loop.data(), loop.size(), &o, 0.0, &p);
  }
  ~Projected() { HoleProjection_free(&p); }
};

// Points of a 2 x 2 square at height 3, plus extra points for the cases.
void Square_points(Geometry* g) {
  // Point 4 repeats point 0. Point 5 repeats point 1, because 3.0000000001 rounds to 3 as a float.
  // The mesh has no faces, since the loops name points directly.
  Mesh_set(g, {{0, 0, 3}, {2, 0, 3}, {2, 2, 3}, {0, 2, 3}, {0, 0, 3}, {2, 0, 3.0000000001f}}, {});
}

TEST(HoleProjection, SquareProjectsWithItsWindingsNormal) {
  Mesh g;
  Square_points(g.get());
  const FillHolesOptions o = Options();
  Projected ccw(g.get(), {0, 1, 2, 3}, o);
  ASSERT_EQ(ccw.ok, 1);
  EXPECT_EQ(ccw.p.count, 4u);
  EXPECT_NEAR(ccw.p.area, 4.0, 1e-9);
  EXPECT_NEAR(ccw.p.normal[2], 1.0f, 1e-6f);
  EXPECT_NEAR(ccw.p.centroid[2], 3.0f, 1e-6f);
  Projected cw(g.get(), {3, 2, 1, 0}, o);
  ASSERT_EQ(cw.ok, 1);
  // The area is positive for both windings; only the normal tells them apart.
  EXPECT_NEAR(cw.p.area, 4.0, 1e-9);
  EXPECT_NEAR(cw.p.normal[2], -1.0f, 1e-6f);
  // (u, v, normal) is right-handed.
  const float* a = ccw.p.u_axis;
  const float* b = ccw.p.v_axis;
  // This is the z part of u x v, the only part that matters for a loop in a level plane.
  EXPECT_NEAR(a[0] * b[1] - a[1] * b[0], ccw.p.normal[2], 1e-6f);
}

TEST(HoleProjection, HopelessLoopsFail) {
  Mesh g;
  Square_points(g.get());
  const FillHolesOptions o = Options();
  EXPECT_EQ(Projected(g.get(), {0, 4, 1, 5}, o).ok, 0);     // pairwise coincident: two points left
  // The two halves wind opposite ways and their areas cancel: the cross products along the loop
  // are 0, -4, 4 and 0.
  EXPECT_EQ(Projected(g.get(), {0, 2, 1, 3}, o).ok, 0);     // figure eight
  EXPECT_EQ(Projected(g.get(), {0, 1}, o).ok, 0);           // too short
  EXPECT_EQ(Projected(g.get(), {0, 1, 2, 99}, o).ok, 0);    // no such point
  FillHolesOptions few = o;
  few.max_loop_points = 3;
  EXPECT_EQ(Projected(g.get(), {0, 1, 2, 3}, few).ok, 0);   // too long
  // The limit is inclusive: four points pass a limit of 4 but not one of 3.
  few.max_loop_points = 4;
  EXPECT_EQ(Projected(g.get(), {0, 1, 2, 3}, few).ok, 1);   // exactly the limit
  FillHolesOptions tiny = o;
  tiny.min_area = 4.5;
  EXPECT_EQ(Projected(g.get(), {0, 1, 2, 3}, tiny).ok, 0);  // area below the floor
}

TEST(HoleProjection, NearDuplicatesAreDropped) {
  Mesh g;
  Square_points(g.get());
  // Point 5 follows its twin directly, but point 4 meets its twin only where the end of the loop
  // joins the start, so the comparison has to wrap around. The first of each pair is kept.
  Projected p(g.get(), {0, 1, 5, 2, 3, 4}, Options());  // 5 ~ 1 and 4 == 0
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.p.count, 4u);
  EXPECT_EQ(std::vector<int32_t>(p.p.points, p.p.points + 4), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(HoleProjection, JacobiGivesEigenpairs) {
  const double m[3][3] = {{4, 1, 0.5}, {1, 3, 0.25}, {0.5, 0.25, 1}};
  double values[3], vectors[3][3];
  Sym3_eigen_jacobi(m, values, vectors);
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) {
      // Eigenvectors are stored in columns: vectors[r][k] is part r of vector k. Row r of the
      // matrix times that column must equal the eigenvalue times the same part.
      const double av = m[r][0] * vectors[0][k] + m[r][1] * vectors[1][k] + m[r][2] * vectors[2][k];
      EXPECT_NEAR(av, values[k] * vectors[r][k], 1e-9) << k << " " << r;
    }
}

TEST(HolePatch, PolygonStyleIsOneFaceThroughTheKeptPoints) {
  Mesh g;
  Square_points(g.get());
  const std::vector<uint32_t> loop = {0, 1, 5, 2, 3};
  HolePatch patch;
  HolePatch_init(&patch);
  ASSERT_EQ(HolePatch_build(g.get(), loop.data(), loop.size(), 0, 0.0, &patch), 1);
  EXPECT_EQ(Ints(patch.face_sizes), (std::vector<int32_t>{4}));
  // Corners hold the mesh's point indices, and point 5 is gone because it coincides with point 1.
  EXPECT_EQ(Ints(patch.corners), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(VectorArray_length(&patch.points), 0u);
  HolePatch_free(&patch);
}

TEST(HolePatch, FailedBuildLeavesThePatchEmpty) {
  Mesh g;
  Square_points(g.get());
  const std::vector<uint32_t> eight = {0, 2, 1, 3};
  HolePatch patch;
  HolePatch_init(&patch);
  // A stale entry is put in first, so the test also shows that a failed build clears what the
  // patch held before.
  ASSERT_TRUE(IntArray_push(&patch.face_sizes, 3));
  EXPECT_EQ(HolePatch_build(g.get(), eight.data(), eight.size(), 1, 0.0, &patch), 0);
  EXPECT_EQ(patch.face_sizes.count, 0u);
  EXPECT_EQ(patch.corners.count, 0u);
  HolePatch_free(&patch);
}

// A 4 x 4 grid of points split in triangles both ways: pairing gives quads
// first, never reusing a triangle, then the leftover triangles.
TEST(HolePatch, QuadPairingUsesEachTriangleOnce) {
  std::vector<double> u, v;
  std::vector<int32_t> map;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) u.push_back(i + 0.1 * j), v.push_back(j), map.push_back(100 + j * 4 + i);
  IntArray tris;
  PodArray_init(AsPod(&tris));
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // The corners run counterclockwise and both triangles share the diagonal from a to c. The
      // first cell has a = 0, b = 1, c = 5, d = 4 and gives (0, 1, 5) and (0, 5, 4).
      const int a = j * 4 + i, b = a + 1, c = a + 5, d = a + 4;
      for (int x : {a, b, c, a, c, d}) ASSERT_TRUE(IntArray_push(&tris, x));
    }
  HolePatch patch;
  HolePatch_init(&patch);
  ASSERT_EQ(HolePatch_emit(&tris, map.data(), u.data(), v.data(), 1, &patch), 1);
  const std::vector<int32_t> sizes = Ints(patch.face_sizes);
  ASSERT_FALSE(sizes.empty());
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end(), std::greater<int32_t>())) << "quads come first";
  uint64_t corners = 0;
  for (int32_t s : sizes) corners += s;
  EXPECT_EQ(corners, patch.corners.count);
  // Area bookkeeping: quads count as two triangles.
  uint64_t covered = 0;
  for (int32_t s : sizes) covered += s == 4 ? 2 : 1;
  // 3 * 3 cells make 18 triangles. A triangle used twice or lost would change this sum.
  EXPECT_EQ(covered, 18u);
  // A perfect pairing would give 9 quads. Six are enough here, which allows for up to 6 triangles
  // left without a partner.
  EXPECT_GE(std::count(sizes.begin(), sizes.end(), 4), 6);
  HolePatch_free(&patch);
  PodArray_free(AsPod(&tris));
}

// Per-point uvs turn per corner before new corners get (0, 0, 0); colours
// (1, 1, 1); corner flags and attributes grow.
TEST(HolePatch, AppendConvertsPointChannelsToCorners) {
  Mesh g;
  Mesh_set(g.get(), Cube_points_without_top());
  const uint64_t np = Geometry_point_count(g.get()), nc = Geometry_corner_count(g.get());
  // The uvs get one value per point, 8 in all, while the colours get one per corner, 20 in all, so
  // the append meets both layouts at once.
  ASSERT_TRUE(VectorArray_fill(&g->uvs, np, Vec3{0.5f, 0.25f, 0}));
  ASSERT_TRUE(VectorArray_fill(&g->colors, nc, Vec3{0.2f, 0.2f, 0.2f}));
  g->has_uvs = g->has_colors = 1;
  Geometry_ensure_corner_flags(g.get());
  const std::vector<uint32_t> top = {4, 5, 6, 7};
  const float up[3] = {0, 0, 1};
  ASSERT_EQ(HolePatch_fill_loop(g.get(), top.data(), top.size(), 0, up), 1);
  EXPECT_EQ(Geometry_face_count(g.get()), 6u);
  // The uvs grow from 8 values to 20 + 4 = 24: one for each old corner, then the four of the new
  // polygon.
  EXPECT_EQ(VectorArray_length(&g->uvs), nc + 4);
  EXPECT_EQ(g->uvs.x.data[0], 0.5f);
  EXPECT_EQ(g->uvs.x.data[nc], 0.0f);
  EXPECT_EQ(g->colors.x.data[nc + 3], 1.0f);
  EXPECT_EQ(g->corner_flags.count, nc + 4);
  EXPECT_GT(MeshOps_face_normal(g.get(), 5).z, 0.99f);
  // Asking for the other side reverses the patch.
  Mesh h;
  Mesh_set(h.get(), Cube_points_without_top());
  const float down[3] = {0, 0, -1};
  ASSERT_EQ(HolePatch_fill_loop(h.get(), top.data(), top.size(), 1, down), 1);
  // The rim is the same as before and only the wanted direction differs. This style may add more
  // than one face, so each face from index 5 on is checked.
  for (uint64_t f = 5; f < Geometry_face_count(h.get()); ++f) EXPECT_LT(MeshOps_face_normal(h.get(), f).z, -0.99f);
}

}  // namespace
}  // namespace brim::test
