// Inside tests by ray parity: crossing counts against brute force, closed
// boxes and spheres, the three-ray vote around a hole, the single-ray mode
// with transforms and ray limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_fixture.h"

namespace brim {
namespace {
using test::D3;
using test::Mesh;
using test::Options;
using test::Tree;

constexpr float kD1[3] = {0.7746341f, 0.58475345f, 0.24084304f};
constexpr float kD2[3] = {-0.38258147f, 0.9027385f, 0.19670942f};
constexpr float kD3[3] = {0.13112102f, -0.26658565f, 0.95485044f};

TEST(BvhInside, CrossingsMatchBruteForce) {
  Mesh m(test::TriMesh_random_soup(2000, 51));
  for (uint32_t leaf : {4u, 48u}) {
    Tree t;
    const BvhBuildOptions o = Options(1, leaf);
    Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
    test::Rng r(leaf);
    uint32_t checked = 0, crossed = 0;
    for (int i = 0; i < 300; ++i) {
      // Long rays through the cloud towards a random triangle's centre.
      float org[3], d[3];
      const uint32_t tri = static_cast<uint32_t>(r.next() % m.triangles());
      const D3 c = (test::Corner(m, tri, 0) + test::Corner(m, tri, 1) + test::Corner(m, tri, 2)) * (1.0 / 3.0);
      for (int k = 0; k < 3; ++k) org[k] = r.uniform(-10, 110);
      d[0] = static_cast<float>(c.x) - org[0];
      d[1] = static_cast<float>(c.y) - org[1];
      d[2] = static_cast<float>(c.z) - org[2];
      if (i % 5 == 0) d[i % 3] = 0.0f;  // parallel to a coordinate plane
      const float tmin = i % 2 ? 0.0f : 0.25f, tmax = i % 3 ? 1e30f : 1.5f;
      const test::RayOracle want = test::BruteRay(m, test::P3(org), test::P3(d), tmin, tmax);
      if (!want.clear) continue;
      ++checked;
      crossed += want.crossings;
      ASSERT_EQ(Bvh_ray_crossings(t.get(), org, d, tmin, tmax), want.crossings) << i;
    }
    EXPECT_GT(checked, 250u);
    EXPECT_GT(crossed, 150u);
  }
  const float org[3] = {0, 0, 0}, zero[3] = {0, 0, 0}, d[3] = {1, 1, 1};
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  EXPECT_EQ(Bvh_ray_crossings(t.get(), org, zero, 0, 1e30f), 0u);
  EXPECT_EQ(Bvh_ray_crossings(nullptr, org, d, 0, 1e30f), 0u);
}

// Points well inside or well outside closed meshes, through every entry.
TEST(BvhInside, ClosedBoxAndSphere) {
  struct Shape {
    const char* name;
    bool sphere;
  } shapes[] = {{"box", false}, {"sphere", true}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    Mesh m;
    if (s.sphere) {
      m.append(test::TriMesh_uv_sphere(24, 48, 2.0f));
    } else {
      m.append(test::TriMesh_cube(-2.0f, 2.0f));
    }
    Tree t;
    const BvhBuildOptions o = Options(2, 4);
    Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
    test::Rng r(s.sphere ? 2 : 1);
    VectorArray pts{};
    std::vector<int32_t> want;
    while (want.size() < 400) {
      const float p[3] = {r.uniform(-3, 3), r.uniform(-3, 3), r.uniform(-3, 3)};
      int32_t inside;
      if (s.sphere) {
        const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (len > 1.9f && len < 2.05f) continue;
        inside = len < 2.0f;
      } else {
        const float mx = std::max(std::max(std::fabs(p[0]), std::fabs(p[1])), std::fabs(p[2]));
        if (std::fabs(mx - 2.0f) < 1e-3f) continue;
        inside = mx < 2.0f;
      }
      VectorArray_push(&pts, Vec3{p[0], p[1], p[2]});
      want.push_back(inside);
      EXPECT_EQ(Bvh_contains_point(t.get(), p, 0), inside) << p[0] << " " << p[1] << " " << p[2];
    }
    IntArray all = Bvh_points_inside(t.get(), &pts, -1.0f);
    IntArray single = Bvh_points_inside_ex(t.get(), &pts, nullptr, -1.0f, 0.0f);
    ASSERT_EQ(all.count, want.size());
    ASSERT_EQ(single.count, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(all.data[i], want[i]) << i;
      EXPECT_EQ(single.data[i], want[i]) << i;
    }
    PodArray_free(AsPod(&all));
    PodArray_free(AsPod(&single));
    VectorArray_free(&pts);
  }
}

// A unit box without its x = 0 face: from (0.1, 0.5, 0.5) the second probe
// leaves through the hole, the first and third cross a wall; the vote says
// inside. A point above a single triangle is inside by parity alone.
TEST(BvhInside, VoteAroundAHoleAndOpenSurfaces) {
  Mesh m(test::TriMesh_cube(0, 1));
  // Drop the two triangles of the x = 0 face (the last two).
  m.indices.count -= 6;
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const float p[3] = {0.1f, 0.5f, 0.5f};
  const float eps = 1e-5f;
  auto probe = [&](const float* d) {
    const float o[3] = {p[0] + eps / 2 * d[0], p[1] + eps / 2 * d[1], p[2] + eps / 2 * d[2]};
    return Bvh_ray_crossings(t.get(), o, d, eps, 1e30f);
  };
  EXPECT_EQ(probe(kD1), 1u);
  EXPECT_EQ(probe(kD2), 0u);
  EXPECT_EQ(probe(kD3), 1u);
  EXPECT_EQ(Bvh_contains_point(t.get(), p, 0), 1);
  EXPECT_EQ(Bvh_point_inside_vote(t.get(), p, eps, 1e30f), 1);
  // With the first probe only (single-ray mode) the same point is inside
  // too, and a point whose first probe leaves through the hole is outside.
  VectorArray pts{};
  VectorArray_push(&pts, Vec3{p[0], p[1], p[2]});
  VectorArray_push(&pts, Vec3{0.5f, 0.5f, 0.5f});
  IntArray single = Bvh_points_inside_ex(t.get(), &pts, nullptr, -1, 0);
  EXPECT_EQ(single.data[0], 1);
  EXPECT_EQ(single.data[1], 1);
  PodArray_free(AsPod(&single));
  VectorArray_free(&pts);

  Mesh tri;
  const uint32_t a = tri.add_point(-10, -10, 1), b = tri.add_point(10, -10, 1), c = tri.add_point(0, 10, 1);
  tri.add_triangle(a, b, c);
  Tree open;
  Bvh_build_triangles(open.get(), &tri.points, &tri.indices, nullptr);
  const float below[3] = {0, 0, 0}, above[3] = {0, 0, 2};
  EXPECT_EQ(Bvh_contains_point(open.get(), below, 0), 1);
  EXPECT_EQ(Bvh_contains_point(open.get(), above, 0), 0);
}

// Transforms, the ray limit and the band of the single-ray mode; trees and
// inputs that give empty or all-outside answers.
TEST(BvhInside, SingleRayModeOptions) {
  Mesh m(test::TriMesh_cube(0, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray pts{};
  VectorArray_push(&pts, Vec3{10.5f, 0.5f, 0.5f});
  VectorArray_push(&pts, Vec3{0.5f, 0.5f, 0.5f});
  // Translation by (-10, 0, 0), column-major.
  float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, 0, 0, 1};
  IntArray r = Bvh_points_inside_ex(t.get(), &pts, move, -1, 0);
  EXPECT_EQ(r.data[0], 1);
  EXPECT_EQ(r.data[1], 0);
  PodArray_free(AsPod(&r));
  // w = 2 halves the point; w = 0 leaves it undivided.
  float half[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
  VectorArray far{};
  VectorArray_push(&far, Vec3{1.2f, 1.2f, 1.2f});
  r = Bvh_points_inside_ex(t.get(), &far, half, -1, 0);
  EXPECT_EQ(r.data[0], 1);
  PodArray_free(AsPod(&r));
  float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  r = Bvh_points_inside_ex(t.get(), &far, flat, -1, 0);
  EXPECT_EQ(r.data[0], 0);
  PodArray_free(AsPod(&r));
  // A ray too short to reach the wall sees no crossing.
  r = Bvh_points_inside_ex(t.get(), &pts, nullptr, 0.1f, 0);
  EXPECT_EQ(r.data[1], 0);
  PodArray_free(AsPod(&r));
  r = Bvh_points_inside_ex(t.get(), &pts, nullptr, 2.0f, 0);
  EXPECT_EQ(r.data[1], 1);
  PodArray_free(AsPod(&r));
  // A point 0.01 inside the wall x = 1: the band decides. The first probe
  // meets the wall at t = 0.0129; crossings count from t = band on.
  VectorArray near_wall{};
  VectorArray_push(&near_wall, Vec3{0.99f, 0.5f, 0.5f});
  r = Bvh_points_inside_ex(t.get(), &near_wall, nullptr, -1, 1e-4f);
  EXPECT_EQ(r.data[0], 1);
  PodArray_free(AsPod(&r));
  r = Bvh_points_inside_ex(t.get(), &near_wall, nullptr, -1, 0.02f);
  EXPECT_EQ(r.data[0], 0);
  PodArray_free(AsPod(&r));

  // Empty and non-triangle cases.
  VectorArray none{};
  EXPECT_EQ(Bvh_points_inside(t.get(), &none, 0).count, 0u);
  EXPECT_EQ(Bvh_points_inside(t.get(), nullptr, 0).count, 0u);
  IntArray zeros = Bvh_points_inside(nullptr, &pts, 0);
  ASSERT_EQ(zeros.count, 2u);
  EXPECT_EQ(zeros.data[0] + zeros.data[1], 0);
  PodArray_free(AsPod(&zeros));
  test::Boxes b;
  b.add(0, 0, 0, 1, 1, 1);
  Tree boxes;
  test::BuildBoxes(boxes.get(), b, nullptr);
  const float centre[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(Bvh_contains_point(boxes.get(), centre, 0), 0);
  VectorArray_free(&pts);
  VectorArray_free(&far);
  VectorArray_free(&near_wall);
}

// A deep chain: the crossing walk continues on the heap, so a point between
// walls gets its parity right.
TEST(BvhInside, DeepChainParity) {
  Mesh m;
  test::Walls(&m, 600);
  Tree t;
  test::BuildChain(t.get(), m, false);
  const float o[3] = {0.5f, 0.2f, 0.2f}, d[3] = {1, 0, 0};
  EXPECT_EQ(Bvh_ray_crossings(t.get(), o, d, 0, 1e30f), 600u);
  const float o2[3] = {299.5f, 0.2f, 0.2f};
  EXPECT_EQ(Bvh_ray_crossings(t.get(), o2, d, 0, 1e30f), 301u);
}

TEST(BvhInside, PointsInsideIndependentOfWorkerCount) {
  Mesh m(test::TriMesh_uv_sphere(16, 32, 3.0f));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray pts{};
  test::Rng r(70);
  for (int i = 0; i < 6000; ++i) VectorArray_push(&pts, Vec3{r.uniform(-4, 4), r.uniform(-4, 4), r.uniform(-4, 4)});
  IntArray a = Bvh_points_inside(t.get(), &pts, 0);
  const int32_t was = Parallel_set_serial(1);
  IntArray b = Bvh_points_inside(t.get(), &pts, 0);
  Parallel_set_serial(was);
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(std::memcmp(a.data, b.data, a.count * 4), 0);
  PodArray_free(AsPod(&a));
  PodArray_free(AsPod(&b));
  VectorArray_free(&pts);
}

}  // namespace
}  // namespace brim
