// In-place VectorArray transforms: scale, translate, add a scaled array,
// rotate by a matrix or by Euler angles.
#include <cmath>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

namespace {

// Transforms points in place, either one component at a time or as whole points. Scaling and
// translating treat x, y and z independently through the FloatArray functions. Adding a scaled
// array and rotating go through RunLanes with a block that computes eight points at once. Euler
// angles are first turned into a Mat3, so both rotation entry points share one path.
constexpr uint64_t kParallelMin = 16384;
constexpr uint64_t kAddScaledGrain = 4096;
constexpr uint64_t kRotateGrain = 8192;

struct AddScaledBlock {
  float s;
  // Inputs: a's three components, then b's; outputs: a's again.
  void operator()(const float* const* in, float* const* out) const {
    const __m256 f = _mm256_set1_ps(s);
    __m256 r[3];
    for (int k = 0; k < 3; ++k)
      r[k] = _mm256_add_ps(_mm256_loadu_ps(in[k]), _mm256_mul_ps(f, _mm256_loadu_ps(in[k + 3])));
    // Stores wait until all three sums are ready, since the outputs are a's own components.
    for (int k = 0; k < 3; ++k) _mm256_storeu_ps(out[k], r[k]);
  }
};

// Each result component mixes x, y and z, so all inputs are loaded and all rows computed before
// the first store. Storing x early would be harmful if anything read it again, because input and
// output are the same memory.
struct RotateBlock {
  float row[3][3];
  void operator()(const float* const* in, float* const* out) const {
    const __m256 x = _mm256_loadu_ps(in[0]), y = _mm256_loadu_ps(in[1]), z = _mm256_loadu_ps(in[2]);
    __m256 r[3];
    for (int k = 0; k < 3; ++k) {
      r[k] = _mm256_add_ps(
          _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(row[k][0]), x), _mm256_mul_ps(_mm256_set1_ps(row[k][1]), y)),
          _mm256_mul_ps(_mm256_set1_ps(row[k][2]), z));
    }
    for (int k = 0; k < 3; ++k) _mm256_storeu_ps(out[k], r[k]);
  }
};

}  // namespace

void VectorArray_scale(VectorArray* a, Vec3 s) {
  // The check covers the whole array before any component changes, so a refused array is not left
  // partly scaled.
  if (!a || vec_internal::CheckedLength(a) == UINT64_MAX) return;
  FloatArray_scale(&a->x, s.x);
  FloatArray_scale(&a->y, s.y);
  FloatArray_scale(&a->z, s.z);
}

void VectorArray_translate(VectorArray* a, Vec3 t) {
  if (!a || vec_internal::CheckedLength(a) == UINT64_MAX) return;
  FloatArray_add_scalar(&a->x, t.x);
  FloatArray_add_scalar(&a->y, t.y);
  FloatArray_add_scalar(&a->z, t.z);
}

// Computes a + s * b for each point. Arrays of different lengths leave a unchanged. b may be a
// itself, which gives (1 + s) * a up to rounding, because each block is read before it is written.
void VectorArray_add_scaled(VectorArray* a, const VectorArray* b, float s) {
  if (!a || !b) return;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == 0 || n == UINT64_MAX || vec_internal::CheckedLength(b) != n) return;
  const float* const in[] = {a->x.data, a->y.data, a->z.data, b->x.data, b->y.data, b->z.data};
  float* const out[] = {a->x.data, a->y.data, a->z.data};
  vec_internal::RunLanes(in, out, n, kParallelMin, kAddScaledGrain, AddScaledBlock{s});
}

void VectorArray_rotate_matrix(VectorArray* a, const Mat3& m) {
  if (!a) return;
  const uint64_t n = vec_internal::CheckedLength(a);
  if (n == 0 || n == UINT64_MAX) return;
  RotateBlock block;
  // Mat3 is column-major while the block wants rows: row 0, column 2 comes from m.m[6].
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) block.row[r][c] = m.m[3 * c + r];
  const float* const in[] = {a->x.data, a->y.data, a->z.data};
  float* const out[] = {a->x.data, a->y.data, a->z.data};
  vec_internal::RunLanes(in, out, n, kParallelMin, kRotateGrain, block);
}

// Angles are in degrees and apply about x first, then y, then z. For (0, 0, 90) the rows are about
// (0, -1, 0), (1, 0, 0) and (0, 0, 1), so the point (1, 0, 0) turns to (0, 1, 0). A null array is
// handled by VectorArray_rotate_matrix.
void VectorArray_rotate_euler(VectorArray* a, Vec3 degrees) {
  const float k = 3.14159265358979323846f / 180.0f;
  const float ax = degrees.x * k, ay = degrees.y * k, az = degrees.z * k;
  const float cx = std::cos(ax), sx = std::sin(ax);
  const float cy = std::cos(ay), sy = std::sin(ay);
  const float cz = std::cos(az), sz = std::sin(az);
  // Rows of Rz Ry Rx, stored column-major.
  const float rows[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
  Mat3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[3 * c + r] = rows[r][c];
  VectorArray_rotate_matrix(a, m);
}

}  // namespace brim
