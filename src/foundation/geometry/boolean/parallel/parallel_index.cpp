// Index helpers: identity sequences and inverse permutations.
#include "foundation/geometry/boolean/parallel/parallel.h"

namespace brim_parallel {

void iota(int* first, int* last) {
  const uint64_t n = static_cast<uint64_t>(last - first);
  // Up to 100,000 items the plain loop skips for_range, so it is neither timed nor cancellable; a
  // longer fill can throw operation_cancelled with part of the array written.
  if (n <= 100000) {
    for (uint64_t i = 0; i < n; ++i) first[i] = static_cast<int>(i);
    return;
  }
  for_range(IndexRange{0, n, 1}, [&](IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) first[i] = static_cast<int>(i);
  });
}

std::vector<std::atomic<uint64_t>> iota_vector(uint64_t n) {
  // Atomics can be neither copied nor moved, so the vector gets its full size here and could not
  // be grown element by element.
  std::vector<std::atomic<uint64_t>> words(n);
  if (n <= 10000) {
    for (uint64_t i = 0; i < n; ++i) words[i].store(i);
    return words;
  }
  for_range(IndexRange{0, n, 1}, [&](IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) words[i].store(i);
  });
  return words;
}

// Entries of perm must be distinct, or two chunks could write one slot. With first = 5 and perm =
// {2, 0, 1}, out becomes {6, 7, 5}.
void scatter_sequence(uint64_t first, uint64_t last, const int* perm, int* out) {
  const uint64_t n = last > first ? last - first : 0;
  if (n <= 100000) {
    for (uint64_t k = 0; k < n; ++k) out[perm[k]] = static_cast<int>(first + k);
    return;
  }
  for_range(IndexRange{0, n, 1}, [&](IndexRange r) {
    for (uint64_t k = r.begin; k < r.end; ++k) out[perm[k]] = static_cast<int>(first + k);
  });
}

}  // namespace brim_parallel
