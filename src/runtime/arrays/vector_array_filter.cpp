// Distance filter: the ascending indices of the points whose distance to a
// centre lies between two radii. The output is sized exactly by a count pass
// before a write pass; large inputs split into fixed chunks, so the result
// does not depend on the worker count.
#include <immintrin.h>

#include <cmath>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMin = 16384;
constexpr uint64_t kMinChunk = 8192;
constexpr uint64_t kMaxPoints = 0xFFFFFFFFull;

struct FilterJob {
  const float* x;
  const float* y;
  const float* z;
  float cx, cy, cz;
  float lo2, hi2;
  uint64_t n, chunk;
  uint64_t* counts;   // per chunk
  uint64_t* offsets;  // per chunk: first output position
  int32_t* out;
};

// Lane mask of the 8 points from i that pass; the squared distance is
// (dx dx + dy dy) + dz dz, as in the scalar tail.
inline uint32_t PassMask(const FilterJob& j, uint64_t i) {
  const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(j.x + i), _mm256_set1_ps(j.cx));
  const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(j.y + i), _mm256_set1_ps(j.cy));
  const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(j.z + i), _mm256_set1_ps(j.cz));
  const __m256 d2 =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
  const __m256 in = _mm256_and_ps(_mm256_cmp_ps(d2, _mm256_set1_ps(j.lo2), _CMP_GE_OQ),
                                  _mm256_cmp_ps(d2, _mm256_set1_ps(j.hi2), _CMP_LE_OQ));
  return static_cast<uint32_t>(_mm256_movemask_ps(in));
}

inline bool Passes(const FilterJob& j, uint64_t i) {
  const float dx = j.x[i] - j.cx, dy = j.y[i] - j.cy, dz = j.z[i] - j.cz;
  const float d2 = (dx * dx + dy * dy) + dz * dz;
  return j.lo2 <= d2 && d2 <= j.hi2;
}

uint64_t CountRange(const FilterJob& j, uint64_t lo, uint64_t hi) {
  uint64_t c = 0;
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) c += static_cast<uint64_t>(__builtin_popcount(PassMask(j, i)));
  for (; i < hi; ++i) c += Passes(j, i) ? 1 : 0;
  return c;
}

void WriteRange(const FilterJob& j, uint64_t lo, uint64_t hi, int32_t* dst) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    for (uint32_t m = PassMask(j, i); m; m &= m - 1)
      *dst++ = static_cast<int32_t>(static_cast<uint32_t>(i + static_cast<uint64_t>(__builtin_ctz(m))));
  }
  for (; i < hi; ++i)
    if (Passes(j, i)) *dst++ = static_cast<int32_t>(static_cast<uint32_t>(i));
}

// Bodies over chunk numbers: every chunk is counted and written whole.
void CountChunks(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const FilterJob& j = *static_cast<const FilterJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    const uint64_t b = c * j.chunk, e = b + j.chunk < j.n ? b + j.chunk : j.n;
    j.counts[c] = CountRange(j, b, e);
  }
}

void WriteChunks(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const FilterJob& j = *static_cast<const FilterJob*>(ctx);
  for (uint64_t c = lo; c < hi; ++c) {
    const uint64_t b = c * j.chunk, e = b + j.chunk < j.n ? b + j.chunk : j.n;
    WriteRange(j, b, e, j.out + j.offsets[c]);
  }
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

  FilterJob job{a->x.data, a->y.data, a->z.data, c.x, c.y, c.z, lo * lo, hi * hi, n, 0, nullptr, nullptr, nullptr};
  if (n < kParallelMin) {
    const uint64_t total = CountRange(job, 0, n);
    if (!PodArray_resize(AsPod(out), total)) return 0;
    WriteRange(job, 0, n, out->data);
    return 1;
  }

  const uint64_t workers = Parallel_thread_count() ? Parallel_thread_count() : 1;
  uint64_t chunk = (n + 2 * workers - 1) / (2 * workers);
  if (chunk < kMinChunk) chunk = kMinChunk;
  chunk = (chunk + 7) & ~uint64_t{7};
  const uint64_t chunks = (n + chunk - 1) / chunk;
  job.chunk = chunk;
  job.counts = static_cast<uint64_t*>(Heap_alloc(chunks * sizeof(uint64_t)));
  job.offsets = static_cast<uint64_t*>(Heap_alloc(chunks * sizeof(uint64_t)));
  int ok = job.counts && job.offsets;
  if (ok) {
    Parallel_for(0, chunks, 1, CountChunks, &job);
    uint64_t total = 0;
    for (uint64_t k = 0; k < chunks; ++k) {
      job.offsets[k] = total;
      total += job.counts[k];
    }
    ok = PodArray_resize(AsPod(out), total);
    if (ok && total > 0) {
      job.out = out->data;
      Parallel_for(0, chunks, 1, WriteChunks, &job);
    }
  }
  Heap_free(job.counts);
  Heap_free(job.offsets);
  return ok;
}

}  // namespace brim
