// Curvature: the angle defect integrates to 2 pi chi over closed meshes
// (Gauss-Bonnet), a flat grid reads 0 inside, dome and pit signs, and the
// smoothing pass limit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meshops/color/color.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// A torus of quads: genus 1, Euler characteristic 0.
PolyMesh Torus(uint32_t nu, uint32_t nv, float big, float small) {
  PolyMesh m;
  for (uint32_t i = 0; i < nu; ++i) {
    const float u = 6.2831853f * static_cast<float>(i) / static_cast<float>(nu);
    for (uint32_t j = 0; j < nv; ++j) {
      const float v = 6.2831853f * static_cast<float>(j) / static_cast<float>(nv);
      const float r = big + small * std::cos(v);
      m.points.push_back({r * std::cos(u), r * std::sin(u), small * std::sin(v)});
    }
  }
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      const uint32_t i1 = (i + 1) % nu, j1 = (j + 1) % nv;
      m.faces.push_back({i * nv + j, i1 * nv + j, i1 * nv + j1, i * nv + j1});
    }
  return m;
}

std::vector<float> Curvature(Geometry* g, CurvatureOptions o) {
  FloatArray f{};
  MeshOps_curvature(&f, g, &o);
  std::vector<float> v(f.data, f.data + f.count);
  PodArray_free(AsPod(&f));
  return v;
}

constexpr CurvatureOptions kDefect{1.0f, 0, 1, 0, 0, 0.0f, 0.5f, 0};
constexpr CurvatureOptions kUmbrella{1.0f, 0, 0, 0, 0, 0.0f, 0.5f, 0};

// Sum over points of defect x the point's area share.
double Total_defect(Geometry* g) {
  const std::vector<float> k = Curvature(g, kDefect);
  std::vector<double> share(Geometry_point_count(g), 0.0);
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const float a = MeshOps_face_third_area(g, static_cast<uint32_t>(f));
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c)
      share[g->corner_points.data[c]] += a;
  }
  double sum = 0;
  for (size_t i = 0; i < k.size(); ++i) sum += static_cast<double>(k[i]) * share[i];
  return sum;
}

TEST(colorize_Curvature, GaussBonnetOnSphereAndTorus) {
  Mesh sphere;
  Mesh_set(sphere.get(), TriMesh_icosphere(3, 2.0f));
  EXPECT_NEAR(Total_defect(sphere.get()), 4.0 * M_PI, 1e-3);
  Mesh cube;
  Mesh_unit_cube(cube.get());
  EXPECT_NEAR(Total_defect(cube.get()), 4.0 * M_PI, 1e-4);
  Mesh torus;
  Mesh_set(torus.get(), Torus(24, 12, 3.0f, 1.0f));
  EXPECT_NEAR(Total_defect(torus.get()), 0.0, 1e-3);
}

TEST(colorize_Curvature, FlatGridIsZeroInside) {
  Mesh m;
  Mesh_grid(m.get(), 4, 4, true);
  for (const CurvatureOptions& o : {kDefect, kUmbrella}) {
    const std::vector<float> v = Curvature(m.get(), o);
    ASSERT_EQ(v.size(), 25u);
    for (uint32_t y = 1; y < 4; ++y)
      for (uint32_t x = 1; x < 4; ++x) EXPECT_NEAR(v[y * 5 + x], 0.0f, 1e-6f) << x << "," << y;
  }
}

TEST(colorize_Curvature, DomeIsNegativeAndConvex) {
  // A pyramid apex above a square: neighbours lie below the outward normal.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 1}},
           {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
  EXPECT_LT(Curvature(m.get(), kUmbrella)[4], 0.0f);
  FloatArray f{};
  const CavityOptions c{1.0f, 0, 0, 0.0f, 0.5f, 0};
  MeshOps_cavity(&f, m.get(), &c, 0);
  ASSERT_EQ(f.count, 5u);
  EXPECT_EQ(f.data[4], 1.0f);
  MeshOps_cavity(&f, m.get(), &c, 1);
  EXPECT_EQ(f.data[4], 0.0f);
  PodArray_free(AsPod(&f));
}

TEST(colorize_Curvature, ThirtyThreePassesSmoothNothing) {
  Mesh m;
  Mesh_set(m.get(), TriMesh_icosphere(1, 1.0f));
  m->positions.x.data[0] *= 1.3f;  // one bump to spread
  CurvatureOptions o = kUmbrella;
  const std::vector<float> raw = Curvature(m.get(), o);
  o.smooth_iterations = 33;
  EXPECT_EQ(Curvature(m.get(), o), raw);
  o.smooth_iterations = 32;
  const std::vector<float> smooth = Curvature(m.get(), o);
  EXPECT_NE(smooth, raw);
  // The mapping runs on the smoothed values: the scale doubles each one.
  o.scale = 2.0f;
  const std::vector<float> doubled = Curvature(m.get(), o);
  ASSERT_EQ(doubled.size(), smooth.size());
  for (size_t i = 0; i < smooth.size(); ++i) EXPECT_FLOAT_EQ(doubled[i], 2.0f * smooth[i]) << i;
}

}  // namespace
}  // namespace brim::test
