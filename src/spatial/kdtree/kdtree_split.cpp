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

void Kd_stats_serial(const float* const coords[3], uint64_t first, uint64_t count, KdSplitStats* out) {
  StatsEmpty(out);
  const uint64_t end = first + count;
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
        const __m256 v = _mm256_loadu_ps(coords[a] + p);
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
      const float v = coords[a][p];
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
KdSplitStats StatsParallel(const KdBuildContext* ctx, uint64_t first, uint64_t count, uint64_t chunks) {
  KdSplitStats empty;
  StatsEmpty(&empty);
  return Parallel_reduce_ordered(
      0, chunks, 1, empty,
      [&](uint64_t lo, uint64_t hi) {
        const uint64_t a = ChunkLo(first, count, chunks, lo), b = ChunkLo(first, count, chunks, hi);
        KdSplitStats s;
        Kd_stats_serial(ctx->coords, a, b - a, &s);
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

// The entry at position i with its coordinates.
struct Entries {
  uint32_t* perm;
  float* c[3];
  void swap(uint64_t i, uint64_t j) const {
    std::swap(perm[i], perm[j]);
    std::swap(c[0][i], c[0][j]);
    std::swap(c[1][i], c[1][j]);
    std::swap(c[2][i], c[2][j]);
  }
};
inline Entries EntriesOf(const KdBuildContext* ctx) {
  return Entries{ctx->perm, {ctx->coords[0], ctx->coords[1], ctx->coords[2]}};
}

// A stable partition has a single possible outcome, so the chunking cannot
// change the tree. The permutation and the three coordinate arrays go
// through the scratch one after another, the split axis last because its
// coordinates say which side each entry takes.
uint32_t PartitionParallel(const KdBuildContext* ctx, uint64_t first, uint64_t count, uint64_t chunks, uint32_t axis,
                           float value) {
  const float* co = ctx->coords[axis] + first;
  uint32_t* scratch = ctx->partition_scratch + first;
  uint32_t* arrays[4] = {ctx->perm + first, nullptr, nullptr, reinterpret_cast<uint32_t*>(ctx->coords[axis] + first)};
  for (uint32_t a = 0, k = 1; a < 3; ++a)
    if (a != axis) arrays[k++] = reinterpret_cast<uint32_t*>(ctx->coords[a] + first);
  const uint64_t size = (count + chunks - 1) / chunks;
  const uint64_t real_chunks = Parallel_chunk_count(count, size);
  auto* firsts = static_cast<uint64_t*>(Heap_alloc_array(real_chunks, sizeof(uint64_t)));
  if (!firsts) {
    // No chunk table: the same partition in one pass per array.
    uint64_t lower = 0;
    for (uint64_t i = 0; i < count; ++i) lower += co[i] < value ? 1 : 0;
    for (uint32_t* data : arrays) {
      uint64_t yes = 0, no = lower;
      for (uint64_t i = 0; i < count; ++i) scratch[co[i] < value ? yes++ : no++] = data[i];
      std::memcpy(data, scratch, count * sizeof(uint32_t));
    }
    return static_cast<uint32_t>(lower);
  }
  Parallel_for_chunks(0, count, size, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t k = 0;
    for (uint64_t i = lo; i < hi; ++i) k += co[i] < value ? 1 : 0;
    firsts[c] = k;
  });
  uint64_t lower = 0;
  for (uint64_t c = 0; c < real_chunks; ++c) {
    const uint64_t k = firsts[c];
    firsts[c] = lower;
    lower += k;
  }
  for (uint32_t* data : arrays) {
    Parallel_for_chunks(0, count, size, [&](uint64_t c, uint64_t lo, uint64_t hi) {
      uint64_t yes = firsts[c];
      uint64_t no = lower + (lo - firsts[c]);  // entries of earlier chunks that go up
      // Branch-free: the side is a coin toss on most inputs.
      for (uint64_t i = lo; i < hi; ++i) {
        const uint64_t below = co[i] < value ? 1 : 0;
        const uint64_t at = no + ((yes - no) & (0 - below));
        scratch[at] = data[i];
        yes += below;
        no += below ^ 1;
      }
    });
    Parallel_memcpy(data, scratch, count * sizeof(uint32_t));
  }
  Heap_free(firsts);
  return static_cast<uint32_t>(lower);
}

// In place and branch-free: always swap, advance on an entry below the
// value.
uint32_t PartitionSerial(const Entries& e, uint32_t axis, uint64_t first, uint64_t count, float value) {
  uint64_t c = first;
  const uint64_t end = first + count;
  const float* co = e.c[axis];
  for (uint64_t i = first; i < end; ++i) {
    e.swap(c, i);
    c += co[c] < value ? 1 : 0;
  }
  return static_cast<uint32_t>(c - first);
}

// Three parts of [lo, hi): below v, equal to v, the rest (above, and NaN).
// Returns the bounds of the equal part.
void Partition3(const Entries& e, const float* co, uint64_t lo, uint64_t hi, float v, uint64_t* eq_lo,
                uint64_t* eq_hi) {
  uint64_t lt = lo, i = lo, gt = hi;
  while (i < gt) {
    const float c = co[i];
    if (c < v) {
      e.swap(lt, i);
      ++lt;
      ++i;
    } else if (c == v) {
      ++i;
    } else {
      --gt;
      e.swap(i, gt);
    }
  }
  *eq_lo = lt;
  *eq_hi = gt;
}

// Median by position: the range's entry count / 2 and the value there.
// Returns 0 when the middle position holds no number to split at.
int SplitMedian(const Entries& e, const float* co, uint64_t first, uint64_t count, float* value) {
  const uint64_t target = first + count / 2;
  uint64_t lo = first, hi = first + count;
  for (;;) {
    const float pivot = co[lo + (hi - lo) / 2];
    uint64_t eq_lo, eq_hi;
    Partition3(e, co, lo, hi, pivot, &eq_lo, &eq_hi);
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
  const float v = co[target];
  uint64_t eq_lo, eq_hi;
  Partition3(e, co, first, first + count, v, &eq_lo, &eq_hi);
  if (target < eq_lo || target >= eq_hi) return 0;
  *value = v;
  return 1;
}

}  // namespace

KdSplitDecision Kd_decide_split(KdBuildContext* ctx, uint32_t first, uint32_t count, int allow_parallel) {
  KdSplitDecision leaf{1, 0.0f, 0, 0};
  const bool whole = first == 0 && count == ctx->n && ctx->n > 0;
  const bool parallel = allow_parallel && count >= kKdParallelSplitPoints && ctx->partition_scratch;
  const uint64_t chunks = parallel ? std::clamp<uint64_t>(count >> 13, 8, kKdMaxChunks) : 0;

  if (count <= ctx->leaf_size && !whole) return leaf;
  KdSplitStats s;
  if (parallel)
    s = StatsParallel(ctx, first, count, chunks);
  else
    Kd_stats_serial(ctx->coords, first, count, &s);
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
      d.left_count = PartitionSerial(EntriesOf(ctx), axis, first, count, d.value);
    }
  } else {
    if (!SplitMedian(EntriesOf(ctx), ctx->coords[axis], first, count, &d.value)) return leaf;
    d.left_count = count / 2;
  }
  if (d.left_count < ctx->min_side || count - d.left_count < ctx->min_side) return leaf;
  return d;
}

}  // namespace brim
