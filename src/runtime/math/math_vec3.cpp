// Three-component vector arithmetic.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

Vec3 Vec3_make(float x, float y, float z) { return {x, y, z}; }
Vec3 Vec3_add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Vec3_sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Vec3_mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vec3 Vec3_scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Vec3_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Argument order sets the sign: (1,0,0) with (0,1,0) gives (0,0,1), and swapping them gives
// (0,0,-1).
Vec3 Vec3_cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Vec3_length_sq(Vec3 a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
float Vec3_length(Vec3 a) { return std::sqrt(Vec3_length_sq(a)); }
float Vec3_distance(Vec3 a, Vec3 b) { return Vec3_length(Vec3_sub(a, b)); }

// Lengths below about 1e-6 collapse to zero, so the result is not always a unit vector.
Vec3 Vec3_normalize(Vec3 a) {
  const float len_sq = Vec3_length_sq(a);
  if (len_sq < 1e-12f) return {0.0f, 0.0f, 0.0f};
  return Vec3_scale(a, 1.0f / std::sqrt(len_sq));
}

Vec3 Vec3_normalized(Vec3 a) {
  const float len_sq = Vec3_length_sq(a);
  // Only a squared length of exactly 0 is caught: 1e-7 on one axis still becomes 1 here, while
  // Vec3_normalize returns zero for it.
  if (len_sq == 0.0f) return {0.0f, 0.0f, 0.0f};
  return Vec3_scale(a, 1.0f / std::sqrt(len_sq));
}

Vec3 Vec3_normalize_or_up(Vec3 v, Vec3 fallback) {
  const Vec3 n = Vec3_normalize(v);
  // A zero or NaN n fails this test, so both move on to the fallback.
  if (Vec3_length_sq(n) > 1e-12f) return n;
  const Vec3 f = Vec3_normalize(fallback);
  if (Vec3_length_sq(f) > 1e-12f) return f;
  return {0.0f, 1.0f, 0.0f};
}

Vec3 Vec3_normalize_or_fallback(Vec3 v, Vec3 fallback) {
  const float len_sq = Vec3_length_sq(v);
  // The negated test also sends NaN here; fallback is returned as given, not normalized.
  if (!(len_sq > 1e-16f)) return fallback;
  return Vec3_scale(v, 1.0f / std::sqrt(len_sq));
}

// t is not clamped, and t = 1 can miss b through rounding: from 1e8 to 1 it yields 0.
Vec3 Vec3_lerp(Vec3 a, Vec3 b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// A component comparison involving NaN is false and so takes b's value, as in Vec3_max.
Vec3 Vec3_min(Vec3 a, Vec3 b) {
  return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}

Vec3 Vec3_max(Vec3 a, Vec3 b) {
  return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

Vec3 Vec3_abs(Vec3 a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }

double Vec3d_length(Vec3d a) { return std::sqrt(Vec3d_length_sq(a)); }

Vec3d Vec3d_normalize(Vec3d a) {
  const double len = Vec3d_length(a);
  // Written negated so that a NaN length also gives the zero vector.
  if (!(len > kVec3dZeroLength)) return Vec3d{0.0, 0.0, 0.0};
  return Vec3d{a.x / len, a.y / len, a.z / len};
}

}  // namespace brim
