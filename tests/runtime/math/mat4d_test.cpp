/*
 * Checks the double-precision 4x4 product, cofactor inverse and adjugate against slower
 * calculations that share no code with them. Matrices are row-major, with element (r, c) at 4 * r
 * + c, and points are row vectors, so a translation sits in the last row and the left factor acts
 * first. Random inputs come from engines with fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "runtime/math/math.h"

namespace brim {
namespace {

// Leibniz sum over the 24 permutations: slow, but shares nothing with the
// cofactor expansion under test.
double LeibnizDet(const double m[16]) {
  // Must start sorted: next_permutation walks upward in lexicographic order and returns false
  // after the last one, so any other start would skip terms.
  int p[4] = {0, 1, 2, 3};
  double det = 0;
  do {
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) inversions += p[i] > p[j];
    // The sign is the parity of the inversions. For {1, 0, 2, 3} one pair is out of order, so the
    // term m[1] * m[4] * m[10] * m[15] is subtracted.
    double term = inversions % 2 ? -1.0 : 1.0;
    for (int r = 0; r < 4; ++r) term *= m[4 * r + p[r]];
    det += term;
  } while (std::next_permutation(p, p + 4));
  return det;
}

void RandomMatrix(std::mt19937_64& rng, double m[16]) {
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int i = 0; i < 16; ++i) m[i] = u(rng);
}

TEST(Mat4d, MultiplyIsTheRowMajorProductAndMayAlias) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    double a[16], b[16], want[16], got[16];
    RandomMatrix(rng, a);
    RandomMatrix(rng, b);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        long double s = 0;
        for (int k = 0; k < 4; ++k) s += (long double)a[4 * r + k] * b[4 * k + c];
        want[4 * r + c] = double(s);
      }
    Mat4d_multiply(got, a, b);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-12);
    double alias_a[16], alias_b[16];
    std::memcpy(alias_a, a, sizeof a);
    std::memcpy(alias_b, b, sizeof b);
    // The output replaces the left operand here and the right one in the next call; both must give
    // the same bytes as the call with separate storage.
    Mat4d_multiply(alias_a, alias_a, b);
    Mat4d_multiply(alias_b, a, alias_b);
    EXPECT_EQ(0, std::memcmp(alias_a, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(alias_b, got, sizeof got));
  }
}

TEST(Mat4d, RowVectorsApplyTheLeftFactorFirst) {
  // p * T(1,2,3) * S(2): translate, then scale.
  const double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const double s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  double ts[16];
  Mat4d_multiply(ts, t, s);
  // The last row (1, 2, 3, 1) is doubled by the scale to (2, 4, 6, 1). The opposite order would
  // leave 1, 2, 3.
  EXPECT_EQ(ts[12], 2.0);
  EXPECT_EQ(ts[13], 4.0);
  EXPECT_EQ(ts[14], 6.0);
}

TEST(Mat4d, InverseAndDeterminantAgainstBruteForce) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    double m[16], inv[16], prod[16], adj[16];
    RandomMatrix(rng, m);
    const double det = Mat4d_cofactor_inverse(m, inv);
    const double want = LeibnizDet(m);
    // The tolerance is relative for determinants above 1 in magnitude and absolute below, where
    // cancellation would make a relative one too strict.
    EXPECT_NEAR(det, want, 1e-10 * std::max(1.0, std::fabs(want)));
    // Near-singular matrices magnify rounding in the inverse, so only their determinant is
    // checked.
    if (std::fabs(det) < 1e-3) continue;
    Mat4d_multiply(prod, m, inv);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(prod[4 * r + c], r == c ? 1.0 : 0.0, 1e-9);
    // Exact equality: both functions must arrive at the same determinant, bit for bit apart from
    // the sign of a zero.
    EXPECT_EQ(Mat4d_adjugate(m, adj), det);
    // The inverse is the adjugate divided by the determinant, so multiplying back must recover it.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(adj[i], inv[i] * det, 1e-9 * std::max(1.0, std::fabs(det)));
  }
}

TEST(Mat4d, TranslationInverseNegatesTheRowAndOutMayBeM) {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -6, 7, 1};
  EXPECT_EQ(Mat4d_cofactor_inverse(m, m), 1.0);
  EXPECT_EQ(m[12], -5.0);
  EXPECT_EQ(m[13], 6.0);
  EXPECT_EQ(m[14], -7.0);
  EXPECT_EQ(m[0], 1.0);
}

TEST(Mat4d, SingularLeavesTheOutputUntouched) {
  // Row 1 is all zeros, so every term of the determinant has a zero factor and the result is
  // exactly 0, with no rounding left over.
  const double zero_row[16] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3};
  double out[16];
  // A marker value that shows whether the function wrote anything; a return of 0 is the caller's
  // sign that out holds no inverse.
  for (double& v : out) v = 42.0;
  EXPECT_EQ(Mat4d_cofactor_inverse(zero_row, out), 0.0);
  for (double v : out) EXPECT_EQ(v, 42.0);
  // The adjugate still exists at determinant 0 (rank 3 gives a rank-1 one).
  const double rank3[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(Mat4d_adjugate(rank3, out), 0.0);
  // Entry (2, 2) is the determinant left after removing row and column 2, which is the 3x3
  // identity: 1. Removing row and column 0 leaves the zero on the diagonal, so entry (0, 0) is 0.
  EXPECT_EQ(out[10], 1.0);
  EXPECT_EQ(out[0], 0.0);
}

}  // namespace
}  // namespace brim
