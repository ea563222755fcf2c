// BitArray sizing, copy and single-bit writes. Every whole-word write ends
// with BitArray_mask_tail so the bits past bit_count stay 0.
#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Dividing before rounding up keeps the sum from wrapping for counts near 2^64; 17 bits give 1 + 1
// = 2 words.
inline uint64_t WordsFor(uint64_t bits) { return bits / 16 + (bits % 16 != 0); }

inline void ResetIfNull(BitArray* a) {
  if (!a->words) {
    a->bit_count = 0;
    a->word_capacity = 0;
  }
}

// Added words hold garbage until the caller writes them; on failure the old words and capacity
// stay valid.
int GrowWords(BitArray* a, uint64_t words) {
  if (words <= a->word_capacity && a->words) return 1;
  if (words == 0) return 1;
  void* p = PodArray_grow(a->words, &a->word_capacity, words, sizeof(uint16_t));
  if (!p) return 0;
  a->words = static_cast<uint16_t*>(p);
  return 1;
}
}  // namespace

void BitArray_mask_tail(BitArray* a) {
  const uint64_t r = a->bit_count % 16;
  // With r at 0 the last word is full, and the index below would name the word after it.
  if (r == 0 || !a->words) return;
  // For 19 bits, r is 3 and the mask 0x0007, so words[1] keeps bits 16 to 18.
  a->words[a->bit_count / 16] &= static_cast<uint16_t>((1u << r) - 1u);
}

int BitArray_resize_fill(BitArray* a, uint64_t n, int b) {
  // Null words count as empty (the same reset as BitArray_init_fill).
  ResetIfNull(a);
  const uint64_t old_bits = a->bit_count;
  const uint64_t old_words = WordsFor(old_bits);
  const uint64_t new_words = WordsFor(n);
  if (!GrowWords(a, new_words)) return 0;
  a->bit_count = n;
  if (new_words > old_words) {
    std::memset(a->words + old_words, b ? 0xFF : 0x00, (new_words - old_words) * sizeof(uint16_t));
  }
  // The old last word was partly used, and the memset above skips it. Growing from 5 to 20 bits
  // with b set gives upper = 0xFFE0, which fills bits 5 to 15; words[1] comes from the memset and
  // is then masked to 4 bits.
  if (n > old_bits && old_bits % 16 != 0) {
    const uint16_t upper = static_cast<uint16_t>(0xFFFFu << (old_bits % 16));
    uint16_t& w = a->words[old_words - 1];
    w = b ? static_cast<uint16_t>(w | upper) : static_cast<uint16_t>(w & ~upper);
  }
  BitArray_mask_tail(a);
  return 1;
}

int BitArray_resize(BitArray* a, uint64_t n) { return BitArray_resize_fill(a, n, 0); }

int BitArray_init_fill(BitArray* a, uint64_t n, int b) {
  ResetIfNull(a);
  return BitArray_resize_fill(a, n, b);
}

int BitArray_ones(BitArray* a, uint64_t n) { return BitArray_init_fill(a, n, 1); }

int BitArray_copy(const BitArray* src, BitArray* dst) {
  if (!src || !dst) return 0;
  if (src == dst) return 1;
  const uint64_t words = src->words ? WordsFor(src->bit_count) : 0;
  // An empty source only drops the count; dst keeps its storage for reuse.
  if (words == 0) {
    dst->bit_count = 0;
    return 1;
  }
  ResetIfNull(dst);
  if (!GrowWords(dst, words)) return 0;
  std::memcpy(dst->words, src->words, words * sizeof(uint16_t));
  dst->bit_count = src->bit_count;
  BitArray_mask_tail(dst);
  return 1;
}

void BitArray_free(BitArray* a) {
  Heap_free(a->words);
  *a = BitArray{nullptr, 0, 0};
}

void BitArray_set(BitArray* a, uint64_t i, int b) {
  const uint64_t w = i >> 4;
  // The limit is the allocated words, not bit_count, so callers must keep i below bit_count for
  // the tail to stay 0.
  if (!a->words || w >= a->word_capacity) return;
  const uint16_t m = static_cast<uint16_t>(1u << (i & 15));
  a->words[w] = b ? static_cast<uint16_t>(a->words[w] | m) : static_cast<uint16_t>(a->words[w] & ~m);
}

}  // namespace brim
