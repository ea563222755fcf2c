// The C-runtime variant of the engine heap, for sanitizer builds: a custom
// heap hides overruns and use-after-free from the memory checker.
#include "runtime/heap/heap.h"

#if BRIM_HEAP_SYSTEM

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "runtime/heap/heap_internal.h"

namespace brim {

void* Heap_alloc(size_t size) {
  void* p = Heap_fail_now() ? nullptr : std::aligned_alloc(16, size == 0 ? 16 : (size + 15) & ~size_t{15});
  if (!p) Heap_note_refusal();
  return p;
}

void* Heap_calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    Heap_note_refusal();
    return nullptr;
  }
  void* p = Heap_alloc(total);
  if (p) std::memset(p, 0, total);
  return p;
}

void Heap_free(void* p) { std::free(p); }

void* Heap_realloc(void* p, size_t size) {
  if (!p) return Heap_alloc(size);
  if (size == 0) {
    std::free(p);
    return nullptr;
  }
  // glibc's realloc keeps 16-byte alignment on x86-64.
  void* q = Heap_fail_now() ? nullptr : std::realloc(p, size);
  if (!q) Heap_note_refusal();
  return q;
}

void Heap_idle() {}
void Heap_resume() {}
ThreadHeap* Heap_thread_heap() { return nullptr; }

}  // namespace brim

#endif
