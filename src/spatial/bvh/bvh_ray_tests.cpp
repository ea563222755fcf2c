// Leaf-level ray tests: the ray record, slab tests against one box and
// against the 8 child boxes of a wide node, the watertight ray-triangle
// test and the closest approach of a ray and a segment.
#include <immintrin.h>

#include <cmath>

#include "spatial/bvh/bvh_query_internal.h"

namespace brim {

// Answers whether and where a ray meets boxes, triangles and segments. BvhRay_init stores the
// reciprocals and signs that Ray_box_slab_signed and Ray_box8_slab read, so it must run before
// them; the other two slab tests take plain arrays. The box tests cut the ray's line by three
// pairs of planes and report the entry before it is clamped to tmin, so it can be negative. For
// triangles, Bvh_watertight_axes picks the axis order that Ray_triangle_watertight expects along
// with matching shear factors.
BvhRay* BvhRay_init(BvhRay* out, const float origin[3], const float direction[3], float tmin, float tmax) {
  for (int k = 0; k < 3; ++k) {
    float d = direction[k];
    // A component near zero becomes 1e-20 with its sign, so the reciprocal is about 1e20 and
    // finite; an infinite one times a zero origin would give NaN. Negative zero fails d < 0 and
    // takes the positive value.
    if (std::fabs(d) < 1e-20f) d = d < 0.0f ? -1e-20f : 1e-20f;
    out->origin[k] = origin[k];
    out->rdir[k] = 1.0f / d;
    out->org_rdir[k] = origin[k] * out->rdir[k];
    out->sign[k] = out->rdir[k] < 0.0f ? 1 : 0;
  }
  out->tmin = tmin;
  out->tmax = tmax;
  return out;
}

// Makes kz the axis with the largest absolute component, so a division by d[kz] is by zero only
// for a zero direction. Ties go to the higher axis: (1, 1, 1) gives kz = 2, kx = 0, ky = 1.
void Bvh_watertight_axes(const float d[3], uint32_t* kx, uint32_t* ky, uint32_t* kz) {
  const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  uint32_t z;
  if (ay < ax) {
    z = ax <= az ? 2 : 0;
  } else {
    z = ay <= az ? 2 : 1;
  }
  uint32_t x = (z + 1) % 3, y = (z + 2) % 3;
  // Swapping the other two axes for a negative main component keeps the winding of the projected
  // triangle. For (0, 0, -2) the result is kx = 1, ky = 0, kz = 2.
  if (d[z] < 0.0f) {
    const uint32_t s = x;
    x = y;
    y = s;
  }
  *kx = x;
  *ky = y;
  *kz = z;
}

// Orders the two plane distances by comparing them, so it needs no sign array. The entry is
// written on a miss as well, so callers must look at the return value first.
int32_t Ray_box_slab(const float o[3], const float inv[3], const float box[6], float tmin, float tmax, float* entry) {
  float lo = -INFINITY, hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    const float oi = o[k] * inv[k];
    const float t0 = box[k] * inv[k] - oi;
    const float t1 = box[k + 3] * inv[k] - oi;
    const float near = t0 < t1 ? t0 : t1;
    const float far = t0 < t1 ? t1 : t0;
    lo = near > lo ? near : lo;
    hi = far < hi ? far : hi;
  }
  if (entry) *entry = lo;
  return tmin <= hi && lo <= tmax && lo <= hi;
}

int32_t Ray_box_slab_signed(const BvhRay* r, const float box[6], float* entry) {
  float lo = -INFINITY, hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    // Against a negative direction the max plane comes first. With origin 10, direction -1 and a
    // slab from 2 to 5, the near distance is -5 + 10 = 5 and the far one -2 + 10 = 8.
    const float near_plane = r->sign[k] ? box[k + 3] : box[k];
    const float far_plane = r->sign[k] ? box[k] : box[k + 3];
    // The fused form rounds once, as the fmsub in Ray_box8_slab does, so one box and eight boxes
    // get the same plane distances.
    const float near = std::fma(near_plane, r->rdir[k], -r->org_rdir[k]);
    const float far = std::fma(far_plane, r->rdir[k], -r->org_rdir[k]);
    lo = near > lo ? near : lo;
    hi = far < hi ? far : hi;
  }
  if (entry) *entry = lo;
  return r->tmin <= hi && lo <= r->tmax && lo <= hi;
}

// Accepts infinite reciprocals, which BvhRay_init avoids. When a parallel axis rules the box out,
// it returns before the entry is written.
int32_t Ray_box_slab_guarded(const float o[3], const float inv[3], const float org_inv[3], const float box[6],
                             float tmin, float tmax, float* entry) {
  float lo = -INFINITY, hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    if (std::isinf(inv[k])) {
      // The ray never moves along this axis: it stays inside the slab or
      // never enters it.
      if (o[k] < box[k] || o[k] > box[k + 3]) return 0;
      // Bounds the interval at 1e30 either way instead of leaving it infinite, so the entry is
      // finite even if the other axes add nothing tighter.
      lo = -1e30f > lo ? -1e30f : lo;
      hi = 1e30f < hi ? 1e30f : hi;
      continue;
    }
    const float t0 = box[k] * inv[k] - org_inv[k];
    const float t1 = box[k + 3] * inv[k] - org_inv[k];
    const float near = t0 < t1 ? t0 : t1;
    const float far = t0 < t1 ? t1 : t0;
    lo = near > lo ? near : lo;
    hi = far < hi ? far : hi;
  }
  if (entry) *entry = lo;
  return tmin <= hi && lo <= tmax && lo <= hi;
}

// Returns a bit mask with bit i set when child i is hit. All eight entries are stored, so only
// those whose bit is set mean anything.
uint32_t Ray_box8_slab(const BvhRay* r, const BvhWideNode* n, float entry[8]) {
  const float* lo_rows[3] = {n->min_x, n->min_y, n->min_z};
  const float* hi_rows[3] = {n->max_x, n->max_y, n->max_z};
  __m256 lo = _mm256_set1_ps(r->tmin);
  __m256 hi = _mm256_set1_ps(r->tmax);
  __m256 enter = _mm256_set1_ps(-INFINITY);
  __m256 leave = _mm256_set1_ps(INFINITY);
  for (int k = 0; k < 3; ++k) {
    const __m256 near_row = _mm256_loadu_ps(r->sign[k] ? hi_rows[k] : lo_rows[k]);
    const __m256 far_row = _mm256_loadu_ps(r->sign[k] ? lo_rows[k] : hi_rows[k]);
    const __m256 rd = _mm256_set1_ps(r->rdir[k]);
    const __m256 od = _mm256_set1_ps(r->org_rdir[k]);
    enter = _mm256_max_ps(enter, _mm256_fmsub_ps(near_row, rd, od));
    leave = _mm256_min_ps(leave, _mm256_fmsub_ps(far_row, rd, od));
  }
  // These comparisons are ordered, so a lane with a NaN distance counts as a miss.
  const __m256 ok = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(lo, leave, _CMP_LE_OQ), _mm256_cmp_ps(enter, hi, _CMP_LE_OQ)),
                                  _mm256_cmp_ps(enter, leave, _CMP_LE_OQ));
  _mm256_storeu_ps(entry, enter);
  // Cuts off lanes beyond the child count, whatever their boxes hold: three children give the mask
  // 7. The test for 8 also keeps the shift in range for larger counts.
  const uint32_t used = n->count >= 8 ? 0xFFu : ((1u << n->count) - 1u);
  return static_cast<uint32_t>(_mm256_movemask_ps(ok)) & used;
}

int32_t Ray_triangle_watertight(const float origin[3], uint32_t kx, uint32_t ky, uint32_t kz, float sx, float sy,
                                float sz, const float a[3], const float b[3], const float c[3], float tmin, float tmax,
                                float* t) {
  const float A[3] = {a[0] - origin[0], a[1] - origin[1], a[2] - origin[2]};
  const float B[3] = {b[0] - origin[0], b[1] - origin[1], b[2] - origin[2]};
  const float C[3] = {c[0] - origin[0], c[1] - origin[1], c[2] - origin[2]};
  // The shear moves the ray onto the projected origin, so the hit test becomes whether that origin
  // lies inside a 2D triangle. U, V and W are its signed edge areas, weighting a, b and c in turn.
  const float Ax = A[kx] - sx * A[kz], Ay = A[ky] - sy * A[kz];
  const float Bx = B[kx] - sx * B[kz], By = B[ky] - sy * B[kz];
  const float Cx = C[kx] - sx * C[kz], Cy = C[ky] - sy * C[kz];
  float U = Cx * By - Cy * Bx;
  float V = Ax * Cy - Ay * Cx;
  float W = Bx * Ay - By * Ax;
  const float Az = sz * A[kz], Bz = sz * B[kz], Cz = sz * C[kz];
  // The tolerance is relative to the sum of the areas, so the switch to doubles does not depend on
  // the triangle's size.
  const float tol = (std::fabs(U) + std::fabs(V) + std::fabs(W)) * 4.76837158203125e-7f;
  if (std::fabs(U) <= tol || std::fabs(V) <= tol || std::fabs(W) <= tol) {
    // Near an edge the float edge functions may disagree in sign between
    // neighbours; their double values from the same sheared corners do not.
    const double u = static_cast<double>(Cx) * By - static_cast<double>(Cy) * Bx;
    const double v = static_cast<double>(Ax) * Cy - static_cast<double>(Ay) * Cx;
    const double w = static_cast<double>(Bx) * Ay - static_cast<double>(By) * Ax;
    const double det = u + v + w;
    if (det == 0.0) return 0;
    // Either winding is accepted, and a zero area counts as inside, so a ray through a shared edge
    // is not lost between two triangles.
    if (det > 0.0 ? (u < 0.0 || v < 0.0 || w < 0.0) : (u > 0.0 || v > 0.0 || w > 0.0)) return 0;
    const double tt = (u * Az + v * Bz + w * Cz) / det;
    const float tf = static_cast<float>(tt);
    // Written as a negation so that a NaN distance is rejected too.
    if (!(tmin <= tf && tf <= tmax)) return 0;
    if (t) *t = tf;
    return 1;
  }
  const float det = U + V + W;
  if (det == 0.0f) return 0;
  if (det > 0.0f ? (U < 0.0f || V < 0.0f || W < 0.0f) : (U > 0.0f || V > 0.0f || W > 0.0f)) return 0;
  const float tf = (U * Az + V * Bz + W * Cz) / det;
  if (!(tmin <= tf && tf <= tmax)) return 0;
  if (t) *t = tf;
  return 1;
}

// Finds the closest pair with s >= 0 on the ray and u in [0, 1] on the segment, and returns the
// squared distance. The direction need not be unit length; s counts in multiples of d.
float Ray_segment_closest(const float o[3], const float d[3], const float p0[3], const float p1[3], float* s_out,
                          float* u_out) {
  const float e[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const float m[3] = {o[0] - p0[0], o[1] - p0[1], o[2] - p0[2]};
  const float r = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  const float t = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const float h = e[0] * d[0] + e[1] * d[1] + e[2] * d[2];
  const float w = m[0] * e[0] + m[1] * e[1] + m[2] * e[2];
  const float v = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
  // Drops to zero when the two are parallel or one has no length; the branch below then projects
  // the ray origin onto the segment.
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
  // Clamping u moves the segment point, so s is solved again for it. With o = (0, 0, 0), d = (1,
  // 0, 0), p0 = (3, 1, 0) and p1 = (5, 2, 0), u goes from -1 to 0 and s from 1 to 3.
  if (t > 1e-20f) s = (u * h - v) / t;
  if (s < 0.0f) {
    s = 0.0f;
    // With the ray point held at its origin, the best u is that origin's projection on the
    // segment. A segment without length takes u = 0.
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
