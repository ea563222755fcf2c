// The settle line: pins at a spacing, the sag's closed form and scipy's
// catenary, resting on the ground, the stacking and its 8-radius limit,
// the flags it never moves, and the short stiff cable whose pass count
// would overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "cables/run/cable_run.h"
#include "cables/settle/cable_settle.h"
#include "cables/support/cable_section_strands.h"

namespace brim {
namespace {

using test::CableLine;
using test::CableSectionRecord;
using test::CableStrands;

SettleSectionSettings Settle(const std::string& keys) {
  return CableSectionRecord<SettleSectionSettings>("settle: " + keys);
}

CableScene Ground(float height) {
  CableScene scene;
  CableScene_init(&scene);
  scene.up[0] = 0, scene.up[1] = 1, scene.up[2] = 0;
  scene.ground_on = 1;
  scene.ground_height = height;
  return scene;
}

TEST(CableSettle, PinsEverySpacingAndTheEnd) {
  CableStrands s;
  s.add(CableLine({0, 2, 0}, {10, 2, 0}, 20));  // points every 0.5
  s.prepare(0.01f);
  // Base cables come with pinned ends; drop them so the walk alone decides.
  for (uint64_t k = 0; k < 21; ++k) s.view().pin[k] = 0.0f;
  const SettleSectionSettings st = Settle("pin_spacing=2; pin_random=0; slack=0; rest=0");
  ASSERT_EQ(CableSettle_run_section(&s.c, &st, nullptr), 1);
  const CableAttrView v = s.view();
  for (uint64_t k = 0; k < 21; ++k) EXPECT_EQ(v.pin[k], k % 4 == 0 ? 1.0f : 0.0f) << k;
}

// The middle point's drop of a 1 m span with `slack`, slack_random 0.
float MiddleSag(float slack) {
  CableStrands s;
  s.add(CableLine({0, 5, 0}, {1, 5, 0}, 40));
  s.prepare(0.01f);
  const SettleSectionSettings st = Settle("slack=" + std::to_string(slack) + "; slack_random=0; rest=0");
  EXPECT_EQ(CableSettle_run_section(&s.c, &st, nullptr), 1);
  EXPECT_EQ(s.point(0)[1], 5.0f);  // the pinned ends stay
  EXPECT_EQ(s.point(40)[1], 5.0f);
  return 5.0f - s.point(20)[1];
}

TEST(CableSettle, SagOfASpanIsItsClosedForm) {
  EXPECT_NEAR(MiddleSag(0.05f), std::sqrt(0.01875), 1e-5);
  EXPECT_EQ(MiddleSag(0.0f), 0.0f);
}

TEST(CableSettle, SagFollowsScipysCatenary) {
  std::ifstream in(BRIM_CABLES_TEST_DIR "/settle/oracle/catenary_reference.txt");
  ASSERT_TRUE(in.good());
  float slack = 0;
  double sag = 0;
  int rows = 0;
  while (in >> slack >> sag) {
    const double ours = MiddleSag(slack);
    // The parabola's length matches the catenary's to first order in the
    // slack, so the match loosens as it grows.
    EXPECT_NEAR(ours / sag, 1.0, slack <= 0.05f ? 0.02 : 0.03) << slack;
    ++rows;
  }
  EXPECT_EQ(rows, 7);
}

TEST(CableSettle, ACableUnderTheGroundRisesToOneRadius) {
  CableStrands s;
  s.add(CableLine({0, -0.5f, 0}, {3, -0.5f, 0}, 30));
  s.prepare(0.02f);
  const CableScene scene = Ground(0.0f);
  const SettleSectionSettings st = Settle("slack=0; stiffness=8");
  ASSERT_EQ(CableSettle_run_section(&s.c, &st, &scene), 1);
  EXPECT_EQ(s.point(0)[1], -0.5f);  // pins stay
  EXPECT_EQ(s.point(30)[1], -0.5f);
  for (uint64_t k = 1; k < 30; ++k) EXPECT_NEAR(s.point(k)[1], 0.02f, 1e-6) << k;
}

TEST(CableSettle, FlaggedCablesNeverMove) {
  for (int64_t flag : {kCableFlagHidden, kCableFlagRigid, kCableFlagNoLayer}) {
    CableStrands s;
    s.add(CableLine({0, -0.5f, 0}, {3, -0.5f, 0}, 30));
    s.prepare(0.02f);
    s.view().flags[0] |= flag;
    const CableScene scene = Ground(0.0f);
    const SettleSectionSettings st = Settle("slack=0.05; wobble=2");
    ASSERT_EQ(CableSettle_run_section(&s.c, &st, &scene), 1);
    for (uint64_t k = 0; k <= 30; ++k) EXPECT_EQ(s.point(k)[1], -0.5f) << flag;
  }
}

// Cable a (radius ra, resting on the ground along x) and cable b (radius
// rb, on the ground along z) crossing it at x = 1.
struct Crossing {
  CableStrands s;
  Crossing(float ra, float rb) {
    s.add(CableLine({0, ra, 0}, {2, ra, 0}, 20));
    s.add(CableLine({1, rb, -1}, {1, rb, 1}, 20));
    EXPECT_EQ(CableBuilder_prepare_base_curves(&s.c, ra, 0.0f, 0, 0, 0, 0), 1);
    for (uint64_t k = 21; k < 42; ++k) s.c.radius.data[k] = rb;
  }
};

TEST(CableSettle, StackingLiftsACrossingCableOntoTheOneBelow) {
  Crossing x(0.02f, 0.02f);
  const CableScene scene = Ground(0.0f);
  const SettleSectionSettings st = Settle("slack=0; stack=1");
  ASSERT_EQ(CableSettle_run_section(&x.s.c, &st, &scene), 1);
  // Cable a rests first; b's middle point (k = 31) rides over it.
  EXPECT_NEAR(x.s.point(31)[1], 0.02f + 0.02f + 0.02f, 1e-5);
  EXPECT_NEAR(x.s.point(10)[1], 0.02f, 1e-6);
  // Far from the crossing b stays on the ground.
  EXPECT_NEAR(x.s.point(23)[1], 0.02f, 1e-6);
}

TEST(CableSettle, ALiftOfEightRadiiIsRefusedAndRestOffStacksNothing) {
  {
    // b is thin: clearing a (0.1 radius) would take 10 of b's radii.
    Crossing x(0.1f, 0.01f);
    const CableScene scene = Ground(0.0f);
    const SettleSectionSettings st = Settle("slack=0; stack=1");
    ASSERT_EQ(CableSettle_run_section(&x.s.c, &st, &scene), 1);
    EXPECT_NEAR(x.s.point(31)[1], 0.01f, 1e-6);
  }
  {
    Crossing x(0.02f, 0.02f);
    const CableScene scene = Ground(0.0f);
    const SettleSectionSettings st = Settle("slack=0; stack=1; rest=0");
    ASSERT_EQ(CableSettle_run_section(&x.s.c, &st, &scene), 1);
    EXPECT_NEAR(x.s.point(31)[1], 0.02f, 1e-7);
  }
}

TEST(CableSettle, ShortStiffCableUnderTheGroundStaysFinite) {
  // 1e-7 long: the smoothing's pass count is clamped before it becomes an
  // integer (float-cast-overflow checks this file under the sanitizers).
  CableStrands s;
  s.add({{0, -1, 0}, {0.5e-7f, -1, 0}, {1e-7f, -1, 0}});
  s.prepare(0.01f);
  s.view().pin[0] = 0.0f;
  s.view().pin[2] = 0.0f;
  const CableScene scene = Ground(0.0f);
  const SettleSectionSettings st = Settle("stiffness=400");
  ASSERT_EQ(CableSettle_run_section(&s.c, &st, &scene), 1);
  for (uint64_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(std::isfinite(s.point(k)[1]));
    EXPECT_NEAR(s.point(k)[1], 0.01f, 1e-6);
  }
}

TEST(CableSettle, EmptySetAndNullInput) {
  CableStrands s;
  const SettleSectionSettings st = Settle("");
  EXPECT_EQ(CableSettle_run_section(&s.c, &st, nullptr), 1);
  EXPECT_EQ(CableSettle_run_section(nullptr, &st, nullptr), 0);
  EXPECT_EQ(CableSettle_run_section(&s.c, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace brim
