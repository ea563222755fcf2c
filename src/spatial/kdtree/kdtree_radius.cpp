// KdTree_radius_each. The queries are cut into fixed runs; one walk per
// query appends its hits to its run's own buffer and notes how many it
// found, then the counts give every row its place and each run copies its
// buffer there. A run whose buffer cannot grow walks its queries again,
// straight into their rows. A subtree whose box fits inside the sphere is
// taken whole, without testing its points.
#include <immintrin.h>

#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

constexpr uint64_t kRun = 64;

// Hits of one run of queries, in query order.
struct RunHits {
  int32_t* indices;
  float* distances;
  uint64_t count;
  uint64_t index_capacity;
  uint64_t distance_capacity;
  int failed;
};

// Counts hits, and writes them: appended to a run's buffer, or into the
// row [at, end) when indices is set.
struct Sink {
  uint64_t hits;
  RunHits* run;
  int32_t* indices;
  float* distances;  // null: not wanted
  uint64_t at;
  uint64_t end;
  int want_distances;
};

struct Walk {
  const KdView* v;
  float q[3];
  float r2;
  Sink* sink;
};

inline void Emit(const Walk& w, uint32_t idx, float d2) {
  Sink& s = *w.sink;
  ++s.hits;
  if (RunHits* r = s.run) {
    if (r->failed) return;
    const uint64_t need = r->count + 1;
    if (need > r->index_capacity && !Heap_reserve_doubling(&r->indices, &r->index_capacity, need, 256)) {
      r->failed = 1;
      return;
    }
    if (s.want_distances && need > r->distance_capacity &&
        !Heap_reserve_doubling(&r->distances, &r->distance_capacity, need, 256)) {
      r->failed = 1;
      return;
    }
    r->indices[r->count] = static_cast<int32_t>(idx);
    if (s.want_distances) r->distances[r->count] = std::sqrt(d2);
    r->count = need;
    return;
  }
  if (!s.indices || s.at >= s.end) return;
  s.indices[s.at] = static_cast<int32_t>(idx);
  if (s.distances) s.distances[s.at] = std::sqrt(d2);
  ++s.at;
}

inline bool Writes(const Sink& s) { return s.run || s.indices; }

template <bool kOrdered>
inline float PointDist2(const Walk& w, uint32_t p) {
  return Kd_dist2(Kd_px<kOrdered>(*w.v, p) - w.q[0], Kd_py<kOrdered>(*w.v, p) - w.q[1],
                  Kd_pz<kOrdered>(*w.v, p) - w.q[2]);
}

// The box lies inside the sphere: its farthest corner is within reach. The
// corner's distance is formed like a point's, so no point inside the box can
// compute a larger one.
inline bool BoxInside(const float q[3], const KdBox& box, float r2) {
  float e[3];
  for (int a = 0; a < 3; ++a) {
    if (!(box.b[a] <= box.b[3 + a])) return false;
    const float up = box.b[3 + a] - q[a], down = q[a] - box.b[a];
    const float m = up > down ? up : down;
    e[a] = m > 0.0f ? m : 0.0f;
  }
  return Kd_dist2(e[0], e[1], e[2]) <= r2;
}

template <bool kOrdered>
void EmitAll(const Walk& w, const KdNode& n) {
  Sink& s = *w.sink;
  if (!Writes(s)) {
    s.hits += n.count;
    return;
  }
  const bool distances = s.want_distances;
  for (uint32_t p = n.first, e = n.first + n.count; p < e; ++p)
    Emit(w, w.v->perm[p], distances ? PointDist2<kOrdered>(w, p) : 0.0f);
}

// A leaf's points within reach, in position order. By position eight at a
// time (summed as Kd_dist2 sums), else one by one through the permutation.
template <bool kOrdered>
void ScanLeaf(const Walk& w, const KdNode& n) {
  const uint32_t end = n.first + n.count;
  if constexpr (kOrdered) {
    const KdView& v = *w.v;
    const __m256 qx = _mm256_set1_ps(w.q[0]), qy = _mm256_set1_ps(w.q[1]), qz = _mm256_set1_ps(w.q[2]);
    const __m256 r2 = _mm256_set1_ps(w.r2);
    for (uint32_t p = n.first; p < end; p += 8) {
      const __m256 d2 = Kd_dist2_lanes(v, p, qx, qy, qz);
      __m256 ok = _mm256_cmp_ps(d2, r2, _CMP_LE_OQ);
      if (end - p < 8) ok = _mm256_and_ps(ok, Kd_first_lanes(end - p));
      unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(ok));
      if (!mask) continue;
      if (!Writes(*w.sink)) {
        w.sink->hits += static_cast<uint64_t>(__builtin_popcount(mask));
        continue;
      }
      alignas(32) float ld2[8];
      _mm256_store_ps(ld2, d2);
      while (mask) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(mask));
        mask &= mask - 1;
        Emit(w, v.perm[p + l], ld2[l]);
      }
    }
  } else {
    for (uint32_t p = n.first; p < end; ++p) {
      const float d2 = PointDist2<false>(w, p);
      if (d2 <= w.r2) Emit(w, w.v->perm[p], d2);
    }
  }
}

// Near child first; the box is narrowed in place for each child and put
// back afterwards.
template <bool kOrdered>
void Search(const Walk& w, uint32_t node, KdBox& box) {
  if (Kd_box_dist2(w.q, box) > w.r2) return;
  const KdNode& n = w.v->nodes[node];
  if (BoxInside(w.q, box, w.r2)) {
    EmitAll<kOrdered>(w, n);
    return;
  }
  if (KdNode_is_leaf(n)) {
    ScanLeaf<kOrdered>(w, n);
    return;
  }
  const uint32_t a = KdNode_axis(n);
  const float diff = w.q[a] - n.split;
  const bool near_left = diff <= 0.0f;
  const uint32_t left = node + 1, right = node + n.link + 1;
  const float lo = box.b[a], hi = box.b[3 + a];
  if (near_left) {
    box.b[3 + a] = n.split;
    Search<kOrdered>(w, left, box);
    box.b[3 + a] = hi;
    if (w.r2 >= diff * diff) {
      box.b[a] = n.split;
      Search<kOrdered>(w, right, box);
      box.b[a] = lo;
    }
  } else {
    box.b[a] = n.split;
    Search<kOrdered>(w, right, box);
    box.b[a] = lo;
    if (w.r2 >= diff * diff) {
      box.b[3 + a] = n.split;
      Search<kOrdered>(w, left, box);
      box.b[3 + a] = hi;
    }
  }
}

// Where a batch reads its queries and radii.
struct Batch {
  KdView view;
  KdBox bounds;
  const float* x;
  const float* y;
  const float* z;
  const float* radii;
  int per_query;
};

// Walks query i into the sink. A negative or NaN radius finds nothing.
void RunQuery(const Batch& b, uint64_t i, Sink* sink) {
  const float r = b.per_query ? b.radii[i] : b.radii[0];
  if (!(r >= 0.0f)) return;
  Walk w{&b.view, {b.x[i], b.y[i], b.z[i]}, r * r, sink};
  KdBox box = b.bounds;
  if (b.view.ox)
    Search<true>(w, 0, box);
  else
    Search<false>(w, 0, box);
}

}  // namespace

void KdTree_radius_each(const KdTree* tree, const VectorArray* queries, const FloatArray* radii, int want_distances,
                        KdRadiusResult* out) {
  if (!out) return;
  PodArray_init(AsPod(&out->offsets));
  PodArray_init(AsPod(&out->indices));
  PodArray_init(AsPod(&out->distances));
  const uint64_t n = VectorArray_length(queries);
  if (n == 0 || KdTree_is_empty(tree) || !Kd_vectors_complete(queries, n)) return;
  if (!radii || !radii->data || (radii->count != 1 && radii->count != n)) return;

  Batch b{};
  b.view = Kd_view(tree);
  b.bounds = KdBox{{tree->bounds_min[0], tree->bounds_min[1], tree->bounds_min[2], tree->bounds_max[0],
                    tree->bounds_max[1], tree->bounds_max[2]}};
  b.x = queries->x.data;
  b.y = queries->y.data;
  b.z = queries->z.data;
  b.radii = radii->data;
  b.per_query = radii->count == n && n != 1;
  uint32_t* counts =
      static_cast<uint32_t*>(Kd_scratch_reserve(&Kd_thread_scratch()->counts, n, kKdU32ScratchFirst, sizeof(uint32_t)));
  if (!counts) return;
  const uint64_t runs = Parallel_chunk_count(n, kRun);
  HeapScope scope;
  RunHits* hits = scope.calloc_array<RunHits>(runs);
  if (!hits) return;
  struct FreeRuns {
    RunHits* h;
    uint64_t n;
    ~FreeRuns() {
      for (uint64_t r = 0; r < n; ++r) {
        Heap_free(h[r].indices);
        Heap_free(h[r].distances);
      }
    }
  } free_runs{hits, runs};

  Parallel_for_chunks(0, n, kRun, [&](uint64_t r, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      Sink sink{0, &hits[r], nullptr, nullptr, 0, 0, want_distances};
      RunQuery(b, i, &sink);
      counts[i] = sink.hits > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sink.hits);
    }
  });

  if (!PodArray_resize(AsPod(&out->offsets), n + 1)) return;
  int32_t* offsets = out->offsets.data;
  uint64_t total = 0;
  offsets[0] = 0;
  for (uint64_t i = 0; i < n; ++i) {
    total += counts[i];
    if (total > 0xFFFFFFFFull) {
      PodArray_free(AsPod(&out->offsets));
      return;
    }
    offsets[i + 1] = static_cast<int32_t>(static_cast<uint32_t>(total));
  }
  // Offsets without their lists would promise hits that are not there: a
  // list that cannot be had leaves every output empty.
  if (!PodArray_resize(AsPod(&out->indices), total) ||
      (want_distances && !PodArray_resize(AsPod(&out->distances), total))) {
    PodArray_free(AsPod(&out->offsets));
    PodArray_free(AsPod(&out->indices));
    PodArray_free(AsPod(&out->distances));
    return;
  }
  int32_t* indices = out->indices.data;
  float* distances = want_distances ? out->distances.data : nullptr;
  Parallel_for_chunks(0, n, kRun, [&](uint64_t r, uint64_t lo, uint64_t hi) {
    const uint64_t at = static_cast<uint32_t>(offsets[lo]);
    if (!hits[r].failed) {
      // A run without hits has no buffer at all.
      if (hits[r].count == 0) return;
      std::memcpy(indices + at, hits[r].indices, hits[r].count * sizeof(int32_t));
      if (distances) std::memcpy(distances + at, hits[r].distances, hits[r].count * sizeof(float));
      return;
    }
    for (uint64_t i = lo; i < hi; ++i) {
      Sink sink{0,    nullptr, indices, distances, static_cast<uint32_t>(offsets[i]), static_cast<uint32_t>(offsets[i + 1]),
                want_distances};
      RunQuery(b, i, &sink);
    }
  });
}

}  // namespace brim
