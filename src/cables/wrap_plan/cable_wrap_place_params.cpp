// Walking a wrap's sites along the host to place its cross-sections.
#include <cmath>

#include "cables/wrap_plan/cable_wrap_plan.h"

namespace brim {

namespace {

constexpr float kEndTolerance = 0.00001f;

float last_arc(const CableWrapCurves* v, uint32_t curve) {
  // The curve's last point sits just before the next curve's first, so its arc length is the whole
  // length: with offsets 0, 4, 9, curve 1 reads index 8. The curve needs at least one point.
  return v->arc_length[v->curves->offsets.data[curve + 1] - 1];
}

}  // namespace

void CableWrap_place_params(const CableWrapCurves* v, const CableWrapClaims* claims, const CableWrapOptions* o,
                            CableWrapSite* sites, uint32_t n, float start, float low, float high, float pitch,
                            uint32_t K, int check, int whole, float* rows, uint32_t* before, uint32_t* after) {
  if (before) *before = 0;
  if (after) *after = 0;
  if (!v || !o || !sites || !n || !rows) return;
  const uint32_t width = 2 * K + 1;
  const uint32_t m = o->cables_min > 1 ? uint32_t(o->cables_min) : 1u;
  float g = 0.0f;
  for (uint32_t i = 1; i < n; ++i) {
    const float c = sites[i].clearance > 0.0f ? sites[i].clearance : 0.0f;
    if (2.0f * sites[i].radius + c > g) g = 2.0f * sites[i].radius + c;
  }
  // The widest gap allowed between a site's surface and the host's before the site freezes.
  // Outside gather mode 2, a site of radius 0.01 with clearance 0.004 gives g = 0.024, and with
  // reach 0.02 the limit is 0.036 + 0.02 + 0.01 = 0.066.
  const float reach_limit =
      o->gather == 2 ? std::fmax(0.5f, 10.0f * v->largest_selected_radius) : 1.5f * g + o->reach + 0.01f;
  const uint32_t host = sites[0].curve;
  float P[3], T[3];
  {
    const float end = last_arc(v, host);
    CableWrap_curve_point(v, host, start < 0.0f ? 0.0f : (start > end ? end : start), P, T, nullptr);
  }
  rows[K] = sites[0].arc;
  for (uint32_t i = 1; i < n; ++i) {
    CableWrapSite& s = sites[i];
    const float w = 4.0f * s.radius + 3.0f * pitch, end = last_arc(v, s.curve);
    s.arc = CableWrap_plane_crossing(v, s.curve, s.arc, P, T, std::fmax(s.arc - w, 0.0f), std::fmin(s.arc + w, end));
    rows[uint64_t(i) * width + K] = s.arc;
  }
  uint32_t unfrozen = 0;
  // The host counts here too, and nothing below freezes it. Flags set on the before side stay set
  // for the after side, where such a site repeats its centre value.
  for (uint32_t i = 0; i < n; ++i) unfrozen += sites[i].frozen == 0;
  for (int side = 0; side < 2; ++side) {
    const int dir = side == 0 ? -1 : 1;
    uint32_t counted = 0;
    for (uint32_t M = 1; M <= K; ++M) {
      const float L = start + float(dir) * pitch * float(M);
      if (L < low - kEndTolerance || L > high + kEndTolerance) break;
      if (check && CableWrap_claimed(claims, host, L)) break;
      // prev_col lies one step nearer the centre: with K = 3 on the before side, M = 2 gives col 1
      // and prev_col 2.
      const uint32_t col = uint32_t(int32_t(K) + dir * int32_t(M)), prev_col = uint32_t(int32_t(col) - dir);
      rows[col] = L;
      CableWrap_curve_point(v, host, L, P, T, nullptr);
      bool ended = false;
      for (uint32_t i = 1; i < n && !ended; ++i) {
        CableWrapSite& s = sites[i];
        float* row = rows + uint64_t(i) * width;
        if (s.frozen) {
          row[col] = row[prev_col];
        } else {
          const float prev = row[prev_col];
          const float guess = prev + s.sign * float(dir) * pitch;
          const float w = 4.0f * s.radius + 3.0f * pitch, end = last_arc(v, s.curve);
          float from = 0.0f;
          const float d = CableWrap_closest_on_curve_span(v, s.curve, P, guess - w, guess + w, &from);
          const float value =
              CableWrap_plane_crossing(v, s.curve, from, P, T, std::fmax(guess - w, 0.0f), std::fmin(guess + w, end));
          row[col] = value;
          // Landing on an end is not enough; the site must also have stalled. With pitch 0.1 and
          // end 2.0, a move from 1.95 to 2.0 still passes (0.05 >= 0.025), but the next one, stuck
          // at 2.0, is off the end.
          const bool off_end = (value <= kEndTolerance || value >= end - kEndTolerance) &&
                               std::fabs(value - prev) < 0.25f * pitch;
          if (off_end) {
            if (!check || whole) {
              s.frozen = 1;
              --unfrozen;
            } else {
              ended = true;
            }
          } else if (check && whole &&
                     (d - s.radius - sites[0].radius > reach_limit || CableWrap_claimed(claims, s.curve, value))) {
            s.frozen = 1;
            --unfrozen;
          }
        }
        if (!ended && check && whole && unfrozen < m) ended = true;
      }
      if (ended) break;
      // Reached only when each site has its value. A step given up halfway leaves values in its
      // column, but that column lies beyond the count.
      counted = M;
    }
    uint32_t* out = side == 0 ? before : after;
    if (out) *out = counted;
  }
}

}  // namespace brim
