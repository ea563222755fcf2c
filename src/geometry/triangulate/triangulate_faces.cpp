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
// Triangle and quad meshes: fewer faces than this stay on the caller.
constexpr uint64_t kQuadSerialBelow = 512;
constexpr uint64_t kQuadGrain = 256;

// Sizes of the faces: 1 when every face has exactly 3 corners, 2 when each
// has 3 or 4, 0 otherwise (some face below 3 or above 4).
int Tri_quad_layout(const Geometry* g, uint64_t faces) {
  const uint32_t packed = MeshOps_implicit_face_size(g);
  if (packed == 3) return 1;
  if (packed == 4) return 2;
  bool quads = false;
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    if (n != 3 && n != 4) return 0;
    quads = quads || n == 4;
  }
  return quads ? 2 : 1;
}

// Triangles and quads only, method 0 or 1: face f's triangles start at
// entry 3 (offset[f] - 2f), so no running sum is needed.
IntArray Tri_quad_fast_path(const Geometry* g, uint64_t faces, int method, int flag) {
  IntArray out{nullptr, 0, 0};
  const uint64_t corners = g->corner_points.count;
  if (corners < 2 * faces || !PodArray_resize(AsPod(&out), 3 * (corners - 2 * faces))) return out;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  Parallel_for_from(kQuadSerialBelow, 0, faces, kQuadGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      int32_t* dst = out.data + 3 * (uint64_t{s} - 2 * f);
      uint32_t local[6] = {0, 1, 2, 0, 2, 3};
      if (n == 4 && method == 1) MeshOps_quad_fold_split(&g->positions, cp + s, local);
      for (uint32_t i = 0; i < 3 * (n - 2); ++i) {
        dst[i] = static_cast<int32_t>(flag ? s + local[i] : cp[s + local[i]]);
      }
    }
  });
  return out;
}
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
    MeshOps_triangulate_polygon_fast(&g->positions, ids_, n, tris_);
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
  if (!selection && g->corner_points.data) {
    const int layout = Tri_quad_layout(g, faces);
    if (layout == 1) {
      const bool ok = flag ? IntArray_from_size(&out, g->corner_points.count)
                           : PodArray_copy(AsPod(&g->corner_points), AsPod(&out));
      if (!ok) PodArray_free(AsPod(&out));
      return out;
    }
    if (layout == 2 && (method == 0 || method == 1)) return Tri_quad_fast_path(g, faces, method, flag);
  }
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
