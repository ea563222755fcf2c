// The point loop of the transforms: set-up of the matrices and the body
// that moves points and turns per-point normals.
#include <cmath>

#include "meshops/point_xform/point_xform.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelFrom = 100000;
constexpr uint64_t kGrain = 8192;

// Rows of a Mat4's upper 3x3 (stored by columns).
inline float At(const Mat4& r, int row, int col) { return r.m[4 * col + row]; }

// p' by the transform's case; x, y, z in and out.
inline void Move(const XformParams& p, float& x, float& y, float& z) {
  // Matches the whole flag set, not single bits, so any set containing the rotation falls to the
  // default case with the full matrix.
  switch (p.flags) {
    case kXformTranslate:
      x += p.t[0], y += p.t[1], z += p.t[2];
      return;
    case kXformScale:
      x *= p.s[0], y *= p.s[1], z *= p.s[2];
      return;
    case kXformScale | kXformTranslate:
      x = p.s[0] * x + p.t[0], y = p.s[1] * y + p.t[1], z = p.s[2] * z + p.t[2];
      return;
    default: {
      // The references point into the mesh arrays, and each result needs all three old
      // coordinates, so they are copied before the first write.
      const float a = x, b = y, c = z;
      x = p.m[0] * a + p.m[1] * b + p.m[2] * c + p.t[0];
      y = p.m[3] * a + p.m[4] * b + p.m[5] * c + p.t[1];
      z = p.m[6] * a + p.m[7] * b + p.m[8] * c + p.t[2];
    }
  }
}

// Multiplies by the normal matrix and renormalises, since scaling changes lengths. A result too
// short to normalise, or a NaN, fails the comparison and becomes +Y.
inline void Turn(const XformParams& p, float& x, float& y, float& z) {
  const float a = p.n[0] * x + p.n[1] * y + p.n[2] * z;
  const float b = p.n[3] * x + p.n[4] * y + p.n[5] * z;
  const float c = p.n[6] * x + p.n[7] * y + p.n[8] * z;
  const float sq = a * a + b * b + c * c;
  if (sq > 1e-20f) {
    const float len = std::sqrt(sq);
    x = a / len, y = b / len, z = c / len;
  } else {
    x = 0.0f, y = 1.0f, z = 0.0f;
  }
}

// A NaN equals nothing, so it counts as a difference, whereas -0.0 equals 0.0 and does not.
inline bool Differs(float v, float from) { return !(v == from); }

}  // namespace

// A null array stands for the identity. Translation {0, 2, 0} with scale {1, 1, 1} and no rotation
// gives kXformTranslate alone, which selects the cheapest loop.
uint32_t MeshOps_xform_flags(const float* translation, const float* rotation, const float* scale) {
  uint32_t flags = 0;
  for (int k = 0; k < 3; ++k) {
    if (translation && Differs(translation[k], 0.0f)) flags |= kXformTranslate;
    if (rotation && Differs(rotation[k], 0.0f)) flags |= kXformRotate;
    if (scale && Differs(scale[k], 1.0f)) flags |= kXformScale;
  }
  return flags;
}

void MeshOps_xform_setup(XformParams* p, Geometry* g, const float* translation, const float* rotation,
                         const float* scale, const uint32_t* list, uint32_t flags) {
  *p = XformParams{};
  p->x = g->positions.x.data;
  p->y = g->positions.y.data;
  p->z = g->positions.z.data;
  p->flags = flags;
  for (int k = 0; k < 3; ++k) {
    // The flag also guards the pointer: it is set only for a non-null array, so flags must come
    // from MeshOps_xform_flags with these same arrays.
    p->t[k] = flags & kXformTranslate ? translation[k] : 0.0f;
    p->s[k] = flags & kXformScale ? scale[k] : 1.0f;
  }
  const Mat4 r = flags & kXformRotate ? Mat4_euler(rotation[0], rotation[1], rotation[2]) : Mat4_identity();
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const float s = p->s[col];
      // Scaling columns builds rotation times scale, so a point is scaled first, then rotated,
      // then translated by Move.
      p->m[3 * row + col] = At(r, row, col) * s;
      // Normals take the reciprocal scale to stay perpendicular to the surface: under scale {2, 1,
      // 1}, the direction (1, 1, 0) becomes (0.5, 1, 0) before Turn normalises it. A scale near
      // zero contributes 0 instead of an infinity.
      p->n[3 * row + col] = std::fabs(s) <= 1e-20f ? 0.0f : At(r, row, col) * (1.0f / s);
    }
  }
  const uint64_t points = Geometry_point_count(g);
  // Translation does not change directions, so it skips normals. The length test admits only one
  // normal per point, as the body indexes normals with point indices.
  if ((flags & (kXformRotate | kXformScale)) && g->has_normals && VectorArray_length(&g->normals) == points) {
    p->normals = 1;
    p->nx = g->normals.x.data;
    p->ny = g->normals.y.data;
    p->nz = g->normals.z.data;
  }
  p->list = list;
  // The limit is the largest signed 32-bit value, so when gather is set, every index below the
  // point count stays non-negative if read as signed.
  p->gather = list && points <= 0x7FFFFFFFu;
}

// Handles the half-open range [lo, hi) of list positions, or of points without a list. Listed
// points must be distinct: a repeat would be transformed twice, possibly by two workers at once.
void MeshOps_xform_body(const XformParams& p, uint32_t, uint64_t lo, uint64_t hi) {
  if (!p.list) {
    // Contiguous points: plain loops over the arrays, which vectorise.
    for (uint64_t i = lo; i < hi; ++i) Move(p, p.x[i], p.y[i], p.z[i]);
    if (p.normals) {
      for (uint64_t i = lo; i < hi; ++i) Turn(p, p.nx[i], p.ny[i], p.nz[i]);
    }
    return;
  }
  for (uint64_t i = lo; i < hi; ++i) {
    const uint32_t k = p.list[i];
    Move(p, p.x[k], p.y[k], p.z[k]);
    if (p.normals) Turn(p, p.nx[k], p.ny[k], p.nz[k]);
  }
}

// With a null list, count is the number of leading points to move; otherwise it is the list
// length. Indices are not checked here, so callers pass a list that MeshOps_indices_valid accepted
// or the collector built.
void MeshOps_xform_points(Geometry* g, const float* translation, const float* rotation, const float* scale,
                          const uint32_t* list, uint64_t count) {
  if (!g || count == 0 || Geometry_point_count(g) == 0) return;
  const uint32_t flags = MeshOps_xform_flags(translation, rotation, scale);
  if (flags == 0) return;
  XformParams p;
  MeshOps_xform_setup(&p, g, translation, rotation, scale, list, flags);
  Parallel_for_from(kParallelFrom, 0, count, kGrain,
                    [&](uint32_t worker, uint64_t lo, uint64_t hi) { MeshOps_xform_body(p, worker, lo, hi); });
  // Reached only after points were moved; the early returns leave the caches in place.
  Geometry_release_caches(g);
}

}  // namespace brim
