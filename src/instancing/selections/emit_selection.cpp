// A classification mask turned into the ascending list of instance indices.
#include "instancing/selections/instancing_selections.h"

namespace brim {

int Instancing_emit_selection(const BitArray* mask, int32_t invert, IntArray* out) {
  if (!mask || !out) return 0;
  // Emptied first, so a failed reserve leaves an empty list rather than stale indices.
  out->count = 0;
  const uint64_t bits = mask->bit_count;
  if (bits == 0) return 1;
  // Reserves for the worst case, every bit selected, so the loop can write without checking
  // capacity.
  if (!PodArray_reserve(AsPod(out), bits)) return 0;
  const uint64_t words = BitArray_word_count(mask);
  const uint32_t tail = static_cast<uint32_t>(bits % 16);
  uint64_t n = 0;
  for (uint64_t w = 0; w < words; ++w) {
    // The complement is taken in int, so the cast drops the ones it puts above bit 15.
    uint32_t word = invert ? static_cast<uint16_t>(~mask->words[w]) : mask->words[w];
    // Cuts off bits past the end, which inversion would turn on. With 20 bits, tail is 4 and the
    // second word keeps only indices 16 to 19.
    if (w + 1 == words && tail) word &= (1u << tail) - 1;
    while (word) {
      const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(word));
      out->data[n++] = static_cast<int32_t>(w * 16 + bit);
      // Clears the lowest set bit, so the indices come out in ascending order.
      word &= word - 1;
    }
  }
  out->count = n;
  return 1;
}

}  // namespace brim
