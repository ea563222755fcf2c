// The mesh operations' per-thread scratch buffers.
#include "geometry/frame/meshops_frame.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

struct ScratchOwner {
  MeshOpsScratch s{};
  ~ScratchOwner() {
    Heap_free(s.point_offsets);
    Heap_free(s.face_list);
    Heap_free(s.pairs);
    for (float* f : s.face_floats) Heap_free(f);
  }
};

MeshOpsScratch* Scratch() { return &OsThreadObject<ScratchOwner>::get()->s; }

}  // namespace

MeshOpsScratch* MeshOps_thread_scratch() { return Scratch(); }

int MeshOps_reserve_face_scratch(uint64_t n) {
  MeshOpsScratch* s = Scratch();
  // The six grow together from one recorded capacity, so a failure part-way
  // leaves the grown ones larger than recorded, which is harmless.
  uint64_t grown = s->face_floats_capacity;
  for (float*& f : s->face_floats) {
    grown = s->face_floats_capacity;
    if (!Heap_reserve_doubling(&f, &grown, n)) return 0;
  }
  s->face_floats_capacity = grown;
  return 1;
}

}  // namespace brim
