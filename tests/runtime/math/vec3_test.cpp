/*
 * Checks the three-component vector functions against hand-worked results. Most comparisons go
 * through a helper with a small tolerance, while exact equality is kept for cases where the
 * precise arithmetic matters. The two normalizing functions are tested side by side because they
 * differ in which short vectors become zero. Signs of zero and NaN results are checked separately,
 * as the helper cannot judge them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "runtime/math/math.h"

namespace brim {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// EXPECT_FLOAT_EQ accepts a difference of up to 4 units in the last place, takes -0 and +0 as
// equal and never matches NaN.
void ExpectVec(Vec3 want, Vec3 got, const char* what) {
  EXPECT_FLOAT_EQ(want.x, got.x) << what;
  EXPECT_FLOAT_EQ(want.y, got.y) << what;
  EXPECT_FLOAT_EQ(want.z, got.z) << what;
}

TEST(MathVec3, NormalizeZeroesTinyVectorsAndScalesOthers) {
  struct Case {
    Vec3 in, want;
  } cases[] = {
      {{1e-7f, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{-0.0f, 0, 0}, {0, 0, 0}},
      {{0, 3, 4}, {0, 0.6f, 0.8f}},
      {{0, 0, -2}, {0, 0, -1}},
      // Just either side of the 1e-12 squared-length threshold.
      {{0.9e-6f, 0, 0}, {0, 0, 0}},
      {{1.1e-6f, 0, 0}, {1, 0, 0}},
      {{1e18f, 0, 0}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    const Vec3 got = Vec3_normalize(c.in);
    ExpectVec(c.want, got, "normalize");
    // The zero result is +0, whatever the input's signs.
    if (Vec3_length_sq(c.in) < 1e-12f) {
      // ExpectVec would let a -0 through, so the sign bits are read directly.
      EXPECT_FALSE(std::signbit(got.x) || std::signbit(got.y) || std::signbit(got.z));
    }
  }
}

TEST(MathVec3, NormalizeMultipliesByTheReciprocalLength) {
  const Vec3 a{1, 2, 3};
  // The squared length is 1 + 4 + 9 = 14. Exact equality below requires multiplying by this
  // rounded reciprocal; dividing each component by the length can differ in the last bit.
  const float inv = 1.0f / std::sqrt(14.0f);
  const Vec3 got = Vec3_normalize(a);
  EXPECT_EQ(got.x, 1 * inv);
  EXPECT_EQ(got.y, 2 * inv);
  EXPECT_EQ(got.z, 3 * inv);
}

TEST(MathVec3, NormalizeOfNaNIsNaNEverywhere) {
  // The NaN makes the squared length NaN, which is not below any threshold, so the vector is
  // scaled and even the 0 component becomes NaN.
  const Vec3 got = Vec3_normalize({kNaN, 1, 0});
  EXPECT_TRUE(std::isnan(got.x) && std::isnan(got.y) && std::isnan(got.z));
}

// Unlike Vec3_normalize, only an exact zero stays zero: vectors far below
// that threshold still come out unit length.
TEST(MathVec3, NormalizedKeepsTinyVectorsAndZeroesOnlyExactZero) {
  // Squaring -1e-15 gives 1e-30, still an ordinary float, so the vector is scaled to unit length.
  // Squaring 1e-30 gives 1e-60, below the smallest float, and counts as zero.
  struct Case {
    Vec3 in, want;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{-0.0f, 0, -0.0f}, {0, 0, 0}},
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{1e-7f, 0, 0}, {1, 0, 0}},
      {{0, -1e-15f, 0}, {0, -1, 0}},
      {{1e18f, 0, 0}, {1, 0, 0}},
      // The squared length underflows to exactly zero.
      {{1e-30f, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) ExpectVec(c.want, Vec3_normalized(c.in), "normalized");
  const Vec3 a{1, 2, 3};
  const float inv = 1.0f / std::sqrt(14.0f);
  const Vec3 got = Vec3_normalized(a);
  EXPECT_EQ(got.x, 1 * inv);
  EXPECT_EQ(got.z, 3 * inv);
  const Vec3 nan = Vec3_normalized({kNaN, 0, 0});
  EXPECT_TRUE(std::isnan(nan.x) && std::isnan(nan.y) && std::isnan(nan.z));
}

TEST(MathVec3, CrossIsRightHandedAndAntiCommutative) {
  ExpectVec({0, 0, 1}, Vec3_cross({1, 0, 0}, {0, 1, 0}), "x cross y");
  ExpectVec({1, 0, 0}, Vec3_cross({0, 1, 0}, {0, 0, 1}), "y cross z");
  ExpectVec({0, 1, 0}, Vec3_cross({0, 0, 1}, {1, 0, 0}), "z cross x");
  const Vec3 a{1.5f, -2, 0.25f}, b{-3, 0.5f, 4};
  const Vec3 ab = Vec3_cross(a, b), ba = Vec3_cross(b, a);
  ExpectVec(Vec3_scale(ba, -1), ab, "anti-commutative");
  // The cross product is perpendicular to both operands; the tolerance covers rounding in the
  // products and sums.
  EXPECT_NEAR(Vec3_dot(ab, a), 0, 1e-5f);
  EXPECT_NEAR(Vec3_dot(ab, b), 0, 1e-5f);
}

TEST(MathVec3, MeasuresAndComponentWiseOperations) {
  // Small whole numbers keep every step exact, so plain equality holds: 9 + 16 + 144 = 169, whose
  // root is 13.
  EXPECT_EQ(Vec3_length({3, 4, 12}), 13);
  EXPECT_EQ(Vec3_length_sq({3, 4, 12}), 169);
  EXPECT_EQ(Vec3_distance({1, 1, 1}, {4, 5, 1}), 5);
  EXPECT_EQ(Vec3_dot({1, 2, 3}, {4, -5, 6}), 12);
  ExpectVec({5, -3, 9}, Vec3_add({1, 2, 3}, {4, -5, 6}), "add");
  ExpectVec({-3, 7, -3}, Vec3_sub({1, 2, 3}, {4, -5, 6}), "sub");
  ExpectVec({4, -10, 18}, Vec3_mul({1, 2, 3}, {4, -5, 6}), "mul");
  ExpectVec({2.5f, 3.5f, 4.5f}, Vec3_lerp({1, 2, 3}, {4, 5, 6}, 0.5f), "lerp");
  ExpectVec({1, -5, 3}, Vec3_min({1, 2, 3}, {4, -5, 6}), "min");
  ExpectVec({4, 2, 6}, Vec3_max({1, 2, 3}, {4, -5, 6}), "max");
  ExpectVec({1, 0, 3}, Vec3_abs({-1, -0.0f, 3}), "abs");
  EXPECT_FALSE(std::signbit(Vec3_abs({-1, -0.0f, 3}).y));
}

TEST(MathVec3, MinAndMaxTakeTheSecondOperandOnNaN) {
  // A comparison with NaN is false and the second operand is taken: x gives 0 from the second
  // vector, y gives its NaN. Swapping the arguments would therefore change the result.
  const Vec3 lo = Vec3_min({kNaN, 1, 2}, {0, kNaN, 3});
  EXPECT_EQ(lo.x, 0);
  EXPECT_TRUE(std::isnan(lo.y));
  EXPECT_EQ(lo.z, 2);
  const Vec3 hi = Vec3_max({kNaN, 1, 2}, {0, kNaN, 3});
  EXPECT_EQ(hi.x, 0);
  EXPECT_TRUE(std::isnan(hi.y));
  EXPECT_EQ(hi.z, 3);
}

}  // namespace
}  // namespace brim
