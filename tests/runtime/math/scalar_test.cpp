/*
 * Pins down what the scalar math functions return at their edges: NaN, signed zeros, inverted
 * bounds, empty ranges and exact halves. One table drives most of it, each row pairing a computed
 * result with the expected one, and a bit-level comparison decides whether they match. Angle
 * conversion factors and the NaN sign bit get tests of their own, because the table comparison
 * treats one NaN like another.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/math/math.h"

namespace brim {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same value, NaN matching NaN, and the sign of zero told apart.
::testing::AssertionResult SameFloat(float want, float got) {
  // Sign and payload of the NaNs are ignored here, so kNaN can stand for whichever NaN a function
  // yields.
  if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
  // There is no tolerance: 0.0f and -0.0f differ as 0x00000000 and 0x80000000, and a result one
  // step off fails too.
  if (std::bit_cast<uint32_t>(want) == std::bit_cast<uint32_t>(got)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want " << want << " (0x" << std::hex << std::bit_cast<uint32_t>(want)
                                       << ") got " << got << " (0x" << std::bit_cast<uint32_t>(got) << ")";
}

struct Case {
  const char* what;
  float got;
  float want;
};

TEST(MathScalar, EdgeCasesGiveTheDocumentedValues) {
  // Three rows worked through: smoothstep quarter has t = 0.5 / 2 = 0.25, giving 0.25 * 0.25 * (3
  // - 2 * 0.25) = 0.15625. Clamping 0.5 to the bounds 1 and 0 must give 1, whereas max followed by
  // min would give 0. For 0.49999997f, adding 0.5f already rounds to 1, so a plain floor(x + 0.5f)
  // would miss the expected 0.
  const Case cases[] = {
      {"fit, zero input range gives to_low", Math_fit(5, 2, 2, 10, 20), 10},
      {"fit does not clamp", Math_fit(3, 0, 2, 0, 10), 15},
      {"fit reversed output range", Math_fit(0.5f, 0, 1, 10, 0), 5},
      {"smoothstep midpoint", Math_smoothstep(0, 1, 0.5f), 0.5f},
      {"smoothstep quarter", Math_smoothstep(0, 2, 0.5f), 0.15625f},
      {"smoothstep below", Math_smoothstep(0, 1, -3), 0},
      {"smoothstep above", Math_smoothstep(0, 1, 7), 1},
      {"smoothstep equal edges is NaN", Math_smoothstep(1, 1, 1), kNaN},
      {"sign of -0", Math_sign(-0.0f), 0},
      {"sign of NaN", Math_sign(kNaN), 0},
      {"sign negative", Math_sign(-1e-30f), -1},
      {"sign positive", Math_sign(3), 1},
      {"round half up", Math_round(2.5f), 3},
      {"round half away from zero", Math_round(-2.5f), -3},
      {"round just below half", Math_round(0.49999997f), 0},
      {"frac of negative", Math_frac(-0.25f), 0.75f},
      {"frac of integer", Math_frac(-3), 0},
      {"clamp inverted bounds, above", Math_clamp(2, 1, 0), 0},
      {"clamp inverted bounds, between", Math_clamp(0.5f, 1, 0), 1},
      {"clamp NaN passes through", Math_clamp(kNaN, 0, 1), kNaN},
      {"min takes b on NaN a", Math_min(kNaN, 1), 1},
      {"min takes b on NaN b", Math_min(1, kNaN), kNaN},
      {"max takes b on NaN a", Math_max(kNaN, 1), 1},
      {"min of equal zeros is b", Math_min(-0.0f, 0.0f), 0.0f},
      {"max of equal zeros is b", Math_max(0.0f, -0.0f), -0.0f},
      {"abs clears the sign of -0", Math_abs(-0.0f), 0.0f},
      {"abs", Math_abs(-2.5f), 2.5f},
      {"lerp", Math_lerp(2, 6, 0.25f), 3},
      {"lerp extrapolates", Math_lerp(2, 6, 2), 10},
      {"fit01", Math_fit01(0.5f, -2, 2), 0},
      {"rsqrt exact", Math_rsqrt(4), 0.5f},
      {"rsqrt is a division, not an estimate", Math_rsqrt(3), 1.0f / std::sqrt(3.0f)},
      {"rsqrt of 0", Math_rsqrt(0), std::numeric_limits<float>::infinity()},
      {"radians", Math_radians(180), 180 * 0.017453292f},
      {"degrees", Math_degrees(1), 57.295776f},
  };
  for (const Case& c : cases) EXPECT_TRUE(SameFloat(c.want, c.got)) << c.what;
}

TEST(MathScalar, AngleConversionsUseSinglePrecisionFactors) {
  // pi/180 is the nearest float; the degrees factor sits one step below the
  // nearest float to 180/pi, and is kept so for agreement with stored results.
  EXPECT_EQ(0.017453292f, static_cast<float>(M_PI / 180.0));
  EXPECT_EQ(57.295776f, std::nextafter(static_cast<float>(180.0 / M_PI), 0.0f));
  // Both factors are rounded, so the round trip is held to a tolerance and not to equality.
  EXPECT_NEAR(Math_radians(Math_degrees(1.25f)), 1.25f, 1e-6f);
}

TEST(MathScalar, AbsClearsTheSignBitOfNaN) {
  // A negative quiet NaN with payload 1. Only the top bit may change, so the payload must survive;
  // the bits are compared as integers because a NaN never equals itself.
  const float neg_nan = std::bit_cast<float>(0xffc00001u);
  EXPECT_EQ(std::bit_cast<uint32_t>(Math_abs(neg_nan)), 0x7fc00001u);
}

}  // namespace
}  // namespace brim
