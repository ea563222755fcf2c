// Sorting of 64-bit keys for the boolean kernels: a byte-wise radix sort of
// one run, and a parallel sort that first spreads the keys into buckets of
// their highest differing byte and then radix-sorts the buckets side by
// side. Byte positions in which all keys agree cost no pass, and an
// ascending list costs one comparison scan. The parallel forms may throw
// operation_cancelled; the keys are then in no useful order.
#pragma once

#include <cstdint>

namespace brim_boolean {

namespace details {
// Counter [d][b]: keys whose byte d (d = 0 the least significant) is b.
struct Hist {
  uint64_t count[8][256];
};
}  // namespace details

// Stable sort of keys[0, n), ping-ponging with scratch[0, n). Returns which
// buffer holds the result: true for scratch, false for keys (including the
// case where no pass was needed).
bool radix_sort_u64(uint64_t* keys, uint64_t* scratch, uint64_t n);

// Adds the byte counts of keys[0, n) to hist; per-thread tables from 10,000
// keys on.
void radix_histogram(const uint64_t* keys, uint64_t n, details::Hist& hist);

// Sorts keys[0, n) ascending in place; up to 1,024 keys, or a single chunk's
// worth, on the calling thread. Needs a scratch copy of n keys.
void parallel_sort_u64(uint64_t* keys, uint64_t n);

}  // namespace brim_boolean
