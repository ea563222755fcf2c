// Element-wise maps of a FloatArray: abs, sqrt, sin, cos, tan and clamp.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "runtime/math/sincos.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMin = 16384;
constexpr uint64_t kGrain = 8192;

struct MapJob {
  const float* src;
  float* dst;
  float lo, hi;
};

void AbsKernel(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const MapJob& j = *static_cast<const MapJob*>(ctx);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(j.dst + i, _mm256_andnot_ps(sign, _mm256_loadu_ps(j.src + i)));
  for (; i < hi; ++i) {
    uint32_t bits;
    std::memcpy(&bits, j.src + i, 4);
    bits &= 0x7FFFFFFFu;
    std::memcpy(j.dst + i, &bits, 4);
  }
}

void SqrtKernel(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const MapJob& j = *static_cast<const MapJob*>(ctx);
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) _mm256_storeu_ps(j.dst + i, _mm256_sqrt_ps(_mm256_loadu_ps(j.src + i)));
  for (; i < hi; ++i) j.dst[i] = std::sqrt(j.src[i]);
}

void SinKernel(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const MapJob& j = *static_cast<const MapJob*>(ctx);
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) MeshOps_sincos8(j.src + i, j.dst + i, nullptr);
  for (; i < hi; ++i) j.dst[i] = std::sin(j.src[i]);
}

void CosKernel(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const MapJob& j = *static_cast<const MapJob*>(ctx);
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) MeshOps_sincos8(j.src + i, nullptr, j.dst + i);
  for (; i < hi; ++i) j.dst[i] = std::cos(j.src[i]);
}

void TanKernel(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const MapJob& j = *static_cast<const MapJob*>(ctx);
  uint64_t i = lo;
  alignas(32) float s[8], c[8];
  for (; i + 8 <= hi; i += 8) {
    MeshOps_sincos8(j.src + i, s, c);
    _mm256_storeu_ps(j.dst + i, _mm256_div_ps(_mm256_load_ps(s), _mm256_load_ps(c)));
  }
  for (; i < hi; ++i) j.dst[i] = std::tan(j.src[i]);
}

void ClampKernel(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const MapJob& j = *static_cast<const MapJob*>(ctx);
  const __m256 vlo = _mm256_set1_ps(j.lo), vhi = _mm256_set1_ps(j.hi);
  uint64_t i = lo;
  // max_ps/min_ps return their second operand when the first is NaN; the
  // tail repeats that rule so every element is treated alike.
  for (; i + 8 <= hi; i += 8)
    _mm256_storeu_ps(j.dst + i, _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(j.src + i), vlo), vhi));
  for (; i < hi; ++i) {
    const float v = j.src[i];
    const float t = v > j.lo ? v : j.lo;
    j.dst[i] = t < j.hi ? t : j.hi;
  }
}

void RunMap(MapJob* job, uint64_t n, ParallelBody body) {
  if (n < kParallelMin)
    body(job, 0, 0, n);
  else
    Parallel_for(0, n, kGrain, body, job);
}

int MapInto(const FloatArray* a, FloatArray* out, ParallelBody body, float lo = 0.0f, float hi = 0.0f) {
  if (!a || !out) return 0;
  const uint64_t n = a->data ? a->count : 0;
  if (out != a && !PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  MapJob job{a->data, out->data, lo, hi};
  RunMap(&job, n, body);
  return 1;
}

}  // namespace

int FloatArray_abs(const FloatArray* a, FloatArray* out) { return MapInto(a, out, AbsKernel); }
int FloatArray_sqrt(const FloatArray* a, FloatArray* out) { return MapInto(a, out, SqrtKernel); }
int FloatArray_sin(const FloatArray* a, FloatArray* out) { return MapInto(a, out, SinKernel); }
int FloatArray_cos(const FloatArray* a, FloatArray* out) { return MapInto(a, out, CosKernel); }
int FloatArray_tan(const FloatArray* a, FloatArray* out) { return MapInto(a, out, TanKernel); }
int FloatArray_clamp(const FloatArray* a, float lo, float hi, FloatArray* out) {
  return MapInto(a, out, ClampKernel, lo, hi);
}

void FloatArray_abs_inplace(FloatArray* a) { MapInto(a, a, AbsKernel); }
void FloatArray_clamp_inplace(FloatArray* a, float lo, float hi) { MapInto(a, a, ClampKernel, lo, hi); }

}  // namespace brim
