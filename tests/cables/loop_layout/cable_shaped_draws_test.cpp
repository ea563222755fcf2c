// The shaped draws' ranges and shapes over many seeds, the pitches' exact
// cases, and the loop spacing's sums, gaps and even spacing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/loop_layout/cable_loop_layout.h"

namespace brim {
namespace {

TEST(CableShapedDraws, RangesAndShapes) {
  double sum = 0, sum3 = 0, low_sum = 0;
  int inner = 0;
  const int count = 200000;
  for (int i = 0; i < count; ++i) {
    const float v = CableBuilder_rand_spread(uint64_t(i) * 7919, 3, uint64_t(i));
    ASSERT_GE(v, -1.0f);
    ASSERT_LT(v, 1.0f);
    sum += v, sum3 += double(v) * v * v;
    inner += std::fabs(v) < 0.5f;
    const float low = CableBuilder_rand_low(uint64_t(i), 5, 9, 2.0f, 3.0f);
    ASSERT_GE(low, 2.0f);
    ASSERT_LT(low, 3.0f);
    low_sum += low - 2.0;
  }
  // Twice the mean of three uniforms, less 1: symmetric about 0, and
  // P(|v| < 0.5) = 1 - 2 (0.75^3 / 6) by the Irwin-Hall law.
  EXPECT_NEAR(sum / count, 0.0, 0.005);
  EXPECT_NEAR(sum3 / count, 0.0, 0.005);
  EXPECT_NEAR(double(inner) / count, 1.0 - 2.0 * (0.75 * 0.75 * 0.75 / 6.0), 0.005);
  // A product of two uniforms has mean 1/4: values crowd toward lo.
  EXPECT_NEAR(low_sum / count, 0.25, 0.005);
}

TEST(CableShapedDraws, PitchCases) {
  for (uint64_t seed = 0; seed < 100; ++seed) {
    EXPECT_EQ(CableBuilder_base_pitch(seed, 1, 2, 0.1f, 0.0f), 0.25f);  // wander 0: 2.5 r
    const float base = CableBuilder_base_pitch(seed, 1, 2, 0.1f, 0.7f);
    EXPECT_GE(base, 0.25f);
    EXPECT_LE(base, 0.25f * (1 + 5 * 0.7f));
    EXPECT_EQ(CableBuilder_wrap_pitch(seed, 1, 2, 0.1f, base, 0.0f, 1.0f, 1.0f), base);  // mess 0: the base
    EXPECT_EQ(CableBuilder_wrap_pitch(seed, 1, 2, 0.1f, base, NAN, 1.0f, 1.0f), base);
    const float wrap = CableBuilder_wrap_pitch(seed, 1, 2, 0.1f, base, 1.0f, 1.0f, 1.0f);
    EXPECT_GE(wrap, 1.4f * 0.1f - 1e-7f);
    EXPECT_TRUE(std::isfinite(wrap));
  }
  EXPECT_EQ(CableBuilder_base_pitch(1, 1, 2, 0.1f, NAN), 0.25f);
}

TEST(CableSpaceLoops, SumsGapsAndEvenSpacing) {
  for (uint32_t n : {1u, 2u, 5u, 32u}) {
    std::vector<float> gaps(n + 1, 0.1f), starts(n), ends(n);
    const float span = 20.0f;
    for (float hang : {3.0f, 100.0f}) {
      CableBuilder_space_loops(11, n, span, hang, gaps.data(), starts.data(), ends.data(), 0.3f);
      double loops = 0;
      float prev_end = 0.0f;
      for (uint32_t j = 0; j < n; ++j) {
        EXPECT_GE(starts[j] - prev_end, 0.1f - 1e-5f) << n;  // each gap at least its minimum
        EXPECT_GE(ends[j], starts[j]);
        loops += ends[j] - starts[j];
        prev_end = ends[j];
      }
      const double free = span - 0.1 * (n + 1);
      EXPECT_NEAR(loops, std::fmin(free, hang), 1e-4) << n << " " << hang;
      EXPECT_LE(prev_end, span - 0.1f + 1e-4f);
    }
    // together 1: equal loops, evenly spaced, no gaps given.
    CableBuilder_space_loops(11, n, span, 5.0f, nullptr, starts.data(), ends.data(), 1.0f);
    const float len = 5.0f / n, gap = 15.0f / (n + 1);
    for (uint32_t j = 0; j < n; ++j) {
      EXPECT_NEAR(ends[j] - starts[j], len, 1e-4);
      EXPECT_NEAR(starts[j], gap * (j + 1) + len * j, 1e-3);
    }
  }
  float s[1], e[1];
  EXPECT_EQ(CableBuilder_space_loops(1, 0, 5.0f, 1.0f, nullptr, s, e, 0.0f), 0.0f);
}

}  // namespace
}  // namespace brim
