// The distinct points a face list uses, as an ascending list.
#include "geometry/frame/meshops_frame.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelFrom = 16384;
constexpr uint64_t kFaceGrain = 4096;

}  // namespace

IntArray MeshOps_face_points(const Geometry* g, const IntArray* faces) {
  IntArray out{};
  const uint64_t face_count = Geometry_face_count(g), points = Geometry_point_count(g);
  const IdList ids = Select_ids(faces);
  if (face_count == 0 || points == 0 || ids.count == 0) return out;
  BitArray marks{nullptr, 0, 0};
  if (!BitArray_init_fill(&marks, points, 0)) return out;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  uint16_t* words = marks.words;
  // Listed faces may share points, so words are set with an atomic OR;
  // OR is order-free, so the bits never depend on the split.
  Parallel_for_from(kParallelFrom, 0, ids.count, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t f = ids.ids[i];
      if (f >= face_count) continue;
      uint32_t start = 0;
      const uint32_t n = MeshOps_face_corners(g, f, &start);
      for (uint32_t c = start; c < start + n; ++c) {
        const uint32_t p = cp[c];
        if (p < points) __atomic_fetch_or(words + (p >> 4), static_cast<uint16_t>(1u << (p & 15)), __ATOMIC_RELAXED);
      }
    }
  });
  if (!BitArray_indices(&marks, &out)) PodArray_free(AsPod(&out));
  BitArray_free(&marks);
  return out;
}

}  // namespace brim
