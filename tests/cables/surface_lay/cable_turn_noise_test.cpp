// The heading change per step: the coil's closed form without wander, its
// three-radii cap, the wander's bound, and the faint wobble.
#include <gtest/gtest.h>

#include <cmath>

#include "cables/cables_section/cable_cables_section.h"
#include "cables/surface_lay/cable_surface_lay.h"

namespace brim {
namespace {

struct NoiseCase {
  CablesSectionSettings st;
  CableSurfaceContext ctx{};
  CableLayout layout{};
  NoiseCase(float wander, float turn_rate, float radius, float step, float sign) {
    CableCables_settings_init(&st);
    st.wander = wander;
    // Points at this object's own st, so a test may still change st after construction, but a
    // copied NoiseCase would keep pointing at the first one's settings.
    ctx.settings = &st;
    layout.radius = radius;
    layout.step = step;
    layout.turn_rate = turn_rate;
    layout.turn_sign = sign;
    layout.key = 0x1234567ull;
  }
};

TEST(CableTurnNoise, CoilWithoutWanderTurnsAtItsRateUnderTheCap) {
  const float pi = 3.14159265f;
  struct Case {
    float rate, radius, step, sign;
  } cases[] = {{1.0f, 0.01f, 0.02f, 1.0f}, {2.0f, 0.01f, 0.005f, -1.0f}, {1000.0f, 0.01f, 0.02f, 1.0f},
               {50.0f, 0.02f, 0.05f, -1.0f}};
  for (const Case& c : cases) {
    NoiseCase s(0.0f, c.rate, c.radius, c.step, c.sign);
    // The smaller of the cap and the coil rate, times sign and step. Rate 1 at radius 0.01 gives
    // min(33.3, 6.28) * 0.02 = 0.126; rate 1000 meets the cap and gives 0.667.
    const float expected = std::fmin(1.0f / (3.0f * c.radius), 2.0f * pi * c.rate) * c.sign * c.step;
    for (int i = 0; i < 200; ++i) {
      const float turn = CableBuilder_turn_noise(&s.ctx, &s.layout, float(i) * c.step);
      EXPECT_NEAR(turn, expected, 1e-6f * std::fabs(expected)) << c.rate;
      // Turning by step / (3 radius) per step follows a circle of three cable radii, the tightest
      // bend allowed.
      EXPECT_LE(std::fabs(turn), c.step / (3.0f * c.radius) * (1 + 1e-6f));
    }
  }
}

TEST(CableTurnNoise, WanderStaysWithinItsBoundAndVaries) {
  NoiseCase s(0.5f, 0.0f, 0.01f, 0.03f, 1.0f);
  s.st.wander_scale = 0.4f;
  // Grows with wander and step and shrinks with wander_scale; here it is 0.0975 per step.
  const float bound = 2.6f * 0.5f * 0.03f / 0.4f;
  float lo = 1e9f, hi = -1e9f;
  for (int i = 0; i < 2000; ++i) {
    const float turn = CableBuilder_turn_noise(&s.ctx, &s.layout, float(i) * 0.03f);
    EXPECT_LE(std::fabs(turn), bound);
    lo = std::fmin(lo, turn);
    hi = std::fmax(hi, turn);
  }
  // Together with the next check this needs swings past 0.029 both ways, so a constant or
  // one-sided turn fails.
  EXPECT_LT(lo, -0.3f * bound);
  EXPECT_GT(hi, 0.3f * bound);
}

TEST(CableTurnNoise, WithoutTurnsOrWanderACableStillWobbles) {
  // A NaN wander has to stay within the same limits as zero; a NaN turn would fail the comparison
  // below.
  for (const float wander : {0.0f, NAN}) {
    NoiseCase s(wander, 0.0f, 0.01f, 0.025f, 1.0f);
    float largest = 0;
    for (int i = 0; i < 2000; ++i) {
      const float turn = CableBuilder_turn_noise(&s.ctx, &s.layout, float(i) * 0.025f);
      EXPECT_LE(std::fabs(turn), 0.008f);
      largest = std::fmax(largest, std::fabs(turn));
    }
    // The wobble must exceed 0.002 at least once, so a turn of zero throughout fails.
    EXPECT_GT(largest, 0.002f);
  }
}

}  // namespace
}  // namespace brim
