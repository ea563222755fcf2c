// Curve noise and offset, relax and smooth, roll and bank.
#include <gtest/gtest.h>

#include <cmath>

#include "curves/deformers/curve_deformers.h"
#include "curves/deformers/curve_deform_fixtures.h"
#include "meshops/noise/noise.h"

namespace brim::test {
namespace {

// A quarter turn in radians, the unit of the roll channel; the angles passed to Curves_roll are in
// degrees.
constexpr float kHalfPi = 1.5707964f;

CurvesNoiseOptions Plain(float frequency, int32_t octaves) {
  // Tangential removal off, so the service's displacement shows unchanged.
  return CurvesNoiseOptions{3, 11, frequency, 0.4f, octaves, 0.0f, 0, 0, {1, 1, 1}, 0, 0, 0, 1, nullptr, nullptr};
}

void ServiceNoise(Curves* c, float frequency, int32_t octaves) {
  // The 3, 11 and 0.4f repeat those in Plain. They have to stay equal, or the two results could no
  // longer be compared.
  Noise_apply_curves(c, 3, 11, frequency, 0.4f, octaves, 0.0f, 0, 1, 1, 1, 0, 0, 0, nullptr, nullptr, nullptr);
}

// A wavy open curve with unit spacing along x.
CurveSpec Wavy(int n) {
  CurveSpec s;
  // The points are (0, 0, 0), (1, 0, 0) and so on along x, so the mean spacing is exactly 1. The
  // expected frequencies and octaves below are worked out from that.
  for (int i = 0; i < n; ++i) s.points.push_back(Vec3{static_cast<float>(i), 0.0f, 0.0f});
  return s;
}

TEST(CurveDeformNoise, CoarseSpacingLowersTheFrequencyToOneOctave) {
  // Mean spacing 1, frequency 0.5: period 2 under six spacings, so the
  // frequency drops to 1/6 and one octave is left.
  OwnedCurves c{Wavy(40)}, want{Wavy(40)};
  const CurvesNoiseOptions o = Plain(0.5f, 8);
  Curves_noise_apply(c.get(), &o);
  // Frequency 0.5 has a period of 2 where at least 6 is wanted, so it is scaled by 2 / 6 to 1/6.
  // No shorter octave fits below that period.
  ServiceNoise(want.get(), (2.0f / 6.0f) * 0.5f, 1);
  for (uint64_t i = 0; i < 40; ++i) ExpectNear(P(c.get(), i), P(want.get(), i), 1e-6f);
}

TEST(CurveDeformNoise, FineFrequencyBlendsTowardsOneMoreOctave) {
  OwnedCurves c{Wavy(40)}, five{Wavy(40)}, six{Wavy(40)};
  const CurvesNoiseOptions o = Plain(0.01f, 8);
  Curves_noise_apply(c.get(), &o);
  ServiceNoise(five.get(), 0.01f, 5);
  ServiceNoise(six.get(), 0.01f, 6);
  // The period is 100 and six spacings make 6, so log2(100 / 6) + 1, about 5.059, octaves fit.
  // Five run in full, and the remaining 0.059 is the weight of the sixth.
  const double h = std::log2(100.0 / 6.0) + 1.0 - 5.0;
  ASSERT_NEAR(h, 0.0589, 1e-3);
  for (uint64_t i = 0; i < 40; ++i) {
    const Vec3 a = P(five.get(), i), b = P(six.get(), i);
    // The expected point is a blend between complete runs of five and six octaves, so the extra
    // octave fades in with the fit instead of switching on at once.
    ExpectNear(P(c.get(), i), Vec3_lerp(a, b, static_cast<float>(h)), 1e-5f);
  }
}

TEST(CurveDeformNoise, OctavesThatFitAreKept) {
  // Frequency 0.001: 7.4 levels fit, so 3 octaves run as asked.
  OwnedCurves c{Wavy(20)}, want{Wavy(20)};
  const CurvesNoiseOptions o = Plain(0.001f, 3);
  Curves_noise_apply(c.get(), &o);
  ServiceNoise(want.get(), 0.001f, 3);
  // The tolerance is zero: when fewer octaves are asked for than fit, neither the frequency nor
  // the blend may touch the result.
  for (uint64_t i = 0; i < 20; ++i) ExpectNear(P(c.get(), i), P(want.get(), i), 0.0f);
}

TEST(CurveDeformNoise, TangentFreeNoiseKeepsXOnAStraightCurveAlongX) {
  OwnedCurves c{Wavy(30)};
  Curves_noise(c.get(), 3, 5, 0.2f, 1.0f, 3, 0.0f);
  float moved = 0.0f;
  for (uint64_t i = 0; i < 30; ++i) {
    // The tangent is +x all along the curve, so removing the tangential part of the displacement
    // must leave x exactly as it was.
    EXPECT_EQ(P(c.get(), i).x, static_cast<float>(i));
    moved += std::fabs(P(c.get(), i).y) + std::fabs(P(c.get(), i).z);
  }
  // Guards against a pass by doing nothing: the sideways movement, summed over all points, has to
  // be noticeable.
  EXPECT_GT(moved, 0.1f);
}

TEST(CurveDeformNoise, TinyAmplitudeLeavesTheSetAlone) {
  OwnedCurves c{Wavy(10)};
  Curves_noise(c.get(), 3, 5, 0.2f, 1e-13f, 3, 0.0f);
  // The y and z values start at 0, where even a shift of 1e-13 would show at zero tolerance. The
  // call must leave the points alone rather than add something tiny.
  for (uint64_t i = 0; i < 10; ++i) ExpectNear(P(c.get(), i), Vec3{static_cast<float>(i), 0, 0}, 0.0f);
}

TEST(CurveDeformNoise, MeanSegmentLengthCountsClosingSegments) {
  OwnedCurves c{{{{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, 1}, {{{0, 0, 0}, {2, 0, 0}}}};
  // The triangle gives 3, 4 and its closing segment 5, and the open pair gives 2: 14 over 4
  // segments is 3.5. The lone point below has no segment at all and must give 0, not a division by
  // zero.
  EXPECT_NEAR(Curves_mean_segment_length(c.get()), (3.0f + 4.0f + 5.0f + 2.0f) / 4.0f, 1e-6f);
  OwnedCurves none{{{{1, 1, 1}}}};
  EXPECT_EQ(Curves_mean_segment_length(none.get()), 0.0f);
}

TEST(CurveDeformOffset, FlatCurveRisesAlongUp) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 3, 0}}}, {{{5, 5, 5}}}};
  // The first curve lies in the xy plane, so up is at right angles to all its tangents and each
  // point rises by the full 0.5.
  Curves_offset(c.get(), 0.5f, Vec3{0, 0, 1});
  const Vec3 want[] = {{0, 0, 0.5f}, {1, 0, 0.5f}, {2, 1, 0.5f}, {2, 3, 0.5f}};
  for (int i = 0; i < 4; ++i) ExpectNear(P(c.get(), i), want[i], 1e-6f);
  // A one-point curve has no frame and stays.
  ExpectNear(P(c.get(), 4), Vec3{5, 5, 5}, 0.0f);
}

TEST(CurveDeformOffset, JoinedCurvesStayJoined) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{1, 0, 0}, {1, 0, 1}}}};
  // Point 1 ends the first curve and point 2 starts the second, both at (1, 0, 0). The curves run
  // in different directions, and the shared point must still end in exactly one place.
  ShareId(c.get(), 1, 2);
  Curves_offset(c.get(), 0.25f, Vec3{0, 1, 0});
  ExpectNear(P(c.get(), 1), P(c.get(), 2), 0.0f);
}

// Relax: the pass rule shows as equalities between runs.
CurveSpec Zigzag() { return CurveSpec{{{0, 0, 0}, {1, 1, 0}, {2, -1, 0.5f}, {3, 2, 0}, {4, 0, 1}}, 0}; }

// Walks the points of a, so b must have at least as many.
void ExpectSame(Curves* a, Curves* b, float tol) {
  for (uint64_t i = 0; i < Curves_point_count(a); ++i) ExpectNear(P(a, i), P(b, i), tol);
}

TEST(CurveDeformRelax, StrengthOneRunsTwoPassesOfAHalf) {
  OwnedCurves a{Zigzag()}, b{Zigzag()};
  // No single pass uses a factor above 0.5, so strength 1 is split into 0.5 and 0.5. Zero
  // tolerance asks for the same arithmetic, not just a similar shape.
  Curves_relax(a.get(), 1, 1.0f);
  Curves_relax(b.get(), 1, 0.5f);
  Curves_relax(b.get(), 1, 0.5f);
  ExpectSame(a.get(), b.get(), 0.0f);
}

TEST(CurveDeformRelax, ThreeQuartersRunsAHalfThenAQuarter) {
  OwnedCurves a{Zigzag()}, b{Zigzag()};
  Curves_relax(a.get(), 2, 0.75f);
  // Each of the two iterations does its 0.5 and then its 0.25. The order matters: two passes of a
  // half followed by two of a quarter would be a different sequence.
  for (int k = 0; k < 2; ++k) {
    Curves_relax(b.get(), 1, 0.5f);
    Curves_relax(b.get(), 1, 0.25f);
  }
  ExpectSame(a.get(), b.get(), 0.0f);
}

TEST(CurveDeformRelax, SmoothIsRelaxAtHalfStrengthClampedAfterHalving) {
  OwnedCurves a{Zigzag()}, b{Zigzag()}, c{Zigzag()}, d{Zigzag()};
  // Strength 3 is halved to 1.5 and then limited to 1. Limiting first would give 1 and then 0.5,
  // which is the result for strength 1 checked below.
  Curves_smooth(a.get(), 3, 3.0f);
  Curves_relax(b.get(), 3, 1.0f);
  ExpectSame(a.get(), b.get(), 0.0f);
  Curves_smooth(c.get(), 2, 1.0f);
  Curves_relax(d.get(), 2, 0.5f);
  ExpectSame(c.get(), d.get(), 0.0f);
}

TEST(CurveDeformRelax, OpenEndsMoveInwardByHalfTheFactor) {
  OwnedCurves c{Line({0, 0, 0}, {4, 0, 0}, 4)};
  Curves_relax(c.get(), 1, 0.3f);
  // One pass of 0.3: ends move 0.15 of the end segment; interior points stay.
  ExpectNear(P(c.get(), 0), Vec3{0.15f, 0, 0}, 1e-6f);
  ExpectNear(P(c.get(), 4), Vec3{3.85f, 0, 0}, 1e-6f);
  // Evenly spaced interior points already lie midway between their neighbours, so the pass has
  // nowhere to move them.
  for (int i = 1; i < 4; ++i) ExpectNear(P(c.get(), i), Vec3{static_cast<float>(i), 0, 0}, 1e-6f);
}

TEST(CurveDeformRelax, ClosedPairMovesTogetherAndLonePointsStay) {
  OwnedCurves c{{{{0, 0, 0}, {10, 0, 0}}, 1}, {{{3, 3, 3}}}};
  Curves_relax(c.get(), 1, 0.3f);
  // In a closed pair each point has the other as both of its neighbours and moves by the full
  // factor, 0.3 * 10 = 3, not by half of it as an open end does.
  ExpectNear(P(c.get(), 0), Vec3{3, 0, 0}, 1e-5f);
  ExpectNear(P(c.get(), 1), Vec3{7, 0, 0}, 1e-5f);
  ExpectNear(P(c.get(), 2), Vec3{3, 3, 3}, 0.0f);
}

TEST(CurveDeformRelax, StrengthZeroAndNonFiniteMoveNothing) {
  // Infinity must not be limited to full strength, and a NaN must not reach the positions, where
  // any comparison with it would fail.
  for (float s : {0.0f, NAN, INFINITY}) {
    OwnedCurves c{Zigzag()}, want{Zigzag()};
    Curves_relax(c.get(), 4, s);
    ExpectSame(c.get(), want.get(), 0.0f);
  }
}

TEST(CurveDeformRelax, JoinedCurvesStayJoined) {
  OwnedCurves c{Zigzag(), CurveSpec{{{4, 0, 1}, {5, 3, 0}, {7, 1, 1}}, 0}};
  // Each end would be pulled towards its own neighbour, one back along the zigzag and the other
  // along the second curve, so only the shared id keeps points 4 and 5 together.
  ShareId(c.get(), 4, 5);
  Curves_relax(c.get(), 3, 0.8f);
  ExpectNear(P(c.get(), 4), P(c.get(), 5), 0.0f);
}

struct RollCase {
  float angle, blend;
  int32_t mode;
  float start_roll, want_roll;
};

TEST(CurveDeformRoll, RollChannelTable) {
  // Mode 0 blends the old roll towards the angle: 0.3 at blend 0.5 goes half way to pi / 2, about
  // 0.935. Mode 1 adds the angle times the blend. Blend is held within 0 and 1, so 2 acts as 1 and
  // -1 as 0.
  const RollCase cases[] = {{90, 1, 0, 0.3f, kHalfPi},        {90, 1, 1, 0.3f, 0.3f + kHalfPi},
                            {90, 0, 0, 0.3f, 0.3f},           {90, 0.5f, 0, 0.3f, 0.3f + (kHalfPi - 0.3f) * 0.5f},
                            {-45, 2, 1, 0.0f, -kHalfPi / 2},  {90, -1, 1, 0.3f, 0.3f}};
  for (const RollCase& k : cases) {
    OwnedCurves c{Line({0, 0, 0}, {3, 0, 0}, 3)};
    // The roll channel must have an entry for each of the four points before the loop writes to
    // it.
    ASSERT_TRUE(Curves_ensure_point_arrays(c.get()));
    for (uint64_t i = 0; i < 4; ++i) c->roll.data[i] = k.start_roll;
    Curves_roll(c.get(), k.angle, k.blend, k.mode);
    for (uint64_t i = 0; i < 4; ++i) EXPECT_NEAR(c->roll.data[i], k.want_roll, 1e-6f) << k.angle << " " << k.mode;
  }
}

TEST(CurveDeformRoll, ThreePointCurveTurnsItsMiddleAboutTheChord) {
  OwnedCurves c{{{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}}, Line({0, 5, 0}, {4, 5, 0}, 4)};
  Curves_roll(c.get(), 90.0f, 1.0f, 0);
  ExpectNear(P(c.get(), 0), Vec3{0, 0, 0}, 0.0f);
  // The chord runs along +x. The middle point is 1 above it in y, and a quarter turn carries that
  // offset to +z while its place along the chord stays at x = 1.
  ExpectNear(P(c.get(), 1), Vec3{1, 0, 1}, 1e-6f);
  ExpectNear(P(c.get(), 2), Vec3{2, 0, 0}, 0.0f);
  // A straight curve lies on its chord and does not move.
  for (int i = 0; i <= 4; ++i) ExpectNear(P(c.get(), 3 + i), Vec3{static_cast<float>(i), 5, 0}, 1e-6f);
}

TEST(CurveDeformRoll, TwoPointCurveTurnsAboutTheAxisFromItsFirstPoint) {
  OwnedCurves c{{{{2, 0, 0}, {2, 1, 0}}}};
  // Turning about the chord would move neither point, since both lie on it. A separate axis
  // through the first point is used instead.
  Curves_roll(c.get(), 90.0f, 1.0f, 0);
  // Axis (0, 0, -1): a quarter turn takes +y to +x.
  ExpectNear(P(c.get(), 1), Vec3{3, 0, 0}, 1e-6f);
}

TEST(CurveDeformRoll, ChordTooShortToNormaliseTurnsInsteadOfShrinking) {
  // Ends 1e-7 apart: the chord passes 1e-20 but not the unit-length test.
  OwnedCurves c{{{{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1.0000001f, 0, 0}}}};
  Curves_roll(c.get(), 90.0f, 1.0f, 0);
  const Vec3 p0{1, 0, 0};
  // An axis that is not of unit length would scale the points as well as turn them. Distances of 1
  // and 2 from the first point show a pure rotation.
  EXPECT_NEAR(Vec3_distance(P(c.get(), 1), p0), 1.0f, 1e-5f);
  EXPECT_NEAR(Vec3_distance(P(c.get(), 2), p0), 2.0f, 1e-5f);
  // The fallback axis from (1, 0, 0) is (0, 0, -1).
  ExpectNear(P(c.get(), 1), Vec3{2, 0, 0}, 1e-5f);
  ExpectNear(P(c.get(), 2), Vec3{3, 0, 0}, 1e-5f);
}

TEST(CurveDeformRoll, DoesNotWeld) {
  OwnedCurves c{{{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}}, {{{1, 2, 0}, {5, 5, 5}}}};
  ShareId(c.get(), 1, 3);
  Curves_roll(c.get(), 30.0f, 1.0f, 0);
  // The points start 1 apart. The first curve's middle turns to about (1, 0.87, 0.5) and the
  // second curve's first point stays at (1, 2, 0), so without a weld they end about 1.24 apart.
  EXPECT_GT(Vec3_distance(P(c.get(), 1), P(c.get(), 3)), 0.5f);
}

TEST(CurveDeformBank, TurnAboutYGivesItsFractionOfTheAngle) {
  // Left turn about +y at point 1, straight at point 2, open ends 0.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 0, -1}, {1, 0, -2}}}};
  // With no smoothing passes and full blend, the channel holds the raw bank. The quarter turn at
  // point 1 gives half of 60 degrees, about 0.524 radians.
  Curves_bank(c.get(), 60.0f, 0.0f, 1.0f);
  const float a = 60.0f * 0.017453292f;
  EXPECT_NEAR(c->roll.data[0], 0.0f, 0.0f);
  EXPECT_NEAR(c->roll.data[1], a * 0.5f, 1e-6f);
  EXPECT_NEAR(c->roll.data[2], 0.0f, 1e-6f);
  EXPECT_NEAR(c->roll.data[3], 0.0f, 0.0f);
}

TEST(CurveDeformBank, VerticalTurnsAndStraightCurvesGetNoBank) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}}}, Line({0, 0, 0}, {3, 0, 3}, 3)};
  ASSERT_TRUE(Curves_ensure_point_arrays(c.get()));
  // A start of 0.8 makes the blend visible: the bank is zero at all eight points, so a blend of
  // 0.5 halves the old roll to 0.4. Smoothing zeros leaves them zero.
  for (uint64_t i = 0; i < 8; ++i) c->roll.data[i] = 0.8f;
  Curves_bank(c.get(), 90.0f, 2.0f, 0.5f);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_NEAR(c->roll.data[i], 0.4f, 1e-6f);
}

struct PassCase {
  float passes;
  int runs;
};

TEST(CurveDeformBank, PassCountIsRounded) {
  // A closed square: every corner turns a quarter; one vertex made straight
  // so smoothing shows. Compare against k explicit 1-4-1 passes.
  const PassCase cases[] = {{-3, 0}, {0.4f, 0}, {2.5f, 3}, {1.49f, 1}};
  for (const PassCase& k : cases) {
    OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, -1}, {2, 0, -2}, {0, 0, -2}}, 1}};
    Curves_bank(c.get(), 90.0f, k.passes, 1.0f);
    OwnedCurves raw{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, -1}, {2, 0, -2}, {0, 0, -2}}, 1}};
    // The same curve banked with no passes gives the raw values from which the expected smoothing
    // is worked out by hand.
    Curves_bank(raw.get(), 90.0f, 0.0f, 1.0f);
    std::vector<double> b(raw->roll.data, raw->roll.data + 6);
    for (int r = 0; r < k.runs; ++r) {
      // Each pass writes to a fresh array, so that every vertex is smoothed from the previous pass
      // and not from neighbours already changed.
      std::vector<double> s(6);
      // The curve is closed, so the neighbours wrap: (j + 5) % 6 is the vertex before j, which for
      // vertex 0 is vertex 5. The weights add up to 1, so an even bank would stay as it is.
      for (int j = 0; j < 6; ++j) s[j] = 0.25 * b[(j + 5) % 6] + 0.5 * b[j] + 0.25 * b[(j + 1) % 6];
      b = s;
    }
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(c->roll.data[j], b[j], 1e-6) << k.passes;
  }
}

}  // namespace
}  // namespace brim::test
