// Adhesion and collision over the plane z = 0 (normal +Z), reach 1.
#include <gtest/gtest.h>

#include "ivy_fixtures.h"

namespace {

using ivygrow::IvyData;
using ivygrow::Vec3f;

struct Plane : ::testing::Test {
  void SetUp() override {
    ivygrow::testing::set_parameters(ivy);
    ivy.scale = 1.0f;
    ivy.adhesion_factor = 1.0f;
    ivy.scene = scene.get();
  }
  std::unique_ptr<ivygrow::AccelScene> scene = ivygrow::testing::ground();
  IvyData ivy;
};

TEST_F(Plane, AdhesionTable) {
  struct Case {
    Vec3f at, pull;
  };
  const Case cases[] = {
      {{0, 0, 0.5f}, {0, 0, -0.5f}},
      {{0, 0, 0.01f}, {0, 0, 0}},  // squared distance 0.0001: already on the surface
      {{0, 0, 2}, {0, 0, 0}},      // out of reach
      {{3, 1, 0.75f}, {0, 0, -0.25f}},
  };
  for (const Case& c : cases) {
    const Vec3f a = ivy.adhesion(c.at);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], c.pull[i], 1e-6f) << c.at.transpose();
  }
  ivy.scale = 2.0f;  // the reach scales
  EXPECT_NEAR(ivy.adhesion(Vec3f(0, 0, 1.5f)).z(), -0.25f, 1e-6f);
}

TEST_F(Plane, CollisionTable) {
  struct Case {
    Vec3f from, to, end;
    int flags;
  };
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, -1}, {1.5f, 0, 0}, 3},  // slides forward along the plane
      {{0, 0, 1}, {0, 0, -1}, {0, 0, 0}, 3},
      {{0, 0, -1}, {0, 0, 1}, {0, 0, 1}, 2},  // met from behind: the end stays
      {{0, 0, 1}, {2, 1, 0.5f}, {2, 1, 0.5f}, 0},
      {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, 0},  // no step at all
  };
  for (const Case& c : cases) {
    const ivygrow::Collision col = ivy.computeCollision(c.from, c.to);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(col.position[i], c.end[i], 1e-5f) << c.from.transpose();
    EXPECT_EQ(col.hit_flags, c.flags) << c.from.transpose();
  }
}

TEST(IvySurface, QueriesWithoutASceneThrow) {
  IvyData ivy;
  ivygrow::testing::set_parameters(ivy);
  EXPECT_THROW(ivy.adhesion(Vec3f(0, 0, 0)), std::invalid_argument);
  EXPECT_THROW(ivy.computeCollision(Vec3f(0, 0, 0), Vec3f(1, 0, 0)), std::invalid_argument);
}

}  // namespace
