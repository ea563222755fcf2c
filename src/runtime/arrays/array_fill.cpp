// Filling FloatArray and IntArray with one value. Both are 32-bit patterns
// to the kernel, which stores four AVX registers per step, then one, then
// single elements.
#include <immintrin.h>

#include <cstring>

#include "runtime/arrays/arrays.h"

namespace brim {

namespace {

void Fill32(uint32_t* p, uint64_t n, uint32_t bits) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(bits));
  uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    auto* q = reinterpret_cast<__m256i*>(p + i);
    _mm256_storeu_si256(q, v);
    _mm256_storeu_si256(q + 1, v);
    _mm256_storeu_si256(q + 2, v);
    _mm256_storeu_si256(q + 3, v);
  }
  for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), v);
  for (; i < n; ++i) p[i] = bits;
}

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Grows to n keeping the first `count` elements and writes `bits` into the
// added ones. Lowering the count only lowers it.
int ResizeFill32(PodArray* a, uint64_t n, uint32_t bits) {
  if (!a->data) {
    a->count = 0;
    a->capacity = 0;
  }
  const uint64_t old = a->count;
  if (n <= old) {
    a->count = n;
    return 1;
  }
  if (!PodArray_resize(a, n)) return 0;
  uint32_t* p = static_cast<uint32_t*>(a->data) + old;
  if (bits == 0) {
    std::memset(p, 0, (n - old) * 4);
  } else {
    Fill32(p, n - old, bits);
  }
  return 1;
}

int FillAll32(PodArray* a, uint64_t n, uint32_t bits) {
  if (!PodArray_resize(a, n)) return 0;
  Fill32(static_cast<uint32_t*>(a->data), n, bits);
  return 1;
}

}  // namespace

int FloatArray_fill(FloatArray* a, uint64_t n, float v) { return FillAll32(AsPod(a), n, Bits(v)); }
int FloatArray_zeros(FloatArray* a, uint64_t n) { return FillAll32(AsPod(a), n, 0); }
int FloatArray_ones(FloatArray* a, uint64_t n) { return FillAll32(AsPod(a), n, Bits(1.0f)); }

// -0.0f compares equal to 0 and is stored as +0, i.e. zero bits.
int FloatArray_resize_fill(FloatArray* a, uint64_t n, float v) {
  return ResizeFill32(AsPod(a), n, v == 0.0f ? 0u : Bits(v));
}

int IntArray_fill(IntArray* a, uint64_t n, int32_t v) { return FillAll32(AsPod(a), n, static_cast<uint32_t>(v)); }
int IntArray_zeros(IntArray* a, uint64_t n) { return FillAll32(AsPod(a), n, 0); }
int IntArray_resize_fill(IntArray* a, uint64_t n, int32_t v) {
  return ResizeFill32(AsPod(a), n, static_cast<uint32_t>(v));
}
int IntArray_resize_zero(IntArray* a, uint64_t n) { return ResizeFill32(AsPod(a), n, 0); }

int IntArray_from_size(IntArray* a, uint64_t n) {
  if (!PodArray_resize(AsPod(a), n)) return 0;
  int32_t* p = a->data;
  const __m256i step8 = _mm256_set1_epi32(8);
  __m256i v = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    auto* q = reinterpret_cast<__m256i*>(p + i);
    _mm256_storeu_si256(q, v);
    v = _mm256_add_epi32(v, step8);
    _mm256_storeu_si256(q + 1, v);
    v = _mm256_add_epi32(v, step8);
    _mm256_storeu_si256(q + 2, v);
    v = _mm256_add_epi32(v, step8);
    _mm256_storeu_si256(q + 3, v);
    v = _mm256_add_epi32(v, step8);
  }
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), v);
    v = _mm256_add_epi32(v, step8);
  }
  // Wraps like the vector lanes past 2^32 elements.
  for (; i < n; ++i) p[i] = static_cast<int32_t>(static_cast<uint32_t>(i));
  return 1;
}

}  // namespace brim
