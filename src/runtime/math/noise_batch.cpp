// Noise_evaluate over arrays of points, eight lanes at a time where the
// kind has a lane form, on the pool for large batches.
#include <cmath>

#include "runtime/math/noise.h"
#include "runtime/math/noise_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelFrom = 4096;
// A multiple of eight, so a full grain splits into 1024 lane groups with no scalar remainder.
constexpr uint64_t kGrain = 8192;

inline __m256 Finite(__m256 v) {
  return _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), v), _mm256_set1_ps(INFINITY), _CMP_LT_OQ);
}

inline __m256 Load(const float* p, uint64_t i, uint32_t n) {
  // A missing coordinate array reads as zero on that axis, matching the scalar tail in
  // Noise_evaluate_points.
  if (!p) return _mm256_setzero_ps();
  if (n == 8) return _mm256_loadu_ps(p + i);
  return _mm256_castsi256_ps(Noise_load_lanes(p + i, n));
}

}  // namespace

// Ignores the plan's periods, so a tiled plan must not come here; Noise_evaluate_points filters
// those out.
__m256 Noise_evaluate_planned8(const NoisePlan& p, __m256 x, __m256 y, __m256 z) {
  const __m256 zero = _mm256_setzero_ps();
  if (p.drop_axis == 1) z = zero;
  if (p.drop_axis == 2) y = zero;
  if (p.drop_axis == 3) x = zero;
  if (p.scaled) {
    const __m256 s = _mm256_set1_ps(p.scale);
    x = _mm256_mul_ps(x, s);
    y = _mm256_mul_ps(y, s);
    z = _mm256_mul_ps(z, s);
  }
  // Added after the drop and the scale, so it is in scaled units and still moves a dropped x axis.
  x = _mm256_add_ps(x, _mm256_set1_ps(p.x_offset));
  // The loop of Noise_evaluate_planned, its stopping rule per lane.
  float f = p.frequency, amplitude = 1.0f;
  __m256 sum = zero, weights = zero;
  __m256 alive = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int32_t k = 0; k < p.octaves; ++k) {
    // Unlike the halving loops, gain may exceed 1 here, so the amplitude can also overflow: a gain
    // of 2 reaches infinity at k = 128.
    if (amplitude == 0.0f || !std::isfinite(amplitude) || !std::isfinite(f)) break;
    const __m256 fv = _mm256_set1_ps(f);
    const __m256 sx = _mm256_mul_ps(x, fv), sy = _mm256_mul_ps(y, fv), sz = _mm256_mul_ps(z, fv);
    alive = _mm256_and_ps(alive, _mm256_and_ps(Finite(sx), _mm256_and_ps(Finite(sy), Finite(sz))));
    if (_mm256_movemask_ps(alive) == 0) break;
    const uint32_t s = p.seed - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
    const __m256 a = _mm256_set1_ps(amplitude);
    sum = _mm256_blendv_ps(sum, _mm256_add_ps(sum, _mm256_mul_ps(a, Noise_basis8(p.kind, s, sx, sy, sz))), alive);
    weights = _mm256_blendv_ps(weights, _mm256_add_ps(weights, a), alive);
    f *= p.lacunarity;
    amplitude *= p.gain;
  }
  const __m256 some = _mm256_cmp_ps(weights, _mm256_set1_ps(1e-20f), _CMP_GT_OQ);
  // Lanes without any weight hold 0 / 0; the mask turns that NaN into 0.
  __m256 v = _mm256_and_ps(_mm256_div_ps(sum, weights), some);
  v = _mm256_mul_ps(v, _mm256_set1_ps(p.factor));
  const __m256 lo = _mm256_set1_ps(-1.0f), hi = _mm256_set1_ps(1.0f);
  // Comparing and blending lets a NaN lane through unchanged, as the scalar conditional does,
  // where a min/max pair could replace it with a bound.
  v = _mm256_blendv_ps(v, lo, _mm256_cmp_ps(v, lo, _CMP_LT_OQ));
  return _mm256_blendv_ps(v, hi, _mm256_cmp_ps(v, hi, _CMP_GT_OQ));
}

void Noise_evaluate_points(const NoiseSettings* settings, const float* xs, const float* ys, const float* zs,
                           uint64_t count, float* out) {
  if (!out || count == 0) return;
  // The settings are normalised once, and every chunk only reads the resulting plan.
  const NoisePlan plan = Noise_plan(settings);
  const bool lanes = !plan.tiled && Noise_kind_has_lanes(plan.kind);
  Parallel_for_from(kParallelFrom, 0, count, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint64_t i = lo;
    if (lanes) {
      // With lanes and a range of 20 points, this loop covers 0..15 and the scalar loop 16..19.
      // Without lanes, i stays at lo and the scalar loop does everything.
      for (; i + 8 <= hi; i += 8) {
        const __m256 v = Noise_evaluate_planned8(plan, Load(xs, i, 8), Load(ys, i, 8), Load(zs, i, 8));
        _mm256_storeu_ps(out + i, v);
      }
    }
    for (; i < hi; ++i)
      out[i] = Noise_evaluate_planned(plan, xs ? xs[i] : 0.0f, ys ? ys[i] : 0.0f, zs ? zs[i] : 0.0f);
  });
}

}  // namespace brim
