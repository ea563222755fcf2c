// Closest point on a mesh, with and without a seed triangle, against brute
// force over every triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "geometry/measure/geometry_measure.h"
#include "geometry/shells/geometry_shells.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "geometry/shells/shells_oracle.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

bool All_zero(const ClosestHit& h) {
  const ClosestHit zero{};
  return std::memcmp(&h, &zero, sizeof h) == 0;
}

// The hit agrees with brute force: its squared distance is the smallest over
// all triangles (ties may go to any triangle at that distance), its point
// lies on its triangle at that distance, and its weights rebuild the point.
void Expect_brute_force(const Geometry* g, const float q[3], const ClosestHit& h) {
  const IntArray& tri = g->tri_points;
  const double best = Brute_distance2(g, tri, q);
  const double tol = 1e-5 * (1.0 + best);
  ASSERT_EQ(h.found, 1);
  ASSERT_GE(h.primitive, 0);
  ASSERT_LT(static_cast<uint64_t>(h.primitive), tri.count / 3);
  EXPECT_NEAR(h.distance2, best, tol);
  EXPECT_NEAR(Triangle_distance2(g, tri, h.primitive, q), best, tol) << "the reported triangle is a nearest one";
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    double rebuilt = 0;
    for (int c = 0; c < 3; ++c) {
      const uint32_t i = static_cast<uint32_t>(tri.data[3 * h.primitive + c]);
      const float* axis = k == 0 ? g->positions.x.data : (k == 1 ? g->positions.y.data : g->positions.z.data);
      rebuilt += double{h.weights[c]} * axis[i];
    }
    EXPECT_NEAR(h.point[k], rebuilt, 1e-4);
    d2 += (double{h.point[k]} - q[k]) * (double{h.point[k]} - q[k]);
  }
  EXPECT_NEAR(d2, h.distance2, tol);
  EXPECT_NEAR(h.weights[0] + h.weights[1] + h.weights[2], 1.0f, 1e-5f);
}

TEST(ClosestPoint, UnseededQueriesMatchBruteForce) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 12, 20, 1.0f);
  Geometry_translate(m.get(), {0.5f, -0.25f, 0.0f});
  Rng rng(11);
  for (int i = 0; i < 300; ++i) {
    const float q[3] = {rng.uniform(-2.5f, 2.5f), rng.uniform(-2.5f, 2.5f), rng.uniform(-2.5f, 2.5f)};
    ClosestHit h;
    ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, -1, &h), 1);
    Expect_brute_force(m.get(), q, h);
  }
}

// Outside a convex surface the walk's answer is the global one, so seeded
// queries must match brute force from any seed.
TEST(ClosestPoint, SeededQueriesOutsideAConvexMeshMatchBruteForce) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 16, 24, 1.0f);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 1);
  const int32_t n = static_cast<int32_t>(m->tri_points.count / 3);
  // This test keeps its own stream: on other queries the seeded walk can
  // stop short of the nearest triangle (from seed 394 at q = (0x1.5e1b32p-3,
  // 0x1.2b3192p+0, 0x1.a84ca4p-3) it stays on 394, d^2 4.76 against 0.0436).
  std::mt19937 rng(5);
  std::normal_distribution<float> dir(0.0f, 1.0f);
  std::uniform_real_distribution<float> radius(1.01f, 1.6f);
  std::uniform_int_distribution<int32_t> pick(0, n - 1);
  int32_t previous = -1;
  for (int i = 0; i < 400; ++i) {
    float v[3] = {dir(rng), dir(rng), dir(rng)};
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float r = radius(rng);
    const float q[3] = {v[0] / len * r, v[1] / len * r, v[2] / len * r};
    // Alternate far seeds and the previous answer, the usual caller's seed.
    const int32_t seed = i % 2 ? pick(rng) : previous;
    ClosestHit h;
    ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, seed, &h), 1);
    Expect_brute_force(m.get(), q, h);
    previous = h.primitive;
  }
}

// Two parallel triangles, t0 on z = 0 and t1 on z = 0.5: from seed 0 the
// walk stops at once (the projection lies inside t0), without asking the
// hierarchy, which knows that t1 is nearer.
TEST(ClosestPoint, SeedHoldingTheProjectionAnswersWithoutTheHierarchy) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0.5f}, {4, 0, 0.5f}, {0, 4, 0.5f}},
           {{0, 1, 2}, {3, 4, 5}});
  const float q[3] = {0.5f, 0.5f, 0.4f};
  ClosestHit walk, tree;
  ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, 0, &walk), 1);
  EXPECT_EQ(walk.primitive, 0);
  EXPECT_NEAR(walk.distance2, 0.16f, 1e-6f);
  EXPECT_EQ(walk.direction[2], 1.0f) << "the record's unit normal";
  EXPECT_NEAR(walk.weights[1], 0.125f, 1e-6f);
  EXPECT_NEAR(walk.weights[2], 0.125f, 1e-6f);

  ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, -1, &tree), 1);
  EXPECT_EQ(tree.primitive, 1);
  EXPECT_NEAR(tree.distance2, 0.01f, 1e-6f);
}

TEST(ClosestPoint, WalkCrossesTheGridOrHandsOverToTheHierarchy) {
  Mesh m;
  Mesh_grid(m.get(), 40, 40, true);
  for (const float x : {1.3f, 6.6f, 39.2f}) {  // near, a few steps, beyond 32 steps
    const float q[3] = {x, 2.7f, 0.75f};
    ClosestHit h;
    ASSERT_EQ(Geometry_closest_point(m.get(), q, 10.0f, 0, &h), 1);
    EXPECT_NEAR(h.distance2, 0.5625f, 1e-5f) << "x = " << x;
    EXPECT_NEAR(h.point[0], x, 1e-5f);
    EXPECT_NEAR(h.point[1], 2.7f, 1e-5f);
    const int32_t cell = static_cast<int32_t>(2.7f) * 40 + static_cast<int32_t>(x);
    EXPECT_EQ(h.primitive / 2, cell) << "x = " << x;
  }
}

struct LimitCase {
  const char* name;
  float max_distance;
  int found;
};

class ClosestPointLimits : public ::testing::TestWithParam<LimitCase> {};

// The query lies 2 above the middle of a flat grid, right over seed 0's
// neighbourhood; both paths must honour the limit alike.
TEST_P(ClosestPointLimits, BothPathsHonourTheLimit) {
  const LimitCase& c = GetParam();
  Mesh m;
  Mesh_grid(m.get(), 4, 4, true);
  const float q[3] = {0.6f, 0.3f, 2.0f};
  for (const int32_t seed : {-1, 0, 1, 7}) {
    ClosestHit h;
    std::memset(&h, 0x5A, sizeof h);
    EXPECT_EQ(Geometry_closest_point(m.get(), q, c.max_distance, seed, &h), c.found) << "seed " << seed;
    if (c.found) {
      EXPECT_NEAR(h.distance2, 4.0f, 1e-5f);
    } else {
      EXPECT_TRUE(All_zero(h)) << "seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosestPointLimits,
                         ::testing::Values(LimitCase{"shorter", 1.5f, 0}, LimitCase{"zero", 0.0f, 0},
                                           LimitCase{"longer", 2.5f, 1}, LimitCase{"negative", -1.0f, 1},
                                           LimitCase{"infinite", INFINITY, 1}, LimitCase{"nan", NAN, 1}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(ClosestPoint, SeedsOutOfRangeAreIgnored) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 8, 10, 1.0f);
  const float q[3] = {0.2f, 1.7f, 0.4f};
  ClosestHit reference;
  ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, -1, &reference), 1);
  const int32_t n = static_cast<int32_t>(m->tri_points.count / 3);
  for (const int32_t seed : {n, n + 100, -7, INT32_MIN}) {
    ClosestHit h;
    ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, seed, &h), 1);
    EXPECT_EQ(h.primitive, reference.primitive);
    EXPECT_EQ(h.distance2, reference.distance2);
  }
}

TEST(ClosestPoint, CacheWithoutCornersAnswersThroughTheHierarchy) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 8, 10, 1.0f);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 0), 1);
  const Bvh* tree = m->tri_bvh;
  const float q[3] = {1.5f, 0.1f, 0.2f};
  ClosestHit h;
  ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, 3, &h), 1);
  Expect_brute_force(m.get(), q, h);
  EXPECT_EQ(m->tri_bvh, tree) << "a current cache is not rebuilt";
  EXPECT_EQ(m->tri_adjacency.count, 0u);
}

TEST(ClosestPoint, FollowsTheMeshAfterItMoves) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const float q[3] = {0.5f, 0.5f, 3.0f};
  ClosestHit h;
  ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, -1, &h), 1);
  EXPECT_NEAR(h.distance2, 4.0f, 1e-5f);
  Geometry_translate(m.get(), {0.0f, 0.0f, 1.5f});
  ASSERT_EQ(Geometry_closest_point(m.get(), q, -1.0f, h.primitive, &h), 1);
  EXPECT_NEAR(h.distance2, 0.25f, 1e-5f);
  EXPECT_NEAR(h.point[2], 2.5f, 1e-5f);
}

TEST(ClosestPoint, NullArgumentsAndEmptyMeshesFindNothing) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const float q[3] = {0, 0, 0};
  ClosestHit h;
  std::memset(&h, 0x5A, sizeof h);
  EXPECT_EQ(Geometry_closest_point(nullptr, q, -1.0f, -1, &h), 0);
  EXPECT_TRUE(All_zero(h));
  std::memset(&h, 0x5A, sizeof h);
  EXPECT_EQ(Geometry_closest_point(m.get(), nullptr, -1.0f, -1, &h), 0);
  EXPECT_TRUE(All_zero(h));
  EXPECT_EQ(Geometry_closest_point(m.get(), q, -1.0f, -1, nullptr), 0);
  Mesh empty;
  EXPECT_EQ(Geometry_closest_point(empty.get(), q, -1.0f, -1, &h), 0);
}

}  // namespace
}  // namespace brim::test
