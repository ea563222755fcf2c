// The nearest-point search: near child first, and a far subtree only while
// its cell can still hold something as near as the best so far. The cell's
// distance is kept as one gap per axis: stepping to the far side of a split
// replaces that axis's gap by the distance to the split, stepping to the
// near side keeps it. The walk is iterative with a stack that spills to the
// heap, so a lopsided tree is searched whole.
#include <immintrin.h>

#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

// A leaf of coordinates in tree order, eight points at a time. Distances
// are summed exactly as Kd_dist2 sums them.
inline void ScanLeafOrdered(const KdView& v, const KdNode& leaf, const float q[3], float min_d2, KdBest* best) {
  const __m256 qx = _mm256_set1_ps(q[0]), qy = _mm256_set1_ps(q[1]), qz = _mm256_set1_ps(q[2]);
  const __m256 lo = _mm256_set1_ps(min_d2);
  const uint32_t end = leaf.first + leaf.count;
  // The point numbers are read only for candidates; start fetching them
  // alongside the coordinates rather than after.
  _mm_prefetch(reinterpret_cast<const char*>(v.perm + leaf.first), _MM_HINT_T0);
  for (uint32_t p = leaf.first; p < end; p += 8) {
    const __m256 d2 = Kd_dist2_lanes(v, p, qx, qy, qz);
    __m256 ok = _mm256_and_ps(_mm256_cmp_ps(d2, lo, _CMP_GE_OQ), _mm256_cmp_ps(d2, _mm256_set1_ps(best->d2), _CMP_LE_OQ));
    if (end - p < 8) ok = _mm256_and_ps(ok, Kd_first_lanes(end - p));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(ok));
    if (!mask) continue;
    alignas(32) float ld2[8];
    _mm256_store_ps(ld2, d2);
    while (mask) {
      const unsigned l = static_cast<unsigned>(__builtin_ctz(mask));
      mask &= mask - 1;
      const uint32_t idx = v.perm[p + l];
      if (Kd_better(ld2[l], idx, *best)) *best = KdBest{ld2[l], idx};
    }
  }
}

inline void ScanLeaf(const KdView& v, const KdNode& leaf, const float q[3], float min_d2, KdBest* best) {
  for (uint32_t p = leaf.first, e = leaf.first + leaf.count; p < e; ++p) {
    const uint32_t idx = v.perm[p];
    const float d2 = Kd_dist2(v.x[idx] - q[0], v.y[idx] - q[1], v.z[idx] - q[2]);
    if (d2 >= min_d2 && Kd_better(d2, idx, *best)) *best = KdBest{d2, idx};
  }
}

struct Pending {
  uint32_t node;
  float d2;      // the cell's d^2 from the query
  float gap[3];  // the cell's per-axis gaps
};

template <bool kOrdered>
KdBest Search(const KdView& v, const float q[3], float min_d2) {
  KdBest best{kKdFloatMax, UINT32_MAX};
  KdStack<Pending, 128> stack;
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
      f.d2 = Kd_dist2(f.gap[0], f.gap[1], f.gap[2]);
      if (best.d2 >= f.d2 && !stack.push(f)) {
        // The stack cannot grow: give up the pruning rather than the subtree.
        for (uint32_t p = v.nodes[far].first, e = p + v.nodes[far].count; p < e; ++p) {
          const uint32_t idx = v.perm[p];
          const float d2 = Kd_dist2(v.x[idx] - q[0], v.y[idx] - q[1], v.z[idx] - q[2]);
          if (d2 >= min_d2 && Kd_better(d2, idx, best)) best = KdBest{d2, idx};
        }
      }
      node = near;
      continue;
    }
    if constexpr (kOrdered)
      ScanLeafOrdered(v, n, q, min_d2, &best);
    else
      ScanLeaf(v, n, q, min_d2, &best);
    bool found = false;
    while (!stack.empty()) {
      const Pending e = stack.pop();
      if (e.d2 > best.d2) continue;
      node = e.node;
      gap[0] = e.gap[0];
      gap[1] = e.gap[1];
      gap[2] = e.gap[2];
      found = true;
      break;
    }
    if (!found) return best;
  }
}

}  // namespace

KdBest Kd_nearest_search(const KdView& v, const float q[3], float min_d2) {
  return v.ox ? Search<true>(v, q, min_d2) : Search<false>(v, q, min_d2);
}

}  // namespace brim
