// IndexLists: a heap buffer of IntArray groups.
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"

namespace brim {

// Manages a heap buffer whose IntArray groups each own their storage, so freeing releases the
// groups before the buffer, and copying duplicates every group. A copy is either complete or the
// empty record.
void IndexLists_init(IndexLists* l) {
  if (!l) return;
  l->items = nullptr;
  l->count = 0;
}

void IndexLists_free(IndexLists* l) {
  if (!l) return;
  if (l->items) {
    for (uint64_t i = 0; i < l->count; ++i) PodArray_free(AsPod(&l->items[i]));
    Heap_free(l->items);
  }
  l->items = nullptr;
  l->count = 0;
}

IndexLists IndexLists_copy(const IndexLists* src) {
  IndexLists out{nullptr, 0};
  if (!src || !src->items || src->count == 0) return out;
  auto* items = static_cast<IntArray*>(Heap_calloc(src->count, sizeof(IntArray)));
  if (!items) return out;
  for (uint64_t i = 0; i < src->count; ++i) {
    PodArray_init(AsPod(&items[i]));
    if (!PodArray_copy(AsPod(&src->items[i]), AsPod(&items[i]))) {
      // Includes group i, which was initialised before its copy failed; the groups after it hold
      // no storage yet.
      for (uint64_t j = 0; j <= i; ++j) PodArray_free(AsPod(&items[j]));
      Heap_free(items);
      return out;
    }
  }
  out.items = items;
  out.count = src->count;
  return out;
}

}  // namespace brim
