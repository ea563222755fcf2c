// The 8-lane triangle distance kernel, shared by Bvh_triangle8_distance2
// and the traversals that call it in their inner loops. It takes every
// Voronoi region's answer and picks per lane with masks, with the scalar
// routine's operations in the scalar routine's order, so each lane equals
// Bvh_closest_on_triangle bit for bit.
#pragma once

#include <immintrin.h>

#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace triangle8_kernel {

inline __m256 Dot(__m256 x0, __m256 x1, __m256 x2, __m256 y0, __m256 y1, __m256 y2) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x0, y0), _mm256_mul_ps(x1, y1)), _mm256_mul_ps(x2, y2));
}

inline __m256 Le(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline __m256 Ge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline __m256 And(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
inline __m256 Pick(__m256 keep, __m256 take, __m256 mask) { return _mm256_blendv_ps(keep, take, mask); }
inline __m256 Abs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

}  // namespace triangle8_kernel

// Inline, so traversals that measure one triangle at a time keep their
// lanes in registers; Bvh_triangle8_distance2 is this kernel.
inline void Bvh_triangle8_distance2_inline(const float qx[8], const float qy[8], const float qz[8],
                                           const float ax_[8], const float ay_[8], const float az_[8],
                                           const float abx_[8], const float aby_[8], const float abz_[8],
                                           const float acx_[8], const float acy_[8], const float acz_[8],
                                           float out[8]) {
  using namespace triangle8_kernel;
  const __m256 q[3] = {_mm256_loadu_ps(qx), _mm256_loadu_ps(qy), _mm256_loadu_ps(qz)};
  const __m256 a[3] = {_mm256_loadu_ps(ax_), _mm256_loadu_ps(ay_), _mm256_loadu_ps(az_)};
  const __m256 ab[3] = {_mm256_loadu_ps(abx_), _mm256_loadu_ps(aby_), _mm256_loadu_ps(abz_)};
  const __m256 ac[3] = {_mm256_loadu_ps(acx_), _mm256_loadu_ps(acy_), _mm256_loadu_ps(acz_)};
  __m256 ap[3], bp[3], cp[3];
  for (int k = 0; k < 3; ++k) {
    const __m256 b = _mm256_add_ps(a[k], ab[k]);
    const __m256 c = _mm256_add_ps(a[k], ac[k]);
    ap[k] = _mm256_sub_ps(q[k], a[k]);
    bp[k] = _mm256_sub_ps(q[k], b);
    cp[k] = _mm256_sub_ps(q[k], c);
  }
  const __m256 d1 = Dot(ab[0], ab[1], ab[2], ap[0], ap[1], ap[2]);
  const __m256 d2 = Dot(ac[0], ac[1], ac[2], ap[0], ap[1], ap[2]);
  const __m256 d3 = Dot(ab[0], ab[1], ab[2], bp[0], bp[1], bp[2]);
  const __m256 d4 = Dot(ac[0], ac[1], ac[2], bp[0], bp[1], bp[2]);
  const __m256 d5 = Dot(ab[0], ab[1], ab[2], cp[0], cp[1], cp[2]);
  const __m256 d6 = Dot(ac[0], ac[1], ac[2], cp[0], cp[1], cp[2]);
  const __m256 vc = _mm256_sub_ps(_mm256_mul_ps(d1, d4), _mm256_mul_ps(d3, d2));
  const __m256 vb = _mm256_sub_ps(_mm256_mul_ps(d5, d2), _mm256_mul_ps(d1, d6));
  const __m256 va = _mm256_sub_ps(_mm256_mul_ps(d3, d6), _mm256_mul_ps(d5, d4));
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);

  // Face first, then each region of higher precedence overrides it.
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(va, vb), vc);
  __m256 v = _mm256_div_ps(vb, sum);
  __m256 w = _mm256_div_ps(vc, sum);
  const __m256 d43 = _mm256_sub_ps(d4, d3), d56 = _mm256_sub_ps(d5, d6);
  const __m256 in_bc = And(And(Le(va, zero), Ge(d43, zero)), Ge(d56, zero));
  const __m256 w_bc = _mm256_div_ps(d43, _mm256_add_ps(d43, d56));
  v = Pick(v, _mm256_sub_ps(one, w_bc), in_bc);
  w = Pick(w, w_bc, in_bc);
  const __m256 in_ac = And(And(Le(vb, zero), Ge(d2, zero)), Le(d6, zero));
  v = Pick(v, zero, in_ac);
  w = Pick(w, _mm256_div_ps(d2, _mm256_sub_ps(d2, d6)), in_ac);
  const __m256 in_c = And(Ge(d6, zero), Le(d5, d6));
  v = Pick(v, zero, in_c);
  w = Pick(w, one, in_c);
  const __m256 in_ab = And(And(Le(vc, zero), Ge(d1, zero)), Le(d3, zero));
  v = Pick(v, _mm256_div_ps(d1, _mm256_sub_ps(d1, d3)), in_ab);
  w = Pick(w, zero, in_ab);
  const __m256 in_b = And(Ge(d3, zero), Le(d4, d3));
  v = Pick(v, one, in_b);
  w = Pick(w, zero, in_b);
  const __m256 in_a = And(Le(d1, zero), Le(d2, zero));
  v = Pick(v, zero, in_a);
  w = Pick(w, zero, in_a);
  // Face lanes whose weights the scalar routine does not trust take the
  // scalar routine itself (same test, same operations).
  const __m256 face = _mm256_andnot_ps(
      _mm256_or_ps(_mm256_or_ps(_mm256_or_ps(in_a, in_b), _mm256_or_ps(in_ab, in_c)), _mm256_or_ps(in_ac, in_bc)),
      _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
  const __m256 inside = And(And(Ge(v, zero), Ge(w, zero)), Le(_mm256_add_ps(v, w), one));
  __m256 mag = _mm256_add_ps(Abs(_mm256_mul_ps(d1, d4)), Abs(_mm256_mul_ps(d3, d2)));
  mag = _mm256_add_ps(mag, Abs(_mm256_mul_ps(d5, d2)));
  mag = _mm256_add_ps(mag, Abs(_mm256_mul_ps(d1, d6)));
  mag = _mm256_add_ps(mag, Abs(_mm256_mul_ps(d3, d6)));
  mag = _mm256_add_ps(mag, Abs(_mm256_mul_ps(d5, d4)));
  const __m256 solid = _mm256_cmp_ps(sum, _mm256_mul_ps(mag, _mm256_set1_ps(kBvhThinFace)), _CMP_GT_OQ);
  const uint32_t thin = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_andnot_ps(And(inside, solid), face)));

  __m256 d = zero;
  for (int k = 0; k < 3; ++k) {
    const __m256 p = _mm256_add_ps(_mm256_add_ps(a[k], _mm256_mul_ps(ab[k], v)), _mm256_mul_ps(ac[k], w));
    const __m256 g = _mm256_sub_ps(q[k], p);
    d = _mm256_add_ps(d, _mm256_mul_ps(g, g));
  }
  _mm256_storeu_ps(out, d);
  for (uint32_t m = thin; m; m &= m - 1) {
    const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
    const float ql[3] = {qx[l], qy[l], qz[l]}, al[3] = {ax_[l], ay_[l], az_[l]};
    const float abl[3] = {abx_[l], aby_[l], abz_[l]}, acl[3] = {acx_[l], acy_[l], acz_[l]};
    float p[3], wts[3];
    out[l] = Bvh_closest_on_triangle(ql, al, abl, acl, p, wts);
  }
}

// Squared distance from one point to each of 8 boxes; Bvh_box8_distance2
// is this kernel.
inline void Bvh_box8_distance2_inline(const float q[3], const float* min_x, const float* min_y, const float* min_z,
                                      const float* max_x, const float* max_y, const float* max_z, float out[8]) {
  // Written out per axis: a loop over pointer tables kept the tables on
  // the stack and reloaded them every axis.
  const __m256 qx = _mm256_set1_ps(q[0]), qy = _mm256_set1_ps(q[1]), qz = _mm256_set1_ps(q[2]);
  const __m256 gx = _mm256_sub_ps(qx, _mm256_min_ps(_mm256_max_ps(qx, _mm256_loadu_ps(min_x)), _mm256_loadu_ps(max_x)));
  const __m256 gy = _mm256_sub_ps(qy, _mm256_min_ps(_mm256_max_ps(qy, _mm256_loadu_ps(min_y)), _mm256_loadu_ps(max_y)));
  const __m256 gz = _mm256_sub_ps(qz, _mm256_min_ps(_mm256_max_ps(qz, _mm256_loadu_ps(min_z)), _mm256_loadu_ps(max_z)));
  __m256 d = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(gx, gx));
  d = _mm256_add_ps(d, _mm256_mul_ps(gy, gy));
  d = _mm256_add_ps(d, _mm256_mul_ps(gz, gz));
  _mm256_storeu_ps(out, d);
}

}  // namespace brim
