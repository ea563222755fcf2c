// The rotation convention and the transform library, against closed
// forms, Blender's mathutils (Euler order 'ZXY', committed reference data)
// and Eigen's eulerAngles(1, 0, 2).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "instancing/bounds/blender_euler_zxy.h"
#include "instancing/bounds/instancing_bounds.h"

#if BRIM_TEST_EIGEN
#include <Eigen/Geometry>
#endif

namespace brim {
namespace {

constexpr float kPi = 3.14159265358979f;
float Rad(float degrees) { return degrees * kDegToRad; }

// Rotation and scale apply but translation does not, so callers that need a unit axis normalize
// the result.
Vec3 Apply(const Mat4& m, Vec3 v) { return Mat4_transform_direction(m, v); }

void ExpectNear(Vec3 a, Vec3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// The largest difference between the rotation parts of two transforms.
float RotationDistance(const Mat4& a, const Mat4& b) {
  // Matrices are stored column by column with four floats each, so 4 * c + r is row r of column c.
  // The translation in column 3 is left out. Scale is still in these columns, so the result is a
  // pure rotation distance only when both scales are equal.
  float d = 0;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) d = std::fmax(d, std::fabs(a.m[4 * c + r] - b.m[4 * c + r]));
  return d;
}

const Vec3 kZero{0, 0, 0}, kOne{1, 1, 1};

TEST(InstancingTransform, ComposeMapsTheAxesOfTheConvention) {
  // These three checks fix the signs of the convention: a positive yaw carries +Z to +X, and a
  // positive pitch carries +Y to +Z. A flipped sign would pass a round trip but fail here.
  const Mat4 yaw = Transform_compose(kZero, Vec3{0, Rad(90), 0}, kOne);
  ExpectNear(Apply(yaw, Vec3{0, 0, 1}), Vec3{1, 0, 0}, 1e-6f, "yaw: +Z to +X");
  ExpectNear(Apply(yaw, Vec3{1, 0, 0}), Vec3{0, 0, -1}, 1e-6f, "yaw: +X to -Z");
  const Mat4 pitch = Transform_compose(kZero, Vec3{Rad(90), 0, 0}, kOne);
  ExpectNear(Apply(pitch, Vec3{0, 1, 0}), Vec3{0, 0, 1}, 1e-6f, "pitch: +Y to +Z");
  const Mat4 m = Transform_compose(Vec3{1, 2, 3}, Vec3{0.4f, -0.2f, 1.1f}, Vec3{2, 3, 4});
  ExpectNear(Transform_scale(&m), Vec3{2, 3, 4}, 1e-5f, "scale");
  // The origin picks out the translation column alone, with no rounding, hence the tolerance of 0.
  ExpectNear(Mat4_transform_point(m, kZero), Vec3{1, 2, 3}, 0, "translation");
  // The axes are the columns (forward the third one negated), unit length.
  const Vec3 f = Transform_forward(&m);
  ExpectNear(f, Vec3_scale(Vec3_normalize(Apply(m, Vec3{0, 0, 1})), -1), 1e-6f, "forward");
  EXPECT_NEAR(Vec3_length(Transform_axis_x(&m)), 1.0f, 1e-6f);
  ExpectNear(Transform_axis_y(nullptr), kZero, 0, "null");
}

TEST(InstancingTransform, ToEulerRoundTripsAndFoldsTheGimbalCase) {
  // The scale is uneven on purpose, since it must be divided out before angles can be read. The x
  // angle stays within 90 degrees and the others within 180, so the very same triple comes back.
  const Mat4 m = Transform_compose(kZero, Vec3{0.3f, -1.2f, 2.0f}, Vec3{2, 3, 4});
  ExpectNear(Transform_to_euler(&m), Vec3{0.3f, -1.2f, 2.0f}, 2e-6f, "round trip");
  // x = 90 deg: Ry(y) Rx(90) Rz(z) only sees y - z, which lands in y.
  const Mat4 g = Transform_compose(kZero, Vec3{Rad(90), Rad(30), Rad(20)}, kOne);
  // With x at 90 only the difference 30 - 20 = 10 survives, so y becomes 10 and z becomes 0. The
  // angles differ from the input, which is why the next check compares the recomposed rotation
  // instead.
  ExpectNear(Transform_euler_degrees(&g), Vec3{90, 10, 0}, 2e-3f, "gimbal");
  const Mat4 back = Transform_compose(kZero, Transform_to_euler(&g), kOne);
  EXPECT_LT(RotationDistance(back, g), 1e-5f);
  ExpectNear(Transform_euler_degrees(nullptr), kZero, 0, "null");
}

TEST(InstancingTransform, BlendInterpolatesDecomposedAnglesWithoutWrapping) {
  // The two yaws are 20 degrees apart through 180, but the blend averages the plain numbers: (170
  // - 170) / 2 = 0, the far side. Callers must not expect the shortest arc.
  const Mat4 a = Transform_compose(kZero, Vec3{0, Rad(170), 0}, kOne);
  const Mat4 b = Transform_compose(kZero, Vec3{0, Rad(-170), 0}, kOne);
  const Mat4 mid = Transform_blend(&a, &b, 0.5f);
  ExpectNear(Transform_euler_degrees(&mid), kZero, 1e-3f, "170 and -170");
  // 350 decomposes as -10, so it blends with 10 to 0.
  const Mat4 c = Transform_compose(kZero, Vec3{0, Rad(350), 0}, kOne);
  // The other inputs blend linearly too: translation x from 0 to 2 gives 1 at the half, and scale
  // from 1 to 3 gives 2.
  const Mat4 d = Transform_compose(Vec3{2, 0, 0}, Vec3{0, Rad(10), 0}, Vec3{3, 3, 3});
  const Mat4 e = Transform_blend(&c, &d, 0.5f);
  ExpectNear(Transform_euler_degrees(&e), kZero, 1e-3f, "350 and 10");
  ExpectNear(Mat4_transform_point(e, kZero), Vec3{1, 0, 0}, 1e-6f, "translation");
  ExpectNear(Transform_scale(&e), Vec3{2, 2, 2}, 1e-5f, "scale");
  // One null input makes the whole blend the identity, not a copy of the other transform.
  const Mat4 id = Transform_blend(nullptr, &a, 0.5f);
  EXPECT_LT(RotationDistance(id, Mat4_identity()), 1e-9f);
}

TEST(InstancingTransform, LookAtTurnsLocalZTowardTheTarget) {
  Mat4 t = Transform_compose(Vec3{1, 1, 1}, Vec3{0.2f, 0.3f, 0.4f}, Vec3{2, 2, 2});
  const Mat4 before = t;
  // The target is the transform's own position, which leaves no direction to turn to, so the
  // matrix must come back bit for bit.
  Transform_look_at(&t, Vec3{1, 1, 1}, Vec3{0, 1, 0});
  EXPECT_EQ(RotationDistance(t, before), 0.0f);
  Transform_look_at(&t, Vec3{1, 1, 5}, Vec3{0, 1, 0});
  // Transform_forward returns the negated Z column, so it is negated again to get the local Z that
  // faces the target.
  ExpectNear(Vec3_scale(Transform_forward(&t), -1), Vec3{0, 0, 1}, 1e-5f, "looks at +Z");
  ExpectNear(Transform_axis_y(&t), Vec3{0, 1, 0}, 1e-5f, "up kept");
  ExpectNear(Transform_scale(&t), Vec3{2, 2, 2}, 1e-5f, "scale kept");
  // Up along the view: the auxiliary axis (1, 0, 0) decides the right.
  Mat4 u = Mat4_identity();
  Transform_look_at(&u, Vec3{0, 5, 0}, Vec3{0, 1, 0});
  ExpectNear(Vec3_scale(Transform_forward(&u), -1), Vec3{0, 1, 0}, 1e-5f, "looks up");
  // The expected right axis is (1, 0, 0) x (0, 1, 0) = (0, 0, 1). The given up vector cannot
  // supply it, as its cross product with a parallel view is zero.
  ExpectNear(Transform_axis_x(&u), Vec3_normalize(Vec3_cross(Vec3{1, 0, 0}, Vec3{0, 1, 0})), 1e-5f, "aux x");
  // Nearly along X the auxiliary axis is (0, 0, 1).
  Mat4 v = Mat4_identity();
  // Here (1, 0, 0) would be parallel to the view as well, so (0, 0, 1) steps in and the right axis
  // becomes (0, 1, 0).
  Transform_look_at(&v, Vec3{5, 0, 0}, Vec3{1, 0, 0});
  ExpectNear(Transform_axis_x(&v), Vec3_normalize(Vec3_cross(Vec3{0, 0, 1}, Vec3{1, 0, 0})), 1e-5f, "aux z");
}

TEST(InstancingTransform, SetEulerKeepsTranslationAndScale) {
  Mat4 t = Transform_compose(Vec3{4, 5, 6}, Vec3{1, 1, 1}, Vec3{2, 3, 4});
  // The old angles of one radian each are replaced, not added to, and the uneven scale has to
  // survive the rewrite of the columns.
  Transform_set_euler_degrees(&t, Vec3{10, 20, 30});
  ExpectNear(Transform_euler_degrees(&t), Vec3{10, 20, 30}, 1e-3f, "angles");
  ExpectNear(Transform_scale(&t), Vec3{2, 3, 4}, 1e-5f, "scale");
  Transform_set_translation(&t, Vec3{7, 8, 9});
  ExpectNear(Mat4_transform_point(t, kZero), Vec3{7, 8, 9}, 0, "translation");
  Vec3 right, up, forward;
  // This call takes degrees, unlike Transform_compose. At a yaw of 90 the X column is (0, 0, -1),
  // and forward is the negated Z column, (-1, 0, 0).
  Instancing_rotation_axes(Vec3{0, 90, 0}, &right, &up, &forward);
  ExpectNear(right, Vec3{0, 0, -1}, 1e-6f, "right");
  ExpectNear(up, Vec3{0, 1, 0}, 1e-6f, "up");
  ExpectNear(forward, Vec3{-1, 0, 0}, 1e-6f, "forward");
}

TEST(InstancingTransform, NormalizeOrUpFallsBackTwice) {
  ExpectNear(Vec3_normalize_or_up(Vec3{0, 0, 3}, Vec3{1, 0, 0}), Vec3{0, 0, 1}, 0, "v");
  // A length of 1e-7 counts as too short, so the fallback is used, and it is normalized as well:
  // (2, 0, 0) becomes (1, 0, 0).
  ExpectNear(Vec3_normalize_or_up(Vec3{1e-7f, 0, 0}, Vec3{2, 0, 0}), Vec3{1, 0, 0}, 0, "fallback");
  ExpectNear(Vec3_normalize_or_up(kZero, kZero), Vec3{0, 1, 0}, 0, "up");
}

TEST(InstancingTransform, ComposeMatchesBlenderEulerZXY) {
  for (const auto& row : blender_euler_zxy::kRows) {
    const Vec3 e{static_cast<float>(row.euler[0]), static_cast<float>(row.euler[1]), static_cast<float>(row.euler[2])};
    const Mat4 m = Transform_compose(kZero, e, kOne);
    // The reference matrix has three values per column and ours has four, hence the two strides.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(m.m[4 * c + r], row.matrix[3 * c + r], 2e-6) << c << "," << r;
    // Blender may pick the other of the two angle triples; both must give
    // the same rotation, and ours comes back to it.
    const Vec3 ours = Transform_to_euler(&m);
    const Mat4 again = Transform_compose(kZero, ours, kOne);
    EXPECT_LT(RotationDistance(again, m), 2e-5f);
    const Mat4 theirs = Transform_compose(kZero,
                                          Vec3{static_cast<float>(row.decomposed[0]), static_cast<float>(row.decomposed[1]),
                                               static_cast<float>(row.decomposed[2])},
                                          kOne);
    EXPECT_LT(RotationDistance(theirs, m), 2e-5f);
    // Extraction keeps x within a quarter turn of zero, and the small margin covers float
    // rounding.
    EXPECT_LE(std::fabs(ours.x), kPi / 2 + 1e-6f);
  }
}

#if BRIM_TEST_EIGEN
TEST(InstancingTransform, ConventionMatchesEigenYXZ) {
  std::mt19937 rng(62);
  // x is drawn from the full circle, beyond the range extraction returns, so many triples come
  // back changed. That is why rotations are compared below and not angles.
  std::uniform_real_distribution<float> angle(-kPi, kPi);
  for (int k = 0; k < 200; ++k) {
    const Vec3 e{angle(rng), angle(rng), angle(rng)};
    // The product reads Ry * Rx * Rz, so a vector is turned about Z first, then X, then Y.
    const Eigen::Matrix3f r = (Eigen::AngleAxisf(e.y, Eigen::Vector3f::UnitY()) *
                               Eigen::AngleAxisf(e.x, Eigen::Vector3f::UnitX()) *
                               Eigen::AngleAxisf(e.z, Eigen::Vector3f::UnitZ()))
                                  .toRotationMatrix();
    const Mat4 m = Transform_compose(kZero, e, kOne);
    for (int c = 0; c < 3; ++c)
      for (int row = 0; row < 3; ++row) EXPECT_NEAR(m.m[4 * c + row], r(row, c), 2e-6f);
    // eulerAngles(1, 0, 2) gives (y, x, z) on its own branch; ours must
    // name the same rotation.
    const Eigen::Vector3f yxz = r.eulerAngles(1, 0, 2);
    // Eigen lists the angles in the order y, x, z, so the first two are swapped to fit a Vec3.
    const Mat4 theirs = Transform_compose(kZero, Vec3{yxz[1], yxz[0], yxz[2]}, kOne);
    const Vec3 ours = Transform_to_euler(&m);
    const Mat4 again = Transform_compose(kZero, ours, kOne);
    EXPECT_LT(RotationDistance(theirs, m), 2e-5f);
    EXPECT_LT(RotationDistance(again, m), 2e-5f);
  }
}
#endif

TEST(InstancingBoxes, IncludePointAndTransform) {
  const Bounds empty = Bounds_empty();
  // The first point becomes both min and max, because the empty box starts inverted.
  const Bounds p = Bounds_include_point(empty, Vec3{1, 2, 3});
  EXPECT_EQ(p.min.x, 1.0f);
  EXPECT_EQ(p.max.z, 3.0f);
  const Bounds q = Bounds_include_point(p, Vec3{-1, 5, 0});
  EXPECT_EQ(q.min.x, -1.0f);
  EXPECT_EQ(q.max.y, 5.0f);
  EXPECT_EQ(q.min.z, 0.0f);
  // An empty box must stay empty through a transform; multiplying its infinities by the zeros of a
  // matrix would give NaN.
  const Bounds t = Bounds_transform(empty, Mat4_identity());
  EXPECT_FALSE(Bounds_is_valid(t));
  EXPECT_EQ(t.min.x, INFINITY);
  // The unit cube turned 45 degrees about Y spans sqrt(2) / 2 in x and z.
  const Bounds cube{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  const Bounds r = Bounds_transform(cube, Transform_compose(kZero, Vec3{0, Rad(45), 0}, kOne));
  // The corner at x = z = 0.5 lands at 0.5 * cos 45 + 0.5 * sin 45, about 0.707.
  EXPECT_NEAR(r.max.x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(r.min.z, -std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(r.max.y, 0.5f, 1e-6f);
  EXPECT_EQ(Bounds_union(Bounds{{1, 1, 1}, {0, 0, 0}}, cube).max.x, 0.5f);
}

}  // namespace
}  // namespace brim
