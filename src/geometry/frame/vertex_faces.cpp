// Point-to-face lists in the thread scratch. Big meshes take the parallel
// bucket pass, which lists the same faces in the same order.
#include "geometry/frame/meshops_frame.h"
#include "geometry/frame/point_lists.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMinCorners = 65536;
constexpr uint64_t kParallelMinPoints = 4096;

}  // namespace

int MeshOps_vertex_faces(const Geometry* g, uint64_t n, const uint32_t** offsets, const uint32_t** faces) {
  if (offsets) *offsets = nullptr;
  if (faces) *faces = nullptr;
  if (!g || !offsets || !faces) return 0;
  const uint64_t face_count = Geometry_face_count(g);
  const uint64_t corners = g->corner_points.count;
  if (n >= UINT32_MAX || corners >= UINT32_MAX) return 0;
  MeshOpsScratch* s = MeshOps_thread_scratch();
  if (!Heap_reserve_doubling(&s->point_offsets, &s->point_offsets_capacity, n + 1) ||
      !Heap_reserve_doubling(&s->face_list, &s->face_list_capacity, corners ? corners : 1)) {
    return 0;
  }
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  // Face f of an all-triangle mesh owns corners 3f..3f+2: no offsets to read.
  const bool triangles = MeshOps_implicit_face_size(g) == 3;
  auto visit = [&](uint64_t lo, uint64_t hi, auto&& emit) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t start = static_cast<uint32_t>(3 * f);
      const uint32_t k = triangles ? 3 : MeshOps_face_corners(g, f, &start);
      for (uint32_t i = 0; i < k; ++i) {
        const uint32_t p = cp[start + i];
        if (p < n) emit(p, static_cast<uint32_t>(f));
      }
    }
  };
  const bool parallel =
      corners >= kParallelMinCorners && n >= kParallelMinPoints && face_count > 0 && !Parallel_is_serial();
  if (!parallel || !Heap_reserve_doubling(&s->pairs, &s->pairs_capacity, corners) ||
      !PointLists_build_bucketed(face_count, n, s->pairs, s->point_offsets, s->face_list, visit)) {
    PointLists_build_serial(face_count, n, s->point_offsets, s->face_list, visit);
  }
  *offsets = s->point_offsets;
  *faces = s->face_list;
  return 1;
}

}  // namespace brim
