// Clearance from new wrap surfaces: per ring of a new strand, the cable
// points near it are staged to move off the ring's profile to their radius
// plus the ring's thickness, outwards or inwards as they lie.
#include "cables/wrap_clear/cable_wrap_clear.h"

#include <atomic>
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Turns the rings of a new strand into staged holds that push nearby host cable points off the
// wrap surface; no position changes here. Each sampled ring gets a frame across the strand's axis
// and is flattened into a 2D profile, the grid names the curves close to it, and their points
// within a slab around the ring are measured against that profile. Moves collect in a per-curve
// stage and leave as one hold per list. The loop body gives each strand its own lists, so parallel
// strands share only the marks and the failure flag.
constexpr float kAxisEps2 = 1e-20f;
constexpr float kHelperSwitch = 0.7f;
constexpr float kShortDirection = 1e-9f;
constexpr float kInwardShare = 0.9f;
constexpr float kPinned = 0.5f;
constexpr uint32_t kBandRings = 3;

void ring_centroid(const CableWrapNewStrands* s, uint64_t first, uint32_t n, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    out[0] += s->x[first + k];
    out[1] += s->y[first + k];
    out[2] += s->z[first + k];
  }
  for (int a = 0; a < 3; ++a) out[a] /= float(n);
}

// Staged moves of one curve for one list.
struct Stage {
  float arc[kCableWrapClearStage];
  float move[3 * kCableWrapClearStage];
  uint32_t count;
};

}  // namespace

bool CableWrap_clear_strands(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                             CableWrapScratch* scratch, const CableWrapNewStrands* s, CableWrapHolds* free_holds,
                             uint32_t strand, uint8_t* marks, CableWrapHolds* pinned_holds) {
  const uint32_t n = s->ring_size[strand];
  const uint64_t f = s->first[strand];
  const uint64_t end = strand + 1 < s->count ? s->first[strand + 1] : s->point_count;
  // Two points enclose no area, so such a ring has no inside or outside to clear; this counts as
  // success, as does an empty strand.
  if (n <= 2 || end <= f) return true;
  const uint32_t rings = uint32_t((end - f) / n);
  if (rings < 1) return true;
  // Longer strands use every second ring. With 6 rings u runs 0, 2, 4, and the fallback to u + 1
  // below lets ring 4 still take its axis and reach from ring 5.
  const uint32_t stride = rings < 4 ? 1 : 2;
  const bool band = rings <= kBandRings;
  const Curves* c = view->curves;
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  const uint32_t m = n < kCableWrapClearProfile ? n : kCableWrapClearProfile;
  float profile[2 * kCableWrapClearProfile];
  Stage stage[2];
  for (uint32_t u = 0; u < rings; u += stride) {
    const float t = s->radius != nullptr ? s->radius[f + uint64_t(u) * n] : 0.0f;
    const uint32_t prev = u == 0 ? 0 : u - stride;
    const uint32_t next = u + stride < rings ? u + stride : (u + 1 < rings ? u + 1 : u);
    float cp[3], cc[3], cn[3];
    ring_centroid(s, f + uint64_t(prev) * n, n, cp);
    ring_centroid(s, f + uint64_t(u) * n, n, cc);
    ring_centroid(s, f + uint64_t(next) * n, n, cn);
    float T[3] = {cn[0] - cp[0], cn[1] - cp[1], cn[2] - cp[2]};
    const float T2 = Array3f_dot(T, T);
    // Coinciding centroids give no axis, and dividing by their near-zero distance would spoil the
    // whole frame, so z stands in.
    if (T2 <= kAxisEps2) {
      T[0] = 0.0f, T[1] = 0.0f, T[2] = 1.0f;
    } else {
      const float l = std::sqrt(T2);
      for (float& x : T) x /= l;
    }
    const float db[3] = {cc[0] - cp[0], cc[1] - cp[1], cc[2] - cp[2]};
    const float df[3] = {cn[0] - cc[0], cn[1] - cc[1], cn[2] - cc[2]};
    // The slab reaches halfway to each neighbour used, so the slabs of successive sampled rings
    // meet without a gap; at an end with no neighbour it stops at the ring itself.
    const float g0 = u == 0 ? 0.0f : 0.5f * std::sqrt(Array3f_dot(db, db));
    const float g1 = next == u ? 0.0f : 0.5f * std::sqrt(Array3f_dot(df, df));
    // The helper is x unless T leans towards it, then y. It is therefore never parallel to T, and
    // the length of U cannot be zero when divided by.
    const float H[3] = {std::fabs(T[0]) < kHelperSwitch ? 1.0f : 0.0f, std::fabs(T[0]) < kHelperSwitch ? 0.0f : 1.0f,
                        0.0f};
    float U[3], V[3];
    Array3f_cross(T, H, U);
    const float ul = std::sqrt(Array3f_dot(U, U));
    for (float& x : U) x /= ul;
    Array3f_cross(T, U, V);
    float cx = 0.0f, cy = 0.0f, E = 0.0f;
    for (uint32_t k = 0; k < m; ++k) {
      const uint64_t p = f + uint64_t(u) * n + k;
      const float d[3] = {s->x[p] - cc[0], s->y[p] - cc[1], s->z[p] - cc[2]};
      profile[2 * k] = Array3f_dot(d, U);
      profile[2 * k + 1] = Array3f_dot(d, V);
      cx += profile[2 * k];
      cy += profile[2 * k + 1];
      E = std::fmax(E, std::hypot(profile[2 * k], profile[2 * k + 1]));
    }
    cx /= float(m);
    cy /= float(m);
    const float g = std::fmax(g0, g1);
    CableWrapGrid_query(grid, view, point_curve, scratch, cc, g + E + t, -1.0f);
    const float S = g + E + view->largest_selected_radius;
    for (uint32_t q = 0; q < scratch->found_count; ++q) {
      const uint32_t curve = scratch->found[q];
      if (view->selection[curve] != kCableWrapHost) continue;
      const float near = scratch->near_arc[curve];
      uint32_t lo = uint32_t(c->offsets.data[curve]), hi = uint32_t(c->offsets.data[curve + 1]);
      // Finds the first point whose arc length is within 2 S of the nearest spot. This relies on
      // arc lengths rising along the curve, as does the early stop of the loop below.
      uint32_t b = hi;
      while (lo < b) {
        const uint32_t mid = lo + (b - lo) / 2;
        if (view->arc_length[mid] < near - 2.0f * S)
          lo = mid + 1;
        else
          b = mid;
      }
      stage[0].count = stage[1].count = 0;
      // When either stage is full the curve's remaining points are skipped for this ring, which
      // keeps the fixed arrays from overflowing.
      for (uint32_t j = lo; j < hi && view->arc_length[j] <= near + 2.0f * S &&
                            stage[0].count < kCableWrapClearStage && stage[1].count < kCableWrapClearStage;
           ++j) {
        const bool pinned = view->child[curve] == 0 && view->attrs.pin != nullptr && view->attrs.pin[j] >= kPinned;
        // Leaves before the marking step, so without a pinned list a pinned point is neither moved
        // nor marked.
        if (pinned && pinned_holds == nullptr) continue;
        const float d3[3] = {X[j] - cc[0], Y[j] - cc[1], Z[j] - cc[2]};
        const float axial = Array3f_dot(d3, T);
        if (axial < -g0 || axial > g1) continue;
        const float r = j < c->radius.count ? c->radius.data[j] : kCableWrapMissingRadius;
        const float x = Array3f_dot(d3, U), y = Array3f_dot(d3, V);
        bool inside = false;
        const float d = CableWrap_loop_distance(profile, m, x, y, &inside);
        // Marking reaches farther than moving: with r = 0.02 and t = 0.005 a point outside is
        // marked up to 0.045 from the band but moved only below 0.025. The store is atomic because
        // several strands may mark the same point.
        if (marks != nullptr && band && (inside || d < 2.0f * r + t))
          std::atomic_ref<uint8_t>(marks[j]).store(1, std::memory_order_relaxed);
        if (!(d < r + t)) continue;
        float dx = x - cx, dy = y - cy;
        const float from_centre = std::hypot(dx, dy);
        // At the profile's centre there is no outward direction to normalise, so U is used.
        if (from_centre < kShortDirection) {
          dx = 1.0f, dy = 0.0f;
        } else {
          dx /= from_centre, dy /= from_centre;
        }
        // The missing clearance. With r = 0.02, t = 0.005 and d = 0.01 a point outside moves out
        // by 0.015. An inside one moves inwards, at most 0.9 of its way to the centre so that it
        // cannot cross it: at 0.01 from the centre it moves 0.009.
        float amount = r + t - d;
        if (inside) amount = -std::fmin(amount, kInwardShare * from_centre);
        // A pinned point gives way by no more than its own radius in either direction.
        if (pinned) amount = std::fmax(-r, std::fmin(r, amount));
        Stage& st = stage[pinned ? 1 : 0];
        st.arc[st.count] = view->arc_length[j];
        for (int a = 0; a < 3; ++a) st.move[3 * st.count + a] = amount * (dx * U[a] + dy * V[a]);
        ++st.count;
      }
      // A failed append ends the strand at once, and holds already added for earlier curves stay
      // in the lists.
      if (stage[0].count > 0 &&
          !CableWrap_holds_add(free_holds, curve, stage[0].arc, stage[0].move, stage[0].count, kCableWrapHoldLane,
                               0.0f))
        return false;
      if (stage[1].count > 0 &&
          !CableWrap_holds_add(pinned_holds, curve, stage[1].arc, stage[1].move, stage[1].count, kCableWrapHoldLane,
                               0.0f))
        return false;
    }
  }
  return true;
}

void CableWrap_clear_body(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const CableWrapClearContext* ctx = static_cast<const CableWrapClearContext*>(context);
  CableWrapScratch scratch{};
  // One scratch serves the whole range, since its strands run one after another.
  if (!CableWrap_scratch_open(&scratch, ctx->view->curve_count, ctx->grid, ctx->failed)) return;
  // A strand that fails sets the flag without stopping the others, so the caller must check it
  // before using the holds.
  for (uint64_t i = lo; i < hi; ++i)
    if (!CableWrap_clear_strands(ctx->view, ctx->grid, ctx->point_curve, &scratch, ctx->strands, &ctx->free_holds[i],
                                 uint32_t(i), ctx->marks, ctx->pinned_holds ? &ctx->pinned_holds[i] : nullptr))
      std::atomic_ref<int32_t>(*ctx->failed).store(1, std::memory_order_relaxed);
  CableWrap_scratch_free(&scratch);
}

}  // namespace brim
