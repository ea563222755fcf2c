// The vector routines of the stacking.
#include <cmath>

#include "instancing/stacking/stacking.h"
#include "instancing/transforms/instancing_transforms.h"

namespace brim {

namespace {
constexpr float kTiny = 1e-12f;
// Beyond this |v.y| the +Y reference is too close to v to project.
constexpr float kNearVertical = 0.9f;
}  // namespace

Vec3 Vec3_orthonormal_tangent(Vec3 v) {
  const Vec3 ref = std::fabs(v.y) < kNearVertical ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
  // Removes the part of ref along v, which leaves a perpendicular only if v has unit length. For v
  // = +Y the reference is +X and comes back unchanged.
  const Vec3 p = Vec3_sub(ref, Vec3_scale(v, Vec3_dot(ref, v)));
  const float l2 = Vec3_length_sq(p);
  return l2 > kTiny ? Vec3_scale(p, 1.0f / std::sqrt(l2)) : Vec3{1.0f, 0.0f, 0.0f};
}

Vec3 Vec3_rotate_about_axis(Vec3 v, Vec3 k, float theta) {
  const float c = std::cos(theta), s = std::sin(theta);
  return Vec3_add(Vec3_add(Vec3_scale(v, c), Vec3_scale(Vec3_cross(k, v), s)),
                  Vec3_scale(k, Vec3_dot(k, v) * (1.0f - c)));
}

Vec3 Euler_from_up_forward(Vec3 up, Vec3 forward) {
  Vec3 R = Vec3_cross(up, forward);
  // A forward parallel to up gives a zero cross product, so some other perpendicular has to stand
  // in before normalising.
  if (Vec3_length_sq(R) <= kTiny) R = Vec3_orthonormal_tangent(up);
  R = Vec3_normalize(R);
  // Crossing back yields the part of forward perpendicular to up: up +Y and forward +Z give R = +X
  // and rz = +Z.
  const Vec3 rz = Vec3_cross(R, up);
  const Vec3 Z = Vec3_length_sq(rz) < kTiny ? Vec3{0.0f, 0.0f, 1.0f} : Vec3_normalize(rz);
  const Vec3 X = Vec3_normalize(Vec3_cross(up, Z));
  return Frame_euler_degrees(X, up, Z);
}

}  // namespace brim
