// The parallel split engine: each point groups its corners by key on its
// own, points are numbered in order, then faces are written independently.
#include <atomic>

#include "geometry/optimize/optimize_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kMinCorners = 32768;
constexpr uint64_t kMaxCorners = 0x7fffffffull;
constexpr uint64_t kPointGrain = 512;
constexpr uint64_t kFaceGrain = 512;
constexpr uint32_t kStackKeys = 64;

// The nine fields after the point id decide between corners of one point.
inline bool Same_attributes(const VertexKey& a, const VertexKey& b) {
  for (int i = 1; i < 10; ++i) {
    if (a.v[i] != b.v[i]) return false;
  }
  return true;
}

}  // namespace

int Dedup_parallel(const DedupContext& c, const VertexCorners* lists, bool forced, uint64_t* vertices) {
  if (c.points == 0 || c.corners > kMaxCorners || (!forced && c.corners < kMinCorners)) return 0;
  // Points group all their corners, so a corner outside every real face
  // would become a vertex no triangle uses; such meshes go to the serial
  // engine.
  if (c.face_corners != c.corners) return 0;
  DedupCornerLists own;
  if (!own.take(c, lists)) return -1;
  lists = own.lists;

  HeapScope scope;
  uint32_t* local = scope.alloc_array<uint32_t>(c.corners);         // key index of each corner within its point
  uint32_t* reps = scope.alloc_array<uint32_t>(c.corners);          // per point slice: first corner of each key
  uint64_t* first = scope.alloc_array<uint64_t>(c.points + 1);      // unique keys, then first vertex, per point
  uint64_t* starts = scope.alloc_array<uint64_t>(c.faces + 1);
  if (!local || !reps || !first || !starts) return -1;
  if (!Dedup_face_starts(c, starts)) return -1;

  const uint32_t* offsets = lists->offsets;
  const uint32_t* corners = lists->corners;
  std::atomic<uint32_t> failed{0};
  Parallel_for(0, c.points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    VertexKey stack_keys[kStackKeys];
    for (uint64_t p = lo; p < hi; ++p) {
      const uint32_t a = offsets[p], b = offsets[p + 1];
      VertexKey* keys = stack_keys;
      HeapScope point_scope;
      if (b - a > kStackKeys && !(keys = point_scope.alloc_array<VertexKey>(b - a))) {
        failed.store(1, std::memory_order_relaxed);
        first[p] = 0;
        continue;
      }
      uint32_t unique = 0;
      for (uint32_t i = a; i < b; ++i) {
        const uint32_t corner = corners[i];
        const VertexKey k = Dedup_key(c, corner);
        uint32_t j = 0;
        while (j < unique && !Same_attributes(keys[j], k)) ++j;
        if (j == unique) {
          keys[unique] = k;
          reps[a + unique] = corner;
          ++unique;
        }
        local[corner] = j;
      }
      first[p] = unique;
    }
  });
  if (failed.load()) return -1;
  const uint64_t total = first[c.points] = Parallel_exclusive_scan(first, c.points, 0);

  Parallel_for(0, c.points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const uint64_t count = first[p + 1] - first[p];
      for (uint64_t j = 0; j < count; ++j) Dedup_emit(c, first[p] + j, reps[offsets[p] + j]);
    }
  });
  uint32_t* out = reinterpret_cast<uint32_t*>(c.out->indices.data);
  Parallel_for(0, c.faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    FaceWork work;
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(c.g, f, &s);
      if (n < 3) continue;
      if (!work.run(c.g, s, n)) {
        failed.store(1, std::memory_order_relaxed);
        return;
      }
      const uint32_t* wound = work.wound();
      uint32_t* dst = out + starts[f];
      for (uint32_t i = 0; i < 3 * (n - 2); ++i) {
        const uint32_t corner = s + wound[i];
        dst[i] = static_cast<uint32_t>(first[c.corner_points[corner]] + local[corner]);
      }
    }
  });
  if (failed.load()) return -1;
  *vertices = total;
  return 1;
}

}  // namespace brim
