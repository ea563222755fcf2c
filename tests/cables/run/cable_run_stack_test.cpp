// The stack line's tube keys as the run reads them, parsed from script text
// so that every spelling the parser accepts (inf, 1e30) reaches the
// conversions; run under UBSan these would trap if they overflowed.
#include <gtest/gtest.h>

#include <cmath>

#include "cables/run/cable_run.h"

namespace brim {
namespace {

// Copies each parsed line over the one before, so the last line's record remains. The context must
// point to a CableSectionValues.
int keep_last(const CableSectionValues* v, int, void* context) {
  *static_cast<CableSectionValues*>(context) = *v;
  // Lets the parser go on, which the two-line case below relies on.
  return 1;
}

// Takes script text down the path of parsing and then conversion. The record is set to the stack
// defaults first, so it is valid even if the callback is never called.
CableTubeOptions options_of(const char* script) {
  CableSectionValues stack;
  CableSectionValues_init(&stack, kCableSectionStack);
  EXPECT_EQ(CableScript_parse(script, nullptr, 0, keep_last, &stack), 1);
  CableTubeOptions o;
  CableRun_tube_options(&stack, &o);
  return o;
}

// The same options struct has two sets of defaults, and this pins both so that a change to one is
// not carried into the other unnoticed.
TEST(CableRunStack, DefaultsDifferFromAnEntryWithoutOptions) {
  CableTubeOptions none;
  CableWrap_tube_options_init(&none);
  EXPECT_EQ(none.face_budget, 300000);
  EXPECT_EQ(none.uv_uniform, 0);
  CableTubeOptions run = options_of("stack:");
  EXPECT_EQ(run.face_budget, 0);  // read by the tube builder as 8,000,000
  EXPECT_EQ(run.uv_uniform, 1);
  EXPECT_EQ(run.sides_min, 5);
  EXPECT_EQ(run.sides_max, 24);
  EXPECT_EQ(run.divisions_min, 12);
  EXPECT_EQ(run.divisions_max, 24);
  EXPECT_EQ(run.caps, 1);
  EXPECT_FLOAT_EQ(run.rib_spacing, 0.7f);
  EXPECT_EQ(run.radius_scale, 1.0f);
}

// Converting a float outside int's range is undefined in C++, so the bounds have to be applied
// while the value is still a float.
TEST(CableRunStack, IntegerKeysClampBeforeTheyConvert) {
  struct Case {
    const char* script;
    int sides_min, sides_max, divisions_min, divisions_max, caps, uv_mode, face_budget;
  };
  // Sides are held to 3..96, divisions to 3..180, caps to 0..2, uv_mode to 0..1 and the budget to
  // 0..1000000000. A pair is also put in order: 200 10 becomes 96 10 and then 10 96. Sides round
  // to nearest, so 6.5 and 7.4 both give 7.
  const Case cases[] = {
      {"stack: sides=2 40", 3, 40, 12, 24, 1, 0, 0},
      {"stack: sides=200 10", 10, 96, 12, 24, 1, 0, 0},
      {"stack: sides=inf -inf", 3, 96, 12, 24, 1, 0, 0},
      {"stack: sides=6.5 7.4; divisions=1 1e30", 7, 7, 3, 180, 1, 0, 0},
      {"stack: caps=-1e30; uv_mode=inf", 5, 24, 12, 24, 0, 1, 0},
      {"stack: caps=7; uv_mode=-3", 5, 24, 12, 24, 2, 0, 0},
      {"stack: face_budget=1e30", 5, 24, 12, 24, 1, 0, 1000000000},
      {"stack: face_budget=inf", 5, 24, 12, 24, 1, 0, 1000000000},
      {"stack: face_budget=9000000", 5, 24, 12, 24, 1, 0, 9000000},
      {"stack: face_budget=-5", 5, 24, 12, 24, 1, 0, 0},
      {"stack: caps=3\nstack: uv_mode=1", 5, 24, 12, 24, 1, 1, 0},  // the last line wins wholly
  };
  for (const Case& c : cases) {
    CableTubeOptions o = options_of(c.script);
    EXPECT_EQ(o.sides_min, c.sides_min) << c.script;
    EXPECT_EQ(o.sides_max, c.sides_max) << c.script;
    EXPECT_EQ(o.divisions_min, c.divisions_min) << c.script;
    EXPECT_EQ(o.divisions_max, c.divisions_max) << c.script;
    EXPECT_EQ(o.caps, c.caps) << c.script;
    EXPECT_EQ(o.uv_mode, c.uv_mode) << c.script;
    EXPECT_EQ(o.face_budget, c.face_budget) << c.script;
  }
}

TEST(CableRunStack, ClampedIntegersHandleEveryFloat) {
  EXPECT_EQ(CableRun_clamped_int(INFINITY, 0, 13), 13);
  EXPECT_EQ(CableRun_clamped_int(-INFINITY, 0, 13), 0);
  // NaN fails every comparison, so it needs a defined result: the lower bound.
  EXPECT_EQ(CableRun_clamped_int(NAN, 0, 13), 0);
  // This form cuts the fraction off, while the round form below takes 4.5 up to 5.
  EXPECT_EQ(CableRun_clamped_int(4.9f, 0, 13), 4);
  EXPECT_EQ(CableRun_clamped_round(4.5f, 0, 13), 5);
  EXPECT_EQ(CableRun_clamped_int(1e30f, 0, 4), 4);
}

}  // namespace
}  // namespace brim
