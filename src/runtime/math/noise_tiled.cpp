// Periodic noise: the basis blended across one period per tiled axis, and
// the octave sum whose octaves tile at their own scaled periods.
#include <cmath>

#include "runtime/math/noise.h"

namespace brim {

namespace {

inline int32_t ClampKind(int32_t kind) {
  return kind < 0 ? 0 : (kind > kNoiseKindCount - 1 ? kNoiseKindCount - 1 : kind);
}

// One tiled axis: the two coordinates to blend and the weight of the lower
// copy. An untiled axis has one coordinate of weight 1.
struct AxisTaps {
  float c[2];
  float w[2];
  int n;
};

inline AxisTaps Taps(float c, float p) {
  if (!(p > 0.0f)) return AxisTaps{{c, c}, {1.0f, 0.0f}, 1};
  const float w = c - std::floor(c / p) * p;
  const float t = w / p;
  const float r = (3.0f - 2.0f * t) * t * t;
  return AxisTaps{{w, w - p}, {1.0f - r, r}, 2};
}

}  // namespace

float Noise_basis_tiled(int32_t kind, uint32_t seed, float x, float y, float z, float period_x, float period_y,
                        float period_z) {
  kind = ClampKind(kind);
  if (!(period_x > 0.0f) && !(period_y > 0.0f) && !(period_z > 0.0f)) return Noise_basis(kind, seed, x, y, z);
  const AxisTaps tx = Taps(x, period_x), ty = Taps(y, period_y), tz = Taps(z, period_z);
  float sum = 0.0f;
  for (int c = 0; c < tz.n; ++c)
    for (int b = 0; b < ty.n; ++b)
      for (int a = 0; a < tx.n; ++a)
        sum += Noise_basis(kind, seed, tx.c[a], ty.c[b], tz.c[c]) * (tx.w[a] * ty.w[b] * tz.w[c]);
  return sum;
}

float Noise_fractal_extended(int32_t kind, uint32_t seed, int32_t octaves, float frequency, float lacunarity,
                             float gain, float period_x, float period_y, float period_z, float x, float y, float z) {
  kind = ClampKind(kind);
  if (octaves < 1) octaves = 1;
  float f = frequency >= 0.0f ? frequency : 0.0f;
  const float step = lacunarity > 0.0f ? lacunarity : 2.0f;
  const float g = gain >= 0.0f ? gain : 0.0f;
  const float px = period_x > 0.0f ? period_x : 0.0f;
  const float py = period_y > 0.0f ? period_y : 0.0f;
  const float pz = period_z > 0.0f ? period_z : 0.0f;
  float amplitude = 1.0f, sum = 0.0f, weights = 0.0f;
  for (int32_t k = 0; k < octaves; ++k) {
    // As in the plain sum: an octave that can only add NaN or nothing ends
    // the loop, which also bounds huge octave counts.
    if (amplitude == 0.0f || !std::isfinite(amplitude) || !std::isfinite(f)) break;
    const float sx = x * f, sy = y * f, sz = z * f;
    if (!(std::isfinite(sx) && std::isfinite(sy) && std::isfinite(sz))) break;
    const uint32_t s = seed - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
    sum += amplitude * Noise_basis_tiled(kind, s, sx, sy, sz, px * f, py * f, pz * f);
    weights += amplitude;
    f *= step;
    amplitude *= g;
  }
  if (!(weights > 1e-20f)) return 0.0f;
  return sum / weights;
}

}  // namespace brim
