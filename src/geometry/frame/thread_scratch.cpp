// The mesh operations' per-thread scratch buffers.
#include "geometry/topology/edge_topology.h"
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
    Heap_free(s.counters);
    Heap_free(s.pairs);
    for (float* f : s.face_floats) Heap_free(f);
  }
};

MeshOpsScratch* Scratch() { return &OsThreadObject<ScratchOwner>::get()->s; }

}  // namespace

MeshOpsScratch* MeshOps_thread_scratch() { return Scratch(); }

int MeshOps_reserve_face_scratch(uint64_t n) {
  MeshOpsScratch* s = Scratch();
  if (s->face_floats_capacity >= n) return 1;
  if (n > SIZE_MAX / sizeof(float)) return 0;
  // All six grow together, so a failure part-way leaves the grown ones
  // larger than the recorded capacity, which is harmless.
  for (float*& f : s->face_floats) {
    void* p = Heap_realloc(f, n * sizeof(float));
    if (!p) return 0;
    f = static_cast<float*>(p);
  }
  s->face_floats_capacity = n;
  return 1;
}

}  // namespace brim
