// KdTree_radius_each. A first walk per query only counts, which sizes the
// rows; a second, identical walk fills them, so every query writes into its
// own slice. A subtree whose box fits inside the sphere is taken whole,
// without testing its points.
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

constexpr uint64_t kGrain = 8;

// Counts hits, or writes them into [at, end) when indices is set.
struct Sink {
  uint64_t hits;
  int32_t* indices;
  float* distances;  // null: not wanted
  uint64_t at;
  uint64_t end;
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
  if (!s.indices || s.at >= s.end) return;
  s.indices[s.at] = static_cast<int32_t>(idx);
  if (s.distances) s.distances[s.at] = std::sqrt(d2);
  ++s.at;
}

inline float PointDist2(const Walk& w, uint32_t idx) {
  return Kd_dist2(w.v->x[idx] - w.q[0], w.v->y[idx] - w.q[1], w.v->z[idx] - w.q[2]);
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

void EmitAll(const Walk& w, const KdNode& n) {
  Sink& s = *w.sink;
  if (!s.indices && !s.distances) {
    s.hits += n.count;
    return;
  }
  for (uint32_t p = n.first, e = n.first + n.count; p < e; ++p) {
    const uint32_t idx = w.v->perm[p];
    Emit(w, idx, s.distances ? PointDist2(w, idx) : 0.0f);
  }
}

void Search(const Walk& w, uint32_t node, KdBox box) {
  if (Kd_box_dist2(w.q, box) > w.r2) return;
  const KdNode& n = w.v->nodes[node];
  if (BoxInside(w.q, box, w.r2)) {
    EmitAll(w, n);
    return;
  }
  if (KdNode_is_leaf(n)) {
    for (uint32_t p = n.first, e = n.first + n.count; p < e; ++p) {
      const uint32_t idx = w.v->perm[p];
      const float d2 = PointDist2(w, idx);
      if (d2 <= w.r2) Emit(w, idx, d2);
    }
    return;
  }
  const uint32_t a = KdNode_axis(n);
  const float diff = w.q[a] - n.split;
  KdBox left_box = box, right_box = box;
  left_box.b[3 + a] = n.split;
  right_box.b[a] = n.split;
  const bool near_left = diff <= 0.0f;
  Search(w, near_left ? node + 1 : node + n.link + 1, near_left ? left_box : right_box);
  if (w.r2 >= diff * diff) Search(w, near_left ? node + n.link + 1 : node + 1, near_left ? right_box : left_box);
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
  Search(w, 0, b.bounds);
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
  Parallel_for(0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      Sink sink{0, nullptr, nullptr, 0, 0};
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
  if (!IntArray_fill(&out->indices, total, -1)) return;
  if (want_distances && !FloatArray_zeros(&out->distances, total)) return;
  int32_t* indices = out->indices.data;
  float* distances = want_distances ? out->distances.data : nullptr;
  Parallel_for(0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      Sink sink{0, indices, distances, static_cast<uint32_t>(offsets[i]), static_cast<uint32_t>(offsets[i + 1])};
      RunQuery(b, i, &sink);
    }
  });
}

}  // namespace brim
