// Frames from normals and tangents, and Euler angles that rebuild them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/components/components.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Builds axis frames from normals and tangents, turns them into Euler angles in degrees, and
// rebuilds matrices from those angles to compare. Fixed cases pin the fallbacks; seeded random
// ones check the frame's properties and the round trip. A Mat3 stores its axes one after another
// as X, Y, Z, with Y along the normal, and the tests read it that way throughout.
Vec3 Column(const Mat3& m, int c) { return {m.m[3 * c], m.m[3 * c + 1], m.m[3 * c + 2]}; }

void Expect_vec(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

Mat3 Euler_matrix(Vec3 degrees) {
  // Degrees to radians, pi / 180; Mat4_euler takes radians while the tests speak in degrees.
  const float k = 0.017453292f;
  const Mat4 r = Mat4_euler(degrees.x * k, degrees.y * k, degrees.z * k);
  // Axis c starts at element 4c in the Mat4 and at 3c in the Mat3, so elements 3, 7 and 11 are
  // left out.
  return Mat3{{r.m[0], r.m[1], r.m[2], r.m[4], r.m[5], r.m[6], r.m[8], r.m[9], r.m[10]}};
}

// Inputs first, then the three expected axes and the expected angles in degrees. The inputs need
// not be unit length or orthogonal.
struct FrameCase {
  std::string name;
  Vec3 tangent, normal;
  Vec3 x, y, z;
  Vec3 euler;
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, AxesAndEulerAngles) {
  const FrameCase& c = GetParam();
  // The tangent comes first and the normal second; both are Vec3, so swapped arguments would still
  // compile.
  const Mat3 f = MeshOps_frame_from_normal_tangent(c.tangent, c.normal);
  Expect_vec(Column(f, 0), c.x, 1e-6f, "X");
  Expect_vec(Column(f, 1), c.y, 1e-6f, "Y");
  Expect_vec(Column(f, 2), c.z, 1e-6f, "Z");
  Expect_vec(Mat3_to_euler_degrees(f), c.euler, 1e-3f, "euler");
}

// In normal_up_z, Z = X x Y = (1, 0, 0) x (0, 0, 1) = (0, -1, 0), which is a turn of 90 degrees
// about x. The names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    MeshOps, Frames,
    ::testing::Values(FrameCase{"identity", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
                      FrameCase{"normal_up_z", {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {90, 0, 0}},
                      FrameCase{"zero_normal", {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
                      // Tangent parallel to the normal: r = (1, 0, 0) since
                      // |Y.z| is not below 0.92; X = Y x r = (0, 1, 0).
                      FrameCase{"parallel_tangent", {0, 0, 5}, {0, 0, 2}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {-0.0f, 90, 90}},
                      // Tangent not orthogonal to the normal is projected.
                      FrameCase{"skew_tangent", {1, 1, 0}, {0, 3, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(Frames, FrameFromNormalUsesTheReferenceAxis) {
  // |Y.z| < 0.92: r = (0, 0, 1), X = Y x r.
  Mat3 f = MeshOps_frame_from_normal({0, 1, 0});
  Expect_vec(Column(f, 0), {1, 0, 0}, 1e-6f, "X up");
  f = MeshOps_frame_from_normal({0, 0, -1});
  // Here |Y.z| is 1, so r = (1, 0, 0) and X = (0, 0, -1) x (1, 0, 0) = (0, -1, 0).
  Expect_vec(Column(f, 0), {0, -1, 0}, 1e-6f, "X down");
  Expect_vec(Column(f, 1), {0, 0, -1}, 1e-6f, "Y down");
}

TEST(Frames, RandomFramesAreOrthonormalAndRightHanded) {
  Rng rng(3);
  auto g = [&] { return static_cast<float>(rng.normal()); };
  for (int i = 0; i < 500; ++i) {
    // Braced initialisers are evaluated left to right, so the same draws land in the same
    // components on each run.
    const Vec3 n{g(), g(), g()}, t{g(), g(), g()};
    for (const Mat3& f : {MeshOps_frame_from_normal_tangent(t, n), MeshOps_frame_from_normal(n)}) {
      const Vec3 x = Column(f, 0), y = Column(f, 1), z = Column(f, 2);
      EXPECT_NEAR(Vec3_length(x), 1.0f, 1e-5f);
      EXPECT_NEAR(Vec3_length(y), 1.0f, 1e-5f);
      EXPECT_NEAR(Vec3_dot(x, y), 0.0f, 1e-5f);
      EXPECT_NEAR(Vec3_dot(y, z), 0.0f, 1e-5f);
      // Lengths and dot products would also accept a mirrored frame; X x Y = Z does not.
      Expect_vec(Vec3_cross(x, y), z, 1e-5f, "handedness");
      Expect_vec(y, Vec3_normalize(n), 1e-5f, "normal axis");
    }
  }
}

TEST(Euler, InvertsMat4EulerAwayFromGimbalLock) {
  Rng rng(11);
  for (int i = 0; i < 1000; ++i) {
    // x stays clear of 90 degrees, where y and z stop being separate. y and z stay short of 180,
    // since 180 and -180 are the same turn but would differ by 360 in the comparison.
    const Vec3 a{rng.uniform(-85.0f, 85.0f), rng.uniform(-179.0f, 179.0f), rng.uniform(-179.0f, 179.0f)};
    const Mat3 r = Euler_matrix(a);
    const Vec3 back = Mat3_to_euler_degrees(r);
    Expect_vec(back, a, 2e-3f, "angles " + std::to_string(i));
    const Mat3 again = Euler_matrix(back);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(again.m[k], r.m[k], 1e-5f) << i;
  }
}

TEST(Euler, GimbalLockReportsZeroZAndStillRebuildsTheFrame) {
  for (float x : {90.0f, -90.0f}) {
    for (float y : {0.0f, 30.0f, -120.0f}) {
      const Mat3 r = Euler_matrix({x, y, 0.0f});
      const Vec3 e = Mat3_to_euler_degrees(r);
      // With x at 90 or -90 the y and z turns share one axis and only their combination is
      // defined. z is pinned to exactly 0 and y carries the whole turn, which the rebuilt matrix
      // confirms.
      EXPECT_EQ(e.z, 0.0f);
      EXPECT_NEAR(e.x, x, 1e-3f);
      const Mat3 again = Euler_matrix(e);
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(again.m[k], r.m[k], 1e-5f) << x << " " << y;
    }
  }
}

TEST(Euler, FaceInTheXzPlaneTurnsAboutYOnly) {
  // Normal +Y: x and z are 0, y is the heading of the tangent about Y.
  const float k = 0.017453292f;
  for (float heading : {0.0f, 45.0f, 135.0f, -60.0f}) {
    // A positive turn about Y takes +X towards -Z, hence the minus sign: heading 45 gives about
    // (0.707, 0, -0.707).
    const Vec3 t{std::cos(heading * k), 0.0f, -std::sin(heading * k)};
    const Vec3 e = Mat3_to_euler_degrees(MeshOps_frame_from_normal_tangent(t, {0, 1, 0}));
    EXPECT_NEAR(e.x, 0.0f, 1e-4f);
    EXPECT_NEAR(e.z, 0.0f, 1e-4f);
    EXPECT_NEAR(e.y, heading, 1e-3f);
  }
}

}  // namespace
}  // namespace brim::test
