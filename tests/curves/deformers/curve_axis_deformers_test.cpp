// Bend, twist, taper and warp of curve sets against closed forms.
#include <gtest/gtest.h>

#include <cmath>

#include "curves/arc_length/arc_length.h"
#include "curves/deformers/curve_deformers.h"
#include "curves/deformers/curve_deform_fixtures.h"

namespace brim::test {
namespace {

// Kept in double so that the expected values carry less rounding error than the float results they
// are compared with.
constexpr double kPi = 3.14159265358979323846;
// The range is given as fractions of the extent along the axis, followed by the clamp flag: here
// the full extent, unclamped.
const DeformRange kWhole{0.0f, 1.0f, 0};
const Vec3 kOrigin{0, 0, 0};

TEST(CurveDeformBend, FullTurnClosesALineIntoACircleOfItsLength) {
  const float length = 6.0f;
  OwnedCurves c{Line({0, 0, 0}, {length, 0, 0}, 64)};
  Curves_bend_ex(c.get(), 0, 1, 360.0f, kWhole, kOrigin, 0, 0, 0, kOrigin);
  // The line becomes the whole circumference, so the radius is 6 / (2 pi), about 0.955. The circle
  // touches the line at its start and is centred at (0, -radius).
  const double radius = length / (2.0 * kPi);
  for (const Vec3& p : Points(c.get())) {
    EXPECT_NEAR(std::hypot(p.x - 0.0, p.y + radius), radius, 1e-4);
    EXPECT_NEAR(p.z, 0.0f, 0.0f);
  }
  ExpectNear(P(c.get(), 64), P(c.get(), 0), 1e-4f);
  // The arc between neighbours keeps the spacing of the line.
  const Vec3 a = P(c.get(), 10), b = P(c.get(), 11);
  // Neighbours lie 1/64 of a turn apart, so their straight distance is the chord 2 r sin(pi / 64),
  // about 0.0937, just under the line's spacing of 0.09375.
  EXPECT_NEAR(Vec3_distance(a, b), 2.0 * radius * std::sin(kPi / 64.0), 1e-5);
}

TEST(CurveDeformBend, ClampFlattensPointsOutsideTheRangeOntoItsEndPlanes) {
  // A line along x from 0 to 4 lifted by 0.5 off the pivot line, range 1..3.
  OwnedCurves c{Line({0, 0.5f, 0}, {4, 0.5f, 0}, 8)};
  const float angle = 90.0f;
  // The extent along x is 4, so the fractions 0.25 and 0.75 put the range at 1 and 3.
  Curves_bend_ex(c.get(), 0, 1, angle, DeformRange{0.25f, 0.75f, 1}, kOrigin, 0, 0, 0, kOrigin);
  // The range is 2 long and turns by a quarter, which gives a radius of 2 / (pi / 2), about 1.273.
  // The line lies 0.5 further out and so follows a circle of radius 1.773.
  const double rs = 1.0, theta = kPi / 2.0, radius = 2.0 / theta;
  for (int i = 0; i <= 8; ++i) {
    const double x = 0.5 * i, r = 0.5 + radius;
    double t = (x - rs) / 2.0;
    // Holding t within 0 and 1 is what pins the outer points. At x = 0 the raw value is -0.5 and
    // becomes 0; at x = 4 it is 1.5 and becomes 1, so the last points all land where x = 3 does.
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const Vec3 p = P(c.get(), i);
    EXPECT_NEAR(p.x, r * std::sin(t * theta) + rs, 1e-5) << i;
    EXPECT_NEAR(p.y, r * std::cos(t * theta) - radius, 1e-5) << i;
  }
  // Before the range: the direction coordinate kept, the bend coordinate on rs.
  ExpectNear(P(c.get(), 0), Vec3{1.0f, 0.5f, 0}, 1e-6f);
  ExpectNear(P(c.get(), 1), Vec3{1.0f, 0.5f, 0}, 1e-6f);
}

TEST(CurveDeformBend, UnclampedRangeCarriesTheFarPartFurtherRoundTheCircle) {
  OwnedCurves c{Line({0, 0, 0}, {4, 0, 0}, 8)};
  // The range covers x from 0 to 2 and has the clamp off, so x = 4 has t = 2 and turns by twice
  // the 90 degrees.
  Curves_bend_ex(c.get(), 0, 1, 90.0f, DeformRange{0.0f, 0.5f, 0}, kOrigin, 0, 0, 0, kOrigin);
  // The far end reaches 180 degrees on the circle of radius 2 / (pi / 2).
  const double radius = 2.0 / (kPi / 2.0);
  ExpectNear(P(c.get(), 8), Vec3{0.0f, static_cast<float>(-2.0 * radius), 0}, 1e-5f);
}

// The expected outcome of one pair of axis arguments: which coordinates may change and which one,
// off the plane of the bend, must be kept.
struct AxisCase {
  int32_t bend, direction;
  int changed_a, changed_e, kept;
};

TEST(CurveDeformBend, AxisArgumentsAreCappedAndTheDirectionMovesOffTheBendAxis) {
  // An index outside 0 to 2 acts as 2, as -1 and 7 show. A direction equal to the bend axis
  // becomes 1 in both cases where that happens, (0, 0) and (2, 2).
  const AxisCase cases[] = {{0, 0, 0, 1, 2}, {2, 2, 2, 1, 0}, {-1, 0, 2, 0, 1}, {1, 7, 1, 2, 0}, {0, 2, 0, 2, 1}};
  for (const AxisCase& k : cases) {
    OwnedCurves c{{{{0.1f, 0.2f, 0.3f}, {1.1f, 1.3f, 1.7f}, {2.3f, 2.9f, 2.2f}}}};
    const std::vector<Vec3> before = Points(c.get());
    Curves_bend_ex(c.get(), k.bend, k.direction, 60.0f, kWhole, Vec3{0.5f, 0.5f, 0.5f}, 0, 0, 0, kOrigin);
    auto comp = [](Vec3 v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); };
    // The last point has the largest x, y and z of the three, so it gets the full 60 degrees
    // whichever axis is bent.
    const Vec3 last = P(c.get(), 2);
    EXPECT_EQ(comp(last, k.kept), comp(before[2], k.kept)) << k.bend << " " << k.direction;
    EXPECT_NE(comp(last, k.changed_e), comp(before[2], k.changed_e)) << k.bend << " " << k.direction;
  }
}

TEST(CurveDeformBend, ReversedRangeFractionsActLikeOrderedOnes) {
  OwnedCurves a{Line({0, 0.3f, 0}, {4, 0.3f, 0}, 8)}, b{Line({0, 0.3f, 0}, {4, 0.3f, 0}, 8)};
  Curves_bend_ex(a.get(), 0, 1, 70.0f, DeformRange{0.75f, 0.25f, 1}, kOrigin, 0, 0, 0, kOrigin);
  Curves_bend_ex(b.get(), 0, 1, 70.0f, DeformRange{0.25f, 0.75f, 1}, kOrigin, 0, 0, 0, kOrigin);
  // The tolerance is zero: the fractions have to be put in order before anything is derived from
  // them, so both runs do the same arithmetic.
  for (int i = 0; i <= 8; ++i) ExpectNear(P(a.get(), i), P(b.get(), i), 0.0f);
}

TEST(CurveDeformBend, PerCurveBendsEachCurveInItsOwnBox) {
  // The two lines differ in place and in length, 2 against 4, so bending them in one common box
  // would give other angles than bending each by itself.
  const CurveSpec low = Line({0, 0, 0}, {2, 0, 0}, 4), high = Line({5, 3, 0}, {9, 3, 0}, 4);
  OwnedCurves both{low, high}, one{low}, two{high};
  Curves_bend_ex(both.get(), 0, 1, 90.0f, kWhole, kOrigin, 1, 1, 0, kOrigin);
  Curves_bend_ex(one.get(), 0, 1, 90.0f, kWhole, kOrigin, 1, 0, 0, kOrigin);
  Curves_bend_ex(two.get(), 0, 1, 90.0f, kWhole, kOrigin, 1, 0, 0, kOrigin);
  for (int i = 0; i < 5; ++i) {
    ExpectNear(P(both.get(), i), P(one.get(), i), 0.0f);
    // Each line has five points, so the second curve starts at index 5.
    ExpectNear(P(both.get(), 5 + i), P(two.get(), i), 0.0f);
  }
}

TEST(CurveDeformBend, MirrorFlipsTheAngleBelowTheReference) {
  // Two copies of one line, one above and one below y = 0, per curve.
  OwnedCurves c{Line({0, 1, 0}, {2, 1, 0}, 4), Line({0, -1, 0}, {2, -1, 0}, 4)};
  Curves_bend_ex(c.get(), 0, 1, 90.0f, kWhole, kOrigin, 1, 1, 1, kOrigin);
  // Each curve bends about its own line; the lower one bends the other way.
  EXPECT_LT(P(c.get(), 4).y, 1.0f);
  EXPECT_GT(P(c.get(), 9).y, -1.0f);
  // The two curves mirror each other about y = 0, so the drop of one end must equal the rise of
  // the other.
  EXPECT_NEAR(P(c.get(), 4).y - 1.0f, -(P(c.get(), 9).y + 1.0f), 1e-6f);
}

TEST(CurveDeformBend, CurvesSharingAnIdStayJoinedAfterAPerCurveBend) {
  OwnedCurves c{Line({0, 0, 0}, {2, 0, 0}, 4), Line({2, 0, 0}, {2, 3, 0}, 4)};
  // Point 4 ends the first curve and point 5 starts the second, both at (2, 0, 0). Each curve is
  // bent in its own box, so only the shared id brings them back to exactly one place.
  ShareId(c.get(), 4, 5);
  Curves_bend_ex(c.get(), 0, 1, 80.0f, kWhole, kOrigin, 1, 1, 0, kOrigin);
  ExpectNear(P(c.get(), 4), P(c.get(), 5), 0.0f);
}

TEST(CurveDeformTwist, QuarterTurnAboutYTakesXOntoZ) {
  const Vec3 pivot{2, 3, 4};
  OwnedCurves c{{{{2, 1, 4}, {3, 3, 4}}}};
  // The angle grows along y from 0 at y = 1 to 90 degrees at y = 3. The second point lies +1 in x
  // from the pivot, and the quarter turn makes that +1 in z, giving (2, 3, 5).
  Curves_twist_ex(c.get(), 1, 90.0f, kWhole, pivot, 0, 0, 0, kOrigin);
  ExpectNear(P(c.get(), 0), Vec3{2, 1, 4}, 0.0f);
  ExpectNear(P(c.get(), 1), Vec3{2, 3, 5}, 1e-6f);
}

TEST(CurveDeformTwist, QuarterTurnAboutZIsCounterClockwiseFromAbove) {
  OwnedCurves c{{{{1, 0, 0}, {1, 0, 2}}}};
  // Both points lie at (1, 0) seen along z. The one at z = 0 gets no angle and stays, while the
  // one at z = 2 gets the full quarter turn.
  Curves_twist_ex(c.get(), 2, 90.0f, kWhole, kOrigin, 0, 0, 0, kOrigin);
  ExpectNear(P(c.get(), 0), Vec3{1, 0, 0}, 0.0f);
  ExpectNear(P(c.get(), 1), Vec3{0, 1, 2}, 1e-6f);
}

TEST(CurveDeformTaper, EndScaleZeroCollapsesTheFarSectionOntoThePivotLine) {
  const Vec3 pivot{0.5f, -0.25f, 0};
  OwnedCurves c{{{{1, 1, 0}, {-1, 2, 1}, {3, -2, 2}}}};
  // The scale runs from 1 at z = 0 to 0 at z = 2. At z = 1 it is 0.5, so x goes to 0.5 - 1.5 * 0.5
  // = -0.25 and y to -0.25 + 2.25 * 0.5 = 0.875. The z values are kept.
  Curves_taper_ex(c.get(), 2, 0.0f, kWhole, pivot, 0, 0, 0, kOrigin);
  ExpectNear(P(c.get(), 0), Vec3{1, 1, 0}, 0.0f);
  // Half way the section is halved about the pivot.
  ExpectNear(P(c.get(), 1), Vec3{-0.25f, 0.875f, 1}, 1e-6f);
  ExpectNear(P(c.get(), 2), Vec3{0.5f, -0.25f, 2}, 1e-6f);
}

TEST(CurveDeformTaper, MirroredSideOfATaperTo1p5TapersTo0p5) {
  OwnedCurves c{Line({0, 1, 0}, {4, 1, 0}, 4), Line({0, -1, 0}, {4, -1, 0}, 4)};
  // Axis x, cross axes (y, z): mirror compares along y.
  Curves_taper_ex(c.get(), 0, 1.5f, kWhole, kOrigin, 0, 1, 1, kOrigin);
  EXPECT_NEAR(P(c.get(), 4).y, 1.5f, 1e-6f);
  // On the mirrored side the change of scale is reversed: 1 + 0.5 becomes 1 - 0.5, so y = -1 ends
  // at -0.5.
  EXPECT_NEAR(P(c.get(), 9).y, -0.5f, 1e-6f);
}

TEST(CurveDeformTaper, EndScaleOneLeavesTheSetAndItsCacheAlone) {
  OwnedCurves c{Line({0, 1, 0}, {4, 1, 0}, 4)};
  // Builds the cache first, so that its survival can be checked. A scale of 1 moves no point, and
  // the lengths it holds stay true.
  ASSERT_NE(Curves_arc_length_cache(c.get()), nullptr);
  const std::vector<Vec3> before = Points(c.get());
  Curves_taper_ex(c.get(), 0, 1.0f, kWhole, kOrigin, 0, 0, 0, kOrigin);
  EXPECT_NE(c->arc_length_cache, nullptr);
  for (int i = 0; i <= 4; ++i) ExpectNear(P(c.get(), i), before[i], 0.0f);
  // Any other scale releases the cache before moving points.
  Curves_taper_ex(c.get(), 0, 2.0f, kWhole, kOrigin, 0, 0, 0, kOrigin);
  EXPECT_EQ(c->arc_length_cache, nullptr);
}

TEST(CurveDeformWarp, FrequencyZeroChangesNothing) {
  OwnedCurves c{Line({0, 0, 0}, {3, 1, 2}, 6)};
  const std::vector<Vec3> before = Points(c.get());
  // At phase 0.25 the sine is 1, so a frequency of zero would still shift the line by the full 100
  // if it only entered the formula. It has to switch the warp off, for the whole set and per curve
  // alike.
  Curves_warp_ex(c.get(), 0, 1, 100.0f, 0.0f, 0.25f, kWhole, kOrigin, 0, 0, 0, kOrigin);
  Curves_warp_ex(c.get(), 0, 1, 100.0f, 0.0f, 0.25f, kWhole, kOrigin, 0, 1, 0, kOrigin);
  for (size_t i = 0; i < before.size(); ++i) ExpectNear(P(c.get(), i), before[i], 0.0f);
}

TEST(CurveDeformWarp, ClampHoldsTheEndDisplacementBeyondTheRange) {
  OwnedCurves c{Line({0, 0, 0}, {4, 0, 0}, 8)};
  const float amp = 0.5f, freq = 1.25f, phase = 0.1f;
  Curves_warp_ex(c.get(), 0, 2, amp, freq, phase, DeformRange{0.25f, 0.75f, 1}, kOrigin, 0, 0, 0, kOrigin);
  // At phase 0.1 the start is 0.5 sin(0.2 pi), about 0.294. The end, at 1.35 turns, is about
  // 0.405. Points before x = 1 and beyond x = 3 keep these values.
  const double start = amp * std::sin(2 * kPi * phase), end = amp * std::sin(2 * kPi * (freq + phase));
  for (int i = 0; i <= 8; ++i) {
    const double x = 0.5 * i;
    double t = (x - 1.0) / 2.0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    EXPECT_NEAR(P(c.get(), i).z, amp * std::sin(2 * kPi * (freq * t + phase)), 1e-5) << i;
    EXPECT_EQ(P(c.get(), i).y, 0.0f);
  }
  EXPECT_NEAR(P(c.get(), 0).z, start, 1e-5);
  EXPECT_NEAR(P(c.get(), 8).z, end, 1e-5);
}

TEST(CurveDeformWarp, DisplacementAlongTheAxisItselfMovesOnlyThatCoordinate) {
  OwnedCurves c{Line({0, 1, 2}, {4, 1, 2}, 4)};
  Curves_warp_ex(c.get(), 0, 0, 0.1f, 1.0f, 0.25f, kWhole, kOrigin, 0, 0, 0, kOrigin);
  for (int i = 0; i <= 4; ++i) {
    EXPECT_EQ(P(c.get(), i).y, 1.0f);
    EXPECT_EQ(P(c.get(), i).z, 2.0f);
    // Phase 0.25 turns the sine into a cosine, so x becomes 0.1, 1, 1.9, 3, 4.1. The wave is taken
    // at the coordinate each point had before it moved.
    EXPECT_NEAR(P(c.get(), i).x, i + 0.1 * std::cos(2 * kPi * i / 4.0), 1e-5);
  }
}

// Two curves whose shared id holds points that are not yet together: the
// welding deformers bring them together, taper does not.
TEST(CurveDeformWeld, WeldingDeformersJoinSharedIdsAndTaperDoesNot) {
  auto make = [](OwnedCurves* c) {
    Curves_free(c->get());
    BuildCurves(c->get(), {Line({0, 0, 0}, {2, 0, 1}, 2), Line({2.5f, 0.5f, 1}, {2, 3, 2}, 2)});
    // Point 2 at (2, 0, 1) and point 3 at (2.5, 0.5, 1) share an id while about 0.7 apart, so a
    // deformer that does not weld leaves a clear gap.
    ShareId(c->get(), 2, 3);
  };
  {
    OwnedCurves c;
    make(&c);
    Curves_twist_ex(c.get(), 2, 30.0f, kWhole, kOrigin, 0, 0, 0, kOrigin);
    ExpectNear(P(c.get(), 2), P(c.get(), 3), 0.0f);
  }
  {
    OwnedCurves c;
    make(&c);
    Curves_warp_ex(c.get(), 2, 1, 0.2f, 1.0f, 0.0f, kWhole, kOrigin, 0, 1, 0, kOrigin);
    ExpectNear(P(c.get(), 2), P(c.get(), 3), 0.0f);
  }
  {
    OwnedCurves c;
    make(&c);
    Curves_taper_ex(c.get(), 2, 0.5f, kWhole, kOrigin, 0, 0, 0, kOrigin);
    // Both points lie half way along z, where the scale is 0.75. The gap shrinks from about 0.707
    // to 0.53, which is well over the limit.
    EXPECT_GT(Vec3_distance(P(c.get(), 2), P(c.get(), 3)), 0.1f);
  }
}

}  // namespace
}  // namespace brim::test
