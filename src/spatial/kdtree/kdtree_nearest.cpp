// The nearest-point search: the shared near-first walk, taking a far
// subtree only while its cell can still hold something as near as the best
// so far. Its stack spills to the heap, so a lopsided tree is searched whole.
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

template <bool kOrdered>
struct NearestSearch {
  const KdView& v;
  const float* q;
  float min_d2;
  KdBest best{kKdFloatMax, UINT32_MAX};

  float cell_d2(const float gap[3]) const { return Kd_dist2(gap[0], gap[1], gap[2]); }
  bool reaches(float d2) const { return d2 <= best.d2; }
  void leaf(const KdNode& n) {
    if constexpr (kOrdered)
      ScanLeafOrdered(v, n, q, min_d2, &best);
    else
      ScanLeaf(v, n, q, min_d2, &best);
  }
  // The stack cannot grow: give up the pruning rather than the subtree.
  bool overflow(uint32_t far) {
    for (uint32_t p = v.nodes[far].first, e = p + v.nodes[far].count; p < e; ++p) {
      const uint32_t idx = v.perm[p];
      const float d2 = Kd_dist2(v.x[idx] - q[0], v.y[idx] - q[1], v.z[idx] - q[2]);
      if (d2 >= min_d2 && Kd_better(d2, idx, best)) best = KdBest{d2, idx};
    }
    return true;
  }
};

template <bool kOrdered>
KdBest Search(const KdView& v, const float q[3], float min_d2) {
  NearestSearch<kOrdered> search{v, q, min_d2};
  Kd_walk_near_first<128>(v, q, search);
  return search.best;
}

}  // namespace

KdBest Kd_nearest_search(const KdView& v, const float q[3], float min_d2) {
  return v.ox ? Search<true>(v, q, min_d2) : Search<false>(v, q, min_d2);
}

}  // namespace brim
