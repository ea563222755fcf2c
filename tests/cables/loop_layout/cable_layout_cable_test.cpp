// The cable layout's cases: grips and wraps from the grip range,
// wraps scaled down to half the span, even loops with together 1, a short
// free part dropped, the points of runs between loops on thin and thick
// sources, the 32-loop caps, no hops or gathers without a source grid, the
// same layout twice, and unbounded counts converting cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/loop_layout/cable_loop_layout.h"

namespace brim {
namespace {

// Each case builds one straight source along x, describes a cable on it with a start, an end, a
// radius, a loop count and a sag, and runs the layout through a shared context. The result
// alternates runs and loops: n loops lie between n + 1 runs, so run 0 and run n are the outer
// ones. Cases change the context's grip range or settings between calls and pass the same output
// again, which each call fills anew.
const float kUp[3] = {0, 1, 0};

// Owns the curves and the sources built from them. The context points at this object's own
// settings and sources, so use it where it was constructed; a copy's context would still point
// into the first object.
struct Along {
  Curves curves;
  CableSources src{};
  CablesSectionSettings settings;
  CableAlongContext ctx{};
  // One straight source along x of `length`, 11 points, radius `radius`.
  Along(float length, float radius) {
    Curves_init(&curves);
    for (int i = 0; i <= 10; ++i) {
      EXPECT_TRUE(VectorArray_push(&curves.positions, Vec3{length * float(i) / 10.0f, 0, 0}));
      EXPECT_TRUE(FloatArray_push(&curves.radius, radius));
    }
    // Offsets 0 and 11 make one curve of points 0 to 10.
    EXPECT_TRUE(IntArray_push(&curves.offsets, 0));
    EXPECT_TRUE(IntArray_push(&curves.offsets, 11));
    EXPECT_TRUE(IntArray_push(&curves.closed, 0));
    EXPECT_EQ(CableBuilder_sources_build(&curves, 2, kUp, &src), 1);
    CablesSectionSettings_init(&settings);
    ctx.settings = &settings;
    ctx.sources = &src;
    ctx.slack_min = 0.1f, ctx.slack_max = 0.3f;
    ctx.hop = 1.0f, ctx.gather = 1.0f;  // no grid: neither happens
  }
  ~Along() {
    // Released in the reverse of the order they were built.
    CableBuilder_sources_free(&src);
    Curves_free(&curves);
  }
};

// Fields not passed here stay zero, so a case wanting turns or dangles sets them afterwards.
CablePlan Plan(float start, float end, float radius, uint32_t loops, float sag, uint64_t seed) {
  CablePlan p{};
  p.start = start, p.end = end, p.radius = radius, p.loops = loops, p.sag = sag, p.seed = seed;
  return p;
}

TEST(CableLayoutCable, GripRanges) {
  Along a(20.0f, 0.05f);
  CableLoopLayout out;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    const CablePlan plan = Plan(1.0f, 19.0f, 0.01f, 4, 6.0f, seed);
    a.ctx.grip_min = 0.0f, a.ctx.grip_max = 0.0f;
    CableBuilder_layout_cable(&a.ctx, &plan, &out);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(out.loops[i].grip_before, 0.0f);
      EXPECT_EQ(out.loops[i].wrap_before + out.loops[i].wrap_after, 0.0f);
    }
    a.ctx.grip_max = 0.1f;
    CableBuilder_layout_cable(&a.ctx, &plan, &out);
    // The cable's two outermost grips get a floor: though the range ends at 0.1 turns, they land
    // in 0.2 to 0.55. Grips facing another loop stay inside the range.
    EXPECT_GE(out.loops[0].grip_before, 0.2f);
    EXPECT_LE(out.loops[0].grip_before, 0.55f);
    EXPECT_GE(out.loops[3].grip_after, 0.2f);
    EXPECT_LE(out.loops[3].grip_after, 0.55f);
    for (uint32_t i = 0; i < 4; ++i) {
      if (i > 0) {
        EXPECT_LT(out.loops[i].grip_before, 0.1f);
      }
      if (i < 3) {
        EXPECT_LT(out.loops[i].grip_after, 0.1f);
      }
    }
  }
}

TEST(CableLayoutCable, OversizedWrapsScaleEquallyAndTogetherSpacesEvenly) {
  Along a(20.0f, 0.05f);
  a.ctx.grip_min = 3.0f, a.ctx.grip_max = 3.0f;
  CableLoopLayout out;
  // Three loops have six grips of 3 turns, 18 in all, while wraps may take only half of the 2 long
  // span, which is 1.
  const CablePlan plan = Plan(0.0f, 2.0f, 0.05f, 3, 0.5f, 4);  // 3-turn grips need far more than 1
  CableBuilder_layout_cable(&a.ctx, &plan, &out);
  float wraps = 0.0f;
  for (uint32_t i = 0; i < 3; ++i) {
    wraps += out.loops[i].wrap_before + out.loops[i].wrap_after;
    EXPECT_FLOAT_EQ(out.loops[i].grip_before, out.loops[0].grip_before);
    // One factor scales both sides of every loop, so equal requests stay equal.
    EXPECT_FLOAT_EQ(out.loops[i].grip_after, out.loops[0].grip_before);
    EXPECT_LT(out.loops[i].grip_before, 3.0f);
  }
  EXPECT_NEAR(wraps, 1.0f, 1e-5);

  a.ctx.grip_min = 0.0f, a.ctx.grip_max = 0.0f;
  a.settings.together = 1.0f;
  // With no grips, the span of 16 less 8 of sag leaves 8 for five gaps of 1.6. Loops are 8 / 4 = 2
  // long and start at 3.6, 7.2, 10.8 and 14.4.
  const CablePlan even = Plan(2.0f, 18.0f, 0.02f, 4, 8.0f, 5);
  CableBuilder_layout_cable(&a.ctx, &even, &out);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(out.loops[i].end - out.loops[i].start, 2.0f, 1e-4) << i;
    EXPECT_NEAR(out.loops[i].start, 2.0f + 1.6f * (i + 1) + 2.0f * i, 1e-3) << i;
  }
}

TEST(CableLayoutCable, PointCounts) {
  const float r = 0.01f;
  {
    Along a(20.0f, 0.05f);
    CableLoopLayout out;
    const CablePlan tiny = Plan(5.0f, 5.0f + 0.6f * r, r, 0, 0.0f, 1);  // free part under 0.625 r
    // The one point left is the extra point every run adds to the total.
    EXPECT_EQ(CableBuilder_layout_cable(&a.ctx, &tiny, &out), 1u);
    EXPECT_EQ(out.runs[0].free, 0.0f);
    EXPECT_EQ(out.runs[0].points_free, 0u);
  }
  // A run between two loops gets at least 10 points on a source 20 times
  // thicker, 4 on one as thick.
  for (auto [source_radius, least] : std::vector<std::pair<float, uint32_t>>{{20 * r, 10}, {r, 4}}) {
    Along a(20.0f, source_radius);
    CableLoopLayout out;
    const CablePlan plan = Plan(1.0f, 19.0f, r, 2, 10.0f, 2);
    CableBuilder_layout_cable(&a.ctx, &plan, &out);
    const CableRun& mid = out.runs[1];
    EXPECT_GE(mid.points_start + mid.points_free + mid.points_end, least) << source_radius;
    EXPECT_LE(mid.points_start + mid.points_free + mid.points_end, least + 1) << source_radius;
  }
  {
    // 32 loops: free parts at most 60 points, loops at most 62.
    Along a(1000.0f, 0.05f);
    CableLoopLayout out;
    CablePlan plan = Plan(0.0f, 1000.0f, r, 32, 500.0f, 3);
    plan.turns = 100.0f;
    const uint32_t total = CableBuilder_layout_cable(&a.ctx, &plan, &out);
    uint64_t sum = 0;
    for (uint32_t j = 0; j <= 32; ++j) {
      EXPECT_EQ(out.runs[j].points_free, 60u) << j;
      // The + 1 is each run's own point. Leaving wrap points aside, the total is 33 * 61 + 32 * 62
      // = 3997.
      sum += out.runs[j].points_start + out.runs[j].points_free + out.runs[j].points_end + 1;
    }
    for (uint32_t j = 0; j < 32; ++j) {
      EXPECT_EQ(out.loops[j].points, 62u) << j;
      sum += out.loops[j].points;
    }
    EXPECT_EQ(total, sum);
  }
}

TEST(CableLayoutCable, NoGridNoHopsAndTheSameTwice) {
  Along a(20.0f, 0.05f);
  a.ctx.grip_min = 0.5f, a.ctx.grip_max = 2.0f;
  a.settings.mess = 0.7f, a.settings.wander = 0.5f, a.settings.sway = 30.0f;
  CablePlan plan = Plan(1.0f, 19.0f, 0.02f, 5, 7.0f, 99);
  plan.turns = 3.0f;
  CableLoopLayout one, two;
  const uint32_t n1 = CableBuilder_layout_cable(&a.ctx, &plan, &one);
  const uint32_t n2 = CableBuilder_layout_cable(&a.ctx, &plan, &two);
  EXPECT_EQ(n1, n2);
  // Compares the whole struct, so entries past the fifth loop must match too.
  EXPECT_EQ(memcmp(&one, &two, sizeof(one)), 0);
  // Hop and gather are both 1 in the context, yet without a grid every run stays on source 0,
  // going forward.
  for (uint32_t j = 0; j <= 5; ++j) {
    EXPECT_EQ(one.run_source[j], 0u);
    EXPECT_EQ(one.run_dir[j], 1.0f);
    EXPECT_EQ(one.gather_count[j], 0);
    EXPECT_EQ(one.gather_factor[j], 1.0f);
  }
  // The setting is in degrees, the result in radians; 3.1416 lies just above pi, which leaves room
  // for rounding.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_LE(std::fabs(one.loops[i].sway), 30.0f * 3.1416f / 180.0f);
}

TEST(CableLayoutCable, UnboundedCountsConvertCleanly) {
  Along a(1e7f, 1e-5f);
  a.ctx.grip_min = 50.0f, a.ctx.grip_max = 50.0f;
  CableLoopLayout out;
  // The length is 1e12 cable radii, so a count taken from it would pass the 32-bit limit of about
  // 4.3e9 unless it is capped before conversion. The wrap ends at exactly 160 points.
  CablePlan dangling = Plan(0.0f, 1e7f, 1e-5f, 0, 0.0f, 1);
  dangling.dangles = 1;  // one wrap of c / pitch turns
  const uint32_t n = CableBuilder_layout_cable(&a.ctx, &dangling, &out);
  EXPECT_EQ(out.runs[0].points_end, 160u);
  EXPECT_GT(n, 0u);
  CablePlan wild = Plan(0.0f, 1e7f, 1e-5f, 3, 1e7f, 2);
  wild.turns = 1e30f;
  EXPECT_GT(CableBuilder_layout_cable(&a.ctx, &wild, &out), 0u);
  // Three loops may take up to 94 points each, against 62 in the 32-loop plan, even with 1e30
  // turns asked.
  for (uint32_t j = 0; j < 3; ++j) EXPECT_LE(out.loops[j].points, 94u);
}

}  // namespace
}  // namespace brim
