// Linear remap of a FloatArray from its own [min, max] to a new range.
#include <immintrin.h>

#include "runtime/arrays/arrays.h"

namespace brim {

// Finds the array's minimum and maximum first, then maps the elements linearly onto the new range,
// 8 at a time with a scalar tail; out may be the input itself.
int FloatArray_remap(const FloatArray* a, float new_min, float new_max, FloatArray* out) {
  if (!a || !out) return 0;
  const uint64_t n = a->data ? a->count : 0;
  float lo = 0.0f, hi = 0.0f;
  FloatArray_min_max(a, &lo, &hi);
  if (out != a && !PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  const float* src = a->data;
  float* dst = out->data;
  // Equal elements would make the divisor below 0. An array of only NaN also lands here, since its
  // minimum stays above its maximum.
  if (lo >= hi) {
    for (uint64_t i = 0; i < n; ++i) dst[i] = new_min;
    return 1;
  }
  const float scale = (new_max - new_min) / (hi - lo);
  const __m256 vlo = _mm256_set1_ps(lo), vscale = _mm256_set1_ps(scale), vmin = _mm256_set1_ps(new_min);
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(src + i), vlo), vscale, vmin));
  for (; i < n; ++i) dst[i] = (src[i] - lo) * scale + new_min;
  return 1;
}

}  // namespace brim
