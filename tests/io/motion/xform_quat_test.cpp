// Rigid transforms and quaternions: hand cases with closed forms, scipy's
// Rotation over random TRS inputs, and numpy's inverse for the pivoted
// matrix inverse the motion import uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "io/motion/motion.h"
#include "io/motion/motion_oracle.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

Xform3x4 FromRows(const float r[3][4]) {
  Xform3x4 x;
  std::memcpy(x.m, r, sizeof x.m);
  return x;
}

struct DecomposeCase {
  const char* what;
  float m[3][4];
  float t[3], q[4], s[3];
};

TEST(MotionXform, DecomposeHandCases) {
  const DecomposeCase cases[] = {
      {"mirror in x", {{-1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}, {1, 2, 3}, {0, 0, 0, 1}, {-1, 1, 1}},
      // The y mirror moves to x: diag(-1, -1, 1) is a half turn about z.
      {"mirror in y", {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}}, {0, 0, 0}, {0, 0, 1, 0}, {-1, 1, 1}},
      {"zero first column", {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {0, 0, 0}, {0, 0, 0, 1}, {0, 1, 1}},
      {"quarter turn about x, scale 2 3 4",
       {{2, 0, 0, 5}, {0, 0, -4, 6}, {0, 3, 0, 7}},
       {5, 6, 7},
       {float(M_SQRT1_2), 0, 0, float(M_SQRT1_2)},
       {2, 3, 4}},
      // Trace -1 and R11 the largest: the y branch.
      {"half turn about y", {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}}, {0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Xform3x4 x = FromRows(c.m);
    float t[3], q[4], s[3];
    Xform_decompose(&x, t, q, s);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(t[i], c.t[i], 1e-6);
      EXPECT_NEAR(s[i], c.s[i], 1e-6);
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.q[i], 1e-6) << i;
  }
}

TEST(MotionXform, QuatNormalizeFallsBackToIdentity) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::sqrt(1e-31f);
  const float cases[][4] = {{0, 0, 0, 0}, {tiny, 0, 0, 0}, {inf, 0, 0, 1}, {0, nan, 0, 1}, {1e30f, 1e30f, 0, 0}};
  for (const auto& c : cases) {
    float q[4] = {c[0], c[1], c[2], c[3]};
    Quat_normalize(q);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_EQ(q[1], 0.0f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_EQ(q[3], 1.0f);
  }
  float q[4] = {0, 3, 0, 4};
  EXPECT_FLOAT_EQ(Quat_normalize(q), 5.0f);
  EXPECT_FLOAT_EQ(q[1], 0.6f);
  EXPECT_FLOAT_EQ(q[3], 0.8f);
}

TEST(MotionXform, SlerpTakesTheShorterArc) {
  const float a[4] = {0, 0, 0, 1}, b[4] = {0, 0, 0, -1};
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
    float out[4];
    Quat_slerp(a, b, t, out);
    EXPECT_FLOAT_EQ(out[3], 1.0f) << t;
    EXPECT_EQ(out[0], 0.0f);
  }
  // Turns about z by 20 and 100 degrees: the blend turns by 20 + 80 t,
  // also when b arrives negated.
  for (float sign : {1.0f, -1.0f}) {
    const double a0 = 20 * M_PI / 180, a1 = 100 * M_PI / 180;
    const float qa[4] = {0, 0, float(std::sin(a0 / 2)), float(std::cos(a0 / 2))};
    const float qb[4] = {0, 0, sign * float(std::sin(a1 / 2)), sign * float(std::cos(a1 / 2))};
    for (double t : {0.0, 0.3, 0.7, 1.0}) {
      float out[4];
      Quat_slerp(qa, qb, float(t), out);
      const double angle = a0 + (a1 - a0) * t;
      EXPECT_NEAR(out[2], std::sin(angle / 2), 2e-6) << t;
      EXPECT_NEAR(out[3], std::cos(angle / 2), 2e-6) << t;
    }
  }
}

TEST(MotionXform, SlerpBlendsLinearlyAboveTheThreshold) {
  const double d = 0.9996;
  const float a[4] = {0, 0, 0, 1};
  const float b[4] = {float(std::sqrt(1 - d * d)), 0, 0, float(d)};
  for (double t : {0.2, 0.5, 0.9}) {
    float out[4];
    Quat_slerp(a, b, float(t), out);
    const double x = t * b[0], w = (1 - t) + t * b[3], n = std::sqrt(x * x + w * w);
    EXPECT_NEAR(out[0], x / n, 3e-7) << t;
    EXPECT_NEAR(out[3], w / n, 3e-7) << t;
  }
  // Aliasing out with a.
  float q[4] = {0, 0, 0, 1};
  Quat_slerp(q, b, 1.0f, q);
  EXPECT_NEAR(q[0], b[0], 1e-6);
}

TEST(MotionXform, MatrixConversionsRoundTrip) {
  const float m[16] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9};
  Xform3x4 x;
  Mat4_to_xform(m, &x);
  EXPECT_EQ(x.m[0][0], 1.0f);
  EXPECT_EQ(x.m[0][1], 4.0f);
  EXPECT_EQ(x.m[2][3], 12.0f);
  float back[16];
  Xform_to_mat4(&x, back);
  for (int i = 0; i < 16; ++i) {
    const bool bottom = i % 4 == 3;
    EXPECT_EQ(back[i], bottom ? (i == 15 ? 1.0f : 0.0f) : m[i]) << i;
  }
  // Xform_multiply applies b first: a translation after a quarter turn.
  const float turn[3][4] = {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
  const float move[3][4] = {{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const Xform3x4 ta = FromRows(move), tb = FromRows(turn);
  Xform3x4 ab;
  Xform_multiply(&ta, &tb, &ab);
  EXPECT_EQ(ab.m[0][3], 5.0f);
  EXPECT_EQ(ab.m[0][1], -1.0f);
  Xform_multiply(&tb, &ta, &ab);  // turn after move: (5, 0) -> (0, 5)
  EXPECT_EQ(ab.m[1][3], 5.0f);
  EXPECT_EQ(ab.m[0][3], 0.0f);
}

// 10^5 random translations, unit quaternions and positive scales: the
// composed matrix equals scipy's, and the decomposition gives the inputs
// back (the quaternion up to its sign).
TEST(MotionXform, TrsRoundTripsAgainstScipy) {
  constexpr int kCases = 100000;
  std::mt19937 rng(1234);
  std::normal_distribution<float> normal;
  std::uniform_real_distribution<float> pos(-50, 50), scale(0.05f, 5.0f);
  std::vector<float> in;
  in.reserve(kCases * 10);
  for (int i = 0; i < kCases; ++i) {
    float q[4] = {normal(rng), normal(rng), normal(rng), normal(rng)};
    Quat_normalize(q);
    const float row[10] = {pos(rng), pos(rng), pos(rng), q[0], q[1], q[2], q[3], scale(rng), scale(rng), scale(rng)};
    in.insert(in.end(), row, row + 10);
  }
  const std::vector<double> want = test::RunMotionOracle("trs", in);
  BRIM_NEED_ORACLE(want);
  ASSERT_EQ(want.size(), size_t(kCases) * 16);
  int bad_matrix = 0, bad_round_trip = 0;
  for (int i = 0; i < kCases; ++i) {
    const float* r = &in[size_t(i) * 10];
    const double* w = &want[size_t(i) * 16];
    Xform3x4 x;
    Xform_from_trs(r, r + 3, r + 7, &x);
    for (int k = 0; k < 12; ++k) {
      const double scale_k = k % 4 == 3 ? 50.0 : 5.0;
      if (std::fabs(x.m[k / 4][k % 4] - w[k]) > 2e-6 * scale_k) ++bad_matrix;
    }
    float t[3], q[4], s[3];
    Xform_decompose(&x, t, q, s);
    const double sign = q[0] * w[12] + q[1] * w[13] + q[2] * w[14] + q[3] * w[15] < 0 ? -1.0 : 1.0;
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      ok = ok && std::fabs(t[k] - r[k]) == 0.0f;
      ok = ok && std::fabs(s[k] - r[7 + k]) <= 1e-5 * r[7 + k] + 1e-6;
    }
    // The smallest scale over the largest bounds how well the rotation
    // survives float rounding of the scaled columns.
    for (int k = 0; k < 4; ++k) ok = ok && std::fabs(q[k] - sign * w[12 + k]) <= 1e-4;
    if (!ok) ++bad_round_trip;
  }
  EXPECT_EQ(bad_matrix, 0);
  EXPECT_EQ(bad_round_trip, 0);
}

TEST(MotionMat4dPivoted, MatchesNumpyInverse) {
  constexpr int kCases = 2000;
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> in(size_t(kCases) * 16);
  for (int i = 0; i < kCases; ++i) {
    double* m = &in[size_t(i) * 16];
    for (int k = 0; k < 16; ++k) m[k] = u(rng) + (k % 5 == 0 ? 2.5 : 0.0);
    if (i % 3 == 0) {  // put the largest entries off the diagonal so rows swap
      for (int k = 0; k < 4; ++k) std::swap(m[k], m[4 * ((i / 3) % 3 + 1) + k]);
    }
  }
  const std::vector<double> want = test::RunMotionOracle("inv", in);
  BRIM_NEED_ORACLE(want);
  ASSERT_EQ(want.size(), in.size());
  for (int i = 0; i < kCases; ++i) {
    double out[16];
    ASSERT_TRUE(Mat4d_inverse_pivoted(&in[size_t(i) * 16], out));
    for (int k = 0; k < 16; ++k) {
      const double w = want[size_t(i) * 16 + k];
      ASSERT_NEAR(out[k], w, 1e-12 * (1.0 + std::fabs(w))) << i << " " << k;
    }
  }
}

TEST(MotionMat4dPivoted, SingularAndTranslation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double singular[][16] = {
      {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 0, 0, 1},     // zero row
      {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0},     // dependent rows
      {1, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // not a number
  };
  for (const auto& m : singular) {
    double out[16];
    for (double& v : out) v = 42.0;
    EXPECT_FALSE(Mat4d_inverse_pivoted(m, out));
    for (double v : out) EXPECT_EQ(v, 42.0);
  }
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -4, 5, 1};
  // In place. The translation row holds the largest entry of column 0, so
  // it becomes the first pivot and the result carries rounding.
  ASSERT_TRUE(Mat4d_inverse_pivoted(m, m));
  const double want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, 4, -5, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-15) << i;
}

}  // namespace
}  // namespace brim
