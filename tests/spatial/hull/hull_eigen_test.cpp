// The symmetric 3 x 3 eigen solver behind the principal frame and the
// vertex push: A v = lambda v with orthonormal vectors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "spatial/hull/hull_internal.h"
#include "support/random.h"

namespace brim {
namespace {

TEST(HullSymmetricEigen, DecomposesSymmetricMatrices) {
  test::Rng rng(3);
  std::vector<std::array<double, 9>> cases = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1},            // identity: nothing to rotate
      {2, 0, 0, 0, 0, 0, 0, 0, 0},            // rank one
      {1, 1, 0, 1, 1, 0, 0, 0, 1e-300},       // singular with a tiny diagonal
      {4, 1e-310, 0, 1e-310, 3, 0, 0, 0, 2},  // subnormal off-diagonal
  };
  for (int k = 0; k < 50; ++k) {
    std::array<double, 9> m;
    for (int r = 0; r < 3; ++r)
      for (int c = r; c < 3; ++c) m[3 * r + c] = m[3 * c + r] = rng.uniform_double(-2.0, 2.0);
    cases.push_back(m);
  }
  for (const auto& a : cases) {
    double values[3], v[9];
    Hull_symmetric_eigen(a.data(), values, v);
    double scale = 1e-300;
    for (double x : a) scale = std::max(scale, std::fabs(x));
    for (int k = 0; k < 3; ++k) {
      for (int r = 0; r < 3; ++r) {
        double av = 0;
        for (int c = 0; c < 3; ++c) av += a[3 * r + c] * v[3 * c + k];
        EXPECT_NEAR(av, values[k] * v[3 * r + k], 1e-12 * scale);
      }
      for (int j = 0; j < 3; ++j) {
        double dot = 0;
        for (int r = 0; r < 3; ++r) dot += v[3 * r + k] * v[3 * r + j];
        EXPECT_NEAR(dot, k == j ? 1.0 : 0.0, 1e-12);
      }
    }
  }
}

}  // namespace
}  // namespace brim
