// The queries' per-thread scratch buffers: grown on demand, never shrunk,
// returned to the engine heap when their thread ends.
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

thread_local ScratchSlot t_kd_scratch;

}  // namespace

KdScratch* Kd_thread_scratch() { return &t_kd_scratch.s; }

void* Kd_scratch_reserve(PodArray* buf, uint64_t need, uint64_t initial, size_t size) {
  if (!Heap_reserve_doubling(&buf->data, &buf->capacity, need ? need : 1, size, initial)) return nullptr;
  return buf->data;
}

}  // namespace brim
