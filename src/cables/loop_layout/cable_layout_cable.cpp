// The layout of one cable along its source: grips and wraps per loop, the
// loops spaced along the span, hops and gathers through the source grid,
// then the points of every wrap, free part and loop. Counts are clamped in
// floating point before they convert, since script values and long sources
// make them unbounded.
#include <cmath>
#include <cstring>

#include "cables/draws/cable_draws.h"
#include "cables/loop_layout/cable_loop_layout.h"
#include "cables/source_queries/cable_source_queries.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Fills a fixed-size layout in dependent stages and returns the total point count. It draws grips,
// wraps, slack and sway for the loops, then places n loops between n + 1 runs, run j lying before
// loop j. Hops then remap runs onto other sources, and gathers search around the sources the hops
// chose. Point counts come last, since they depend on the gathers and on where the remapped loop
// ends lie. Random values come from the plan's seed through separate streams for the stages.
constexpr float kTwoPi = 6.28318530717958647f;
constexpr float kPi = 3.14159265358979f;
constexpr float kLooseGrip = 0.2f, kGripRaise = 0.35f, kNoGrip = 0.08f;
constexpr float kPointsPerTurn = 0.8333333f;
constexpr uint32_t kNearMax = 6;

}  // namespace

uint32_t CableBuilder_layout_cable(const CableAlongContext* ctx, const CablePlan* plan, CableLoopLayout* out) {
  // Later steps leave fields alone to mean none, such as the first run's starting grip and the
  // last run's ending grip, so the zeroing is needed.
  memset(out, 0, sizeof(*out));
  const CableSources* src = ctx->sources;
  const CablesSectionSettings* set = ctx->settings;
  const uint32_t k = plan->source;
  const CableSource& K = src->cables[k];
  const float r = plan->radius, c = plan->end - plan->start, Rk = K.max_radius, Lk = K.length;
  const float w = CableDraw_unit_clamp(set->wander), e = CableDraw_unit_clamp(set->mess);
  const uint64_t seed = plan->seed;
  // Source points per unit length, used later so that a free part keeps at least the source's
  // detail.
  const float rho = Lk > 1e-6f ? float(K.count) / Lk : 0.0f;
  float h0 = 12.0f;
  // The default 12 gives 10 points per turn after the 0.8333 factor. Here the value follows the
  // circumference instead: r 1 and Rk 15 give about 20. The negated comparison also sends NaN to
  // 12.
  if (ctx->child_radius && ctx->child_radius[k] >= 1.6f * r) {
    h0 = (r + Rk) * kTwoPi / (5.0f * r);
    h0 = !(h0 >= 12.0f) ? 12.0f : (h0 > 32.0f ? 32.0f : h0);
  }
  const uint32_t n = plan->loops < kCableMaxLoops ? plan->loops : kCableMaxLoops;
  out->loop_count = n;
  // Shares a budget of 4004 points among the pieces: three loops allow 500 for a free part.
  const uint32_t p_free = 4004 / (2 * n + 2);
  const uint32_t p_loop = CableDraw_count_of(4004.0f / float(2 * (n > 1 ? n : 1)), 8, 94);
  const float circumference = kTwoPi * (r + Rk);
  float sway = set->sway;
  sway = !std::isfinite(sway) ? 0.0f : (sway < 0.0f ? 0.0f : (sway > 180.0f ? 180.0f : sway));
  for (uint32_t i = 0; i < n; ++i) {
    // Loop i has its own stream, so its draws do not depend on how many loops there are.
    const uint64_t s = 60 + i;
    const uint64_t key = CableDraw_key(seed, s);
    float g0 = CableBuilder_rand_low(seed, s, 1, ctx->grip_min, ctx->grip_max);
    float g1 = CableBuilder_rand_low(seed, s, 2, ctx->grip_min, ctx->grip_max);
    // The outermost grips hold the cable's ends, so a weak one is redrawn from 0.2 upward: a draw
    // of 0.5 gives 0.375. Crossing cables are exempt.
    if (ctx->grip_max > 0.0f && !plan->crosses) {
      if (i == 0 && g0 < kLooseGrip) g0 = kLooseGrip + kGripRaise * CableDraw_draw(key, 7);
      if (i + 1 == n && g1 < kLooseGrip) g1 = kLooseGrip + kGripRaise * CableDraw_draw(key, 8);
    }
    if (e > 0.0f) {
      // An exponential of a centred draw scales up as readily as down and cannot turn negative: at
      // mess 1, spreads of 0.5 and -0.5 give about 2.23 and 0.45.
      g0 *= std::exp(1.6f * e * CableBuilder_rand_spread(seed, s, 301));
      g1 *= std::exp(1.6f * e * CableBuilder_rand_spread(seed, s, 302));
    }
    // Exact zero matters, because later tests for a grip compare with 0 and the wrap length is a
    // product with it.
    if (g0 < kNoGrip) g0 = 0.0f;
    if (g1 < kNoGrip) g1 = 0.0f;
    CableLoop& L = out->loops[i];
    L.grip_before = g0;
    L.grip_after = g1;
    // Turns times advance per turn, so a missing grip takes no source length.
    L.wrap_before = g0 * CableBuilder_wrap_pitch(seed, s, 1, r, CableBuilder_base_pitch(seed, s, 1, r, w), e,
                                                 circumference, g0);
    L.wrap_after = g1 * CableBuilder_wrap_pitch(seed, s, 2, r, CableBuilder_base_pitch(seed, s, 2, r, w), e,
                                                circumference, g1);
    L.slack = ctx->slack_min + CableDraw_draw(key, 3) * (ctx->slack_max - ctx->slack_min);
    // A setting of 30 swings from -30 to 30 degrees.
    L.sway = (CableDraw_draw(key, 4) - 0.5f) * 2.0f * sway * kPi / 180.0f;
  }
  CableRun* runs = out->runs;
  // These plans skip the spacing: the first run is one wrap over the whole stretch, and its turns
  // are length over pitch, so 1 at pitch 0.05 makes 20. A crossing adds one loop to end_at and a
  // second run holding just the wrap after it.
  if (plan->dangles || plan->crosses) {
    runs[0].start = plan->start;
    runs[0].wrap_end = c;
    runs[0].grip_end = c / (plan->pitch > 0.0f ? plan->pitch : 2.5f * r);
    if (plan->crosses && n >= 1) {
      out->loops[0].start = plan->end;
      out->loops[0].end = plan->end_at;
      runs[1].start = plan->end_at;
      runs[1].grip_start = out->loops[0].grip_after;
      runs[1].wrap_start = out->loops[0].wrap_after;
    }
  } else if (n > 0) {
    float wraps = 0.0f;
    for (uint32_t i = 0; i < n; ++i) wraps += out->loops[i].wrap_before + out->loops[i].wrap_after;
    // Wraps may take at most half the stretch. Turns and lengths shrink by the same factor, which
    // preserves the pitch: c 2 with wraps of 1.6 scales by 0.625.
    if (wraps > 0.5f * c) {
      const float f = 0.5f * c / wraps;
      for (uint32_t i = 0; i < n; ++i) {
        CableLoop& L = out->loops[i];
        L.grip_before *= f, L.grip_after *= f, L.wrap_before *= f, L.wrap_after *= f;
      }
    }
    float gaps[kCableMaxLoops + 1], starts[kCableMaxLoops], ends[kCableMaxLoops];
    // The gap between two loops must hold the wrap after the first and the wrap before the second;
    // the outer gaps hold one.
    for (uint32_t j = 0; j <= n; ++j)
      gaps[j] = (j > 0 ? out->loops[j - 1].wrap_after : 0.0f) + (j < n ? out->loops[j].wrap_before : 0.0f);
    CableBuilder_space_loops(seed, n, c, plan->sag, gaps, starts, ends, CableDraw_unit_clamp(set->together));
    // m is where the current run begins, namely the end of the loop before it. What the wraps
    // leave up to the next loop becomes the free part, held at 0 if they already fill it.
    float m = plan->start;
    for (uint32_t j = 0; j <= n; ++j) {
      CableRun& R = runs[j];
      R.start = m;
      if (j > 0) R.grip_start = out->loops[j - 1].grip_after, R.wrap_start = out->loops[j - 1].wrap_after;
      if (j < n) R.grip_end = out->loops[j].grip_before, R.wrap_end = out->loops[j].wrap_before;
      const float Z = j < n ? plan->start + starts[j] : plan->end;
      const float free = Z - m - R.wrap_start - R.wrap_end;
      R.free = free > 0.0f ? free : 0.0f;
      if (j < n) {
        out->loops[j].start = plan->start + starts[j];
        out->loops[j].end = plan->start + ends[j];
        m = out->loops[j].end;
      }
    }
  } else {
    runs[0].start = plan->start;
    runs[0].free = c;
  }
  // Identity mapping, so runs that do not hop stay on the planned source.
  for (uint32_t j = 0; j <= n; ++j) {
    out->run_source[j] = k;
    out->run_offset[j] = 0.0f;
    out->run_dir[j] = 1.0f;
    out->gather_factor[j] = 1.0f;
  }
  if (ctx->grid && ctx->hop > 0.0f && !plan->crosses && !plan->dangles) {
    // u, v and o persist across the loops, so a hop carries over to the later runs until another
    // replaces it.
    uint32_t u = k;
    float v = 1.0f, o = 0.0f;
    for (uint32_t i = 1; i <= n; ++i) {
      const uint64_t key = CableDraw_key(seed, 119 + i);
      if (ctx->hop > CableDraw_draw(key, 0)) {
        const float t = out->loops[i - 1].end;
        CableSample P;
        CableBuilder_sources_sample(src, u, v * t + o, &P);
        CableNearSource near[kNearMax];
        const uint32_t count = CableSourceGrid_nearby(ctx->grid, src, P.position, P.radius, u, near, kNearMax);
        if (count > 0) {
          uint32_t j = uint32_t(std::floor(CableDraw_draw(key, 1) * float(count)));
          // Guards against rounding the product up to count.
          j = j < count - 1 ? j : count - 1;
          const uint32_t q = near[j].source;
          const float d = near[j].at;
          CableSample Q;
          CableBuilder_sources_sample(src, q, d, &Q);
          // The sign keeps the direction of travel when the new source runs the other way, and o2
          // makes t land on d: with d 3, t 5 and Y -1, o2 is 8 and 8 - 5 gives 3.
          const float Y = Array3f_dot(P.tangent, Q.tangent) * v >= 0.0f ? 1.0f : -1.0f;
          const float o2 = d - Y * t;
          const float lq = src->cables[q].length;
          const float a = Y * t + o2, b = Y * plan->end + o2;
          // The hop is taken if both t and the plan's end map onto the new source; otherwise a
          // later run could leave it.
          if (a >= 0.0f && a <= lq && b >= 0.0f && b <= lq) u = q, v = Y, o = o2;
        }
      }
      out->run_source[i] = u;
      out->run_dir[i] = v;
      out->run_offset[i] = o;
    }
  }
  if (ctx->grid && ctx->gather > 0.0f) {
    for (uint32_t i = 0; i <= n; ++i) {
      CableRun& R = runs[i];
      const float length = R.wrap_start + R.free + R.wrap_end;
      if (!(length > 0.0f)) continue;
      const uint64_t key = CableDraw_key(seed, 140 + i);
      if (!(ctx->gather > CableDraw_draw(key, 0))) continue;
      uint32_t want = uint32_t(std::floor(CableDraw_draw(key, 1) * 4.0f)) + 1;
      want = want < kCableGatherMax ? want : kCableGatherMax;
      CableSample M;
      // The middle of the run stands for all of it, mapped through the hop.
      CableBuilder_sources_sample(src, out->run_source[i], out->run_dir[i] * (R.start + 0.5f * length) + out->run_offset[i],
                                  &M);
      uint32_t got = 0;
      float closest[kCableGatherMax][3];
      // Each round searches around the run's source and the ones already gathered, so the bundle
      // can grow outward. The first untaken neighbour from each competes, and the smallest gap
      // wins.
      for (uint32_t round = 0; round < want; ++round) {
        bool found = false;
        uint32_t best_source = 0;
        float best_gap = 0.0f, best_at = 0.0f;
        for (uint32_t b = 0; b <= got; ++b) {
          float at_point[3], at_radius;
          uint32_t bundle;
          if (b == 0) {
            bundle = out->run_source[i];
            memcpy(at_point, M.position, sizeof(at_point));
            at_radius = M.radius;
          } else {
            bundle = out->gather_source[i][b - 1];
            (void)CableBuilder_sources_closest(src, bundle, M.position, out->gather_at[i][b - 1], at_point, &at_radius);
          }
          CableNearSource near[kNearMax];
          const uint32_t count = CableSourceGrid_nearby(ctx->grid, src, at_point, at_radius, bundle, near, kNearMax);
          for (uint32_t x = 0; x < count; ++x) {
            const uint32_t cand = near[x].source;
            bool taken = cand == out->run_source[i];
            for (uint32_t y = 0; y < got && !taken; ++y) taken = out->gather_source[i][y] == cand;
            if (taken) continue;
            if (!found || near[x].gap < best_gap) found = true, best_source = cand, best_gap = near[x].gap, best_at = near[x].at;
            break;
          }
        }
        if (!found) break;
        out->gather_source[i][got] = best_source;
        out->gather_at[i][got] = best_at;
        float rq;
        (void)CableBuilder_sources_closest(src, best_source, M.position, best_at, closest[got], &rq);
        ++got;
      }
      out->gather_count[i] = uint8_t(got);
      if (got == 0) continue;
      // Tightens the winding by a random share, down to 1 / (0.8 got + 1), which is about 0.38 for
      // two gathered sources.
      const float f = 1.0f + (1.0f / (0.8f * float(got) + 1.0f) - 1.0f) * CableDraw_draw(key, 2);
      // Estimates one turn round the bundle as the plain circumference plus the way out to each
      // gathered source and back.
      float P = kTwoPi * (M.radius + r);
      for (uint32_t y = 0; y < got; ++y) P += 2.0f * Array3f_distance(closest[y], M.position);
      // Drops the gather when the larger girth needs more advance than the wraps or the free
      // winding have. A grip of 2 with P 0.5 and f 0.5 needs 0.15, too much for a wrap of 0.1.
      const bool too_much = (R.grip_start > 0.0f && R.grip_start * 0.3f * P * f > R.wrap_start) ||
                            (R.grip_end > 0.0f && R.grip_end * 0.3f * P * f > R.wrap_end) ||
                            (R.free > 0.0f && plan->turns * 0.3f * P * f > 1.0f);
      if (too_much) {
        out->gather_count[i] = 0;
        out->gather_factor[i] = 1.0f;
      } else {
        out->gather_factor[i] = f;
      }
    }
  }
  uint64_t total = 0;
  // A run between two loops gets at least this many points, however short it is.
  const uint32_t between_min = [&] {
    const uint32_t a = CableDraw_count_of((r + Rk) * kPi / (5.0f * r), 4, 10);
    const uint32_t b = CableDraw_count_of(0.5f * kPointsPerTurn * h0, 4, 16);
    return a > b ? a : b;
  }();
  for (uint32_t j = 0; j <= n; ++j) {
    CableRun& R = runs[j];
    float h = h0;
    if (out->gather_count[j]) {
      // A wider bundle needs more points per turn: two gathered sources raise 12 to 33.6.
      h = (0.9f * float(out->gather_count[j]) + 1.0f) * h0;
      h = h < 12.0f ? 12.0f : (h > 48.0f ? 48.0f : h);
    }
    R.points_start = R.grip_start > 0.0f ? CableDraw_count_of(R.grip_start * h * kPointsPerTurn + 1.0f, 2, 160) : 0;
    R.points_end = R.grip_end > 0.0f ? CableDraw_count_of(R.grip_end * h * kPointsPerTurn + 1.0f, 2, 160) : 0;
    if (R.free > 0.625f * r) {
      // Takes the larger of the source's own detail and what the winding needs.
      const float a = R.free * rho, b = R.free * plan->turns * h * (1.0f + 0.6f * w) + 1.0f;
      R.points_free = CableDraw_count_of(a > b ? a : b, n > 0 ? 1 : 3, p_free);
    } else {
      R.free = 0.0f;
      R.points_free = 0;
    }
    if (j > 0 && j < n) {
      const uint32_t have = R.points_start + R.points_free + R.points_end;
      // The shortfall goes to the free part even when its length was just set to 0.
      if (have < between_min) R.points_free += between_min - have;
    }
    total += uint64_t(R.points_start) + R.points_free + R.points_end + 1;
  }
  if (n == 0) return uint32_t(total);
  for (uint32_t j = 0; j < n; ++j) {
    CableLoop& L = out->loops[j];
    CableSample A, B;
    CableBuilder_sources_sample(src, out->run_source[j], out->run_dir[j] * L.start + out->run_offset[j], &A);
    // A crossing loop ends on another source, where its end is already measured, so no run mapping
    // applies. Otherwise the two ends use neighbouring runs' mappings, and a hop makes the loop
    // bridge two sources.
    if (plan->crosses)
      CableBuilder_sources_sample(src, plan->end_source, L.end, &B);
    else
      CableBuilder_sources_sample(src, out->run_source[j + 1], out->run_dir[j + 1] * L.end + out->run_offset[j + 1], &B);
    // One point per four radii of slackened distance, plus two: distance 1, slack 0.2 and r 0.01
    // give 32. NaN falls to 8 below.
    const float Z = Array3f_distance(A.position, B.position) * (1.0f + L.slack) / (4.0f * r) + 2.0f;
    L.points = !(Z > 8.0f) ? 8 : CableDraw_count_of(Z, 8, p_loop);
    total += L.points;
  }
  return uint32_t(total);
}

}  // namespace brim
