// A laid cable's hanging stretches: the counts the line's hang and loop
// length give, the cross cable's one span, the 32 cap, and the order,
// spacing and bounds every span list keeps.
#include <gtest/gtest.h>

#include <cmath>

#include "cables/cables_section/cable_cables_section.h"
#include "cables/surface_stack/cable_surface_stack.h"

namespace brim {
namespace {

// Both limits are inclusive and hold for all 39 keys tried on a row, so least equal to most means
// the key must not change the count.
struct Case {
  const char* name;
  float length, radius, hang, loop_length, sway;
  uint32_t points;
  uint8_t cross, plugged;
  uint32_t least, most;
};

TEST(CableSpansOfCable, CountsAndBounds) {
  const Case cases[] = {
      {"one loop", 1.0f, 0.01f, 0.3f, 1.5f, 8.0f, 60, 0, 0, 1, 1},
      {"hang below 8 r", 1.0f, 0.01f, 0.008f, 1.5f, 8.0f, 60, 0, 0, 0, 0},
      {"no hang", 1.0f, 0.01f, 0.0f, 1.5f, 8.0f, 60, 0, 0, 0, 0},
      {"plugged", 1.0f, 0.01f, 0.5f, 0.2f, 8.0f, 60, 0, 1, 0, 0},
      {"five points", 1.0f, 0.01f, 0.5f, 0.2f, 8.0f, 5, 0, 0, 0, 0},
      {"32 cap", 100.0f, 0.01f, 1.0f, 0.01f, 8.0f, 4000, 0, 0, 20, 32},
      {"tiny loops", 1.0f, 0.01f, 1.0f, 1e-3f, 8.0f, 200, 0, 0, 1, 32},
      {"far", 100000.0f, 1e-5f, 1.0f, 0.001f, 8.0f, 4096, 0, 0, 1, 32},
      {"cross", 1.0f, 0.01f, 0.0f, 1.5f, 0.0f, 10, 1, 0, 1, 1},
      {"short cross", 1.0f, 0.01f, 0.0f, 1.5f, 0.0f, 5, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CablesSectionSettings st;
    CableCables_settings_init(&st);
    st.sway = c.sway;
    CableSurfaceContext ctx{};
    ctx.settings = &st;
    ctx.hang = c.hang;
    ctx.loop_length = c.loop_length;
    ctx.slack_min = 0.15f;
    ctx.slack_max = 0.8f;
    // Multiplying by an odd constant maps distinct keys to distinct 64-bit values, so a row is
    // tried with 39 different layouts keys.
    for (uint64_t key = 1; key < 40; ++key) {
      CableLayout l{};
      l.length = c.length;
      l.radius = c.radius;
      l.point_count = c.points;
      l.step = c.length / float(c.points - 1);
      l.cross = c.cross;
      l.plugged = c.plugged;
      l.key = key * 0x9E3779B97F4A7C15ull;
      CableSpanRange spans[kCableMaxSpans];
      const uint32_t m = CableBuilder_cable_spans(&ctx, &l, spans);
      ASSERT_GE(m, c.least) << c.name;
      ASSERT_LE(m, c.most) << c.name;
      uint32_t previous_last = 0;
      for (uint32_t j = 0; j < m; ++j) {
        // Starting from 0 lets the first span begin at the cable's first point. Equality is
        // allowed, so neighbouring spans may share an end point but not overlap.
        EXPECT_GE(spans[j].first, previous_last) << c.name;
        // Four steps is the shortest span accepted, which means five points counting both ends.
        EXPECT_GE(spans[j].last, spans[j].first + 4) << c.name;
        EXPECT_LT(spans[j].last, c.points) << c.name;
        EXPECT_GE(spans[j].slack, 0.15f) << c.name;
        EXPECT_LE(spans[j].slack, 0.8f) << c.name;
        // The setting is in degrees and the span's sway in radians: 8 degrees allow about 0.1396
        // either way. The 1e-6 absorbs float rounding.
        EXPECT_LE(std::fabs(spans[j].sway), c.sway * 3.14159265f / 180.0f + 1e-6f) << c.name;
        previous_last = spans[j].last;
      }
      if (c.cross && m == 1) {
        EXPECT_EQ(spans[0].first, 0u);
        EXPECT_EQ(spans[0].last, c.points - 1);
        EXPECT_EQ(spans[0].sway, 0.0f);
      }
      // One loop of the whole hanging length: its points cover hang x L.
      if (c.least == 1 && c.most == 1 && !c.cross) {
        // With 60 points the step is 1/59, about 0.0169, and 0.3 of the length is 17.7 steps. Two
        // steps of tolerance therefore accept spans of 16 to 19 steps.
        EXPECT_NEAR(float(spans[0].last - spans[0].first) * l.step, c.hang * c.length, 2.0f * l.step) << c.name;
      }
      // The same inputs give the same spans.
      CableSpanRange again[kCableMaxSpans];
      // Repeatability matters because the spans depend on the key: a second call must not pick up
      // state left by the first.
      ASSERT_EQ(CableBuilder_cable_spans(&ctx, &l, again), m);
      for (uint32_t j = 0; j < m; ++j) {
        EXPECT_EQ(again[j].first, spans[j].first);
        EXPECT_EQ(again[j].slack, spans[j].slack);
      }
    }
  }
}

}  // namespace
}  // namespace brim
