// Doubling growth of a plain heap buffer described by a pointer and a capacity.
#include "runtime/heap/heap.h"
#include "spatial/hull/hull.h"

namespace brim {

int ArrayBuf_reserve_doubling(void** buffer, uint64_t* capacity, uint64_t needed, size_t element_size) {
  if (needed <= *capacity) return 1;
  if (element_size == 0) return 0;
  const uint64_t limit = UINT64_MAX / element_size;
  if (needed > limit) return 0;
  uint64_t c = *capacity ? *capacity : 16;
  while (c < needed) c = c > limit / 2 ? needed : c * 2;
  void* p = Heap_realloc(*buffer, static_cast<size_t>(c * element_size));
  if (!p) return 0;
  *buffer = p;
  *capacity = c;
  return 1;
}

}  // namespace brim
