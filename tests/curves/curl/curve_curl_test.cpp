// Curl: coils around curves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../curve_network_fixtures.h"
#include "../curves_fixtures.h"
#include "curves/curl/curve_curl.h"

namespace brim {
namespace {

using test::OwnedCurves;
using test::CurvePoints;
using test::ExpectNear;
using test::P;

// The expected numbers below rest on these defaults: 64 steps in one pass, 8 turns and a radius of
// 0.25. A change to them in CurvesCurlOptions_init shows up here first.
CurvesCurlOptions Defaults() {
  CurvesCurlOptions o;
  CurvesCurlOptions_init(&o);
  return o;
}

// Unit radial direction of point p of a coil around the x axis.
double RadialAngleBetween(Vec3 a, Vec3 b) {
  // Only y and z count, so the advance along x does not matter. The clamp keeps a cosine rounded
  // just past 1 from turning into NaN. acos gives 0 to pi, so the sense of the turn is not told
  // apart, and both points must lie off the axis, or the division is by zero.
  return std::acos(std::clamp((a.y * b.y + a.z * b.z) / (std::hypot(a.y, a.z) * std::hypot(b.y, b.z)), -1.0f, 1.0f));
}

// 64 steps have 65 ends. They are evenly spaced by length, 2 / 64 = 0.03125 apart in x, whatever
// the number of input points.
TEST(CurvesCurl, StraightLineSixtyFivePointsEightTurns) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}};
  const CurvesCurlOptions o = Defaults();
  OwnedCurves out;
  Curves_curl(c.get(), &o, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  ASSERT_EQ(Curves_point_count(out.get()), 65u);
  EXPECT_FALSE(Curves_is_closed(out.get(), 0));
  for (uint64_t j = 0; j < 65; ++j) {
    const Vec3 p = P(out.get(), j);
    EXPECT_NEAR(p.x, 2.0f * j / 64, 1e-5f);
    EXPECT_NEAR(std::hypot(p.y, p.z), 0.25, 1e-5);
    // 8 turns over 64 steps: an eighth of a turn per step.
    if (j > 0) {
      EXPECT_NEAR(RadialAngleBetween(P(out.get(), j - 1), p), M_PI / 4, 1e-4) << j;
    }
  }
  // Whole turns end where they start.
  EXPECT_NEAR(P(out.get(), 64).y, P(out.get(), 0).y, 1e-5f);
  EXPECT_NEAR(P(out.get(), 64).z, P(out.get(), 0).z, 1e-5f);
}

// Two passes of 64 steps share the turning point, hence 2 * 64 + 1 = 129. Point 96 is at w = 1.5,
// which folds back to 2 - 1.5 = 0.5 of the length, so x is 1 again, as at point 32.
TEST(CurvesCurl, TwoPassesGoThereAndBack) {
  OwnedCurves c{{{{0, 0, 0}, {2, 0, 0}}}};
  CurvesCurlOptions o = Defaults();
  o.passes = 2;
  OwnedCurves out;
  Curves_curl(c.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 129u);
  EXPECT_NEAR(P(out.get(), 0).x, 0.0f, 1e-5f);
  EXPECT_NEAR(P(out.get(), 64).x, 2.0f, 1e-5f);
  EXPECT_NEAR(P(out.get(), 128).x, 0.0f, 1e-5f);
  EXPECT_NEAR(P(out.get(), 32).x, 1.0f, 1e-5f);
  EXPECT_NEAR(P(out.get(), 96).x, 1.0f, 1e-5f);
}

// The point count goes by the size of passes, not its sign. The modulo has to be the floored one:
// at j = 16, w = -0.25 gives 1.75 and a fraction of 0.25, so x = 0.5, where a remainder that keeps
// the sign would give 2.25.
TEST(CurvesCurl, NegativePassesReflectAtOnce) {
  OwnedCurves c{{{{0, 0, 0}, {2, 0, 0}}}};
  CurvesCurlOptions o = Defaults();
  o.passes = -1;
  OwnedCurves out;
  Curves_curl(c.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 65u);
  // w runs from 0 to -1: 2 - (w mod 2) covers the curve from start to end.
  for (uint64_t j = 0; j < 65; ++j) EXPECT_NEAR(P(out.get(), j).x, 2.0f * j / 64, 1e-5f) << j;
}

TEST(CurvesCurl, ClosedCircleWrapsToItsStart) {
  OwnedCurves c;
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < 32; ++k) VectorArray_push(&p, Vec3{std::cos(k * float(M_PI) / 16), std::sin(k * float(M_PI) / 16), 0});
  Curves_add_curve(c.get(), &p, 1);
  VectorArray_free(&p);
  CurvesCurlOptions o = Defaults();
  o.radius = 0;
  OwnedCurves out;
  Curves_curl(c.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 65u);
  // The result is an open curve even for a closed source; its ends merely coincide.
  EXPECT_FALSE(Curves_is_closed(out.get(), 0));
  // Radius 0 follows the curve; the last point (w = 1) is at fraction 0.
  EXPECT_NEAR(P(out.get(), 64).x, 1.0f, 1e-5f);
  EXPECT_NEAR(P(out.get(), 64).y, 0.0f, 1e-5f);
  EXPECT_NEAR(P(out.get(), 32).x, -1.0f, 1e-5f);
  // The coil follows the chords of the 32-gon, so every other point falls on the middle of an
  // edge, at radius cos(pi / 32), about 0.995. The tolerance of 0.01 covers that.
  for (uint64_t j = 0; j < 65; ++j) EXPECT_NEAR(Vec3_length(P(out.get(), j)), 1.0f, 0.01f);
}

// The first curve has a single point and the second has no length, so only the third gives a coil.
// Zero samples and zero passes still give the 65 points of the defaults.
TEST(CurvesCurl, UnusableCurvesAreSkipped) {
  OwnedCurves c{{{{0, 0, 0}}}, {{{1, 1, 1}, {1, 1, 1}}}, {{{0, 0, 0}, {1, 0, 0}}}};
  CurvesCurlOptions o = Defaults();
  o.samples = 0;
  o.passes = 0;
  OwnedCurves out;
  Curves_curl(c.get(), &o, out.get());
  EXPECT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_EQ(Curves_point_count(out.get()), 65u);
  OwnedCurves only{{{{0, 0, 0}}}};
  // out still holds the 65 points of the call before, so a result of 0 also shows that old output
  // is cleared when no curve is usable.
  Curves_curl(only.get(), &o, out.get());
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
}

// 2^30 samples times 2 passes is already one more than the largest int32, 2^31 - 1, so the count
// has to be worked out in a wider type before it is compared with the limit.
TEST(CurvesCurl, PastTheInt32OffsetsIsEmpty) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  CurvesCurlOptions o = Defaults();
  o.samples = 0x40000000;
  o.passes = 2;  // 2^31 + 1 points
  OwnedCurves out;
  Curves_curl(c.get(), &o, out.get());
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
}

}  // namespace
}  // namespace brim
