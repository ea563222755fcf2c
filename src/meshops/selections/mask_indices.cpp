// Byte mask to ascending index list: count per chunk, scan, write.
#include "meshops/selections/selections_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kMaskChunk = 16384;

}  // namespace

IntArray Select_mask_serial(const uint8_t* mask, uint64_t n) {
  IntArray out{};
  if (!mask) return out;
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) total += mask[i] != 0;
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
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += mask[i] != 0;
        return k;
      },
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
