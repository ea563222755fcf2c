// VectorArray conversions from and to caller buffers: interleaved x, y, z
// triples and separate component buffers. Plain copies; long interleaved
// lists are split over the pool.
#include <immintrin.h>

#include <cstring>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Interleaved lists this long are copied on the pool.
constexpr uint64_t kXyzParallelFrom = uint64_t{1} << 16;

// Eight vectors fill three registers of triples. Lanes {0, 3, 6}, {1, 4, 7}
// and {2, 5} of each register hold one component each, in turn x, y, z in
// the first, z, x, y in the second and y, z, x in the third; gathering a
// component's lanes from the three and turning them into order is the
// whole conversion, both ways.
constexpr int kLanes1 = 0x92;  // lanes 1, 4, 7
constexpr int kLanes2 = 0x24;  // lanes 2, 5
inline __m256 Pick(__m256 on0, __m256 on1, __m256 on2) {
  return _mm256_blend_ps(_mm256_blend_ps(on0, on1, kLanes1), on2, kLanes2);
}
// Orders of the gathered lanes; those of x and z are their own inverses.
inline __m256i OrderX() { return _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5); }
inline __m256i OrderY() { return _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6); }
inline __m256i UnorderY() { return _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2); }
inline __m256i OrderZ() { return _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7); }

void ReadXyzRange(const float* xyz, float* x, float* y, float* z, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    const __m256 a = _mm256_loadu_ps(xyz + 3 * i), b = _mm256_loadu_ps(xyz + 3 * i + 8),
                 c = _mm256_loadu_ps(xyz + 3 * i + 16);
    _mm256_storeu_ps(x + i, _mm256_permutevar8x32_ps(Pick(a, b, c), OrderX()));
    _mm256_storeu_ps(y + i, _mm256_permutevar8x32_ps(Pick(c, a, b), OrderY()));
    _mm256_storeu_ps(z + i, _mm256_permutevar8x32_ps(Pick(b, c, a), OrderZ()));
  }
  for (; i < hi; ++i) {
    x[i] = xyz[3 * i];
    y[i] = xyz[3 * i + 1];
    z[i] = xyz[3 * i + 2];
  }
}

void WriteXyzRange(const float* x, const float* y, const float* z, float* xyz, uint64_t lo, uint64_t hi) {
  uint64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    const __m256 px = _mm256_permutevar8x32_ps(_mm256_loadu_ps(x + i), OrderX());
    const __m256 py = _mm256_permutevar8x32_ps(_mm256_loadu_ps(y + i), UnorderY());
    const __m256 pz = _mm256_permutevar8x32_ps(_mm256_loadu_ps(z + i), OrderZ());
    _mm256_storeu_ps(xyz + 3 * i, Pick(px, py, pz));
    _mm256_storeu_ps(xyz + 3 * i + 8, Pick(pz, px, py));
    _mm256_storeu_ps(xyz + 3 * i + 16, Pick(py, pz, px));
  }
  for (; i < hi; ++i) {
    xyz[3 * i] = x[i];
    xyz[3 * i + 1] = y[i];
    xyz[3 * i + 2] = z[i];
  }
}

}  // namespace

int VectorArray_read_xyz(VectorArray* a, const float* xyz, uint64_t n) {
  if (!a || (n > 0 && !xyz)) return 0;
  if (n > UINT64_MAX / 3) return 0;
  if (!VectorArray_resize_fill(a, n, Vec3{0.0f, 0.0f, 0.0f})) return 0;
  float* x = a->x.data;
  float* y = a->y.data;
  float* z = a->z.data;
  Parallel_for_from(kXyzParallelFrom, 0, n, 0,
                    [=](uint32_t, uint64_t lo, uint64_t hi) { ReadXyzRange(xyz, x, y, z, lo, hi); });
  return 1;
}

int VectorArray_write_xyz(const VectorArray* a, float* xyz, uint64_t capacity) {
  if (!a || !xyz) return 0;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == UINT64_MAX || capacity < n) return 0;
  const float* x = a->x.data;
  const float* y = a->y.data;
  const float* z = a->z.data;
  Parallel_for_from(kXyzParallelFrom, 0, n, 0,
                    [=](uint32_t, uint64_t lo, uint64_t hi) { WriteXyzRange(x, y, z, xyz, lo, hi); });
  return 1;
}

int VectorArray_read_zw_soa(VectorArray* a, const float* x, const float* y, const float* z, uint64_t n) {
  if (!a) return 0;
  FloatArray* const c[] = {&a->x, &a->y, &a->z};
  const float* const src[] = {x, y, z};
  return vec_internal::ReadSoa(c, &a->count, src, n);
}

int VectorArray_write_zw_soa(const VectorArray* a, float* x, float* y, float* z, uint64_t capacity) {
  if (!a) return 0;
  const FloatArray* const c[] = {&a->x, &a->y, &a->z};
  float* const dst[] = {x, y, z};
  return vec_internal::WriteSoa(c, dst, capacity);
}

}  // namespace brim
