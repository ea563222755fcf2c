// Neighbours across edges and projection records for the seeded
// closest-point walk.
//
// An edge is found twice, once from each triangle, so each corner slot is
// filed under the smaller point of its opposite edge; within a point's list
// the slots of one edge then sit together once sorted by the other end.
// Where two slots share an edge they become each other's neighbour (only
// the first two, for edges shared by more). The lists are filled in
// whatever order the pool gets to them; sorting by (other end, slot) makes
// the result the same on every run.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"

namespace brim {

namespace {

constexpr uint64_t kTriangleGrain = 2048;
constexpr uint64_t kSlotGrain = 16384;
constexpr uint64_t kPointGrain = 1024;
constexpr uint64_t kPointScanChunk = 65536;
constexpr uint32_t kStackKeys = 64;
constexpr uint32_t kInsertionSortMax = 16;

struct AdjacencyJob {
  const uint32_t* tri;
  uint64_t triangles;
  uint64_t point_count;
  const float* x;
  const float* y;
  const float* z;
  float* records;
  int32_t* adjacency;
  uint32_t* offsets;  // per point: slot count, then start of its list; one more entry for the total
  uint32_t* cursor;   // per point: next free position of its list
  uint32_t* slots;    // the lists
  uint32_t failed;    // a list could not get its sort buffer
};

// Ends of the edge facing corner k of triangle t, smaller point first.
// False for an edge that cannot be shared: a missing or repeated point.
inline bool OppositeEdge(const AdjacencyJob* j, uint64_t t, uint32_t k, uint32_t* lo, uint32_t* hi) {
  const uint32_t a = j->tri[3 * t + (k + 1) % 3];
  const uint32_t b = j->tri[3 * t + (k + 2) % 3];
  if (a >= j->point_count || b >= j->point_count || a == b) return false;
  *lo = a < b ? a : b;
  *hi = a < b ? b : a;
  return true;
}

void FillRecord(const AdjacencyJob* j, uint64_t t) {
  const uint32_t i0 = j->tri[3 * t], i1 = j->tri[3 * t + 1], i2 = j->tri[3 * t + 2];
  if (i0 >= j->point_count || i1 >= j->point_count || i2 >= j->point_count) return;
  float* r = j->records + kTriangleRecordFloats * t;
  const float p0[3] = {j->x[i0], j->y[i0], j->z[i0]};
  const float e1[3] = {j->x[i1] - p0[0], j->y[i1] - p0[1], j->z[i1] - p0[2]};
  const float e2[3] = {j->x[i2] - p0[0], j->y[i2] - p0[1], j->z[i2] - p0[2]};
  for (int k = 0; k < 3; ++k) {
    r[k] = p0[k];
    r[3 + k] = e1[k];
    r[6 + k] = e2[k];
  }
  // The Gram determinant in double: in single precision it cancels to zero
  // or below for slivers that still have a usable plane.
  const double d11 = double{e1[0]} * e1[0] + double{e1[1]} * e1[1] + double{e1[2]} * e1[2];
  const double d12 = double{e1[0]} * e2[0] + double{e1[1]} * e2[1] + double{e1[2]} * e2[2];
  const double d22 = double{e2[0]} * e2[0] + double{e2[1]} * e2[1] + double{e2[2]} * e2[2];
  const double det = d11 * d22 - d12 * d12;
  const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  if (!(std::fabs(det) > 1e-30) || !(n2 > 1e-30f)) return;
  r[9] = static_cast<float>(d22 / det);
  r[10] = static_cast<float>(-d12 / det);
  r[11] = static_cast<float>(d11 / det);
  if (n2 >= 1e-12f) {
    const float inv = 1.0f / std::sqrt(n2);
    for (int k = 0; k < 3; ++k) r[12 + k] = n[k] * inv;
  }
  r[15] = 1.0f;
}

inline uint32_t HigherPoint(const AdjacencyJob* j, uint32_t slot) {
  const uint32_t a = j->tri[slot - slot % 3 + (slot % 3 + 1) % 3];
  const uint32_t b = j->tri[slot - slot % 3 + (slot % 3 + 2) % 3];
  return a < b ? b : a;
}

void LinkPoint(AdjacencyJob* j, uint64_t p) {
  const uint32_t begin = j->offsets[p], end = j->offsets[p + 1];
  const uint32_t m = end - begin;
  if (m < 2) return;
  uint64_t stack_keys[kStackKeys];
  uint64_t* keys = stack_keys;
  if (m > kStackKeys) {
    keys = static_cast<uint64_t*>(Heap_alloc(sizeof(uint64_t) * m));
    if (!keys) {
      __atomic_store_n(&j->failed, 1u, __ATOMIC_RELAXED);
      return;
    }
  }
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t slot = j->slots[begin + i];
    keys[i] = (uint64_t{HigherPoint(j, slot)} << 32) | slot;
  }
  if (m <= kInsertionSortMax) {
    for (uint32_t i = 1; i < m; ++i) {
      const uint64_t k = keys[i];
      uint32_t at = i;
      for (; at > 0 && keys[at - 1] > k; --at) keys[at] = keys[at - 1];
      keys[at] = k;
    }
  } else {
    std::sort(keys, keys + m);
  }
  for (uint32_t i = 0; i + 1 < m; ++i) {
    const bool run_start = i == 0 || (keys[i] >> 32) != (keys[i - 1] >> 32);
    if (!run_start || (keys[i] >> 32) != (keys[i + 1] >> 32)) continue;
    const uint32_t s0 = static_cast<uint32_t>(keys[i]), s1 = static_cast<uint32_t>(keys[i + 1]);
    j->adjacency[s0] = static_cast<int32_t>(s1 / 3);
    j->adjacency[s1] = static_cast<int32_t>(s0 / 3);
  }
  if (keys != stack_keys) Heap_free(keys);
}

}  // namespace

int TriangleAdjacency_build(const IntArray* tri_points, const VectorArray* positions, IntArray* adjacency,
                            FloatArray* records) {
  PodArray_free(AsPod(adjacency));
  PodArray_free(AsPod(records));
  const uint64_t entries = tri_points && tri_points->data ? tri_points->count : 0;
  const uint64_t n = entries / 3;
  if (entries < 3 || entries % 3 != 0 || n > kTriangleAdjacencyMaxTriangles) return 1;
  if (!IntArray_fill(adjacency, 3 * n, -1) || !FloatArray_zeros(records, kTriangleRecordFloats * n)) {
    PodArray_free(AsPod(adjacency));
    PodArray_free(AsPod(records));
    return 0;
  }

  const uint64_t point_count = VectorArray_length(positions);
  AdjacencyJob job{};
  job.tri = reinterpret_cast<const uint32_t*>(tri_points->data);
  job.triangles = n;
  job.point_count = positions && positions->x.data && positions->y.data && positions->z.data ? point_count : 0;
  if (job.point_count) {
    job.x = positions->x.data;
    job.y = positions->y.data;
    job.z = positions->z.data;
  }
  job.records = records->data;
  job.adjacency = adjacency->data;
  HeapScope scope;
  job.offsets = scope.calloc_array<uint32_t>(job.point_count + 1);
  job.cursor = scope.alloc_array<uint32_t>(job.point_count + 1);
  if (!job.offsets || !job.cursor) {
    PodArray_free(AsPod(adjacency));
    return 1;
  }

  AdjacencyJob* j = &job;
  Parallel_for(0, n, kTriangleGrain, [j](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      FillRecord(j, t);
      for (uint32_t k = 0; k < 3; ++k) {
        uint32_t a, b;
        if (OppositeEdge(j, t, k, &a, &b)) __atomic_fetch_add(&j->offsets[a], 1u, __ATOMIC_RELAXED);
      }
    }
  });

  // Counts become list starts; 3n < 2^32 keeps every offset in 32 bits.
  const uint32_t total = Parallel_exclusive_scan(job.offsets, job.point_count, kPointScanChunk);
  job.offsets[job.point_count] = total;
  std::memcpy(job.cursor, job.offsets, sizeof(uint32_t) * (job.point_count + 1));
  job.slots = scope.alloc_array<uint32_t>(uint64_t{total} + 1);
  if (!job.slots) {
    PodArray_free(AsPod(adjacency));
    return 1;
  }
  // Slots land in their lists in any order; LinkPoint sorts each list.
  Parallel_for(0, 3 * n, kSlotGrain, [j](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t s = lo; s < hi; ++s) {
      uint32_t a, b;
      if (!OppositeEdge(j, s / 3, static_cast<uint32_t>(s % 3), &a, &b)) continue;
      const uint32_t at = __atomic_fetch_add(&j->cursor[a], 1u, __ATOMIC_RELAXED);
      j->slots[at] = static_cast<uint32_t>(s);
    }
  });
  Parallel_for(0, job.point_count, kPointGrain, [j](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) LinkPoint(j, p);
  });
  if (job.failed) PodArray_free(AsPod(adjacency));
  return 1;
}

int Triangle_indices_in_range(const IntArray* indices, uint64_t point_count) {
  if (!indices || !indices->data) return 1;
  const uint32_t* p = reinterpret_cast<const uint32_t*>(indices->data);
  uint32_t largest = 0;
  for (uint64_t i = 0; i < indices->count; ++i) largest = std::max(largest, p[i]);
  return indices->count == 0 || largest < point_count;
}

}  // namespace brim
