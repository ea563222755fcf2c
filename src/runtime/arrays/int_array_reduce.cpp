// Integer reductions: unsigned minimum, maximum and bounds, and the 64-bit sum.
#include <immintrin.h>

#include "runtime/arrays/arrays.h"

namespace brim {

namespace {
// Reduces integer arrays with AVX2, reading every element as unsigned, so -1 counts as 0xFFFFFFFF
// and ranks highest. Minimum, maximum and bounds share two loops that keep a running vector of 8
// lanes, fold it to one value and finish the tail in scalar code. The sum widens elements to 64
// bits before adding them.
inline __m256i Load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The lanes are spilled to memory and compared one by one; the buffer is aligned to 32 bytes
// because the aligned store faults otherwise.
inline uint32_t FoldMin(__m256i v) {
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  uint32_t m = lanes[0];
  for (int i = 1; i < 8; ++i) m = lanes[i] < m ? lanes[i] : m;
  return m;
}

inline uint32_t FoldMax(__m256i v) {
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  uint32_t m = lanes[0];
  for (int i = 1; i < 8; ++i) m = lanes[i] > m ? lanes[i] : m;
  return m;
}

// Unsigned minimum / maximum of d[0, n), starting from `start`.
uint32_t MinFrom(const int32_t* d, uint64_t n, uint32_t start) {
  uint64_t i = 0;
  uint32_t m = start;
  if (n >= 8) {
    // Every lane begins at start, so the folded result already takes it into account and can
    // replace m.
    __m256i acc = _mm256_set1_epi32(static_cast<int32_t>(start));
    for (; i + 8 <= n; i += 8) acc = _mm256_min_epu32(acc, Load8(d + i));
    m = FoldMin(acc);
  }
  for (; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(d[i]);
    m = v < m ? v : m;
  }
  return m;
}

uint32_t MaxFrom(const int32_t* d, uint64_t n, uint32_t start) {
  uint64_t i = 0;
  uint32_t m = start;
  if (n >= 8) {
    __m256i acc = _mm256_set1_epi32(static_cast<int32_t>(start));
    for (; i + 8 <= n; i += 8) acc = _mm256_max_epu32(acc, Load8(d + i));
    m = FoldMax(acc);
  }
  for (; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(d[i]);
    m = v > m ? v : m;
  }
  return m;
}

// Zero-extends 8 elements and adds them to 4 lanes of 64 bits.
inline __m256i AddWide(__m256i acc, const int32_t* p) {
  const __m256i v = Load8(p);
  // Widening first keeps carries: two elements of 0xFFFFFFFF add up to 0x1FFFFFFFE instead of
  // wrapping at 32 bits.
  acc = _mm256_add_epi64(acc, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)));
  return _mm256_add_epi64(acc, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
}
}  // namespace

int32_t IntArray_min(const IntArray* a) {
  if (a->count == 0) return 0;
  // Starting from an element of the array cannot lower the result; starting from 0 would always
  // return 0.
  return static_cast<int32_t>(MinFrom(a->data, a->count, static_cast<uint32_t>(a->data[0])));
}

int32_t IntArray_max(const IntArray* a) {
  if (a->count == 0) return 0;
  // 0 is the smallest unsigned value, so it never displaces an element.
  return static_cast<int32_t>(MaxFrom(a->data, a->count, 0));
}

// Returns 0 for an empty array and leaves both outputs untouched. Either output may be null, which
// skips its pass over the data.
int IntArray_bounds(const IntArray* a, int32_t* out_min, int32_t* out_max) {
  if (a->count == 0) return 0;
  const uint32_t first = static_cast<uint32_t>(a->data[0]);
  if (out_min) *out_min = static_cast<int32_t>(MinFrom(a->data, a->count, first));
  if (out_max) *out_max = static_cast<int32_t>(MaxFrom(a->data, a->count, first));
  return 1;
}

uint64_t IntArray_sum(const IntArray* a) {
  const int32_t* d = a->data;
  const uint64_t n = a->count;
  uint64_t i = 0;
  // Four separate accumulators let additions overlap instead of each waiting for the one before.
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (; i + 32 <= n; i += 32) {
    acc0 = AddWide(acc0, d + i);
    acc1 = AddWide(acc1, d + i + 8);
    acc2 = AddWide(acc2, d + i + 16);
    acc3 = AddWide(acc3, d + i + 24);
  }
  for (; i + 8 <= n; i += 8) acc0 = AddWide(acc0, d + i);
  const __m256i acc = _mm256_add_epi64(_mm256_add_epi64(acc3, acc2), _mm256_add_epi64(acc1, acc0));
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  uint64_t s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  // The cast matches the zero extension of the vector loops; without it, -1 would subtract 1
  // instead of adding 4294967295.
  for (; i < n; ++i) s += static_cast<uint32_t>(d[i]);
  return s;
}

}  // namespace brim
