/*
 * Checks the single-precision 4x4 and 3x3 matrix routines against references worked out here by
 * other means: a product in double, the same product in float, and a Gauss-Jordan inverse. Random
 * operands come from generators with fixed seeds. Where the result is defined to the last bit the
 * tests compare bytes with memcmp; elsewhere they allow a tolerance. Storage is column-major and
 * points are column vectors, so the right factor of a product acts first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "runtime/math/math.h"
#include "support/random.h"

namespace brim {
namespace {

// Rounded to float, so its cosine is about -4e-8 instead of 0. Tests that rotate by it therefore
// need a small tolerance.
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

// Column-major lookup: row 0, column 3 is index 12, the x translation.
float At(const Mat4& m, int row, int col) { return m.m[4 * col + row]; }

// Independent references: the product in double, and the single-precision
// product accumulated k = 0..3 exactly as the contract states.
void ProductDouble(const Mat4& a, const Mat4& b, double out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      // The product of two floats is exact in double (24 + 24 significant bits fit in 53), so only
      // the additions round.
      for (int k = 0; k < 4; ++k) s += double(At(a, r, k)) * double(At(b, k, c));
      out[4 * c + r] = s;
    }
}

// Must add the terms in ascending k, starting from zero. Float addition is not associative, so
// another order could change the last bit and break the memcmp in the product test.
Mat4 ProductFloat(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += At(a, r, k) * At(b, k, c);
      out.m[4 * c + r] = s;
    }
  return out;
}

Mat4 RandomMat4(test::Rng& rng) {
  Mat4 m;
  for (float& v : m.m) v = rng.uniform(-10, 10);
  return m;
}

// A tolerance of 0 asks for equality, with zeros of either sign counting as equal. A NaN in either
// point fails.
void ExpectPoint(Vec3 want, Vec3 got, float tol, const char* what) {
  EXPECT_NEAR(want.x, got.x, tol) << what;
  EXPECT_NEAR(want.y, got.y, tol) << what;
  EXPECT_NEAR(want.z, got.z, tol) << what;
}

TEST(MathMat4, BuildersUseColumnMajorWithTranslationAt12To14) {
  const Mat4 t = Mat4_translation(5, 6, 7);
  const float want_t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  // The byte comparison also tells -0 from 0, so a builder that leaves a negative zero in an empty
  // slot fails here.
  EXPECT_EQ(0, std::memcmp(t.m, want_t, sizeof want_t));
  const Mat4 s = Mat4_scale(2, 3, 4);
  const float want_s[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(s.m, want_s, sizeof want_s));
  const Mat4 i = Mat4_identity();
  // The diagonal of a 4x4 array sits at 0, 5, 10 and 15, the multiples of 5.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(i.m[k], k % 5 == 0 ? 1.0f : 0.0f);
}

TEST(MathMat4, EveryBuilderHasBottomRow0001) {
  const Mat4 built[] = {Mat4_identity(),       Mat4_translation(1, 2, 3), Mat4_scale(4, 5, 6),
                        Mat4_rotation_x(0.3f), Mat4_rotation_y(-1.2f),    Mat4_rotation_z(2.5f),
                        Mat4_euler(0.1f, 0.2f, 0.3f)};
  // Indices 3, 7, 11 and 15 form the bottom row. With 0, 0, 0, 1 there, w is 1 for every finite
  // point and the division in Mat4_transform_point changes nothing.
  for (const Mat4& m : built) {
    EXPECT_EQ(m.m[3], 0);
    EXPECT_EQ(m.m[7], 0);
    EXPECT_EQ(m.m[11], 0);
    EXPECT_EQ(m.m[15], 1);
  }
}

// Each quarter turn sends one axis onto another, so a wrong sign or a transposed matrix shows at
// once. The last row pins the Euler order: z takes x to y, then x takes y to z, giving (0, 0, 1);
// the opposite order would give (0, 1, 0).
TEST(MathMat4, RotationsAreCounterClockwiseAboutTheirAxis) {
  struct Case {
    const char* what;
    Mat4 m;
    Vec3 in, want;
  } cases[] = {
      {"x turns y to z", Mat4_rotation_x(kHalfPi), {0, 1, 0}, {0, 0, 1}},
      {"x turns z to -y", Mat4_rotation_x(kHalfPi), {0, 0, 1}, {0, -1, 0}},
      {"y turns z to x", Mat4_rotation_y(kHalfPi), {0, 0, 1}, {1, 0, 0}},
      {"y turns x to -z", Mat4_rotation_y(kHalfPi), {1, 0, 0}, {0, 0, -1}},
      {"z turns x to y", Mat4_rotation_z(kHalfPi), {1, 0, 0}, {0, 1, 0}},
      {"z turns y to -x", Mat4_rotation_z(kHalfPi), {0, 1, 0}, {-1, 0, 0}},
      {"negative angle turns back", Mat4_rotation_z(-kHalfPi), {0, 1, 0}, {1, 0, 0}},
      {"euler (pi/2, pi/2, 0) takes y to x", Mat4_euler(kHalfPi, kHalfPi, 0), {0, 1, 0}, {1, 0, 0}},
      {"euler (0, 0, pi/2) takes x to y", Mat4_euler(0, 0, kHalfPi), {1, 0, 0}, {0, 1, 0}},
      {"euler turns about z before x", Mat4_euler(kHalfPi, 0, kHalfPi), {1, 0, 0}, {0, 0, 1}},
  };
  for (const auto& c : cases) ExpectPoint(c.want, Mat4_transform_point(c.m, c.in), 1e-6f, c.what);
}

TEST(MathMat4, EulerIsRyRxRz) {
  const float angles[][3] = {{0, 0, 0},          {0.3f, -1.1f, 2.0f}, {kHalfPi, kHalfPi, 0},
                             {-2.9f, 0.7f, -0.4f}, {3.1f, 3.1f, 3.1f},  {1e-4f, -1e-4f, 6.2f}};
  for (const auto& a : angles) {
    const Mat4 e = Mat4_euler(a[0], a[1], a[2]);
    double want[16];
    // Ry * Rx is rounded to float before the double product with Rz, so the reference carries
    // float error of its own and the comparison needs 1e-6.
    const Mat4 yx = ProductFloat(Mat4_rotation_y(a[1]), Mat4_rotation_x(a[0]));
    ProductDouble(yx, Mat4_rotation_z(a[2]), want);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(e.m[k], want[k], 1e-6) << "index " << k;
  }
}

TEST(MathMat4, ProductAccumulatesInSinglePrecisionInOrder) {
  test::Rng rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const Mat4 a = RandomMat4(rng), b = RandomMat4(rng);
    Mat4 got;
    Mat4_mul(a, b, &got);
    const Mat4 want = ProductFloat(a, b);
    // Bytes must match here; the double product below is the check that both float versions are
    // also numerically right.
    EXPECT_EQ(0, std::memcmp(got.m, want.m, sizeof want.m)) << "trial " << trial;
    double exact[16];
    ProductDouble(a, b, exact);
    // Each entry sums four products of at most 100 in magnitude, so it stays within 400, where
    // neighbouring floats are about 3e-5 apart. The tolerance leaves room for a few roundings.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(got.m[k], exact[k], 1e-4);
  }
}

// Scaling first takes (1, 1, 1) to (2, 2, 2) and the translation then gives (3, 2, 2). With the
// factors swapped, the translation gives (2, 1, 1) and the scale doubles it to (4, 2, 2).
TEST(MathMat4, ProductAppliesTheRightOperandFirst) {
  Mat4 m;
  Mat4_mul(Mat4_translation(1, 0, 0), Mat4_scale(2, 2, 2), &m);
  ExpectPoint({3, 2, 2}, Mat4_transform_point(m, {1, 1, 1}), 0, "translate after scale");
  Mat4_mul(Mat4_scale(2, 2, 2), Mat4_translation(1, 0, 0), &m);
  ExpectPoint({4, 2, 2}, Mat4_transform_point(m, {1, 1, 1}), 0, "scale after translate");
}

TEST(MathMat4, ProductMayWriteOverAnOperand) {
  test::Rng rng(11);
  const Mat4 a = RandomMat4(rng), b = RandomMat4(rng);
  Mat4 want;
  Mat4_mul(a, b, &want);
  // Copies are overwritten so that a and b stay intact for the calls that follow.
  Mat4 left = a, right = b, both = a;
  Mat4_mul(left, b, &left);
  Mat4_mul(a, right, &right);
  EXPECT_EQ(0, std::memcmp(left.m, want.m, sizeof want.m));
  EXPECT_EQ(0, std::memcmp(right.m, want.m, sizeof want.m));
  Mat4 square;
  Mat4_mul(a, a, &square);
  // The hardest aliasing case: both operands and the output are one object, so every entry must be
  // computed before any input entry is lost.
  Mat4_mul(both, both, &both);
  EXPECT_EQ(0, std::memcmp(both.m, square.m, sizeof square.m));
}

TEST(MathMat4, TransformPointDividesByWUnlessItIsExactlyZero) {
  Mat4 m = Mat4_translation(1, 2, 3);
  m.m[15] = 0;
  ExpectPoint({2, 3, 4}, Mat4_transform_point(m, {1, 1, 1}), 0, "w = 0: undivided");
  m.m[15] = 2;
  // The undivided result is (2, 3, 4); dividing by 2 gives (1, 1.5, 2).
  ExpectPoint({1, 1.5f, 2}, Mat4_transform_point(m, {1, 1, 1}), 0, "w = 2: halved");
  m.m[15] = 1;
  m.m[3] = 1;  // w = x + 1
  // Here w = 1 + 1 = 2, so the translated point (2, 4, 6) is halved back to (1, 2, 3).
  ExpectPoint({1, 2, 3}, Mat4_transform_point(m, {1, 2, 3}), 0, "w from the bottom row");
  m.m[15] = std::numeric_limits<float>::quiet_NaN();
  // NaN compares unequal to zero, so it takes the dividing path and spreads to all three
  // coordinates.
  const Vec3 nan = Mat4_transform_point(m, {1, 1, 1});
  EXPECT_TRUE(std::isnan(nan.x) && std::isnan(nan.y) && std::isnan(nan.z)) << "a NaN w divides";
}

TEST(MathMat4, TransformDirectionIgnoresTranslationAndW) {
  Mat4 m;
  Mat4_mul(Mat4_translation(10, 20, 30), Mat4_rotation_z(kHalfPi), &m);
  // Neither this entry nor the next may matter: a direction uses the upper 3x3 block alone, which
  // turns (2, 0, 3) into (0, 2, 3).
  m.m[15] = 4;
  m.m[3] = 9;
  ExpectPoint({0, 2, 3}, Mat4_transform_direction(m, {2, 0, 3}), 1e-6f, "direction");
}

TEST(MathMat4, RowMajorConversionsTranspose) {
  // Row-major with last column (5, 6, 7, 1): a translation.
  const float rows[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
  Mat4 m;
  Mat4_from_row_major(rows, &m);
  EXPECT_EQ(m.m[12], 5);
  EXPECT_EQ(m.m[13], 6);
  EXPECT_EQ(m.m[14], 7);
  ExpectPoint({5, 6, 7}, Mat4_transform_point(m, {0, 0, 0}), 0, "translation");
  float back[16];
  Mat4_to_row_major(m, back);
  EXPECT_EQ(0, std::memcmp(back, rows, sizeof rows));

  // All nine values differ, so an entry that lands in the wrong place is noticed.
  const float rows3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Mat3 m3;
  Mat3_from_row_major(rows3, &m3);
  const float cols3[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  EXPECT_EQ(0, std::memcmp(m3.m, cols3, sizeof cols3));
  float back3[9];
  Mat3_to_row_major(m3, back3);
  EXPECT_EQ(0, std::memcmp(back3, rows3, sizeof rows3));
}

// Reference: Gauss-Jordan with partial pivoting in double on a column-major copy.
bool InverseDouble(const float m[16], double out[16]) {
  // The left half is the matrix and the right half the identity. Row operations that reduce the
  // left half to the identity turn the right half into the inverse.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[4 * c + r];
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    // Taking the largest remaining entry of the column as pivot keeps the multipliers small and
    // avoids dividing by a tiny number.
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    // No nonzero pivot means the matrix is singular; out has not been written at this point.
    if (a[p][c] == 0) return false;
    for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[p][k]);
    // The pivot is copied first because the loop sets a[c][c] to 1 on the way, and later columns
    // would then be divided by 1.
    const double d = a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] /= d;
    for (int r = 0; r < 4; ++r)
      if (r != c) {
        // Saved for the same reason: a[r][c] becomes 0 inside the loop that still needs it.
        const double f = a[r][c];
        for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
      }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * c + r] = a[r][c + 4];
  return true;
}

TEST(MathMat4, InverseMatchesGaussJordanOnRandomMatrices) {
  test::Rng rng(91);
  for (int t = 0; t < 2000; ++t) {
    Mat4 m = RandomMat4(rng);
    // Index 5 * i is the diagonal, which moves to between 15 and 35 while the other entries stay
    // within 10 of zero.
    for (int i = 0; i < 4; ++i) m.m[5 * i] += 25.0f;  // well conditioned
    double want[16];
    ASSERT_TRUE(InverseDouble(m.m, want));
    float got[16];
    Mat4_inverse(m.m, got);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << t << " " << i;
  }
  // A rigid transform with translation, in place.
  Mat4 r = Mat4_euler(0.3f, -1.1f, 2.0f);
  r.m[12] = 4;
  r.m[13] = -5;
  r.m[14] = 6;
  double want[16];
  ASSERT_TRUE(InverseDouble(r.m, want));
  // Input and output are the same array, so the inverse may not write an entry before it has
  // finished reading.
  Mat4_inverse(r.m, r.m);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.m[i], want[i], 1e-5) << i;
}

// The matrix is a scale with ones elsewhere, so its determinant equals diagonal0. The cases put it
// at zero, just under 1e-7, on 1e-7, which still inverts, and at NaN, which must give the identity
// too.
TEST(MathMat4, InverseOfANearlySingularMatrixIsTheIdentity) {
  const Mat4 id = Mat4_identity();
  struct Case {
    const char* what;
    float diagonal0;
    bool inverted;
  } cases[] = {{"zero row", 0.0f, false}, {"below the threshold", 0.5e-7f, false}, {"at the threshold", 1e-7f, true},
               {"not a number", std::numeric_limits<float>::quiet_NaN(), false}};
  for (const Case& c : cases) {
    Mat4 m = Mat4_scale(c.diagonal0, 1, 1);
    m.m[12] = 3;  // a translation does not change the determinant
    float got[16];
    Mat4_inverse(m.m, got);
    if (c.inverted) {
      // The inverse entry is about 1e7, too large for an absolute tolerance. Multiplying by the
      // diagonal brings it back to 1, and the translation entry, -3 / diagonal0, back to -3.
      EXPECT_NEAR(double(got[0]) * c.diagonal0, 1.0, 1e-5) << c.what;
      EXPECT_NEAR(double(got[12]) * c.diagonal0, -3.0, 1e-5) << c.what;
    } else {
      EXPECT_EQ(0, std::memcmp(got, id.m, sizeof got)) << c.what;
    }
  }
}

}  // namespace
}  // namespace brim
