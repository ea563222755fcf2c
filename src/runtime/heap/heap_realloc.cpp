// Resizing a block: in place when its class or its span allows, else by copy.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <cstring>

#include "runtime/heap/heap_internal.h"

namespace brim {

namespace {

void* Resize(void* p, size_t size) {
  ThreadHeap* heap = Heap_thread_heap();
  if (Heap_fail_now()) return nullptr;
  HeapPage* page = Heap_page_of(p);
  size_t old_size;
  if (page->tag == kHeapTagSmall) {
    // Blocks never move down into a smaller class.
    if (page->block_size >= size) return p;
    old_size = page->block_size;
  } else if (page->tag == kHeapTagLarge) {
    if (void* same = Heap_large_resize(page, size)) return same;
    old_size = page->requested;
  } else {
    Heap_bad_pointer(p);
  }
  if (!heap) return nullptr;
  void* q = size > kHeapSmallLimit ? Heap_alloc_large(heap, size, true, false) : Heap_alloc_uncounted(size);
  if (!q) return nullptr;
  std::memcpy(q, p, old_size < size ? old_size : size);
  Heap_free(p);
  return q;
}

}  // namespace

void* Heap_realloc(void* p, size_t size) {
  if (!p) return Heap_alloc(size);
  if (size == 0) {
    Heap_free(p);
    return nullptr;
  }
  void* q = Resize(p, size);
  if (!q) Heap_note_refusal();
  return q;
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
