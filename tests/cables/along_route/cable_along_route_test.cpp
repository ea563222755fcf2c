// Per-cable routing along a straight source: wound points sit on the
// source's surface (height 0 through the source projection), pins follow
// the states, tapers reach their closed-form radii, and the result does
// not depend on how the plans are split into calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/along_route/cable_along_route.h"
#include "cables/batch/cable_batch.h"
#include "cables/cables_along/cable_cables_along.h"

namespace brim {
namespace {

// One straight source along x; its cables planned and laid by the body.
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
  explicit Route(void (*tweak)(CablesSectionSettings*)) {
    Curves_init(&c);
    for (int i = 0; i <= 40; ++i) {
      EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{0.1f * float(i), 0, 0}));
      EXPECT_TRUE(FloatArray_push(&c.radius, 0.02f));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, 41));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
    const float up[3] = {0, 1, 0};
    EXPECT_EQ(CableBuilder_sources_build(&c, 2, up, &src), 1);
    CablesSectionSettings raw;
    CablesSectionSettings_init(&raw);
    raw.count = 1, raw.density = 0.0f, raw.hang = 0.0f, raw.mess = 0.0f, raw.loose = 0.0f;
    raw.gather = 0.0f, raw.hop = 0.0f, raw.dangle = 0.0f, raw.cross = 0.0f, raw.drop = 0.0f;
    raw.cover_range_min = 0.1f, raw.cover_range_max = 0.9f, raw.length_range_min = 1.5f, raw.length_range_max = 2.5f;
    if (tweak) tweak(&raw);
    s = CableAlong_effective_settings(raw);
    uint32_t count = 0;
    const uint32_t T = CableAlong_cable_counts(&src, &s, &count);
    EXPECT_GE(T, 1u);
    ctx.settings = &s, ctx.sources = &src, ctx.up[1] = 1.0f;
    ctx.radius_min = s.radius_range_min, ctx.radius_max = s.radius_range_max;
    ctx.grip_min = s.grip_range_min, ctx.grip_max = s.grip_range_max;
    ctx.slack_min = s.slack_range_min, ctx.slack_max = s.slack_range_max;
    plans.assign(T, CablePlan{});
    first.assign(2, 0), points.assign(T, 0);
    CableAlong_plan_cables(&ctx, &count, plans.data(), first.data(), points.data());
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

}  // namespace
}  // namespace brim
