// The nearest and k-nearest queries, for one point and for batches. A batch
// spreads its queries over the pool and each query writes only its own
// entry or row. A big k-nearest batch is first sorted spatially, so that
// consecutive searches find the same nodes still in cache.
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

constexpr uint64_t kGrain = 8;
constexpr uint32_t kStackHeap = 64;
constexpr uint64_t kSpatialOrderQueries = 131072;

// Room for a heap of k entries: the caller's 64 on the stack, or the
// thread's scratch. Null when the scratch cannot grow.
inline KdHeapEntry* HeapFor(uint32_t k, KdHeapEntry* local) {
  if (k <= kStackHeap) return local;
  return static_cast<KdHeapEntry*>(
      Kd_scratch_reserve(&Kd_thread_scratch()->heap, k, kKdHeapScratchFirst, sizeof(KdHeapEntry)));
}

// One row of k: the neighbours found, then -1 (and +inf) to the end.
void WriteRow(const KdHeapEntry* heap, uint32_t found, uint32_t k, int32_t* indices, float* distances) {
  for (uint32_t j = 0; j < k; ++j) {
    indices[j] = j < found ? static_cast<int32_t>(heap[j].index) : -1;
    if (distances) distances[j] = j < found ? std::sqrt(heap[j].d2) : INFINITY;
  }
}

// Where a k-nearest batch reads its queries and writes its rows.
struct KnnBatch {
  KdView view;
  const float* x;
  const float* y;
  const float* z;
  KdMinDistances min;
  uint32_t k;
  int32_t* indices;  // n x k
  float* distances;  // n x k, or null
};

// Rows [lo, hi), each written by its own search.
void KnnRows(const KnnBatch& b, uint64_t lo, uint64_t hi) {
  KdHeapEntry local[kStackHeap];
  KdHeapEntry* heap = HeapFor(b.k, local);
  for (uint64_t i = lo; i < hi; ++i) {
    int32_t* row = b.indices + i * b.k;
    float* drow = b.distances ? b.distances + i * b.k : nullptr;
    const float q[3] = {b.x[i], b.y[i], b.z[i]};
    const uint32_t found = heap ? Kd_knn_search(b.view, q, b.k, Kd_query_min_d2(b.min, i), heap) : 0;
    WriteRow(heap, found, b.k, row, drow);
  }
}

void KnnBatchRun(const KnnBatch& b, uint64_t n) {
  Parallel_for(0, n, kGrain, [&b](uint32_t, uint64_t lo, uint64_t hi) { KnnRows(b, lo, hi); });
}

// The batch in spatial order; 0 when its preparation cannot be had (nothing
// has been written then).
int KnnSpatialOrder(const KnnBatch& b, uint64_t n) {
  const uint32_t* order = Kd_query_order(b.x, b.y, b.z, n);
  if (!order) return 0;
  const uint64_t cells = n * b.k;
  VectorArray q;
  VectorArray_init(&q);
  FloatArray mins{nullptr, 0, 0};
  HeapScope scratch;
  auto* rows = scratch.alloc_array<int32_t>(cells);
  auto* drows = b.distances ? scratch.alloc_array<float>(cells) : nullptr;
  const bool per_query = b.min.values && b.min.per_query;
  int ok =
      rows && (!b.distances || drows) && VectorArray_resize(&q, n) && (!per_query || PodArray_resize(AsPod(&mins), n));
  if (ok) {
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t from = order[i];
      q.x.data[i] = b.x[from];
      q.y.data[i] = b.y[from];
      q.z.data[i] = b.z[from];
      if (per_query) mins.data[i] = b.min.values[from];
    }
    KnnBatch sorted = b;
    sorted.x = q.x.data;
    sorted.y = q.y.data;
    sorted.z = q.z.data;
    if (per_query) sorted.min.values = mins.data;
    sorted.indices = rows;
    sorted.distances = drows;
    KnnBatchRun(sorted, n);
    // Each row goes back to the query it was searched for.
    const uint32_t k = b.k;
    Parallel_for(0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint64_t to = static_cast<uint64_t>(order[i]) * k, from = i * k;
        std::memcpy(b.indices + to, rows + from, k * sizeof(int32_t));
        if (b.distances) std::memcpy(b.distances + to, drows + from, k * sizeof(float));
      }
    });
  }
  VectorArray_free(&q);
  PodArray_free(AsPod(&mins));
  return ok;
}

inline void ClearNeighbors(KdNeighbors* out) {
  PodArray_init(AsPod(&out->indices));
  PodArray_init(AsPod(&out->distances));
}

}  // namespace

void KdTree_nearest_each(const KdTree* tree, const VectorArray* queries, const FloatArray* min_distances,
                         int want_distances, KdNeighbors* out) {
  if (!out) return;
  ClearNeighbors(out);
  const uint64_t n = VectorArray_length(queries);
  if (n == 0) return;
  if (!want_distances && !FloatArray_zeros(&out->distances, n)) return;
  if (KdTree_is_empty(tree) || !Kd_vectors_complete(queries, n)) return;
  KdMinDistances min;
  if (!Kd_min_distances(min_distances, n, &min)) return;
  if (!PodArray_resize(AsPod(&out->indices), n)) return;
  if (want_distances && !PodArray_resize(AsPod(&out->distances), n)) return;

  const KdView view = Kd_view(tree);
  const float* x = queries->x.data;
  const float* y = queries->y.data;
  const float* z = queries->z.data;
  int32_t* indices = out->indices.data;
  float* distances = want_distances ? out->distances.data : nullptr;
  Parallel_for(0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float q[3] = {x[i], y[i], z[i]};
      const KdBest best = Kd_nearest_search(view, q, Kd_query_min_d2(min, i));
      const bool found = best.index != UINT32_MAX;
      indices[i] = found ? static_cast<int32_t>(best.index) : -1;
      if (distances) distances[i] = found ? std::sqrt(best.d2) : INFINITY;
    }
  });
}

void KdTree_k_nearest(const KdTree* tree, const float point[3], uint32_t k, float min_distance, int want_distances,
                      KdNeighbors* out) {
  if (!out) return;
  ClearNeighbors(out);
  if (k == 0 || !point || KdTree_is_empty(tree)) return;
  const KdView v = Kd_view(tree);
  const float min_d2 = Kd_min_d2(min_distance);
  if (k == 1) {
    const KdBest best = Kd_nearest_search(v, point, min_d2);
    const bool found = best.index != UINT32_MAX;
    if (!IntArray_fill(&out->indices, 1, found ? static_cast<int32_t>(best.index) : -1)) return;
    if (want_distances) FloatArray_fill(&out->distances, 1, found ? std::sqrt(best.d2) : INFINITY);
    return;
  }
  KdHeapEntry local[kStackHeap];
  KdHeapEntry* heap = HeapFor(k, local);
  if (!heap) return;
  const uint32_t found = Kd_knn_search(v, point, k, min_d2, heap);
  if (!PodArray_resize(AsPod(&out->indices), k)) return;
  if (want_distances && !PodArray_resize(AsPod(&out->distances), k)) return;
  WriteRow(heap, found, k, out->indices.data, want_distances ? out->distances.data : nullptr);
}

void KdTree_k_nearest_each(const KdTree* tree, const VectorArray* queries, uint32_t k, const FloatArray* min_distances,
                           int want_distances, KdNeighbors* out) {
  if (!out) return;
  ClearNeighbors(out);
  if (k == 0) return;
  if (k == 1) {
    KdTree_nearest_each(tree, queries, min_distances, want_distances, out);
    return;
  }
  const uint64_t n = VectorArray_length(queries);
  if (n == 0 || KdTree_is_empty(tree) || !Kd_vectors_complete(queries, n)) return;
  KdMinDistances min;
  if (!Kd_min_distances(min_distances, n, &min)) return;
  if (n > UINT64_MAX / k) return;
  const uint64_t cells = n * k;
  if (!IntArray_fill(&out->indices, cells, -1)) return;
  if (want_distances && !FloatArray_fill(&out->distances, cells, INFINITY)) return;

  KnnBatch b{Kd_view(tree),
             queries->x.data,
             queries->y.data,
             queries->z.data,
             min,
             k,
             out->indices.data,
             want_distances ? out->distances.data : nullptr};
  if (n >= kSpatialOrderQueries && KnnSpatialOrder(b, n)) return;
  KnnBatchRun(b, n);
}

}  // namespace brim
