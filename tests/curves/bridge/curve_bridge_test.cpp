// Bridge: greedy end pairing and the bridge curves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../curve_network_fixtures.h"
#include "../curves_fixtures.h"
#include "curves/bridge/curve_bridge.h"

namespace brim {
namespace {

using test::OwnedCurves;
using test::CurvePoints;
using test::ExpectNear;
using test::P;

BridgeOptions Options(int32_t mode, int32_t count = 1, float blend = 0, float tension = 0) {
  return BridgeOptions{mode, count, 0, 0.0f, blend, tension};
}

TEST(CurvesBridge, CollinearPairFacingEachOtherInModeOne) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{2, 0, 0}, {3, 0, 0}}}};
  OwnedCurves out;
  const BridgeOptions o = Options(1);
  Curves_bridge(c.get(), &o, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 3u);
  const std::vector<Vec3> b = CurvePoints(out.get(), 2);
  ASSERT_EQ(b.size(), 3u);
  ExpectNear(b[0], {1, 0, 0}, 1e-6f);
  ExpectNear(b[1], {1.5f, 0, 0}, 1e-6f);
  ExpectNear(b[2], {2, 0, 0}, 1e-6f);
  // The sources come first, unchanged.
  ExpectNear(CurvePoints(out.get(), 0)[0], {0, 0, 0}, 1e-6f);
  ExpectNear(CurvePoints(out.get(), 1)[1], {3, 0, 0}, 1e-6f);
}

TEST(CurvesBridge, CollinearPairByDistanceAloneInModeZero) {
  // A's start comes first and takes B's start (squared gap 4 before 9);
  // A's end then takes B's end.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{2, 0, 0}, {3, 0, 0}}}};
  OwnedCurves out;
  const BridgeOptions o = Options(0);
  Curves_bridge(c.get(), &o, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 4u);
  const std::vector<Vec3> b0 = CurvePoints(out.get(), 2), b1 = CurvePoints(out.get(), 3);
  ExpectNear(b0.front(), {0, 0, 0}, 1e-6f);
  ExpectNear(b0.back(), {2, 0, 0}, 1e-6f);
  ExpectNear(b1.front(), {1, 0, 0}, 1e-6f);
  ExpectNear(b1.back(), {3, 0, 0}, 1e-6f);
}

TEST(CurvesBridge, EqualDistancesGoToTheEarlierEnd) {
  // A's end at the origin has B's start and C's start at distance 1; the
  // far ends lie beyond max_distance.
  for (int swap = 0; swap < 2; ++swap) {
    const test::CurveSpec a{{{-10, -10, 0}, {0, 0, 0}}};
    const test::CurveSpec up{{{0, 1, 0}, {0, 9, 0}}};
    const test::CurveSpec right{{{1, 0, 0}, {9, 0, 0}}};
    OwnedCurves c;
    Curves_free(c.get());
    if (swap)
      test::BuildCurves(c.get(), {a, right, up});
    else
      test::BuildCurves(c.get(), {a, up, right});
    OwnedCurves out;
    BridgeOptions o = Options(0);
    o.max_distance = 1.5f;
    Curves_bridge(c.get(), &o, out.get());
    ASSERT_EQ(Curves_curve_count(out.get()), 4u);
    ExpectNear(CurvePoints(out.get(), 3).back(), swap ? Vec3{1, 0, 0} : Vec3{0, 1, 0}, 1e-6f);
  }
}

TEST(CurvesBridge, BlendZeroIsEvenlySpacedAndTensionOneBunchesTowardTheEnds) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{2, 0, 0}, {3, 0, 0}}}};
  for (float blend : {0.0f, 1.0f}) {
    OwnedCurves out;
    const BridgeOptions o = Options(1, 3, blend, 1.0f);
    Curves_bridge(c.get(), &o, out.get());
    const std::vector<Vec3> b = CurvePoints(out.get(), 2);
    ASSERT_EQ(b.size(), 5u);
    for (int j = 0; j < 5; ++j) {
      const double t = j / 4.0;
      // Zero tangents leave the Hermite basis 3t^2 - 2t^3 along the gap.
      const double h = blend == 0 ? t : 3 * t * t - 2 * t * t * t;
      ExpectNear(b[j], {float(1 + h), 0, 0}, 1e-6f);
    }
  }
}

TEST(CurvesBridge, CubicLeavesAlongTheEndDirections) {
  // A ends pointing +y, B starts at (2, 0, 0) coming from -y: the cubic
  // rises on leaving A and falls on reaching B.
  OwnedCurves c{{{{0, -1, 0}, {0, 0, 0}}}, {{{2, 0, 0}, {2, -1, 0}}}};
  OwnedCurves out;
  const BridgeOptions o = Options(0, 15, 1.0f, 0.0f);
  Curves_bridge(c.get(), &o, out.get());
  const std::vector<Vec3> b = CurvePoints(out.get(), Curves_curve_count(out.get()) - 1);
  ASSERT_EQ(b.size(), 17u);
  ExpectNear(b.front(), {0, 0, 0}, 1e-6f);
  ExpectNear(b.back(), {2, 0, 0}, 1e-6f);
  EXPECT_GT(b[1].y, 0.0f);
  EXPECT_GT(b[15].y, 0.0f);
  EXPECT_NEAR(b[8].x, 1.0f, 1e-5f);
}

TEST(CurvesBridge, TwoCurvesWithoutLengthUseTheCountWhenAdaptive) {
  // One-point curves offer two ends each, at the same point and without a
  // direction; without length the spacing would be 1e-7 and the bridge
  // ten million points long.
  OwnedCurves c{{{{0, 0, 0}}}, {{{1, 0, 0}}}};
  OwnedCurves out;
  BridgeOptions o = Options(0, 3);
  o.adaptive = 1;
  Curves_bridge(c.get(), &o, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 4u);
  EXPECT_EQ(Curves_point_count(out.get()), 2u + 2u * 5u);
}

TEST(CurvesBridge, AdaptiveCountFollowsTheMeanSegment) {
  // Mean segment 0.5 on both curves, gap 2: ceil(2 / 0.5) = 4 interior points.
  OwnedCurves c{{{{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}}}, {{{3, 0, 0}, {3.5f, 0, 0}, {4, 0, 0}}}};
  OwnedCurves out;
  BridgeOptions o = Options(1, 1);
  o.adaptive = 1;
  Curves_bridge(c.get(), &o, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 3u);
  EXPECT_EQ(CurvePoints(out.get(), 2).size(), 6u);
}

TEST(CurvesBridge, NothingToBridge) {
  BridgeOptions o = Options(0);
  {
    OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1}, {{{3, 0, 0}, {4, 0, 0}, {4, 1, 0}}, 1}};
    OwnedCurves out;
    Curves_bridge(c.get(), &o, out.get());
    EXPECT_EQ(Curves_curve_count(out.get()), 2u);
    EXPECT_EQ(Curves_point_count(out.get()), 6u);
  }
  {
    OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{3, 0, 0}, {4, 0, 0}}}};
    OwnedCurves out;
    o.max_distance = 1.5f;
    Curves_bridge(c.get(), &o, out.get());
    EXPECT_EQ(Curves_curve_count(out.get()), 2u);
  }
}

TEST(CurvesBridge, BridgePointsGetFreshIdsAndInterpolatedChannels) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{2, 0, 0}, {3, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  c->radius.data[1] = 2.0f;
  c->radius.data[2] = 4.0f;
  OwnedCurves out;
  const BridgeOptions o = Options(1, 1);
  Curves_bridge(c.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 7u);
  ASSERT_EQ(out->point_ids.count, 7u);
  for (int k = 4; k < 7; ++k) EXPECT_EQ(out->point_ids.data[k], k);
  EXPECT_EQ(out->next_point_id, 7u);
  EXPECT_FLOAT_EQ(out->radius.data[5], 3.0f);
}

}  // namespace
}  // namespace brim
