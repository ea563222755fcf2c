// Reordering a point record by a permutation.
#include "instancing/sorting/instancing_sorting.h"
#include "runtime/heap/heap.h"

namespace brim {

int Points_permute(PointsRecord* rec, const uint32_t* order, uint64_t n) {
  if (!rec || !order || n != rec->count) return 0;
  if (n == 0) return 1;
  HeapScope scope;
  uint8_t* seen = scope.calloc_array<uint8_t>(n);
  uint64_t* from = scope.alloc_array<uint64_t>(n);
  if (!seen || !from) return 0;
  for (uint64_t k = 0; k < n; ++k) {
    // The range test comes first so that seen is not read out of bounds. n entries below n without
    // a repeat form a full permutation; {0, 2, 2} stops at its third entry, before the record is
    // touched.
    if (order[k] >= n || seen[order[k]]) return 0;
    seen[order[k]] = 1;
    from[k] = order[k];
  }
  return Points_gather(rec, from, n);
}

}  // namespace brim
