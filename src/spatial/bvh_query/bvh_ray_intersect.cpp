// The scalar ray kernels: the box-test ray record, slab tests (one box, or
// all of a wide node's lanes) and where a ray passes closest to a segment.
// The prepared ray of the triangle walks and its padded box test are
// inline in bvh_query_internal.h.
#include <immintrin.h>

#include <cmath>

#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {

BvhRay* BvhRay_init(BvhRay* out, const float origin[3], const float direction[3], float tmin, float tmax) {
  BvhRay_fill(out, origin, direction, tmin, tmax);
  return out;
}

namespace {

// Widening of one axis's parameter interval: a few roundings of the plane,
// origin and reciprocal. A box that the ray meets only at a corner or an
// edge (a ray through a vertex on the box's face) must not be culled by
// them, or the triangle holding the hit is never tested.
constexpr float kSlabSlack = 0x1p-20f;

inline float Slack(float lo, float hi, float o, float inv) {
  return (std::fabs(lo) + std::fabs(hi) + std::fabs(o)) * std::fabs(inv) * kSlabSlack;
}

}  // namespace

int32_t Ray_box_slab(const float o[3], const float inv[3], const float box[6], float tmin, float tmax, float* entry) {
  float lo = -INFINITY, hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    const float oi = o[k] * inv[k];
    const float t0 = box[k] * inv[k] - oi;
    const float t1 = box[k + 3] * inv[k] - oi;
    const float slack = Slack(box[k], box[k + 3], o[k], inv[k]);
    const float near = (t0 < t1 ? t0 : t1) - slack;
    const float far = (t0 < t1 ? t1 : t0) + slack;
    lo = near > lo ? near : lo;
    hi = far < hi ? far : hi;
  }
  if (entry) *entry = lo;
  return tmin <= hi && lo <= tmax && lo <= hi;
}

int32_t Ray_box_slab_signed(const BvhRay* r, const float box[6], float* entry) {
  float lo = -INFINITY, hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    const float near_plane = r->sign[k] ? box[k + 3] : box[k];
    const float far_plane = r->sign[k] ? box[k] : box[k + 3];
    const float slack = Slack(box[k], box[k + 3], r->origin[k], r->rdir[k]);
    const float near = std::fma(near_plane, r->rdir[k], -r->org_rdir[k]) - slack;
    const float far = std::fma(far_plane, r->rdir[k], -r->org_rdir[k]) + slack;
    lo = near > lo ? near : lo;
    hi = far < hi ? far : hi;
  }
  if (entry) *entry = lo;
  return r->tmin <= hi && lo <= r->tmax && lo <= hi;
}

int32_t Ray_box_slab_guarded(const float o[3], const float inv[3], const float org_inv[3], const float box[6],
                             float tmin, float tmax, float* entry) {
  float lo = -INFINITY, hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    if (std::isinf(inv[k])) {
      // The ray never moves along this axis: it stays inside the slab or
      // never enters it.
      if (o[k] < box[k] || o[k] > box[k + 3]) return 0;
      lo = -1e30f > lo ? -1e30f : lo;
      hi = 1e30f < hi ? 1e30f : hi;
      continue;
    }
    const float t0 = box[k] * inv[k] - org_inv[k];
    const float t1 = box[k + 3] * inv[k] - org_inv[k];
    const float slack = Slack(box[k], box[k + 3], o[k], inv[k]);
    const float near = (t0 < t1 ? t0 : t1) - slack;
    const float far = (t0 < t1 ? t1 : t0) + slack;
    lo = near > lo ? near : lo;
    hi = far < hi ? far : hi;
  }
  if (entry) *entry = lo;
  return tmin <= hi && lo <= tmax && lo <= hi;
}

uint32_t Ray_box8_slab(const BvhRay* r, const BvhWideNode* n, float entry[8]) {
  const float* lo_rows[3] = {n->min_x, n->min_y, n->min_z};
  const float* hi_rows[3] = {n->max_x, n->max_y, n->max_z};
  const __m256 sign_bit = _mm256_set1_ps(-0.0f);
  __m256 lo = _mm256_set1_ps(r->tmin);
  __m256 hi = _mm256_set1_ps(r->tmax);
  __m256 enter = _mm256_set1_ps(-INFINITY);
  __m256 leave = _mm256_set1_ps(INFINITY);
  for (int k = 0; k < 3; ++k) {
    const __m256 lo_row = _mm256_loadu_ps(lo_rows[k]);
    const __m256 hi_row = _mm256_loadu_ps(hi_rows[k]);
    const __m256 near_row = r->sign[k] ? hi_row : lo_row;
    const __m256 far_row = r->sign[k] ? lo_row : hi_row;
    const __m256 rd = _mm256_set1_ps(r->rdir[k]);
    const __m256 od = _mm256_set1_ps(r->org_rdir[k]);
    const __m256 extent =
        _mm256_add_ps(_mm256_add_ps(_mm256_andnot_ps(sign_bit, lo_row), _mm256_andnot_ps(sign_bit, hi_row)),
                      _mm256_set1_ps(std::fabs(r->origin[k])));
    const __m256 slack =
        _mm256_mul_ps(_mm256_mul_ps(extent, _mm256_set1_ps(std::fabs(r->rdir[k]))), _mm256_set1_ps(kSlabSlack));
    enter = _mm256_max_ps(enter, _mm256_sub_ps(_mm256_fmsub_ps(near_row, rd, od), slack));
    leave = _mm256_min_ps(leave, _mm256_add_ps(_mm256_fmsub_ps(far_row, rd, od), slack));
  }
  const __m256 ok =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(lo, leave, _CMP_LE_OQ), _mm256_cmp_ps(enter, hi, _CMP_LE_OQ)),
                    _mm256_cmp_ps(enter, leave, _CMP_LE_OQ));
  _mm256_storeu_ps(entry, enter);
  const uint32_t used = n->count >= 8 ? 0xFFu : ((1u << n->count) - 1u);
  return static_cast<uint32_t>(_mm256_movemask_ps(ok)) & used;
}

float Ray_segment_closest(const float o[3], const float d[3], const float p0[3], const float p1[3], float* s_out,
                          float* u_out) {
  const float e[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const float m[3] = {o[0] - p0[0], o[1] - p0[1], o[2] - p0[2]};
  const float r = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  const float t = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const float h = e[0] * d[0] + e[1] * d[1] + e[2] * d[2];
  const float w = m[0] * e[0] + m[1] * e[1] + m[2] * e[2];
  const float v = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
  const float den = r * t - h * h;
  float u, s;
  if (den > 1e-20f) {
    u = (w * t - v * h) / den;
    s = (w * h - v * r) / den;
  } else {
    u = r > 1e-20f ? w / r : 0.0f;
    s = 0.0f;
  }
  u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
  if (t > 1e-20f) s = (u * h - v) / t;
  if (s < 0.0f) {
    s = 0.0f;
    const float f = r > 1e-20f ? w / r : -1.0f;
    u = f >= 0.0f ? (f > 1.0f ? 1.0f : f) : 0.0f;
  }
  float diff2 = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float g = (o[k] + s * d[k]) - (p0[k] + u * e[k]);
    diff2 += g * g;
  }
  if (s_out) *s_out = s;
  if (u_out) *u_out = u;
  return diff2;
}

}  // namespace brim
