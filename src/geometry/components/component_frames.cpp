// Unit frames built around a normal, and read back as Euler angles.
#include <cmath>

#include "geometry/components/components.h"

namespace brim {

namespace {

// Builds three perpendicular unit axes from a normal and reads such a frame back as angles. Both
// builders fix Y first, then pick X, and leave Complete to derive Z and recompute X, so the normal
// is kept and the tangent gives way. A normalised vector has squared length near 1 or 0, so the
// 1e-20 tests detect vectors that vanished and swap in a fixed axis.
Vec3 Normalise(Vec3 v) {
  const float s = v.x * v.x + v.y * v.y + v.z * v.z;
  if (s == 0.0f) return {0.0f, 0.0f, 0.0f};
  const float len = std::sqrt(s);
  return {v.x / len, v.y / len, v.z / len};
}

float Length_sq(Vec3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

Vec3 Normal_axis(Vec3 normal) {
  const Vec3 y = Normalise(normal);
  return Length_sq(y) < 1e-20f ? Vec3{0.0f, 1.0f, 0.0f} : y;
}

// The tangent when the given one is unusable: Y x r with a reference axis
// far enough from Y.
Vec3 Reference_tangent(Vec3 y) {
  // For Y = (0, 1, 0) the reference is Z and the cross product is (1, 0, 0), which completes to
  // the identity frame.
  const Vec3 r = std::fabs(y.z) < 0.92f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  const Vec3 x = Normalise(Vec3_cross(y, r));
  return Length_sq(x) < 1e-20f ? Vec3{1.0f, 0.0f, 0.0f} : x;
}

Mat3 Complete(Vec3 x, Vec3 y) {
  Vec3 z = Normalise(Vec3_cross(x, y));
  if (Length_sq(z) < 1e-20f) z = {0.0f, 0.0f, 1.0f};
  x = Normalise(Vec3_cross(y, z));
  if (Length_sq(x) < 1e-20f) x = {1.0f, 0.0f, 0.0f};
  // Stored axis after axis: X in m[0..2], Y in m[3..5], Z in m[6..8]. Mat3_to_euler_degrees relies
  // on this layout.
  return Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}};
}

}  // namespace

Mat3 MeshOps_frame_from_normal_tangent(Vec3 tangent, Vec3 normal) {
  const Vec3 y = Normal_axis(normal);
  Vec3 x = Normalise(Vec3_sub(tangent, Vec3_scale(y, Vec3_dot(y, tangent))));
  if (Length_sq(x) < 1e-20f) x = Reference_tangent(y);
  return Complete(x, y);
}

Mat3 MeshOps_frame_from_normal(Vec3 normal) {
  const Vec3 y = Normal_axis(normal);
  return Complete(Reference_tangent(y), y);
}

Vec3 Mat3_to_euler_degrees(const Mat3& frame) {
  const float* m = frame.m;
  // Rounding can push the entry just past 1, where asin would return NaN.
  const float x = std::asin(Math_clamp(-m[7], -1.0f, 1.0f));
  float y = 0.0f, z = 0.0f;
  if (std::fabs(std::cos(x)) > 1e-6f) {
    z = std::atan2(m[1], m[4]);
    y = std::atan2(m[6], m[8]);
  } else {
    y = std::atan2(-m[2], m[0]);
  }
  constexpr float kDegrees = 57.295776f;
  return {x * kDegrees, y * kDegrees, z * kDegrees};
}

}  // namespace brim
