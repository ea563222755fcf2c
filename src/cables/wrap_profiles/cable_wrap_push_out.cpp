// Push-out of free cables from a finished wrap profile: each cable's nearest
// point is stepped away from the profile's centroid until it clears the
// profile, and the move becomes a push hold around that point.
#include <algorithm>
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Clears free cables out of a finished wrap section. The grid lists the curves near the profile,
// and for each cable that may move, the point at its nearest arc length is taken into plane
// coordinates. That point is walked outward until its signed distance to the profile reaches
// radius plus clearance. The total move, turned back into a 3D vector, becomes one push hold.
// Curve positions are only read here, so each cable is judged on the positions it had at the call.
constexpr int kPushSteps = 8;
constexpr float kPushCentroidEps = 1e-9f;
constexpr float kPushShortSegment = 1e-12f;

}  // namespace

bool CableWrap_push_out_of_profile(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                                   CableWrapScratch* scratch, CableWrapHolds* holds, const uint32_t* lane_curves,
                                   uint32_t lane_count, const float origin[3], const float U[3], const float V[3],
                                   const float A[3], const float* profile, uint32_t profile_count, float half_length,
                                   float clearance, const CableWrapRings* rings) {
  // Two points or fewer enclose nothing, so there is nothing to push and the call succeeds.
  if (profile_count <= 2) return true;
  float outer = 0.0f, cx = 0.0f, cy = 0.0f;
  for (uint32_t i = 0; i < profile_count; ++i) {
    // `outer` is measured from the plane origin because the query is centred there, while the push
    // direction below starts from the mean of the vertices.
    outer = std::fmax(outer, std::hypot(profile[2 * i], profile[2 * i + 1]));
    cx += profile[2 * i];
    cy += profile[2 * i + 1];
  }
  cx /= float(profile_count);
  cy /= float(profile_count);
  CableWrapGrid_query(grid, view, point_curve, scratch, origin, outer + half_length + clearance, -1.0f);
  const Curves* c = view->curves;
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  for (uint32_t k = 0; k < scratch->found_count; ++k) {
    const uint32_t curve = scratch->found[k];
    if (view->selection[curve] != kCableWrapHost) continue;
    if (std::find(lane_curves, lane_curves + lane_count, curve) != lane_curves + lane_count) continue;
    const uint32_t lo = uint32_t(c->offsets.data[curve]), hi = uint32_t(c->offsets.data[curve + 1]);
    if (hi - lo < 2) continue;
    const float* arc = view->arc_length;
    const float total = arc[hi - 1];
    const float h = std::fmin(std::fmax(scratch->near_arc[curve], 0.0f), total);
    // Segment s .. s + 1 holding h: the last point at or before it.
    uint32_t a = lo, b = hi - 1;
    // b starts at the last point and a stays below it, so s + 1 is a valid index even when h
    // equals the total length.
    while (b - a > 1) {
      const uint32_t m = a + (b - a) / 2;
      if (arc[m] <= h)
        a = m;
      else
        b = m;
    }
    const uint32_t s = a;
    const float len = arc[s + 1] - arc[s];
    const float t = len < kPushShortSegment ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, (h - arc[s]) / len));
    const float p[3] = {X[s] + (X[s + 1] - X[s]) * t, Y[s] + (Y[s + 1] - Y[s]) * t, Z[s] + (Z[s + 1] - Z[s]) * t};
    // A pin at either end of the segment keeps a cable that is not a child in place.
    if (!view->child[curve] && (view->attrs.pin[s] >= 0.5f || view->attrs.pin[s + 1] >= 0.5f)) continue;
    const float r0 = s < c->radius.count ? c->radius.data[s] : kCableWrapMissingRadius;
    const float r1 = s + 1 < c->radius.count ? c->radius.data[s + 1] : kCableWrapMissingRadius;
    const float r = std::fmax(r0, r1);
    const float d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    if (std::fabs(Array3f_dot(d, A)) > r + half_length) continue;
    if (rings->count > 0 && CableWrapRings_contains(rings, c, p)) continue;
    const float x0 = Array3f_dot(d, U), y0 = Array3f_dot(d, V);
    float x = x0, y = y0;
    // Each move follows the ray from the centroid, not the edge normal, so beside a slanted edge
    // one step can gain less clearance than its length. That is why the distance is measured
    // again, for at most eight steps.
    for (int step = 0; step < kPushSteps; ++step) {
      bool inside = false;
      float dist = CableWrap_loop_distance(profile, profile_count, x, y, &inside);
      if (inside) dist = -dist;
      if (dist >= r + clearance) break;
      float ox = x - cx, oy = y - cy;
      const float ol = std::sqrt(ox * ox + oy * oy);
      // A point on the centroid has no outward direction, so +x is taken.
      if (ol < kPushCentroidEps) {
        ox = 1.0f;
        oy = 0.0f;
      } else {
        ox /= ol;
        oy /= ol;
      }
      // Inside the profile dist is negative and adds to the move: with r = 0.01, clearance 0.002
      // and a depth of 0.03 it is 0.042.
      const float move = r + clearance - dist;
      x += ox * move;
      y += oy * move;
    }
    // x and y differ from their start only if a step moved them, so the exact comparison leaves
    // cables that are already clear without a hold.
    if (x == x0 && y == y0) continue;
    const float w = 2.0f * r + half_length;
    // The samples are clamped to the cable and kept in rising order. For h = 0.05, w = 0.12 and a
    // total of 1 they are 0, 0.05 and 0.17.
    const float s0 = h - w < 0.0f ? 0.0f : std::fmin(total, h - w);
    const float s1 = s0 > h ? s0 : std::fmin(total, h);
    const float s2 = std::fmax(s1, std::fmin(total, h + w));
    const float dx = x - x0, dy = y - y0;
    const float delta[3] = {dx * U[0] + dy * V[0], dx * U[1] + dy * V[1], dx * U[2] + dy * V[2]};
    const float arcs[3] = {s0, s1, s2};
    // Equal offsets on all three samples ask for the same shift over the whole stretch.
    const float offsets[9] = {delta[0], delta[1], delta[2], delta[0], delta[1], delta[2], delta[0], delta[1], delta[2]};
    if (!CableWrap_holds_add(holds, curve, arcs, offsets, 3, kCableWrapHoldPush, 0.0f)) return false;
  }
  return true;
}

}  // namespace brim
