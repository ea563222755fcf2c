// Scratch of the queries, one set per thread: it grows when a query needs
// more, never shrinks, and goes back to the heap when the thread exits.
#include "runtime/os/os.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

struct ScratchSlot {
  KdScratch s{};
  ~ScratchSlot() {
    PodArray_free(&s.heap);
    PodArray_free(&s.counts);
    PodArray_free(&s.keys);
    PodArray_free(&s.radix);
  }
};

}  // namespace

KdScratch* Kd_thread_scratch() { return &OsThreadObject<ScratchSlot>::get()->s; }

void* Kd_scratch_reserve(PodArray* buf, uint64_t need, uint64_t initial, size_t size) {
  if (!Heap_reserve_doubling(&buf->data, &buf->capacity, need ? need : 1, size, initial)) return nullptr;
  return buf->data;
}

}  // namespace brim
