// The analytic unfolds against closed forms: a cylinder unrolls to a
// rectangle of its circumference by its height, a cone frustum to an
// annulus sector of angle 2 pi sin(half-angle), a sphere cap keeps its
// area under the equal-area projection; and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "uv/analytic/uv_analytic.h"
#include "uv/charts/uv_charts.h"
#include "uv/unwrap_fixtures.h"

namespace brim {
namespace {

using test::kPi;
using test::OneChart;

TEST(UvAnalytic, ClosedCylinderUnrollsToCircumferenceByHeight) {
  OneChart c;
  test::Tube(c.geo.get(), 32, 8, 2 * kPi, true, 1.5, 1.5, 4.0);
  c.build();
  ASSERT_EQ(UvChart_unfold_developable(&c.m, c.faces.data(), c.count()), 1);
  double u0, u1, v0, v1;
  c.uv_box(&u0, &u1, &v0, &v1);
  EXPECT_NEAR(u1 - u0, 2 * kPi * 1.5, 1e-5);
  EXPECT_NEAR(v1 - v0, 4.0, 1e-6);
  // Cut at the smallest angle: that column's corners at u 0 on one side and
  // the full circumference on the other.
  EXPECT_NEAR(u0, 0.0, 1e-9);
  for (uint32_t f = 0; f < c.m.face_count; ++f) EXPECT_GT(c.uv_area2(f), 0) << f;
  EXPECT_EQ(UvChart_check_distortion(&c.m, c.faces.data(), c.count()), 1);

  // The quad grid: 32 columns of the chord's width by 8 rows.
  ASSERT_EQ(UvChart_unfold_quad_grid(&c.m, c.faces.data(), c.count()), 1);
  c.uv_box(&u0, &u1, &v0, &v1);
  const double chord = 2 * 1.5 * std::sin(kPi / 32);
  EXPECT_NEAR(u1 - u0, 32 * chord, 1e-5);
  EXPECT_NEAR(u1 - u0, 2 * kPi * 1.5, 2e-3 * 2 * kPi * 1.5);
  EXPECT_NEAR(v1 - v0, 4.0, 1e-5);
  std::vector<double> us, vs;
  for (uint32_t k = 0; k < c.m.corner_count; ++k) us.push_back(c.m.u[k]), vs.push_back(c.m.v[k]);
  const auto distinct = [](std::vector<double> x) {
    std::sort(x.begin(), x.end());
    size_t n = 0;
    for (size_t i = 0; i < x.size(); ++i)
      if (i == 0 || x[i] - x[i - 1] > 1e-9) ++n;
    return n;
  };
  EXPECT_EQ(distinct(us), 33u);
  EXPECT_EQ(distinct(vs), 9u);
  for (uint32_t f = 0; f < c.m.face_count; ++f) EXPECT_GT(c.uv_area2(f), 0) << f;
}

TEST(UvAnalytic, HalfCylinderIsRefused) {
  OneChart c;
  test::Tube(c.geo.get(), 16, 4, kPi, false, 1.0, 1.0, 2.0);
  c.build();
  EXPECT_EQ(UvChart_unfold_developable(&c.m, c.faces.data(), c.count()), 0);
}

TEST(UvAnalytic, ConeFrustumUnrollsToAnnulusSector) {
  OneChart c;
  const double r0 = 2.0, r1 = 1.0, h = 2.0;
  test::Tube(c.geo.get(), 64, 6, 2 * kPi, true, r0, r1, h);
  c.build();
  ASSERT_EQ(UvChart_unfold_developable(&c.m, c.faces.data(), c.count()), 1);
  const double sin_half = (r0 - r1) / std::hypot(r0 - r1, h);
  double lo = 1e9, hi = -1e9, rho_lo = 1e9, rho_hi = -1e9;
  for (uint32_t k = 0; k < c.m.corner_count; ++k) {
    const double a = std::atan2(c.m.v[k], c.m.u[k]);
    lo = std::fmin(lo, a), hi = std::fmax(hi, a);
    const double rho = std::hypot(c.m.u[k], c.m.v[k]);
    rho_lo = std::fmin(rho_lo, rho), rho_hi = std::fmax(rho_hi, rho);
  }
  EXPECT_NEAR(hi - lo, 2 * kPi * sin_half, 1e-4);
  // Distances from the apex along the surface: r / sin(half-angle).
  EXPECT_NEAR(rho_lo, r1 / sin_half, 1e-4);
  EXPECT_NEAR(rho_hi, r0 / sin_half, 1e-4);
  for (uint32_t f = 0; f < c.m.face_count; ++f) EXPECT_GT(c.uv_area2(f), 0) << f;
  EXPECT_EQ(UvChart_check_distortion(&c.m, c.faces.data(), c.count()), 1);
}

// A 16-column tube in unfold mode: the cut must be its one seam along the
// axis; a seam that steps sideways is refused.
TEST(UvAnalytic, UnfoldModeOpensTheTubeAtItsStraightSeamOnly) {
  const uint32_t cols = 16, rows = 4;
  for (const bool zigzag : {false, true}) {
    OneChart c;
    test::Tube(c.geo.get(), cols, rows, 2 * kPi, true, 1.0, 1.0, 3.0);
    c.build();
    c.m.unfold_mode = 1;
    for (uint32_t i = 0; i < rows; ++i) {
      const uint32_t j = zigzag ? i % 2 + 5 : 5;
      c.seam_edge(int32_t(i * cols + j), int32_t((i + 1) * cols + j));
      if (zigzag && i + 1 < rows) c.seam_edge(int32_t((i + 1) * cols + 5), int32_t((i + 1) * cols + 6));
    }
    const int got = UvChart_unfold_developable(&c.m, c.faces.data(), c.count());
    if (zigzag) {
      EXPECT_EQ(got, 0);
      continue;
    }
    ASSERT_EQ(got, 1);
    // The seam's column sits at u 0 on one side, the circumference on the
    // other; every other edge is continuous.
    const Geometry* g = c.m.geometry;
    for (uint32_t k = 0; k < c.m.corner_count; ++k) {
      const uint32_t t = c.m.twin[k];
      if (t == kUvNone) continue;
      const uint32_t tn = c.m.next_corner[t];
      const double jump = std::fabs(c.m.u[k] - c.m.u[tn]);
      if (c.m.seam[k]) {
        EXPECT_NEAR(jump, 2 * kPi, 1e-5);
      } else {
        EXPECT_LT(jump, 1e-9) << g->corner_points.data[k];
      }
    }
  }
}

TEST(UvAnalytic, QuadGridRefusesATriangleAndFlatGrids) {
  // A tube whose first quad is two triangles.
  OneChart c;
  test::Tube(c.geo.get(), 12, 3, 2 * kPi, true, 1.0, 1.0, 2.0);
  test::FaceList f = test::Mesh_faces(c.geo.get());
  std::vector<Vec3> p;
  for (uint64_t i = 0; i < c.geo->positions.x.count; ++i) p.push_back(VectorArray_get(&c.geo->positions, i));
  const auto q = f[0];
  f[0] = {q[0], q[1], q[2]};
  f.push_back({q[0], q[2], q[3]});
  test::Mesh_set(c.geo.get(), p, f);
  c.build();
  EXPECT_EQ(UvChart_unfold_quad_grid(&c.m, c.faces.data(), c.count()), 0);

  for (const bool triangles : {false, true}) {
    OneChart flat;
    test::Mesh_grid(flat.geo.get(), 6, 5, triangles);
    flat.build();
    EXPECT_EQ(UvChart_unfold_quad_grid(&flat.m, flat.faces.data(), flat.count()), 0);
    EXPECT_EQ(UvChart_unfold_developable(&flat.m, flat.faces.data(), flat.count()), 0);
  }
}

TEST(UvAnalytic, SphereCapsAndSpheres) {
  // A closed sphere: two discs 4R apart along u, every face positive.
  {
    OneChart c;
    test::Mesh_uv_sphere(c.geo.get(), 16, 32, 2.0f);
    c.build();
    ASSERT_EQ(UvChart_unfold_sphere(&c.m, c.faces.data(), c.count()), 1);
    for (uint32_t f = 0; f < c.m.face_count; ++f) EXPECT_GT(c.uv_area2(f), 0) << f;
    double u0, u1, v0, v1;
    c.uv_box(&u0, &u1, &v0, &v1);
    EXPECT_LE(u1 - u0, 4 * 2.0 + 2 * std::sqrt(2.0) * 2.0 + 1e-6);
    EXPECT_GE(u1 - u0, 4 * 2.0);
  }
  // A hemisphere cap keeps its area (equal-area projection).
  {
    OneChart c;
    test::Sphere_cap(c.geo.get(), 48, 16, kPi / 2, 1.0);
    c.build();
    ASSERT_EQ(UvChart_unfold_sphere(&c.m, c.faces.data(), c.count()), 1);
    double uv = 0, a3 = 0;
    for (uint32_t f = 0; f < c.m.face_count; ++f) uv += 0.5 * c.uv_area2(f), a3 += c.m.face_area[f];
    EXPECT_NEAR(uv / a3, 1.0, 2e-3);
  }
  // A band round the equator has no mean direction: refused.
  {
    OneChart c;
    test::Sphere_band(c.geo.get(), 48, 6, kPi / 2 - 0.4, kPi / 2 + 0.4, 1.0);
    c.build();
    EXPECT_EQ(UvChart_unfold_sphere(&c.m, c.faces.data(), c.count()), 0);
  }
  // A cap reaching 120 degrees from its centre direction passes the mean
  // test but fails the s >= 0.8 reach.
  {
    OneChart c;
    test::Sphere_cap(c.geo.get(), 48, 16, 2.1, 1.0);
    c.build();
    EXPECT_EQ(UvChart_unfold_sphere(&c.m, c.faces.data(), c.count()), 0);
  }
  // A nearly flat cap (radius far beyond four times its extent): refused.
  {
    OneChart c;
    test::Sphere_cap(c.geo.get(), 24, 4, 0.05, 10.0);
    c.build();
    EXPECT_EQ(UvChart_unfold_sphere(&c.m, c.faces.data(), c.count()), 0);
  }
}

// The 16 triangles round the pole of a sphere of 8 rings are taken; 15 of
// them are not, only for their count.
TEST(UvAnalytic, SphereChartNeedsSixteenFaces) {
  OneChart c;
  test::Mesh_uv_sphere(c.geo.get(), 8, 16, 1.0f);
  c.build();
  std::vector<uint32_t> cap(16);
  for (uint32_t i = 0; i < 16; ++i) cap[i] = i;  // the north fan comes first
  for (uint32_t f = 16; f < c.m.face_count; ++f) c.m.face_chart[f] = 1;
  EXPECT_EQ(UvChart_unfold_sphere(&c.m, cap.data(), 16), 1);
  for (uint32_t f = 0; f < 16; ++f) EXPECT_GT(c.uv_area2(f), 0) << f;
  EXPECT_EQ(UvChart_unfold_sphere(&c.m, cap.data(), 15), 0);
}

// The cut plane of a closed sphere is the cheapest of x, y, z by the
// weighted length of the edges crossing it, computed here by brute force.
TEST(UvAnalytic, ClosedSphereCutsTheCheapestPlane) {
  OneChart c;
  test::Mesh_uv_sphere(c.geo.get(), 12, 24, 1.0f);
  c.build();
  ASSERT_EQ(UvChart_unfold_sphere(&c.m, c.faces.data(), c.count()), 1);
  // Faces behind the cut plane sit 4R along u: their side tells the plane.
  int axis = -1;
  for (int ax = 0; ax < 3 && axis < 0; ++ax) {
    bool all = true;
    for (uint32_t f = 0; f < c.m.face_count; ++f) {
      double mu = 0;
      const int32_t* off = c.m.geometry->face_offsets.data;
      for (int32_t k = off[f]; k < off[f + 1]; ++k) mu += c.m.u[k] / (off[f + 1] - off[f]);
      if ((mu > 2.0) != (c.m.face_centroid[3 * f + ax] < 0)) all = false;
    }
    if (all) axis = ax;
  }
  ASSERT_GE(axis, 0);
  // Brute force: centre 0, radius 1; each crossing edge once.
  const Geometry* g = c.m.geometry;
  double cost[3] = {0, 0, 0};
  for (int ax = 0; ax < 3; ++ax) {
    for (uint32_t k = 0; k < c.m.corner_count; ++k) {
      const uint32_t t = c.m.twin[k];
      if (t < k) continue;
      const double s0 = c.m.face_centroid[3 * c.m.corner_face[k] + ax];
      const double s1 = c.m.face_centroid[3 * c.m.corner_face[t] + ax];
      if ((s0 < 0) == (s1 < 0)) continue;
      const Vec3 p = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[k]));
      const Vec3 q = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[c.m.next_corner[k]]));
      const double pa[3] = {p.x, p.y, p.z}, qa[3] = {q.x, q.y, q.z};
      const double len = std::sqrt((pa[0] - qa[0]) * (pa[0] - qa[0]) + (pa[1] - qa[1]) * (pa[1] - qa[1]) +
                                   (pa[2] - qa[2]) * (pa[2] - qa[2]));
      cost[ax] += (1 + 8 * (std::fabs(pa[ax]) + std::fabs(qa[ax]))) * len;
    }
  }
  // The sphere is symmetric enough that the three costs agree up to the
  // rounding of their sums; the chosen plane is one of the cheapest.
  const double least = std::fmin(cost[0], std::fmin(cost[1], cost[2]));
  EXPECT_LE(cost[axis], least * (1 + 1e-12)) << cost[0] << " " << cost[1] << " " << cost[2];
}

TEST(UvAnalytic, Solve4AgainstAKnownSystem) {
  double a[16] = {0, 2, 1, 0, 1, 0, 0, 3, 4, 1, 0, 0, 0, 0, 5, 1};
  const double x_true[4] = {1, -2, 3, 0.5};
  double b[4];
  for (int r = 0; r < 4; ++r) b[r] = a[4 * r] * 1 + a[4 * r + 1] * -2 + a[4 * r + 2] * 3 + a[4 * r + 3] * 0.5;
  double x[4];
  ASSERT_EQ(Uv_solve4(a, b, x), 1);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(x[k], x_true[k], 1e-12);
  double s[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  double sb[4] = {1, 2, 3, 4};
  EXPECT_EQ(Uv_solve4(s, sb, x), 0);
}

}  // namespace
}  // namespace brim
