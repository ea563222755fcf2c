// Whether and where a node splits: the moments of its points, the axis that
// varies most, then a partition at the mean there, or at the middle
// position when nothing varies.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

// 8 coordinates of one axis at positions p .. p + 7, through the permutation
// when there is one. The hardware gather takes signed 32-bit indices.
inline __m256 Load8(const float* c, const uint32_t* perm, uint64_t p, bool gather_ok) {
  if (!perm) return _mm256_loadu_ps(c + p);
  if (gather_ok) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(perm + p));
    return _mm256_i32gather_ps(c, idx, 4);
  }
  alignas(32) float v[8];
  for (int l = 0; l < 8; ++l) v[l] = c[perm[p + l]];
  return _mm256_load_ps(v);
}

inline float Coord(const float* c, const uint32_t* perm, uint64_t p) { return perm ? c[perm[p]] : c[p]; }

void StatsEmpty(KdSplitStats* s) {
  for (int a = 0; a < 3; ++a) {
    s->sum[a] = 0.0f;
    s->sumsq[a] = 0.0f;
    s->min[a] = kKdFloatMax;
    s->max[a] = -kKdFloatMax;
  }
}

// Min and max keep the accumulator when the value is NaN.
inline float MinKeep(float v, float acc) { return v < acc ? v : acc; }
inline float MaxKeep(float v, float acc) { return v > acc ? v : acc; }

}  // namespace

void Kd_stats_serial(const float* const coords[3], const uint32_t* perm, uint64_t n, uint64_t first, uint64_t count,
                     KdSplitStats* out) {
  StatsEmpty(out);
  const uint64_t end = first + count;
  // The hardware gather takes signed 32-bit indices.
  const bool gather_ok = n <= 0x7fffffffu;
  uint64_t p = first;
  if (count >= 8) {
    __m256 sum[3], sq[3], mn[3], mx[3];
    for (int a = 0; a < 3; ++a) {
      sum[a] = _mm256_setzero_ps();
      sq[a] = _mm256_setzero_ps();
      mn[a] = _mm256_set1_ps(kKdFloatMax);
      mx[a] = _mm256_set1_ps(-kKdFloatMax);
    }
    for (; p + 8 <= end; p += 8) {
      for (int a = 0; a < 3; ++a) {
        const __m256 v = Load8(coords[a], perm, p, gather_ok);
        sum[a] = _mm256_add_ps(sum[a], v);
        sq[a] = _mm256_fmadd_ps(v, v, sq[a]);
        // minps returns its second operand when either is NaN: NaN is skipped.
        mn[a] = _mm256_min_ps(v, mn[a]);
        mx[a] = _mm256_max_ps(v, mx[a]);
      }
    }
    for (int a = 0; a < 3; ++a) {
      alignas(32) float ls[8], lq[8], lmn[8], lmx[8];
      _mm256_store_ps(ls, sum[a]);
      _mm256_store_ps(lq, sq[a]);
      _mm256_store_ps(lmn, mn[a]);
      _mm256_store_ps(lmx, mx[a]);
      for (int l = 0; l < 8; ++l) {
        out->sum[a] += ls[l];
        out->sumsq[a] += lq[l];
        out->min[a] = MinKeep(lmn[l], out->min[a]);
        out->max[a] = MaxKeep(lmx[l], out->max[a]);
      }
    }
  }
  for (; p < end; ++p) {
    for (int a = 0; a < 3; ++a) {
      const float v = Coord(coords[a], perm, p);
      out->sum[a] += v;
      out->sumsq[a] = std::fmaf(v, v, out->sumsq[a]);
      out->min[a] = MinKeep(v, out->min[a]);
      out->max[a] = MaxKeep(v, out->max[a]);
    }
  }
}

namespace {

// Where chunk i of a parallel pass over [first, first + count) begins. The
// float sums of the statistics depend on these boundaries; keep them.
inline uint64_t ChunkLo(uint64_t first, uint64_t count, uint64_t chunks, uint64_t i) {
  return first + count * i / chunks;
}

// Per-chunk statistics summed in chunk order.
KdSplitStats StatsParallel(const KdBuildContext* ctx, const uint32_t* perm, uint64_t first, uint64_t count,
                           uint64_t chunks) {
  KdSplitStats empty;
  StatsEmpty(&empty);
  return Parallel_reduce_ordered(
      0, chunks, 1, empty,
      [&](uint64_t lo, uint64_t hi) {
        const uint64_t a = ChunkLo(first, count, chunks, lo), b = ChunkLo(first, count, chunks, hi);
        KdSplitStats s;
        Kd_stats_serial(ctx->coords, perm, ctx->n, a, b - a, &s);
        return s;
      },
      [](KdSplitStats acc, const KdSplitStats& s) {
        for (int a = 0; a < 3; ++a) {
          acc.sum[a] += s.sum[a];
          acc.sumsq[a] += s.sumsq[a];
          acc.min[a] = MinKeep(s.min[a], acc.min[a]);
          acc.max[a] = MaxKeep(s.max[a], acc.max[a]);
        }
        return acc;
      });
}

// A stable partition has a single possible outcome, so the chunking cannot
// change the tree. At the root every entry still equals its position, and
// the lookups through it read the coordinates in order.
uint32_t PartitionParallel(const KdBuildContext* ctx, uint64_t first, uint64_t count, uint64_t chunks, uint32_t axis,
                           float value) {
  const float* co = ctx->coords[axis];
  uint32_t* data = ctx->perm + first;
  uint32_t* scratch = ctx->partition_scratch + first;
  auto below = [co, value](uint32_t e) { return co[e] < value; };
  const uint64_t lower = Parallel_partition_stable(data, count, (count + chunks - 1) / chunks, below, scratch);
  if (lower != UINT64_MAX) return static_cast<uint32_t>(lower);
  // The block could not get its chunk table: the same partition in one pass.
  uint64_t k = 0, rest = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t e = data[i];
    if (below(e))
      data[k++] = e;
    else
      scratch[rest++] = e;
  }
  std::memcpy(data + k, scratch, rest * sizeof(uint32_t));
  return static_cast<uint32_t>(k);
}

// In place and branch-free: always swap, advance on a point below the value.
// At the root (by_position) the entry brought to the counter was still at
// position i, so it is point i.
uint32_t PartitionSerial(uint32_t* perm, const float* co, uint64_t first, uint64_t count, float value,
                         bool by_position) {
  uint64_t c = first;
  const uint64_t end = first + count;
  for (uint64_t i = first; i < end; ++i) {
    const uint32_t t = perm[c];
    perm[c] = perm[i];
    perm[i] = t;
    const float v = by_position ? co[i] : co[perm[c]];
    c += v < value ? 1 : 0;
  }
  return static_cast<uint32_t>(c - first);
}

// Three parts of [lo, hi): below v, equal to v, the rest (above, and NaN).
// Returns the bounds of the equal part.
void Partition3(uint32_t* perm, const float* co, uint64_t lo, uint64_t hi, float v, uint64_t* eq_lo, uint64_t* eq_hi) {
  uint64_t lt = lo, i = lo, gt = hi;
  while (i < gt) {
    const float c = co[perm[i]];
    if (c < v) {
      std::swap(perm[lt], perm[i]);
      ++lt;
      ++i;
    } else if (c == v) {
      ++i;
    } else {
      --gt;
      std::swap(perm[i], perm[gt]);
    }
  }
  *eq_lo = lt;
  *eq_hi = gt;
}

// Median by position: the range's entry count / 2 and the value there.
// Returns 0 when the middle position holds no number to split at.
int SplitMedian(uint32_t* perm, const float* co, uint64_t first, uint64_t count, float* value) {
  const uint64_t target = first + count / 2;
  uint64_t lo = first, hi = first + count;
  for (;;) {
    const float pivot = co[perm[lo + (hi - lo) / 2]];
    uint64_t eq_lo, eq_hi;
    Partition3(perm, co, lo, hi, pivot, &eq_lo, &eq_hi);
    uint64_t nlo = lo, nhi = hi;
    if (target < eq_lo)
      nhi = eq_lo;
    else if (target < eq_hi)
      break;
    else
      nlo = eq_hi;
    // A NaN pivot classifies everything as "above": no progress, stop here.
    if (nlo == lo && nhi == hi) break;
    lo = nlo;
    hi = nhi;
  }
  const float v = co[perm[target]];
  uint64_t eq_lo, eq_hi;
  Partition3(perm, co, first, first + count, v, &eq_lo, &eq_hi);
  if (target < eq_lo || target >= eq_hi) return 0;
  *value = v;
  return 1;
}

}  // namespace

KdSplitDecision Kd_decide_split(KdBuildContext* ctx, uint32_t first, uint32_t count, int allow_parallel) {
  KdSplitDecision leaf{1, 0.0f, 0, 0};
  const bool whole = first == 0 && count == ctx->n && ctx->n > 0;
  // At the root entry p is still p: read the coordinates without a gather.
  const uint32_t* stats_perm = whole ? nullptr : ctx->perm;
  const bool parallel = allow_parallel && count >= kKdParallelSplitPoints && ctx->partition_scratch;
  const uint64_t chunks = parallel ? std::clamp<uint64_t>(count >> 13, 8, kKdMaxChunks) : 0;

  if (count <= ctx->leaf_size && !whole) return leaf;
  KdSplitStats s;
  if (parallel)
    s = StatsParallel(ctx, stats_perm, first, count, chunks);
  else
    Kd_stats_serial(ctx->coords, stats_perm, ctx->n, first, count, &s);
  if (whole) {
    for (int a = 0; a < 3; ++a) {
      ctx->tree->bounds_min[a] = s.min[a];
      ctx->tree->bounds_max[a] = s.max[a];
    }
  }
  if (count <= ctx->leaf_size) return leaf;

  const float inv = 1.0f / static_cast<float>(count);
  float mean[3], var[3];
  for (int a = 0; a < 3; ++a) {
    mean[a] = s.sum[a] * inv;
    const float v = s.sumsq[a] * inv - mean[a] * mean[a];
    var[a] = v > 0.0f ? v : 0.0f;  // NaN becomes 0
  }
  uint32_t axis = 0;
  if (var[1] > var[axis]) axis = 1;
  if (var[2] > var[axis]) axis = 2;

  KdSplitDecision d{0, 0.0f, axis, 0};
  if (var[axis] > 0.0f) {
    d.value = mean[axis];
    if (parallel) {
      d.left_count = PartitionParallel(ctx, first, count, chunks, axis, d.value);
    } else {
      d.left_count = PartitionSerial(ctx->perm, ctx->coords[axis], first, count, d.value, whole);
    }
  } else {
    if (!SplitMedian(ctx->perm, ctx->coords[axis], first, count, &d.value)) return leaf;
    d.left_count = count / 2;
  }
  if (d.left_count < ctx->min_side || count - d.left_count < ctx->min_side) return leaf;
  return d;
}

}  // namespace brim
