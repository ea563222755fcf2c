// Element-wise maps of a FloatArray: abs, sqrt, sin, cos, tan and clamp into
// a result, scale and offset in place, and the remap onto a new range.
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "runtime/math/sincos.h"
#include "runtime/arrays/array_stream_internal.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Below this many elements a map is cheaper than waking the pool.
constexpr uint64_t kParallelMin = 16384;
constexpr uint64_t kGrain = 8192;

template <bool Stream>
void AbsRange(const float* src, float* dst, uint64_t lo, uint64_t hi) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) array_stream::Store8<Stream>(dst + i, _mm256_andnot_ps(sign, _mm256_loadu_ps(src + i)));
  for (; i < hi; ++i) {
    uint32_t bits;
    std::memcpy(&bits, src + i, 4);
    bits &= 0x7FFFFFFFu;
    std::memcpy(dst + i, &bits, 4);
  }
}

template <bool Stream>
void SqrtRange(const float* src, float* dst, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) array_stream::Store8<Stream>(dst + i, _mm256_sqrt_ps(_mm256_loadu_ps(src + i)));
  for (; i < hi; ++i) dst[i] = std::sqrt(src[i]);
}

void SinRange(const float* src, float* dst, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) MeshOps_sincos8(src + i, dst + i, nullptr);
  for (; i < hi; ++i) dst[i] = std::sin(src[i]);
}

void CosRange(const float* src, float* dst, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) MeshOps_sincos8(src + i, nullptr, dst + i);
  for (; i < hi; ++i) dst[i] = std::cos(src[i]);
}

void TanRange(const float* src, float* dst, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  alignas(32) float s[8], c[8];
  for (; i + 8 <= hi; i += 8) {
    MeshOps_sincos8(src + i, s, c);
    _mm256_storeu_ps(dst + i, _mm256_div_ps(_mm256_load_ps(s), _mm256_load_ps(c)));
  }
  for (; i < hi; ++i) dst[i] = std::tan(src[i]);
}

template <bool Stream>
void ClampRange(const float* src, float* dst, uint64_t lo, uint64_t hi, float min, float max) {
  const __m256 vmin = _mm256_set1_ps(min), vmax = _mm256_set1_ps(max);
  uint64_t i = lo;
  // max_ps/min_ps return their second operand when the first is NaN; the
  // tail repeats that rule so every element is treated alike.
  for (; i + 8 <= hi; i += 8)
    array_stream::Store8<Stream>(dst + i, _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(src + i), vmin), vmax));
  for (; i < hi; ++i) {
    const float v = src[i];
    const float t = v > min ? v : min;
    dst[i] = t < max ? t : max;
  }
}

// Sizes out like a (unless out is a) and runs range(stream, src, dst, lo,
// hi) over every element; stream is std::true_type when a large new array
// is written around the cache (in place the line was just read, so there
// is nothing to save).
template <class Range>
int MapInto(const FloatArray* a, FloatArray* out, const Range& range) {
  if (!a || !out) return 0;
  const uint64_t n = a->data ? a->count : 0;
  if (out != a && !PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  const float* src = a->data;
  float* dst = out->data;
  if (out != a && array_stream::Use(2 * n * sizeof(float), dst)) {
    Parallel_for_from(kParallelMin, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      range(std::true_type{}, src, dst, lo, hi);
      array_stream::Fence<true>();
    });
  } else {
    Parallel_for_from(kParallelMin, 0, n, kGrain,
                      [&](uint32_t, uint64_t lo, uint64_t hi) { range(std::false_type{}, src, dst, lo, hi); });
  }
  return 1;
}

// A range function with its store kind taken from the tag; the
// transcendental ones are bound by arithmetic, not memory, and always store
// through the cache.
#define BRIM_STREAMED(fn) [](auto stream, const float* s, float* d, uint64_t b, uint64_t e) { fn<decltype(stream)::value>(s, d, b, e); }
#define BRIM_CACHED(fn) [](auto, const float* s, float* d, uint64_t b, uint64_t e) { fn(s, d, b, e); }

// In place over whole blocks of 8 (the caller finishes the tail), so the
// pool's chunks, multiples of the grain, never split a block.
template <class Op>
void BlocksInPlace(float* d, uint64_t n, Op op) {
  Parallel_for_from(kParallelMin, 0, n & ~uint64_t{7}, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i + 8 <= hi; i += 8) _mm256_storeu_ps(d + i, op(_mm256_loadu_ps(d + i)));
  });
}

}  // namespace

int FloatArray_abs(const FloatArray* a, FloatArray* out) { return MapInto(a, out, BRIM_STREAMED(AbsRange)); }
int FloatArray_sqrt(const FloatArray* a, FloatArray* out) { return MapInto(a, out, BRIM_STREAMED(SqrtRange)); }
int FloatArray_sin(const FloatArray* a, FloatArray* out) { return MapInto(a, out, BRIM_CACHED(SinRange)); }
int FloatArray_cos(const FloatArray* a, FloatArray* out) { return MapInto(a, out, BRIM_CACHED(CosRange)); }
int FloatArray_tan(const FloatArray* a, FloatArray* out) { return MapInto(a, out, BRIM_CACHED(TanRange)); }
int FloatArray_clamp(const FloatArray* a, float lo, float hi, FloatArray* out) {
  return MapInto(a, out, [lo, hi](auto stream, const float* s, float* d, uint64_t b, uint64_t e) {
    ClampRange<decltype(stream)::value>(s, d, b, e, lo, hi);
  });
}

void FloatArray_abs_inplace(FloatArray* a) { MapInto(a, a, BRIM_STREAMED(AbsRange)); }
void FloatArray_clamp_inplace(FloatArray* a, float lo, float hi) {
  MapInto(a, a, [lo, hi](auto stream, const float* s, float* d, uint64_t b, uint64_t e) {
    ClampRange<decltype(stream)::value>(s, d, b, e, lo, hi);
  });
}

#undef BRIM_STREAMED
#undef BRIM_CACHED

void FloatArray_scale(FloatArray* a, float factor) {
  if (!a || !a->data) return;
  const uint64_t n = a->count;
  float* d = a->data;
  const __m256 f = _mm256_set1_ps(factor);
  BlocksInPlace(d, n, [f](__m256 v) { return _mm256_mul_ps(v, f); });
  for (uint64_t i = n & ~uint64_t{7}; i < n; ++i) d[i] *= factor;
}

void FloatArray_add_scalar(FloatArray* a, float value) {
  if (!a || !a->data) return;
  const uint64_t n = a->count;
  float* d = a->data;
  const __m256 v = _mm256_set1_ps(value);
  BlocksInPlace(d, n, [v](__m256 x) { return _mm256_add_ps(x, v); });
  for (uint64_t i = n & ~uint64_t{7}; i < n; ++i) d[i] += value;
}

int FloatArray_remap(const FloatArray* a, float new_min, float new_max, FloatArray* out) {
  if (!a || !out) return 0;
  const uint64_t n = a->data ? a->count : 0;
  float lo = 0.0f, hi = 0.0f;
  FloatArray_min_max(a, &lo, &hi);
  if (out != a && !PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  const float* src = a->data;
  float* dst = out->data;
  // Fixed chunks of a multiple of 8 elements: every element but the last
  // n % 8 takes the 8-lane path whatever the worker count, so the bits never
  // depend on how the range was split.
  constexpr uint64_t kRemapChunk = uint64_t{1} << 16;
  if (lo >= hi) {
    Parallel_for_chunks(0, n, kRemapChunk, [&](uint64_t, uint64_t b, uint64_t e) {
      for (uint64_t i = b; i < e; ++i) dst[i] = new_min;
    });
    return 1;
  }
  const float scale = (new_max - new_min) / (hi - lo);
  auto map = [&](auto stream, uint64_t b, uint64_t e) {
    const __m256 vlo = _mm256_set1_ps(lo), vscale = _mm256_set1_ps(scale), vmin = _mm256_set1_ps(new_min);
    uint64_t i = b;
    for (; i + 8 <= e; i += 8)
      array_stream::Store8<decltype(stream)::value>(
          dst + i, _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(src + i), vlo), vscale, vmin));
    for (; i < e; ++i) dst[i] = (src[i] - lo) * scale + new_min;
    array_stream::Fence<decltype(stream)::value>();
  };
  if (out != a && array_stream::Use(2 * n * sizeof(float), dst))
    Parallel_for_chunks(0, n, kRemapChunk, [&](uint64_t, uint64_t b, uint64_t e) { map(std::true_type{}, b, e); });
  else
    Parallel_for_chunks(0, n, kRemapChunk, [&](uint64_t, uint64_t b, uint64_t e) { map(std::false_type{}, b, e); });
  return 1;
}

}  // namespace brim
