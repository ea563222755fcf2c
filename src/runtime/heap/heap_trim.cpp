// Returning empty pages while a thread is idle or ending, and parking the
// heap of an ended thread for the next thread to adopt.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include "runtime/heap/heap_internal.h"

namespace brim {

namespace {

ThreadHeap* CurrentHeap() {
  ThreadHeap* heap = Heap_slot_heap();
  // A slot from another generation is treated as having no heap.
  if (!heap || Heap_slot_generation() != g_heap.generation.load(std::memory_order_relaxed)) return nullptr;
  return heap;
}

void UnlinkPartial(ThreadHeap* heap, HeapPage* page) {
  if (page->prev)
    page->prev->next = page->next;
  else
    heap->partial[page->class_index] = page->next;
  if (page->next) page->next->prev = page->prev;
  page->next = page->prev = nullptr;
}

}  // namespace

// Foreign frees are brought in first, since they can empty pages or move full ones to the partial
// lists walked below. Full pages themselves are not visited.
void Heap_trim(ThreadHeap* heap, bool full) {
  Heap_outbox_flush(heap);
  Heap_collect_remote(heap);
  for (unsigned k = 0; k < kHeapClassCount; ++k) {
    for (HeapPage* page = heap->partial[k]; page;) {
      // Read before the release, which puts the page in a bin and overwrites next.
      HeapPage* next = page->next;
      Heap_collect_deferred(page);
      if (page->used == 0) {
        UnlinkPartial(heap, page);
        page->page_state = kPageNone;
        Heap_span_release(heap, page);
      }
      page = next;
    }
    HeapPage* current = heap->current[k];
    if (current == &g_heap_empty_page) continue;
    Heap_collect_deferred(current);
    // Short of a full trim an empty current page stays, ready for the next allocation.
    if (full && current->used == 0) {
      heap->current[k] = &g_heap_empty_page;
      current->page_state = kPageNone;
      Heap_span_release(heap, current);
    }
  }
  heap->last_trim_ms = Os_tick_ms();
}

void Heap_idle() {
  ThreadHeap* heap = CurrentHeap();
  if (!heap) return;
  Heap_outbox_flush(heap);
  if (heap->remote_free.load(std::memory_order_relaxed)) Heap_collect_remote(heap);
  if (Os_tick_ms() - heap->last_trim_ms >= kHeapTrimPeriodMs) Heap_trim(heap, false);
  // Must come last: once the owner is cleared this thread may not touch the heap until Heap_resume
  // has acquired it again.
  heap->owner.store(0, std::memory_order_release);
}

void Heap_resume() {
  ThreadHeap* heap = CurrentHeap();
  if (heap) Heap_acquire_owner(heap);
}

void Heap_thread_exit(ThreadHeap* heap) {
  // The slot is cleared but its generation kept, so the ending thread no longer finds a heap it is
  // giving up.
  if (Heap_slot_heap() == heap) Heap_slot_set(nullptr, Heap_slot_generation());
  Heap_trim(heap, true);
  heap->owner.store(0, std::memory_order_release);
  ThreadHeap* head = g_heap.parked.load(std::memory_order_relaxed);
  do {
    // Set again on each attempt, because a failed exchange reloads head. The release order makes
    // the trimmed state visible to a thread that takes the heap with acquire.
    heap->parked_next = head;
  } while (!g_heap.parked.compare_exchange_weak(head, heap, std::memory_order_release, std::memory_order_relaxed));
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
