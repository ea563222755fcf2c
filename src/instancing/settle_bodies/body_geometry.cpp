// Geometric operations on one settling body: world update, translation,
// support points, face normals, re-orientation and projected areas.
#include <bit>
#include <cfloat>
#include <cmath>

#include "instancing/settle_bodies/settle_bodies.h"

namespace brim {

namespace {

// Hulls up to this many vertices are scanned directly in world space.
constexpr int32_t kDirectScanVertices = 8;
constexpr int32_t kLanes = 8;
// Below this sine the face normal and the target are taken as parallel.
constexpr float kParallelSine = 1e-6f;
// Relative width of the near-tie band the lane scan hands to the world scan:
// far above the rounding of either product.
constexpr float kLaneTieBand = 1e-5f;

Vec3 ToWorld(const StackBody* b, Vec3 v) {
  const Vec3 x = Vec3_scale(b->axis_x, b->scale.x * v.x);
  const Vec3 y = Vec3_scale(b->axis_y, b->scale.y * v.y);
  const Vec3 z = Vec3_scale(b->axis_z, b->scale.z * v.z);
  return Vec3_add(Vec3_add(Vec3_add(x, y), z), b->position);
}

// Rodrigues' turn of a by (cosine c, sine s) about the unit axis k.
Vec3 Turn(Vec3 a, Vec3 k, float c, float s) {
  return Vec3_add(Vec3_add(Vec3_scale(a, c), Vec3_scale(Vec3_cross(k, a), s)), Vec3_scale(k, (1.0f - c) * Vec3_dot(k, a)));
}

float MaxAbs(Vec3 v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); }

}  // namespace

void StackBody_update_world(StackBody* body) {
  const StackHull* h = body->hull;
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (int32_t k = 0; k < h->vertex_count; ++k) {
    const Vec3 w = ToWorld(body, h->vertices[k]);
    body->world[k] = w;
    lo = Vec3_min(lo, w);
    hi = Vec3_max(hi, w);
  }
  body->bounds_min = lo;
  body->bounds_max = hi;
  body->centre = ToWorld(body, h->centroid);
}

void StackBody_translate(StackBody* body, Vec3 v) {
  body->position = Vec3_add(body->position, v);
  body->centre = Vec3_add(body->centre, v);
  body->bounds_min = Vec3_add(body->bounds_min, v);
  body->bounds_max = Vec3_add(body->bounds_max, v);
  if (!body->hull) return;
  for (int32_t k = 0; k < body->hull->vertex_count; ++k) body->world[k] = Vec3_add(body->world[k], v);
}

Vec3 StackBody_support(const StackBody* body, Vec3 dir) {
  const StackHull* h = body->hull;
  const int32_t n = h->vertex_count;
  int32_t best = 0;
  const Vec3* w = body->world;
  // Written out: the same products and sums as Vec3_dot (no contraction
  // into fused steps in this build), without a call per vertex.
  if (n <= kDirectScanVertices) {
    float top = dir.x * w[0].x + dir.y * w[0].y + dir.z * w[0].z;
    for (int32_t k = 1; k < n; ++k) {
      const float d = dir.x * w[k].x + dir.y * w[k].y + dir.z * w[k].z;
      if (d > top) top = d, best = k;
    }
    return body->world[best];
  }
  // The scan runs in hull space over whole groups of 8 slots. Its products
  // round differently from the world ones, so every slot within a small
  // band of its maximum is decided again by the world product: the answer
  // is then the direct scan's, ties to the lower index included.
  const Vec3 q{Vec3_dot(dir, body->axis_x) * body->scale.x, Vec3_dot(dir, body->axis_y) * body->scale.y,
               Vec3_dot(dir, body->axis_z) * body->scale.z};
  const int32_t groups = (n + kLanes - 1) / kLanes;
  float value[kStackHullMaxVertices];
  float lane_top[kLanes];
  for (int l = 0; l < kLanes; ++l) lane_top[l] = -INFINITY;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t s0 = g * kLanes;
    for (int l = 0; l < kLanes; ++l) {
      const float v = q.x * h->lane_x[s0 + l] + q.y * h->lane_y[s0 + l] + q.z * h->lane_z[s0 + l];
      value[s0 + l] = v;
      lane_top[l] = v > lane_top[l] ? v : lane_top[l];
    }
  }
  float top = lane_top[0];
  for (int l = 1; l < kLanes; ++l) top = lane_top[l] > top ? lane_top[l] : top;
  // Bound of either product's rounding: |dir|_1 times the largest world
  // coordinate and the body's reach about its position.
  const float reach = MaxAbs(Vec3_sub(body->bounds_max, body->position)) +
                      MaxAbs(Vec3_sub(body->bounds_min, body->position));
  const float size = std::fabs(dir.x) + std::fabs(dir.y) + std::fabs(dir.z);
  const float band = kLaneTieBand * size * (MaxAbs(body->position) + 2.0f * reach) + FLT_MIN;
  const float floor_value = top - band;
  uint64_t near = 0;
  for (int32_t s = 0; s < groups * kLanes; ++s) near |= static_cast<uint64_t>(value[s] >= floor_value) << s;
  if (n < kStackHullMaxVertices) near &= (uint64_t{1} << n) - 1;
  float world_top = 0.0f;
  bool found = false;
  for (; near; near &= near - 1) {
    const int32_t s = std::countr_zero(near);
    const float d = dir.x * w[s].x + dir.y * w[s].y + dir.z * w[s].z;
    if (!found || d > world_top) world_top = d, best = s, found = true;
  }
  return body->world[best];
}

Vec3 StackBody_face_normal(const StackBody* body, int32_t plane) {
  const Vec3 n = body->hull->planes[plane].normal;
  const Vec3 m{n.x / body->scale.x, n.y / body->scale.y, n.z / body->scale.z};
  const Vec3 w = Vec3_add(Vec3_add(Vec3_scale(body->axis_x, m.x), Vec3_scale(body->axis_y, m.y)),
                          Vec3_scale(body->axis_z, m.z));
  return Vec3_normalize(w);
}

void StackBody_orient_face(StackBody* body, int32_t plane, Vec3 v, bool quarter_turn) {
  const Vec3 n = StackBody_face_normal(body, plane);
  const Vec3 w = Vec3_scale(v, -1.0f);
  const Vec3 k = Vec3_cross(n, w);
  const float c = Math_clamp(Vec3_dot(n, w), -1.0f, 1.0f);
  const float s = Vec3_length(k);
  Vec3* axes[3] = {&body->axis_x, &body->axis_y, &body->axis_z};
  if (s > kParallelSine) {
    const Vec3 kh = Vec3_scale(k, 1.0f / s);
    for (Vec3* a : axes) *a = Turn(*a, kh, c, s);
  } else if (c < 0.0f) {
    Vec3 t;
    StackSolve_tangent_basis(n, &t, nullptr);
    for (Vec3* a : axes) *a = Vec3_sub(Vec3_scale(t, 2.0f * Vec3_dot(t, *a)), *a);
  }
  if (quarter_turn)
    for (Vec3* a : axes) *a = Vec3_add(Vec3_cross(v, *a), Vec3_scale(v, Vec3_dot(v, *a)));
}

void StackBody_projected_areas(const StackBody* body, Vec3 dir, int32_t plane, float* shadow, float* face) {
  const StackHull* h = body->hull;
  const Vec3 q{Vec3_dot(dir, body->axis_x) / body->scale.x, Vec3_dot(dir, body->axis_y) / body->scale.y,
               Vec3_dot(dir, body->axis_z) / body->scale.z};
  const float J = std::fabs(body->scale.x * body->scale.y * body->scale.z);
  float sum = 0.0f;
  for (int32_t p = 0; p < h->plane_count; ++p) sum += std::fabs(Vec3_dot(q, h->planes[p].normal)) * h->planes[p].area;
  if (shadow) *shadow = 0.5f * J * sum;
  if (face) *face = std::fabs(Vec3_dot(q, h->planes[plane].normal)) * J * h->planes[plane].area;
}

}  // namespace brim
