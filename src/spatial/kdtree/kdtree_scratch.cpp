// The queries' per-thread scratch buffers: grown on demand, never shrunk,
// returned to the engine heap when their thread ends.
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
  if (buf->data && need <= buf->capacity) return buf->data;
  uint64_t cap = buf->data && buf->capacity ? buf->capacity : initial;
  while (cap < need) {
    if (cap > (UINT64_MAX >> 1)) return nullptr;
    cap *= 2;
  }
  if (cap > SIZE_MAX / size) return nullptr;
  void* p = Heap_realloc(buf->data, cap * size);
  if (!p) return nullptr;
  buf->data = p;
  buf->capacity = cap;
  return p;
}

}  // namespace brim
