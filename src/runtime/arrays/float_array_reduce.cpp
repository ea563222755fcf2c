// Reductions of a FloatArray: sum, mean, minimum and maximum.
#include <immintrin.h>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr float kLargest = 3.4028235e38f;

// The minimum and maximum share out fixed chunks of whole lanes from this
// many elements on (4 chunks, the least the pool takes).
constexpr uint64_t kMinMaxChunk = uint64_t{1} << 16;
constexpr uint64_t kMinMaxPooledFrom = 4 * kMinMaxChunk;

struct Lanes {
  float mn[8], mx[8];
};

// min_ps(v, m) keeps m unless v < m, so a NaN element never replaces it and
// of equal values (-0 and +0) the first one stays. Folding the results of
// consecutive stretches in order by the same rule therefore keeps the
// element a single pass over the lane keeps, whatever the split. One range
// is read as four stretches side by side: a single stream of loads leaves
// one thread well short of the memory's rate.
void FoldLanes(const float* d, uint64_t lo, uint64_t hi, __m256* vmin, __m256* vmax) {
  const uint64_t q = (hi - lo) / 32;  // blocks of 8 per stretch
  const float* p[4] = {d + lo, d + lo + 8 * q, d + lo + 16 * q, d + lo + 24 * q};
  __m256 mn[4], mx[4];
  for (int s = 0; s < 4; ++s) {
    mn[s] = _mm256_set1_ps(kLargest);
    mx[s] = _mm256_set1_ps(-kLargest);
  }
  for (uint64_t b = 0; b < 8 * q; b += 8) {
    for (int s = 0; s < 4; ++s) {
      const __m256 v = _mm256_loadu_ps(p[s] + b);
      mn[s] = _mm256_min_ps(v, mn[s]);
      mx[s] = _mm256_max_ps(v, mx[s]);
    }
  }
  // Whole blocks past the four stretches extend the last one.
  for (uint64_t i = lo + 32 * q; i + 8 <= hi; i += 8) {
    const __m256 v = _mm256_loadu_ps(d + i);
    mn[3] = _mm256_min_ps(v, mn[3]);
    mx[3] = _mm256_max_ps(v, mx[3]);
  }
  __m256 amin = *vmin, amax = *vmax;
  for (int s = 0; s < 4; ++s) {
    amin = _mm256_min_ps(mn[s], amin);
    amax = _mm256_max_ps(mx[s], amax);
  }
  *vmin = amin;
  *vmax = amax;
}

}  // namespace

float FloatArray_sum(const FloatArray* a) {
  if (!a || !a->data || a->count == 0) return 0.0f;
  const float* d = a->data;
  const uint64_t n = a->count;
  __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    acc0 = _mm256_add_ps(acc0, _mm256_loadu_ps(d + i));
    acc1 = _mm256_add_ps(acc1, _mm256_loadu_ps(d + i + 8));
    acc2 = _mm256_add_ps(acc2, _mm256_loadu_ps(d + i + 16));
    acc3 = _mm256_add_ps(acc3, _mm256_loadu_ps(d + i + 24));
  }
  // The join and fold order is part of the result: keep it fixed.
  __m256 acc = _mm256_add_ps(_mm256_add_ps(acc3, acc2), _mm256_add_ps(acc1, acc0));
  for (; i + 8 <= n; i += 8) acc = _mm256_add_ps(acc, _mm256_loadu_ps(d + i));
  __m128 four = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
  float s = _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
  for (; i < n; ++i) s += d[i];
  return s;
}

float FloatArray_mean(const FloatArray* a) {
  if (!a || !a->data || a->count == 0) return 0.0f;
  return FloatArray_sum(a) / static_cast<float>(a->count);
}

void FloatArray_min_max(const FloatArray* a, float* min, float* max) {
  if (!a || !a->data || a->count == 0) {
    if (min) *min = 0.0f;
    if (max) *max = 0.0f;
    return;
  }
  const float* d = a->data;
  const uint64_t n = a->count;
  __m256 vmin = _mm256_set1_ps(kLargest), vmax = _mm256_set1_ps(-kLargest);
  const uint64_t whole = n & ~uint64_t{7};
  if (whole >= kMinMaxPooledFrom) {
    Lanes none;
    _mm256_storeu_ps(none.mn, vmin);
    _mm256_storeu_ps(none.mx, vmax);
    const Lanes r = Parallel_reduce_ordered(
        0, whole, kMinMaxChunk, none,
        [&](uint64_t lo, uint64_t hi) {
          __m256 mn = _mm256_set1_ps(kLargest), mx = _mm256_set1_ps(-kLargest);
          FoldLanes(d, lo, hi, &mn, &mx);
          Lanes l;
          _mm256_storeu_ps(l.mn, mn);
          _mm256_storeu_ps(l.mx, mx);
          return l;
        },
        [](Lanes acc, const Lanes& next) {
          _mm256_storeu_ps(acc.mn, _mm256_min_ps(_mm256_loadu_ps(next.mn), _mm256_loadu_ps(acc.mn)));
          _mm256_storeu_ps(acc.mx, _mm256_max_ps(_mm256_loadu_ps(next.mx), _mm256_loadu_ps(acc.mx)));
          return acc;
        });
    vmin = _mm256_loadu_ps(r.mn);
    vmax = _mm256_loadu_ps(r.mx);
  } else {
    FoldLanes(d, 0, whole, &vmin, &vmax);
  }
  uint64_t i = whole;
  alignas(32) float lmin[8], lmax[8];
  _mm256_store_ps(lmin, vmin);
  _mm256_store_ps(lmax, vmax);
  float mn = kLargest, mx = -kLargest;
  for (int l = 0; l < 8; ++l) {
    if (lmin[l] < mn) mn = lmin[l];
    if (lmax[l] > mx) mx = lmax[l];
  }
  for (; i < n; ++i) {
    if (d[i] < mn) mn = d[i];
    if (d[i] > mx) mx = d[i];
  }
  if (min) *min = mn;
  if (max) *max = mx;
}

float FloatArray_min(const FloatArray* a) {
  float m;
  FloatArray_min_max(a, &m, nullptr);
  return m;
}

float FloatArray_max(const FloatArray* a) {
  float m;
  FloatArray_min_max(a, nullptr, &m);
  return m;
}

}  // namespace brim
