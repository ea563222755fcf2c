// Ambient occlusion and thickness on shapes whose answers are known: a
// convex closed mesh, a floor inside a closed sphere, a floor beside a tall
// wall, and an open square.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meshops/color/color.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

std::vector<float> Values(const FloatArray& a) { return std::vector<float>(a.data, a.data + a.count); }

// A small floor square facing +z, its corners first in the mesh.
TriMesh Floor(float x0, float x1, float y0, float y1) {
  TriMesh t;
  const uint32_t a = t.add_point({x0, y0, 0}), b = t.add_point({x1, y0, 0});
  const uint32_t c = t.add_point({x1, y1, 0}), d = t.add_point({x0, y1, 0});
  t.add_triangle(a, b, c);
  t.add_triangle(a, c, d);
  return t;
}

std::vector<float> Occlusion(Geometry* g, AmbientOcclusionOptions o) {
  FloatArray f{};
  MeshOps_ambient_occlusion(&f, g, &o);
  std::vector<float> v = Values(f);
  PodArray_free(AsPod(&f));
  return v;
}

TEST(colorize_Occlusion, ConvexClosedMeshIsOpen) {
  Mesh m;
  Mesh_set(m.get(), TriMesh_icosphere(2, 1.0f));
  for (int32_t invert : {0, 1}) {
    for (float v : Occlusion(m.get(), {32, 5.0f, 0.0f, 3, invert})) EXPECT_EQ(v, invert ? 1.0f : 0.0f);
  }
}

TEST(colorize_Occlusion, FloorInsideAClosedDomeIsFullyOccluded) {
  TriMesh t = Floor(-0.1f, 0.1f, -0.1f, 0.1f);
  t.append(TriMesh_icosphere(3, 1.0f));
  Mesh m;
  Mesh_set(m.get(), t);
  const std::vector<float> v = Occlusion(m.get(), {64, 10.0f, 0.0f, 1, 0});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], 1.0f) << i;
}

TEST(colorize_Occlusion, FloorBesideATallWallIsHalfOccluded) {
  TriMesh t = Floor(0.01f, 0.02f, -0.005f, 0.005f);
  TriMesh wall;  // the plane x = 0, far larger than the rays' reach matters
  const uint32_t a = wall.add_point({0, -1000, -1}), b = wall.add_point({0, 1000, -1});
  const uint32_t c = wall.add_point({0, 1000, 1000}), d = wall.add_point({0, -1000, 1000});
  wall.add_triangle(a, b, c);
  wall.add_triangle(a, c, d);
  t.append(wall);
  Mesh m;
  Mesh_set(m.get(), t);
  // 300 samples are held to 256 rays: every value is a multiple of 1/256.
  const std::vector<float> v = Occlusion(m.get(), {300, 1e4f, 1e-5f, 9, 0});
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i], 0.5f, 0.03f) << i;
    EXPECT_EQ(v[i] * 256.0f, std::round(v[i] * 256.0f)) << i;
  }
  EXPECT_NE(Occlusion(m.get(), {300, 1e4f, 1e-5f, 9, 0}), Occlusion(m.get(), {255, 1e4f, 1e-5f, 9, 0}));
  EXPECT_EQ(Occlusion(m.get(), {300, 1e4f, 1e-5f, 9, 0}), Occlusion(m.get(), {256, 1e4f, 1e-5f, 9, 0}));
  // Seed 0 reads as seed 1.
  EXPECT_EQ(Occlusion(m.get(), {40, 1e4f, 0.0f, 0, 0}), Occlusion(m.get(), {40, 1e4f, 0.0f, 1, 0}));
}

TEST(colorize_Occlusion, ZeroNormalGivesZeroEvenInverted) {
  TriMesh t = Floor(-0.1f, 0.1f, -0.1f, 0.1f);
  t.append(TriMesh_icosphere(2, 1.0f));
  Mesh m;
  Mesh_set(m.get(), t);
  const uint64_t n = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_resize_fill(&m->normals, n, Vec3{0, 0, 1}));
  VectorArray_set(&m->normals, 0, Vec3{0, 0, 0});
  m->has_normals = 1;
  for (int32_t invert : {0, 1}) {
    const std::vector<float> v = Occlusion(m.get(), {16, 10.0f, 0.0f, 1, invert});
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], invert ? 0.0f : 1.0f);
  }
}

TEST(colorize_Directions, SeedZeroIsSeedOneAndConesStayInside) {
  FloatArray x0{}, y0{}, z0{}, x1{}, y1{}, z1{};
  ASSERT_EQ(MeshOps_hemisphere_directions(9, 0, &x0, &y0, &z0), 1);
  ASSERT_EQ(MeshOps_hemisphere_directions(9, 1, &x1, &y1, &z1), 1);
  EXPECT_EQ(Values(x0), Values(x1));
  EXPECT_EQ(Values(z0), Values(z1));
  for (uint64_t i = 0; i < 9; ++i) {
    EXPECT_NEAR(x0.data[i] * x0.data[i] + y0.data[i] * y0.data[i] + z0.data[i] * z0.data[i], 1.0f, 1e-5f);
    EXPECT_GE(z0.data[i], 0.0f);
  }
  for (float angle : {0.0f, 10.0f, 200.0f}) {
    ASSERT_EQ(MeshOps_cone_directions(50, 3, angle, &x0, &y0, &z0), 1);
    const float lowest = std::cos(std::min(angle, 89.9f) * 3.14159265f / 180.0f);
    for (uint64_t i = 0; i < 50; ++i) EXPECT_GE(z0.data[i], lowest - 1e-5f) << angle;
  }
  for (FloatArray* a : {&x0, &y0, &z0, &x1, &y1, &z1}) PodArray_free(AsPod(a));
}

TEST(colorize_BentNormals, OpenSphereKeepsItsNormalsAndABuriedFloorFallsBack) {
  TriMesh t = Floor(-0.1f, 0.1f, -0.1f, 0.1f);
  t.append(TriMesh_icosphere(2, 1.0f));
  Mesh m;
  Mesh_set(m.get(), t);
  VectorArray bent;
  VectorArray_init(&bent);
  const BentNormalOptions o{64, 10.0f, 0.0f, 2};
  MeshOps_bent_normals(&bent, m.get(), &o);
  ASSERT_EQ(bent.count, Geometry_point_count(m.get()));
  // The floor's rays are all blocked: its normal, +z.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(VectorArray_get(&bent, i).z, 1.0f, 1e-6f);
  // The sphere's outside is open: bent normals lean along the radius.
  for (uint64_t i = 4; i < bent.count; ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    const Vec3 b = VectorArray_get(&bent, i);
    EXPECT_GT(p.x * b.x + p.y * b.y + p.z * b.z, 0.95f) << i;
    EXPECT_NEAR(b.x * b.x + b.y * b.y + b.z * b.z, 1.0f, 1e-5f);
  }
  VectorArray_free(&bent);
}

std::vector<float> Thickness(Geometry* g, ThicknessOptions o) {
  FloatArray f{};
  MeshOps_thickness(&f, g, &o);
  std::vector<float> v = Values(f);
  PodArray_free(AsPod(&f));
  return v;
}

TEST(colorize_Thickness, OpenSquareIsFullAndSlabIsItsWidth) {
  Mesh sq;
  Mesh_grid(sq.get(), 3, 3, false);
  for (int32_t invert : {0, 1})
    for (int32_t samples : {1, 6})
      for (float v : Thickness(sq.get(), {0.0f, 0.0f, samples, samples > 1 ? 15.0f : 0.0f, 1, 1.0f, 0, invert}))
        EXPECT_EQ(v, invert ? 0.0f : 1.0f);
  // A sphere of radius 1: straight in, the far side is about 2 away.
  Mesh box;
  Mesh_set(box.get(), TriMesh_icosphere(3, 1.0f));
  const std::vector<float> v = Thickness(box.get(), {4.0f, 1e-4f, 1, 0.0f, 0, 1.0f, 0, 0});
  ASSERT_EQ(v.size(), Geometry_point_count(box.get()));
  for (float t : v) EXPECT_NEAR(t, 0.5f, 0.01f);
  const std::vector<float> squared = Thickness(box.get(), {4.0f, 1e-4f, 1, 0.0f, 0, 2.0f, 0, 1});
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(squared[i], 1.0f - v[i] * v[i], 1e-6f);
  // Seed 0 and seed 1 give the same cone.
  EXPECT_EQ(Thickness(box.get(), {16.0f, 1e-4f, 8, 20.0f, 0, 2.0f, 1, 0}),
            Thickness(box.get(), {16.0f, 1e-4f, 8, 20.0f, 1, 2.0f, 1, 0}));
}

}  // namespace
}  // namespace brim::test
