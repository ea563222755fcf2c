// Traces on meshes: the flat grid walk against its closed form (a step of
// travel plus a nudge per edge crossed), the offset, the border in both
// modes, a walk over a cube's edge against the unfolded straight line, the
// projected line, the empty results, and the neighbour table against the
// triangle cache's own adjacency.
#include "curves/trace/curve_trace.h"

#include <gtest/gtest.h>

#include <cmath>

#include "curve_gen_fixtures.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh_set;
using test::CurvePoints;
using test::CurvesHandle;
using test::MeshHandle;

::Curves* Trace(MeshHandle& m, Vec3 seed, Vec3 dir, int mode, float length, float step, float max_seed = 0,
                float offset = 0, int include_start = 1, int max_steps = 0) {
  return Vevuvez_Curves_trace_on_geometry(m.handle(), seed.x, seed.y, seed.z, dir.x, dir.y, dir.z, mode, length, step,
                                          max_seed, offset, include_start, max_steps);
}

// Edges of the triangle grid (unit cells split along (i, j)-(i+1, j+1))
// that the line y = y0 crosses for x in (a, b]: the vertical lines and the
// diagonals.
int GridCrossings(double a, double b, double y0) {
  const double frac = y0 - std::floor(y0);
  int n = 0;
  for (int i = -1; i <= 11; ++i)
    for (double x : {double(i), i + frac})
      if (x > a && x <= b) ++n;
  return n;
}

TEST(CurveGenTrace, FlatGridWalkAdvancesAStepPlusANudgePerEdge) {
  MeshHandle m;
  test::Mesh_grid(m.mesh(), 10, 10, true);
  for (float offset : {0.0f, 0.5f}) {
    CurvesHandle c(Trace(m, {1.3f, 1.6f, 5}, {1, 0, 0}, 0, 4, 1, 0, offset));
    ASSERT_EQ(Curves_curve_count(c.get()), 1u);
    EXPECT_FALSE(Curves_is_closed(c.get(), 0));
    const auto p = CurvePoints(c.get(), 0);
    ASSERT_EQ(p.size(), 5u);
    double x = 1.3;
    for (size_t k = 0; k < p.size(); ++k) {
      if (k) x += 1.0 + 1e-5 * GridCrossings(x, x + 1.0, 1.6);
      EXPECT_NEAR(p[k].x, x, 2e-6) << k;
      EXPECT_NEAR(p[k].y, 1.6, 1e-6) << k;
      EXPECT_EQ(p[k].z, offset) << k;
    }
  }
}

// Slanted so that the border edge is met at an angle: mode 0 stops on the
// border, mode 1 slides along it by what is left of the step.
TEST(CurveGenTrace, BorderEndsTheWalkOrIsSlidAlong) {
  MeshHandle m;
  test::Mesh_grid(m.mesh(), 10, 10, true);
  const double ux = 2 / std::sqrt(5.0), uy = 1 / std::sqrt(5.0);
  const double to_border = 1.5 / ux;  // travel from x = 8.5 to x = 10
  CurvesHandle stop(Trace(m, {8.5f, 5, 1}, {2, 1, 0}, 0, 3, 1));
  CurvesHandle slide(Trace(m, {8.5f, 5, 1}, {2, 1, 0}, 1, 3, 1));
  const auto a = CurvePoints(stop.get(), 0), b = CurvePoints(slide.get(), 0);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_NEAR(a[1].x, 8.5 + ux, 1e-4);
  EXPECT_NEAR(a[2].x, 10.0, 1e-4);
  EXPECT_NEAR(a[2].y, 5 + to_border * uy, 1e-4);
  const double left = 2.0 - to_border;
  EXPECT_NEAR(b[2].x, 10.0, 1e-4);
  EXPECT_NEAR(b[2].y, 5 + to_border * uy + left, 1e-4);
}

// Over the edge x = 1 of the unit cube the walk turns down the side face:
// unfolded into the top face's plane, its path is one straight line.
TEST(CurveGenTrace, WalkOverACubeEdgeFollowsTheUnfoldedLine) {
  MeshHandle m;
  test::Mesh_set(m.mesh(), test::TriMesh_cube(0.0f, 1.0f));
  const double theta = 0.3;
  const Vec3 dir{static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)), 0};
  const float step = 0.1f, length = 1.2f;
  CurvesHandle c(Trace(m, {0.2f, 0.3f, 1.5f}, dir, 0, length, step));
  const auto p = CurvePoints(c.get(), 0);
  ASSERT_EQ(p.size(), 13u);
  for (size_t k = 0; k < p.size(); ++k) {
    // Unfolded: the side face x = 1 laid out beyond x = 1 in the top's plane.
    const double s = step * k, ux = 0.2 + s * std::cos(theta), uy = 0.3 + s * std::sin(theta);
    const double x = std::fmin(ux, 1.0), z = ux <= 1.0 ? 1.0 : 1.0 - (ux - 1.0);
    EXPECT_NEAR(p[k].x, x, 1e-4) << k;
    EXPECT_NEAR(p[k].y, uy, 1e-4) << k;
    EXPECT_NEAR(p[k].z, z, 1e-4) << k;
  }
}

TEST(CurveGenTrace, EmptyResultsStayHandles) {
  MeshHandle m;
  test::Mesh_grid(m.mesh(), 10, 10, true);
  struct Case {
    const char* what;
    Vec3 seed, dir;
    int mode;
    float length, max_seed;
  } cases[] = {
      {"seed farther than the limit", {3, 3, 3}, {1, 0, 0}, 0, 4, 1},
      {"direction along the normal", {3, 3, 0}, {0, 0, 1}, 0, 4, 0},
      {"zero length", {3, 3, 0}, {1, 0, 0}, 0, 0, 0},
      {"negative length", {3, 3, 0}, {1, 0, 0}, 2, -1, 0},
  };
  for (const Case& k : cases) {
    CurvesHandle c(Trace(m, k.seed, k.dir, k.mode, k.length, 1, k.max_seed));
    ASSERT_NE(c.h, nullptr) << k.what;
    EXPECT_EQ(Curves_curve_count(c.get()), 0u) << k.what;
  }
  EXPECT_EQ(Vevuvez_Curves_trace_on_geometry(nullptr, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0), nullptr);
}

TEST(CurveGenTrace, ProjectedLineDropsEachSampleOntoTheSurface) {
  MeshHandle m;
  test::Mesh_grid(m.mesh(), 10, 10, true);
  // Straight up: every sample drops back onto the start.
  CurvesHandle up(Trace(m, {3, 4, 2}, {0, 0, 1}, 2, 3, 1));
  const auto a = CurvePoints(up.get(), 0);
  ASSERT_EQ(a.size(), 4u);
  for (const Vec3& q : a) EXPECT_LT(test::Distance(q, {3, 4, 0}), 1e-6);
  // No direction runs along +x; the offset lifts along the winding's normal.
  CurvesHandle along(Trace(m, {2, 4, -1}, {0, 0, 0}, 2, 2, 0.5f, 0, 0.25f));
  const auto b = CurvePoints(along.get(), 0);
  ASSERT_EQ(b.size(), 5u);
  for (size_t k = 0; k < b.size(); ++k) EXPECT_LT(test::Distance(b[k], {2 + 0.5f * k, 4, 0.25f}), 1e-6) << k;
}

TEST(CurveGenTrace, MaxStepsCapsTheRecordedPoints) {
  MeshHandle m;
  test::Mesh_grid(m.mesh(), 10, 10, true);
  for (int mode : {0, 2}) {
    CurvesHandle c(Trace(m, {1, 1, 0}, {1, 0, 0}, mode, 8, 1, 0, 0, 1, 2));
    EXPECT_EQ(Curves_point_count(c.get()), 3u) << mode;
    CurvesHandle d(Trace(m, {1, 1, 0}, {1, 0, 0}, mode, 8, 1, 0, 0, 0, 2));
    EXPECT_EQ(Curves_point_count(d.get()), 2u) << mode;
  }
}

// A step count past any 32-bit integer: the walk still ends at its length,
// and a walk that cannot move repeats its point until the count is reached
// (a set too small for that comes back empty).
TEST(CurveGenTrace, HugeStepCountsStopAtTheLength) {
  MeshHandle m;
  test::Mesh_grid(m.mesh(), 10, 10, true);
  CurvesHandle fine(Trace(m, {1, 1, 0}, {1, 0, 0}, 0, 3, 0.5f, 0, 0, 1, 0));
  EXPECT_EQ(Curves_point_count(fine.get()), 7u);
  CurvesHandle stuck(Trace(m, {1, 1, 0}, {1, 0, 0}, 0, 5000, 1e-9f));
  EXPECT_EQ(Curves_point_count(stuck.get()), 0u);
  CurvesHandle few(Trace(m, {1, 1, 0}, {1, 0, 0}, 0, 1e-5f, 1e-9f));
  ASSERT_EQ(Curves_curve_count(few.get()), 1u);
  EXPECT_EQ(Curves_point_count(few.get()), 13u);  // the start and ceil(1e-5 / 1e-6) + 2 steps
  CurvesHandle line(Trace(m, {1, 1, 0}, {1, 0, 0}, 2, 1e30f, 1e-30f));
  EXPECT_EQ(Curves_point_count(line.get()), 0u);
}

// On manifold meshes the trace's table and the triangle cache's adjacency
// name the same triangle across every edge.
TEST(CurveGenTrace, NeighbourTableAgreesWithTheTriangleCacheOnManifoldMeshes) {
  const test::TriMesh meshes[] = {test::TriMesh_icosphere(3), test::TriMesh_grid(7, 5),
                                  test::TriMesh_uv_sphere(9, 13, 1.0)};
  for (const test::TriMesh& t : meshes) {
    test::Mesh g;
    Mesh_set(g.get(), t);
    IntArray ours, theirs;
    PodArray_init(AsPod(&ours));
    PodArray_init(AsPod(&theirs));
    FloatArray records;
    PodArray_init(AsPod(&records));
    ASSERT_TRUE(Triangle_neighbours(&g->corner_points, &ours));
    ASSERT_TRUE(TriangleAdjacency_build(&g->corner_points, &g->positions, &theirs, &records));
    ASSERT_EQ(ours.count, theirs.count);
    // Both name, per corner slot, the triangle across the opposite edge.
    for (uint64_t s = 0; s < ours.count; ++s) EXPECT_EQ(ours.data[s], theirs.data[s]) << s;
    PodArray_free(AsPod(&ours));
    PodArray_free(AsPod(&theirs));
    PodArray_free(AsPod(&records));
  }
}

// Three triangles on one edge: each later one pairs with the first, and the
// first keeps the last of them.
TEST(CurveGenTrace, NeighbourTablePairsLaterTrianglesWithTheFirst) {
  IntArray c;
  PodArray_init(AsPod(&c));
  for (int32_t v : {0, 1, 2, 1, 0, 3, 0, 1, 4}) IntArray_push(&c, v);
  IntArray n;
  PodArray_init(AsPod(&n));
  ASSERT_TRUE(Triangle_neighbours(&c, &n));
  // Edge (0, 1) is opposite corner 2 in every triangle.
  EXPECT_EQ(n.data[2], 2);
  EXPECT_EQ(n.data[5], 0);
  EXPECT_EQ(n.data[8], 0);
  for (int s : {0, 1, 3, 4, 6, 7}) EXPECT_EQ(static_cast<uint32_t>(n.data[s]), kTraceNoNeighbour) << s;
  PodArray_free(AsPod(&c));
  PodArray_free(AsPod(&n));
}

}  // namespace
}  // namespace brim
