// Per-cable routing along a straight source: wound points sit on the
// source's surface (height 0 through the source projection), pins follow
// the states, tapers reach their closed-form radii, and the result does
// not depend on how the plans are split into calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cables/along_route/cable_along_route.h"
#include "cables/batch/cable_batch.h"
#include "cables/cables_along/cable_cables_along.h"
#include "cables/loop_layout/cable_loop_layout.h"
#include "cables/route_planner/cable_route_planner.h"
#include "cables/source_queries/cable_source_queries.h"
#include "cables/spans/cable_spans.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

// Straight sources of radius 0.02 along x from 0 to 4, `sources` of them
// `gap` apart in z; their cables planned and laid by the body.
struct Route {
  Curves c;
  CableSources src{};
  CablesSectionSettings s;
  CableBatch batch{};
  std::vector<CablePlan> plans;
  std::vector<uint32_t> first, points;
  std::vector<uint8_t> state;
  std::vector<float> lx, ly, lz, ws, wa;
  std::vector<uint32_t> wsrc;
  CableAlongContext ctx{};
  explicit Route(void (*tweak)(CablesSectionSettings*), uint32_t sources = 1, float gap = 0.0f) {
    Curves_init(&c);
    for (uint32_t k = 0; k < sources; ++k) {
      for (int i = 0; i <= 40; ++i) {
        EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{0.1f * float(i), 0, gap * float(k)}));
        EXPECT_TRUE(FloatArray_push(&c.radius, 0.02f));
      }
      EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
      EXPECT_TRUE(IntArray_push(&c.closed, 0));
    }
    const float up[3] = {0, 1, 0};
    EXPECT_EQ(CableBuilder_sources_build(&c, 2, up, &src), 1);
    CablesSectionSettings raw;
    CablesSectionSettings_init(&raw);
    raw.count = 1, raw.density = 0.0f, raw.hang = 0.0f, raw.mess = 0.0f, raw.loose = 0.0f;
    raw.gather = 0.0f, raw.hop = 0.0f, raw.dangle = 0.0f, raw.cross = 0.0f, raw.drop = 0.0f;
    raw.cover_range_min = 0.1f, raw.cover_range_max = 0.9f, raw.length_range_min = 1.5f, raw.length_range_max = 2.5f;
    if (tweak) tweak(&raw);
    s = CableAlong_effective_settings(raw);
    std::vector<uint32_t> count(sources, 0);
    const uint32_t T = CableAlong_cable_counts(&src, &s, count.data());
    EXPECT_GE(T, 1u);
    ctx.settings = &s, ctx.sources = &src, ctx.up[1] = 1.0f;
    ctx.radius_min = s.radius_range_min, ctx.radius_max = s.radius_range_max;
    ctx.grip_min = s.grip_range_min, ctx.grip_max = s.grip_range_max;
    ctx.slack_min = s.slack_range_min, ctx.slack_max = s.slack_range_max;
    plans.assign(T, CablePlan{});
    first.assign(sources + 1, 0), points.assign(T, 0);
    CableAlong_plan_cables(&ctx, count.data(), plans.data(), first.data(), points.data());
    ctx.plans = plans.data(), ctx.first_plan = first.data();
    EXPECT_EQ(CableBuilder_batch_alloc(&batch, T, points.data()), 1);
    ctx.batch = &batch;
    const size_t n = batch.point_count;
    state.assign(n, 0), lx.assign(n, 0), ly.assign(n, 0), lz.assign(n, 0), ws.assign(n, 0), wa.assign(n, 0);
    wsrc.assign(n, 0);
    ctx.point_state = state.data(), ctx.lift_x = lx.data(), ctx.lift_y = ly.data(), ctx.lift_z = lz.data();
    ctx.wind_s = ws.data(), ctx.wind_angle = wa.data(), ctx.wind_source = wsrc.data();
  }
  ~Route() {
    CableBuilder_batch_free(&batch);
    CableBuilder_sources_free(&src);
    Curves_free(&c);
  }
  void lay() { CableBuilder_lay_along_base_body(&ctx, 0, 0, plans.size()); }
};

TEST(CableAlongRoute, WoundPointsOnTheSourceSurfaceAndPinsFollowStates) {
  Route rt(nullptr);
  ASSERT_TRUE(rt.plans[0].planned);
  rt.lay();
  const CablePlan& p = rt.plans[0];
  const uint64_t p0 = rt.batch.point_offsets[0], p1 = rt.batch.point_offsets[1];
  uint32_t wound = 0;
  for (uint64_t q = p0; q < p1; ++q) {
    EXPECT_EQ(rt.batch.pin[q], rt.state[q] != 0 ? 1.0f : 0.0f) << q;
    EXPECT_NE(rt.state[q], 3) << "no mess, no offset";
    EXPECT_TRUE(std::isfinite(rt.batch.x[q]) && std::isfinite(rt.batch.y[q]) && std::isfinite(rt.batch.z[q]));
    if (rt.state[q] != 1) continue;
    ++wound;
    float at, angle, height;
    CableBuilder_sources_project(&rt.src, 0, rt.batch.x, rt.batch.y, rt.batch.z, rt.batch.radius, q, q + 1, &at, &angle,
                                 &height);
    EXPECT_NEAR(height, 0.0f, 1e-4f * p.radius) << q;
    EXPECT_NEAR(at, rt.ws[q], 1e-3f) << q;
    // The recorded outward direction is radial: the point minus its axis point, over its distance.
    const float r0 = rt.batch.radius[q] + 0.02f;
    EXPECT_NEAR(rt.batch.y[q], r0 * rt.ly[q], 2e-4f * p.radius);
    EXPECT_NEAR(rt.batch.z[q], r0 * rt.lz[q], 2e-4f * p.radius);
  }
  EXPECT_GT(wound, 10u);
  EXPECT_EQ(rt.batch.parent[0], rt.src.cables[0].id);
  EXPECT_EQ(rt.batch.id[0] & 1u, 1u);
  EXPECT_EQ(rt.batch.flat[0], 1.0f);
}

TEST(CableAlongRoute, TaperReachesItsClosedFormAtTheFreeEnds) {
  Route rt([](CablesSectionSettings* s) { s->taper = 0.95f, s->tail_range_min = 0.3f, s->tail_range_max = 0.3f; });
  rt.lay();
  const CablePlan& p = rt.plans[0];
  const uint64_t p0 = rt.batch.point_offsets[0], p1 = rt.batch.point_offsets[1];
  const float r = p.radius;
  const uint32_t ts = p.tail_start_points, te = p.tail_end_points;
  ASSERT_GT(ts + te, 0u);
  if (ts > 0) {
    EXPECT_NEAR(rt.batch.radius[p0], 0.05f * r, 1e-6f);
    for (uint32_t k = 0; k < ts; ++k) {
      EXPECT_NEAR(rt.batch.radius[p0 + k], r * (1.0f - 0.95f * std::pow(1.0f - float(k) / float(ts), 1.2f)), 1e-6f);
    }
  }
  ASSERT_GT(te, 0u);
  EXPECT_NEAR(rt.batch.radius[p1 - 1], 0.05f * r, 1e-6f);
  // The body keeps the full radius.
  EXPECT_EQ(rt.batch.radius[p0 + ts], r);
}

// Plans laid in one call or one plan a call give the same bytes.
TEST(CableAlongRoute, SplitIntoCallsGivesTheSameBytes) {
  auto tweak = [](CablesSectionSettings* s) {
    s->count = 5, s->wander = 1.0f, s->mess = 0.5f, s->loose = 2.0f, s->direction = 3, s->hang = 1.0f;
  };
  Route a(tweak), b(tweak);
  a.lay();
  for (uint64_t i = 0; i < b.plans.size(); ++i) CableBuilder_lay_along_base_body(&b.ctx, 1, i, i + 1);
  const size_t n = a.batch.point_count;
  ASSERT_GT(n, 0u);
  EXPECT_EQ(memcmp(a.batch.x, b.batch.x, n * 4), 0);
  EXPECT_EQ(memcmp(a.batch.y, b.batch.y, n * 4), 0);
  EXPECT_EQ(memcmp(a.batch.z, b.batch.z, n * 4), 0);
  EXPECT_EQ(a.state, b.state);
  for (size_t q = 0; q < n; ++q) ASSERT_TRUE(std::isfinite(a.batch.x[q]) && std::isfinite(a.batch.y[q])) << q;
}


constexpr float kPi = 3.14159265358979f;

// x - a wrapped into [-pi, pi).
float AngleGap(float x, float a) {
  const double d = double(x) - double(a);
  return float(d - std::floor((d + kPi) / (2.0 * kPi)) * 2.0 * kPi);
}

// Where a cable's runs and loops sit in its slots, from the loop layout.
struct Slots {
  CableLoopLayout lay;
  std::vector<uint64_t> run_first, run_count, loop_first, loop_count;
};
Slots SlotsOf(const Route& rt, uint32_t i) {
  Slots sl;
  CableBuilder_layout_cable(&rt.ctx, &rt.plans[i], &sl.lay);
  uint64_t q = rt.batch.point_offsets[i] + rt.plans[i].tail_start_points;
  for (uint32_t k = 0; k <= sl.lay.loop_count; ++k) {
    const CableRun& run = sl.lay.runs[k];
    sl.run_first.push_back(q);
    sl.run_count.push_back(run.points_start + 1 + run.points_free + run.points_end);
    q += sl.run_count.back();
    if (k < sl.lay.loop_count) {
      sl.loop_first.push_back(q), sl.loop_count.push_back(sl.lay.loops[k].points);
      q += sl.lay.loops[k].points;
    }
  }
  EXPECT_EQ(q + rt.plans[i].tail_end_points, rt.batch.point_offsets[i + 1]) << i;
  return sl;
}

// The winding sense of a run: the sign of its angle change from first to
// last point (0 when it hardly winds).
int RunSense(const Route& rt, uint64_t first, uint64_t count) {
  const float d = rt.wa[first + count - 1] - rt.wa[first];
  return d > 0.05f ? 1 : (d < -0.05f ? -1 : 0);
}

CablesSectionSettings* Quiet(CablesSectionSettings* s) {
  s->wander = 0.0f, s->mess = 0.0f, s->loose = 0.0f, s->gather = 0.0f, s->hop = 0.0f, s->clump = 0.0f;
  s->together = 0.0f, s->grip_range_min = 0.0f, s->grip_range_max = 0.0f;
  return s;
}

// `direction` 3 flips the winding sense from run to run with chance 1/2
// (over some hundred run pairs, within 4 standard deviations); the other
// directions keep one sense along a cable.
TEST(CableAlongRoute, DirectionThreeFlipsTheSenseRunToRun) {
  for (const int32_t direction : {0, 1, 2, 3}) {
    static int32_t dir;
    dir = direction;
    Route rt([](CablesSectionSettings* s) {
      Quiet(s)->direction = dir;
      s->count = 40, s->hang = 1.0f, s->loop_length = 0.3f, s->turns = 3.0f;
      s->slack_range_min = 0.1f, s->slack_range_max = 0.3f;
      s->length_range_min = s->length_range_max = 3.0f, s->tail_range_min = s->tail_range_max = 0.0f;
    });
    rt.lay();
    uint32_t pairs = 0, flips = 0;
    for (uint32_t i = 0; i < rt.plans.size(); ++i) {
      if (!rt.plans[i].planned) continue;
      const Slots sl = SlotsOf(rt, i);
      int prev = 0;
      for (size_t k = 0; k < sl.run_first.size(); ++k) {
        const int sense = RunSense(rt, sl.run_first[k], sl.run_count[k]);
        if (sense == 0) continue;
        if (k == 0) {
          EXPECT_EQ(float(sense), rt.plans[i].twist) << i;
        }
        if (prev != 0 && k > 0) ++pairs, flips += sense != prev;
        prev = sense;
      }
    }
    ASSERT_GT(pairs, 100u) << direction;
    if (direction == 3) {
      const double sd = std::sqrt(0.25 * pairs);
      EXPECT_NEAR(double(flips), 0.5 * pairs, 4.0 * sd) << pairs;
    } else {
      EXPECT_EQ(flips, 0u) << direction;
    }
  }
}

// A crossing cable winds its second run, on the source it lands on, with
// the plan's `side`, not with its own first sense.
TEST(CableAlongRoute, ACrossingCableTakesSideOnItsSecondRun) {
  Route rt(
      [](CablesSectionSettings* s) {
        Quiet(s)->count = 40, s->hang = 0.5f, s->cross = 1.0f, s->cross_reach = 0.8f, s->turns = 3.0f, s->whole = 0;
        s->grip_range_min = 1.0f, s->grip_range_max = 2.0f;  // a crossing cable winds only in its grips
        s->tail_range_min = s->tail_range_max = 0.0f;
      },
      3, 0.3f);
  rt.lay();
  uint32_t crossings = 0, unlike = 0;
  for (uint32_t i = 0; i < rt.plans.size(); ++i) {
    const CablePlan& p = rt.plans[i];
    if (!p.planned || !p.crosses) continue;
    const Slots sl = SlotsOf(rt, i);
    ASSERT_EQ(sl.run_first.size(), 2u);
    const int sense = RunSense(rt, sl.run_first[1], sl.run_count[1]);
    if (sense == 0) continue;
    ++crossings;
    unlike += p.side != p.twist;
    EXPECT_EQ(float(sense), p.side) << i;
    for (uint64_t q = sl.run_first[1]; q < sl.run_first[1] + sl.run_count[1]; ++q)
      EXPECT_EQ(rt.wsrc[q], p.end_source) << q;
  }
  EXPECT_GT(crossings, 10u);
  EXPECT_GT(unlike, 2u);  // the side is not just the first sense
}

// Loops swung about their chords by up to 180 degrees: those swung into
// their source are laid back onto it along the shorter way round between
// the two runs' angles, points pinned on the surface; every loop left
// hanging keeps its five test points at least 0.5 r + R from the source's
// axis (brute force).
TEST(CableAlongRoute, ALoopThroughItsSourceIsLaidBackTheShorterWay) {
  const float R = 0.02f;
  Route rt([](CablesSectionSettings* s) {
    Quiet(s)->count = 60, s->hang = 1.0f, s->loop_length = 0.25f, s->turns = 2.0f, s->sway = 180.0f;
    s->slack_range_min = 0.2f, s->slack_range_max = 0.6f;
    s->length_range_min = s->length_range_max = 3.0f, s->tail_range_min = s->tail_range_max = 0.0f;
  });
  rt.lay();
  uint32_t laid = 0, hanging = 0;
  for (uint32_t i = 0; i < rt.plans.size(); ++i) {
    const CablePlan& p = rt.plans[i];
    if (!p.planned) continue;
    const float r = p.radius;
    const Slots sl = SlotsOf(rt, i);
    for (size_t j = 0; j < sl.loop_first.size(); ++j) {
      const uint64_t L = sl.loop_first[j], m = sl.loop_count[j];
      if (m == 0) continue;
      if (rt.state[L] == 0) {
        ++hanging;
        for (uint64_t k = 1; k <= 5; ++k) {
          const uint64_t q = L + (k * m) / 6;
          EXPECT_EQ(rt.state[q], 0) << q;
          EXPECT_GE(std::hypot(rt.batch.y[q], rt.batch.z[q]), 0.5f * r + R) << i << " loop " << j;
        }
        continue;
      }
      ++laid;
      const uint64_t a = sl.run_first[j] + sl.run_count[j] - 1, b = sl.run_first[j + 1];
      const float delta = AngleGap(rt.wa[b], rt.wa[a]);
      EXPECT_LE(std::fabs(delta), kPi * 1.0001f);
      for (uint64_t k = 1; k <= m; ++k) {
        const uint64_t q = L + k - 1;
        const float t = float(k) / float(m + 1);
        ASSERT_EQ(rt.state[q], 1) << q;
        EXPECT_EQ(rt.batch.pin[q], 1.0f) << q;
        EXPECT_NEAR(AngleGap(rt.wa[q], rt.wa[a] + t * delta), 0.0f, 2e-3f) << i << " loop " << j << " " << k;
        EXPECT_NEAR(rt.ws[q], rt.ws[a] + t * (rt.ws[b] - rt.ws[a]), 2e-4f) << q;
        float at, angle, height;
        CableBuilder_sources_project(&rt.src, 0, rt.batch.x, rt.batch.y, rt.batch.z, rt.batch.radius, q, q + 1, &at,
                                     &angle, &height);
        EXPECT_NEAR(height, 0.0f, 1e-4f * r) << q;
      }
    }
  }
  printf("loops laid back %u, hanging %u\n", laid, hanging);
  EXPECT_GT(laid, 5u);
  EXPECT_GT(hanging, 5u);
}

float Gap3(const float* a, const float* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The route planner's tail from `start` along `dir`, for comparison.
std::vector<float> PlannedTail(const float start[3], const float dir_in[3], float length, float fall, float r,
                               uint64_t seed, uint32_t n, float coil, float coil_size) {
  std::vector<float> x(n), y(n), z(n), out;
  float p[3] = {start[0], start[1], start[2]}, d[3] = {dir_in[0], dir_in[1], dir_in[2]};
  const float up[3] = {0, 1, 0}, toward[3] = {0, 0, 0};
  std::vector<uint8_t> states(n, 0);
  CableBuilder_plan_route(p, d, length, fall, r, seed, nullptr, up, n, x.data(), y.data(), z.data(), coil, coil_size,
                          toward, states.data());
  for (uint32_t k = 0; k < n; ++k) out.insert(out.end(), {x[k], y[k], z[k]});
  return out;
}

void Unit(float* v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] /= l, v[1] /= l, v[2] /= l;
}

float Farthest(const std::vector<float>& a, const std::vector<float>& b) {
  float m = 0.0f;
  for (size_t k = 0; k + 2 < a.size(); k += 3) m = std::fmax(m, Gap3(&a[k], &b[k]));
  return m;
}

// The tails are the route planner's routes from the body's ends: the start
// tail with seed ^ 0x5b and a fall of 4 (r + R), stored from its free end;
// a plain end tail with seed ^ 0x5d and 4 (r + R); a dangling end with the
// plain seed and 3 (r + R), leaving along sign (T x side) with its coil.
// Each other choice of seed or fall would give another route.
TEST(CableAlongRoute, TailsArePlannedWithTheirSeedsAndFalls) {
  const float R = 0.02f;
  for (const bool dangling : {false, true}) {
    static bool dangle;
    dangle = dangling;
    Route rt([](CablesSectionSettings* s) {
      Quiet(s)->count = 12, s->turns = 2.0f, s->tail_range_min = 0.3f, s->tail_range_max = 0.6f;
      s->dangle = dangle ? 1.0f : 0.0f, s->dangle_range_min = 0.5f, s->dangle_range_max = 1.0f;
      s->coil = dangle ? 2.0f : 0.0f, s->coil_size = 0.2f;
    });
    rt.lay();
    uint32_t starts = 0, ends = 0;
    float other_start = 0.0f, other_seed = 0.0f, other_fall = 0.0f;
    for (uint32_t i = 0; i < rt.plans.size(); ++i) {
      const CablePlan& p = rt.plans[i];
      if (!p.planned) continue;
      ASSERT_EQ(bool(p.dangles), dangling) << i;
      const float r = p.radius;
      const uint64_t p0 = rt.batch.point_offsets[i], p1 = rt.batch.point_offsets[i + 1];
      auto at = [&](uint64_t q) { return std::vector<float>{rt.batch.x[q], rt.batch.y[q], rt.batch.z[q]}; };
      const uint32_t ts = p.tail_start_points, te = p.tail_end_points;
      if (ts > 0 && p0 + ts + 1 < p1 - te) {
        ++starts;
        const std::vector<float> P = at(p0 + ts), next = at(p0 + ts + 1);
        float dir[3] = {P[0] - next[0], P[1] - next[1], P[2] - next[2]};
        Unit(dir);
        std::vector<float> got;
        for (uint32_t k = 0; k < ts; ++k) {
          const std::vector<float> v = at(p0 + ts - 1 - k);
          got.insert(got.end(), v.begin(), v.end());
        }
        const std::vector<float> want =
            PlannedTail(P.data(), dir, p.tail_start, 4.0f * (r + R), r, p.seed ^ 0x5bull, ts, 0.0f, 0.0f);
        EXPECT_LT(Farthest(got, want), 1e-5f) << i;
        other_start = std::fmax(other_start, Farthest(got, PlannedTail(P.data(), dir, p.tail_start, 4.0f * (r + R), r,
                                                                       p.seed ^ 0x5dull, ts, 0.0f, 0.0f)));
      }
      ASSERT_GT(te, 0u) << i;
      ++ends;
      const std::vector<float> Q = at(p1 - te - 1);
      float dir[3];
      if (dangling) {
        // Leaving the source sideways: the frame at the stretch's end.
        CableSample F;
        CableBuilder_sources_sample(&rt.src, p.source, p.end, &F);
        const float down[3] = {0, -1, 0}, up[3] = {0, 1, 0};
        float side[3];
        CableBuilder_side_direction(&F, down, p.twist, up, side);
        const float* T = F.tangent;
        dir[0] = p.twist * (T[1] * side[2] - T[2] * side[1]);
        dir[1] = p.twist * (T[2] * side[0] - T[0] * side[2]);
        dir[2] = p.twist * (T[0] * side[1] - T[1] * side[0]);
      } else {
        ASSERT_GE(p1 - te - 2, p0 + ts) << i;
        const std::vector<float> before = at(p1 - te - 2);
        dir[0] = Q[0] - before[0], dir[1] = Q[1] - before[1], dir[2] = Q[2] - before[2];
      }
      Unit(dir);
      std::vector<float> got;
      for (uint64_t q = p1 - te; q < p1; ++q) {
        const std::vector<float> v = at(q);
        got.insert(got.end(), v.begin(), v.end());
      }
      const float coil = dangling ? rt.s.coil : 0.0f;
      const uint64_t seed = dangling ? p.seed : p.seed ^ 0x5dull;
      const float fall = (dangling ? 3.0f : 4.0f) * (r + R);
      {
        const std::vector<float> w = PlannedTail(Q.data(), dir, p.tail_end, fall, r, seed, te, coil, rt.s.coil_size);
        EXPECT_LT(Farthest(got, w), 1e-5f) << i;
      }
      const uint64_t wrong_seed = dangling ? p.seed ^ 0x5dull : p.seed;
      const float wrong_fall = (dangling ? 4.0f : 3.0f) * (r + R);
      other_seed = std::fmax(other_seed, Farthest(got, PlannedTail(Q.data(), dir, p.tail_end, fall, r, wrong_seed, te,
                                                                   coil, rt.s.coil_size)));
      other_fall = std::fmax(other_fall, Farthest(got, PlannedTail(Q.data(), dir, p.tail_end, wrong_fall, r, seed, te,
                                                                   coil, rt.s.coil_size)));
    }
    EXPECT_GT(ends, 5u);
    if (!dangling) {
      EXPECT_GT(starts, 0u);
      EXPECT_GT(other_start, 1e-3f);
    }
    EXPECT_GT(other_seed, 1e-3f) << dangling;
    EXPECT_GT(other_fall, 1e-3f) << dangling;
  }
}

// One cable with a single run of more than 256 points (its scratch on the
// heap): every refusal of a heap block still emits the whole run on the
// source's surface; when the run's scratch is refused, its angles are the
// unsmoothed, evenly stepped helix (theta = 2 pi twist turns x + phase,
// closed form), which the unhindered, smoothed run is not near its ends.
TEST(CableAlongRoute, ARunRefusedItsHeapScratchIsEmittedUnsmoothed) {
  auto tweak = [](CablesSectionSettings* s) {
    Quiet(s)->count = 1, s->turns = 20.0f, s->stiffness = 8.0f;
    s->length_range_min = s->length_range_max = 2.0f, s->tail_range_min = s->tail_range_max = 0.0f;
  };
  Route ref(tweak);
  ref.lay();
  const CablePlan& p = ref.plans[0];
  ASSERT_TRUE(p.planned);
  const Slots sl = SlotsOf(ref, 0);
  ASSERT_EQ(sl.run_first.size(), 1u);
  const uint64_t first = sl.run_first[0], cnt = sl.run_count[0];
  ASSERT_GT(cnt, 256u);
  const CableRun& run = sl.lay.runs[0];
  ASSERT_EQ(run.points_start + run.points_end, 0u);
  const float step = run.free / float(run.points_free);
  auto closed_form = [&](uint64_t i) { return 2.0f * kPi * p.twist * p.turns * step * float(i) + p.phase; };
  auto s_of = [&](uint64_t i) {
    return sl.lay.run_offset[0] + sl.lay.run_dir[0] * (run.start + run.wrap_start + step * float(i));
  };
  float ref_off = 0.0f;
  for (uint64_t i = 0; i < cnt; ++i) ref_off = std::fmax(ref_off, std::fabs(AngleGap(ref.wa[first + i], closed_form(i))));
  EXPECT_GT(ref_off, 0.01f);  // the smoothing and spacing change the unhindered run
  uint32_t unsmoothed = 0;
  for (uint64_t n = 1;; ++n) {
    Route rt(tweak);
    bool refused;
    {
      test::HeapFailScope fail(n);
      rt.lay();
      refused = fail.refused();
    }
    if (!refused) break;
    ASSERT_LT(n, 20u);
    const size_t np = rt.batch.point_count;
    const bool same = memcmp(rt.batch.x, ref.batch.x, np * 4) == 0 && memcmp(rt.batch.y, ref.batch.y, np * 4) == 0 &&
                      memcmp(rt.batch.z, ref.batch.z, np * 4) == 0 && rt.wa == ref.wa;
    float off = 0.0f;
    for (uint64_t i = 0; i < cnt; ++i) {
      const uint64_t q = first + i;
      ASSERT_EQ(rt.state[q], 1) << n << " " << i;
      float at, angle, height;
      CableBuilder_sources_project(&rt.src, 0, rt.batch.x, rt.batch.y, rt.batch.z, rt.batch.radius, q, q + 1, &at,
                                   &angle, &height);
      EXPECT_NEAR(height, 0.0f, 1e-4f * p.radius) << n << " " << i;
      off = std::fmax(off, std::fabs(AngleGap(rt.wa[q], closed_form(i))));
      if (!same) {
        EXPECT_NEAR(rt.ws[q], s_of(i), 1e-4f) << n << " " << i;
      }
    }
    if (!same) {
      EXPECT_LT(off, 2e-3f) << "round " << n;
      ++unsmoothed;
    }
  }
  EXPECT_GT(unsmoothed, 0u);
}

}  // namespace
}  // namespace brim
