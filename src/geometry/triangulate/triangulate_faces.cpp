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
// The ids of the faces [lo, hi) from out + 3 x first[f] on; false when a
// large face's work lists cannot be allocated. Methods other than 1 and 2
// fan.
bool Triangulate_range(const Geometry* g, const uint64_t* first, int method, int flag, int32_t* out, uint64_t lo,
                       uint64_t hi) {
  const int how = method == 1 || method == 2 ? method : 0;
  FaceTriangulator face;
  for (uint64_t f = lo; f < hi; ++f) {
    if (first[f + 1] == first[f]) continue;
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (!face.run(g, s, n, how)) return false;
    const uint32_t* ids = face.ids();
    const uint32_t* tris = face.tris();
    int32_t* dst = out + 3 * first[f];
    for (uint32_t i = 0; i < 3 * (n - 2); ++i) {
      dst[i] = static_cast<int32_t>(flag ? s + tris[i] : ids[tris[i]]);
    }
  }
  return true;
}

}  // namespace

FaceTriangulator::~FaceTriangulator() { Heap_free(block_); }

bool FaceTriangulator::run(const Geometry* g, uint32_t s, uint32_t n, int method) {
  ids_ = small_ids_;
  tris_ = small_tris_;
  if (n > kStackCorners) {
    if (n > block_corners_) {
      uint32_t* grown = static_cast<uint32_t*>(Heap_alloc_array(4ull * n, sizeof(uint32_t)));
      if (!grown) return false;
      Heap_free(block_);
      block_ = grown;
      block_corners_ = n;
    }
    ids_ = block_;
    tris_ = block_ + n;
  }
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  for (uint32_t i = 0; i < n; ++i) ids_[i] = cp[s + i];
  if (method == 1) {
    MeshOps_triangulate_polygon_projected(&g->positions, ids_, n, tris_);
  } else if (method == 2) {
    MeshOps_triangulate_polygon(&g->positions, ids_, n, tris_);
  } else {
    MeshOps_triangulate_polygon_fan(n, tris_);
  }
  return true;
}

IntArray MeshOps_triangulate_faces(const Geometry* g, const IntArray* selection, int method, int flag) {
  IntArray out{nullptr, 0, 0};
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return out;
  uint8_t* mask = nullptr;
  if (selection) {
    mask = MeshOps_face_mask(faces, selection);
    if (!mask) return out;
  }
  HeapScope scope;
  uint64_t* first = scope.alloc_array<uint64_t>(faces + 1);
  if (!first) {
    Heap_free(mask);
    return out;
  }
  // Triangles per face, then their running sum: each face's first triangle.
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      first[f] = n >= 3 && (!mask || mask[f]) ? n - 2 : 0;
    }
  });
  const uint64_t triangles = Parallel_exclusive_scan(first, faces, 0);
  first[faces] = triangles;
  bool ok = triangles > 0 && 3 * triangles <= UINT32_MAX && PodArray_resize(AsPod(&out), 3 * triangles);
  if (ok) {
    std::atomic<uint32_t> failed{0};
    Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      if (!Triangulate_range(g, first, method, flag, out.data, lo, hi)) failed.store(1, std::memory_order_relaxed);
    });
    ok = failed.load() == 0;
  }
  if (!ok) PodArray_free(AsPod(&out));
  Heap_free(mask);
  return out;
}

}  // namespace brim
