// Chart orientation: the world's up onto +V for flat charts, -Z for charts
// facing along Y, exact quarter turns, and the smallest box otherwise.
#include <gtest/gtest.h>

#include <cmath>

#include "uv/orient/uv_orient.h"
#include "uv/uv_test_support.h"

namespace brim::test {
namespace {

// A unit square of two triangles through the given corner positions, its
// UVs given per corner.
struct Chart {
  Mesh g;
  UvMeshScope m;
  Chart(const std::vector<Vec3>& p, const std::vector<std::pair<double, double>>& uv) {
    Mesh_set(g.get(), p, {{0, 1, 2}, {0, 2, 3}});
    EXPECT_EQ(UvMesh_build(m.get(), g.get()), 1);
    for (uint32_t c = 0; c < 6; ++c) {
      const uint32_t pt = uint32_t(g->corner_points.data[c]);
      m->u[c] = uv[pt].first, m->v[c] = uv[pt].second;
    }
    m->face_chart[0] = m->face_chart[1] = 0;
  }
  std::pair<double, double> at(uint32_t point) const {
    for (uint32_t c = 0; c < 6; ++c) {
      if (uint32_t(g.g.corner_points.data[c]) == point) return {m.m.u[c], m.m.v[c]};
    }
    return {NAN, NAN};
  }
};

TEST(UvOrient, FlatChartTurnsWorldUpOntoV) {
  const double a = 0.5;  // the UVs are the XY positions turned by 0.5 rad
  std::vector<std::pair<double, double>> uv;
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const Vec3& q : p) uv.push_back({q.x * std::cos(a) - q.y * std::sin(a), q.x * std::sin(a) + q.y * std::cos(a)});
  Chart k(p, uv);
  ASSERT_EQ(UvPack_orient_charts(k.m.get(), 1), 1);
  const auto o = k.at(0), up = k.at(3), right = k.at(1);
  EXPECT_NEAR(up.first - o.first, 0, 1e-12);
  EXPECT_NEAR(up.second - o.second, 1, 1e-12);
  EXPECT_NEAR(right.first - o.first, 1, 1e-12);
}

TEST(UvOrient, ChartFacingYTakesMinusZAsUp) {
  const std::vector<Vec3> p = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};  // normal +Y
  std::vector<std::pair<double, double>> uv;
  for (const Vec3& q : p) uv.push_back({q.x, q.z});
  Chart k(p, uv);
  ASSERT_EQ(UvPack_orient_charts(k.m.get(), 1), 1);
  // -Z must point along +V: a half turn, exact.
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(k.at(i).first, -double(p[i].x)) << i;
    EXPECT_EQ(k.at(i).second, -double(p[i].z)) << i;
  }
}

TEST(UvOrient, QuarterTurnIsExact) {
  // World +Y lies along +U: a turn of exactly 90 degrees puts it on +V.
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<std::pair<double, double>> uv;
  for (const Vec3& q : p) uv.push_back({0.1 + q.y, 0.3 - q.x});
  Chart k(p, uv);
  ASSERT_EQ(UvPack_orient_charts(k.m.get(), 1), 1);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(k.at(i).first, -uv[i].second) << i;
    EXPECT_EQ(k.at(i).second, uv[i].first) << i;
  }
  double c, s;
  Uv_turn_cos_sin(M_PI / 2, &c, &s);
  EXPECT_EQ(c, 0.0);
  EXPECT_EQ(s, 1.0);
  Uv_turn_cos_sin(-M_PI, &c, &s);
  EXPECT_EQ(c, -1.0);
  EXPECT_EQ(s, 0.0);
}

TEST(UvOrient, LongDiagonalStripEndsAlongAnAxis) {
  // A 10 x 1 strip whose UVs run diagonally; world +Y across it.
  const std::vector<Vec3> p = {{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {0, 1, 0}};
  std::vector<std::pair<double, double>> uv;
  const double a = M_PI / 4;
  for (const Vec3& q : p) uv.push_back({q.x * std::cos(a) - q.y * std::sin(a), q.x * std::sin(a) + q.y * std::cos(a)});
  Chart k(p, uv);
  ASSERT_EQ(UvPack_orient_charts(k.m.get(), 1), 1);
  double lo_u = 1e9, hi_u = -1e9, lo_v = 1e9, hi_v = -1e9;
  for (uint32_t i = 0; i < 4; ++i) {
    lo_u = std::fmin(lo_u, k.at(i).first), hi_u = std::fmax(hi_u, k.at(i).first);
    lo_v = std::fmin(lo_v, k.at(i).second), hi_v = std::fmax(hi_v, k.at(i).second);
  }
  EXPECT_NEAR((hi_u - lo_u) * (hi_v - lo_v), 10.0, 1e-9);
}

TEST(UvOrient, CollapsedUvsKeepTheSmallestBoxAngle) {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  Chart k(p, {{0.4, 0.6}, {0.4, 0.6}, {0.4, 0.6}, {0.4, 0.6}});
  ASSERT_EQ(UvPack_orient_charts(k.m.get(), 1), 1);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(k.at(i).first, 0.4);
    EXPECT_EQ(k.at(i).second, 0.6);
  }
}

}  // namespace
}  // namespace brim::test
