// The per-band touch test and its parallel body.
#include <atomic>
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "cables/wrap_verify/cable_wrap_verify.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Tests each new band by flattening its middle ring into a 2D outline and counting nearby cable
// points that lie too close to that outline. The grid query narrows the search to curves near the
// band, and an arc-length window narrows each curve to a short run of points. The loop body shares
// one scratch across its range and turns each count into a drop flag.
constexpr float kVerifyAxisEps2 = 1e-20f;
constexpr float kVerifyHelperSwitch = 0.7f;
constexpr float kVerifyTouch = 0.6f;
constexpr float kVerifySlabRadius = 0.5f;

}  // namespace

uint32_t CableWrap_verify_band(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                               CableWrapScratch* scratch, const CableWrapNewStrands* strands, uint32_t strand) {
  const uint32_t n = strands->ring_size[strand];
  const uint64_t f = strands->first[strand];
  // A strand ends where the next one starts, and the last ends at the total point count.
  const uint64_t end = strand + 1 < strands->count ? strands->first[strand + 1] : strands->point_count;
  // Other shapes return 0 and so are kept. The upper limit also guards the fixed-size profile
  // array below.
  if (n < kCableWrapVerifyMinRing || n > kCableWrapVerifyMaxRing || end - f != 3ull * n) return 0;
  float cen[3][3] = {};
  for (int r = 0; r < 3; ++r) {
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t p = f + uint64_t(r) * n + k;
      cen[r][0] += strands->x[p];
      cen[r][1] += strands->y[p];
      cen[r][2] += strands->z[p];
    }
    for (int c = 0; c < 3; ++c) cen[r][c] /= float(n);
  }
  // The band's axis runs from the centre of its first ring to that of its last. If the two
  // coincide there is no direction to normalise, and z stands in.
  float a[3] = {cen[2][0] - cen[0][0], cen[2][1] - cen[0][1], cen[2][2] - cen[0][2]};
  const float a2 = Array3f_dot(a, a);
  const float span = std::sqrt(a2);
  if (a2 <= kVerifyAxisEps2) {
    a[0] = 0.0f;
    a[1] = 0.0f;
    a[2] = 1.0f;
  } else {
    for (float& v : a) v /= span;
  }
  const float h = span * 0.5f;
  // The helper axis is x unless the band axis leans along it, then y, so that U never comes from
  // two nearly parallel vectors.
  const float H[3] = {std::fabs(a[0]) < kVerifyHelperSwitch ? 1.0f : 0.0f,
                      std::fabs(a[0]) < kVerifyHelperSwitch ? 0.0f : 1.0f, 0.0f};
  float U[3], V[3];
  Array3f_cross(a, H, U);
  const float ul = std::sqrt(Array3f_dot(U, U));
  for (float& v : U) v /= ul;
  Array3f_cross(a, U, V);
  float profile[2 * kCableWrapVerifyMaxRing];
  float E = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t p = f + n + k;
    const float d[3] = {strands->x[p] - cen[1][0], strands->y[p] - cen[1][1], strands->z[p] - cen[1][2]};
    profile[2 * k] = Array3f_dot(d, U);
    profile[2 * k + 1] = Array3f_dot(d, V);
    // E is the outline's furthest reach from the centre; with the half-length h it bounds the
    // query.
    E = std::fmax(E, std::hypot(profile[2 * k], profile[2 * k + 1]));
  }
  CableWrapGrid_query(grid, view, point_curve, scratch, cen[1], E + h, -1.0f);
  // The window spans twice the reach plus the largest radius, on both sides of the arc position
  // the query recorded for the curve.
  const float w = (E + h + view->largest_selected_radius) * 2.0f;
  const Curves* c = view->curves;
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  uint32_t touching = 0;
  for (uint32_t k = 0; k < scratch->found_count; ++k) {
    const uint32_t curve = scratch->found[k];
    if (view->selection[curve] == kCableWrapNotHost) continue;
    const float s = scratch->near_arc[curve];
    uint32_t lo = uint32_t(c->offsets.data[curve]), hi = uint32_t(c->offsets.data[curve + 1]);
    uint32_t b = hi;
    // Finds the first point at or past s - w, relying on arc length rising along the curve. With
    // arcs 0, 1, 2, 3 and a bound of 1.5 it stops at the point with arc 2.
    while (lo < b) {
      const uint32_t m = lo + (b - lo) / 2;
      if (view->arc_length[m] < s - w)
        lo = m + 1;
      else
        b = m;
    }
    for (uint32_t j = lo; j < hi && view->arc_length[j] <= s + w; ++j) {
      const float r = j < c->radius.count ? c->radius.data[j] : kCableWrapMissingRadius;
      const float d[3] = {X[j] - cen[1][0], Y[j] - cen[1][1], Z[j] - cen[1][2]};
      // Points beyond the band's ends by more than half their radius are skipped: h = 0.02 and r =
      // 0.01 allow 0.025 along the axis. Written as a negated test, it also skips NaN.
      if (!(std::fabs(Array3f_dot(d, a)) <= kVerifySlabRadius * r + h)) continue;
      // The limit scales with the cable: a point of radius 0.01 counts when it is closer than
      // 0.006 to the outline.
      if (CableWrap_loop_distance(profile, n, Array3f_dot(d, U), Array3f_dot(d, V), nullptr) < kVerifyTouch * r)
        ++touching;
    }
  }
  return touching;
}

void CableWrap_verify_body(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const CableWrapVerifyContext* ctx = static_cast<const CableWrapVerifyContext*>(context);
  CableWrapScratch scratch{};
  // On failure this returns before any drop byte in the range is written, so the flags mean
  // something only if failed is still clear.
  if (!CableWrap_scratch_open(&scratch, ctx->view->curve_count, ctx->grid, ctx->failed)) return;
  for (uint64_t i = lo; i < hi; ++i)
    ctx->drop[i] = CableWrap_verify_band(ctx->view, ctx->grid, ctx->point_curve, &scratch, ctx->strands, uint32_t(i)) != 0;
  CableWrap_scratch_free(&scratch);
}

}  // namespace brim
