// The UV scatter on layouts that are flat or nearly so: every call returns
// (NULL, or instances on the surface), however close to a line the UVs lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "api/shapeforge.h"

namespace {

// The unit cube whose 14 UV entries lie on the line u + v = 1, each moved
// off it by `offset` times a small integer: offset 0 is a layout flat up
// to float rounding, and the area grows with the offset.
Geometry* CubeWithLineUvs(double offset) {
  float px[8], py[8], pz[8];
  for (int i = 0; i < 8; ++i) {
    px[i] = (i & 1) ? 1.0f : 0.0f;
    py[i] = (i & 2) ? 1.0f : 0.0f;
    pz[i] = (i & 4) ? 1.0f : 0.0f;
  }
  int32_t corners[24] = {0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 3};
  int32_t sizes[6] = {4, 4, 4, 4, 4, 4};
  float u[14], v[14], w[14];
  for (int i = 0; i < 14; ++i) {
    u[i] = static_cast<float>(i) / 14.0f;
    v[i] = 1.0f - static_cast<float>(i) / 14.0f + static_cast<float>(offset * ((7 * i) % 5));
    w[i] = 0.0f;
  }
  int32_t uv_indices[24];
  for (int c = 0; c < 24; ++c) uv_indices[c] = (5 * c) % 14;
  ZwMesh m{};
  m.point_count = 8;
  m.face_count = 6;
  m.corner_count = 24;
  m.uv_count = 14;
  m.has_uvs = 1;
  m.positions_x = px;
  m.positions_y = py;
  m.positions_z = pz;
  m.face_sizes = sizes;
  m.corner_indices = corners;
  m.uv_u = u;
  m.uv_v = v;
  m.uv_w = w;
  m.uv_indices = uv_indices;
  m.uv_face_sizes = sizes;
  return Vevuvez_Geometry_from_zw(&m);
}

// Distance from p to the surface of the unit cube.
double CubeSurfaceDistance(double x, double y, double z) {
  const double c[3] = {x, y, z};
  double outside = 0, inside = 1;
  for (double a : c) {
    const double d = std::max(-a, a - 1.0);
    outside += d > 0 ? d * d : 0;
    inside = std::min(inside, std::min(a, 1.0 - a));
  }
  return outside > 0 ? std::sqrt(outside) : std::max(0.0, inside);
}

void ExpectNullOrOnTheCube(Instancing* r) {
  if (!r) return;
  const uint64_t n = Vevuvez_Instancing_count(r);
  EXPECT_GT(n, 0u);
  std::vector<float> xyz(3 * n);
  ASSERT_EQ(Vevuvez_Instancing_get_positions_xyz(r, xyz.data(), xyz.size()), 1);
  for (uint64_t i = 0; i < n; ++i)
    ASSERT_LT(CubeSurfaceDistance(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]), 1e-5) << "instance " << i;
  Vevuvez_release_instancing(r);
}

TEST(UvScatterFlatLayout, RoundingFlatLayoutGivesNull) {
  Geometry* g = CubeWithLineUvs(0.0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Vevuvez_Instancing_uv_scatter(g, nullptr, 0, nullptr), nullptr);
  Duvezaz_uravovu_didoradu(g);
}

// From a layout with a clear area down to one lost in rounding: each call
// ends, with NULL or with instances on the surface; the clearly open
// layouts give instances.
TEST(UvScatterFlatLayout, SweepOfLayoutAreasEndsWithNullOrASet) {
  for (int k = 3; k <= 19; ++k) {
    SCOPED_TRACE(k);
    const double offset = std::pow(10.0, -k);
    Geometry* g = CubeWithLineUvs(offset);
    ASSERT_NE(g, nullptr);
    Instancing* r = Vevuvez_Instancing_uv_scatter(g, nullptr, 0, nullptr);
    if (k <= 5) EXPECT_NE(r, nullptr);
    if (k >= 8) EXPECT_EQ(r, nullptr);
    ExpectNullOrOnTheCube(r);
    Duvezaz_uravovu_didoradu(g);
  }
}

// The grid mode places by the surface's triangles and ignores the layout.
TEST(UvScatterFlatLayout, GridModeStillPlacesOnAFlatLayout) {
  Geometry* g = CubeWithLineUvs(0.0);
  ASSERT_NE(g, nullptr);
  ScatterOptions o{};
  o.density = 0.25f;
  o.attempts = 10;
  o.seed = 1337;
  o.scale = 1;
  o.align = 1;
  o.up[1] = 1;
  o.uv_subdivisions = 2;
  Instancing* r = Vevuvez_Instancing_uv_scatter(g, nullptr, 0, &o);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Vevuvez_Instancing_count(r), 12u * 4u);
  ExpectNullOrOnTheCube(r);
  Duvezaz_uravovu_didoradu(g);
}

}  // namespace
