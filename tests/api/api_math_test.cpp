// The maths exports forward to the engine's functions bit for bit, and the
// conversions put the scripting layer's components where they belong.
#include <gtest/gtest.h>

#include <cstring>

#include "api/shapeforge.h"
#include "runtime/math/math.h"
#include "support/random.h"

namespace {

// Stricter than ==: 0 and -0 differ, and a NaN equals itself if its bits match. Both types must
// have the same size and layout for the byte comparison to mean anything.
template <class A, class B>
bool SameBits(const A& a, const B& b) {
  static_assert(sizeof(A) == sizeof(B));
  return std::memcmp(&a, &b, sizeof(A)) == 0;
}

// Carries the public C types over to the engine's types, so both sides of a comparison get
// identical inputs.
brim::Vec3 E(Vec3 v) { return {v.x, v.y, v.z}; }
brim::Mat4 E(const Mat4& m) {
  brim::Mat4 r;
  std::memcpy(r.m, m.m, sizeof r.m);
  return r;
}

TEST(ApiMath, ExportsMatchTheInternalTwins) {
  // The fixed seed makes a failing trial repeatable.
  brim::test::Rng rng(3);
  for (int trial = 0; trial < 100; ++trial) {
    const float x = rng.uniform(-4, 4), y = rng.uniform(-4, 4), z = rng.uniform(-4, 4);
    const Mat4 a = Vevuvez_Mat4_euler(x, y, z);
    EXPECT_TRUE(SameBits(a, brim::Mat4_euler(x, y, z)));
    const Mat4 b = Vevuvez_Mat4_translation(z, x, y);
    brim::Mat4 ab;
    brim::Mat4_mul(E(a), E(b), &ab);
    // The export returns the product while the engine writes it through a pointer; a must stay on
    // the left in both, as matrix products do not commute.
    EXPECT_TRUE(SameBits(Vevuvez_Mat4_mul(a, b), ab));
    const Vec3 p = Vevuvez_Vec3_make(y, z, x);
    EXPECT_TRUE(SameBits(Vevuvez_Mat4_transform_point(a, p), brim::Mat4_transform_point(E(a), E(p))));
    EXPECT_TRUE(SameBits(Vevuvez_Vec3_normalize(p), brim::Vec3_normalize(E(p))));
  }
}

TEST(ApiMath, ScalarExportsUseSinglePrecision) {
  EXPECT_EQ(Vevuvez_math_sqrt(2), std::sqrt(2.0f));
  EXPECT_EQ(Vevuvez_math_pow(1.1f, 3.3f), std::pow(1.1f, 3.3f));
  EXPECT_EQ(Vevuvez_math_atan2(1, -1), std::atan2(1.0f, -1.0f));
  EXPECT_EQ(Vevuvez_math_log2(8), 3);
  EXPECT_EQ(Vevuvez_math_floor(-1.5f), -2);
  EXPECT_EQ(Vevuvez_math_ceil(-1.5f), -1);
  // Halves round away from zero; rounding to even would give -2.
  EXPECT_EQ(Vevuvez_math_round(-2.5f), -3);
  // The source range 2..2 has no width to divide by, so the result is the lower target bound.
  EXPECT_EQ(Vevuvez_math_fit(5, 2, 2, 10, 20), 10);
}

TEST(ApiMath, VectorRecordsRoundTrip) {
  const float src[4] = {1, 2, 3, 4};
  float x = 0, y = 0, z = 0, w = 0;
  Vevuvez_Vector4_from_zw(&x, &y, &z, &w, src);
  EXPECT_TRUE(x == 1 && y == 2 && z == 3 && w == 4);
  // The 99 is a marker past the third component, which a three-component write must leave alone.
  float dst[4] = {0, 0, 0, 99};
  Vevuvez_Vector3_to_zw(x, y, z, dst);
  EXPECT_TRUE(dst[0] == 1 && dst[1] == 2 && dst[2] == 3 && dst[3] == 99) << "writes exactly three";
  float two[3] = {0, 0, 99};
  Vevuvez_Vector2_to_zw(5, 6, two);
  EXPECT_TRUE(two[0] == 5 && two[1] == 6 && two[2] == 99);
}

TEST(ApiMath, MatrixRecordsAreRowMajor) {
  const float rows[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
  Mat4 m;
  Vevuvez_Matrix4_from_zw_row_major(&m, rows);
  // Row r, column c of the input lands at m[c * 4 + r]: the 5 at rows[3] (row 0, column 3) goes to
  // m[12].
  EXPECT_TRUE(m.m[12] == 5 && m.m[13] == 6 && m.m[14] == 7);
  // Checks that the engine reads those slots as the translation: 1 + 5, 1 + 6, 1 + 7.
  const Vec3 p = Vevuvez_Mat4_transform_point(m, Vevuvez_Vec3_make(1, 1, 1));
  EXPECT_TRUE(p.x == 6 && p.y == 7 && p.z == 8);
  float back[16];
  Vevuvez_Matrix4_to_zw_row_major(&m, back);
  EXPECT_EQ(0, std::memcmp(back, rows, sizeof rows));

  const float rows3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Mat3 m3;
  Vevuvez_Matrix3_from_zw_row_major(&m3, rows3);
  // The same rule with a stride of 3: rows3[3] = 4 (row 1, column 0) goes to m[1], and rows3[1] =
  // 2 goes to m[3].
  EXPECT_TRUE(m3.m[1] == 4 && m3.m[3] == 2 && m3.m[8] == 9);
  float back3[9];
  Vevuvez_Matrix3_to_zw_row_major(&m3, back3);
  EXPECT_EQ(0, std::memcmp(back3, rows3, sizeof rows3));
}

}  // namespace
