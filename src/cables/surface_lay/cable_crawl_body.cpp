// Crawling cables: a walk over the faces, re-attached to the closest
// surface after each step, sliding downhill, and on the floor once it
// comes down to the ground; plugged cables fall from their anchor along the
// route planner's path; cross cables run straight between two surface
// points until their stretch is draped.
#include <cmath>

#include "cables/colliders/cable_colliders.h"
#include "cables/drape/cable_drape.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/route_planner/cable_route_planner.h"
#include "cables/surface_lay/cable_surface_lay.h"
#include "meshops/deform/deform.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Lays a range of cables into the batch, choosing for each a plugged, cross or crawling path. Each
// path writes at the cable's own point offset, so separate ranges can be worked on in parallel. A
// crawl carries a surface position, a normal and a unit heading from step to step, and the points
// it writes stand one radius off along the normal. After reaching the ground it stops following
// the mesh, and its floor stretch is pushed out of the meshes at the end.
constexpr float kMaxTaper = 0.95f;
constexpr float kTaperPower = 1.2f;
constexpr float kLookAheadSteps = 6.0f;
constexpr float kSteerLength = 0.35f;

// d without its component along unit n, normalised; any unit vector across
// n when too little is left.
void across(float* d, const float* n) {
  const float t = Array3f_dot(d, n);
  for (int k = 0; k < 3; ++k) d[k] -= t * n[k];
  float l2 = Array3f_dot(d, d);
  if (!(l2 > 1e-8f)) {
    // The x axis is used unless n leans strongly along it, in which case y is. For a unit n the
    // cross product is then at least about 0.7 long, so it can be normalised.
    const float ax[3] = {std::fabs(n[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(n[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
    Array3f_cross(n, ax, d);
    l2 = Array3f_dot(d, d);
  }
  const float inv = l2 > 0.0f ? 1.0f / std::sqrt(l2) : 0.0f;
  for (int k = 0; k < 3; ++k) d[k] *= inv;
}

void normalise(float* d) {
  const float l2 = Array3f_dot(d, d);
  if (l2 > 1e-20f) {
    const float inv = 1.0f / std::sqrt(l2);
    for (int k = 0; k < 3; ++k) d[k] *= inv;
  }
}

// p stays on the surface itself while the written point is raised by the tapered radius. Each
// point is written before the step is taken, so the first sits at the layout's start and the last
// step leads to no point.
void crawl(const CableSurfaceContext* ctx, const CableLayout& l, uint64_t c) {
  CableBatch* b = ctx->batch;
  const CablesSectionSettings* st = ctx->settings;
  const CableScene* scene = ctx->scene;
  const float* up = ctx->up;
  // Without a mesh tree the cable is not re-attached and runs on in the plane of its start normal
  // until the ground test takes over.
  const Bvh* bvh = scene && scene->mesh ? scene->mesh->bvh : nullptr;
  const uint32_t n = l.point_count, o = b->point_offsets[c];
  const float r = l.radius, step = l.step;
  const float drop = std::isnan(st->drop) ? 0.0f : std::fmin(std::fmax(st->drop, 0.0f), 1.0f);
  float p[3] = {l.start[0], l.start[1], l.start[2]};
  float nn[3] = {l.start_normal[0], l.start_normal[1], l.start_normal[2]};
  const float ch = std::cos(l.heading), sh = std::sin(l.heading);
  float d[3];
  for (int k = 0; k < 3; ++k) d[k] = ch * ctx->u_axis[k] + sh * ctx->v_axis[k];
  across(d, nn);
  float s = 0.0f;
  bool floor = false;
  uint32_t floor_index = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = o + i;
    const float ri = CableBuilder_taper_radius(r, st->taper, i, n);
    b->x[k] = p[0] + ri * nn[0];
    b->y[k] = p[1] + ri * nn[1];
    b->z[k] = p[2] + ri * nn[2];
    b->radius[k] = ri;
    ctx->normal_x[k] = nn[0];
    ctx->normal_y[k] = nn[1];
    ctx->normal_z[k] = nn[2];
    const float turn = CableBuilder_turn_noise(ctx, &l, s);
    const Vec3 t = Vec3_rotate_axis_angle(Vec3{d[0], d[1], d[2]}, Vec3{nn[0], nn[1], nn[2]}, std::cos(turn),
                                          std::sin(turn));
    const float td[3] = {t.x, t.y, t.z};
    // A rotation result of almost no length is ignored and the old heading stays.
    if (Array3f_dot(td, td) > 1e-20f) {
      for (int q = 0; q < 3; ++q) d[q] = td[q];
      normalise(d);
    }
    if (!floor && drop > 0.0f) {
      float g[3] = {-up[0], -up[1], -up[2]};
      const float gn = Array3f_dot(g, nn);
      for (int q = 0; q < 3; ++q) g[q] -= gn * nn[q];
      const float gl = std::sqrt(Array3f_dot(g, g));
      // gl is the sine of the surface's slope, so surfaces flatter than about 3 degrees cause no
      // slide.
      if (gl > 0.05f) {
        // On a vertical wall with drop 1 the heading moves a quarter of the way to straight
        // downhill at each step; on a 30 degree slope, where gl is 0.5, an eighth.
        for (int q = 0; q < 3; ++q) d[q] += (g[q] / gl - d[q]) * 0.25f * drop * gl;
        normalise(d);
      }
    }
    if (ctx->has_colliders) {
      const float from[3] = {b->x[k], b->y[k], b->z[k]};
      const float to[3] = {from[0] + kLookAheadSteps * step * d[0], from[1] + kLookAheadSteps * step * d[1],
                           from[2] + kLookAheadSteps * step * d[2]};
      float a[3];
      CableBuilder_collider_avoid_vector(scene, from, to, r, a);
      // Only the part of the push along the surface may steer; the rest would lift the heading off
      // the face.
      const float an = Array3f_dot(a, nn);
      for (int q = 0; q < 3; ++q) a[q] -= an * nn[q];
      const float al = std::sqrt(Array3f_dot(a, a));
      if (al > 1e-4f) {
        // The push counts for at most 3 and is scaled by the step, so finer sampling does not
        // steer harder per unit of length. With step 0.035 a push of 5 adds 0.3 to the heading.
        for (int q = 0; q < 3; ++q) d[q] += a[q] * std::fmin(al, 3.0f) / al * step / kSteerLength;
        normalise(d);
      }
    }
    for (int q = 0; q < 3; ++q) p[q] += step * d[q];
    if (!floor && bvh) {
      // Raising the probe a quarter step on the cable's side makes the near face of a thin sheet
      // closer than its back.
      const float probe[3] = {p[0] + 0.25f * step * nn[0], p[1] + 0.25f * step * nn[1], p[2] + 0.25f * step * nn[2]};
      const ClosestHit hit = Bvh_closest_point(bvh, probe, 4.0f * r + 8.0f * step);
      if (hit.found) {
        float m[3] = {hit.direction[0], hit.direction[1], hit.direction[2]};
        // A hit direction too short to serve as a normal is replaced by the previous normal.
        if (Array3f_dot(m, m) < 0.25f) {
          for (int q = 0; q < 3; ++q) m[q] = nn[q];
        }
        // A normal turned by more than about 134 degrees is taken as a face wound the other way
        // and flipped, so the cable does not jump to the other side of the surface.
        if (Array3f_dot(m, nn) < -0.7f) {
          for (int q = 0; q < 3; ++q) m[q] = -m[q];
        }
        across(d, m);
        for (int q = 0; q < 3; ++q) {
          p[q] = hit.point[q];
          nn[q] = m[q];
        }
      }
    }
    // Half a radius above the ground is close enough to switch to the floor. From then on sliding,
    // re-attachment and this test are skipped, while turning and collider steering go on.
    if (!floor && scene && scene->ground_on && Array3f_dot(up, p) < scene->ground_height + 0.5f * r) {
      float w[3];
      const float wu = Array3f_dot(nn, up);
      for (int q = 0; q < 3; ++q) w[q] = nn[q] - wu * up[q];
      across(d, up);
      const float lift = scene->ground_height - Array3f_dot(up, p);
      for (int q = 0; q < 3; ++q) p[q] += lift * up[q];
      const float wl = std::sqrt(Array3f_dot(w, w));
      // w is the level part of the old normal and points away from the wall just left. On a steep
      // wall the cable moves one radius out from it and, if not already heading away, turns
      // outward: with dw 0 the heading gains 0.7 of w.
      if (wl > 0.3f) {
        for (int q = 0; q < 3; ++q) {
          w[q] /= wl;
          p[q] += r * w[q];
        }
        const float dw = Array3f_dot(d, w);
        if (dw < 0.4f) {
          for (int q = 0; q < 3; ++q) d[q] += (0.7f - dw) * w[q];
          normalise(d);
        }
      }
      floor = true;
      // Point i was written before this step, so the range pushed out later begins with the last
      // point on the wall.
      floor_index = i;
      for (int q = 0; q < 3; ++q) nn[q] = up[q];
    }
    s += step;
  }
  if (floor)
    CableBuilder_push_out_all(scene, r, b->x + o + floor_index, b->y + o + floor_index, b->z + o + floor_index,
                              n - floor_index);
}

// The ends stand one radius off their surface points and the radius does not taper. Normals are
// written at the two ends only; points between them keep the zero they started with.
void lay_cross(const CableSurfaceContext* ctx, const CableLayout& l, uint64_t c) {
  CableBatch* b = ctx->batch;
  const uint32_t n = l.point_count, o = b->point_offsets[c];
  const float r = l.radius;
  float a[3], e[3];
  for (int q = 0; q < 3; ++q) {
    a[q] = l.start[q] + r * l.start_normal[q];
    e[q] = l.end[q] + r * l.end_normal[q];
  }
  for (uint32_t i = 0; i < n; ++i) {
    const float t = n > 1 ? float(i) / float(n - 1) : 0.0f;
    b->x[o + i] = a[0] + t * (e[0] - a[0]);
    b->y[o + i] = a[1] + t * (e[1] - a[1]);
    b->z[o + i] = a[2] + t * (e[2] - a[2]);
    b->radius[o + i] = r;
  }
  ctx->normal_x[o] = l.start_normal[0];
  ctx->normal_y[o] = l.start_normal[1];
  ctx->normal_z[o] = l.start_normal[2];
  ctx->normal_x[o + n - 1] = l.end_normal[0];
  ctx->normal_y[o + n - 1] = l.end_normal[1];
  ctx->normal_z[o + n - 1] = l.end_normal[2];
}

}  // namespace

float CableBuilder_taper_radius(float radius, float taper, uint32_t i, uint32_t n) {
  const float t = std::isnan(taper) ? 0.0f : std::fmin(std::fmax(taper, 0.0f), kMaxTaper);
  // For taper 0.5 the middle of three points has f 0.5 and keeps about 0.78 of the radius, and the
  // last keeps half. The cap of 0.95 leaves a tip of at least a twentieth.
  const float f = n > 1 ? float(i) / float(n - 1) : float(i);
  return (1.0f - t * std::pow(f, kTaperPower)) * radius;
}

void CableBuilder_lay_plugged_cable(const CableSurfaceContext* ctx, const CableLayout* l, uint64_t c) {
  CableBatch* b = ctx->batch;
  const CablesSectionSettings* st = ctx->settings;
  const uint32_t n = l->point_count, o = b->point_offsets[c];
  // The anchor, the stub end and at least one routed point are needed; a shorter cable leaves its
  // points unwritten.
  if (n < 3) return;
  const float r = l->radius;
  const float stub = st->stub > 0.0f ? st->stub : 0.0f;  // NaN too
  for (uint32_t i = 0; i < n; ++i) b->radius[o + i] = CableBuilder_taper_radius(r, st->taper, i, n);
  b->x[o] = l->start[0];
  b->y[o] = l->start[1];
  b->z[o] = l->start[2];
  b->pin[o] = 1.0f;
  float start[3], dir[3] = {l->start_normal[0], l->start_normal[1], l->start_normal[2]};
  for (int q = 0; q < 3; ++q) start[q] = l->start[q] + (stub + r) * l->start_normal[q];
  b->x[o + 1] = start[0];
  b->y[o + 1] = start[1];
  b->z[o + 1] = start[2];
  const float coil = std::isnan(st->coil) ? 0.0f : std::fmin(std::fmax(st->coil, 0.0f), 12.0f);
  // The mask is null both without a coil and when memory is refused. In the second case the coil
  // is still planned, but its turn points are not pinned.
  uint8_t* mask = coil > 0.0f ? static_cast<uint8_t*>(Heap_calloc_array(n, 1)) : nullptr;
  // The route fills the points after the stub, and mask + 2 keeps mask indices equal to point
  // indices within the cable.
  CableBuilder_plan_route(start, dir, l->length, 6.0f * r + stub, r, l->key, ctx->scene, ctx->up, n - 2, b->x + o + 2,
                          b->y + o + 2, b->z + o + 2, coil, st->coil_size, l->start_normal, mask ? mask + 2 : nullptr);
  if (mask) {
    for (uint32_t j = 2; j < n; ++j)
      if (mask[j]) b->pin[o + j] = 1.0f;
    Heap_free(mask);
  }
  if (CableBuilder_scene_has_colliders(ctx->scene)) {
    // These ranges start at the stub's end, so the anchor stays where it was plugged in. The final
    // push starts one point later and leaves the stub's end alone too.
    CableBuilder_avoid_colliders(ctx->scene, ctx->up, r, b->x + o + 1, b->y + o + 1, b->z + o + 1, n - 1, 1);
    CableBuilder_drape(ctx->scene, ctx->up, r, b->x + o + 1, b->y + o + 1, b->z + o + 1, n - 1, 1, nullptr, 0);
  }
  CableBuilder_push_out_all(ctx->scene, r, b->x + o + 2, b->y + o + 2, b->z + o + 2, n - 2);
}

void CableBuilder_crawl_body(void* context, uint32_t, uint64_t first, uint64_t end) {
  const CableSurfaceContext* ctx = static_cast<const CableSurfaceContext*>(context);
  for (uint64_t c = first; c < end; ++c) {
    const CableLayout& l = ctx->layouts[c];
    // Skipping empty cables here matters to the layers below: lay_cross writes the normal at n -
    // 1, which would wrap for n 0.
    if (l.point_count == 0) continue;
    CableBuilder_surface_cable_entries(ctx, c, kCableCrawlIdStream);
    if (l.plugged) {
      CableBuilder_lay_plugged_cable(ctx, &l, c);
    } else if (l.cross) {
      lay_cross(ctx, l, c);
    } else {
      crawl(ctx, l, c);
    }
  }
}

}  // namespace brim
