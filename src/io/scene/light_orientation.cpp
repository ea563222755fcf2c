// The shared placement of an imported light: position, forward direction and
// Euler angles read off its world matrix, and the spot's inner cone.
#include <algorithm>
#include <cmath>

#include "io/scene/scene.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Turns a light's column-major world matrix into a position, a forward vector and Euler angles,
// and derives a spot's inner cone. The angles come from a right-handed frame rebuilt from the
// first and third columns, so scale and mirroring drop out. Zero angles mean a light facing
// straight down.
constexpr float kDegrees = 57.295776f;

}  // namespace

void ObjectsIO_light_orientation(ObjectsIOAssetLight* out, const float M[16]) {
  out->position[0] = M[12];
  out->position[1] = M[13];
  out->position[2] = M[14];
  const Vec3 F = Vec3_normalize_or_fallback(Vec3{-M[8], -M[9], -M[10]}, Vec3{0.0f, -1.0f, 0.0f});
  out->direction[0] = F.x;
  out->direction[1] = F.y;
  out->direction[2] = F.z;
  const Vec3 B = Vec3_scale(F, -1.0f);
  Vec3 X = Vec3{M[0], M[1], M[2]};
  X = Vec3_sub(X, Vec3_scale(B, Vec3_dot(X, B)));
  // A first column that is zero or parallel to B gives no usable X; U is chosen well away from F
  // so the cross product cannot vanish.
  if (Vec3_length_sq(X) <= 1e-12f) {
    const Vec3 U = std::fabs(F.y) < 0.9f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
    X = Vec3_cross(U, B);
  }
  X = Vec3_normalize_or_fallback(X, Vec3{1.0f, 0.0f, 0.0f});
  const Vec3 W = Vec3_normalize_or_fallback(Vec3_cross(X, B), Vec3{0.0f, 0.0f, 1.0f});
  const Vec3 R = Vec3_normalize_or_fallback(Vec3_cross(B, W), Vec3{1.0f, 0.0f, 0.0f});
  const float a = std::asin(std::clamp(-W.y, -1.0f, 1.0f));
  float b, c;
  // With a at 90 degrees, b and c turn about the same axis, so c is pinned to 0 and b is read from
  // R: the identity matrix gives W = (0, -1, 0) and angles (90, 0, 0).
  if (std::fabs(std::cos(a)) > 1e-6f) {
    b = std::atan2(W.x, W.z);
    c = std::atan2(R.y, B.y);
  } else {
    b = std::atan2(-R.z, R.x);
    c = 0.0f;
  }
  out->rotation[0] = a * kDegrees;
  out->rotation[1] = b * kDegrees;
  out->rotation[2] = c * kDegrees;
}

// 40 degrees at softness 0.25 gives 30; softness 1 or more gives 0.
float ObjectsIO_light_inner_cone(float outer_degrees, float softness) {
  return (1.0f - std::clamp(softness, 0.0f, 1.0f)) * outer_degrees;
}

}  // namespace brim
