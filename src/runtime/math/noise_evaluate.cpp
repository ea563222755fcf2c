// One noise evaluation from a settings record, and the small point helpers
// (dropped axis, jitter) that callers share.
#include <cmath>

#include "runtime/math/noise.h"
#include "runtime/math/noise_internal.h"

namespace brim {

void Noise_settings_init(NoiseSettings* s, int32_t kind) {
  if (!s) return;
  s->kind = kind < 0 ? 0 : (kind > kNoiseKindCount - 1 ? kNoiseKindCount - 1 : kind);
  s->seed = 0;
  s->octaves = 4;
  s->frequency = 1.0f;
  s->lacunarity = 2.0f;
  s->gain = 0.5f;
  s->period_x = 0.0f;
  s->period_y = 0.0f;
  s->period_z = 0.0f;
  s->contrast = 0.5f;
  s->scale = 1.0f;
  s->x_offset = 0.0f;
  s->drop_axis = 0;
}

void Noise_drop_axis(int32_t axis, float* x, float* y, float* z) {
  // The numbering runs backwards: 1 drops z, 2 drops y, 3 drops x, and other values leave the
  // point alone.
  float* target = axis == 1 ? z : (axis == 2 ? y : (axis == 3 ? x : nullptr));
  if (target) *target = 0.0f;
}

NoisePlan Noise_plan(const NoiseSettings* settings) {
  // Declared outside the branch because settings may point to it until the function returns.
  NoiseSettings d;
  if (!settings) {
    Noise_settings_init(&d, 0);
    settings = &d;
  }
  NoisePlan p;
  p.kind = settings->kind < 0 ? 0 : (settings->kind > kNoiseKindCount - 1 ? kNoiseKindCount - 1 : settings->kind);
  p.seed = static_cast<uint32_t>(settings->seed);
  p.octaves = settings->octaves < 1 ? 1 : settings->octaves;
  // Written as a >= test so that NaN fails it and becomes 0 together with negative values. The
  // lacunarity, gain and contrast tests treat NaN the same way, each with its own fallback.
  p.frequency = settings->frequency >= 0.0f ? settings->frequency : 0.0f;
  p.lacunarity = settings->lacunarity > 0.0f ? settings->lacunarity : 2.0f;
  p.gain = settings->gain >= 0.0f ? settings->gain : 0.0f;
  p.period_x = settings->period_x;
  p.period_y = settings->period_y;
  p.period_z = settings->period_z;
  // One positive period is enough to send the whole evaluation to Noise_fractal_extended.
  p.tiled = settings->period_x > 0.0f || settings->period_y > 0.0f || settings->period_z > 0.0f;
  // Contrast 0.5 gives 2.0 and contrast 1 gives 3.75; zero, negative or NaN falls back to 0.5.
  p.factor = 3.5f * (settings->contrast > 0.0f ? settings->contrast : 0.5f) + 0.25f;
  p.scale = settings->scale;
  // A scale that is not positive leaves the coordinates as they are instead of collapsing them to
  // zero.
  p.scaled = settings->scale > 0.0f;
  p.x_offset = settings->x_offset;
  p.drop_axis = settings->drop_axis;
  return p;
}

float Noise_evaluate_planned(const NoisePlan& p, float x, float y, float z) {
  Noise_drop_axis(p.drop_axis, &x, &y, &z);
  if (p.scaled) {
    x *= p.scale;
    y *= p.scale;
    z *= p.scale;
  }
  x += p.x_offset;
  float v;
  if (p.tiled) {
    v = Noise_fractal_extended(p.kind, p.seed, p.octaves, p.frequency, p.lacunarity, p.gain, p.period_x, p.period_y,
                               p.period_z, x, y, z);
  } else {
    float f = p.frequency, amplitude = 1.0f, sum = 0.0f, weights = 0.0f;
    for (int32_t k = 0; k < p.octaves; ++k) {
      // The same stopping rule as the fractal sums: nothing but NaN or 0
      // could follow.
      if (amplitude == 0.0f || !std::isfinite(amplitude) || !std::isfinite(f)) break;
      const float sx = x * f, sy = y * f, sz = z * f;
      if (!(std::isfinite(sx) && std::isfinite(sy) && std::isfinite(sz))) break;
      const uint32_t s = p.seed - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
      sum += amplitude * Noise_basis(p.kind, s, sx, sy, sz);
      weights += amplitude;
      f *= p.lacunarity;
      amplitude *= p.gain;
    }
    // Dividing by the summed weights keeps the level independent of the octave count; if the first
    // octave was already rejected, the result is 0.
    v = weights > 1e-20f ? sum / weights : 0.0f;
  }
  v *= p.factor;
  return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

float Noise_evaluate(const NoiseSettings* settings, float x, float y, float z) {
  // Builds the plan on every call, so loops over many points are cheaper with one shared plan.
  return Noise_evaluate_planned(Noise_plan(settings), x, y, z);
}

float Noise_sample01(const NoiseSettings* settings, float x, float y, float z) {
  // Maps the clamped range [-1, 1] to [0, 1]; -0.5 becomes 0.25.
  return 0.5f * Noise_evaluate(settings, x, y, z) + 0.5f;
}

void Noise_jitter_point(uint32_t seed, int32_t octaves, float frequency, float amplitude, float* x, float* y,
                        float* z) {
  if (amplitude == 0.0f || !x || !y || !z) return;
  // The copies make all three axes sample the original point; otherwise the y noise would be read
  // at the already moved x.
  const float px = *x, py = *y, pz = *z;
  *x = px + Noise_fractal(2, seed ^ 0x68BC21EBu, octaves, frequency, px, py, pz) * amplitude;
  *y = py + Noise_fractal(1, seed ^ 0x02E5BE93u, octaves, frequency, px, py, pz) * amplitude;
  *z = pz + Noise_fractal(0, seed ^ 0xA24BAED4u, octaves, frequency, px, py, pz) * amplitude;
}

}  // namespace brim
