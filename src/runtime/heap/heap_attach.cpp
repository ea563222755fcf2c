// Giving each allocating thread a heap: one-time set-up, adoption of heaps
// whose threads have ended, and creation of new ones.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <new>

#include "runtime/heap/heap_internal.h"

namespace brim {

constinit HeapGlobals g_heap{};
constinit HeapPage g_heap_empty_page{};

namespace {

void ThreadEnded(void* heap) { Heap_thread_exit(static_cast<ThreadHeap*>(heap)); }

void InitialiseOnce() {
  OsLockGuard guard(&g_heap.lock);
  if (g_heap.initialised.load(std::memory_order_relaxed)) return;
  g_heap.tls_key = Os_tls_create(ThreadEnded);
#if defined(_WIN32)
  g_heap_fast_slots.heap.store(Os_fast_slot_create(), std::memory_order_relaxed);
  g_heap_fast_slots.generation.store(Os_fast_slot_create(), std::memory_order_relaxed);
#endif
  g_heap.generation.store(1, std::memory_order_relaxed);
  g_heap.initialised.store(1, std::memory_order_release);
}

// Takes the whole parked stack at once so no other thread can pop a heap
// that is being relinked; keeps the first and puts the rest back.
ThreadHeap* AdoptParked() {
  ThreadHeap* first = g_heap.parked.exchange(nullptr, std::memory_order_acquire);
  if (!first) return nullptr;
  ThreadHeap* rest = first->parked_next;
  while (rest) {
    ThreadHeap* next = rest->parked_next;
    ThreadHeap* head = g_heap.parked.load(std::memory_order_relaxed);
    do {
      rest->parked_next = head;
    } while (!g_heap.parked.compare_exchange_weak(head, rest, std::memory_order_release, std::memory_order_relaxed));
    rest = next;
  }
  first->parked_next = nullptr;
  Heap_acquire_owner(first);
  return first;
}

}  // namespace

void Heap_acquire_owner(ThreadHeap* heap) {
  for (unsigned tries = 0;; ++tries) {
    uint32_t expected = 0;
    if (heap->owner.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (tries < kHeapOwnerSpins)
      Os_cpu_pause();
    else
      Os_yield();
  }
}

ThreadHeap* Heap_create() {
  void* memory = Os_vm_reserve(kHeapRecordReserve);
  if (!memory) return nullptr;
  if (!Os_vm_commit(memory, kHeapRecordCommit)) {
    Os_vm_release(memory, kHeapRecordReserve);
    return nullptr;
  }
  ThreadHeap* heap = new (memory) ThreadHeap{};
  for (unsigned k = 0; k < kHeapClassCount; ++k) heap->current[k] = &g_heap_empty_page;
  heap->owner.store(1, std::memory_order_relaxed);

  OsLockGuard guard(&g_heap.lock);
  heap->next = g_heap.list_head;
  if (g_heap.list_head) g_heap.list_head->prev = heap;
  g_heap.list_head = heap;
  const uint32_t n = g_heap.table_count.load(std::memory_order_relaxed);
  if (n < kHeapTableSize) {
    g_heap.table[n].store(heap, std::memory_order_relaxed);
    g_heap.table_count.store(n + 1, std::memory_order_release);
  }
  return heap;
}

ThreadHeap* Heap_thread_heap() {
  ThreadHeap* current = Heap_slot_heap();
  if (current && g_heap.initialised.load(std::memory_order_acquire) &&
      Heap_slot_generation() == g_heap.generation.load(std::memory_order_relaxed))
    return current;
  if (!g_heap.initialised.load(std::memory_order_acquire)) InitialiseOnce();

  // A thread's first engine allocation: later failures on this thread may
  // be thrown, and the first throw must not need memory of its own.
  Os_thread_exception_state_ready();
  ThreadHeap* heap = AdoptParked();
  if (!heap) heap = Heap_create();
  if (!heap) return nullptr;
  Heap_slot_set(heap, g_heap.generation.load(std::memory_order_relaxed));
  // The callback receives the heap when the thread ends.
  if (g_heap.tls_key != kOsTlsInvalid) Os_tls_set(g_heap.tls_key, heap);
  return heap;
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
