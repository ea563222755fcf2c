// Byte mask to ascending index list: count per chunk, scan, write.
#include <cstring>

#include "meshops/selections/selections_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kMaskChunk = 16384;

// Non-zero bytes of mask[lo, hi), eight at a time: a byte's top bit is set
// after adding 0x7F to its low seven bits or'd with itself exactly when
// the byte is not zero.
uint64_t Count_set(const uint8_t* mask, uint64_t lo, uint64_t hi) {
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  uint64_t k = 0, i = lo;
  for (; i + 8 <= hi; i += 8) {
    uint64_t x;
    std::memcpy(&x, mask + i, 8);
    k += static_cast<uint64_t>(__builtin_popcountll((((x & kLow) + kLow) | x) & kHigh));
  }
  for (; i < hi; ++i) k += mask[i] != 0;
  return k;
}

}  // namespace

uint64_t Select_count(const uint8_t* mask, uint64_t n) {
  if (!mask) return 0;
  return Parallel_reduce_ordered(
      uint64_t{0}, n, kMaskChunk, uint64_t{0}, [&](uint64_t lo, uint64_t hi) { return Count_set(mask, lo, hi); },
      [](uint64_t a, uint64_t b) { return a + b; });
}

IntArray Select_mask_serial(const uint8_t* mask, uint64_t n) {
  IntArray out{};
  if (!mask) return out;
  const uint64_t total = Count_set(mask, 0, n);
  if (total == 0 || !PodArray_resize(AsPod(&out), total)) return out;
  uint32_t* dst = reinterpret_cast<uint32_t*>(out.data);
  uint64_t end = n;
  while (end > 0 && !mask[end - 1]) --end;
  for (uint64_t i = 0; i < end; ++i) {
    *dst = static_cast<uint32_t>(i);
    dst += mask[i] != 0;
  }
  return out;
}

IntArray MeshOps_mask_indices(const uint8_t* mask, uint64_t n) {
  IntArray out{};
  if (!mask || n == 0) return out;
  if (n <= kMaskChunk) return Select_mask_serial(mask, n);
  uint32_t* dst = nullptr;
  const uint64_t total = Parallel_count_scan_write(
      n, kMaskChunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) { return Count_set(mask, lo, hi); },
      [&](uint64_t total) {
        if (total == 0) return false;
        if (!PodArray_resize(AsPod(&out), total)) return false;
        dst = reinterpret_cast<uint32_t*>(out.data);
        return true;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        // Branch-free: every index is stored, only set bytes advance. Ending
        // at the chunk's last set byte keeps the stores inside its range.
        uint64_t end = hi;
        while (end > lo && !mask[end - 1]) --end;
        uint32_t* w = dst + first;
        for (uint64_t i = lo; i < end; ++i) {
          *w = static_cast<uint32_t>(i);
          w += mask[i] != 0;
        }
      });
  if (total == UINT64_MAX || total == 0) PodArray_free(AsPod(&out));
  return out;
}

}  // namespace brim
