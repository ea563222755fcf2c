// What the k-d tree's own files share: build context, walk helpers and the
// queries' thread scratch. Other modules include kdtree.h only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "runtime/heap/heap.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

constexpr float kKdFloatMax = 3.4028235e38f;

// ------------------------------------------------------------------ build

// Sizes at which the build spreads over the pool.
constexpr uint32_t kKdParallelBuildPoints = 131072;
constexpr uint32_t kKdParallelSplitPoints = 32768;
constexpr uint32_t kKdSmallTaskPoints = 16384;
constexpr uint32_t kKdParallelLevelTasks = 8;
constexpr uint32_t kKdMaxChunks = 64;

// What a split decision needs to know of a range, axis by axis: the first
// two moments as sums, and the extent (NaN coordinates left out).
struct KdSplitStats {
  float sum[3];
  float sumsq[3];
  float min[3];
  float max[3];
};

struct KdSplitDecision {
  int is_leaf;
  float value;
  uint32_t axis;
  uint32_t left_count;
};

struct KdBuildContext {
  KdTree* tree;
  // The coordinates by tree position, moved along with every entry of the
  // permutation, so that coords[a][p] is always the point perm[p]'s.
  float* coords[3];
  uint32_t* perm;  // the work permutation
  uint32_t n;
  uint32_t leaf_size;
  uint32_t min_side;            // leaf_size / 2 + 1: least points on each side of a split
  uint32_t* partition_scratch;  // n entries in the level-by-level build, else null
};

// Decides whether the run [first, first + count) of the work permutation
// splits, and if so reorders it into its two sides. Called on the whole set
// it also records the tree's bounds. allow_parallel lets a large run use
// the pool; the decision and the order it leaves do not change with that.
KdSplitDecision Kd_decide_split(KdBuildContext* ctx, uint32_t first, uint32_t count, int allow_parallel);

// The statistics of the run [first, first + count) of coordinates held by
// position, on the calling thread.
void Kd_stats_serial(const float* const coords[3], uint64_t first, uint64_t count, KdSplitStats* out);

// Room for `need` nodes by the heap's doubling rule (64 at first); 0 when
// memory runs out.
[[nodiscard]] int Kd_reserve_nodes(KdTree* tree, uint64_t need);

inline KdNode Kd_leaf_node(uint32_t first, uint32_t count) {
  return KdNode{0.0f, first, count | kKdLeafBit, count, first};
}

// The level-by-level build used for large sets; the node count, or 0 when
// its scratch cannot be had.
[[nodiscard]] uint64_t Kd_build_parallel(KdBuildContext* ctx);

// ------------------------------------------------------------------ queries

// What the query walks read of a built tree. ox, oy, oz are the
// coordinates by tree position when the tree has them, else null and the
// walks read x, y, z through perm.
struct KdView {
  const KdNode* nodes;
  const uint32_t* perm;
  const float* x;
  const float* y;
  const float* z;
  uint32_t point_count;
  const float* ox;
  const float* oy;
  const float* oz;
};
inline KdView Kd_view(const KdTree* t) {
  KdView v{t->nodes.data,     static_cast<const uint32_t*>(t->permutation.data),
           t->points->x.data, t->points->y.data,
           t->points->z.data, t->point_count,
           nullptr,           nullptr,
           nullptr};
  const uint64_t stride = uint64_t{t->point_count} + kKdOrderedPad;
  if (t->ordered.data && t->ordered.count == 3 * stride) {
    v.ox = static_cast<const float*>(t->ordered.data);
    v.oy = v.ox + stride;
    v.oz = v.oy + stride;
  }
  return v;
}

// The coordinates of tree position p, by position or through the
// permutation.
template <bool kOrdered>
inline float Kd_px(const KdView& v, uint32_t p) {
  return kOrdered ? v.ox[p] : v.x[v.perm[p]];
}
template <bool kOrdered>
inline float Kd_py(const KdView& v, uint32_t p) {
  return kOrdered ? v.oy[p] : v.y[v.perm[p]];
}
template <bool kOrdered>
inline float Kd_pz(const KdView& v, uint32_t p) {
  return kOrdered ? v.oz[p] : v.z[v.perm[p]];
}

// The one-point-at-a-time squared distance: dy^2 + dx^2 + dz^2 in that
// order, no fused operations.
inline float Kd_dist2(float dx, float dy, float dz) {
  float s = dy * dy;
  s = s + dx * dx;
  return s + dz * dz;
}
// The k-nearest squared distance: the same sum with fused multiply-adds, as
// the 8-lane leaf scan computes it, so a point's distance does not depend on
// where it sits in its leaf.
inline float Kd_dist2_fma(float dx, float dy, float dz) { return std::fmaf(dz, dz, std::fmaf(dx, dx, dy * dy)); }

// Lanes [0, count) of eight set: masks the tail of a leaf scanned eight at a
// time.
inline __m256 Kd_first_lanes(uint32_t count) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(count)), lane));
}

// Kd_dist2 of the eight tree-order points from position p, summed in the
// same order so a point's distance does not depend on the path that reads it.
inline __m256 Kd_dist2_lanes(const KdView& v, uint32_t p, __m256 qx, __m256 qy, __m256 qz) {
  const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(v.ox + p), qx);
  const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(v.oy + p), qy);
  const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(v.oz + p), qz);
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dy, dy), _mm256_mul_ps(dx, dx)), _mm256_mul_ps(dz, dz));
}

// Gap between q and [lo, hi] on one axis, 0 inside.
inline float Kd_gap(float q, float lo, float hi) { return q < lo ? lo - q : (q > hi ? q - hi : 0.0f); }

// Lower corner in b[0..2], upper corner in b[3..5].
struct KdBox {
  float b[6];
};
// q's squared distance to the box, summed like the point distances so that
// rounding can never make a box look farther than a point inside it.
inline float Kd_box_dist2(const float q[3], const KdBox& box) {
  return Kd_dist2(Kd_gap(q[0], box.b[0], box.b[3]), Kd_gap(q[1], box.b[1], box.b[4]), Kd_gap(q[2], box.b[2], box.b[5]));
}
inline float Kd_box_dist2_fma(const float q[3], const KdBox& box) {
  return Kd_dist2_fma(Kd_gap(q[0], box.b[0], box.b[3]), Kd_gap(q[1], box.b[1], box.b[4]),
                      Kd_gap(q[2], box.b[2], box.b[5]));
}

// A traversal stack that holds N entries in place and then moves to a heap
// block that doubles, so no subtree is ever dropped for want of room. push
// returns false only when the heap block cannot grow.
template <typename T, uint32_t N>
class KdStack {
 public:
  KdStack() = default;
  KdStack(const KdStack&) = delete;
  KdStack& operator=(const KdStack&) = delete;
  ~KdStack() { Heap_free(heap_); }

  bool push(const T& e) {
    if (count_ == capacity_ && !grow()) return false;
    data_[count_++] = e;
    return true;
  }
  bool empty() const { return count_ == 0; }
  T pop() { return data_[--count_]; }
  uint64_t size() const { return count_; }

 private:
  // The heap block starts at twice the in-place size.
  bool grow() {
    uint64_t heap_capacity = heap_ ? capacity_ : 0;
    if (!Heap_reserve_doubling(&heap_, &heap_capacity, capacity_ + 1, 2 * uint64_t{N})) return false;
    if (data_ == inline_) std::memcpy(heap_, inline_, count_ * sizeof(T));
    data_ = heap_;
    capacity_ = heap_capacity;
    return true;
  }
  T inline_[N];
  T* data_ = inline_;
  T* heap_ = nullptr;
  uint64_t count_ = 0;
  uint64_t capacity_ = N;
};

// The near-first walk of the nearest and k-nearest searches. A deferred far
// subtree keeps its cell's squared distance and the per-axis gaps that gave
// it: stepping to the far side of a split replaces that axis's gap by the
// distance to the split, the near side keeps it. The search supplies
//   float cell_d2(const float gap[3]): the cell's d^2, summed as its points' are;
//   bool reaches(float cell_d2): whether a cell that far may still hold a result
//     (asked when a far subtree is met and again when it is popped);
//   void leaf(const KdNode&): the scan of one leaf;
//   bool overflow(uint32_t far): a far subtree the stack cannot hold; false
//     ends the walk.
// The stack holds N entries in place before it spills to the heap.
template <uint32_t N, class Search>
inline void Kd_walk_near_first(const KdView& v, const float q[3], Search& search) {
  struct Pending {
    uint32_t node;
    float d2;
    float gap[3];
  };
  KdStack<Pending, N> stack;
  uint32_t node = 0;
  float gap[3] = {0.0f, 0.0f, 0.0f};
  for (;;) {
    const KdNode& n = v.nodes[node];
    if (!KdNode_is_leaf(n)) {
      const uint32_t a = KdNode_axis(n);
      const float diff = q[a] - n.split;
      const uint32_t left = node + 1, right = node + n.link + 1;
      const uint32_t near = diff <= 0.0f ? left : right;
      const uint32_t far = diff <= 0.0f ? right : left;
      Pending f{far, 0.0f, {gap[0], gap[1], gap[2]}};
      f.gap[a] = std::fabs(diff);
      f.d2 = search.cell_d2(f.gap);
      if (search.reaches(f.d2) && !stack.push(f) && !search.overflow(far)) return;
      node = near;
      continue;
    }
    search.leaf(n);
    for (;;) {
      if (stack.empty()) return;
      const Pending e = stack.pop();
      if (!search.reaches(e.d2)) continue;
      node = e.node;
      gap[0] = e.gap[0];
      gap[1] = e.gap[1];
      gap[2] = e.gap[2];
      break;
    }
  }
}

// Best candidate of the nearest search; index UINT32_MAX is "none" and
// orders above every point index.
struct KdBest {
  float d2;
  uint32_t index;
};
inline bool Kd_better(float d2, uint32_t index, const KdBest& best) {
  return d2 < best.d2 || (d2 == best.d2 && index < best.index);
}

// Nearest point to q whose d^2 is at least min_d2 (-inf: no minimum).
KdBest Kd_nearest_search(const KdView& v, const float q[3], float min_d2);

// k-nearest entry, ordered by d^2 then index.
struct KdHeapEntry {
  float d2;
  uint32_t index;
};

// Up to k neighbours of q with d^2 >= min_d2 into heap (room for k >= 1),
// sorted by (d^2, index); returns how many it found.
uint32_t Kd_knn_search(const KdView& v, const float q[3], uint32_t k, float min_d2, KdHeapEntry* heap);

// The box every k-nearest search starts from: all of space.
inline KdBox Kd_unbounded_box() {
  return KdBox{{-kKdFloatMax, -kKdFloatMax, -kKdFloatMax, kKdFloatMax, kKdFloatMax, kKdFloatMax}};
}

// Squared minimum distance of a query: min_d2 >= 0 for m >= 0, else -inf.
inline float Kd_min_d2(float m) { return m >= 0.0f ? m * m : -INFINITY; }

// Per-query minimum distances of a batch, read from an optional array.
struct KdMinDistances {
  const float* values;  // null: off
  int per_query;        // 1: values[i] for query i, else values[0]
};
// Checks the count (0, 1 or n) and works out whether the feature is on.
// 0 for a wrong count.
[[nodiscard]] int Kd_min_distances(const FloatArray* a, uint64_t n, KdMinDistances* out);
inline float Kd_query_min_d2(const KdMinDistances& m, uint64_t i) {
  if (!m.values) return -INFINITY;
  return Kd_min_d2(m.per_query ? m.values[i] : m.values[0]);
}

// 1 when the VectorArray has n readable elements in every component.
inline int Kd_vectors_complete(const VectorArray* a, uint64_t n) {
  if (n == 0) return 1;
  return a->x.data && a->y.data && a->z.data && a->y.count >= n && a->z.count >= n;
}

// ------------------------------------------------------- thread scratch
// Per-thread buffers of the queries: they only grow (by doubling) and stay
// with their thread until it ends.
struct KdScratch {
  PodArray heap;    // KdHeapEntry: k-nearest heaps above 64 entries
  PodArray counts;  // u32: per-query hits of a radius batch
  PodArray keys;    // u64: the query ordering's keyed entries, two buffers
  PodArray radix;   // u32: the query ordering's permutation
};
KdScratch* Kd_thread_scratch();

// buf grown by the heap's doubling rule (from `initial`) to hold `need`
// entries of `size` bytes; its storage, or null with buf unchanged.
[[nodiscard]] void* Kd_scratch_reserve(PodArray* buf, uint64_t need, uint64_t initial, size_t size);
constexpr uint64_t kKdHeapScratchFirst = 128;
constexpr uint64_t kKdU32ScratchFirst = 256;

// A spatially coherent order of n queries, so that neighbouring searches
// touch the same nodes. It is kept in scratch owned by the calling thread;
// null when that scratch cannot grow.
[[nodiscard]] const uint32_t* Kd_query_order(const float* x, const float* y, const float* z, uint64_t n);

}  // namespace brim
