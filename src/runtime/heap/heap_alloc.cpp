// Size classes and the fast paths of allocation and free.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <cstring>

#include "runtime/heap/heap_internal.h"

namespace brim {

const uint16_t kHeapClassSize[kHeapClassCount] = {
    16,   32,   48,   64,   80,   96,   112,  128,  160,  192,   224,   256,   320,   384,   448,   512,   640,   768,
    896,  1024, 1280, 1536, 1792, 2048, 2560, 3072, 3584, 4096, 5120, 6144, 7168, 8192, 10240, 12288, 14336, 16384};

#if defined(_WIN32)
constinit HeapFastSlots g_heap_fast_slots{};
#else
constinit thread_local HeapThreadSlot t_heap_slot __attribute__((tls_model("initial-exec"))) = {nullptr, 0};
#endif

namespace {

void* AllocSmall(ThreadHeap* heap, size_t size) {
  const unsigned k = Heap_class_index(size);
  HeapPage* page = heap->current[k];
  void* block = page->free_list;
  if (block) {
    page->free_list = *static_cast<void**>(block);
    ++page->used;
    return block;
  }
  return Heap_refill_class(heap, k);
}

// No heap yet, a stale generation, or a large request.
__attribute__((noinline)) void* AllocSlow(size_t size) {
  ThreadHeap* heap = Heap_thread_heap();
  if (!heap) return nullptr;
  if (size <= kHeapSmallLimit) return AllocSmall(heap, size);
  return Heap_alloc_large(heap, size, false, false);
}

// The class's current page is empty: refill it, unless the heap belongs to
// an older generation. Kept apart so that the fast path makes only tail
// calls and saves no registers (Windows keeps more of them callee-saved).
__attribute__((noinline)) void* RefillOrAttach(ThreadHeap* heap, unsigned k, size_t size) {
  if (Heap_slot_generation() == g_heap.generation.load(std::memory_order_relaxed)) return Heap_refill_class(heap, k);
  return AllocSlow(size);
}

// The allocation itself, past the failure hook.
inline void* AllocUncounted(size_t size) {
  ThreadHeap* heap = Heap_slot_heap();
  if (__builtin_expect(heap != nullptr && size <= kHeapSmallLimit, 1)) {
    const unsigned k = Heap_class_index(size);
    HeapPage* page = heap->current[k];
    void* block = page->free_list;
    if (__builtin_expect(block != nullptr, 1)) {
      void* next = *static_cast<void**>(block);
      page->free_list = next;
      ++page->used;
      // Blocks that other threads freed sit in their caches; asking for the
      // next one now overlaps its transfer with the caller's work instead of
      // stalling the next allocation on it.
      __builtin_prefetch(next, 1);
      return block;
    }
    return RefillOrAttach(heap, k, size);
  }
  return AllocSlow(size);
}

// An armed failure hook: count this allocation first.
__attribute__((noinline)) void* AllocCounted(size_t size) {
  if (Heap_fail_take()) return nullptr;
  return AllocUncounted(size);
}

}  // namespace

void* Heap_alloc(size_t size) {
  void* p = Heap_fail_armed() ? AllocCounted(size) : AllocUncounted(size);
  if (__builtin_expect(p == nullptr, 0)) Heap_note_refusal();
  return p;
}

void* Heap_alloc_uncounted(size_t size) { return AllocUncounted(size); }

void Heap_free(void* p) {
  if (!p) return;
  HeapPage* page = Heap_page_of(p);
  ThreadHeap* heap = Heap_slot_heap();
  if (__builtin_expect(heap != nullptr && page->owner_key == reinterpret_cast<uint64_t>(heap), 1)) {
    Heap_free_local(heap, page, p);
    return;
  }
  Heap_free_remote(heap, p);
}

void* Heap_calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    Heap_note_refusal();
    return nullptr;
  }
  if (total <= kHeapSmallLimit) {
    void* p = Heap_alloc(total);
    if (p) std::memset(p, 0, kHeapClassSize[Heap_class_index(total)]);
    return p;
  }
  ThreadHeap* heap = Heap_fail_now() ? nullptr : Heap_thread_heap();
  void* p = heap ? Heap_alloc_large(heap, total, false, true) : nullptr;
  if (!p) Heap_note_refusal();
  return p;
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
