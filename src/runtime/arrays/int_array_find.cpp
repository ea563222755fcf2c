// Integer searches: the indices of the elements equal to a value, and counts.
#include <immintrin.h>

#include <bit>

#include "runtime/arrays/arrays.h"

namespace brim {

namespace {
// Bit j set when d[j] == value, for the 8 elements at d.
inline uint32_t EqualMask8(const int32_t* d, __m256i value) {
  const __m256i eq = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)), value);
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(eq)));
}
}  // namespace

int IntArray_find_all(const IntArray* a, int32_t value, IntArray* out) {
  const int32_t* d = a->data;
  const uint64_t n = a->count;
  const uint64_t whole = n & ~uint64_t{7};
  const __m256i v = _mm256_set1_epi32(value);
  // A counting pass sizes the result exactly before anything is written.
  uint64_t matches = 0;
  for (uint64_t i = 0; i < whole; i += 8) matches += static_cast<uint64_t>(std::popcount(EqualMask8(d + i, v)));
  for (uint64_t i = whole; i < n; ++i) matches += d[i] == value;
  if (!PodArray_resize(AsPod(out), matches)) return 0;
  if (matches == 0) return 1;
  int32_t* o = out->data;
  uint64_t w = 0;
  for (uint64_t i = 0; i < whole; i += 8) {
    for (uint32_t m = EqualMask8(d + i, v); m; m &= m - 1)
      o[w++] = static_cast<int32_t>(i + static_cast<uint64_t>(std::countr_zero(m)));
  }
  for (uint64_t i = whole; i < n; ++i)
    if (d[i] == value) o[w++] = static_cast<int32_t>(i);
  return 1;
}

uint64_t IntArray_count(const IntArray* a, int32_t value) {
  uint64_t c = 0;
  for (uint64_t i = 0; i < a->count; ++i) c += a->data[i] == value;
  return c;
}

}  // namespace brim
