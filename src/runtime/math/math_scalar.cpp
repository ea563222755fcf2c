// Scalar helpers whose exact comparison order fixes their NaN and -0 results.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

float Math_abs(float x) { return std::fabs(x); }

float Math_sign(float x) {
  if (x > 0.0f) return 1.0f;
  if (x < 0.0f) return -1.0f;
  return 0.0f;
}

float Math_min(float a, float b) { return a < b ? a : b; }
float Math_max(float a, float b) { return a > b ? a : b; }

float Math_clamp(float x, float low, float high) {
  if (x < low) return low;
  if (high < x) return high;
  return x;
}

float Math_lerp(float a, float b, float t) { return (b - a) * t + a; }
float Math_fit01(float t, float low, float high) { return (high - low) * t + low; }

float Math_fit(float x, float from_low, float from_high, float to_low, float to_high) {
  const float range = from_high - from_low;
  const float u = range == 0.0f ? 0.0f : (x - from_low) / range;
  return to_low + (to_high - to_low) * u;
}

float Math_smoothstep(float edge0, float edge1, float x) {
  float u = (x - edge0) / (edge1 - edge0);
  // Written as two comparisons so that a NaN u falls through unchanged.
  if (u < 0.0f) u = 0.0f;
  if (u > 1.0f) u = 1.0f;
  return u * u * (3.0f - 2.0f * u);
}

float Math_frac(float x) { return x - std::floor(x); }
// Half away from zero, computed here: the Windows runtime's roundf adds a
// half first and so rounds 0.49999997 up. x - trunc(x) is exact.
float Math_round(float x) {
  const float t = std::trunc(x);
  return std::fabs(x - t) >= 0.5f ? t + std::copysign(1.0f, x) : t;
}
float Math_rsqrt(float x) { return 1.0f / std::sqrt(x); }

// pi/180 and 180/pi rounded to single precision.
float Math_radians(float degrees) { return degrees * 0.017453292f; }
float Math_degrees(float radians) { return radians * 57.295776f; }

}  // namespace brim
