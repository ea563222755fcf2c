// Corners of each point, by atomic counting and scattering, then sorted.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kCornerGrain = 8192;
constexpr uint64_t kSortGrain = 2048;
constexpr uint32_t kInsertionSortMax = 32;

struct CornerJob {
  const uint32_t* cp;
  uint64_t points;
  uint32_t* counts;  // offsets + 1 during counting
  uint32_t* cursor;
  uint32_t* corners;
  std::atomic<uint32_t> error;
};

inline uint32_t Atomic_add(uint32_t* slot) { return __atomic_fetch_add(slot, 1u, __ATOMIC_RELAXED); }

void Count_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CornerJob& j = *static_cast<CornerJob*>(ctx);
  bool bad = false;
  for (uint64_t c = lo; c < hi; ++c) {
    const uint32_t p = j.cp[c];
    if (p < j.points) {
      Atomic_add(&j.counts[p]);
    } else {
      bad = true;
    }
  }
  if (bad) j.error.store(1, std::memory_order_relaxed);
}

void Scatter_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CornerJob& j = *static_cast<CornerJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    const uint32_t p = j.cp[c];
    if (p < j.points) j.corners[Atomic_add(&j.cursor[p])] = static_cast<uint32_t>(c);
  }
}

struct SortJob {
  const uint32_t* off;
  uint32_t* corners;
};

void Sort_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const SortJob& j = *static_cast<const SortJob*>(ctx);
  for (uint64_t p = lo; p < hi; ++p) {
    uint32_t* a = j.corners + j.off[p];
    const uint32_t n = j.off[p + 1] - j.off[p];
    if (n <= kInsertionSortMax) {
      for (uint32_t i = 1; i < n; ++i) {
        const uint32_t v = a[i];
        uint32_t k = i;
        for (; k > 0 && a[k - 1] > v; --k) a[k] = a[k - 1];
        a[k] = v;
      }
    } else {
      std::sort(a, a + n);
    }
  }
}

}  // namespace

void MeshOps_vertex_corners_clear(VertexCorners* vc) {
  if (!vc) return;
  Heap_free(vc->offsets);
  Heap_free(vc->corners);
  Heap_free(vc->cursor);
  std::memset(vc, 0, sizeof(*vc));
}

void MeshOps_vertex_corners_free(VertexCorners* vc) {
  if (!vc) return;
  MeshOps_vertex_corners_clear(vc);
  Heap_free(vc);
}

int MeshOps_vertex_corners_build(const Geometry* g, VertexCorners* vc) {
  if (!vc) return 0;
  std::memset(vc, 0, sizeof(*vc));
  const uint64_t points = VectorArray_length(g ? &g->positions : nullptr);
  const uint64_t corners = g ? g->corner_points.count : 0;
  if (points == 0 || corners == 0 || corners > 0x7fffffffull || !g->corner_points.data) return 0;
  vc->offsets = static_cast<uint32_t*>(Heap_calloc(points + 1, sizeof(uint32_t)));
  vc->corners = static_cast<uint32_t*>(Heap_alloc(corners * sizeof(uint32_t)));
  vc->cursor = static_cast<uint32_t*>(Heap_alloc(points * sizeof(uint32_t)));
  if (!vc->offsets || !vc->corners || !vc->cursor) {
    MeshOps_vertex_corners_clear(vc);
    return 0;
  }
  vc->corner_points = g->corner_points.data;
  vc->point_count = points;
  vc->corner_count = corners;

  CornerJob j{reinterpret_cast<const uint32_t*>(g->corner_points.data), points, vc->offsets + 1, vc->cursor,
              vc->corners, {0}};
  Parallel_for(0, corners, kCornerGrain, Count_body, &j);
  for (uint64_t p = 0; p < points; ++p) vc->offsets[p + 1] += vc->offsets[p];
  std::memcpy(vc->cursor, vc->offsets, points * sizeof(uint32_t));
  Parallel_for(0, corners, kCornerGrain, Scatter_body, &j);
  SortJob s{vc->offsets, vc->corners};
  Parallel_for(0, points, kSortGrain, Sort_body, &s);
  vc->error = j.error.load(std::memory_order_relaxed);
  return 1;
}

}  // namespace brim
