// The weld's stable radix sort of cell keys: least significant 11-bit digit
// first, over only the bits in use, skipping digits every key shares. Each
// pass is the runtime's counting sort pass over fixed chunks.
#include <algorithm>
#include <cstdint>

#include "geometry/weld/weld_internal.h"
#include "geometry/weld/weld_radix.h"

namespace brim::weld {

namespace {

constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kBuckets = 1u << kDigitBits;

// One chunk below the parallel size; above it at most 64 chunks of at least
// kSerialBelow keys, so a pass's cursor table stays small.
uint64_t Pass_chunk(uint64_t n) { return n < kSerialBelow ? n : std::max<uint64_t>(kSerialBelow, (n + 63) / 64); }

}  // namespace

int Radix_sort(RadixKeys* k, uint32_t shift, uint32_t bits) {
  const uint64_t n = k->count;
  if (n < 2 || bits == 0) return 1;
  const uint64_t chunk = Pass_chunk(n);
  // The bits in which some key differs from the first; a digit without any
  // holds one value for every key and costs no pass.
  const uint64_t first = k->keys[0];
  const uint64_t* in = k->keys;
  const uint64_t differ = Parallel_reduce_ordered(
      0, n, chunk, uint64_t{0},
      [&](uint64_t lo, uint64_t hi) {
        uint64_t d = 0;
        for (uint64_t i = lo; i < hi; ++i) d |= in[i] ^ first;
        return d;
      },
      [](uint64_t a, uint64_t b) { return a | b; });
  for (uint32_t low = shift; low < shift + bits; low += kDigitBits) {
    const uint32_t width = std::min(kDigitBits, shift + bits - low);
    const uint64_t mask = (uint64_t{1} << width) - 1;
    if (((differ >> low) & mask) == 0) continue;
    const uint64_t* keys = k->keys;
    const uint32_t* index = k->index;
    uint64_t* out_keys = k->spare_keys;
    uint32_t* out_index = k->spare_index;
    const int ok = Parallel_bucket_scan_write(
        n, chunk, kBuckets, nullptr,
        // By value: the stores through row and out_keys could alias a
        // captured reference and force a reload per key.
        [keys, low, mask](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[(keys[i] >> low) & mask];
        },
        [keys, index, out_keys, out_index, low, mask](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) {
            const uint64_t at = row[(keys[i] >> low) & mask]++;
            out_keys[at] = keys[i];
            if (index) out_index[at] = index[i];
          }
        });
    if (!ok) return 0;
    std::swap(k->keys, k->spare_keys);
    std::swap(k->index, k->spare_index);
  }
  return 1;
}

}  // namespace brim::weld
