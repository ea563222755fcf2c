// The curve array: grid order, per-copy rotation (against Blender's
// mathutils 'ZXY' order) and scale, radii, jitter, and refusals.
#include "curves/array/curve_array.h"

#include <gtest/gtest.h>

#include <cmath>

#include "curves/deformers/curve_deform_fixtures.h"
#include "curves/transforms/blender_euler.h"

namespace brim::test {
namespace {

namespace be = blender_euler;
const Vec3 kZero{0, 0, 0}, kOne{1, 1, 1};

// Neither point lies at the origin, so turning, scaling or mirroring a copy visibly moves both.
CurveSpec Dash() { return CurveSpec{{{0.5f, 0, 0}, {1, 0.25f, 0}}, 0}; }

TEST(CurveDeformArray, StepsAlongXCentredAndNot) {
  for (int centre : {0, 1}) {
    OwnedCurves c{Dash()};
    Curves_array(c.get(), 3, 1, 1, Vec3{2, 0, 0}, kZero, kOne, centre, kZero, 0);
    ASSERT_EQ(Curves_point_count(c.get()), 6u);
    ASSERT_EQ(Curves_curve_count(c.get()), 3u);
    for (int v = 0; v < 3; ++v) {
      // Centring shifts the row back by half its span, (3 - 1) * 2 / 2 = 2, so the copies stand at
      // -2, 0 and 2 instead of 0, 2 and 4.
      const float shift = 2.0f * v - (centre ? 2.0f : 0.0f);
      ExpectNear(P(c.get(), 2 * v), Vec3{0.5f + shift, 0, 0}, 1e-6f);
      EXPECT_EQ(c->offsets.data[v + 1], 2 * (v + 1));
    }
  }
}

TEST(CurveDeformArray, CopyThreeOfATwoByTwoGridTakesThreeTurnsAndScaleCubed) {
  OwnedCurves c{Dash()};
  Curves_array(c.get(), 2, 2, 1, Vec3{10, 20, 0}, Vec3{0, 0, 10}, Vec3{0.5f, 0.5f, 0.5f}, 0, kZero, 0);
  ASSERT_EQ(Curves_point_count(c.get()), 8u);
  // Copies are numbered with x running fastest, then y. This number, not the grid cell, decides
  // how often the turn and the scale apply.
  const Vec3 grid[] = {{0, 0, 0}, {10, 0, 0}, {0, 20, 0}, {10, 20, 0}};
  for (int v = 0; v < 4; ++v) {
    // Copy v is turned v times and scaled by 0.5 to the power v: copy 3 gets 30 degrees and 0.125.
    const double a = v * 10.0 * 3.14159265358979 / 180.0, s = std::pow(0.5, v);
    for (int i = 0; i < 2; ++i) {
      const Vec3 p = Dash().points[i];
      // Scale and turn act about the origin before the grid step is added, so the spacing of 10
      // and 20 is neither shrunk nor rotated.
      const Vec3 want{static_cast<float>(s * (std::cos(a) * p.x - std::sin(a) * p.y) + grid[v].x),
                      static_cast<float>(s * (std::sin(a) * p.x + std::cos(a) * p.y) + grid[v].y), 0.0f};
      ExpectNear(P(c.get(), 2 * v + i), want, 1e-5f);
      EXPECT_NEAR(c->radius.data[2 * v + i], s, 1e-7);
    }
  }
}

TEST(CurveDeformArray, PerCopyTurnIsBlendersZxyOrder) {
  const size_t np = std::size(be::kPoints);
  for (size_t a = 0; a < std::size(be::kAngles); ++a) {
    CurveSpec s;
    for (const auto& p : be::kPoints) s.points.push_back(Vec3{p[0], p[1], p[2]});
    OwnedCurves c{s};
    // Two copies with no step lie on top of each other. Copy 0 is unturned, and copy 1 carries
    // exactly one turn, which is why its points, from index np on, are the ones compared.
    Curves_array(c.get(), 2, 1, 1, kZero, Vec3{be::kAngles[a][0], be::kAngles[a][1], be::kAngles[a][2]}, kOne, 0,
                 kZero, 0);
    for (size_t p = 0; p < np; ++p) {
      // The reference table is flat, with np rows for each angle triple: row a * np + p is point p
      // under angle a.
      const float* w = be::kZxy[a * np + p];
      ExpectNear(P(c.get(), np + p), Vec3{w[0], w[1], w[2]}, 2e-6f);
    }
  }
}

TEST(CurveDeformArray, NegativeScaleMirrorsEveryOtherCopyAndRadiiTakeTheLargest) {
  OwnedCurves c{Dash()};
  // Factors are raised to the copy number: x goes 1, -1, 1, so copy 1 is mirrored and copy 2 is
  // not. The radius follows the largest axis factor, here z, giving 2 and then 4.
  Curves_array(c.get(), 3, 1, 1, kZero, kZero, Vec3{-1, 0.5f, 2}, 0, kZero, 0);
  EXPECT_NEAR(P(c.get(), 2).x, -0.5f, 1e-6f);
  EXPECT_NEAR(P(c.get(), 4).x, 0.5f, 1e-6f);
  EXPECT_NEAR(c->radius.data[2], 2.0f, 0.0f);
  EXPECT_NEAR(c->radius.data[4], 4.0f, 0.0f);
}

TEST(CurveDeformArray, JitterIsRepeatableAndBoundedAndZeroIgnoresTheSeed) {
  const Vec3 jitter{0.3f, -0.2f, 0.1f};
  OwnedCurves a{Dash()}, b{Dash()}, other{Dash()};
  Curves_array(a.get(), 4, 1, 1, Vec3{1, 0, 0}, kZero, kOne, 0, jitter, 7);
  Curves_array(b.get(), 4, 1, 1, Vec3{1, 0, 0}, kZero, kOne, 0, jitter, 7);
  Curves_array(other.get(), 4, 1, 1, Vec3{1, 0, 0}, kZero, kOne, 0, jitter, 8);
  bool differs = false;
  for (int v = 0; v < 4; ++v) {
    ExpectNear(P(a.get(), 2 * v), P(b.get(), 2 * v), 0.0f);
    // Subtracting the place the point would have without jitter leaves the jitter alone. The y
    // amount is negative, and its size is what bounds the offset.
    const Vec3 d = Vec3_sub(P(a.get(), 2 * v), Vec3{0.5f + v, 0, 0});
    EXPECT_LE(std::fabs(d.x), 0.3f);
    EXPECT_LE(std::fabs(d.y), 0.2f);
    EXPECT_LE(std::fabs(d.z), 0.1f);
    // One copy could land on the same spot under both seeds by chance, so a difference in any copy
    // is enough.
    differs = differs || Vec3_distance(P(a.get(), 2 * v), P(other.get(), 2 * v)) > 0.0f;
  }
  EXPECT_TRUE(differs);
  OwnedCurves z1{Dash()}, z2{Dash()};
  // With no jitter, seeds 1 and 99 must give identical points, hence the tolerance of 0.
  Curves_array(z1.get(), 3, 1, 1, Vec3{1, 0, 0}, kZero, kOne, 0, kZero, 1);
  Curves_array(z2.get(), 3, 1, 1, Vec3{1, 0, 0}, kZero, kOne, 0, kZero, 99);
  for (uint64_t i = 0; i < 6; ++i) ExpectNear(P(z1.get(), i), P(z2.get(), i), 0.0f);
}

TEST(CurveDeformArray, ResultDropsRollIdsAndAttributesAndKeepsFlags) {
  OwnedCurves c{Dash(), CurveSpec{{{0, 1, 0}, {1, 1, 0}, {1, 2, 0}}, 1}};
  // Ids, a roll value and an attribute are put in place first, so that the zero counts below show
  // they were dropped and not merely absent from the start.
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  c->roll.data[0] = 1.0f;
  ASSERT_NE(AttributeTable_add(&c->attributes, "w", kAttributeFloat, kCurvesDomainPoint, 5, 0), nullptr);
  Curves_array(c.get(), 2, 1, 1, Vec3{3, 0, 0}, kZero, kOne, 0, kZero, 0);
  EXPECT_EQ(c->roll.count, 0u);
  EXPECT_EQ(c->point_ids.count, 0u);
  EXPECT_EQ(c->attributes.count, 0u);
  ASSERT_EQ(Curves_curve_count(c.get()), 4u);
  EXPECT_EQ(Ints(c->closed), (std::vector<int32_t>{0, 1, 0, 1}));
  // The source has curves of 2 and 3 points. The second copy repeats both sizes after the first
  // copy's 5 points: 5 + 2 = 7, then 7 + 3 = 10.
  EXPECT_EQ(Ints(c->offsets), (std::vector<int32_t>{0, 2, 5, 7, 10}));
}

TEST(CurveDeformArray, OneCopyAndCountsPastTheOffsetsLeaveTheSet) {
  struct Counts {
    int32_t nx, ny, nz;
  };
  // Counts below 1 act as a single copy. The others have products beyond 32-bit offsets: 46341
  // squared is 2,147,488,281, just over the limit of 2,147,483,647, while 70000 squared would wrap
  // to a harmless-looking 605,032,704. Three maximal counts overflow 64 bits as well.
  const Counts cases[] = {{1, 1, 1}, {0, -5, 1}, {70000, 70000, 1}, {2147483647, 2147483647, 2147483647},
                          {1 << 30, 2, 1}, {46341, 46341, 1}};
  for (const Counts& k : cases) {
    OwnedCurves c{Dash()};
    Curves_array(c.get(), k.nx, k.ny, k.nz, Vec3{1, 0, 0}, kZero, kOne, 0, kZero, 0);
    ASSERT_EQ(Curves_point_count(c.get()), 2u) << k.nx;
    // A refused array must leave the source exactly as it was, so the tolerance is 0.
    ExpectNear(P(c.get(), 0), Dash().points[0], 0.0f);
  }
}

}  // namespace
}  // namespace brim::test
