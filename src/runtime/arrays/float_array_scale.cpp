// In-place scale and offset of a FloatArray.
#include <immintrin.h>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Multiplies each float of an array by a factor, or adds a value to it, in place. From 16384
// elements up, Parallel_for runs the whole blocks of 8 through the AVX kernels, which take their
// arguments from a job record on the caller's stack. A scalar loop then finishes the tail, and
// handles shorter arrays entirely.
constexpr uint64_t kParallelMin = 16384;
// A multiple of 8, so a chunk of this size leaves no remainder that its block loop would skip.
constexpr uint64_t kGrain = 8192;

struct ScalarJob {
  float* data;
  float value;
};

// Chunks cover whole blocks of 8 only; the caller finishes the tail.
void ScaleBlocks(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ScalarJob& j = *static_cast<const ScalarJob*>(ctx);
  const __m256 f = _mm256_set1_ps(j.value);
  for (uint64_t i = lo; i + 8 <= hi; i += 8) _mm256_storeu_ps(j.data + i, _mm256_mul_ps(_mm256_loadu_ps(j.data + i), f));
}

void AddBlocks(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ScalarJob& j = *static_cast<const ScalarJob*>(ctx);
  const __m256 v = _mm256_set1_ps(j.value);
  for (uint64_t i = lo; i + 8 <= hi; i += 8) _mm256_storeu_ps(j.data + i, _mm256_add_ps(_mm256_loadu_ps(j.data + i), v));
}

}  // namespace

void FloatArray_scale(FloatArray* a, float factor) {
  if (!a || !a->data) return;
  const uint64_t n = a->count;
  float* d = a->data;
  uint64_t i = 0;
  if (n >= kParallelMin) {
    ScalarJob job{d, factor};
    // Rounds down to whole blocks: n = 16389 gives i = 16384, leaving 5 elements to the scalar
    // loop.
    i = n & ~uint64_t{7};
    Parallel_for(0, i, kGrain, ScaleBlocks, &job);
  }
  for (; i < n; ++i) d[i] *= factor;
}

void FloatArray_add_scalar(FloatArray* a, float value) {
  if (!a || !a->data) return;
  const uint64_t n = a->count;
  float* d = a->data;
  uint64_t i = 0;
  if (n >= kParallelMin) {
    ScalarJob job{d, value};
    i = n & ~uint64_t{7};
    Parallel_for(0, i, kGrain, AddBlocks, &job);
  }
  for (; i < n; ++i) d[i] += value;
}

}  // namespace brim
