// Foreign frees gathered into batches before they go home. The first block
// this thread frees into a page of another heap becomes the batch; the next
// ones of that page are only named in it, so their memory is not written
// here and stays in whichever cache last held it, and the page's deferred
// word is swapped once per batch. A batch goes home when it is full, when
// its class slot is wanted by another page, and whenever this thread
// refills a class, goes idle, trims or ends; until then its blocks still
// count as used in their page.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include "runtime/heap/heap_internal.h"

namespace brim {

namespace {

void Send(ThreadHeap* heap, unsigned k) {
  HeapOutbox& box = heap->outbox[k];
  Heap_publish_batch(box.page, box.batch);
  box.page = nullptr;
  heap->outbox_bits &= ~(uint64_t{1} << k);
}

}  // namespace

void Heap_outbox_put(ThreadHeap* heap, HeapPage* page, void* block) {
  const unsigned k = page->class_index;
  HeapOutbox& box = heap->outbox[k];
  if (box.page == page && box.room) {
    HeapBatch* batch = box.batch;
    batch->blocks[batch->count++] = block;
    if (--box.room == 0) Send(heap, k);
    return;
  }
  if (box.page) Send(heap, k);
  auto* batch = static_cast<HeapBatch*>(block);
  batch->count = 0;
  uint32_t room = kHeapClassSize[k] / sizeof(void*) - 2;
  if (room > kHeapBatchMost) room = kHeapBatchMost;
  if (room == 0) {
    // A 16-byte block names nothing else: it goes home alone.
    Heap_publish_batch(page, batch);
    return;
  }
  box.page = page;
  box.batch = batch;
  box.room = room;
  heap->outbox_bits |= uint64_t{1} << k;
}

void Heap_outbox_flush(ThreadHeap* heap) {
  while (const uint64_t bits = heap->outbox_bits) Send(heap, static_cast<unsigned>(__builtin_ctzll(bits)));
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
