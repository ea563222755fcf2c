// The global smoothing solver against closed forms on one square and an
// isolated vertex, and against numpy's dense solve of the least-squares
// normal equations on a 30 x 30 grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "quad/quad_post/quad_post.h"
#include "quad_post_oracle.h"

namespace brim {
namespace {

struct Solver {
  QuadBuilderGlobal* g;
  explicit Solver(QuadBuilderGlobal* p) : g(p) {}
  ~Solver() { QuadBuilderGlobal_free(g); }
};

// A square with zero offsets and unit anchors: (K + I) X = x0 halves each
// corner's deviation from the mean and keeps the mean. Vertex 4 is in no
// quad and stays where it is.
TEST(QuadBuilderGlobal, SquareHalvesDeviationsIsolatedVertexStays) {
  const std::vector<uint32_t> corners = {0, 1, 2, 3};
  const std::vector<float> weights = {1, 1, 1, 1, 1};
  const std::vector<float> x0 = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 7, -3, 5};
  const std::vector<float> offsets(12, 0.0f);
  Solver s(QuadBuilderGlobal_create(5, 1, corners.data(), weights.data()));
  ASSERT_NE(s.g, nullptr);
  std::vector<float> out(15, -99.0f);
  ASSERT_EQ(QuadBuilderGlobal_solve(s.g, 1, corners.data(), offsets.data(), x0.data(), out.data()), 1);
  for (int v = 0; v < 4; ++v) {
    for (int c = 0; c < 3; ++c) {
      const float mean = c == 2 ? 0.0f : 1.0f;
      EXPECT_NEAR(out[3 * v + c], mean + 0.5f * (x0[3 * v + c] - mean), 1e-6f) << v << " " << c;
    }
  }
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[12 + c], x0[12 + c], 1e-5f);
}

// Offsets equal to the current deviations from the quads' means: the
// positions are already the compromise.
TEST(QuadBuilderGlobal, CurrentDeviationsAsOffsetsKeepPositions) {
  const std::vector<uint32_t> corners = {0, 1, 4, 3, 1, 2, 5, 4};
  const std::vector<float> weights = {0.15f, 1, 100, 0.15f, 0.15f, 1};
  const std::vector<float> x0 = {0, 0, 0, 1, 0.1f, 0, 2, 0, 0.3f, 0, 1, 0, 1.2f, 1, -0.2f, 2, 1.1f, 0};
  std::vector<float> offsets(24);
  for (int f = 0; f < 2; ++f) {
    for (int c = 0; c < 3; ++c) {
      float mean = 0;
      for (int k = 0; k < 4; ++k) mean += 0.25f * x0[3 * corners[4 * f + k] + c];
      for (int k = 0; k < 4; ++k) offsets[12 * f + 3 * k + c] = x0[3 * corners[4 * f + k] + c] - mean;
    }
  }
  Solver s(QuadBuilderGlobal_create(6, 2, corners.data(), weights.data()));
  ASSERT_NE(s.g, nullptr);
  std::vector<float> out(18);
  ASSERT_EQ(QuadBuilderGlobal_solve(s.g, 2, corners.data(), offsets.data(), x0.data(), out.data()), 1);
  for (int i = 0; i < 18; ++i) EXPECT_NEAR(out[i], x0[i], 1e-5f) << i;
}

// Zero, negative and NaN anchors all act as 1e-6: an isolated vertex with
// such an anchor still solves to its own position (the pivot is 1e-6, not
// zero), and a square anchored that way keeps its mean under zero offsets.
TEST(QuadBuilderGlobal, NonPositiveAndNaNWeightsActAsFloor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float w : {0.0f, -1.0f, nan}) {
    const std::vector<uint32_t> corners = {0, 1, 2, 3};
    const std::vector<float> weights = {w, w, w, w, w};
    const std::vector<float> x0 = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 4, 5, 6};
    const std::vector<float> offsets(12, 0.0f);
    Solver s(QuadBuilderGlobal_create(5, 1, corners.data(), weights.data()));
    ASSERT_NE(s.g, nullptr) << w;
    std::vector<float> out(15);
    ASSERT_EQ(QuadBuilderGlobal_solve(s.g, 1, corners.data(), offsets.data(), x0.data(), out.data()), 1) << w;
    // (K + e I) X = e x0: the mean stays, deviations shrink by e / (1 + e).
    for (int v = 0; v < 4; ++v) {
      EXPECT_NEAR(out[3 * v + 0], 1.0f, 1e-4f) << w;
      EXPECT_NEAR(out[3 * v + 1], 1.0f, 1e-4f) << w;
    }
    EXPECT_NEAR(out[12], 4.0f, 1e-5f) << w;
    EXPECT_NEAR(out[14], 6.0f, 1e-5f) << w;
  }
}

TEST(QuadBuilderGlobal, NullAndNonFiniteSolvesFailLeavingOutUntouched) {
  const std::vector<uint32_t> corners = {0, 1, 2, 3};
  const std::vector<float> weights = {1, 1, 1, 1};
  std::vector<float> x0 = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::vector<float> offsets(12, 0.0f);
  std::vector<float> out(12, 5.0f);
  EXPECT_EQ(QuadBuilderGlobal_solve(nullptr, 1, corners.data(), offsets.data(), x0.data(), out.data()), 0);
  QuadBuilderGlobal_free(nullptr);
  Solver s(QuadBuilderGlobal_create(4, 1, corners.data(), weights.data()));
  ASSERT_NE(s.g, nullptr);
  x0[4] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(QuadBuilderGlobal_solve(s.g, 1, corners.data(), offsets.data(), x0.data(), out.data()), 0);
  for (float v : out) EXPECT_EQ(v, 5.0f);
}

// 30 x 30 quads, random anchors of the three stiffnesses, random positions
// and random per-quad offsets summing to zero: the solution equals numpy's
// dense solve of the normal equations of the least-squares energy.
TEST(QuadBuilderGlobal, GridMatchesNumpyNormalEquations) {
  constexpr uint32_t kCells = 30, kSide = kCells + 1, n = kSide * kSide, q = kCells * kCells;
  std::mt19937 rng(146);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  std::vector<uint32_t> corners;
  for (uint32_t y = 0; y < kCells; ++y) {
    for (uint32_t x = 0; x < kCells; ++x) {
      const uint32_t a = y * kSide + x;
      corners.insert(corners.end(), {a, a + 1, a + kSide + 1, a + kSide});
    }
  }
  const float stiffness[3] = {0.15f, 1.0f, 100.0f};
  std::vector<float> weights(n), x0(3 * n), offsets(12 * q);
  for (uint32_t v = 0; v < n; ++v) {
    weights[v] = stiffness[rng() % 3];
    x0[3 * v + 0] = static_cast<float>(v % kSide) + jitter(rng);
    x0[3 * v + 1] = static_cast<float>(v / kSide) + jitter(rng);
    x0[3 * v + 2] = jitter(rng);
  }
  for (uint32_t f = 0; f < q; ++f) {
    for (int c = 0; c < 3; ++c) {
      float sum = 0;
      // Multiples of 1/1024, so the four sum to zero exactly in floats.
      for (int k = 0; k < 3; ++k) sum += (offsets[12 * f + 3 * k + c] = std::round(jitter(rng) * 1024.0f) / 1024.0f);
      offsets[12 * f + 9 + c] = -sum;
    }
  }
  std::vector<double> in = {double(n), double(q)};
  for (uint32_t c : corners) in.push_back(c);
  for (float w : weights) in.push_back(w);
  for (float o : offsets) in.push_back(o);
  for (float p : x0) in.push_back(p);
  const std::vector<double> expect = test::RunQuadPostOracle("global", in);
  if (expect.empty()) GTEST_SKIP() << "numpy oracle not available here";
  ASSERT_EQ(expect.size(), 3u * n);

  Solver s(QuadBuilderGlobal_create(n, q, corners.data(), weights.data()));
  ASSERT_NE(s.g, nullptr);
  std::vector<float> out(3 * n);
  ASSERT_EQ(QuadBuilderGlobal_solve(s.g, q, corners.data(), offsets.data(), x0.data(), out.data()), 1);
  // The solve is exact in doubles; the float output rounds it.
  for (uint32_t i = 0; i < 3 * n; ++i) {
    ASSERT_NEAR(out[i], expect[i], 1e-9 + std::abs(expect[i]) * 1.2e-7) << i;
  }
}

}  // namespace
}  // namespace brim
