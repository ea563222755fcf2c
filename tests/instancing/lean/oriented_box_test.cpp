// The oriented-box overlap of the lean's second stage: hand cases for
// touching, separated and crossed boxes, and FCL's box-box collision as the
// oracle on random pairs away from the touching band.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/lean/lean.h"

#if defined(BRIM_TEST_FCL)
#include <fcl/geometry/shape/box.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>
#endif

namespace brim {
namespace {

// Builds a box from a centre, a rotation in degrees and half extents, using the same rotation
// routine as the instances. The third axis is the negated output f, so axes and half extents pair
// up as local x, y and z.
OrientedBox Make(Vec3 c, Vec3 degrees, Vec3 half) {
  Vec3 x, y, f;
  Instancing_rotation_axes(degrees, &x, &y, &f);
  const Vec3 axes[3] = {x, y, Vec3{-f.x, -f.y, -f.z}};
  OrientedBox b{};
  b.centre[0] = c.x, b.centre[1] = c.y, b.centre[2] = c.z;
  const float h[3] = {half.x, half.y, half.z};
  for (int a = 0; a < 3; ++a) {
    b.axes[a][0] = axes[a].x, b.axes[a][1] = axes[a].y, b.axes[a][2] = axes[a].z;
    b.half[a] = h[a];
  }
  // The half size of the world-aligned box around it adds up what each axis contributes to a world
  // direction. A unit cube turned 45 degrees about y gets 0.707 + 0.707 = 1.414 along x.
  for (int k = 0; k < 3; ++k)
    b.world_half[k] = std::fabs(b.axes[0][k]) * h[0] + std::fabs(b.axes[1][k]) * h[1] + std::fabs(b.axes[2][k]) * h[2];
  return b;
}

TEST(OrientedBoxOverlap, HandCases) {
  const OrientedBox a = Make({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
  // Box a spans -1 to 1. For the turned corners, 2.3 - 1.414 = 0.886 lies inside it and 2.5 -
  // 1.414 = 1.086 lies outside. The unturned box at 2.5 leaves a gap of 0.5, which a clearance of
  // 0.6 closes and 0.4 does not.
  struct Case {
    const char* name;
    OrientedBox b;
    float clearance;
    int want;
  } cases[] = {
      {"apart", Make({2.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}), 0.0f, 0},
      {"touching faces are apart", Make({2, 0, 0}, {0, 0, 0}, {1, 1, 1}), 0.0f, 0},
      {"clearance closes the gap", Make({2.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}), 0.6f, 1},
      {"clearance short of it", Make({2.5f, 0, 0}, {0, 0, 0}, {1, 1, 1}), 0.4f, 0},
      {"overlapping", Make({1.9f, 0, 0}, {0, 0, 0}, {1, 1, 1}), 0.0f, 1},
      // Turned 45 degrees about y, the box reaches sqrt(2) along x.
      {"turned corner in", Make({2.3f, 0, 0}, {0, 45, 0}, {1, 1, 1}), 0.0f, 1},
      {"turned corner out", Make({2.5f, 0, 0}, {0, 45, 0}, {1, 1, 1}), 0.0f, 0},
      {"contained", Make({0.1f, 0, 0}, {10, 20, 30}, {0.2f, 0.2f, 0.2f}), 0.0f, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrientedBox_overlap(&a, &c.b, c.clearance), c.want) << c.name;
    // Overlap is symmetric, so swapping the boxes must not change the answer.
    EXPECT_EQ(OrientedBox_overlap(&c.b, &a, c.clearance), c.want) << c.name << " (swapped)";
  }
}

#if defined(BRIM_TEST_FCL)
bool FclCollide(const OrientedBox& a, const OrientedBox& b, double grow) {
  auto object = [grow](const OrientedBox& o) {
    // The FCL box takes full side lengths, hence the doubling, and every half extent is first
    // widened by grow.
    auto shape = std::make_shared<fcl::Boxd>(2 * (o.half[0] + grow), 2 * (o.half[1] + grow), 2 * (o.half[2] + grow));
    fcl::Matrix3d R;
    // The box axes become the columns of the rotation matrix, which maps local to world
    // directions; filling rows instead would give the inverse rotation.
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 3; ++k) R(k, a) = o.axes[a][k];
    return fcl::CollisionObjectd(shape, R, fcl::Vector3d(o.centre[0], o.centre[1], o.centre[2]));
  };
  const fcl::CollisionObjectd oa = object(a), ob = object(b);
  fcl::CollisionRequestd request;
  fcl::CollisionResultd result;
  fcl::collide(&oa, &ob, request, result);
  return result.isCollision();
}

TEST(OrientedBoxOverlap, AgreesWithFclOutsideTheTouchingBand) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> pos(-1.5f, 1.5f), deg(-180.0f, 180.0f), half(0.05f, 1.0f);
  constexpr double kBand = 1e-3;
  int compared = 0, overlapping = 0;
  for (int t = 0; t < 20000; ++t) {
    // Even rounds use a clearance of 0.2 and odd rounds none.
    const float clearance = t % 2 ? 0.0f : 0.2f;
    const OrientedBox a = Make({pos(rng), pos(rng), pos(rng)}, {deg(rng), deg(rng), deg(rng)}, {half(rng), half(rng), half(rng)});
    const OrientedBox b = Make({pos(rng), pos(rng), pos(rng)}, {deg(rng), deg(rng), deg(rng)}, {half(rng), half(rng), half(rng)});
    // Both boxes grow, so each takes half the clearance. With no clearance the inner check shrinks
    // them by 0.001, which the smallest half extent of 0.05 can bear.
    const double g = clearance / 2.0;
    const bool inner = FclCollide(a, b, g - kBand), outer = FclCollide(a, b, g + kBand);
    if (inner != outer) continue;  // within the band, either answer is right
    ++compared;
    overlapping += inner;
    EXPECT_EQ(OrientedBox_overlap(&a, &b, clearance), inner ? 1 : 0) << t;
  }
  // These limits keep the test meaningful: fewer than 1000 of the 20000 pairs may be skipped, and
  // both answers must occur more than 3000 times, so a function that gave one constant answer
  // could not pass.
  EXPECT_GT(compared, 19000);
  EXPECT_GT(overlapping, 3000);
  EXPECT_LT(overlapping, compared - 3000);
}
#endif

}  // namespace
}  // namespace brim
