// Element-wise products and distances of VectorArrays into new arrays:
// cross and dot products, distances and lengths.
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMin = 65536;
constexpr uint64_t kGrain = 4096;

// Sum of squares in the order (x x + y y) + z z.
inline __m256 Dot3(__m256 ax, __m256 ay, __m256 az, __m256 bx, __m256 by, __m256 bz) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, bx), _mm256_mul_ps(ay, by)), _mm256_mul_ps(az, bz));
}

struct Loaded {
  __m256 v[6];
  Loaded(const float* const* in, int n) {
    for (int k = 0; k < n; ++k) v[k] = _mm256_loadu_ps(in[k]);
  }
};

struct CrossBlock {
  static constexpr bool kStream = true;
  void operator()(const float* const* in, float* const* out) const {
    const Loaded l(in, 6);
    const __m256 ax = l.v[0], ay = l.v[1], az = l.v[2], bx = l.v[3], by = l.v[4], bz = l.v[5];
    const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(ay, bz), _mm256_mul_ps(az, by));
    const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(az, bx), _mm256_mul_ps(ax, bz));
    const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(ax, by), _mm256_mul_ps(ay, bx));
    _mm256_storeu_ps(out[0], cx);
    _mm256_storeu_ps(out[1], cy);
    _mm256_storeu_ps(out[2], cz);
  }
};

struct DotBlock {
  void operator()(const float* const* in, float* const* out) const {
    const Loaded l(in, 6);
    _mm256_storeu_ps(out[0], Dot3(l.v[0], l.v[1], l.v[2], l.v[3], l.v[4], l.v[5]));
  }
};

struct DistanceBlock {
  void operator()(const float* const* in, float* const* out) const {
    const Loaded l(in, 6);
    const __m256 dx = _mm256_sub_ps(l.v[0], l.v[3]), dy = _mm256_sub_ps(l.v[1], l.v[4]),
                 dz = _mm256_sub_ps(l.v[2], l.v[5]);
    _mm256_storeu_ps(out[0], _mm256_sqrt_ps(Dot3(dx, dy, dz, dx, dy, dz)));
  }
};

struct LengthBlock {
  void operator()(const float* const* in, float* const* out) const {
    const Loaded l(in, 3);
    _mm256_storeu_ps(out[0], _mm256_sqrt_ps(Dot3(l.v[0], l.v[1], l.v[2], l.v[0], l.v[1], l.v[2])));
  }
};

// Length of two inputs that must agree; UINT64_MAX when they do not.
uint64_t PairLength(const VectorArray* a, const VectorArray* b) {
  if (!a || !b) return UINT64_MAX;
  const uint64_t n = vec_internal::CheckedLength(a);
  return vec_internal::CheckedLength(b) == n ? n : UINT64_MAX;
}

// Sizes a scalar result; inputs are read before, so out may not alias them.
template <class Block>
int PairToScalars(const VectorArray* a, const VectorArray* b, FloatArray* out, const Block& block) {
  const uint64_t n = PairLength(a, b);
  if (!out || n == UINT64_MAX || !PodArray_resize(AsPod(out), n)) return 0;
  const float* const in[] = {a->x.data, a->y.data, a->z.data, b->x.data, b->y.data, b->z.data};
  float* const o[] = {out->data};
  vec_internal::RunLanes(in, o, n, kParallelMin, kGrain, block);
  return 1;
}

}  // namespace

int VectorArray_cross(const VectorArray* a, const VectorArray* b, VectorArray* out) {
  const uint64_t n = PairLength(a, b);
  if (!out || n == UINT64_MAX) return 0;
  // An output that is also an input is written only after its blocks are read,
  // but resizing may move its storage: build aside and swap in.
  VectorArray local;
  VectorArray_init(&local);
  VectorArray* r = (out == a || out == b) ? &local : out;
  if (!VectorArray_resize(r, n)) return 0;
  const float* const in[] = {a->x.data, a->y.data, a->z.data, b->x.data, b->y.data, b->z.data};
  float* const o[] = {r->x.data, r->y.data, r->z.data};
  vec_internal::RunLanes(in, o, n, kParallelMin, kGrain, CrossBlock{});
  if (r == &local) {
    VectorArray_free(out);
    *out = local;
  }
  return 1;
}

int VectorArray_dot(const VectorArray* a, const VectorArray* b, FloatArray* out) {
  return PairToScalars(a, b, out, DotBlock{});
}

int VectorArray_distance(const VectorArray* a, const VectorArray* b, FloatArray* out) {
  return PairToScalars(a, b, out, DistanceBlock{});
}

int VectorArray_lengths(const VectorArray* a, FloatArray* out) {
  if (!a || !out) return 0;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == UINT64_MAX || !PodArray_resize(AsPod(out), n)) return 0;
  const float* const in[] = {a->x.data, a->y.data, a->z.data};
  float* const o[] = {out->data};
  vec_internal::RunLanes(in, o, n, kParallelMin, kGrain, LengthBlock{});
  return 1;
}

}  // namespace brim
