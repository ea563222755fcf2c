// Corners of each point, ascending: the corners are visited in order, so
// listing them under their points keeps each list sorted.
#include <atomic>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/frame/point_lists.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Both minimums must be met before the bucketed build is tried. The two builders give identical
// lists, so these values affect speed and memory but not results.
constexpr uint64_t kParallelMinCorners = 65536;
constexpr uint64_t kParallelMinPoints = 4096;

}  // namespace

void MeshOps_vertex_corners_clear(VertexCorners* vc) {
  if (!vc) return;
  Heap_free(vc->offsets);
  Heap_free(vc->corners);
  // Leaves no stale pointers behind; corner_points belongs to the mesh and is only forgotten, not
  // freed.
  std::memset(vc, 0, sizeof(*vc));
}

void MeshOps_vertex_corners_free(VertexCorners* vc) {
  if (!vc) return;
  // Has to run before vc is freed, since it reads the list pointers out of vc.
  MeshOps_vertex_corners_clear(vc);
  Heap_free(vc);
}

int MeshOps_vertex_corners_build(const Geometry* g, VertexCorners* vc) {
  if (!vc) return 0;
  // Done before the checks so that every later failure returns an empty record.
  std::memset(vc, 0, sizeof(*vc));
  const uint64_t points = VectorArray_length(g ? &g->positions : nullptr);
  const uint64_t corners = g ? g->corner_points.count : 0;
  if (points == 0 || corners == 0 || corners > 0x7fffffffull || !g->corner_points.data) return 0;
  HeapScope scope;
  uint32_t* offsets = scope.alloc_array<uint32_t>(points + 1);
  uint32_t* list = scope.alloc_array<uint32_t>(corners);
  if (!offsets || !list) return 0;

  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  // Atomic because the bucketed build may run visit on several threads at once.
  std::atomic<uint32_t> error{0};
  // Builders call this once to count and once to place, so both passes must skip the same corners.
  // Corner points {2, 0, 2} over three points give offsets {0, 1, 1, 3} and corners {1, 0, 2}.
  auto visit = [&](uint64_t lo, uint64_t hi, auto&& emit) {
    bool bad = false;
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = cp[c];
      if (p < points) {
        emit(p, static_cast<uint32_t>(c));
      } else {
        bad = true;
      }
    }
    if (bad) error.store(1, std::memory_order_relaxed);
  };
  const bool parallel = corners >= kParallelMinCorners && points >= kParallelMinPoints && !Parallel_is_serial();
  uint64_t* pairs = parallel ? scope.alloc_array<uint64_t>(corners) : nullptr;
  if (!pairs || !PointLists_build_bucketed(corners, points, pairs, offsets, list, visit)) {
    // Also the fallback when the pairs or the bucket table cannot be allocated; it clears the
    // offsets and starts afresh.
    PointLists_build_serial(corners, points, offsets, list, visit);
  }
  vc->offsets = scope.keep(offsets);
  vc->corners = scope.keep(list);
  vc->corner_points = g->corner_points.data;
  vc->point_count = points;
  // Counts all the mesh's corners, including those left out; the number actually listed is
  // offsets[points].
  vc->corner_count = corners;
  vc->error = error.load(std::memory_order_relaxed);
  return 1;
}

}  // namespace brim
