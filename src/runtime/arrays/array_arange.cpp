// Arithmetic ranges of both element types: the 8-lane index kernel, stepped
// integer ranges with 32-bit wrap-around, and float ranges that add the step
// in single precision.
#include <immintrin.h>

#include <cmath>

#include "runtime/arrays/arrays.h"

namespace brim {

void IntArray_write_indices(int32_t* dst, uint64_t n, uint32_t start) {
  uint64_t i = 0;
  if (n >= 8) {
    __m256i v = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(start)),
                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i eight = _mm256_set1_epi32(8);
    for (; i + 8 <= n; i += 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
      v = _mm256_add_epi32(v, eight);
    }
  }
  for (; i < n; ++i) dst[i] = static_cast<int32_t>(start + static_cast<uint32_t>(i));
}

int IntArray_arange(IntArray* a, uint64_t n) { return IntArray_from_size(a, n); }

int IntArray_arange_step(IntArray* out, int32_t start, int32_t stop, int32_t step) {
  const uint32_t s = static_cast<uint32_t>(start);
  const uint32_t e = static_cast<uint32_t>(stop);
  // The distance and the magnitude of the step fit in 32 bits each; their sum
  // does not, so the count is rounded up in 64 bits.
  uint64_t n = 0;
  if (step > 0 && s < e) {
    const uint64_t st = static_cast<uint32_t>(step);
    n = (static_cast<uint64_t>(e - s) + st - 1) / st;
  } else if (step < 0 && s > e) {
    const uint64_t st = 0u - static_cast<uint32_t>(step);
    n = (static_cast<uint64_t>(s - e) + st - 1) / st;
  }
  if (!PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  if (step == 1) {
    IntArray_write_indices(out->data, n, s);
    return 1;
  }
  uint32_t v = s;
  for (uint64_t i = 0; i < n; ++i) {
    out->data[i] = static_cast<int32_t>(v);
    v += static_cast<uint32_t>(step);
  }
  return 1;
}

int FloatArray_arange(FloatArray* out, float start, float stop, float step) {
  if (!out) return 0;
  float steps = 0.0f;
  if (step > 0.0f && start < stop)
    steps = std::ceil((stop - start) / step);
  else if (step < 0.0f && start > stop)
    steps = std::ceil((start - stop) / -step);
  // An infinite bound makes the count infinite; no array can hold it.
  if (!(steps < 18446744073709551616.0f)) return 0;
  const uint64_t n = static_cast<uint64_t>(steps);
  if (!PodArray_resize(AsPod(out), n)) return 0;
  float v = start;
  for (uint64_t i = 0; i < n; ++i) {
    out->data[i] = v;
    v += step;
  }
  return 1;
}

}  // namespace brim
