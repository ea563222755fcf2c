// Helpers shared by the filter and pass files: growing working buffers.
#pragma once

#include <cstdint>

#include "runtime/heap/heap.h"
#include "spatial/sampler/sampler_internal.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {

// Makes *data hold n elements (contents kept): a new capacity starts at
// `first` (or the old capacity) and doubles until it suffices. 0 on
// allocation failure, the buffer then unchanged.
template <class T>
int PoissonWork_reserve(T** data, uint64_t* capacity, uint64_t n, uint64_t first = 1024) {
  if (*data && *capacity >= n) return 1;
  uint64_t cap = *data && *capacity ? *capacity : first;
  while (cap < n) cap *= 2;
  void* p = Heap_realloc(*data, cap * sizeof(T));
  if (!p) return 0;
  *data = static_cast<T*>(p);
  *capacity = cap;
  return 1;
}

}  // namespace brim
