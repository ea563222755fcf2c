// Curve lift: the quarter arc of a straight curve from each anchor, closed
// curves, amounts, selection and profiles.
#include "curves/lift/curve_lift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves/deformers/curve_deform_fixtures.h"
#include "curves/slice/curve_slice.h"

namespace brim::test {
namespace {

// Angle a full lift of amount 1 reaches at the far end of the curve.
constexpr double kHalfPi = 1.5707963267948966;

// Lifted copy of `in` into a fresh set owned by the caller.
struct Lifted {
  OwnedCurves out;
  // Runs the lift at construction. A NaN a2 stands for "same as a1", which closes the range of the
  // amount draw so that each curve gets exactly a1; pass a2 to test varying amounts.
  Lifted(Curves* in, float a1, int32_t anchor, const Vector2Array* profile = nullptr,
         const IntArray* selection = nullptr, float a2 = NAN, int32_t axis = 0, float curl = 0.0f) {
    Curves_lift(in, a1, curl, anchor, 1.0f, axis, profile, selection, std::isnan(a2) ? a1 : a2, 0, out.get());
  }
};

// The start-anchored walk of a straight line of n equal steps of length h:
// segment k turns by (pi / 2) x (k h / L) about +z.
std::vector<Vec3> QuarterArc(int n, double h, double amount) {
  std::vector<Vec3> pts{{0, 0, 0}};
  double x = 0, y = 0;
  for (int k = 1; k <= n; ++k) {
    // A segment takes the angle of its far point, so the first one is already turned: with n = 16
    // and amount 1 it rises by 5.625 degrees, and the last by exactly 90.
    const double a = kHalfPi * amount * k / n;
    x += h * std::cos(a);
    y += h * std::sin(a);
    // The running sums stay in double and are narrowed only when stored, so float rounding does
    // not build up along the walk.
    pts.push_back(Vec3{static_cast<float>(x), static_cast<float>(y), 0.0f});
  }
  return pts;
}

TEST(CurveDeformLift, StartAnchorRaisesAStraightCurveInAQuarterArc) {
  OwnedCurves in{Line({0, 0, 0}, {4, 0, 0}, 16)};
  Lifted r(in.get(), 1.0f, 0);
  const std::vector<Vec3> want = QuarterArc(16, 0.25, 1.0);
  for (int i = 0; i <= 16; ++i) ExpectNear(P(r.out.get(), i), want[i], 1e-5f);
  // No tolerance here: the anchor has to keep its exact position.
  ExpectNear(P(r.out.get(), 0), Vec3{0, 0, 0}, 0.0f);
  // The last segment points straight up.
  const Vec3 d = Vec3_sub(P(r.out.get(), 16), P(r.out.get(), 15));
  EXPECT_NEAR(d.x, 0.0f, 1e-6f);
  EXPECT_NEAR(d.y, 0.25f, 1e-6f);
}

TEST(CurveDeformLift, EndAnchorKeepsTheLastPointAndLiftsTheStartTheSameWay) {
  OwnedCurves in{Line({0, 0, 0}, {4, 0, 0}, 16)};
  Lifted r(in.get(), 1.0f, 1);
  ExpectNear(P(r.out.get(), 16), Vec3{4, 0, 0}, 0.0f);
  // Mirror image of the start anchor's arc about x = 2.
  const std::vector<Vec3> want = QuarterArc(16, 0.25, 1.0);
  // Counting from the end, point 16 - i mirrors point i of the start-anchored arc, so its x is 4
  // minus that arc's x.
  for (int i = 0; i <= 16; ++i) ExpectNear(P(r.out.get(), 16 - i), Vec3{4 - want[i].x, want[i].y, 0}, 1e-5f);
}

TEST(CurveDeformLift, MiddleAnchorKeepsTheHalfLengthPointAndLiftsBothHalves) {
  OwnedCurves in{Line({0, 0, 0}, {4, 0, 0}, 16)};
  Lifted r(in.get(), 1.0f, 2);
  // The line is 4 long with steps of 0.25, so half the length falls on point 8.
  ExpectNear(P(r.out.get(), 8), Vec3{2, 0, 0}, 1e-6f);
  EXPECT_GT(P(r.out.get(), 0).y, 0.5f);
  EXPECT_GT(P(r.out.get(), 16).y, 0.5f);
  EXPECT_NEAR(P(r.out.get(), 0).y, P(r.out.get(), 16).y, 1e-5f);
  // Mirror symmetry about x = 2 makes the x values of the two ends add up to 4.
  EXPECT_NEAR(P(r.out.get(), 0).x, 4.0f - P(r.out.get(), 16).x, 1e-5f);
}

TEST(CurveDeformLift, ClosedCurvesAndTinyAmountsAreCopied) {
  OwnedCurves in{CurveSpec{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1}, Line({0, 0, 2}, {3, 0, 2}, 3)};
  ASSERT_TRUE(Curves_assign_point_ids(in.get()));
  {
    Lifted r(in.get(), 1.0f, 0);
    for (int i = 0; i < 3; ++i) ExpectNear(P(r.out.get(), i), P(in.get(), i), 0.0f);
    // Point 6 is the far end of the open line, which follows the triangle's three points. Its rise
    // shows that the lift did run and passed over the closed curve alone.
    EXPECT_GT(P(r.out.get(), 6).y, 0.5f);
  }
  {
    Lifted r(in.get(), 0.0f, 0);
    for (uint64_t i = 0; i < 7; ++i) ExpectNear(P(r.out.get(), i), P(in.get(), i), 0.0f);
    EXPECT_EQ(Ints(r.out->point_ids), Ints(in->point_ids));
  }
}

TEST(CurveDeformLift, AmountsComeFromTheSeededDrawPerCurve) {
  OwnedCurves in{Line({0, 0, 0}, {4, 0, 0}, 8), Line({0, 0, 3}, {4, 0, 3}, 8)};
  Lifted r(in.get(), 0.2f, 0, nullptr, nullptr, 0.9f);
  for (int curve = 0; curve < 2; ++curve) {
    // Repeats the draw for the same range and curve index, so each curve is compared with an arc
    // of its own amount rather than a shared one.
    const float amount = Curves_random_in_range(0.2f, 0.9f, 0, curve, 0);
    const std::vector<Vec3> want = QuarterArc(8, 0.5, amount);
    for (int i = 0; i <= 8; ++i) {
      const Vec3 w{want[i].x, want[i].y, 3.0f * curve};
      ExpectNear(P(r.out.get(), 9 * curve + i), w, 1e-5f);
    }
  }
}

TEST(CurveDeformLift, SelectionLiftsOnlyCurvesWithASelectedPointAndHoldsTheAngle) {
  OwnedCurves in{Line({0, 0, 0}, {4, 0, 0}, 4), Line({0, 0, 3}, {4, 0, 3}, 4)};
  IntArray sel{};
  // Indices count over the whole set and each curve has five points, so all three belong to the
  // first curve and the second must come back unchanged.
  for (int32_t i : {1, 2, 4}) IntArray_push(&sel, i);
  Lifted r(in.get(), 1.0f, 0, nullptr, &sel);
  // Point 3 is unselected: its segment keeps the angle of point 2.
  const double a1 = kHalfPi * 0.25, a2 = kHalfPi * 0.5, a4 = kHalfPi;
  // Segments have length 1. The doubled a2 term covers segments 2 and 3: point 3 would have given
  // 67.5 degrees but keeps the 45 of point 2, while selected point 4 takes its own 90.
  const double xs[] = {0, std::cos(a1), std::cos(a1) + std::cos(a2), std::cos(a1) + 2 * std::cos(a2),
                       std::cos(a1) + 2 * std::cos(a2) + std::cos(a4)};
  const double ys[] = {0, std::sin(a1), std::sin(a1) + std::sin(a2), std::sin(a1) + 2 * std::sin(a2),
                       std::sin(a1) + 2 * std::sin(a2) + std::sin(a4)};
  for (int i = 0; i <= 4; ++i) ExpectNear(P(r.out.get(), i), Vec3{float(xs[i]), float(ys[i]), 0}, 1e-5f);
  for (int i = 0; i <= 4; ++i) ExpectNear(P(r.out.get(), 5 + i), P(in.get(), 5 + i), 0.0f);
  PodArray_free(AsPod(&sel));
}

// Builds a profile of positions along the curve and lift factors. The caller owns the arrays and
// must free them. The resize check is an EXPECT because gtest allows ASSERT only in functions
// returning void.
Vector2Array Profile(std::initializer_list<std::pair<float, float>> pts) {
  Vector2Array p;
  Vector2Array_init(&p);
  EXPECT_TRUE(Vector2Array_resize(&p, pts.size()));
  uint64_t i = 0;
  for (auto [x, y] : pts) {
    p.x.data[i] = x;
    p.y.data[i++] = y;
  }
  return p;
}

TEST(CurveDeformLift, ProfilesTrivialOrScaling) {
  struct Case {
    std::initializer_list<std::pair<float, float>> pts;
    int trivial;
  };
  // Trivial covers more than values close to 1: a fall from 1 to 0 counts, and so does a rise to 1
  // and back to 0.01. A similar hump that peaks at 0.5 does not, nor does a plain ramp from 0 to
  // 1.
  const Case cases[] = {{{}, 1},
                        {{{0, 1}, {1, 0}}, 1},
                        {{{0, 1.04f}, {0.5f, 0.96f}, {1, 1}}, 1},
                        {{{0, 0}, {0.5f, 1}, {1, 0.01f}}, 1},
                        {{{0, 0}, {1, 1}}, 0},
                        {{{0, 0}, {0.5f, 0.5f}, {1, 0}}, 0}};
  for (const Case& k : cases) {
    Vector2Array p = Profile(k.pts);
    EXPECT_EQ(LiftProfile_is_trivial(&p), k.trivial) << k.pts.size();
    Vector2Array_free(&p);
  }
  EXPECT_EQ(LiftProfile_is_trivial(nullptr), 1);
  // A ramp from 0 to 1 scales the lift: D = r x r.
  Vector2Array ramp = Profile({{0, 0}, {1, 1}});
  OwnedCurves in{Line({0, 0, 0}, {4, 0, 0}, 8)};
  Lifted r(in.get(), 1.0f, 0, &ramp);
  double x = 0, y = 0;
  for (int k = 1; k <= 8; ++k) {
    // The ramp's factor at u is u itself, and it multiplies an angle that already grows with u,
    // hence the square. Halfway along, the angle is 22.5 degrees instead of 45.
    const double u = k / 8.0, a = kHalfPi * u * u;
    x += 0.5 * std::cos(a);
    y += 0.5 * std::sin(a);
    ExpectNear(P(r.out.get(), k), Vec3{float(x), float(y), 0}, 1e-5f);
  }
  Vector2Array_free(&ramp);
}

TEST(CurveDeformLift, ProfileEvaluation) {
  EXPECT_EQ(LiftProfile_evaluate(nullptr, 0.3f), 1.0f);
  // The repeated position 0.6 makes a jump from 1.5 to 3. At 0.4, halfway from 0.2 to 0.6, the
  // value is 1; at 0.75, halfway from 0.6 to 0.9, it is 2.5, which starts from the upper side of
  // the jump. Outside the points the first or last value holds.
  Vector2Array p = Profile({{0.2f, 0.5f}, {0.6f, 1.5f}, {0.6f, 3.0f}, {0.9f, 2.0f}});
  EXPECT_EQ(LiftProfile_evaluate(&p, -1.0f), 0.5f);
  EXPECT_FLOAT_EQ(LiftProfile_evaluate(&p, 0.4f), 1.0f);
  EXPECT_EQ(LiftProfile_evaluate(&p, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(LiftProfile_evaluate(&p, 0.75f), 2.5f);
  Vector2Array_free(&p);
  Vector2Array one = Profile({{0.5f, 0.25f}});
  // A single point gives its value at other positions too.
  EXPECT_EQ(LiftProfile_evaluate(&one, 0.9f), 0.25f);
  Vector2Array_free(&one);
}

TEST(CurveDeformLift, AxisOneTurnsSidewaysAboutTheUpNormal) {
  OwnedCurves in{Line({0, 0, 0}, {4, 0, 0}, 16)};
  Lifted r(in.get(), 1.0f, 0, nullptr, nullptr, NAN, 1);
  // About -N = (0, -1, 0): +x turns towards +z, y stays 0.
  const std::vector<Vec3> arc = QuarterArc(16, 0.25, 1.0);
  // The arc is the same as for axis 0, with its height moved from y to z.
  for (int i = 0; i <= 16; ++i) ExpectNear(P(r.out.get(), i), Vec3{arc[i].x, 0, arc[i].y}, 1e-5f);
}

TEST(CurveDeformLift, ALiftInPlaceMatchesALiftIntoANewSet) {
  // Two equal inputs are needed because the in-place lift overwrites its own source. The sloping
  // line, middle anchor and curl take the comparison beyond the plain quarter arc.
  OwnedCurves a{Line({0, 0, 0}, {4, 1, 0}, 8)}, b{Line({0, 0, 0}, {4, 1, 0}, 8)};
  Lifted r(a.get(), 0.7f, 2, nullptr, nullptr, NAN, 0, 0.3f);
  Curves_lift(b.get(), 0.7f, 0.3f, 2, 1.0f, 0, nullptr, nullptr, 0.7f, 0, b.get());
  // Zero tolerance: both ways must give the same floats, which would fail if the in-place lift
  // read points it had already moved.
  for (int i = 0; i <= 8; ++i) ExpectNear(P(b.get(), i), P(r.out.get(), i), 0.0f);
}

}  // namespace
}  // namespace brim::test
