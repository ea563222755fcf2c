// Word-wise logic on bit arrays and the all / any / none tests.
#include <immintrin.h>

#include <cstring>

#include "runtime/arrays/arrays.h"

namespace brim {

namespace {
// Combines two bit arrays of equal length in place, inverts one into another, and tests whether
// all, any or none of the bits are set. Each operation struct offers the same logic on 256-bit
// vectors and on 32-bit integers, so one pair of templates serves and, or and xor. The writing
// functions finish by masking the tail, which the any and none tests count on. The all test goes
// by the bit count instead.
struct AndOp {
  static __m256i Vec(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
  static uint32_t Pair(uint32_t a, uint32_t b) { return a & b; }
};
struct OrOp {
  static __m256i Vec(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
  static uint32_t Pair(uint32_t a, uint32_t b) { return a | b; }
};
struct XorOp {
  static __m256i Vec(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
  static uint32_t Pair(uint32_t a, uint32_t b) { return a ^ b; }
};

// a[i] = Op(a[i], b[i]) over n words: 16 words a step, then pairs, then the
// last word. b may equal a.
template <class Op>
void CombineWords(uint16_t* a, const uint16_t* b, uint64_t n) {
  uint64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i), Op::Vec(x, y));
  }
  // At most 15 words remain here. With n = 23, one vector step covers words 0 to 15, three pairs
  // cover 16 to 21, and word 22 is left for the single step.
  for (; i + 2 <= n; i += 2) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    x = Op::Pair(x, y);
    std::memcpy(a + i, &x, 4);
  }
  if (i < n) a[i] = static_cast<uint16_t>(Op::Pair(a[i], b[i]));
}

template <class Op>
int Combine(BitArray* a, const BitArray* b) {
  if (a->bit_count != b->bit_count) return 0;
  CombineWords<Op>(a->words, b->words, BitArray_word_count(a));
  BitArray_mask_tail(a);
  return 1;
}
}  // namespace

int BitArray_and(BitArray* a, const BitArray* b) { return Combine<AndOp>(a, b); }
int BitArray_or(BitArray* a, const BitArray* b) { return Combine<OrOp>(a, b); }
int BitArray_xor(BitArray* a, const BitArray* b) { return Combine<XorOp>(a, b); }

int BitArray_not(const BitArray* src, BitArray* dst) {
  if (!BitArray_copy(src, dst)) return 0;
  const uint64_t n = BitArray_word_count(dst);
  uint16_t* w = dst->words;
  uint64_t i = 0;
  const __m256i ones = _mm256_set1_epi32(-1);
  for (; i + 16 <= n; i += 16) {
    auto* p = reinterpret_cast<__m256i*>(w + i);
    _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), ones));
  }
  for (; i < n; ++i) w[i] = static_cast<uint16_t>(~w[i]);
  // Inverting turned the cleared tail bits into ones. With 20 bits, the second word has 12 unused
  // bits, and left set they would make BitArray_any return 1 for an array with no bit set.
  BitArray_mask_tail(dst);
  return 1;
}

int BitArray_all(const BitArray* a) {
  const uint64_t n = a->bit_count;
  const uint64_t groups = n / 64;
  for (uint64_t g = 0; g < groups; ++g) {
    uint64_t v;
    std::memcpy(&v, a->words + 4 * g, 8);
    if (v != ~uint64_t{0}) return 0;
  }
  // Bits after the last whole 64 are tested singly: with 70 bits, these are 64 to 69. An empty
  // array skips both loops and counts as all set.
  for (uint64_t i = 64 * groups; i < n; ++i)
    if (!BitArray_get(a, i)) return 0;
  return 1;
}

int BitArray_any(const BitArray* a) {
  // Relies on the cleared tail: whole words answer for the bits in use.
  const uint64_t n = BitArray_word_count(a);
  for (uint64_t i = 0; i < n; ++i)
    if (a->words[i]) return 1;
  return 0;
}

int BitArray_none(const BitArray* a) { return BitArray_any(a) ? 0 : 1; }

}  // namespace brim
