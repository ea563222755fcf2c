// Chart tools: the distortion bound, boundary self-crossing, the segment
// sweep, chart statistics and slivers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "uv/charts/uv_charts.h"
#include "uv/uv_test_support.h"

namespace brim::test {
namespace {

// Checks the chart tools against cases small enough to work out by hand. The mesh-based tests fill
// a geometry with Mesh_set, turn it into a working mesh with UvMesh_build, supply UVs per corner
// and compare one function's answer. Some of those UVs go into m->u and m->v, others into a
// separate interleaved array. The segment sweep and the plane basis take plain arrays and need no
// mesh.
TEST(UvChartDistortion, IsometryPassesMirrorFailsStretchUpToThree) {
  struct Case {
    double su, sv;
    int ok;
  };
  const Case cases[] = {{1, 1, 1}, {-1, 1, 0}, {3, 1, 1}, {3.01, 1, 0}, {1, 1.0 / 3, 1}, {0, 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.su);
    Mesh g;
    // A tilted triangle; UVs are its coordinates in its own plane, scaled.
    Mesh_set(g.get(), {{0, 0, 0}, {2, 0, 0}, {1, 1.5f, 2.0f}}, {{0, 1, 2}});
    UvMeshScope m;
    ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
    // The apex is 1.5 along y and 2 along z from the base line, so the height is sqrt(2.25 + 4) =
    // 2.5.
    const double h = 2.5;  // exact, so the bound of 3 is met exactly
    const double uv[3][2] = {{0, 0}, {2, 0}, {1, h}};
    for (int c = 0; c < 3; ++c) m->u[c] = uv[c][0] * k.su, m->v[c] = uv[c][1] * k.sv;
    const uint32_t face = 0;
    EXPECT_EQ(UvChart_check_distortion(m.get(), &face, 1), k.ok);
  }
}

// Two separate triangles in one chart, each corner its own UV vertex.
int Overlaps(const double a[3][2], const double b[3][2], uint32_t crossing[4]) {
  // Returns 1 when the boundaries do not cross and 0 when they do. The triangles stand apart in
  // 3D, so no edges pair and all six lie on the boundary.
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  UvMeshScope m;
  EXPECT_EQ(UvMesh_build(m.get(), g.get()), 1);
  std::vector<uint32_t> root(6), number(6);
  std::vector<double> uv(12);
  for (uint32_t c = 0; c < 6; ++c) {
    root[c] = c, number[c] = c;
    const double* q = c < 3 ? a[c] : b[c - 3];
    uv[2 * c] = q[0], uv[2 * c + 1] = q[1];
  }
  const uint32_t faces[2] = {0, 1};
  return UvChart_boundary_overlaps(m.get(), faces, 2, root.data(), number.data(), uv.data(), 6, crossing);
}

TEST(UvChartBoundary, CrossingsTouchingAndCollinear) {
  const double a[3][2] = {{0, 0}, {2, 0}, {0, 1}};
  const double touching[3][2] = {{2, 0}, {3, 0}, {2, 1}};     // meets a only at (2, 0)
  const double collinear[3][2] = {{1, 0}, {3, 0}, {1, -1}};   // overlaps a's bottom edge along a line
  const double crossing[3][2] = {{1, -0.5}, {1.5, 0.5}, {2, -1}};
  // 7 marks an entry not yet written. It is odd, so one left behind by the third call would also
  // fail the evenness check.
  uint32_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(Overlaps(a, touching, out), 1);
  EXPECT_EQ(Overlaps(a, collinear, out), 1);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(Overlaps(a, crossing, out), 0);
  EXPECT_NE(out[0], 7u);
  for (uint32_t k : out) EXPECT_EQ(k % 2, 0u);
}

// A tetrahedron pairs its 12 corners into 6 edges and has no boundary. The answer is 0, as for a
// crossing, so the untouched out array is what tells the two apart.
TEST(UvChartBoundary, ClosedChartHasNoBoundary) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}});
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  std::vector<uint32_t> root(12), number(12);
  std::vector<double> uv(24, 0.0);
  for (uint32_t c = 0; c < 12; ++c) root[c] = c, number[c] = c;
  const uint32_t faces[4] = {0, 1, 2, 3};
  uint32_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(UvChart_boundary_overlaps(m.get(), faces, 4, root.data(), number.data(), uv.data(), 12, out), 0);
  EXPECT_EQ(out[0], 9u);
}

TEST(UvSegmentSweep, ProperCrossingsOnly) {
  // A segment holds two end points, its x range and two end ids. The first two cross at (1, 1).
  UvSegment2 s[3] = {{0, 0, 2, 2, 0, 2, 0, 1}, {0, 2, 2, 0, 0, 2, 2, 3}, {3, 0, 4, 0, 3, 4, 4, 5}};
  EXPECT_EQ(UvSegments_any_crossing(s, 3), 1);
  UvSegment2 t[2] = {{0, 0, 2, 2, 0, 2, 0, 1}, {0, 2, 2, 0, 0, 2, 1, 3}};  // share id 1
  EXPECT_EQ(UvSegments_any_crossing(t, 2), 0);
  UvSegment2 u[2] = {{0, 0, 2, 0, 0, 2, 0, 1}, {2, 0, 3, 1, 2, 3, 2, 3}};  // touch at an end
  EXPECT_EQ(UvSegments_any_crossing(u, 2), 0);
}

TEST(UvChartStats, NonPositiveUvAreaFacesOnlyWidenTheBox) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  const double uv[6][2] = {{0, 0}, {2, 0}, {0, 1}, {5, 5}, {6, 6}, {7, 7}};  // face 1 flat in UV
  for (int c = 0; c < 6; ++c) m->u[c] = uv[c][0], m->v[c] = uv[c][1];
  UvChartStats st;
  UvMesh_chart_stats(m.get(), &st, 1);
  // Face 1 has a 3D area of 0.5 too; counting it would give 1.0.
  EXPECT_DOUBLE_EQ(st.area, 0.5);
  EXPECT_DOUBLE_EQ(st.uv_area, 1.0);
  // Face 0 grows from 0.5 to 1.0, so the log of its ratio 2 is weighted by its 3D area 0.5.
  EXPECT_DOUBLE_EQ(st.log_sum, 0.5 * std::log(2.0));
  EXPECT_DOUBLE_EQ(st.log_squares, 0.5 * std::log(2.0) * std::log(2.0));
  EXPECT_EQ(st.max_u, 7);
  EXPECT_EQ(st.min_v, 0);
}

TEST(UvSliver, EquilateralIsNotAMidpointTriangleIs) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, float(std::sqrt(3.0) / 2), 0}, {2, 0, 0}, {4, 0, 0}, {3, 0, 0}},
           {{0, 1, 2}, {3, 4, 5}});
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  EXPECT_EQ(UvMesh_face_is_sliver(m.get(), 0), 0);
  EXPECT_EQ(UvMesh_face_is_sliver(m.get(), 1), 1);
}

TEST(UvPlaneBasis, CompletesARightHandedFrame) {
  // The normals have unit length, for example 0.2304 + 0.36 + 0.4096 = 1, which the 1e-15
  // tolerances rely on.
  for (auto n : {std::array<double, 3>{0, 0, 1}, {1, 0, 0}, {0.6, 0.8, 0}, {0.48, 0.6, 0.64}}) {
    double t[3], b[3];
    Uv_plane_basis(n.data(), t, b);
    EXPECT_NEAR(t[0] * n[0] + t[1] * n[1] + t[2] * n[2], 0, 1e-15);
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1, 1e-15);
    // b = n x t, so (t, b, n) is right-handed.
    EXPECT_NEAR(t[1] * b[2] - t[2] * b[1], n[0], 1e-15);
    EXPECT_NEAR(t[0] * b[1] - t[1] * b[0], n[2], 1e-15);
  }
}

}  // namespace
}  // namespace brim::test
