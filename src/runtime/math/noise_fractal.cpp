// Fractal sum of a noise basis over octaves of doubling frequency.
#include <cmath>

#include "runtime/math/noise.h"
#include "runtime/math/noise_internal.h"

namespace brim {

namespace {

// The octave loop of Sum with up to eight octaves of the point evaluated
// at once, one per lane; the lanes give the one-point basis values, and
// they are added in octave order, so the result is the same to the bit.
float SumOctaveLanes(int32_t kind, uint32_t seed, int32_t octaves, float f, float x, float y, float z) {
  float amplitude = 1.0f, sum = 0.0f, weights = 0.0f;
  int32_t k = 0;
  bool stop = false;
  while (k < octaves && !stop) {
    alignas(32) float sx[8], sy[8], sz[8], value[8];
    alignas(32) uint32_t seeds[8];
    float weight[8];
    int n = 0;
    for (; n < 8 && k < octaves; ++n, ++k) {
      if (amplitude == 0.0f || !std::isfinite(f)) {
        stop = true;
        break;
      }
      sx[n] = x * f;
      sy[n] = y * f;
      sz[n] = z * f;
      if (!(std::isfinite(sx[n]) && std::isfinite(sy[n]) && std::isfinite(sz[n]))) {
        stop = true;
        break;
      }
      seeds[n] = seed - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
      weight[n] = amplitude;
      f *= 2.0f;
      amplitude *= 0.5f;
    }
    if (n == 0) break;
    for (int l = n; l < 8; ++l) {
      sx[l] = sx[0];
      sy[l] = sy[0];
      sz[l] = sz[0];
      seeds[l] = seeds[0];
    }
    const __m256 v = Noise_basis8_seeds(kind, _mm256_load_si256(reinterpret_cast<const __m256i*>(seeds)),
                                        _mm256_load_ps(sx), _mm256_load_ps(sy), _mm256_load_ps(sz));
    _mm256_store_ps(value, v);
    for (int l = 0; l < n; ++l) {
      sum += weight[l] * value[l];
      weights += weight[l];
    }
  }
  if (weights <= 1e-20f) return 0.0f;
  return sum / weights;
}

// The octave loop shared by both entries; kind and frequency arrive as the
// entry decided.
float Sum(int32_t kind, uint32_t seed, int32_t octaves, float f, float x, float y, float z) {
  if (octaves < 1) octaves = 1;
  if (octaves >= 2 && Noise_octave_lanes(kind)) return SumOctaveLanes(kind, seed, octaves, f, x, y, z);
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
