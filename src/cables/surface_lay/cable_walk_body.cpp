// Walking cables: a wander in the plane across up, leashed to a target with
// `stay`, steered off colliders, then lifted onto the support below each
// point and shaped as a cable of the line's stiffness would lie.
#include <cmath>

#include "cables/colliders/cable_colliders.h"
#include "cables/draws/cable_draws.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/source_queries/cable_source_queries.h"
#include "cables/surface_lay/cable_surface_lay.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Lays walking cables by separating the level path from the height. The first loop moves a point
// in the plane across up, steering by noise, leash and colliders, and records the support height
// under each point. The heights are then shaped as one profile for the cable's stiffness and added
// along up at the very end. Scratch belongs to one cable at a time, and each cable writes only its
// own entries, so ranges can run in parallel.
constexpr uint64_t kIdSeedSalt = 0x5EED1D;
constexpr uint32_t kLiftWindow = 24;
constexpr float kLookAheadSteps = 6.0f;
constexpr float kSteerLength = 0.35f;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Brings an angle into the range from -pi to pi, so a difference of 3.5 becomes about -2.78 and
// steering takes the shorter way round.
float wrapped(float a) { return std::atan2(std::sin(a), std::cos(a)); }

}  // namespace

void CableBuilder_surface_cable_entries(const CableSurfaceContext* ctx, uint64_t cable, uint64_t stream) {
  CableBatch* b = ctx->batch;
  const CablesSectionSettings* st = ctx->settings;
  // Going through uint32_t keeps a negative seed from filling the upper half of the 64-bit key
  // with set bits.
  const uint64_t key = CableDraw_key(uint64_t(uint32_t(st->seed)) ^ kIdSeedSalt, cable);
  b->id[cable] = CableDraw_id(CableDraw_seq(key, stream));
  b->style[cable] = uint64_t(st->style);
  b->slot[cable] = uint64_t(st->slot);
  b->flat[cable] = 1.0f;
}

void CableBuilder_walk_body(void* context, uint32_t, uint64_t first, uint64_t end) {
  const CableSurfaceContext* ctx = static_cast<const CableSurfaceContext*>(context);
  const CablesSectionSettings* st = ctx->settings;
  CableBatch* b = ctx->batch;
  const float* up = ctx->up;
  for (uint64_t c = first; c < end; ++c) {
    const CableLayout& l = ctx->layouts[c];
    const uint32_t n = l.point_count;
    if (n == 0) continue;
    const uint32_t o = b->point_offsets[c];
    // One block holds three runs of n floats: heights, arc lengths and working space for the
    // profile calls.
    float* scratch = static_cast<float*>(Heap_alloc_array(uint64_t(n) * 3, sizeof(float)));
    if (!scratch) {
      b->x[o] = NAN;
      continue;
    }
    float* lifts = scratch;
    float* arcs = scratch + n;
    float* work = scratch + 2 * n;
    CableBuilder_surface_cable_entries(ctx, c, kCableWalkIdStream);
    const float r = l.radius, step = l.step;
    const float h0 = Array3f_dot(l.start, up);
    // The start loses its height, so q stays in the plane through the origin across up; its height
    // lives in lifts until the end.
    float q[3] = {l.start[0] - h0 * up[0], l.start[1] - h0 * up[1], l.start[2] - h0 * up[2]};
    float theta = l.heading, s = 0.0f;
    const bool stay = st->stay != 0;
    const bool along = stay && ctx->sources;
    float target[3] = {st->center[0], st->center[1], st->center[2]};
    const float ht = Array3f_dot(target, up);
    for (int k = 0; k < 3; ++k) target[k] -= ht * up[k];
    float running = l.source_distance;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t k = o + i;
      const float ct = std::cos(theta), sn = std::sin(theta);
      // The direction is fixed before this step's turn is worked out, so a turn first shows in the
      // next step.
      const float d[3] = {ct * ctx->u_axis[0] + sn * ctx->v_axis[0], ct * ctx->u_axis[1] + sn * ctx->v_axis[1],
                          ct * ctx->u_axis[2] + sn * ctx->v_axis[2]};
      b->x[k] = q[0];
      b->y[k] = q[1];
      b->z[k] = q[2];
      b->radius[k] = r;
      ctx->normal_x[k] = up[0];
      ctx->normal_y[k] = up[1];
      ctx->normal_z[k] = up[2];
      arcs[i] = s;
      float h;
      // Where nothing supports the point it falls back to the context's base height.
      if (!CableBuilder_support_height(ctx->scene, q, ctx->top, &h)) h = ctx->base;
      lifts[i] = h + r;
      float turn = CableBuilder_turn_noise(ctx, &l, s);
      if (stay) {
        float off[3];
        if (along) {
          CableSample sample;
          CableBuilder_sources_sample(ctx->sources, l.source_cable, running, &sample);
          // q has no height of its own, so it is raised to the base cable's level first. The
          // closest point is then judged by level distance, and the position found is where the
          // next step continues.
          const float rise = Array3f_dot(sample.position, up) - Array3f_dot(q, up);
          const float raised[3] = {q[0] + rise * up[0], q[1] + rise * up[1], q[2] + rise * up[2]};
          float nearest[3], source_radius;
          running = CableBuilder_sources_closest(ctx->sources, l.source_cable, raised, running, nearest, &source_radius);
          for (int a = 0; a < 3; ++a) off[a] = nearest[a] - raised[a];
        } else {
          for (int a = 0; a < 3; ++a) off[a] = target[a] - q[a];
        }
        const float oh = Array3f_dot(off, up);
        for (int a = 0; a < 3; ++a) off[a] -= oh * up[a];
        const float dist = std::sqrt(Array3f_dot(off, off));
        // Inside the leash nothing pulls, so the wander is free there.
        if (dist > l.leash && dist > 1e-6f) {
          const float phi = std::atan2(Array3f_dot(off, ctx->v_axis), Array3f_dot(off, ctx->u_axis));
          // The pull grows from 0 at the leash to its full strength at twice that distance: with
          // leash 1 and distance 1.5 the last factor is 0.5 times 3. The angle is held to one
          // radian and the divisor grows with the leash, so wide patches turn more gently.
          turn += clampf(wrapped(phi - theta), -1.0f, 1.0f) * step / (0.35f * l.leash + 4.0f * r) *
                  clampf(dist / l.leash - 1.0f, 0.0f, 1.0f) * 3.0f;
        }
      }
      if (ctx->has_colliders) {
        // The look-ahead needs true positions, so the support height is added back to the level
        // path here.
        const float from[3] = {q[0] + lifts[i] * up[0], q[1] + lifts[i] * up[1], q[2] + lifts[i] * up[2]};
        const float to[3] = {from[0] + kLookAheadSteps * step * d[0], from[1] + kLookAheadSteps * step * d[1],
                             from[2] + kLookAheadSteps * step * d[2]};
        float a[3];
        CableBuilder_collider_avoid_vector(ctx->scene, from, to, r, a);
        const float au = Array3f_dot(a, ctx->u_axis), av = Array3f_dot(a, ctx->v_axis);
        const float len = std::sqrt(au * au + av * av);
        if (len > 1e-4f) {
          turn += std::fmin(len, 3.0f) * clampf(wrapped(std::atan2(av, au) - theta), -1.0f, 1.0f) * step / kSteerLength;
        }
      }
      theta += turn;
      for (int a = 0; a < 3; ++a) q[a] += step * d[a];
      s += step;
    }
    const float stiffness = std::isnan(st->stiffness) ? 8.0f : clampf(st->stiffness, 0.5f, 400.0f);
    // f is the radius of the tightest bend allowed. A parabola with factor 1 / (2f) has curvature
    // 1 / f at its tip: stiffness 8 and radius 0.01 give f 0.08 and factor 6.25.
    const float f = stiffness * r;
    CableBuilder_profile_parabolic_lift(lifts, arcs, n, 1.0f / (2.0f * f), kLiftWindow, work);
    const float ratio = f / step;
    // More smoothing is needed when the bend spans many steps: a ratio of 4 gives 9 passes, and
    // from about 5.5 the cap of 16 holds. The negated test below turns NaN into one pass.
    const float passes = std::trunc(ratio * ratio * 0.5f + 1.0f);
    CableBuilder_profile_raise_smooth(lifts, n, !(passes >= 1.0f) ? 1u : (passes > 16.0f ? 16u : uint32_t(passes)), work);
    // Heights are added only now because shaping one point depends on its neighbours' heights.
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t k = o + i;
      b->x[k] += lifts[i] * up[0];
      b->y[k] += lifts[i] * up[1];
      b->z[k] += lifts[i] * up[2];
    }
    Heap_free(scratch);
  }
}

}  // namespace brim
