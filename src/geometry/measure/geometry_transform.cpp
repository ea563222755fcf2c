// Point transforms. Normals are carried along; caches stay, because the
// ones that depend on positions compare a position hash anyway.
#include <cmath>
#include <cstdint>

#include "geometry/measure/geometry_measure.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelVectors = 65536;
constexpr uint64_t kRotateGrain = 32768;
constexpr float kNormalThreshold = 1e-20f;
constexpr Vec3 kNormalFallback = {0.0f, 1.0f, 0.0f};

// Three separate coordinate streams without aliasing, so the loop compiles
// to 8-wide vector arithmetic. m is the row-major upper 3x3.
void Rotate_range(float* __restrict x, float* __restrict y, float* __restrict z, const float (&m)[9], uint64_t lo,
                  uint64_t hi) {
  const float m00 = m[0], m01 = m[1], m02 = m[2];
  const float m10 = m[3], m11 = m[4], m12 = m[5];
  const float m20 = m[6], m21 = m[7], m22 = m[8];
  for (uint64_t i = lo; i < hi; ++i) {
    const float px = x[i], py = y[i], pz = z[i];
    x[i] = m00 * px + m01 * py + m02 * pz;
    y[i] = m10 * px + m11 * py + m12 * pz;
    z[i] = m20 * px + m21 * py + m22 * pz;
  }
}

// Storage for all three components and the same count in each.
bool Has_storage(const VectorArray* v) {
  return v->x.data && v->y.data && v->z.data && v->y.count == v->x.count && v->z.count == v->x.count;
}

float Inverse_factor(float f) { return std::fabs(f) > 1e-20f ? 1.0f / f : 0.0f; }

}  // namespace

void Geometry_rotate_points(VectorArray* v, const Mat4& m) {
  if (!v) return;
  const uint64_t n = VectorArray_length(v);
  if (n == 0 || !Has_storage(v)) return;
  // Column-major: row r, column c at 4c + r.
  const float rows[9] = {m.m[0], m.m[4], m.m[8], m.m[1], m.m[5], m.m[9], m.m[2], m.m[6], m.m[10]};
  Parallel_for_from(kParallelVectors, 0, n, kRotateGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Rotate_range(v->x.data, v->y.data, v->z.data, rows, lo, hi);
  });
}

void Geometry_rotate(Geometry* g, float rx, float ry, float rz) {
  if (!g) return;
  const Mat4 m = Mat4_euler(rx, ry, rz);
  Geometry_rotate_points(&g->positions, m);
  if (g->has_normals) {
    Geometry_rotate_points(&g->normals, m);
    VectorArray_normalize(&g->normals, kNormalThreshold, kNormalFallback);
  }
}

void Geometry_scale(Geometry* g, Vec3 factor) {
  if (!g) return;
  VectorArray_scale(&g->positions, factor);
  if (g->has_normals) {
    const Vec3 inverse = {Inverse_factor(factor.x), Inverse_factor(factor.y), Inverse_factor(factor.z)};
    VectorArray_scale(&g->normals, inverse);
    VectorArray_normalize(&g->normals, kNormalThreshold, kNormalFallback);
  }
}

void Geometry_scale_uniform(Geometry* g, float factor) { Geometry_scale(g, Vec3{factor, factor, factor}); }

void Geometry_translate(Geometry* g, Vec3 offset) {
  if (!g) return;
  VectorArray_translate(&g->positions, offset);
}

}  // namespace brim
