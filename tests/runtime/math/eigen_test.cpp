#include <gtest/gtest.h>

#include <cmath>

#include "runtime/math/eigen_oracle.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

TEST(Mat3SmallestEigenvector, MatchesNumpyAfterTheSignRule) {
  for (const EigenOracleCase& c : kEigenOracle) {
    const Vec3 v = Mat3_smallest_eigenvector(c.m);
    EXPECT_NEAR(v.x, c.v[0], 2e-4f);
    EXPECT_NEAR(v.y, c.v[1], 2e-4f);
    EXPECT_NEAR(v.z, c.v[2], 2e-4f);
  }
}

TEST(Mat3SmallestEigenvector, DiagonalAndDegenerateMatrices) {
  struct Case {
    double m[9];
    Vec3 want;
  };
  const Case cases[] = {
      {{3, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 0, 1}},
      {{1, 0, 0, 0, 2, 0, 0, 0, 3}, {1, 0, 0}},
      {{2, 0, 0, 0, 1, 0, 0, 0, 3}, {0, 1, 0}},
      // A flat cloud in z = 0 after the turn that puts its normal on -z:
      // the sign rule makes the normal +z.
      {{4, 1, 0, 1, 5, 0, 0, 0, 0}, {0, 0, 1}},
      // Ties keep the first diagonal entry.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    const Vec3 v = Mat3_smallest_eigenvector(c.m);
    EXPECT_FLOAT_EQ(v.x, c.want.x);
    EXPECT_FLOAT_EQ(v.y, c.want.y);
    EXPECT_FLOAT_EQ(v.z, c.want.z);
  }
}

TEST(Mat3SmallestEigenvector, NegativeLeadComponentIsFlipped) {
  // Smallest eigenvector along (1, -2, 0)/sqrt5: the lead (y) is made positive.
  const double s = 1.0 / 5.0;
  // M = I*3 - 2 * u u^T with u = (1, -2, 0)/sqrt5 has eigenvalue 1 along u.
  const double u[3] = {1, -2, 0};
  double a[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[3 * r + c] = (r == c ? 3.0 : 0.0) - 2.0 * s * u[r] * u[c];
  const Vec3 v = Mat3_smallest_eigenvector(a);
  EXPECT_NEAR(v.x, -1.0f / std::sqrt(5.0f), 1e-6f);
  EXPECT_NEAR(v.y, 2.0f / std::sqrt(5.0f), 1e-6f);
  EXPECT_NEAR(v.z, 0.0f, 1e-6f);
}

}  // namespace
}  // namespace brim
