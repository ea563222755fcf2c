// The k nearest of one query. A max-heap keyed by (d^2, index) keeps the
// best k with the worst on top; the shared near-first walk drops a far
// subtree whose cell distance cannot beat the top of a full heap, and
// leaves are scanned in eight lanes.
#include <immintrin.h>

#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

// a orders above b: larger d^2, or equal d^2 and larger index.
inline bool Above(const KdHeapEntry& a, const KdHeapEntry& b) {
  return a.d2 > b.d2 || (a.d2 == b.d2 && a.index > b.index);
}

void SiftDown(KdHeapEntry* h, uint32_t count, uint32_t i) {
  for (;;) {
    const uint32_t l = 2 * i + 1;
    if (l >= count) return;
    uint32_t m = l;
    if (l + 1 < count && Above(h[l + 1], h[l])) m = l + 1;
    if (!Above(h[m], h[i])) return;
    const KdHeapEntry t = h[i];
    h[i] = h[m];
    h[m] = t;
    i = m;
  }
}

struct Heap {
  KdHeapEntry* e;
  uint32_t count;
  uint32_t k;

  bool full() const { return count == k; }
  float top() const { return e[0].d2; }

  void offer(float d2, uint32_t index) {
    // NaN and d^2 of 1e30 or more never qualify.
    if (!(d2 >= 0.0f) || d2 >= 1e30f) return;
    const KdHeapEntry x{d2, index};
    if (count < k) {
      uint32_t i = count++;
      while (i > 0) {
        const uint32_t parent = (i - 1) / 2;
        if (!Above(x, e[parent])) break;
        e[i] = e[parent];
        i = parent;
      }
      e[i] = x;
    } else if (Above(e[0], x)) {
      e[0] = x;
      SiftDown(e, count, 0);
    }
  }
};

// Eight points at a time: by position when the tree has its coordinates in
// tree order (the padding makes the last read safe), else gathered through
// the permutation with a one-by-one tail.
template <bool kOrdered>
void ScanLeaf(const KdView& v, const KdNode& leaf, const float q[3], float min_d2, Heap* heap) {
  uint32_t p = leaf.first;
  const uint32_t end = leaf.first + leaf.count;
  if (kOrdered || v.point_count <= 0x7fffffffu) {
    const __m256 qx = _mm256_set1_ps(q[0]), qy = _mm256_set1_ps(q[1]), qz = _mm256_set1_ps(q[2]);
    const __m256 lo = _mm256_set1_ps(min_d2 > 0.0f ? min_d2 : 0.0f);
    const __m256 limit = _mm256_set1_ps(1e30f);
    for (; kOrdered ? p < end : p + 8 <= end; p += 8) {
      __m256 dx, dy, dz;
      if constexpr (kOrdered) {
        dx = _mm256_sub_ps(_mm256_loadu_ps(v.ox + p), qx);
        dy = _mm256_sub_ps(_mm256_loadu_ps(v.oy + p), qy);
        dz = _mm256_sub_ps(_mm256_loadu_ps(v.oz + p), qz);
      } else {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.perm + p));
        dx = _mm256_sub_ps(_mm256_i32gather_ps(v.x, idx, 4), qx);
        dy = _mm256_sub_ps(_mm256_i32gather_ps(v.y, idx, 4), qy);
        dz = _mm256_sub_ps(_mm256_i32gather_ps(v.z, idx, 4), qz);
      }
      const __m256 d2 = _mm256_fmadd_ps(dz, dz, _mm256_fmadd_ps(dx, dx, _mm256_mul_ps(dy, dy)));
      __m256 ok = _mm256_and_ps(_mm256_cmp_ps(d2, lo, _CMP_GE_OQ), _mm256_cmp_ps(d2, limit, _CMP_LT_OQ));
      if (heap->full()) ok = _mm256_and_ps(ok, _mm256_cmp_ps(d2, _mm256_set1_ps(heap->top()), _CMP_LE_OQ));
      if (kOrdered && end - p < 8) ok = _mm256_and_ps(ok, Kd_first_lanes(end - p));
      unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(ok));
      if (!mask) continue;
      alignas(32) float ld2[8];
      _mm256_store_ps(ld2, d2);
      while (mask) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(mask));
        mask &= mask - 1;
        heap->offer(ld2[l], v.perm[p + l]);
      }
    }
  }
  for (; p < end; ++p) {
    const uint32_t idx = v.perm[p];
    const float d2 = Kd_dist2_fma(v.x[idx] - q[0], v.y[idx] - q[1], v.z[idx] - q[2]);
    if (d2 >= min_d2) heap->offer(d2, idx);
  }
}

template <bool kOrdered>
struct KnnSearch {
  const KdView& v;
  const float* q;
  float min_d2;
  Heap heap;

  float cell_d2(const float gap[3]) const { return Kd_dist2_fma(gap[0], gap[1], gap[2]); }
  bool reaches(float d2) const { return !heap.full() || d2 <= heap.top(); }
  void leaf(const KdNode& n) { ScanLeaf<kOrdered>(v, n, q, min_d2, &heap); }
  // A stack that cannot grow ends the search with what it has.
  bool overflow(uint32_t) const { return false; }
};

template <bool kOrdered>
uint32_t Search(const KdView& v, const float q[3], uint32_t k, float min_d2, KdHeapEntry* entries) {
  KnnSearch<kOrdered> search{v, q, min_d2, Heap{entries, 0, k}};
  Kd_walk_near_first<64>(v, q, search);
  return search.heap.count;
}

}  // namespace

uint32_t Kd_knn_search(const KdView& v, const float q[3], uint32_t k, float min_d2, KdHeapEntry* entries) {
  const uint32_t count = v.ox ? Search<true>(v, q, k, min_d2, entries) : Search<false>(v, q, k, min_d2, entries);
  Heap heap{entries, count, k};
  // Heap sort: entries end in increasing (d^2, index).
  for (uint32_t end = heap.count; end > 1; --end) {
    const KdHeapEntry t = entries[0];
    entries[0] = entries[end - 1];
    entries[end - 1] = t;
    SiftDown(entries, end - 1, 0);
  }
  return heap.count;
}

}  // namespace brim
