// Cable plans along straight and round sources, checked against the
// sources' closed-form geometry: cover rules with `whole`, stretches inside
// an open source and wrapping on a closed one, winding senses, danglers
// without wraps, crossings and drops with their distance rules, near lists,
// the 4096-point budget and counts that convert cleanly when unbounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "cables/cable_plans/cable_plans.h"
#include "cables/loop_layout/cable_loop_layout.h"
#include "../support/cable_scene_fixture.h"

namespace brim {
namespace {

// Straight sources along x from 0 to `length` at y 0 and z = `gap` k, or
// one closed circle of `length` round the y axis.
struct Sources {
  Curves curves;
  CableSources src{};
  Sources(uint32_t count, float length, float gap, float radius, bool closed = false, int points = 41) {
    Curves_init(&curves);  // offsets start as {0}
    for (uint32_t k = 0; k < count; ++k) {
      for (int i = 0; i < points; ++i) {
        Vec3 p;
        if (closed) {
          const double a = 2 * M_PI * i / points, R = length / (2 * M_PI);
          p = Vec3{float(R * std::cos(a)), 0.0f, float(R * std::sin(a))};
        } else {
          p = Vec3{length * float(i) / float(points - 1), 0.0f, gap * float(k)};
        }
        EXPECT_TRUE(VectorArray_push(&curves.positions, p));
        EXPECT_TRUE(FloatArray_push(&curves.radius, radius));
      }
      EXPECT_TRUE(IntArray_push(&curves.offsets, int32_t(curves.positions.count)));
      EXPECT_TRUE(IntArray_push(&curves.closed, closed ? 1 : 0));
    }
    const float up[3] = {0, 1, 0};
    EXPECT_EQ(CableBuilder_sources_build(&curves, 2, up, &src), 1);
  }
  ~Sources() {
    CableBuilder_sources_free(&src);
    Curves_free(&curves);
  }
};

// The context the driver fills before planning: the effective settings and
// their ranges, the up vector, the optional scene and grid.
struct Planner {
  CablesSectionSettings settings;
  CableAlongContext ctx{};
  Planner(const CableSources* src, CablesSectionSettings raw, const CableScene* scene = nullptr,
          const CableSourceGrid* grid = nullptr) {
    settings = CableAlong_effective_settings(raw);
    ctx.settings = &settings;
    ctx.sources = src;
    ctx.scene = scene;
    ctx.up[1] = 1.0f;
    ctx.radius_min = settings.radius_range_min, ctx.radius_max = settings.radius_range_max;
    ctx.grip_min = settings.grip_range_min, ctx.grip_max = settings.grip_range_max;
    ctx.slack_min = settings.slack_range_min, ctx.slack_max = settings.slack_range_max;
    ctx.grid = grid;
    ctx.gather = settings.gather, ctx.hop = settings.hop, ctx.reach = settings.reach;
  }
  // Plans `count` cables on every source, as the driver does.
  std::vector<std::pair<CablePlan, uint32_t>> all(uint32_t count) const {
    std::vector<std::pair<CablePlan, uint32_t>> out;
    for (uint32_t k = 0; k < ctx.sources->cable_count; ++k)
      for (uint32_t i = 0; i < count; ++i) {
        CablePlan p;
        memset(&p, 0, sizeof(p));
        const uint32_t points = CableBuilder_plan_cable(&ctx, &p, k, i, count);
        EXPECT_EQ(points > 0, p.planned == 1);
        EXPECT_LE(points, 4096u);
        out.push_back({p, points});
      }
    return out;
  }
};

CablesSectionSettings Base() {
  CablesSectionSettings s;
  CablesSectionSettings_init(&s);
  s.dangle = 0.0f, s.cross = 0.0f, s.hang = 0.0f, s.clump = 0.0f, s.together = 0.0f;
  s.gather = 0.0f, s.hop = 0.0f, s.mess = 0.0f, s.wander = 0.0f, s.coil = 0.0f;
  s.radius_range_min = s.radius_range_max = 0.01f;
  s.grip_range_min = 0.0f, s.grip_range_max = 1.0f;
  s.length_range_min = 0.5f, s.length_range_max = 3.0f;
  s.whole = 0;
  return s;
}

// With `whole` every cable covers exactly [L cover_min, L cover_max], the
// cover range read in order whichever way it is given; planning the same
// cable twice gives the same bits.
TEST(CablePlans, WholeCoversExactlyTheCoverRange) {
  Sources s(2, 4.0f, 1.0f, 0.02f);
  const float L = 4.0f;
  struct Case {
    float lo, hi, want_lo, want_hi;
  };
  for (const Case c : {Case{0.8f, 0.2f, 0.2f, 0.8f}, Case{0.0f, 1.0f, 0.0f, 1.0f}, Case{0.3f, 0.35f, 0.3f, 0.35f}}) {
    CablesSectionSettings raw = Base();
    raw.whole = 1, raw.cover_range_min = c.lo, raw.cover_range_max = c.hi;
    raw.hang = 0.5f, raw.tail_range_min = raw.tail_range_max = 0.0f;
    const Planner p(&s.src, raw);
    ASSERT_NEAR(s.src.cables[0].length, L, 1e-5f);
    for (const auto& [plan, points] : p.all(16)) {
      ASSERT_GT(points, 0u);
      EXPECT_EQ(plan.start, s.src.cables[plan.source].length * c.want_lo);
      EXPECT_EQ(plan.end, s.src.cables[plan.source].length * c.want_hi);
      EXPECT_EQ(plan.end_source, plan.source);
      CablePlan again;
      memset(&again, 0, sizeof(again));
      EXPECT_EQ(CableBuilder_plan_cable(&p.ctx, &again, plan.source, plan.index, 16), points);
      EXPECT_EQ(memcmp(&again, &plan, sizeof(plan)), 0);
    }
  }
}

// Plain stretches stay in the cover of an open source; a dangler's wrap may
// start before the cover but never before 0; on a closed source stretches
// run past the end, never longer than half the source.
TEST(CablePlans, StretchesStayInsideOpenAndWrapOnClosed) {
  {
    Sources s(1, 4.0f, 0.0f, 0.02f);
    CablesSectionSettings raw = Base();
    raw.cover_range_min = 0.25f, raw.cover_range_max = 0.75f;
    const Planner p(&s.src, raw);
    uint32_t planned = 0;
    for (const auto& [plan, points] : p.all(300)) {
      planned += points > 0;  // a stretch clamped shorter than 6 r + R/2 gets none
      EXPECT_FALSE(plan.dangles);
      EXPECT_GE(plan.start, 1.0f);
      EXPECT_LE(plan.end, 3.0f);
      EXPECT_LE(plan.start, plan.end);
    }
    EXPECT_GT(planned, 250u);
  }
  {
    Sources s(1, 4.0f, 0.0f, 0.02f);
    CablesSectionSettings raw = Base();
    raw.cover_range_min = 0.05f, raw.cover_range_max = 0.1f;
    raw.dangle = 1.0f, raw.grip_range_min = 8.0f, raw.grip_range_max = 10.0f;
    const Planner p(&s.src, raw);
    uint32_t before_cover = 0, at_zero = 0;
    for (const auto& [plan, points] : p.all(200)) {
      ASSERT_GT(points, 0u);
      ASSERT_TRUE(plan.dangles);
      EXPECT_GE(plan.start, 0.0f);
      EXPECT_GE(plan.end, 0.2f - 1e-6f);
      EXPECT_LE(plan.end, 0.4f + 1e-6f);
      before_cover += plan.start < 0.2f;
      at_zero += plan.start == 0.0f;
    }
    EXPECT_GT(before_cover, 0u);
    EXPECT_GT(at_zero, 0u);
  }
  {
    Sources s(1, 6.0f, 0.0f, 0.02f, true, 60);
    const float L = s.src.cables[0].length;
    ASSERT_EQ(s.src.cables[0].closed, 1u);
    CablesSectionSettings raw = Base();
    raw.cover_range_min = 0.9f, raw.cover_range_max = 1.0f;
    raw.length_range_min = 1.0f, raw.length_range_max = 5.0f;
    const Planner p(&s.src, raw);
    uint32_t past_end = 0;
    for (const auto& [plan, points] : p.all(200)) {
      ASSERT_GT(points, 0u);
      EXPECT_LE(plan.end - plan.start, 0.5f * L * (1 + 1e-6f));
      EXPECT_EQ(plan.tail_start + plan.tail_end, 0.0f);  // no tails on a loop
      past_end += plan.end > L;
    }
    EXPECT_GT(past_end, 0u);
  }
}

// `direction` 0 and 1 fix the winding sense, 2 alternates it from +1.
TEST(CablePlans, DirectionSetsTheWindingSense) {
  Sources s(2, 4.0f, 1.0f, 0.02f);
  for (int direction : {0, 1, 2}) {
    CablesSectionSettings raw = Base();
    raw.direction = direction;
    const Planner p(&s.src, raw);
    for (const auto& [plan, points] : p.all(9)) {
      const float want = direction == 0 ? 1.0f : direction == 1 ? -1.0f : (plan.index % 2 ? -1.0f : 1.0f);
      EXPECT_EQ(plan.twist, want) << direction << " " << plan.index;
    }
  }
}

// No grip and `dangle` 1: every cable dangles from one point of the cover;
// the drop length comes from the dangle range.
TEST(CablePlans, GriplessDanglersHaveNoWrap) {
  Sources s(2, 4.0f, 1.0f, 0.02f);
  CablesSectionSettings raw = Base();
  raw.grip_range_min = raw.grip_range_max = 0.0f;
  raw.dangle = 1.0f, raw.dangle_range_min = 0.5f, raw.dangle_range_max = 1.5f;
  raw.cover_range_min = 0.2f, raw.cover_range_max = 0.6f;
  const Planner p(&s.src, raw);
  for (const auto& [plan, points] : p.all(40)) {
    ASSERT_GT(points, 0u);
    EXPECT_TRUE(plan.dangles);
    EXPECT_EQ(plan.start, plan.end);
    EXPECT_GE(plan.end, 0.8f - 1e-6f);
    EXPECT_LE(plan.end, 2.4f + 1e-6f);
    EXPECT_GE(plan.tail_end, 0.5f);
    EXPECT_LE(plan.tail_end, 1.5f);
  }
  // Too short to dangle (not above 6 r): left out.
  raw.dangle_range_min = raw.dangle_range_max = 0.05f;
  const Planner short_tails(&s.src, raw);
  for (const auto& [plan, points] : short_tails.all(10)) EXPECT_EQ(points, 0u);
  // Too short to wind and no dangling: left out.
  raw = Base();
  raw.length_range_min = raw.length_range_max = 0.0f;
  const Planner short_stretch(&s.src, raw);
  for (const auto& [plan, points] : short_stretch.all(10)) EXPECT_EQ(points, 0u);
}

// Crossings land on another source, their two ends at least 4 r plus both
// radii apart and within `cross_reach` (the ends' positions from the
// sources' straight lines); the end source leads the near list.
TEST(CablePlans, CrossingsLandOnAnotherSourceWithinReach) {
  const float R = 0.02f;
  Sources s(4, 4.0f, 0.3f, R);
  CablesSectionSettings raw = Base();
  raw.cross = 1.0f, raw.hang = 0.5f, raw.cross_reach = 0.65f;
  raw.radius_range_min = 0.01f, raw.radius_range_max = 0.03f;
  const Planner p(&s.src, raw);
  uint32_t crossings = 0;
  for (const auto& [plan, points] : p.all(50)) {
    if (!plan.crosses) continue;
    ++crossings;
    ASSERT_GT(points, 0u);
    EXPECT_NE(plan.end_source, plan.source);
    const float dx = plan.end_at - plan.end, dz = 0.3f * (float(plan.end_source) - float(plan.source));
    const float d = std::sqrt(dx * dx + dz * dz);
    EXPECT_LE(d, 0.65f * (1 + 1e-5f));
    EXPECT_GE(d, (4.0f * plan.radius + 2.0f * R) * (1 - 1e-5f));
    EXPECT_EQ(plan.loops, 1u);
    EXPECT_TRUE(plan.end_dir == 1.0f || plan.end_dir == -1.0f);
    ASSERT_GE(plan.near_count, 1u);
    EXPECT_EQ(plan.near[0], plan.end_source);
  }
  EXPECT_GT(crossings, 20u);
}

// Drops end on the run meshes only (never on an obstacle) and at least
// 6 r above the ground; the other floor lies too near the ground.
TEST(CablePlans, DropsHitTheRunRegionAboveTheGround) {
  test::CableTestMesh high, low, obstacle;
  high.triangle({0, -0.3f, -1}, {0, -0.3f, 2}, {2, -0.3f, 2});
  high.triangle({0, -0.3f, -1}, {2, -0.3f, 2}, {2, -0.3f, -1});
  low.triangle({2, -1.0f, -1}, {2, -1.0f, 2}, {4, -1.0f, 2});
  low.triangle({2, -1.0f, -1}, {4, -1.0f, 2}, {4, -1.0f, -1});
  obstacle.box({3.0f, -0.4f, -0.5f}, {4.0f, -0.2f, 1.0f});
  test::CableTestScene scene({&high, &low}, {0, 1, 0}, true, -1.05f);
  // The obstacle as the second group: rebuilt with it after the run meshes.
  const Geometry* run[2] = {&high.g, &low.g};
  const Geometry* obstruct[1] = {&obstacle.g};
  ASSERT_EQ(CableBuilder_set_meshes(scene.core, run, 2, obstruct, 1), 1);
  ASSERT_EQ(CableBuilder_prepare_meshes(scene.core, 0, 1.0f), 1);
  ASSERT_NE(scene.scene.mesh->bvh, nullptr);
  ASSERT_EQ(scene.scene.mesh->run_triangles, 4u);
  for (uint32_t sources : {1u, 3u}) {
    Sources s(sources, 4.0f, 0.4f, 0.02f);
    CablesSectionSettings raw = Base();
    raw.cross = 1.0f, raw.hang = 0.5f, raw.cross_reach = 1.2f;
    const Planner p(&s.src, raw, &scene.scene);
    uint32_t drops = 0;
    for (const auto& [plan, points] : p.all(60)) {
      if (!plan.drops) continue;
      ++drops;
      ASSERT_GT(points, 0u);
      EXPECT_TRUE(plan.dangles);
      EXPECT_FALSE(plan.crosses);
      EXPECT_EQ(plan.end_source, plan.source);
      EXPECT_NEAR(plan.hit[1], -0.3f, 1e-5f);  // the high run floor
      EXPECT_GE(plan.hit[0], -1e-5f);
      EXPECT_LE(plan.hit[0], 2.0f + 1e-5f);
      EXPECT_NEAR(plan.hit_normal[1], 1.0f, 1e-5f);
      const float A[3] = {plan.end, 0.0f, 0.4f * float(plan.source)};
      const float dx = plan.hit[0] - A[0], dy = plan.hit[1] - A[1], dz = plan.hit[2] - A[2];
      const float rho = std::sqrt(dx * dx + dy * dy + dz * dz);
      EXPECT_NEAR(plan.tail_end, rho, 1e-4f);
      EXPECT_LE(rho, 1.2f * (1 + 1e-5f));
      EXPECT_GE(rho, 6.0f * plan.radius + 0.02f - 1e-5f);
    }
    EXPECT_GT(drops, 5u) << sources;
  }
}

// With `hang` 0 nothing crosses or drops, whatever `cross` says; with one
// source and no meshes nothing crosses either.
TEST(CablePlans, NoHangNoCrossingOrDrop) {
  test::CableTestMesh floor;
  floor.floor_square(-0.3f, 10.0f);
  test::CableTestScene scene({&floor});
  struct Case {
    uint32_t sources;
    float hang;
    bool with_scene;
    bool want_some;
  };
  for (const Case c : {Case{3, 0.0f, true, false}, Case{1, 0.5f, false, false}, Case{3, 0.5f, true, true}}) {
    Sources s(c.sources, 4.0f, 0.3f, 0.02f);
    CablesSectionSettings raw = Base();
    raw.cross = 1.0f, raw.hang = c.hang, raw.cross_reach = 1.0f;
    const Planner p(&s.src, raw, c.with_scene ? &scene.scene : nullptr);
    uint32_t some = 0;
    for (const auto& [plan, points] : p.all(40)) some += plan.crosses + plan.drops;
    EXPECT_EQ(some > 0, c.want_some) << c.sources << " " << c.hang;
  }
}

// Near lists: other sources only, no repeats, at most 8 even where hops
// and gathers visit more.
TEST(CablePlans, NearListsHoldAtMostEightDistinctOtherSources) {
  Sources s(16, 4.0f, 0.06f, 0.01f);
  CableSourceGrid grid{};
  ASSERT_EQ(CableSourceGrid_build(&grid, &s.src, 0.3f), 1);
  CablesSectionSettings raw = Base();
  raw.whole = 1, raw.hang = 0.6f, raw.loop_length = 0.1f, raw.hop = 1.0f, raw.gather = 1.0f, raw.reach = 0.3f;
  raw.grip_range_min = raw.grip_range_max = 0.0f;
  raw.radius_range_min = raw.radius_range_max = 0.004f;
  const Planner p(&s.src, raw, nullptr, &grid);
  uint32_t full = 0, planned = 0;
  for (const auto& [plan, points] : p.all(3)) {
    if (!points) continue;
    ++planned;
    ASSERT_LE(plan.near_count, 8u);
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < plan.near_count; ++i) {
      EXPECT_NE(plan.near[i], plan.source);
      EXPECT_LT(plan.near[i], 16u);
      EXPECT_TRUE(seen.insert(plan.near[i]).second);
    }
    full += plan.near_count == 8;
  }
  EXPECT_GT(planned, 0u);
  EXPECT_GT(full, 0u);
  CableSourceGrid_free(&grid);
}

// The 4096-point budget: a cable whose layout and tails need more gets
// nothing; one within it returns exactly the layout's points plus its
// tails.
TEST(CablePlans, PointBudget) {
  Sources s(1, 40.0f, 0.0f, 0.05f);
  for (float grip : {0.0f, 50.0f}) {
    CablesSectionSettings raw = Base();
    raw.whole = 1, raw.hang = 0.5f, raw.loop_length = 0.3f, raw.turns = 30.0f;
    raw.grip_range_min = raw.grip_range_max = grip;
    raw.tail_range_min = raw.tail_range_max = 1.0f;
    raw.radius_range_min = raw.radius_range_max = 0.002f;
    const Planner p(&s.src, raw);
    for (const auto& [plan, points] : p.all(4)) {
      EXPECT_EQ(plan.loops, 32u);
      CableLoopLayout layout;
      const uint64_t need = uint64_t(CableBuilder_layout_cable(&p.ctx, &plan, &layout)) + plan.tail_start_points +
                            plan.tail_end_points;
      if (grip > 0.0f) {
        EXPECT_GT(need, 4096u);
        EXPECT_EQ(points, 0u);
        EXPECT_EQ(plan.planned, 0u);
      } else {
        ASSERT_LE(need, 4096u);
        EXPECT_EQ(points, need);
        EXPECT_EQ(plan.tail_start_points + plan.tail_end_points, 28u);
      }
    }
  }
}

// A source 1e7 long with radii of 1e-5 and a dangle range of 1e30 .. 1e31:
// tail points and loop counts clamp before they convert, and the source
// grid and projection answer there (checked for overflowing conversions in
// the sanitizer build).
TEST(CablePlans, UnboundedCountsConvertCleanly) {
  Sources s(1, 1e7f, 0.0f, 1e-5f, false, 11);
  CablesSectionSettings raw = Base();
  raw.radius_range_min = raw.radius_range_max = 1e-5f;
  raw.dangle = 1.0f, raw.dangle_range_min = 1e30f, raw.dangle_range_max = 1e31f, raw.coil = 12.0f;
  raw.grip_range_min = 0.0f, raw.grip_range_max = 50.0f, raw.length_range_min = raw.length_range_max = 1e5f;
  const Planner danglers(&s.src, raw);
  for (const auto& [plan, points] : danglers.all(8)) {
    EXPECT_TRUE(plan.dangles);
    EXPECT_EQ(plan.tail_end_points, 64u + 174u);
    EXPECT_GE(plan.start, 0.0f);
  }
  raw.dangle = 0.0f, raw.whole = 1, raw.hang = 1.0f, raw.loop_length = 0.001f, raw.turns = 500.0f;
  const Planner loops(&s.src, raw);
  for (const auto& [plan, points] : loops.all(8)) EXPECT_EQ(plan.loops, 32u);
  // The same source's grid and projection near its far end.
  CableSourceGrid grid{};
  ASSERT_EQ(CableSourceGrid_build(&grid, &s.src, 0.12f), 1);
  CableNearSource near[6];
  const float far[3] = {1e7f, 0.01f, 0.0f}, wild[3] = {1e30f, -1e30f, 1e30f};
  EXPECT_EQ(CableSourceGrid_nearby(&grid, &s.src, far, 1e-5f, 7, near, 6), 1u);
  EXPECT_EQ(near[0].source, 0u);
  EXPECT_NEAR(near[0].at, 1e7f, 1.0f);
  EXPECT_EQ(CableSourceGrid_nearby(&grid, &s.src, wild, 1e-5f, 7, near, 6), 0u);
  const float x[2] = {5e6f, 1e30f}, y[2] = {0.5f, 0.0f}, z[2] = {0.0f, 0.0f}, radius[2] = {1e-5f, 1e-5f};
  float at[2], angle[2], height[2];
  CableBuilder_sources_project(&s.src, 0, x, y, z, radius, 0, 2, at, angle, height);
  EXPECT_NEAR(at[0], 5e6f, 1.0f);
  EXPECT_NEAR(height[0], 0.5f - 2e-5f, 1e-3f);
  EXPECT_EQ(at[1], s.src.cables[0].length);
  CableSourceGrid_free(&grid);
}

}  // namespace
}  // namespace brim
