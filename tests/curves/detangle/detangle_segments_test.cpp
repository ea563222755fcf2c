// The detangle segment set and the shape stage.
#include <gtest/gtest.h>

#include <cmath>

#include "curves/curves_fixtures.h"
#include "curves/detangle/detangle_internal.h"

namespace brim {
namespace {

using test::CurveSpec;
using test::OwnedCurves;

// One curve with the set it should build. The closing ends are compared only when segments is
// above zero, so the one-point cases leave them at 0.
struct CountCase {
  const char* name;
  CurveSpec curve;
  int32_t callback_mode;
  uint64_t segments;
  uint64_t bends;
  uint32_t closing_p0;  // first end of the last segment (when there is one)
  uint32_t closing_p1;
};

class DetangleSegmentCounts : public ::testing::TestWithParam<CountCase> {};

// Each set holds a single curve, so entry 1 of the per-curve offset tables is the end of that
// curve's range and must equal the total count.
TEST_P(DetangleSegmentCounts, CountsSegmentsAndBendsPerCurveKind) {
  const CountCase& c = GetParam();
  OwnedCurves set({c.curve});
  DetangleSegments s;
  ASSERT_EQ(DetangleSegments_build(set.get(), c.callback_mode, &s), 1);
  EXPECT_EQ(s.segment_count, c.segments);
  EXPECT_EQ(s.bend_count, c.bends);
  EXPECT_EQ(s.curve_first_segment[1], c.segments);
  EXPECT_EQ(s.curve_first_bend[1], c.bends);
  // The counts are unsigned: with no segments, the index c.segments - 1 would wrap to a huge
  // value.
  if (c.segments) {
    EXPECT_EQ(s.segments[c.segments - 1].p0, c.closing_p0);
    EXPECT_EQ(s.segments[c.segments - 1].p1, c.closing_p1);
    EXPECT_EQ(s.segments[c.segments - 1].local, c.segments - 1);
  }
  DetangleSegments_free(&s);
}

// Corners of a unit square in order, so neighbouring corners, D and A included, are exactly 1
// apart.
const Vec3 A{0, 0, 0}, B{1, 0, 0}, C{1, 1, 0}, D{0, 1, 0};

// An open curve of n points gives n - 1 segments and a closed one gives n, the last running back
// to point 0. Bends need three points, so the closed pair has segments 0-1 and 1-0 but no bend.
// For A B C D A closed, the plain mode keeps all five points and ends with 4-0, while callback
// mode drops the repeat and ends with 3-0. An open curve keeps its repeated point in callback mode
// too.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DetangleSegmentCounts,
    ::testing::Values(CountCase{"one_point", {{A}, 0}, 0, 0, 0, 0, 0},
                      CountCase{"one_point_closed", {{A}, 1}, 0, 0, 0, 0, 0},
                      CountCase{"two_points_open", {{A, B}, 0}, 0, 1, 0, 0, 1},
                      CountCase{"two_points_closed", {{A, B}, 1}, 0, 2, 0, 1, 0},
                      CountCase{"three_points_open", {{A, B, C}, 0}, 0, 2, 1, 1, 2},
                      CountCase{"three_points_closed", {{A, B, C}, 1}, 0, 3, 3, 2, 0},
                      CountCase{"repeated_closing_point_kept", {{A, B, C, D, A}, 1}, 0, 5, 5, 4, 0},
                      CountCase{"repeated_closing_point_callback", {{A, B, C, D, A}, 1}, 1, 4, 4, 3, 0},
                      CountCase{"repeated_point_open_callback", {{A, B, C, A}, 0}, 1, 3, 2, 2, 3}),
    [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

// Points are numbered across the whole set: 0 to 2, then 3, then 4 and 5. Radius 1 therefore
// belongs to B, the far end of segment 0, and radius 4 to the start of segment 2. The lone point 3
// has no segment, so offsets 1 and 2 are both 2.
TEST(DetangleSegments, RecordsRestLengthsArcStartsAndRadii) {
  OwnedCurves set({{{A, B, C}, 0}, {{D}, 0}, {{A, Vec3{0, 0, 3}}, 0}});
  set->radius.data[1] = 0.5f;
  set->radius.data[4] = 2.0f;
  DetangleSegments s;
  ASSERT_EQ(DetangleSegments_build(set.get(), 0, &s), 1);
  ASSERT_EQ(s.segment_count, 3u);
  EXPECT_FLOAT_EQ(s.segments[1].arc_start, 1.0f);
  EXPECT_FLOAT_EQ(s.segments[1].length, 1.0f);
  EXPECT_FLOAT_EQ(s.segments[0].r1, 0.5f);
  EXPECT_FLOAT_EQ(s.segments[2].length, 3.0f);
  EXPECT_EQ(s.segments[2].curve, 2u);
  EXPECT_EQ(s.curve_first_segment[1], 2u);
  EXPECT_EQ(s.curve_first_segment[2], 2u);
  EXPECT_FLOAT_EQ(s.max_radius, 2.0f);
  DetangleSegments_free(&s);
}

TEST(DetangleSegments, RadiusBeyondTheChannelCountsAsZero) {
  OwnedCurves set({{{A, B}, 0}});
  // Leaves a radius for point 0 only, while both positions remain.
  PodArray_truncate(AsPod(&set->radius), 1);
  DetangleSegments s;
  ASSERT_EQ(DetangleSegments_build(set.get(), 0, &s), 1);
  EXPECT_FLOAT_EQ(s.segments[0].r0, 1.0f);
  EXPECT_FLOAT_EQ(s.segments[0].r1, 0.0f);
  DetangleSegments_free(&s);
}

// The mobility-weighted projection: a fixed end stays, the free one takes the
// whole correction; equal mobilities share it.
TEST(DetangleShape, DistanceConstraintSharesByMobility) {
  float x[2] = {0, 2}, y[2] = {0, 0}, z[2] = {0, 0};
  const float fixed_free[2] = {0.0f, 1.0f};
  // The length is 2 against a rest length of 1, so the free end moves by the full excess of 1.
  Detangle_distance_constraint(x, y, z, fixed_free, 0, 1, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(x[0], 0.0f);
  EXPECT_FLOAT_EQ(x[1], 1.0f);
  float x2[2] = {0, 2};
  const float both[2] = {1.0f, 1.0f};
  // Strength 0.5 corrects half of the excess of 1, and equal mobilities split that 0.5 into 0.25
  // per end.
  Detangle_distance_constraint(x2, y, z, both, 0, 1, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(x2[0], 0.25f);
  EXPECT_FLOAT_EQ(x2[1], 1.75f);
  float x3[2] = {0, 2};
  const float none[2] = {0.0f, 0.0f};
  // With both mobilities at zero there is no weight to share the correction by, so nothing may
  // move.
  Detangle_distance_constraint(x3, y, z, none, 0, 1, 1.0f, 1.0f);
  EXPECT_EQ(x3[1], 2.0f);
  Detangle_distance_constraint(x3, y, z, both, 0, 1, 0.0f, 1.0f);  // zero rest length
  EXPECT_EQ(x3[1], 2.0f);
}

TEST(DetangleShape, FreeCurveIsDrawnBackAndPinnedCurveKeepsItsCentroid) {
  OwnedCurves rest({{{A, B, C}, 0}, {{A, B, C}, 0}});
  OwnedCurves work;
  ASSERT_EQ(Curves_copy(rest.get(), work.get()), 1);
  for (uint64_t i = 0; i < 6; ++i) work->positions.z.data[i] += 1.0f;  // drift of 1 along z
  // Point 4 is the middle of the second curve; this one value below 1 is enough to exempt the
  // whole curve from the pull back.
  const float mobility[6] = {1, 1, 1, 1, 0.5f, 1};
  DetangleSegments s;
  ASSERT_EQ(DetangleSegments_build(rest.get(), 0, &s), 1);
  // The last factor is 0.1, so a drift of 1 shrinks to 0.9 in one pass. The drift is a pure shift,
  // which leaves lengths and bends at rest and makes this pull the only effect on z.
  DetangleShapeJob job{work.get(), rest.get(), &s, mobility, nullptr, 1.0f, 1.0f, 0.2f * 0.5f};
  Detangle_shape_pass(&job, 0, 0, 2);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(work->positions.z.data[i], 0.9f) << i;
  for (uint64_t i = 3; i < 6; ++i) EXPECT_FLOAT_EQ(work->positions.z.data[i], 1.0f) << i;
  DetangleSegments_free(&s);
}

TEST(DetangleShape, LengthsAndBendsMoveTowardsRest) {
  OwnedCurves rest({{{A, B, Vec3{2, 0, 0}}, 0}});
  OwnedCurves work;
  ASSERT_EQ(Curves_copy(rest.get(), work.get()), 1);
  work->positions.x.data[2] = 3.0f;
  const float mobility[3] = {0, 1, 1};
  DetangleSegments s;
  ASSERT_EQ(DetangleSegments_build(rest.get(), 0, &s), 1);
  DetangleShapeJob job{work.get(), rest.get(), &s, mobility, nullptr, 1.0f, 1.0f, 0.0f};
  // Correcting one segment disturbs its neighbour through the shared point, so the pass is
  // repeated until both settle. Fixed point 0 anchors the result at 0, 1, 2.
  for (int k = 0; k < 20; ++k) Detangle_shape_pass(&job, 0, 0, 1);
  EXPECT_NEAR(work->positions.x.data[1], 1.0f, 1e-5f);
  EXPECT_NEAR(work->positions.x.data[2], 2.0f, 1e-5f);
  EXPECT_EQ(work->positions.x.data[0], 0.0f);
  DetangleSegments_free(&s);
}

}  // namespace
}  // namespace brim
