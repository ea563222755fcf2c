// The effective settings: each key's default for a value that is not
// finite, its clamp, the ordered ranges and the count cap, as one table.
#include <gtest/gtest.h>

#include <cmath>

#include "cables/along_records/cable_along_records.h"

namespace brim {
namespace {

// Feeds raw settings through CableAlong_effective_settings and compares the result exactly, in two
// stages. The table stage starts each row from freshly initialised settings and overwrites a
// single float key, so no row affects another. The second stage sets whole ranges and the integer
// counts together, because their results depend on a partner value or do not fit the float table.
TEST(CableAlongSettings, DefaultsClampsAndOrder) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop write and read back whichever float key the row names.
    float CablesSectionSettings::*key;
    float in;
    float want;
  };
  using S = CablesSectionSettings;
  // Infinity takes the default, not the nearest limit: coil gives 0 for infinity but 12 for 20.
  // Likewise loop_length gives 1 for NaN but 0.001 for 0.
  const Case cases[] = {
      {"together NaN", &S::together, NAN, 0.0f},      {"together 2", &S::together, 2.0f, 1.0f},
      {"coil inf", &S::coil, INFINITY, 0.0f},         {"coil 20", &S::coil, 20.0f, 12.0f},
      {"gather -1", &S::gather, -1.0f, 0.0f},         {"hop 0.4", &S::hop, 0.4f, 0.4f},
      {"reach NaN", &S::reach, NAN, 0.12f},           {"reach 1e9", &S::reach, 1e9f, 100.0f},
      {"radius NaN", &S::radius_range_min, NAN, 0.01f}, {"radius 0", &S::radius_range_min, 0.0f, 1e-5f},
      {"length -inf", &S::length_range_min, -INFINITY, 0.1f}, {"turns 1e6", &S::turns, 1e6f, 500.0f},
      {"hang NaN", &S::hang, NAN, 0.0f},              {"loop_length 0", &S::loop_length, 0.0f, 0.001f},
      {"loop_length NaN", &S::loop_length, NAN, 1.0f}, {"density -3", &S::density, -3.0f, 0.0f},
      {"grip 60", &S::grip_range_min, 60.0f, 50.0f},  {"slack NaN", &S::slack_range_min, NAN, 0.1f},
      {"wander 5", &S::wander, 5.0f, 1.0f},           {"mess NaN", &S::mess, NAN, 0.0f},
      {"clump -2", &S::clump, -2.0f, 0.0f},           {"dangle 0.5", &S::dangle, 0.5f, 0.5f},
      {"cross inf", &S::cross, INFINITY, 0.0f},
  };
  for (const Case& c : cases) {
    CablesSectionSettings in;
    CablesSectionSettings_init(&in);
    in.radius_range_max = 1.0f, in.length_range_max = 1.0f, in.grip_range_max = 1.0f, in.slack_range_max = 1.0f;
    in.cover_range_max = 1.0f;
    in.*c.key = c.in;
    const CablesSectionSettings out = CableAlong_effective_settings(in);
    // NaN equals nothing, so a NaN that leaked through would fail here too.
    EXPECT_EQ(out.*c.key, c.want) << c.name;
  }
  CablesSectionSettings in;
  CablesSectionSettings_init(&in);
  // Reversed cover ends are swapped, 0.8 and 0.2 becoming 0.2 and 0.8, whereas a low radius
  // maximum is raised to its minimum.
  in.cover_range_min = 0.8f, in.cover_range_max = 0.2f;
  in.radius_range_min = 0.05f, in.radius_range_max = 0.01f;  // below the minimum: the minimum
  in.grip_range_min = 2.0f, in.grip_range_max = NAN;          // NaN: the minimum
  in.slack_range_min = 1.0f, in.slack_range_max = 30.0f;
  in.max_count = 200000;
  in.count = 7;
  CablesSectionSettings out = CableAlong_effective_settings(in);
  EXPECT_EQ(out.cover_range_min, 0.2f);
  EXPECT_EQ(out.cover_range_max, 0.8f);
  EXPECT_EQ(out.radius_range_max, 0.05f);
  EXPECT_EQ(out.grip_range_max, 2.0f);
  EXPECT_EQ(out.slack_range_max, 20.0f);
  EXPECT_EQ(out.max_count, 100000);
  EXPECT_EQ(out.count, 7);
  // Each cover end has its own default, giving the full range 0 to 1.
  in.cover_range_min = NAN, in.cover_range_max = NAN;
  out = CableAlong_effective_settings(in);
  EXPECT_EQ(out.cover_range_min, 0.0f);
  EXPECT_EQ(out.cover_range_max, 1.0f);
}

}  // namespace
}  // namespace brim
