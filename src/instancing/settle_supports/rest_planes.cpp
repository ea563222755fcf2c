// Candidate resting planes from the support faces.
#include <cmath>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_supports/settle_supports.h"

namespace brim {

namespace {
// Planes this close in direction and offset are one plane.
constexpr float kSameDirection = 0.99999f;
constexpr float kSameOffset = 1e-4f;
// A bridge must lie this close to on or above every face point.
constexpr float kBridgeSlack = 1e-4f;
constexpr float kBridgeMinNormal = 1e-8f;

// The cosine falls as the angle grows, so a plane is too steep when the dot product of its normal
// with up is below this value; 35 degrees gives about 0.819.
float Min_up(const StackSolve* ctx) { return std::cos(ctx->max_slope_deg * kDegToRad); }

// The 3D point of face point i: its 2D coordinates on t1, t2 and the face's
// height there along up.
Vec3 Lift(const StackSolve* ctx, const StackSupportFace* f, int32_t i) {
  // The plane height comes from the face's slopes, so a point on a tilted face lands on that face
  // and not on the plane across up.
  const Vec2 p = f->points[i];
  const float h = f->slope_t1 * p.x + f->slope_t2 * p.y + f->height0;
  return Vec3_add(Vec3_add(Vec3_scale(ctx->t1, p.x), Vec3_scale(ctx->t2, p.y)), Vec3_scale(ctx->up, h));
}

// The normal points upward, so a point whose dot product exceeds the offset would stick out
// through the plane. One such point of the face rejects the bridge.
bool Below(const StackSolve* ctx, const StackSupportFace* f, Vec3 n, float offset) {
  for (int32_t i = 0; i < f->point_count; ++i)
    if (Vec3_dot(n, Lift(ctx, f, i)) > offset + kBridgeSlack) return false;
  return true;
}

// A new plane starts with its bounds inverted at infinity, so the first point sets both the
// minimum and the maximum; later points can only widen them.
void Grow(StackRestPlane* plane, const Vec2* pts, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    plane->min_x = std::fmin(plane->min_x, pts[i].x), plane->max_x = std::fmax(plane->max_x, pts[i].x);
    plane->min_y = std::fmin(plane->min_y, pts[i].y), plane->max_y = std::fmax(plane->max_y, pts[i].y);
  }
}
}  // namespace

void StackSolve_add_rest_plane(const StackSolve* ctx, StackRestPlane* planes, int32_t* count, Vec3 normal, float offset,
                               const Vec2* a, int32_t na, const Vec2* b, int32_t nb) {
  if (Min_up(ctx) > Vec3_dot(ctx->up, normal)) return;
  StackRestPlane* plane = nullptr;
  // The first match wins and keeps its own normal and offset; a merge only widens the bounds. A
  // dot product of 0.99999 is an angle of about 0.26 degrees.
  for (int32_t i = 0; i < *count && plane == nullptr; ++i)
    if (Vec3_dot(planes[i].normal, normal) > kSameDirection && std::fabs(offset - planes[i].offset) < kSameOffset)
      plane = &planes[i];
  if (plane == nullptr) {
    // A full table refuses new planes only. One that matches a listed plane has been found above
    // and still widens its bounds.
    if (*count >= kStackMaxRestPlanes) return;
    plane = &planes[(*count)++];
    *plane = StackRestPlane{normal, offset, INFINITY, INFINITY, -INFINITY, -INFINITY};
  }
  Grow(plane, a, na);
  if (b != nullptr) Grow(plane, b, nb);
}

int32_t StackSolve_rest_planes(StackSolve* ctx, const StackSupportFace* faces, int32_t face_count,
                               StackRestPlane out[kStackMaxRestPlanes]) {
  int32_t count = 0;
  // The faces' own planes go in before the bridges, so they get the limited slots first. Any point
  // of the face gives the offset; point 0 is there because a face has at least 3.
  for (int32_t i = 0; i < face_count; ++i) {
    const StackSupportFace* f = &faces[i];
    StackSolve_add_rest_plane(ctx, out, &count, f->normal, Vec3_dot(f->normal, Lift(ctx, f, 0)), f->points,
                              f->point_count, nullptr, 0);
  }
  const float min_up = Min_up(ctx);
  // One budget covers all face pairs. Two four-sided faces cost 2 * 4 * 4 = 32 evaluations, so 256
  // lasts for eight such pairs.
  int32_t budget = kStackBridgeBudget;
  for (int32_t i = 0; i < face_count; ++i)
    for (int32_t j = i + 1; j < face_count && count < kStackMaxRestPlanes; ++j) {
      const StackSupportFace* fi = &faces[i];
      const StackSupportFace* fj = &faces[j];
      if (fi->source == fj->source) continue;
      // Two faces lying in nearly one plane need no bridge, since a plane through an edge of one
      // and a point of the other would about repeat it.
      if (Vec3_dot(fi->normal, fj->normal) > kSameDirection && std::fabs(fi->height0 - fj->height0) < kSameOffset)
        continue;
      // The edge comes from one face and the point from the other, so the second pass swaps the
      // roles to try the edges of both.
      for (int pass = 0; pass < 2; ++pass) {
        const StackSupportFace* P = pass == 0 ? fi : fj;
        const StackSupportFace* Q = pass == 0 ? fj : fi;
        for (int32_t e = 0; e < P->point_count; ++e) {
          const Vec3 e0 = Lift(ctx, P, e), e1 = Lift(ctx, P, e + 1 == P->point_count ? 0 : e + 1);
          for (int32_t v = 0; v < Q->point_count; ++v) {
            // Each edge and point pair is charged before its checks, so rejected ones count too.
            // Running out keeps the planes found so far.
            if (--budget < 0) {
              ++ctx->run.bridge_evaluations_exhausted;
              return count;
            }
            Vec3 n = Vec3_cross(Vec3_sub(e1, e0), Vec3_sub(Lift(ctx, Q, v), e0));
            const float len = Vec3_length(n);
            // The length is twice the area of the triangle, near zero when the point lies on the
            // edge's line and no plane is defined. The negated test also drops a NaN.
            if (!(len >= kBridgeMinNormal)) continue;
            n = Vec3_scale(n, 1.0f / len);
            // The sign of the cross product depends on the order of the points, so it is turned
            // upward before the slope and height tests, which assume that.
            if (Vec3_dot(n, ctx->up) < 0.0f) n = Vec3_scale(n, -1.0f);
            if (min_up > Vec3_dot(n, ctx->up)) continue;
            const float offset = Vec3_dot(n, e0);
            if (!Below(ctx, P, n, offset) || !Below(ctx, Q, n, offset)) continue;
            StackSolve_add_rest_plane(ctx, out, &count, n, offset, P->points, P->point_count, Q->points,
                                      Q->point_count);
          }
        }
      }
    }
  return count;
}

}  // namespace brim
