// Hold sampling, list append (also onto itself and past the stack stage) and
// the pin nudges against smoothstep weights worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_holds/cable_wrap_holds.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

TEST(CableWrapHoldsSample, ClampsAtTheEndsAndInterpolatesInside) {
  CableWrapHolds h{};
  const float arc[4] = {0.1f, 0.2f, 0.2f, 0.4f};
  const float off[12] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 5, 0, -1};
  ASSERT_TRUE(CableWrap_holds_add(&h, 0, arc, off, 4, 0, 0));
  const float one_arc[1] = {0.3f}, one_off[3] = {7, 8, 9};
  ASSERT_TRUE(CableWrap_holds_add(&h, 0, one_arc, one_off, 1, 0, 0));
  struct Row {
    uint64_t item;
    float s, x, z;
  } rows[] = {{0, 0.0f, 1, 0},  {0, 0.1f, 1, 0},     {0, 0.15f, 1.5f, 0}, {0, 0.2f, 3, 0},
              {0, 0.3f, 4, -0.5f}, {0, 0.4f, 5, -1}, {0, 9.0f, 5, -1},    {1, 0.0f, 7, 9}, {1, 1.0f, 7, 9}};
  for (const Row& r : rows) {
    float o[3];
    CableWrap_holds_sample(&h, r.item, r.s, o);
    EXPECT_FLOAT_EQ(o[0], r.x) << r.item << " at " << r.s;
    EXPECT_FLOAT_EQ(o[2], r.z) << r.item << " at " << r.s;
  }
  CableWrap_holds_free(&h);
}

TEST(CableWrapHoldsAppend, CopiesEveryItemAlsoOntoItselfAndPastTheStage) {
  CableWrapHolds h{};
  std::vector<float> arc(300), off(900);
  for (int i = 0; i < 300; ++i) {
    arc[i] = float(i);
    off[3 * i + 1] = float(i) * 0.5f;
  }
  ASSERT_TRUE(CableWrap_holds_add(&h, 3, arc.data(), off.data(), 300, 1, 0.25f));  // past the stack stage
  ASSERT_TRUE(CableWrap_holds_add(&h, 5, arc.data(), off.data(), 2, 0, 0.5f));
  ASSERT_TRUE(CableWrap_holds_append(&h, &h));
  ASSERT_EQ(h.count, 4u);
  ASSERT_EQ(h.sample_count, 604u);
  EXPECT_EQ(h.curve[2], 3u);
  EXPECT_EQ(h.kind[2], 1);
  EXPECT_EQ(h.falloff[3], 0.5f);
  EXPECT_EQ(h.first[3], 602u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(h.sample_offset[3 * (302 + i) + 1], float(i) * 0.5f);
  CableWrapHolds copy{};
  {
    test::HeapFailScope fail(1);  // the heap stage of the long item
    EXPECT_FALSE(CableWrap_holds_append(&copy, &h));
    EXPECT_TRUE(fail.refused());
  }
  EXPECT_EQ(copy.count, 0u);
  CableWrap_holds_free(&copy);
  CableWrap_holds_free(&h);
}

// One cable along x, 100 points 0.01 apart, radius 0.005: the reach is
// max(4 x 0.005, 0.03) = 0.03.
struct NudgeCable {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapHolds h{};
  NudgeCable() {
    s.line({0, 0, 0}, 100, 0.01f, 0.005f);
    s.attrs();
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  }
  ~NudgeCable() {
    CableWrap_holds_free(&h);
    CableWrap_curves_free(&v);
  }
  float z(int p) const { return s.c.positions.z.data[p]; }
};

double Weight(double d) {
  const double x = d / 0.03;
  return d < 0.03 ? 1.0 - x * x * (3 - 2 * x) : 0.0;
}

TEST(CableWrapNudges, OneSampleSpreadsBySmoothstepAndItemsAdd) {
  NudgeCable t;
  const float arc[1] = {0.5f}, off[3] = {0, 0, 0.01f};
  ASSERT_TRUE(CableWrap_holds_add(&t.h, 0, arc, off, 1, 0, 0));
  ASSERT_TRUE(CableWrap_holds_add(&t.h, 0, arc, off, 1, 0, 0));
  CableWrap_apply_nudges(&t.s.c, &t.v, &t.h);
  for (int p = 40; p <= 60; ++p) {
    const double d = std::fabs(double(t.v.arc_length[p]) - 0.5);
    EXPECT_NEAR(t.z(p), 2 * 0.01 * Weight(d), 1e-6) << p;
  }
  EXPECT_EQ(t.s.c.positions.y.data[50], 0.0f);
}

TEST(CableWrapNudges, StrongestWeightedSampleWins) {
  NudgeCable t;
  const float arc[2] = {0.49f, 0.51f}, off[6] = {0, 0, 0.01f, 0, 0, 0.03f};
  ASSERT_TRUE(CableWrap_holds_add(&t.h, 0, arc, off, 2, 0, 0));
  CableWrap_apply_nudges(&t.s.c, &t.v, &t.h);
  // At 0.49 the near sample (0.01 x 1) beats the far one (0.03 x w(0.02));
  // at 0.50 the larger offset wins at equal weights.
  EXPECT_NEAR(t.z(49), 0.01, 1e-6);
  EXPECT_NEAR(t.z(50), 0.03 * Weight(0.01), 1e-6);
  EXPECT_NEAR(t.z(51), 0.03, 1e-6);
  EXPECT_EQ(t.z(45), 0.0f);  // 0.04 from the first sample
}

}  // namespace
}  // namespace brim
