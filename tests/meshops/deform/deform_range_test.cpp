// The axis interval a deformer works over.
#include <gtest/gtest.h>

#include "meshops/deform/deform.h"

namespace brim::test {
namespace {

// A table of boxes and options is run through MeshOps_deform_range on each axis in turn, and the
// start, end and inverse length it writes are checked with the value it returns.
struct RangeCase {
  const char* name;
  float lo, hi;  // the box along the axis
  bool with_options;
  DeformRangeOptions options;
  float start, end, inverse;
};

TEST(DeformRange, PicksThePartOfTheAxisTheOptionsAskFor) {
  const RangeCase cases[] = {
      {"whole", 0, 4, false, {}, 0, 4, 0.25f},
      {"middle_half", 0, 4, true, {0.25f, 0.75f, 0}, 1, 3, 0.5f},
      {"fractions_in_any_order", 0, 4, true, {0.75f, 0.25f, 0}, 1, 3, 0.5f},
      {"clamped_fractions", 0, 4, true, {-1.0f, 2.0f, 0}, 0, 4, 0.25f},
      {"reversed_runs_down", 0, 4, true, {0.25f, 0.75f, 1}, 3, 1, -0.5f},
      {"flat_box", 5, 5, false, {}, 5, 5, 1e20f},
      {"empty_part_counts_as_upward", 0, 4, true, {0.5f, 0.5f, 1}, 2, 2, 1e20f},
  };
  for (const RangeCase& c : cases) {
    for (uint32_t axis = 0; axis < 3; ++axis) {
      Bounds box{{-9, -9, -9}, {9, 9, 9}};
      // The other axes keep -9 to 9, so reading the wrong one gives other numbers. For 0 to 4 with
      // fractions 0.25 and 0.75 the result is 1, 3 and 1 / 2 = 0.5.
      Bounds_set(box, int(axis), c.lo);
      Bounds_set(box, 3 + int(axis), c.hi);
      float s = -1, e = -1, inv = -1;
      const float r = MeshOps_deform_range(box, axis, c.with_options ? &c.options : nullptr, &s, &e, &inv);
      EXPECT_EQ(s, c.start) << c.name;
      EXPECT_EQ(e, c.end) << c.name;
      EXPECT_FLOAT_EQ(inv, c.inverse) << c.name;
      EXPECT_EQ(r, inv) << c.name;
    }
  }
}

}  // namespace
}  // namespace brim::test
