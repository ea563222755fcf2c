// The colour kernels: falloff curves, blend modes, neighbour smoothing and
// point shells, checked against closed-form values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/color/color.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

struct FalloffCase {
  int32_t type;
  float x;
  float base;  // the curve before shaping
};

// Curve values at a few points; shapes 0, 0.5 and 1 raise them to 4, 1, 1/4.
TEST(colorize_Falloff, CurvesAndShapes) {
  const float g_half = (std::exp(-1.0f) - std::exp(-4.0f)) / (1.0f - std::exp(-4.0f));
  const FalloffCase cases[] = {
      {0, 0.0f, 1.0f},   {0, 0.5f, 0.5f},      {0, 1.0f, 0.0f},         {0, 2.0f, 0.0f},
      {1, 0.5f, std::cos(0.25f * 3.14159265f)}, {1, 1.0f, 0.0f},
      {2, 0.0f, 1.0f},   {2, 0.5f, g_half},    {2, 1.0f, 0.0f},
      {3, 0.6f, 0.8f},   {3, 1.0f, 0.0f},      {4, 0.5f, 0.0625f},      {4, -1.0f, 1.0f},
      {7, 0.25f, 0.75f},  // unknown types are linear
  };
  for (const FalloffCase& c : cases) {
    for (float shape : {0.0f, 0.5f, 1.0f}) {
      const float power = shape == 0.0f ? 4.0f : (shape == 1.0f ? 0.25f : 1.0f);
      EXPECT_NEAR(MeshOps_falloff(c.x, c.type, shape), std::pow(c.base, power), 1e-5f)
          << "type " << c.type << " x " << c.x << " shape " << shape;
    }
  }
  EXPECT_EQ(MeshOps_falloff(NAN, 0, 0.5f), 0.0f);
}

TEST(colorize_Blend, ModesPerChannel) {
  struct Case {
    int32_t mode;
    float a, b, want;
  };
  const Case cases[] = {
      {0, 0.3f, 0.6f, 0.6f},   {1, 0.5f, 0.4f, 0.2f},   {2, 0.5f, 0.5f, 0.75f},  {3, 0.25f, 0.5f, 0.25f},
      {3, 0.75f, 0.5f, 0.75f}, {4, 0.25f, 0.25f, 0.15625f}, {4, 0.25f, 0.75f, 0.375f},
      {5, 0.5f, 0.25f, 0.25f}, {5, 0.5f, 0.75f, 0.75f}, {6, 0.5f, 1.0f, 1.0f},   {6, 0.25f, 0.5f, 0.5f},
      {7, 0.5f, 0.0f, 0.0f},   {7, 0.1f, 0.5f, -0.8f},  {8, 0.3f, 0.6f, 0.3f},   {9, 0.3f, 0.6f, 0.6f},
      {42, 0.3f, 0.6f, 0.6f},
  };
  for (const Case& c : cases) {
    const Vec3 r = MeshOps_blend_mode({c.a, c.a, c.a}, {c.b, c.b, c.b}, c.mode);
    EXPECT_NEAR(r.x, c.want, 1e-6f) << "mode " << c.mode;
    EXPECT_EQ(r.x, r.z);
  }
  const Vec3 half = MeshOps_blend_color({0.2f, 0.2f, 0.2f}, {1, 1, 1}, 1, 0.5f);
  EXPECT_NEAR(half.x, 0.2f, 1e-6f);  // multiply by white leaves the base
  const Vec3 over = MeshOps_blend_color({0.2f, 0.4f, 0.6f}, {1, 0, 1}, 0, 3.0f);
  EXPECT_NEAR(over.x, 1.0f, 1e-6f);  // opacity held at 1
  EXPECT_NEAR(over.y, 0.0f, 1e-6f);
}

TEST(colorize_Smooth, AveragesNeighboursAndKeepsConstants) {
  Mesh m;
  Mesh_grid(m.get(), 4, 4, false);
  EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  const uint64_t n = Geometry_point_count(m.get());
  FloatArray v{};
  ASSERT_TRUE(FloatArray_zeros(&v, n));
  v.data[12] = 1.0f;  // the centre of the 5 x 5 point grid
  ASSERT_EQ(MeshOps_smooth_values(&v, t, 1), 1);
  EXPECT_NEAR(v.data[12], 0.2f, 1e-6f);  // itself and four neighbours
  EXPECT_NEAR(v.data[7], 0.2f, 1e-6f);
  EXPECT_EQ(v.data[0], 0.0f);
  // A constant field stays constant however many passes.
  ASSERT_TRUE(FloatArray_fill(&v, n, 0.5f));
  ASSERT_EQ(MeshOps_smooth_values(&v, t, 7), 1);
  for (uint64_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(v.data[i], 0.5f);
  EXPECT_EQ(MeshOps_smooth_values(&v, t, 0), 1);
  PodArray_free(AsPod(&v));
}

TEST(colorize_Shells, PointsTakeTheirShellAndLoosePointsMinusOne) {
  TriMesh a = TriMesh_cube(0, 1);
  a.append(TriMesh_cube(3, 4));
  a.add_point({9, 9, 9});
  Mesh m;
  Mesh_set(m.get(), a);
  std::vector<int32_t> ids(17, 7);
  ASSERT_EQ(MeshOps_vertex_shell_ids(m.get(), ids.data(), ids.size()), 1);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(ids[i], ids[0]);
  for (int i = 9; i < 16; ++i) EXPECT_EQ(ids[i], ids[8]);
  EXPECT_NE(ids[0], ids[8]);
  EXPECT_EQ(ids[16], -1);
}

}  // namespace
}  // namespace brim::test

namespace brim::test {
namespace {

struct ShadeCase {
  float value, scale, contrast;
  int32_t invert;
  float want;
};

// The bias curve sends 0.5 to the contrast itself and keeps 0 and 1, so the
// held contrast shows directly.
TEST(colorize_ShadeValues, ScaleClampCurveAndInvert) {
  const ShadeCase cases[] = {
      {0.5f, 1.0f, 0.5f, 0, 0.5f},     {2.0f, 1.0f, 0.5f, 0, 1.0f},    {-1.0f, 1.0f, 0.5f, 0, 0.0f},
      {0.25f, 2.0f, 0.5f, 1, 0.5f},    {0.1f, 5.0f, 0.3f, 0, 0.3f},    {0.5f, 1.0f, 0.0f, 0, 1e-4f},
      {0.5f, 1.0f, 1.0f, 0, 0.9999f},  {0.5f, 1.0f, -3.0f, 1, 0.9999f}, {1.0f, 1.0f, 0.05f, 0, 1.0f},
      {0.0f, 1.0f, 0.95f, 0, 0.0f},    {4.0f, 0.5f, 0.8f, 1, 0.0f},
  };
  for (const ShadeCase& c : cases) {
    float v = c.value;
    MeshOps_shade_values_body(ShadeValuesContext{&v, c.scale, c.contrast, c.invert, 1}, 0, 1);
    EXPECT_NEAR(v, c.want, 1e-6f) << c.value << " x " << c.scale << " contrast " << c.contrast;
  }
  // The range is held to the count.
  float two[2] = {0.2f, 0.2f};
  MeshOps_shade_values_body(ShadeValuesContext{two, 1.0f, 0.5f, 1, 1}, 0, 2);
  EXPECT_FLOAT_EQ(two[0], 0.8f);
  EXPECT_EQ(two[1], 0.2f);
}

}  // namespace
}  // namespace brim::test
