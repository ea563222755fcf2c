// Lowering or raising a posed body along up until its resting face sits on
// the support faces beneath it.
#include <cmath>

#include "instancing/settle_place/settle_place.h"

namespace brim {

namespace {
constexpr float kMinShadow = 1e-12f;
// The least contact tolerance, and its share of the shadow's side.
constexpr float kMinContactTol = 1e-5f;
constexpr float kContactTolShare = 0.002f;
// A clip smaller than this share of the shadow carries nothing.
constexpr float kMinOverlapShare = 1e-7f;

struct Box2 {
  float min_x, min_y, max_x, max_y;
};

Box2 Bounds_of(const Vec2* p, int32_t n) {
  Box2 b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int32_t i = 1; i < n; ++i) {
    b.min_x = std::fmin(b.min_x, p[i].x), b.max_x = std::fmax(b.max_x, p[i].x);
    b.min_y = std::fmin(b.min_y, p[i].y), b.max_y = std::fmax(b.max_y, p[i].y);
  }
  return b;
}
}  // namespace

bool StackSolve_drop_onto_supports(const StackSolve* ctx, StackBody* W, int32_t face, const Vec2* polygon, int32_t n,
                                   float shadow, const StackSupportFace* faces, int32_t face_count) {
  const Vec3 up = ctx->up;
  const Vec3 normal = StackBody_face_normal(W, face);
  const float c = -Vec3_dot(up, normal);
  if (n < 3 || !(shadow > kMinShadow) || !(c > kStackSupportMinUp)) return false;
  const float ratio = ctx->min_contact_ratio;
  if (Polygon2_area(polygon, n) < ratio * shadow) return false;
  const Vec2 g = StackSolve_to_plane(ctx, W->centre);
  const float margin = std::sqrt(shadow) * ctx->stability_margin;
  if (!Polygon2_contains_with_margin(polygon, n, g, margin)) return false;

  // The face plane as a height over 2D (u = -normal points down-to-up).
  const Vec3 u = Vec3_scale(normal, -1.0f);
  const float fs1 = -Vec3_dot(u, ctx->t1) / c, fs2 = -Vec3_dot(u, ctx->t2) / c;
  const float fh0 = Vec3_dot(u, StackBody_support(W, normal)) / c;

  const float tol = std::fmax(kMinContactTol, kContactTolShare * std::sqrt(shadow));
  const float least_overlap = kMinOverlapShare * shadow;
  const Box2 box = Bounds_of(polygon, n);
  // Support faces under the polygon whose overlap with it is usable; the
  // clip is made again in the second pass rather than kept (64 x 128
  // points would not fit the stack budget of one search).
  int32_t usable[kStackMaxSupportFaces];
  int32_t n_usable = 0;
  Vec2 clip[kPolygon2Capacity];
  float lift = -INFINITY;
  for (int32_t f = 0; f < face_count && n_usable < kStackMaxSupportFaces; ++f) {
    const StackSupportFace* s = &faces[f];
    if (!(s->max_x > box.min_x && box.max_x > s->min_x && s->max_y > box.min_y && box.max_y > s->min_y)) continue;
    const int32_t k = Polygon2_clip_convex(polygon, n, s->points, s->point_count, clip);
    if (k < 3 || Polygon2_area(clip, k) < least_overlap) continue;
    usable[n_usable++] = f;
    const float a = s->slope_t1 - fs1, b = s->slope_t2 - fs2, h = s->height0 - fh0;
    for (int32_t i = 0; i < k; ++i) lift = std::fmax(lift, a * clip[i].x + b * clip[i].y + h);
  }
  if (n_usable == 0 || !std::isfinite(lift)) return false;

  // The contact set: where a support lies within tol of the highest point.
  Vec2 contact[kStackContactCapacity];
  int32_t n_contact = 0;
  Vec2 near_top[kPolygon2Capacity];
  for (int32_t q = 0; q < n_usable; ++q) {
    const StackSupportFace* s = &faces[usable[q]];
    const int32_t k = Polygon2_clip_convex(polygon, n, s->points, s->point_count, clip);
    const float a = s->slope_t1 - fs1, b = s->slope_t2 - fs2;
    const int32_t m = Polygon2_clip_half_plane(clip, k, near_top, a, b, lift - tol - (s->height0 - fh0));
    for (int32_t i = 0; i < m && n_contact < kStackContactCapacity; ++i) contact[n_contact++] = near_top[i];
  }
  Vec2 hull[2 * kStackContactCapacity];
  const int32_t h = Polygon2_convex_hull(contact, n_contact, hull);
  if (Polygon2_area(hull, h) / shadow < ratio || !Polygon2_contains_with_margin(hull, h, g, margin)) return false;
  StackBody_translate(W, Vec3_scale(up, lift + ctx->gap));
  return true;
}

}  // namespace brim
