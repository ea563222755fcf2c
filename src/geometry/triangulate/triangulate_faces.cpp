// Triangle ids of every (selected) face by triangulation method, in
// parallel over the faces.
#include <atomic>

#include "geometry/frame/meshops_frame.h"
#include "geometry/triangulate/triangulate.h"
#include "geometry/triangulate/triangulate_polygon.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kFaceGrain = 512;
constexpr uint32_t kStackCorners = 64;

struct FacesJob {
  const Geometry* g;
  const uint8_t* mask;
  const uint64_t* first;  // first triangle of each face
  int method;
  int flag;
  int32_t* out;
  std::atomic<uint32_t> failed;
};

void Faces_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  FacesJob& j = *static_cast<FacesJob*>(ctx);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(j.g->corner_points.data);
  uint32_t small_ids[kStackCorners];
  uint32_t small_tris[3 * kStackCorners];
  for (uint64_t f = lo; f < hi; ++f) {
    if (j.first[f + 1] == j.first[f]) continue;
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(j.g, f, &s);
    uint32_t* ids = small_ids;
    uint32_t* tris = small_tris;
    void* block = nullptr;
    if (n > kStackCorners) {
      block = Heap_alloc(4ull * n * sizeof(uint32_t));
      if (!block) {
        j.failed.store(1, std::memory_order_relaxed);
        return;
      }
      ids = static_cast<uint32_t*>(block);
      tris = ids + n;
    }
    for (uint32_t i = 0; i < n; ++i) ids[i] = cp[s + i];
    if (j.method == 1) {
      MeshOps_triangulate_polygon_projected(&j.g->positions, ids, n, tris);
    } else if (j.method == 2) {
      MeshOps_triangulate_polygon(&j.g->positions, ids, n, tris);
    } else {
      MeshOps_triangulate_polygon_fan(n, tris);
    }
    int32_t* dst = j.out + 3 * j.first[f];
    for (uint32_t i = 0; i < 3 * (n - 2); ++i) {
      dst[i] = static_cast<int32_t>(j.flag ? s + tris[i] : ids[tris[i]]);
    }
    Heap_free(block);
  }
}

}  // namespace

IntArray MeshOps_triangulate_faces(const Geometry* g, const IntArray* selection, int method, int flag) {
  IntArray out{nullptr, 0, 0};
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return out;
  uint8_t* mask = nullptr;
  if (selection) {
    mask = MeshOps_face_mask(faces, selection);
    if (!mask) return out;
  }
  uint64_t* first = static_cast<uint64_t*>(Heap_alloc((faces + 1) * sizeof(uint64_t)));
  if (!first) {
    Heap_free(mask);
    return out;
  }
  first[0] = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    first[f + 1] = first[f] + (n >= 3 && (!mask || mask[f]) ? n - 2 : 0);
  }
  const uint64_t triangles = first[faces];
  bool ok = triangles > 0 && 3 * triangles <= UINT32_MAX && PodArray_resize(AsPod(&out), 3 * triangles);
  if (ok) {
    FacesJob j{g, mask, first, method, flag, out.data, {0}};
    if (faces < kMeshOpsSerialBelow) {
      Faces_body(&j, 0, 0, faces);
    } else {
      Parallel_for(0, faces, kFaceGrain, Faces_body, &j);
    }
    ok = j.failed.load() == 0;
  }
  if (!ok) PodArray_free(AsPod(&out));
  Heap_free(first);
  Heap_free(mask);
  return out;
}

}  // namespace brim
