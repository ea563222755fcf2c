// Distance filter: the ascending indices of the points whose distance to a
// centre lies between two radii. Fixed chunks are counted, the counts
// scanned and the output sized exactly before the chunks write, so the list
// comes out in index order on any worker count. The counting pass keeps
// each block's lane mask, so writing reads those bytes instead of the
// points again (one bit per point instead of 12 bytes).
#include <immintrin.h>

#include <array>
#include <cmath>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// A multiple of 8, so only the last chunk has a scalar tail.
constexpr uint64_t kChunk = 8192;
constexpr uint64_t kMaxPoints = 0xFFFFFFFFull;

struct Shell {
  const float* x;
  const float* y;
  const float* z;
  float cx, cy, cz;
  float lo2, hi2;
};

// Lane mask of the 8 points from i that pass; the squared distance is
// (dx dx + dy dy) + dz dz, as in the scalar tail.
inline uint32_t PassMask(const Shell& s, uint64_t i) {
  const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(s.x + i), _mm256_set1_ps(s.cx));
  const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(s.y + i), _mm256_set1_ps(s.cy));
  const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(s.z + i), _mm256_set1_ps(s.cz));
  const __m256 d2 =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
  const __m256 in = _mm256_and_ps(_mm256_cmp_ps(d2, _mm256_set1_ps(s.lo2), _CMP_GE_OQ),
                                  _mm256_cmp_ps(d2, _mm256_set1_ps(s.hi2), _CMP_LE_OQ));
  return static_cast<uint32_t>(_mm256_movemask_ps(in));
}

inline bool Passes(const Shell& s, uint64_t i) {
  const float dx = s.x[i] - s.cx, dy = s.y[i] - s.cy, dz = s.z[i] - s.cz;
  const float d2 = (dx * dx + dy * dy) + dz * dz;
  return s.lo2 <= d2 && d2 <= s.hi2;
}

uint64_t CountRange(const Shell& s, uint64_t lo, uint64_t hi) {
  uint64_t c = 0;
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) c += static_cast<uint64_t>(__builtin_popcount(PassMask(s, i)));
  for (; i < hi; ++i) c += Passes(s, i) ? 1 : 0;
  return c;
}

// For each 8-lane mask, the indices of its set lanes packed to the front,
// four bits each, lowest first.
constexpr std::array<uint32_t, 256> kPackedLanes = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t m = 0; m < 256; ++m) {
    uint32_t packed = 0, k = 0;
    for (uint32_t lane = 0; lane < 8; ++lane)
      if (m >> lane & 1) packed |= lane << (4 * k++);
    t[m] = packed;
  }
  return t;
}();

// Counts the passing points of [lo, hi) and keeps the mask of every whole
// block in masks[block].
uint64_t CountKeepMasks(const Shell& s, uint64_t lo, uint64_t hi, uint8_t* masks) {
  uint64_t c = 0;
  // The two halves of the range side by side: six streams of loads in
  // flight instead of three.
  const uint64_t half = (hi - lo) / 16 * 8;
  for (uint64_t i = lo; i < lo + half; i += 8) {
    const uint32_t m0 = PassMask(s, i), m1 = PassMask(s, i + half);
    masks[i / 8] = static_cast<uint8_t>(m0);
    masks[(i + half) / 8] = static_cast<uint8_t>(m1);
    c += static_cast<uint64_t>(__builtin_popcount(m0) + __builtin_popcount(m1));
  }
  uint64_t i = lo + 2 * half;
  for (; i + 8 <= hi; i += 8) {
    const uint32_t m = PassMask(s, i);
    masks[i / 8] = static_cast<uint8_t>(m);
    c += static_cast<uint64_t>(__builtin_popcount(m));
  }
  for (; i < hi; ++i) c += Passes(s, i) ? 1 : 0;
  return c;
}

// Writes the indices of [lo, hi)'s passing points from the kept masks into
// dst[0, count). Eight indices go out per block with the unused ones past
// the block's own, so the last few blocks, whose spill could reach the next
// chunk's output, write one index at a time.
void WriteFromMasks(const Shell& s, uint64_t lo, uint64_t hi, const uint8_t* masks, int32_t* dst, uint64_t count) {
  const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const __m256i nibble = _mm256_set1_epi32(15);
  int32_t* const end = dst + count;
  uint64_t i = lo;
  for (; i + 8 <= hi && end - dst >= 8; i += 8) {
    const uint32_t m = masks[i / 8];
    const __m256i lanes = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int32_t>(kPackedLanes[m])), shifts), nibble);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(i)))));
    dst += __builtin_popcount(m);
  }
  for (; i + 8 <= hi; i += 8)
    for (uint32_t m = masks[i / 8]; m; m &= m - 1)
      *dst++ = static_cast<int32_t>(static_cast<uint32_t>(i + static_cast<uint64_t>(__builtin_ctz(m))));
  for (; i < hi; ++i)
    if (Passes(s, i)) *dst++ = static_cast<int32_t>(static_cast<uint32_t>(i));
}

void WriteRange(const Shell& s, uint64_t lo, uint64_t hi, int32_t* dst) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    for (uint32_t m = PassMask(s, i); m; m &= m - 1)
      *dst++ = static_cast<int32_t>(static_cast<uint32_t>(i + static_cast<uint64_t>(__builtin_ctz(m))));
  }
  for (; i < hi; ++i)
    if (Passes(s, i)) *dst++ = static_cast<int32_t>(static_cast<uint32_t>(i));
}

}  // namespace

int VectorArray_distance_filter(const VectorArray* a, Vec3 c, float radius_a, float radius_b, IntArray* out) {
  if (!a || !out) return 0;
  if (!PodArray_resize(AsPod(out), 0)) return 0;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == UINT64_MAX) return 0;
  if (std::isnan(radius_a) || std::isnan(radius_b)) return 1;
  const float hi = radius_a > radius_b ? radius_a : radius_b;
  float lo = radius_a > radius_b ? radius_b : radius_a;
  if (hi < 0.0f) return 1;
  if (lo < 0.0f) lo = 0.0f;
  if (n == 0) return 1;
  if (n > kMaxPoints) return 0;

  const Shell shell{a->x.data, a->y.data, a->z.data, c.x, c.y, c.z, lo * lo, hi * hi};
  // The output is sized to the count, not to every point.
  int32_t* dst = nullptr;
  const auto reserve = [&](uint64_t count) {
    if (!PodArray_resize(AsPod(out), count)) return false;
    dst = out->data;
    return true;
  };
  // Masks and chunk counts. A single chunk reads its points again from
  // cache; without room for them the points are read twice.
  HeapScope scope;
  const uint64_t chunks = Parallel_chunk_count(n, kChunk);
  uint8_t* masks = chunks > 1 ? scope.alloc_array<uint8_t>(n / 8 + 1) : nullptr;
  uint64_t* counts = masks ? scope.alloc_array<uint64_t>(chunks) : nullptr;
  if (masks && counts) {
    const uint64_t total = Parallel_count_scan_write(
        n, kChunk,
        [&](uint64_t k, uint64_t b, uint64_t e) { return counts[k] = CountKeepMasks(shell, b, e, masks); },
        reserve,
        [&](uint64_t k, uint64_t b, uint64_t e, uint64_t first) {
          WriteFromMasks(shell, b, e, masks, dst + first, counts[k]);
        });
    return total == UINT64_MAX ? 0 : 1;
  }
  const uint64_t total = Parallel_count_scan_write(
      n, kChunk, [&](uint64_t, uint64_t b, uint64_t e) { return CountRange(shell, b, e); },
      reserve, [&](uint64_t, uint64_t b, uint64_t e, uint64_t first) { WriteRange(shell, b, e, dst + first); });
  if (total == UINT64_MAX) return 0;
  return 1;
}

}  // namespace brim
