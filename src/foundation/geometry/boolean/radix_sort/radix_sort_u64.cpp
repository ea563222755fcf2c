// Byte-wise least-significant-digit radix sort of one run of 64-bit keys.
#include <utility>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "foundation/geometry/boolean/per_thread/per_thread.h"
#include "foundation/geometry/boolean/radix_sort/radix_sort.h"

namespace brim_boolean {

namespace {
// Sorts keys by one byte at a time from the lowest up, moving them between two buffers. One
// counting run at the start serves all passes, since reordering keys does not change how often a
// byte value occurs. Long inputs are counted in per-thread tables that are summed after the loop.
void CountSerial(const uint64_t* keys, uint64_t lo, uint64_t hi, details::Hist& h) {
  for (uint64_t i = lo; i < hi; ++i) {
    const uint64_t k = keys[i];
    for (int d = 0; d < 8; ++d) ++h.count[d][(k >> (8 * d)) & 255];
  }
}
}  // namespace

// Counts are added to what hist holds, so the caller passes it zeroed.
void radix_histogram(const uint64_t* keys, uint64_t n, details::Hist& hist) {
  if (n < 10000) {
    CountSerial(keys, 0, n, hist);
    return;
  }
  PerThread<details::Hist> tables([] { return details::Hist{}; });
  brim_parallel::for_range({0, n, 10000},
                           [&](brim_parallel::IndexRange r) { CountSerial(keys, r.begin, r.end, tables.local()); });
  tables.for_each([&](uint64_t, details::Hist& h) {
    for (int d = 0; d < 8; ++d)
      for (int b = 0; b < 256; ++b) hist.count[d][b] += h.count[d][b];
  });
}

bool radix_sort_u64(uint64_t* keys, uint64_t* scratch, uint64_t n) {
  uint64_t i = 1;
  while (i < n && keys[i] >= keys[i - 1]) ++i;
  // Also taken for n of 0 or 1.
  if (i >= n) return false;
  details::Hist h{};
  radix_histogram(keys, n, h);
  bool skip[8];
  for (int d = 0; d < 8; ++d) {
    uint64_t sum = 0;
    skip[d] = false;
    for (int b = 0; b < 256; ++b) {
      const uint64_t c = h.count[d][b];
      // One value holding all n keys means the pass would change nothing.
      if (c == n) skip[d] = true;
      // Turns the count into the first output position of its byte value.
      h.count[d][b] = sum;
      sum += c;
    }
  }
  uint64_t* src = keys;
  uint64_t* dst = scratch;
  for (int d = 0; d < 8; ++d) {
    if (skip[d]) continue;
    uint64_t* pos = h.count[d];
    const int shift = 8 * d;
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t k = src[j];
      // Reading front to back keeps equal bytes in order, which preserves the work of earlier
      // passes.
      dst[pos[(k >> shift) & 255]++] = k;
    }
    std::swap(src, dst);
  }
  // An odd number of passes ends in scratch, an even number in keys.
  return src == scratch;
}

}  // namespace brim_boolean
