// The weld's stable radix sort of cell keys: least significant 11-bit digit
// first, over only the bits in use, skipping digits every key shares.
#include <algorithm>
#include <cstdint>

#include "geometry/weld/weld_internal.h"
#include "geometry/weld/weld_radix.h"

namespace brim::weld {

namespace {

constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kBuckets = 1u << kDigitBits;

}  // namespace

int Radix_sort(RadixKeys* k, uint32_t shift, uint32_t bits) {
  const uint64_t n = k->count;
  if (n < 2 || bits == 0) return 1;
  // Partitions: contiguous runs of keys, each with its own histogram, laid
  // out bucket by bucket and partition by partition so the order is kept.
  uint64_t parts = 1;
  if (n >= kSerialBelow) parts = std::min<uint64_t>(2 * uint64_t{Parallel_thread_count()}, Block_count(n));
  const uint64_t per = (n + parts - 1) / parts;
  parts = (n + per - 1) / per;
  uint64_t* hist = Scratch_array<uint64_t>(kSlotHistogram, parts * kBuckets);
  if (!hist) return 0;
  for (uint32_t low = shift; low < shift + bits; low += kDigitBits) {
    const uint32_t width = std::min(kDigitBits, shift + bits - low);
    const uint64_t mask = (uint64_t{1} << width) - 1;
    const uint64_t* keys = k->keys;
    auto each_part = [&](auto&& body) {
      if (parts == 1) {
        body(0);
        return;
      }
      Parallel_for(0, parts, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t p = lo; p < hi; ++p) body(p);
      });
    };
    each_part([&](uint64_t p) {
      uint64_t* h = hist + p * kBuckets;
      std::fill(h, h + kBuckets, 0);
      const uint64_t end = std::min(n, (p + 1) * per);
      for (uint64_t i = p * per; i < end; ++i) ++h[(keys[i] >> low) & mask];
    });
    uint64_t total = 0;
    bool constant = false;
    for (uint32_t b = 0; b <= mask; ++b) {
      uint64_t in_bucket = 0;
      for (uint64_t p = 0; p < parts; ++p) {
        const uint64_t c = hist[p * kBuckets + b];
        hist[p * kBuckets + b] = total;
        total += c;
        in_bucket += c;
      }
      if (in_bucket == n) constant = true;
    }
    if (constant) continue;
    uint64_t* out_keys = k->spare_keys;
    uint32_t* out_index = k->spare_index;
    const uint32_t* index = k->index;
    each_part([&](uint64_t p) {
      uint64_t* h = hist + p * kBuckets;
      const uint64_t end = std::min(n, (p + 1) * per);
      for (uint64_t i = p * per; i < end; ++i) {
        const uint64_t at = h[(keys[i] >> low) & mask]++;
        out_keys[at] = keys[i];
        if (index) out_index[at] = index[i];
      }
    });
    std::swap(k->keys, k->spare_keys);
    std::swap(k->index, k->spare_index);
  }
  return 1;
}

}  // namespace brim::weld
