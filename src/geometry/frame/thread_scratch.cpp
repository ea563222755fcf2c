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
    Heap_free(s.face_floats[0]);
  }
};

MeshOpsScratch* Scratch() { return &OsThreadObject<ScratchOwner>::get()->s; }

}  // namespace

MeshOpsScratch* MeshOps_thread_scratch() { return Scratch(); }

int MeshOps_face_normal_scratch(uint64_t n) {
  MeshOpsScratch* s = Scratch();
  if (n == 0 || (s->face_floats[0] && s->face_floats_capacity >= n)) return 1;
  if (n > UINT64_MAX / (6 * sizeof(float))) return 0;
  // Callers fill what they use, so the old contents need not move over.
  float* block = static_cast<float*>(Heap_alloc(6 * n * sizeof(float)));
  if (!block) return 0;
  Heap_free(s->face_floats[0]);
  for (int k = 0; k < 6; ++k) s->face_floats[k] = block + k * n;
  s->face_floats_capacity = n;
  return 1;
}

}  // namespace brim
