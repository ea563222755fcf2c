// Triangulating only the selected faces; the others are kept whole.
#include <atomic>

#include "geometry/frame/meshops_frame.h"
#include "geometry/triangulate/triangulate.h"
#include "geometry/triangulate/triangulate_polygon.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Rebuilds the corner and face lists in two parallel passes over the faces. The first pass counts
// the slots and output faces each face needs, and running sums turn those counts into start
// positions. The second pass writes each face into its own stretch of the three outputs, so the
// ranges need no locking. A failed allocation, a total too large for int32 or a failed range frees
// all three outputs and gives 0.
constexpr uint64_t kFaceGrain = 512;

// Where each face's output goes, and the three outputs.
struct SelectedOutput {
  const Geometry* g;
  const uint8_t* mask;
  const uint64_t* slot_start;  // per face, face count + 1
  const uint64_t* face_start;
  int method;
  // Holds corner numbers of g, not point numbers.
  int32_t* slots;
  int32_t* offsets;
  int32_t* sources;
};

// Both passes must decide through this one test, or the counts would not match what is written.
// Requiring 3 corners also keeps the unsigned n - 2 from wrapping.
inline bool Split(const uint8_t* mask, uint64_t f, uint32_t n) { return n >= 3 && mask[f]; }

// Writes the faces [lo, hi); false when a large face's work lists cannot be
// allocated.
bool Selected_range(const SelectedOutput& j, uint64_t lo, uint64_t hi) {
  // Methods other than 0 and 2 project.
  const int how = j.method == 0 || j.method == 2 ? j.method : 1;
  FaceTriangulator face;
  for (uint64_t f = lo; f < hi; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(j.g, f, &s);
    int32_t* slot = j.slots + j.slot_start[f];
    const uint64_t out_face = j.face_start[f];
    if (!Split(j.mask, f, n)) {
      for (uint32_t i = 0; i < n; ++i) slot[i] = static_cast<int32_t>(s + i);
      // Each face writes only its end offset; its start is the end written by the face before, or
      // offsets[0] for the first.
      j.offsets[out_face + 1] = static_cast<int32_t>(j.slot_start[f] + n);
      j.sources[out_face] = static_cast<int32_t>(f);
      continue;
    }
    if (!face.run(j.g, s, n, how)) return false;
    const uint32_t* tris = face.tris();
    for (uint32_t t = 0; t + 2 < n; ++t) {
      // The triangulator numbers corners from 0 within the face, so s turns them into mesh
      // corners.
      for (uint32_t k = 0; k < 3; ++k) slot[3 * t + k] = static_cast<int32_t>(s + tris[3 * t + k]);
      // A quad with slot_start 10 and face_start 4 writes offsets[5] = 13 and offsets[6] = 16.
      j.offsets[out_face + t + 1] = static_cast<int32_t>(j.slot_start[f] + 3 * (t + 1));
      j.sources[out_face + t] = static_cast<int32_t>(f);
    }
  }
  return true;
}

}  // namespace

int MeshOps_triangulate_selected_faces(const Geometry* g, int method, const IntArray* selection, IntArray* slots,
                                       IntArray* face_offsets, IntArray* source_faces) {
  if (!slots || !face_offsets || !source_faces) return 0;
  // Emptied before the inputs are checked, so a null g or selection leaves no stale results.
  PodArray_free(AsPod(slots));
  PodArray_free(AsPod(face_offsets));
  PodArray_free(AsPod(source_faces));
  if (!g || !selection) return 0;
  const uint64_t faces = Geometry_face_count(g);
  uint8_t* mask = MeshOps_face_mask(faces, selection);
  HeapScope scope;
  uint64_t* slot_start = scope.alloc_array<uint64_t>(faces + 1);
  uint64_t* face_start = scope.alloc_array<uint64_t>(faces + 1);
  bool ok = mask && slot_start && face_start;
  if (ok) {
    // Slots and output faces per face, then their running sums.
    Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        uint32_t s = 0;
        const uint32_t n = MeshOps_face_corners(g, f, &s);
        const bool split = Split(mask, f, n);
        slot_start[f] = split ? 3ull * (n - 2) : n;
        face_start[f] = split ? n - 2 : 1;
      }
    });
    // The scan's total goes in the extra last entry. A kept triangle followed by a selected quad
    // counts 3 and 6, giving starts 0 and 3 and total 9.
    const uint64_t slot_total = slot_start[faces] = Parallel_exclusive_scan(slot_start, faces, 0);
    const uint64_t face_total = face_start[faces] = Parallel_exclusive_scan(face_start, faces, 0);
    // Offsets and slots are stored as int32, so a larger total is refused before anything is
    // resized.
    ok = slot_total <= 0x7fffffffull && PodArray_resize(AsPod(slots), slot_total) &&
         PodArray_resize(AsPod(face_offsets), face_total + 1) && PodArray_resize(AsPod(source_faces), face_total);
    if (ok) {
      const SelectedOutput j{g,      mask,        slot_start,         face_start,
                             method, slots->data, face_offsets->data, source_faces->data};
      j.offsets[0] = 0;
      std::atomic<uint32_t> failed{0};
      Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
        // Other ranges still run to their end; the flag is read only after the loop.
        if (!Selected_range(j, lo, hi)) failed.store(1, std::memory_order_relaxed);
      });
      ok = failed.load() == 0;
    }
  }
  Heap_free(mask);
  if (!ok) {
    PodArray_free(AsPod(slots));
    PodArray_free(AsPod(face_offsets));
    PodArray_free(AsPod(source_faces));
  }
  return ok ? 1 : 0;
}

}  // namespace brim
