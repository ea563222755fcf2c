// The weld's stable radix sort of cell keys: least significant 11-bit digit
// first, over only the bits in use, skipping digits every key shares; each
// digit is one counting pass of the runtime's.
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
  // The runtime's counting pass, one digit at a time, over chunks that
  // each keep a row of the position table: one chunk below the serial
  // size, else about two per thread. The table lives in the weld's scratch,
  // so the passes allocate nothing.
  uint64_t parts = 1;
  if (n >= kSerialBelow) parts = std::min<uint64_t>(2 * uint64_t{Parallel_thread_count()}, Block_count(n));
  const uint64_t per = (n + parts - 1) / parts;
  uint64_t* table = Scratch_array<uint64_t>(kSlotHistogram, Parallel_chunk_count(n, per) * kBuckets);
  if (!table) return 0;
  uint64_t start[kBuckets + 1];
  for (uint32_t low = shift; low < shift + bits; low += kDigitBits) {
    const uint32_t width = std::min(kDigitBits, shift + bits - low);
    const uint64_t mask = (uint64_t{1} << width) - 1;
    const uint64_t* keys = k->keys;
    const uint32_t* index = k->index;
    uint64_t* out_keys = k->spare_keys;
    uint32_t* out_index = k->spare_index;
    // A digit every key shares is the first key's, and moves nothing.
    const uint64_t first = (keys[0] >> low) & mask;
    auto shared = [&] { return start[first + 1] - start[first] == n; };
    Parallel_bucket_scan_write_in(
        table, n, per, static_cast<uint32_t>(mask + 1), start,
        // The loops read their constants from locals: stores through the
        // 64-bit rows and keys could otherwise stand for the captured ones.
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          const uint64_t* in = keys;
          const uint32_t d = low;
          const uint64_t m = mask;
          for (uint64_t i = lo; i < hi; ++i) ++row[(in[i] >> d) & m];
        },
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          if (shared()) return;
          const uint64_t* in = keys;
          const uint32_t* in_index = index;
          uint64_t* to = out_keys;
          uint32_t* to_index = out_index;
          const uint32_t d = low;
          const uint64_t m = mask;
          if (in_index) {
            for (uint64_t i = lo; i < hi; ++i) {
              const uint64_t at = row[(in[i] >> d) & m]++;
              to[at] = in[i];
              to_index[at] = in_index[i];
            }
          } else {
            for (uint64_t i = lo; i < hi; ++i) to[row[(in[i] >> d) & m]++] = in[i];
          }
        });
    if (shared()) continue;
    std::swap(k->keys, k->spare_keys);
    std::swap(k->index, k->spare_index);
  }
  return 1;
}

}  // namespace brim::weld
