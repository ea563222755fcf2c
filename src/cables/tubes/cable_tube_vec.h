// The float vector arithmetic the tube, band and tail builders share: plain
// component expressions, so each writes the same bits it always did.
#pragma once

#include <cmath>

namespace brim::cable_tube {

constexpr float kTiny = 1e-10f;  // shortest vector unit_or still scales

struct V3 {
  float x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float len(V3 a) { return std::sqrt(dot(a, a)); }
// a scaled to unit length, or `fallback` when a is shorter than kTiny.
inline V3 unit_or(V3 a, V3 fallback) {
  const float l = len(a);
  return l >= kTiny ? a * (1.0f / l) : fallback;
}

}  // namespace brim::cable_tube
