// The slow side of the size classes: refilling a class, frees that cross
// threads, and moving pages between the current, partial and full states.
//
// Protocol of the deferred-free word: other threads push freed blocks on a
// page's word by compare-and-swap. When the owner finds a page without free
// blocks it tags the word with 1 and parks the page in its full list, where
// it no longer looks. The first foreign free to see the tag clears it and
// pushes the block on the owner's remote-free stack instead, which the owner
// drains at every refill and trim; that free brings the page back. What
// travels is a batch (a freed block naming others of its page), and the word
// also counts its chain, so the owner lowers the page's used count by the
// whole chain at once.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include "runtime/heap/heap_internal.h"

namespace brim {

namespace {

void ListPush(HeapPage** head, HeapPage* page) {
  page->prev = nullptr;
  page->next = *head;
  if (*head) (*head)->prev = page;
  *head = page;
}

void ListUnlink(HeapPage** head, HeapPage* page) {
  if (page->prev)
    page->prev->next = page->next;
  else
    *head = page->next;
  if (page->next) page->next->prev = page->prev;
  page->next = page->prev = nullptr;
}

// Links up to max(4, 8 KiB) blocks of the never-used tail in address order
// in front of the free list.
void CarveTail(HeapPage* page) {
  const uint32_t size = page->block_size;
  uint32_t count = static_cast<uint32_t>(kHeapCarveBytes / size);
  if (count < 4) count = 4;
  const uint32_t left = static_cast<uint32_t>(page->capacity - page->carved);
  if (count > left) count = left;
  char* first = reinterpret_cast<char*>(page) + page->data_offset + static_cast<size_t>(page->carved) * size;
  char* block = first;
  for (uint32_t i = 1; i < count; ++i, block += size) *reinterpret_cast<void**>(block) = block + size;
  *reinterpret_cast<void**>(block) = page->free_list;
  page->free_list = first;
  page->carved = static_cast<uint16_t>(page->carved + count);
}

// Tags the word of a page without free blocks. False when blocks arrived
// meanwhile and the page can serve again.
bool TagFull(HeapPage* page) {
  uint64_t word = page->deferred.load(std::memory_order_relaxed);
  while (word < 4) {
    if (word == kDeferredFullTag) return true;
    if (page->deferred.compare_exchange_weak(word, kDeferredFullTag, std::memory_order_relaxed,
                                             std::memory_order_relaxed))
      return true;
  }
  return false;
}

HeapPage* NewPage(ThreadHeap* heap, unsigned k) {
  HeapPage* page = Heap_span_acquire(heap, 1, kHeapUnit, kHeapUnit, 0);
  if (!page) return nullptr;
  const uint16_t size = kHeapClassSize[k];
  page->free_list = nullptr;
  page->owner_key = reinterpret_cast<uint64_t>(heap);
  page->deferred.store(0, std::memory_order_relaxed);
  page->next = page->prev = nullptr;
  page->tag = kHeapTagSmall;
  page->used = 0;
  page->block_size = size;
  page->carved = 0;
  page->capacity = Heap_page_capacity(size);
  page->class_index = static_cast<uint8_t>(k);
  page->page_state = kPageCurrent;
  page->system = 0;
  page->span_state = kSpanNone;
  page->data_offset = kHeapHeaderBytes;
  page->owner_heap = heap;
  OsMutex_lock(&heap->span_lock);
  Heap_used_grow(heap, kHeapUnit);
  OsMutex_unlock(&heap->span_lock);
  return page;
}

}  // namespace

void* Heap_refill_class(ThreadHeap* heap, unsigned k) {
  // What this thread freed into other heaps goes home before it takes more.
  if (heap->outbox_bits) Heap_outbox_flush(heap);
  HeapPage* page = heap->current[k];
  for (;;) {
    if (page != &g_heap_empty_page) {
      for (;;) {
        const uint32_t collected = Heap_collect_deferred(page);
        if (collected == 0 && page->carved < page->capacity) CarveTail(page);
        if (void* block = page->free_list) {
          page->free_list = *static_cast<void**>(block);
          ++page->used;
          return block;
        }
        if (TagFull(page)) break;
      }
      page->page_state = kPageFull;
      ListPush(&heap->full, page);
      heap->current[k] = &g_heap_empty_page;
    }
    Heap_collect_remote(heap);
    page = heap->partial[k];
    if (page) {
      ListUnlink(&heap->partial[k], page);
    } else {
      page = NewPage(heap, k);
      if (!page) return nullptr;
    }
    page->page_state = kPageCurrent;
    heap->current[k] = page;
  }
}

uint32_t Heap_collect_deferred(HeapPage* page) {
  if (page->deferred.load(std::memory_order_relaxed) < 4) return 0;
  // A chain and the full tag never meet (the tag is set only on an empty
  // word, and the first foreign free clears it), so taking the word leaves 0.
  const uint64_t word = page->deferred.exchange(0, std::memory_order_acquire);
  const uint32_t count = Heap_deferred_count(word);
  // Only the batch blocks are read here; the blocks they name are written
  // once each, independently, to join the free list.
  void* list = page->free_list;
  for (auto* batch = static_cast<HeapBatch*>(Heap_deferred_head(page, word)); batch;) {
    HeapBatch* next = batch->next;
    const uint64_t n = batch->count;
    for (uint64_t i = 0; i < n; ++i) {
      void* block = batch->blocks[i];
      *static_cast<void**>(block) = list;
      list = block;
    }
    *reinterpret_cast<void**>(batch) = list;
    list = batch;
    batch = next;
  }
  page->free_list = list;
  page->used = static_cast<uint16_t>(page->used > count ? page->used - count : 0);
  return count;
}

void Heap_collect_remote(ThreadHeap* heap) {
  auto* batch = static_cast<HeapBatch*>(heap->remote_free.exchange(nullptr, std::memory_order_acquire));
  while (batch) {
    // Read the batch before its own block is freed: that free may release the page.
    HeapBatch* next = batch->next;
    HeapPage* page = Heap_page_of(batch);
    const uint64_t n = batch->count;
    for (uint64_t i = 0; i < n; ++i) Heap_free_local(heap, page, batch->blocks[i]);
    Heap_free_local(heap, page, batch);
    batch = next;
  }
}

void Heap_settle_page(ThreadHeap* heap, HeapPage* page) {
  if (page->page_state == kPageFull) {
    ListUnlink(&heap->full, page);
    uint64_t word = page->deferred.load(std::memory_order_relaxed);
    while ((word & kDeferredFullTag) &&
           !page->deferred.compare_exchange_weak(word, word & ~kDeferredFullTag, std::memory_order_relaxed,
                                                 std::memory_order_relaxed)) {
    }
    page->page_state = kPagePartial;
    ListPush(&heap->partial[page->class_index], page);
  }
  if (page->used == 0 && page->page_state == kPagePartial) {
    ListUnlink(&heap->partial[page->class_index], page);
    page->page_state = kPageNone;
    Heap_span_release(heap, page);
  }
}

void Heap_free_remote(ThreadHeap* heap, void* block) {
  HeapPage* page = Heap_page_of(block);
  switch (page->tag) {
    case kHeapTagSmall: {
      if (heap && page->owner_key == reinterpret_cast<uint64_t>(heap)) {
        Heap_free_local(heap, page, block);
        return;
      }
      if (heap) {
        Heap_outbox_put(heap, page, block);
        return;
      }
      auto* batch = static_cast<HeapBatch*>(block);
      batch->count = 0;
      Heap_publish_batch(page, batch);
      return;
    }
    case kHeapTagLarge:
      Heap_free_large(page);
      return;
    default:
      Heap_bad_pointer(block);
  }
}

void Heap_publish_batch(HeapPage* page, HeapBatch* batch) {
  const uint64_t blocks = batch->count + 1;
  uint64_t word = page->deferred.load(std::memory_order_relaxed);
  for (;;) {
    if ((word & kDeferredTagMask) == kDeferredFullTag) {
      // The owner parked this page; only its remote-free stack is watched.
      if (!page->deferred.compare_exchange_weak(word, word & ~kDeferredTagMask, std::memory_order_relaxed,
                                                std::memory_order_relaxed))
        continue;
      ThreadHeap* owner = page->owner_heap;
      void* top = owner->remote_free.load(std::memory_order_relaxed);
      do {
        batch->next = static_cast<HeapBatch*>(top);
      } while (!owner->remote_free.compare_exchange_weak(top, batch, std::memory_order_release,
                                                         std::memory_order_relaxed));
      return;
    }
    batch->next = static_cast<HeapBatch*>(Heap_deferred_head(page, word));
    if (page->deferred.compare_exchange_weak(
            word, Heap_deferred_word(page, batch, Heap_deferred_count(word) + blocks, word & kDeferredTagMask),
            std::memory_order_release, std::memory_order_relaxed))
      return;
  }
}

void Heap_bad_pointer(const void* p) {
  (void)p;
  Os_fatal("engine heap: a block that was not allocated by the engine heap was freed or resized");
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
