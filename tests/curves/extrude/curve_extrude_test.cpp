// Extrude: curves grown from points along frame directions, and their ties.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../curve_network_fixtures.h"
#include "../curves_fixtures.h"
#include "curves/extrude/curve_extrude.h"

namespace brim {
namespace {

using test::OwnedCurves;
using test::CurvePoints;
using test::ExpectNear;
using test::P;

// Both length limits get the same value, so the length does not depend on the seed. The null
// selection grows a curve from each source point, and tests override single fields afterwards.
CurvesExtrudeOptions Options(float length, int32_t direction, int32_t segments) {
  return CurvesExtrudeOptions{length, length, direction, segments, 0, 0.0f, 0, nullptr, nullptr, nullptr};
}

TEST(CurvesExtrude, SegmentsZeroOneAndFour) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}};
  for (int32_t segments : {0, 1, 4}) {
    OwnedCurves out;
    const CurvesExtrudeOptions o = Options(2.0f, 2, segments);  // along the normal, +y on this line
    Curves_extrude(c.get(), &o, out.get());
    // Zero segments acts as one, giving two points per grown curve; four segments give five.
    const uint64_t m = segments == 4 ? 5 : 2;
    ASSERT_EQ(Curves_curve_count(out.get()), 3u);
    ASSERT_EQ(Curves_point_count(out.get()), 3 * m);
    // Grown curves follow each other in source point order, m points each, so point i of curve g
    // sits at g * m + i. With four segments the heights are 0, 0.5, 1, 1.5 and 2.
    for (uint64_t g = 0; g < 3; ++g)
      for (uint64_t i = 0; i < m; ++i) ExpectNear(P(out.get(), g * m + i), {float(g), 2.0f * i / (m - 1), 0});
  }
}

TEST(CurvesExtrude, TangentModeGrowsAlongTheLine) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves out;
  const CurvesExtrudeOptions o = Options(1.0f, 0, 1);
  Curves_extrude(c.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 4u);
  // Each grown curve has a base and a tip, so indices 1 and 3 are the tips of the first and second
  // one.
  ExpectNear(P(out.get(), 1), {1, 0, 0});
  ExpectNear(P(out.get(), 3), {2, 0, 0});
}

TEST(CurvesExtrude, AngleTurnsTheNormalAboutTheTangent) {
  // A quarter turn of N = +y about T = +x is +z.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves out;
  CurvesExtrudeOptions o = Options(1.0f, 2, 1);
  o.angle = 90.0f;
  Curves_extrude(c.get(), &o, out.get());
  ExpectNear(P(out.get(), 1), {0, 0, 1});
}

TEST(CurvesExtrude, OnePointCurveFallbacksPerMode) {
  // Offsets expected when a point has no neighbours to take a frame from, indexed by direction:
  // mode 0 falls back to +x, 1 to +z and 2 to +y.
  const Vec3 want[3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  for (int32_t mode = 0; mode < 3; ++mode) {
    // A tilted curve before the lone point must not lend it a frame.
    OwnedCurves c{{{{0, 0, 0}, {0, 1, 1}, {1, 2, 0}}}, {{{5, 5, 5}}}};
    OwnedCurves out;
    // Selections hold point indices over the whole set. The first curve takes 0 to 2, so 3 is the
    // lone point.
    const int32_t sel[1] = {3};
    // Borrows the stack array, so it must not be freed and sel has to outlive the extrude call.
    IntArray s{const_cast<int32_t*>(sel), 1, 1};
    CurvesExtrudeOptions o = Options(1.0f, mode, 1);
    o.selection = &s;
    Curves_extrude(c.get(), &o, out.get());
    ASSERT_EQ(Curves_point_count(out.get()), 2u) << mode;
    ExpectNear(P(out.get(), 1), Vec3_add(Vec3{5, 5, 5}, want[mode]));
  }
}

TEST(CurvesExtrude, SelectionOutOfRangeGivesNothing) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  // One index lies past the two points and one below zero. Both are dropped rather than clamped or
  // wrapped, which leaves no curve at all.
  const int32_t sel[2] = {7, -1};
  IntArray s{const_cast<int32_t*>(sel), 2, 2};
  CurvesExtrudeOptions o = Options(1.0f, 0, 1);
  o.selection = &s;
  OwnedCurves out;
  Curves_extrude(c.get(), &o, out.get());
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
}

// Measures the drawn length of each grown curve. This relies on the single segment set here: curve
// g is then just points 2g and 2g + 1, and their distance is its length.
std::vector<float> Lengths(const Curves* src, int32_t seed, float lo, float hi) {
  CurvesExtrudeOptions o = Options(lo, 2, 1);
  o.length_max = hi;
  o.seed = seed;
  OwnedCurves out;
  Curves_extrude(src, &o, out.get());
  std::vector<float> l;
  for (uint64_t g = 0; g < Curves_curve_count(out.get()); ++g)
    l.push_back(Vec3_length(Vec3_sub(P(out.get(), 2 * g + 1), P(out.get(), 2 * g))));
  return l;
}

TEST(CurvesExtrude, EqualAndDifferentLengthsPerSeed) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}};
  for (float l : Lengths(c.get(), 3, 1.5f, 1.5f)) EXPECT_FLOAT_EQ(l, 1.5f);
  // With equal limits the seed must have no influence, so the lists from two seeds match exactly.
  EXPECT_EQ(Lengths(c.get(), 3, 1.5f, 1.5f), Lengths(c.get(), 9, 1.5f, 1.5f));
  const std::vector<float> a = Lengths(c.get(), 3, 1.0f, 2.0f);
  EXPECT_EQ(a, Lengths(c.get(), 3, 1.0f, 2.0f));
  EXPECT_NE(a, Lengths(c.get(), 4, 1.0f, 2.0f));
  for (float l : a) {
    EXPECT_GE(l, 1.0f);
    // The small slack covers rounding, as the length is measured back from stored float positions.
    EXPECT_LT(l, 2.0f + 1e-6f);
  }
}

TEST(CurvesExtrude, ConnectSkipsTheClosingPair) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, 1}};
  CurvesExtrudeOptions o = Options(1.0f, 2, 1);
  o.connect = 1;
  OwnedCurves out;
  Curves_extrude(c.get(), &o, out.get());
  // One segment has two levels, base and tip, and the open run of four points has three
  // neighbouring pairs, so 3 x 2 ties join the 4 grown curves. Tying the closing pair as well
  // would give 12 curves instead of 10.
  ASSERT_EQ(Curves_curve_count(out.get()), 4u + 3u * 2u);
  ASSERT_EQ(Curves_point_count(out.get()), 8u + 12u);
  // Tie of level 1 between the first two points joins their grown tips.
  ExpectNear(P(out.get(), 8 + 2), P(out.get(), 1));
  // Ties come after the 8 grown points with two points each: level 0 of the first pair takes 8 and
  // 9, level 1 takes 10 and 11. Point 3 is the tip of the second grown curve.
  ExpectNear(P(out.get(), 8 + 3), P(out.get(), 3));
}

TEST(CurvesExtrude, PointsPastTheInt32OffsetsGiveAnEmptyResult) {
  // 2 x (2^30 + 1) points is past 2^31 - 1; so is a single grown curve of
  // 2^31 points.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  for (int32_t segments : {1 << 30, 0x7fffffff}) {
    OwnedCurves out;
    const CurvesExtrudeOptions o = Options(1.0f, 2, segments);
    Curves_extrude(c.get(), &o, out.get());
    EXPECT_EQ(Curves_point_count(out.get()), 0u) << segments;
    EXPECT_EQ(Curves_curve_count(out.get()), 0u);
  }
}

TEST(CurvesExtrude, InPlaceReadsACopy) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  const CurvesExtrudeOptions o = Options(1.0f, 2, 1);
  // Source and target are the same set, so both source points must be read before the result
  // replaces them. The second one, (1, 0, 0), is still needed for the last tip at (1, 1, 0).
  Curves_extrude(c.get(), &o, c.get());
  ASSERT_EQ(Curves_point_count(c.get()), 4u);
  ExpectNear(P(c.get(), 3), {1, 1, 0});
}

}  // namespace
}  // namespace brim
