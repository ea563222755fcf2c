// Hanging stretches: the points inside each span are replaced by a sagging
// curve between its ends, swung about the chord, lifted off the ground and
// pushed out of the meshes.
#include <cmath>

#include "cables/colliders/cable_colliders.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/relax/cable_relax.h"
#include "cables/spans/cable_spans.h"
#include "cables/surface_stack/cable_surface_stack.h"
#include "meshops/deform/deform.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Replaces the inner points of each hanging stretch with a sagging curve, then clears it of ground
// and meshes. Stretches are worked through one after another on the batch positions the laying
// pass left, so that pass must have finished. The ends are pinned and the curve is hung between
// them, swung and lifted, and then relaxed, pushed out and smoothed when it is long enough.
// Plugged cables are left as they were laid.
constexpr uint32_t kGroundPasses = 3;
constexpr uint32_t kSmoothPasses = 2;
// Ground targets of this many points live on the stack; longer ranges use
// the heap.
constexpr uint32_t kStackTargets = 256;

// Raises points u+1 .. v-1 to at least ground + r, smoothed raise-only, over
// the whole range. Skipped when heap scratch is refused.
void lift_off_ground(const CableSurfaceContext* ctx, CableBatch* b, uint32_t u, uint32_t v, float r) {
  // u and v are batch indices and both count, so m includes the two ends.
  const uint32_t m = v - u + 1;
  float stack[2 * kStackTargets];
  // The block holds m targets followed by m floats of working space, which is why the stack array
  // is twice kStackTargets.
  float* targets = m <= kStackTargets ? stack : static_cast<float*>(Heap_alloc_array(uint64_t(m) * 2, sizeof(float)));
  if (!targets) return;
  float* work = targets + m;
  const float* up = ctx->up;
  const float floor = ctx->scene->ground_height + r;
  bool any = false;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t k = u + i;
    const float p[3] = {b->x[k], b->y[k], b->z[k]};
    targets[i] = Array3f_dot(p, up);
    // The ends keep their own height even below the floor, so the stretch stays joined to the rest
    // of the cable.
    if (i > 0 && i + 1 < m && targets[i] < floor) {
      targets[i] = floor;
      any = true;
    }
  }
  if (any) {
    CableBuilder_profile_raise_smooth(targets, m, kGroundPasses, work);
    for (uint32_t i = 1; i + 1 < m; ++i) {
      const uint32_t k = u + i;
      const float p[3] = {b->x[k], b->y[k], b->z[k]};
      // Points move along up only, by the difference between smoothed and present height, so the
      // level course of the curve is kept.
      const float d = targets[i] - Array3f_dot(p, up);
      b->x[k] += d * up[0];
      b->y[k] += d * up[1];
      b->z[k] += d * up[2];
    }
  }
  if (targets != stack) Heap_free(targets);
}

}  // namespace

void CableBuilder_drape_spans_body(void* context, uint32_t, uint64_t first, uint64_t end) {
  const CableSurfaceContext* ctx = static_cast<const CableSurfaceContext*>(context);
  CableBatch* b = ctx->batch;
  const CableScene* scene = ctx->scene;
  const float* up = ctx->up;
  const bool meshes = CableBuilder_scene_has_colliders(scene) != 0;
  const float stub = ctx->settings->stub > 0.0f ? ctx->settings->stub : 0.0f;  // NaN too
  for (uint64_t c = first; c < end; ++c) {
    const CableLayout& l = ctx->layouts[c];
    const uint32_t n = l.point_count;
    if (n == 0 || l.plugged) continue;
    const uint32_t o = b->point_offsets[c];
    const float r = l.radius;
    CableSpanRange spans[kCableMaxSpans];
    const uint32_t count = CableBuilder_cable_spans(ctx, &l, spans);
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t a = spans[j].first, e = spans[j].last;
      // At least three inner points are needed: a span from 4 to 8 is draped, one from 4 to 7 is
      // not. The first test drops spans that run past the cable's last point.
      if (e >= n || e - a - 1 <= 2) continue;
      const uint32_t ka = o + a, ke = o + e;
      float S[3] = {b->x[ka], b->y[ka], b->z[ka]}, E[3] = {b->x[ke], b->y[ke], b->z[ke]};
      // Only a crawling cable with a stub gets this, and only where the span reaches the cable's
      // own end.
      const bool moved_start = ctx->crawling && stub > 0.0f && a == 0;
      const bool moved_end = ctx->crawling && stub > 0.0f && e == n - 1;
      // An end on the cable's own end goes back onto the surface; the span
      // starts a stub out from it.
      auto move_end = [&](uint32_t k, float* P) {
        // P already holds a copy of the point's centre, so it goes a stub further out while the
        // batch point drops one radius back to the surface.
        const float nn[3] = {ctx->normal_x[k], ctx->normal_y[k], ctx->normal_z[k]};
        for (int q = 0; q < 3; ++q) P[q] += stub * nn[q];
        b->x[k] -= r * nn[0];
        b->y[k] -= r * nn[1];
        b->z[k] -= r * nn[2];
      };
      if (moved_start) move_end(ka, S);
      if (moved_end) move_end(ke, E);
      b->pin[ka] = 1.0f;
      b->pin[ke] = 1.0f;
      float chord[3] = {E[0] - S[0], E[1] - S[1], E[2] - S[2]};
      const float len2 = Array3f_dot(chord, chord);
      const float len = std::sqrt(len2);
      // A chord of no length has no direction, so up stands in as the axis.
      Vec3 axis = len2 > 1e-20f ? Vec3{chord[0] / len, chord[1] / len, chord[2] / len} : Vec3{up[0], up[1], up[2]};
      CableSpan span;
      // The curve is longer than the chord by the slack: a chord of 2 with slack 0.1 hangs at
      // length 2.2.
      CableSpan_init(&span, S, E, (1.0f + spans[j].slack) * len, up);
      // A moved end keeps its batch point on the surface, and the curve starts at the next point
      // inward. For a span 0 to 10 with both ends moved, points 1 to 9 run from S to E in eighths;
      // with neither moved, the same points run in tenths between ends already in place.
      const uint32_t u = moved_start ? a + 1 : a, v = moved_end ? e - 1 : e;
      const float cs = std::cos(spans[j].sway), sn = std::sin(spans[j].sway);
      for (uint32_t i = u + (moved_start ? 0 : 1); i <= v - (moved_end ? 0 : 1); ++i) {
        float p[3];
        CableSpan_point(&span, span.length * float(i - u) / float(v - u), p);
        if (spans[j].sway != 0.0f) {
          // Turning about the chord through S leaves both ends of the curve where they are and
          // swings only the sag.
          const Vec3 w = Vec3_rotate_axis_angle(Vec3{p[0] - S[0], p[1] - S[1], p[2] - S[2]}, axis, cs, sn);
          p[0] = S[0] + w.x;
          p[1] = S[1] + w.y;
          p[2] = S[2] + w.z;
        }
        b->x[o + i] = p[0];
        b->y[o + i] = p[1];
        b->z[o + i] = p[2];
      }
      const uint32_t ku = o + u, points = v - u + 1;
      if (meshes) CableBuilder_avoid_colliders(scene, up, r, b->x + ku, b->y + ku, b->z + ku, points, 0);
      if (scene && scene->ground_on && points >= 3) lift_off_ground(ctx, b, ku, o + v, r);
      if (meshes) CableBuilder_relax(scene, up, r, b->x + ku, b->y + ku, b->z + ku, points, 0, nullptr, 2, nullptr, 0);
      // Shorter stretches, of four points or fewer, skip this last cleaning.
      if (v > u + 3) {
        CableBuilder_push_out_all(scene, r, b->x + ku + 1, b->y + ku + 1, b->z + ku + 1, points - 2);
        CableBuilder_smooth_polyline(b->x, b->y, b->z, ku, o + v, kSmoothPasses);
        // Smoothing can draw points back into a mesh, so the push is repeated; both pushes leave
        // out the two end points.
        CableBuilder_push_out_all(scene, r, b->x + ku + 1, b->y + ku + 1, b->z + ku + 1, points - 2);
      }
    }
  }
}

}  // namespace brim
