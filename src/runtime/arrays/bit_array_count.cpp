// The set bits of a bit array: how many there are, and their ascending
// indices.
#include <array>
#include <bit>
#include <cstring>

#include "runtime/arrays/arrays.h"

namespace brim {

namespace {
// Per byte value: the number of set bits, and the position of the lowest
// one. Built at compile time, so loading the library computes nothing.
constexpr std::array<uint8_t, 256> MakeBitCounts() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v)
    for (int b = 0; b < 8; ++b) t[v] = static_cast<uint8_t>(t[v] + ((v >> b) & 1));
  return t;
}
constexpr std::array<uint8_t, 256> MakeLowBits() {
  std::array<uint8_t, 256> t{};
  for (int v = 1; v < 256; ++v) {
    int b = 0;
    while (!((v >> b) & 1)) ++b;
    t[v] = static_cast<uint8_t>(b);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kByteBitCount = MakeBitCounts();
constexpr std::array<uint8_t, 256> kByteLowBit = MakeLowBits();

// Appends base + the positions of the set bits of `byte`, lowest first.
inline uint64_t AppendByte(int32_t* dst, uint64_t w, uint32_t byte, uint32_t base) {
  const uint32_t c = kByteBitCount[byte];
  for (uint32_t j = 0; j < c; ++j) {
    dst[w + j] = static_cast<int32_t>(base + kByteLowBit[byte]);
    byte &= byte - 1;
  }
  return w + c;
}
}  // namespace

uint64_t BitArray_count(const BitArray* a) {
  const uint64_t n = a->bit_count;
  const uint16_t* w = a->words;
  uint64_t c = 0;
  const uint64_t groups = n / 64;
  for (uint64_t g = 0; g < groups; ++g) {
    uint64_t v;
    std::memcpy(&v, w + 4 * g, 8);
    c += static_cast<uint64_t>(std::popcount(v));
  }
  const uint64_t whole = n / 16;
  for (uint64_t i = 4 * groups; i < whole; ++i) c += static_cast<uint64_t>(std::popcount(w[i]));
  // The partial last word is masked here rather than trusted to its tail.
  if (n % 16) {
    const uint16_t mask = static_cast<uint16_t>((1u << (n % 16)) - 1);
    c += static_cast<uint64_t>(std::popcount(static_cast<uint16_t>(w[whole] & mask)));
  }
  return c;
}

int BitArray_indices(const BitArray* a, IntArray* out) {
  const uint64_t n = a->bit_count;
  PodArray_clear(AsPod(out));
  if (n == 0) return 1;
  // Sized for every bit set; the count drops to what was written.
  if (!PodArray_resize(AsPod(out), n)) return 0;
  int32_t* dst = out->data;
  if (BitArray_all(a)) {
    IntArray_write_indices(dst, n, 0);
    return 1;
  }
  uint64_t w = 0;
  const uint64_t groups = n / 32;
  for (uint64_t k = 0; k < groups; ++k) {
    const uint32_t g = static_cast<uint32_t>(a->words[2 * k]) | (static_cast<uint32_t>(a->words[2 * k + 1]) << 16);
    const uint32_t base = static_cast<uint32_t>(32 * k);
    if (g == 0xFFFFFFFFu) {
      IntArray_write_indices(dst + w, 32, base);
      w += 32;
    } else if (g) {
      for (uint32_t b = 0; b < 4; ++b) w = AppendByte(dst, w, (g >> (8 * b)) & 0xFF, base + 8 * b);
    }
  }
  for (uint64_t i = 32 * groups; i < n; ++i)
    if (BitArray_get(a, i)) dst[w++] = static_cast<int32_t>(i);
  out->count = w;
  return 1;
}

}  // namespace brim
