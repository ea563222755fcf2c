// Finding the tails: from each pinned end, the walk inward to the first
// point that rests on its parent (or on a third cable), and the check that
// finds hung tails lying inside another tail.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "cables/tails/cable_tails.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// A point rests on top of its parent when its direction from the parent is
// this close to up.
constexpr float kRestUpDot = 0.64f;
// An end winding more than this around its parent before it rests hangs
// nowhere.
constexpr float kMostWind = 4.2f;
constexpr float kPinned = 0.5f;
constexpr float kDegenerate2 = 1e-20f;
// Reach around a point when looking for third cables, in point radii.
constexpr float kElsewhereReach = 1.25f;
// A pushed tail point moved this far (squared, in radii squared) met another.
constexpr float kMetMove2 = 0.0625f;

std::atomic<CableTailRestHook> g_rest_hook{nullptr};

}  // namespace

CableTailRestHook CableWrap_set_tail_rest_hook(CableTailRestHook hook) { return g_rest_hook.exchange(hook); }

bool CableWrap_point_rests_elsewhere(const CableHangContext* ctx, uint64_t curve, int64_t parent_curve,
                                     uint64_t point, float r, const float q[3]) {
  const Curves* c = ctx->curves;
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  const float P[3] = {x[point], y[point], z[point]};
  const float e = std::sqrt((P[0] - q[0]) * (P[0] - q[0]) + (P[1] - q[1]) * (P[1] - q[1]) + (P[2] - q[2]) * (P[2] - q[2]));
  bool found = false;
  CableEndsGrid_visit(ctx->pieces, P, kElsewhereReach * r, [&](uint32_t s) {
    if (found) return;
    const uint32_t owner = ctx->point_curve[s];
    if (owner == curve || int64_t(owner) == parent_curve) return;
    const float ax = x[s], ay = y[s], az = z[s];
    const float dx = x[s + 1] - ax, dy = y[s + 1] - ay, dz = z[s + 1] - az;
    const float len2 = dx * dx + dy * dy + dz * dz;
    float t = 0.0f;
    if (len2 > kDegenerate2) t = std::clamp(((P[0] - ax) * dx + (P[1] - ay) * dy + (P[2] - az) * dz) / len2, 0.0f, 1.0f);
    const float K[3] = {ax + t * dx, ay + t * dy, az + t * dz};
    const float ra = CableEndsGrid_radius(c, s);
    const float reach = ra + t * (CableEndsGrid_radius(c, uint64_t(s) + 1) - ra) + kElsewhereReach * r;
    const float pk[3] = {P[0] - K[0], P[1] - K[1], P[2] - K[2]};
    const float kq[3] = {K[0] - q[0], K[1] - q[1], K[2] - q[2]};
    if (std::sqrt(Array3f_dot(pk, pk)) <= reach && std::sqrt(Array3f_dot(kq, kq)) > e + 0.5f * r) found = true;
  });
  return found;
}

void CableWrap_find_tails_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  CableHangContext* ctx = static_cast<CableHangContext*>(context);
  const CableWrapCurves* view = &ctx->view;
  const Curves* c = ctx->curves;
  const int32_t* off = c->offsets.data;
  const float* pin = view->attrs.pin;
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  const CableTailRestHook hook = g_rest_hook.load(std::memory_order_relaxed);
  for (uint64_t cu = lo; cu < hi; ++cu) {
    CableTail* pair = ctx->tails + 2 * cu;
    pair[0].anchor = pair[1].anchor = -1;
    const int64_t first = off[cu], end = off[cu + 1];
    const int32_t p = ctx->parent[cu];
    if (view->selection[cu] != kCableWrapHost || view->attrs.layer[cu] != ctx->layer || end - first < 3 || p < 0 ||
        !view->selection[p])
      continue;
    for (int side = 0; side < 2; ++side) {
      const int32_t step = side == 0 ? 1 : -1;
      const int64_t end_point = side == 0 ? first : end - 1;
      const int64_t last = side == 0 ? end - 1 : first;  // the walk's last point
      int64_t m = end_point;
      while (pin[m] < kPinned && m != last) m += step;
      if (pin[m] < kPinned) continue;
      int64_t hint = -1;
      float prev[3] = {0, 0, 0}, turned = 0.0f;
      for (;;) {
        if (pin[m] < kPinned) break;
        const float P[3] = {x[m], y[m], z[m]};
        const CableWrapClosest q = CableWrap_closest_on_cable(view, uint64_t(p), P, &hint);
        float d[3] = {P[0] - q.p[0], P[1] - q.p[1], P[2] - q.p[2]};
        const float d2 = Array3f_dot(d, d);
        if (d2 <= kDegenerate2) {
          d[0] = ctx->up[0], d[1] = ctx->up[1], d[2] = ctx->up[2];
        } else {
          const float inv = 1.0f / std::sqrt(d2);
          d[0] *= inv, d[1] *= inv, d[2] *= inv;
        }
        if (Array3f_dot(prev, prev) > 0.5f) turned += std::acos(std::clamp(Array3f_dot(prev, d), -1.0f, 1.0f));
        if (turned > kMostWind) break;
        int rests = Array3f_dot(d, ctx->up) >= kRestUpDot ||
                    CableWrap_point_rests_elsewhere(ctx, cu, p, uint64_t(m), CableEndsGrid_radius(c, uint64_t(m)), q.p);
        if (hook) rests = hook(cu, uint64_t(m), step, rests);
        if (rests) {
          if (m != end_point) {
            CableTail& t = pair[side];
            t.curve = uint32_t(cu), t.free_end = uint32_t(end_point), t.anchor = int32_t(m), t.step = step;
          }
          break;
        }
        if (m == last) break;
        prev[0] = d[0], prev[1] = d[1], prev[2] = d[2];
        m += step;
      }
    }
    // Judged from each end with its own windowed walk, the two anchors can
    // cross; the tails would then share points, so the finish end yields.
    if (pair[0].anchor >= 0 && pair[1].anchor >= 0 && pair[0].anchor > pair[1].anchor) pair[1].anchor = -1;
  }
}

void CableWrap_tail_met_another_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  CableHangContext* ctx = static_cast<CableHangContext*>(context);
  const Curves* c = ctx->curves;
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  for (uint64_t t = lo; t < hi; ++t) {
    CableTail* tail = ctx->tails + t;
    if (tail->anchor < 0 || ctx->met[t]) continue;
    const int64_t a = tail->anchor, fe = tail->free_end;
    const int64_t from = tail->step > 0 ? fe : a + 1, to = tail->step > 0 ? a - 1 : fe;
    for (int64_t i = from; i <= to; ++i) {
      const float r = CableEndsGrid_radius(c, uint64_t(i));
      const float at[3] = {x[i], y[i], z[i]};
      float p[3] = {at[0], at[1], at[2]}, support = -1.0f;
      CableWrap_grid_push_out(ctx, ctx->tails_grid, kCableTailGridTails, uint64_t(a), r, p, at, &support, tail);
      const float d[3] = {p[0] - at[0], p[1] - at[1], p[2] - at[2]};
      if (Array3f_dot(d, d) > r * r * kMetMove2) {
        ctx->met[t] = 1;
        break;
      }
    }
  }
}

}  // namespace brim
