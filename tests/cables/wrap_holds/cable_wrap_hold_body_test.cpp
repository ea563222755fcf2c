// The hold pass on one cable against smoothstep blends worked by hand: held
// stretches, the fade on either side, a blend between two anchors, pinned
// points, the 512-item chain limit, the ground lift and a refused block.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_holds/cable_wrap_holds.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

// Smoothstep with the input clamped first. Outside 0 to 1 the cubic runs away: x = 2 would give 4
// x (3 - 4) = -4 and so a fade of 5, where a point beyond the falloff must get a fade of 0.
double Ss(double x) {
  x = std::fmin(1.0, std::fmax(0.0, x));
  return x * x * (3 - 2 * x);
}

// One cable along x, 100 points 0.01 apart at z = 1, radius 0.005, no pins.
struct HoldCable {
  WrapSet s;
  CableWrapCurves v{};
  std::vector<int32_t> head{-1};
  CableWrapHolds h{};
  CableScene scene{};
  CableWrapRings rings{};
  HoldCable() {
    s.line({0, 0, 1}, 100, 0.01f, 0.005f);
    CableAttrView a = s.attrs();
    for (int i = 0; i < 100; ++i) a.pin[i] = 0.0f;
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    // The list borrows this one-entry head table, so curve 0 is the one valid curve index for
    // Item.
    h.head = head.data();
    CableScene_init(&scene);
  }
  ~HoldCable() {
    CableWrap_holds_free(&h);
    CableWrap_curves_free(&v);
  }
  // Both samples carry the same z offset, so the stretch from a0 to a1 shifts by a constant dz.
  void Item(float a0, float a1, float dz, float falloff, uint8_t kind = 0) {
    const float arc[2] = {a0, a1}, off[6] = {0, 0, dz, 0, 0, dz};
    ASSERT_TRUE(CableWrap_holds_add(&h, 0, arc, off, 2, kind, falloff));
  }
  void Run(float base, bool ground = false) {
    const uint32_t list[1] = {0};
    scene.ground_on = ground;
    CableWrapHoldContext ctx{&s.c, &v, &h, list, 1, &scene, {0, 0, 1}, base, &rings, 0};
    CableWrap_hold_body(&ctx, 0, 0, 1);
  }
  double dz(int p) const { return double(s.c.positions.z.data[p]) - 1.0; }
  double arc(int p) const { return v.arc_length[p]; }
};

TEST(CableWrapHoldBody, HeldStretchMovesAndTheSidesFadeOverTheFalloff) {
  HoldCable t;
  t.Item(0.4f, 0.6f, 0.01f, 0.1f);
  t.Run(0.05f);
  for (int p = 0; p < 100; ++p) {
    double want = 0.01;
    // Point 35 is 0.05 before the stretch, half the falloff: Ss(0.5) = 0.5, so it moves by 0.005.
    if (t.arc(p) < 0.4 - 1e-6) want = 0.01 * (1 - Ss((0.4 - t.arc(p)) / 0.1));
    if (t.arc(p) > 0.6 + 1e-6) want = 0.01 * (1 - Ss((t.arc(p) - 0.6) / 0.1));
    EXPECT_NEAR(t.dz(p), want, 2e-6) << p;
  }
}

TEST(CableWrapHoldBody, FreePointsBetweenAnchorsBlendByTheirPlace) {
  HoldCable t;
  t.Item(0.2f, 0.3f, 0.01f, 1.0f);
  t.Item(0.5f, 0.6f, 0.03f, 1.0f);
  t.Run(0.05f);
  for (int p = 31; p < 50; ++p) {
    // Points 30 and 50 are the facing ends of the two held stretches. At point 40, l = r = 0.1, so
    // the blend is 0.02 and the nearer fade 1 - Ss(0.1) = 0.972, which gives 0.01944.
    const double l = t.arc(p) - t.arc(30), r = t.arc(50) - t.arc(p);
    const double fade = std::fmax(1 - Ss(l / 1.0), 1 - Ss(r / 1.0));
    EXPECT_NEAR(t.dz(p), (0.01 + Ss(l / (l + r)) * 0.02) * fade, 2e-6) << p;
  }
}

TEST(CableWrapHoldBody, PinnedPointsStayAndAnchorTheFade) {
  HoldCable t;
  t.v.attrs.pin[50] = 1.0f;
  t.Item(0.4f, 0.6f, 0.01f, 0.1f);
  t.Run(0.05f);
  EXPECT_EQ(t.dz(50), 0.0);
  // Held points beside the pin keep the full offset; the pin does not pull them back.
  EXPECT_NEAR(t.dz(45), 0.01, 1e-6);
  EXPECT_NEAR(t.dz(55), 0.01, 1e-6);
}

TEST(CableWrapHoldBody, OnlyTheNewest512ItemsOfAChainCount) {
  HoldCable t;
  // Each item covers a single point, so the 600 items fall into two groups that can be told apart:
  // the 88 beyond the limit would show at point 10.
  for (int i = 0; i < 88; ++i) t.Item(0.095f, 0.105f, 0.01f, 0.01f);   // oldest: point 10
  for (int i = 0; i < 512; ++i) t.Item(0.895f, 0.905f, 0.02f, 0.01f);  // newest: point 90
  t.Run(0.01f);
  EXPECT_EQ(t.dz(10), 0.0);
  EXPECT_NEAR(t.dz(90), 0.02, 1e-6);
}

TEST(CableWrapHoldBody, GroundLiftsMovedPointsToTheirRadius) {
  HoldCable t;
  // The offset alone would take z from 1 to -0.1, below the ground. Point 0 lies 0.4 from the
  // stretch, past the falloff of 0.1, and stays.
  t.Item(0.4f, 0.6f, -1.1f, 0.1f);
  t.Run(0.05f, true);
  EXPECT_NEAR(t.s.c.positions.z.data[50], 0.005, 1e-6);
  EXPECT_NEAR(t.s.c.positions.z.data[0], 1.0, 1e-6);
}

TEST(CableWrapHoldBody, ARefusedWorkBlockLeavesTheCurve) {
  HoldCable t;
  t.Item(0.4f, 0.6f, 0.01f, 0.1f);
  // The scope starts after Item has done its own allocations, so the refusal falls inside Run.
  test::HeapFailScope fail(1);
  t.Run(0.05f);
  EXPECT_TRUE(fail.refused());
  for (int p = 0; p < 100; ++p) EXPECT_EQ(t.dz(p), 0.0);
}

}  // namespace
}  // namespace brim
