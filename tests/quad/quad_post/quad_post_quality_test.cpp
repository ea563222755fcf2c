// Quad measures on hand-built quads with closed-form answers, and against
// a numpy float32 model on random quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "quad/quad_post/quad_post.h"
#include "quad_post_oracle.h"

namespace brim {
namespace {

const uint32_t kCorners[4] = {0, 1, 2, 3};
const uint32_t kReversed[4] = {0, 3, 2, 1};

struct QuadCase {
  const char* name;
  float p[12];
  float quality_lo, quality_hi;
  float convexity_lo, convexity_hi;
};

TEST(QuadMeasures, HandBuiltQuads) {
  const float s60 = std::sqrt(3.0f) / 2.0f;
  const QuadCase cases[] = {
      {"unit square", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 1, 1, 1, 1},
      {"2 x 1 rectangle", {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0}, 1, 1, 1, 1},
      // Rhombus with 60 and 120 degree corners: both sines are sqrt(3)/2.
      {"rhombus", {0, 0, 0, 1, 0, 0, 1.5f, s60, 0, 0.5f, s60, 0}, s60, s60, s60, s60},
      // Dart: corner 2 is reflex.
      {"dart", {0, 0, 0, 2, 0, 0, 1, 0.5f, 0, 0, 2, 0}, -1, -1e-3f, -1, -1e-3f},
      // Folded by 90 degrees along the diagonal 0-2.
      {"fold 90", {0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1}, -1, 1, -1, 1e-6f},
      {"repeated corner", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, -1, -1, -1, -1},
      {"collinear", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, -1, -1, -1, -1},
  };
  for (const QuadCase& c : cases) {
    const float q = QuadRemesh_quad_quality(c.p, kCorners, 0);
    const float v = QuadRemesh_quad_convexity(c.p, kCorners, 0);
    EXPECT_GE(q, c.quality_lo - 1e-6f) << c.name;
    EXPECT_LE(q, c.quality_hi + 1e-6f) << c.name;
    EXPECT_GE(v, c.convexity_lo - 1e-6f) << c.name;
    EXPECT_LE(v, c.convexity_hi + 1e-6f) << c.name;
    // The reference normal comes from the quad's own diagonals, so the
    // reversed winding scores the same.
    EXPECT_NEAR(QuadRemesh_quad_quality(c.p, kReversed, 0), q, 1e-6f) << c.name;
  }
}

TEST(QuadMeasures, QualityAgainstNormalsSeesTheWinding) {
  const float square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float up[3] = {0, 0, 4};  // the sum of four upward unit normals
  EXPECT_NEAR(QuadRemesh_quad_quality_normal(square, kCorners, 0, up), 1.0f, 1e-6f);
  EXPECT_NEAR(QuadRemesh_quad_quality_normal(square, kReversed, 0, up), -1.0f, 1e-6f);
}

// Quads built with known qualities: quad f is a rhombus whose acute angle
// has sine s_f, so the sorted order is known without the measure.
std::vector<float> Rhombi(const std::vector<float>& sines, std::vector<uint32_t>* corners) {
  std::vector<float> p;
  for (size_t f = 0; f < sines.size(); ++f) {
    const float c = std::sqrt(1.0f - sines[f] * sines[f]);
    const float x = 0.0f;  // overlapping is fine; far offsets would round the sines
    p.insert(p.end(), {x, 0, 0, x + 1, 0, 0, x + 1 + c, sines[f], 0, x + c, sines[f], 0});
    const uint32_t a = static_cast<uint32_t>(4 * f);
    corners->insert(corners->end(), {a, a + 1, a + 2, a + 3});
  }
  return p;
}

TEST(QuadMeasures, PercentilesForOneAndFor250Quads) {
  std::vector<uint32_t> corners;
  std::vector<float> p = Rhombi({0.8f}, &corners);
  double p1 = -5, median = -5;
  ASSERT_TRUE(QuadRemesh_quality_percentiles(p.data(), corners.data(), 1, &p1, &median));
  EXPECT_NEAR(p1, 0.8, 1e-5);
  EXPECT_NEAR(median, 0.8, 1e-5);

  std::vector<float> sines(250);
  for (int i = 0; i < 250; ++i) sines[i] = 0.2f + 0.003f * static_cast<float>((i * 97) % 250);
  corners.clear();
  p = Rhombi(sines, &corners);
  std::vector<float> sorted = sines;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_TRUE(QuadRemesh_quality_percentiles(p.data(), corners.data(), 250, &p1, &median));
  EXPECT_NEAR(p1, sorted[2], 1e-5);  // (250 - 1) / 100
  EXPECT_NEAR(median, sorted[125], 1e-5);
  EXPECT_EQ(QuadRemesh_count_bad_quads(p.data(), corners.data(), 250), 0u);

  double untouched = 7;
  EXPECT_FALSE(QuadRemesh_quality_percentiles(p.data(), corners.data(), 0, &untouched, &untouched));
  EXPECT_EQ(untouched, 7);
}

TEST(QuadMeasures, BadQuadCountSkipsNaN) {
  const float nan = std::nanf("");
  const float p[36] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,       // square: good
                       0, 0, 0, 2, 0, 0, 1, 0.5f, 0, 0, 2, 0,    // dart: bad
                       0, 0, 0, nan, 0, 0, 1, 1, 0, 0, 1, 0};    // NaN: not counted
  const uint32_t corners[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(QuadRemesh_count_bad_quads(p, corners, 3), 1u);
}

// 10^5 random quads (mostly non-planar, some folded or inverted): the
// quality and convexity agree with numpy's float32 evaluation.
TEST(QuadMeasures, RandomQuadsMatchNumpyFloat32Model) {
  constexpr uint32_t m = 100000;
  std::mt19937 rng(28161);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> p(12 * m);
  std::vector<uint32_t> corners(4 * m);
  for (uint32_t f = 0; f < m; ++f) {
    // A unit square with jittered corners: a spread of good and bad quads.
    const float base[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) p[12 * f + i] = base[i] + 0.6f * u(rng);
    for (uint32_t k = 0; k < 4; ++k) corners[4 * f + k] = 4 * f + k;
  }
  std::vector<double> in = {double(m)};
  in.insert(in.end(), p.begin(), p.end());
  const std::vector<double> expect = test::RunQuadPostOracle("measure", in);
  if (expect.empty()) GTEST_SKIP() << "numpy oracle not available here";
  ASSERT_EQ(expect.size(), 2u * m);
  uint32_t negative = 0;
  for (uint32_t f = 0; f < m; ++f) {
    const float q = QuadRemesh_quad_quality(p.data(), corners.data(), f);
    const float v = QuadRemesh_quad_convexity(p.data(), corners.data(), f);
    ASSERT_NEAR(q, expect[f], 1e-4) << f;
    ASSERT_NEAR(v, expect[m + f], 1e-4) << f;
    negative += q <= 0.0f;
  }
  // The sample reaches both signs, so the comparison covers inverted quads.
  EXPECT_GT(negative, m / 20);
  EXPECT_LT(negative, m - m / 20);
}

}  // namespace
}  // namespace brim
