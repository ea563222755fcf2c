// Sorting of 64-bit keys for the boolean kernels: a byte-wise radix sort of
// one run, and a parallel sort that radix-sorts chunks and joins neighbouring
// sorted runs pairwise, merging two runs only when their values overlap.
// Byte positions in which all keys of a run agree cost no pass, and an
// ascending run costs one comparison scan. The parallel forms may throw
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

// Sorts keys[0, n) stably using scratch[0, n). True when the sorted keys
// ended in scratch, false when they are in keys (also when nothing had to
// be done).
bool radix_sort_u64(uint64_t* keys, uint64_t* scratch, uint64_t n);

// Adds the byte counts of keys[0, n) to hist; per-thread tables from 10,000
// keys on.
void radix_histogram(const uint64_t* keys, uint64_t n, details::Hist& hist);

// Sorts keys[0, n) ascending in place.
void parallel_sort_u64(uint64_t* keys, uint64_t n);

// Merges the sorted source[a0, a1) and source[b0, b1) into destination from
// index out; equal keys keep the first range first. Splits in two tasks
// above 10,000 keys.
void parallel_merge_u64(const uint64_t* source, uint64_t* destination, uint64_t a0, uint64_t a1, uint64_t b0,
                        uint64_t b1, uint64_t out);

// A sorted run of the parallel sort: the same index positions in keys and
// scratch, its keys currently in one of them.
struct SortRun {
  uint64_t* keys;
  uint64_t* scratch;
  uint64_t begin;
  uint64_t count;
  bool in_scratch;

  // Folds in the run that starts where this one ends.
  void append(const SortRun& next);
  // Copies the keys to the other buffer; returns the new in_scratch.
  bool move_to_other_buffer();
};

}  // namespace brim_boolean
