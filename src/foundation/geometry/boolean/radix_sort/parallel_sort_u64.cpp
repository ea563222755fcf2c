// The parallel sort of 64-bit keys: one stable pass over the pool spreads
// the keys into buckets of their highest differing byte, then the buckets
// are radix-sorted on the bytes below it, side by side. Every key moves
// through memory about twice; the rest happens in bucket-sized blocks.
#include <bit>
#include <cstring>
#include <vector>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/parallel/parallel.h"
#include "foundation/geometry/boolean/radix_sort/radix_sort.h"

namespace brim_boolean {

namespace {

constexpr uint64_t kMemmoveMax = 1000000;

void CopyKeys(const uint64_t* from, uint64_t* to, uint64_t n) {
  if (n <= kMemmoveMax) {
    std::memmove(to, from, n * sizeof(uint64_t));
    return;
  }
  brim_parallel::for_range({0, n, 10000}, [&](brim_parallel::IndexRange r) {
    std::memmove(to + r.begin, from + r.begin, (r.end - r.begin) * sizeof(uint64_t));
  });
}

}  // namespace

void parallel_sort_u64(uint64_t* keys, uint64_t n) {
  const uint64_t threads = std::max<uint32_t>(brim::Parallel_thread_count(), 1);
  const uint64_t grain = std::max<uint64_t>(n / threads / 4, 1250);
  brim_parallel::SchedTimer timer(brim_parallel::kSchedReduce);
  brim_parallel::poll();
  const uint64_t c = n > brim_parallel::kInlineItems ? brim_parallel::chunk_count(n, grain) : 1;
  if (c < 2) {
    Vec<uint64_t> scratch(n);
    if (radix_sort_u64(keys, scratch.data(), n)) CopyKeys(scratch.data(), keys, n);
    return;
  }
  const uint64_t per = brim_parallel::ceil_div(n, c);
  // Which bits differ anywhere, and whether the list is already ascending.
  struct Survey {
    uint64_t diff;
    bool ascending;
  };
  std::vector<Survey> survey(c);
  brim_parallel::detail::for_chunks(0, n, per, [&](uint64_t k, uint64_t lo, uint64_t hi) {
    uint64_t d = 0;
    bool asc = lo == 0 || keys[lo - 1] <= keys[lo];
    for (uint64_t i = lo; i < hi; ++i) d |= keys[i] ^ keys[0];
    for (uint64_t i = lo + 1; i < hi && asc; ++i) asc = keys[i - 1] <= keys[i];
    survey[k] = {d, asc};
  });
  uint64_t diff = 0;
  bool ascending = true;
  for (const Survey& s : survey) diff |= s.diff, ascending = ascending && s.ascending;
  if (ascending || diff == 0) return;
  // Spread the keys over 256 buckets of their highest differing byte, stably,
  // then sort every bucket on the bytes below it.
  const int shift = (63 - std::countl_zero(diff)) / 8 * 8;
  Vec<uint64_t> scratch_owner(n);
  uint64_t* scratch = scratch_owner.data();
  std::vector<uint64_t> table(c * 256, 0);
  brim_parallel::detail::for_chunks(0, n, per, [&](uint64_t k, uint64_t lo, uint64_t hi) {
    uint64_t* row = table.data() + k * 256;
    for (uint64_t i = lo; i < hi; ++i) ++row[(keys[i] >> shift) & 255];
  });
  uint64_t bucket_start[257];
  uint64_t sum = 0;
  for (uint32_t b = 0; b < 256; ++b) {
    bucket_start[b] = sum;
    for (uint64_t k = 0; k < c; ++k) {
      const uint64_t v = table[k * 256 + b];
      table[k * 256 + b] = sum;
      sum += v;
    }
  }
  bucket_start[256] = sum;
  brim_parallel::detail::for_chunks(0, n, per, [&](uint64_t k, uint64_t lo, uint64_t hi) {
    uint64_t* row = table.data() + k * 256;
    for (uint64_t i = lo; i < hi; ++i) scratch[row[(keys[i] >> shift) & 255]++] = keys[i];
  });
  brim_parallel::detail::for_chunks(0, 256, 1, [&](uint64_t b, uint64_t, uint64_t) {
    const uint64_t lo = bucket_start[b], count = bucket_start[b + 1] - lo;
    if (!radix_sort_u64(scratch + lo, keys + lo, count)) std::memcpy(keys + lo, scratch + lo, count * sizeof(uint64_t));
  });
}

}  // namespace brim_boolean
