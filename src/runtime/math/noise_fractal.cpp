// Fractal sum of a noise basis over octaves of doubling frequency.
#include <cmath>

#include "runtime/math/noise.h"

namespace brim {

namespace {

// The octave loop shared by both entries; kind and frequency arrive as the
// entry decided.
float Sum(int32_t kind, uint32_t seed, int32_t octaves, float f, float x, float y, float z) {
  if (octaves < 1) octaves = 1;
  float amplitude = 1.0f, sum = 0.0f, weights = 0.0f;
  for (int32_t k = 0; k < octaves; ++k) {
    // Once the scaled point leaves the finite floats (or the weight
    // underflows) an octave can add nothing but NaN, and a huge octave count
    // would only spin; a point that is not finite from the start sums to 0.
    if (amplitude == 0.0f || !std::isfinite(f)) break;
    const float sx = x * f, sy = y * f, sz = z * f;
    if (!(std::isfinite(sx) && std::isfinite(sy) && std::isfinite(sz))) break;
    const uint32_t s = seed - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
    sum += amplitude * Noise_basis(kind, s, sx, sy, sz);
    weights += amplitude;
    f *= 2.0f;
    amplitude *= 0.5f;
  }
  if (weights <= 1e-20f) return 0.0f;
  return sum / weights;
}

}  // namespace

float Noise_fractal(int32_t kind, uint32_t seed, int32_t octaves, float frequency, float x, float y, float z) {
  if (kind < 0) kind = 0;
  if (kind > kNoiseKindCount - 1) kind = kNoiseKindCount - 1;
  return Sum(kind, seed, octaves, frequency < 0.0f ? 0.0f : frequency, x, y, z);
}

float Noise_fractal_point(int32_t kind, uint32_t seed, int32_t octaves, float x, float y, float z) {
  return Noise_fractal(kind, seed, octaves, 1.0f, x, y, z);
}

float Noise_fractal_by_kind(int32_t kind, uint32_t seed, int32_t octaves, float frequency, float x, float y, float z) {
  if (kind < 0 || kind > kNoiseKindCount - 1) kind = 0;
  return Sum(kind, seed, octaves, frequency, x, y, z);
}

}  // namespace brim
