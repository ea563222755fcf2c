// Helpers shared by the vector-list operations: component views, the 8-lane
// loop runner and the normalisation block used by all three families.
// Included only by the vector_array*.cpp files.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/arrays/array_stream_internal.h"
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim::vec_internal {

// Elements a component holds: a record with null data is empty.
inline uint64_t CompLength(const FloatArray& c) { return c.data ? c.count : 0; }

// Length of a list whose components all hold the same count; UINT64_MAX
// when they do not (a list built by hand with uneven components), which
// every operation treats as a failure.
template <class P, size_t N>
uint64_t CheckedLength(P const (&comps)[N]) {
  const uint64_t n = CompLength(*comps[0]);
  for (const FloatArray* c : comps)
    if (CompLength(*c) != n) return UINT64_MAX;
  return n;
}
inline uint64_t CheckedLength(const VectorArray* a) {
  const FloatArray* const c[] = {&a->x, &a->y, &a->z};
  return CheckedLength(c);
}
inline uint64_t CheckedLength(const Vector2Array* a) {
  const FloatArray* const c[] = {&a->x, &a->y};
  return CheckedLength(c);
}
inline uint64_t CheckedLength(const Vector4Array* a) {
  const FloatArray* const c[] = {&a->x, &a->y, &a->z, &a->w};
  return CheckedLength(c);
}

// The content hash of a vector list: component hashes folded in order, the
// count mixed in last.
inline uint64_t HashMix(uint64_t a, uint64_t b) { return Hash_fold(a ^ kHashK2, b ^ kHashK1); }
template <size_t N>
uint64_t HashComponents(const FloatArray* const (&comps)[N]) {
  uint64_t m = PodArray_hash(AsPod(comps[0]));
  for (size_t k = 1; k < N; ++k) m = HashMix(m, PodArray_hash(AsPod(comps[k])));
  return Hash_fold(m ^ comps[0]->count, kHashK1);
}

// ------------------------------------------------------------ per-component
// The operations every family shares, over its N components (x, y, z, w in
// order) and its count field.

template <size_t N>
void FreeComps(FloatArray* const (&c)[N], uint64_t* count) {
  for (FloatArray* f : c) PodArray_free(AsPod(f));
  *count = 0;
}

// n copies of the vector v; on failure every component is freed.
template <size_t N>
int FillComps(FloatArray* const (&c)[N], uint64_t* count, uint64_t n, const float (&v)[N]) {
  for (size_t k = 0; k < N; ++k) {
    if (!FloatArray_fill(c[k], n, v[k])) {
      FreeComps(c, count);
      return 0;
    }
  }
  *count = n;
  return 1;
}

// Fresh record (any storage it held is not freed) of n vectors copied from
// N buffers; a null buffer only with n = 0.
template <size_t N>
int ReadSoa(FloatArray* const (&c)[N], uint64_t* count, const float* const (&src)[N], uint64_t n) {
  for (FloatArray* f : c) PodArray_init(AsPod(f));
  *count = 0;
  for (const float* s : src)
    if (n > 0 && !s) return 0;
  for (size_t k = 0; k < N; ++k) {
    if (!PodArray_from_buffer(AsPod(c[k]), src[k], n)) {
      FreeComps(c, count);
      return 0;
    }
  }
  *count = n;
  return 1;
}

template <size_t N>
int WriteSoa(const FloatArray* const (&c)[N], float* const (&dst)[N], uint64_t capacity) {
  const uint64_t n = CheckedLength(c);
  if (n == 0) return 1;
  if (n == UINT64_MAX) return 0;
  for (float* d : dst)
    if (!d) return 0;
  if (capacity < n) return 0;
  for (size_t k = 0; k < N; ++k) std::memcpy(dst[k], c[k]->data, n * 4);
  return 1;
}

// Reserves room for n more, then appends n interleaved vectors in order.
template <size_t N>
int AppendInterleaved(FloatArray* const (&c)[N], uint64_t* count, const float* src, uint64_t n) {
  if (n > 0 && !src) return 0;
  const uint64_t old = c[0]->data ? c[0]->count : 0;
  for (FloatArray* f : c) {
    if (f->data ? f->count != old : old != 0) return 0;
    if (!PodArray_reserve_more(AsPod(f), n)) return 0;
  }
  for (uint64_t i = 0; i < n; ++i)
    for (size_t k = 0; k < N; ++k) c[k]->data[old + i] = src[i * N + k];
  for (FloatArray* f : c) f->count = old + n;
  *count = old + n;
  return 1;
}

// dst[k] = src[indices[k]]; an index (read unsigned) not below src's length
// fails before anything is written and leaves dst freed. dst may be src.
template <size_t N>
int GatherComps(const FloatArray* const (&src)[N], FloatArray* const (&dst)[N], uint64_t* dst_count,
                const IntArray* indices) {
  const uint64_t n = CheckedLength(src);
  const uint64_t m = indices && indices->data ? indices->count : 0;
  bool ok = indices && n != UINT64_MAX;
  const uint32_t* idx = indices ? reinterpret_cast<const uint32_t*>(indices->data) : nullptr;
  for (uint64_t i = 0; ok && i < m; ++i) ok = idx[i] < n;
  for (size_t k = 0; ok && k < N; ++k) ok = PodArray_gather(AsPod(src[k]), indices, AsPod(dst[k])) != 0;
  if (!ok) {
    FreeComps(dst, dst_count);
    return 0;
  }
  *dst_count = m;
  return 1;
}

// dst[indices[i]] = src[i] in order, skipping indices (read unsigned) not
// below dst's length; 0 and dst unchanged when the counts disagree.
template <size_t N>
int ScatterComps(FloatArray* const (&dst)[N], const IntArray* indices, const FloatArray* const (&src)[N]) {
  if (!indices) return 0;
  const uint64_t n = CheckedLength(src);
  const uint64_t m = indices->data ? indices->count : 0;
  if (n == UINT64_MAX || n != m) return 0;
  const uint64_t len = CheckedLength(dst);
  if (len == UINT64_MAX) return 0;
  const uint32_t* idx = reinterpret_cast<const uint32_t*>(indices->data);
  for (uint64_t i = 0; i < m; ++i) {
    if (idx[i] >= len) continue;
    for (size_t k = 0; k < N; ++k) dst[k]->data[idx[i]] = src[k]->data[i];
  }
  return 1;
}

// Seeds of the random components: x, y, z and w of every family.
inline constexpr uint64_t kRandomSeedStep[4] = {0, 0x9e3779b9ull, 0x243f6a88ull, 0x85ebca6bull};

template <size_t N>
int RandomComps(FloatArray* const (&c)[N], uint64_t* count, uint64_t n, const float (&lo)[N], const float (&hi)[N],
                uint64_t seed) {
  for (size_t k = 0; k < N; ++k) {
    if (!FloatArray_random(c[k], n, lo[k], hi[k], seed + kRandomSeedStep[k])) {
      FreeComps(c, count);
      return 0;
    }
  }
  *count = n;
  return 1;
}

// Copy of src with every component made absolute.
template <size_t N>
int AbsComps(const FloatArray* const (&src)[N], FloatArray* const (&dst)[N], uint64_t* dst_count) {
  const uint64_t n = CheckedLength(src);
  if (n == UINT64_MAX) return 0;
  for (size_t k = 0; k < N; ++k) {
    if (!PodArray_copy(AsPod(src[k]), AsPod(dst[k]))) {
      FreeComps(dst, dst_count);
      return 0;
    }
    FloatArray_abs_inplace(dst[k]);
  }
  *dst_count = n;
  return 1;
}

// ------------------------------------------------------------ lane loops
// A block functor takes NIN input and NOUT output pointers already offset to
// the first of 8 elements. Inputs and outputs may be the same arrays: a
// block loads all its lanes before it stores.

// Whether a block asks for streaming stores (a static kStream member).
template <class Block>
constexpr bool StreamsOutputs() {
  if constexpr (requires { Block::kStream; }) return Block::kStream;
  return false;
}

// Runs block over n elements. The whole blocks of 8 run on this thread when
// n is below parallel_from (give a multiple of 8), else on the pool with
// `grain` elements per chunk; the last n % 8 go through the same block on
// zero-padded copies, so a tail element gets the bits it would get inside a
// block.
template <int NIN, int NOUT, class Block>
void RunLanes(const float* const (&in)[NIN], float* const (&out)[NOUT], uint64_t n, uint64_t parallel_from,
              uint64_t grain, const Block& block) {
  // A block that asks for it (kStream) has new outputs too large for the
  // cache written around it: it stores into a staging row, which goes out
  // with streaming stores. Cross products gain; normalisation measured
  // slower this way on one thread, so it keeps ordinary stores.
  bool stream = StreamsOutputs<Block>() && (NIN + NOUT) * n * sizeof(float) >= array_stream::kStreamFromBytes;
  for (int k = 0; k < NOUT; ++k) {
    stream = stream && array_stream::Use(array_stream::kStreamFromBytes, out[k]);
    for (int j = 0; j < NIN; ++j) stream = stream && out[k] != in[j];
  }
  // The loop counts blocks, so however the pool splits it every block stays
  // whole.
  if (stream) {
    // Two blocks are staged before they go out, so each output gets a
    // whole cache line's worth of streaming stores in a row.
    Parallel_for_from(parallel_from / 8, 0, n / 8, grain / 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
      alignas(32) float stage[2][NOUT][8];
      const float* pin[NIN];
      float* pout[2][NOUT];
      for (int h = 0; h < 2; ++h)
        for (int k = 0; k < NOUT; ++k) pout[h][k] = stage[h][k];
      uint64_t b = lo;
      for (; b < hi; b += 2) {
        const int blocks = hi - b >= 2 ? 2 : 1;
        for (int h = 0; h < blocks; ++h) {
          for (int k = 0; k < NIN; ++k) pin[k] = in[k] + (b + h) * 8;
          block(pin, pout[h]);
        }
        for (int k = 0; k < NOUT; ++k)
          for (int h = 0; h < blocks; ++h) array_stream::Stream8(out[k] + (b + h) * 8, stage[h][k]);
      }
      array_stream::Fence<true>();
    });
  } else {
    Parallel_for_from(parallel_from / 8, 0, n / 8, grain / 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
      const float* pin[NIN];
      float* pout[NOUT];
      for (uint64_t b = lo; b < hi; ++b) {
        for (int k = 0; k < NIN; ++k) pin[k] = in[k] + b * 8;
        for (int k = 0; k < NOUT; ++k) pout[k] = out[k] + b * 8;
        block(pin, pout);
      }
    });
  }
  const uint64_t base = n / 8 * 8, rest = n - base;
  if (rest == 0) return;
  alignas(32) float tin[NIN][8] = {};
  alignas(32) float tout[NOUT][8];
  const float* pin[NIN];
  float* pout[NOUT];
  for (int k = 0; k < NIN; ++k) {
    std::memcpy(tin[k], in[k] + base, rest * 4);
    pin[k] = tin[k];
  }
  for (int k = 0; k < NOUT; ++k) pout[k] = tout[k];
  block(pin, pout);
  for (int k = 0; k < NOUT; ++k) std::memcpy(out[k] + base, tout[k], rest * 4);
}

// ------------------------------------------------------------ normalisation
// C components per vector. Vectors whose squared length s is above the
// threshold are multiplied by e (1.5 - 0.5 s e^2), e the approximate
// reciprocal square root of s; the rest become the fallback.
template <int C>
struct NormalizeBlock {
  float threshold;
  float fallback[C];

  void operator()(const float* const* in, float* const* out) const {
    __m256 v[C];
    for (int k = 0; k < C; ++k) v[k] = _mm256_loadu_ps(in[k]);
    __m256 s = _mm256_mul_ps(v[0], v[0]);
    for (int k = 1; k < C; ++k) s = _mm256_add_ps(s, _mm256_mul_ps(v[k], v[k]));
    const __m256 keep = _mm256_cmp_ps(s, _mm256_set1_ps(threshold), _CMP_GT_OQ);
    const __m256 e = _mm256_rsqrt_ps(s);
    const __m256 half_s = _mm256_mul_ps(_mm256_set1_ps(0.5f), s);
    const __m256 r = _mm256_mul_ps(e, _mm256_sub_ps(_mm256_set1_ps(1.5f), _mm256_mul_ps(half_s, _mm256_mul_ps(e, e))));
    // s overflowed for these lanes: e is 0 and r NaN.
    const int big = _mm256_movemask_ps(_mm256_cmp_ps(s, _mm256_set1_ps(INFINITY), _CMP_EQ_OQ));
    alignas(32) float lanes[C][8];
    for (int k = 0; k < C; ++k) {
      const __m256 unit = _mm256_mul_ps(v[k], r);
      _mm256_store_ps(lanes[k], _mm256_blendv_ps(_mm256_set1_ps(fallback[k]), unit, keep));
    }
    if (big) RescueOverflow(in, lanes, big);
    for (int k = 0; k < C; ++k) std::memcpy(out[k], lanes[k], 32);
  }

  // A finite vector too long to square: divide by its largest component
  // first, then normalise exactly. Rare, and kept out of line so that the
  // block itself stays small enough to inline into the lane loop.
  [[gnu::noinline, gnu::cold]] static void RescueOverflow(const float* const* in, float (&lanes)[C][8], int mask) {
    for (int l = 0; l < 8; ++l) {
      if (!(mask >> l & 1)) continue;
      float m = 0.0f;
      bool finite = true;
      for (int k = 0; k < C; ++k) {
        finite = finite && std::isfinite(in[k][l]);
        m = std::fmax(m, std::fabs(in[k][l]));
      }
      if (!finite) continue;
      float s = 0.0f, u[C];
      for (int k = 0; k < C; ++k) {
        u[k] = in[k][l] / m;
        s += u[k] * u[k];
      }
      const float len = std::sqrt(s);
      for (int k = 0; k < C; ++k) lanes[k][l] = u[k] / len;
    }
  }
};

}  // namespace brim::vec_internal

namespace brim::vec_internal {

// ------------------------------------------------------------ bounds
// Selections that do not depend on the order elements are met in: -0 counts
// below +0, and NaN is taken only when nothing else was seen.
inline bool MinBefore(float a, float b) {
  if (std::isnan(b)) return !std::isnan(a);
  return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}
inline bool MaxBefore(float a, float b) {
  if (std::isnan(b)) return !std::isnan(a);
  return a > b || (a == b && !std::signbit(a) && std::signbit(b));
}

template <size_t N>
struct BoundsPartial {
  uint32_t empty;
  float lo[N], hi[N];
};

template <size_t N>
void BoundsMerge(BoundsPartial<N>& into, const BoundsPartial<N>& from) {
  if (from.empty) return;
  if (into.empty) {
    into = from;
    return;
  }
  for (size_t k = 0; k < N; ++k) {
    if (MinBefore(from.lo[k], into.lo[k])) into.lo[k] = from.lo[k];
    if (MaxBefore(from.hi[k], into.hi[k])) into.hi[k] = from.hi[k];
  }
}

// 1 with the bounds, or 0 with zeros for an empty (or uneven) list. The
// selection rules above make the merge exact, so the pool's reduction gives
// the same bounds however it splits the range.
template <size_t N>
int BoundsComps(const FloatArray* const (&c)[N], float (&lo)[N], float (&hi)[N]) {
  constexpr uint64_t kGrain = 8192;
  for (size_t k = 0; k < N; ++k) lo[k] = hi[k] = 0.0f;
  const uint64_t n = CheckedLength(c);
  if (n == 0 || n == UINT64_MAX) return 0;
  BoundsPartial<N> none{};
  none.empty = 1;
  const BoundsPartial<N> result = Parallel_reduce(
      0, n, kGrain, none,
      [&](uint32_t, uint64_t b, uint64_t e, BoundsPartial<N>& p) {
        if (b >= e) return;
        if (p.empty) {
          for (size_t k = 0; k < N; ++k) p.lo[k] = p.hi[k] = c[k]->data[b];
          p.empty = 0;
        }
        for (size_t k = 0; k < N; ++k) {
          const float* d = c[k]->data;
          float mn = p.lo[k], mx = p.hi[k];
          for (uint64_t i = b; i < e; ++i) {
            if (MinBefore(d[i], mn)) mn = d[i];
            if (MaxBefore(d[i], mx)) mx = d[i];
          }
          p.lo[k] = mn;
          p.hi[k] = mx;
        }
      },
      [](BoundsPartial<N>& into, const BoundsPartial<N>& from) { BoundsMerge(into, from); });
  if (result.empty) return 0;
  for (size_t k = 0; k < N; ++k) {
    // A number always wins over NaN, so NaN is left only where the
    // component holds none: the empty box's bounds, as the 3-component
    // bounds give.
    const bool none = std::isnan(result.lo[k]);
    lo[k] = none ? INFINITY : result.lo[k];
    hi[k] = none ? -INFINITY : result.hi[k];
  }
  return 1;
}

// Component sums divided by the count; zeros when empty (or uneven).
template <size_t N>
void MeanComps(const FloatArray* const (&c)[N], float (&mean)[N]) {
  const uint64_t n = CheckedLength(c);
  for (size_t k = 0; k < N; ++k)
    mean[k] = (n == 0 || n == UINT64_MAX) ? 0.0f : FloatArray_sum(c[k]) / static_cast<float>(n);
}

// Copy of src, then normalised in place (serial below 16384 elements).
template <size_t N>
int NormalizedComps(const FloatArray* const (&src)[N], FloatArray* const (&dst)[N], uint64_t* dst_count,
                    const float (&fallback)[N]) {
  constexpr uint64_t kParallelMin = 16384, kGrain = 8192;
  const uint64_t n = CheckedLength(src);
  if (n == UINT64_MAX) return 0;
  for (size_t k = 0; k < N; ++k) {
    if (!PodArray_copy(AsPod(src[k]), AsPod(dst[k]))) {
      FreeComps(dst, dst_count);
      return 0;
    }
  }
  *dst_count = n;
  NormalizeBlock<N> block;
  block.threshold = 1e-20f;
  for (size_t k = 0; k < N; ++k) block.fallback[k] = fallback[k];
  const float* in[N];
  float* out[N];
  for (size_t k = 0; k < N; ++k) in[k] = out[k] = dst[k]->data;
  RunLanes<N, N>(in, out, n, kParallelMin, kGrain, block);
  return 1;
}

}  // namespace brim::vec_internal
