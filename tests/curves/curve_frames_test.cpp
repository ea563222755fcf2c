// Frames by parallel transport against closed forms.
#include "curves/frames/curve_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "curves_fixtures.h"

namespace brim {
namespace {

using test::OwnedCurves;

// The tolerance is absolute and per component, so the default suits the unit vectors compared
// here. EXPECT rather than ASSERT lets one failing component be reported together with the other
// two.
void ExpectVec(Vec3 v, Vec3 e, float tol = 1e-6f) {
  EXPECT_NEAR(v.x, e.x, tol);
  EXPECT_NEAR(v.y, e.y, tol);
  EXPECT_NEAR(v.z, e.z, tol);
}

// Ties a CurveFrames to a scope: it is initialised before a call fills it and freed on the way
// out, including when an ASSERT leaves the test early.
struct Frames {
  CurveFrames f;
  Frames() { CurveFrames_init(&f); }
  ~Frames() { CurveFrames_free(&f); }
};

TEST(CurveFrames, AStraightCurveWithAndWithoutUp) {
  // The last step is three units long and the others one, so unit tangents at every point show
  // that spacing does not leak into the result.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 0, 0}}}};
  Frames a, b;
  // With the flag at 1 the given up vector becomes the normal; with 0 it is ignored and the normal
  // comes out as Y. The binormal is tangent x normal in both cases: X x Z = (0, -1, 0) and X x Y =
  // (0, 0, 1).
  Curves_curve_frames(c.get(), 0, Vec3{0, 0, 1}, 1, &a.f);
  Curves_curve_frames(c.get(), 0, Vec3{0, 0, 1}, 0, &b.f);
  ASSERT_EQ(VectorArray_length(&a.f.normals), 4u);
  for (uint64_t j = 0; j < 4; ++j) {
    ExpectVec(VectorArray_get(&a.f.tangents, j), Vec3{1, 0, 0});
    ExpectVec(VectorArray_get(&a.f.normals, j), Vec3{0, 0, 1});
    ExpectVec(VectorArray_get(&a.f.binormals, j), Vec3{0, -1, 0});
    ExpectVec(VectorArray_get(&b.f.normals, j), Vec3{0, 1, 0});
    ExpectVec(VectorArray_get(&b.f.binormals, j), Vec3{0, 0, 1});
  }
}

TEST(CurveFrames, UpParallelToTheTangentTakesTheXAxis) {
  OwnedCurves c{{{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}}};
  Frames a;
  // Up lies along the tangent, so nothing is left of it in the normal plane and the X axis stands
  // in. The binormal is then Y x X = (0, 0, -1).
  Curves_curve_frames(c.get(), 0, Vec3{0, 1, 0}, 1, &a.f);
  ExpectVec(VectorArray_get(&a.f.normals, 0), Vec3{1, 0, 0});
  ExpectVec(VectorArray_get(&a.f.binormals, 0), Vec3{0, 0, -1});
}

TEST(CurveFrames, CoincidentFirstPointsAndClosedSquares) {
  OwnedCurves c{{{{0, 0, 0}, {0, 0, 0}, {3, 4, 0}}}};
  Frames a;
  Curves_curve_frames(c.get(), 0, Vec3{0, 0, 1}, 1, &a.f);
  // Points 0 and 1 coincide, so point 0 has no direction of its own and gets the default Z. Point
  // 1 looks across its neighbours: (3, 4, 0) has length 5, which gives (0.6, 0.8, 0).
  ExpectVec(VectorArray_get(&a.f.tangents, 0), Vec3{0, 0, 1});
  ExpectVec(VectorArray_get(&a.f.tangents, 1), Vec3{0.6f, 0.8f, 0});
  OwnedCurves sq{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1}};
  Frames s;
  Curves_curve_frames(sq.get(), 0, Vec3{0, 0, 1}, 1, &s.f);
  // Point 0's tangent runs from the last point to the second.
  ExpectVec(VectorArray_get(&s.f.tangents, 0), Vec3{float(M_SQRT1_2), float(-M_SQRT1_2), 0});
  // In a closed pair both neighbours of point 0 are point 1, so a difference across them would be
  // zero.
  OwnedCurves pair{{{{0, 0, 0}, {2, 0, 0}}, 1}};
  Frames p;
  Curves_curve_frames(pair.get(), 0, Vec3{0, 0, 1}, 1, &p.f);
  ExpectVec(VectorArray_get(&p.f.tangents, 0), Vec3{1, 0, 0});  // one-sided, as if open
  ExpectVec(VectorArray_get(&p.f.tangents, 1), Vec3{1, 0, 0});
}

TEST(CurveFrames, AHelixNormalComesBackTurnedByItsClosedFormAngle) {
  // Transport along a helix turns the normal, relative to the curve's own
  // principal frame, by 2 pi c / sqrt((2 pi r)^2 + c^2) per turn.
  const double r = 1.0, c = 2.0;
  const int per_turn = 10000;
  test::CurveSpec spec;
  // The bound is inclusive, so point per_turn lies exactly one turn above point 0 and the two
  // normals can be compared directly.
  for (int i = 0; i <= per_turn; ++i) {
    const double a = 2.0 * M_PI * i / per_turn;
    spec.points.push_back(Vec3{float(r * std::cos(a)), float(r * std::sin(a)), float(c * i / per_turn)});
  }
  OwnedCurves h{spec};
  Frames f;
  Curves_curve_frames(h.get(), 0, Vec3{0, 0, 1}, 1, &f.f);
  const Vec3 n0 = VectorArray_get(&f.f.normals, 0);
  const Vec3 n1 = VectorArray_get(&f.f.normals, per_turn);
  const Vec3 t1 = VectorArray_get(&f.f.tangents, per_turn);
  // Both ends share the tangent direction, so the angle between the
  // normals about it is the turn.
  const double cosang = Vec3_dot(n0, n1);
  // The cross product taken along the tangent gives a signed sine, so atan2 can tell turns beyond
  // a right angle, which the cosine alone could not sign.
  const double sinang = Vec3_dot(Vec3_cross(n0, n1), t1);
  const double turn = std::atan2(sinang, cosang);
  // For r = 1 and c = 2 this is 12.566 / 6.594, about 1.906 radians. It is below pi, so atan2 does
  // not wrap it.
  const double expect = 2 * M_PI * c / std::sqrt(std::pow(2 * M_PI * r, 2) + c * c);
  EXPECT_NEAR(std::fabs(turn), expect, 1e-3);
}

TEST(CurveFrames, ClosedCurvesGetNoTwistCorrection) {
  // A trefoil knot: transport around it does not bring the normal back.
  // The reference carries the normal by projection onto each next normal
  // plane in double precision, which converges to the same transport.
  const int n = 6000;
  std::vector<Vec3> p(n);
  std::vector<std::array<double, 3>> dp(n);
  test::CurveSpec spec;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * i / n;
    // The double values feed the reference below, while the curve under test gets them rounded to
    // float.
    dp[i] = {std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t), -std::sin(3 * t)};
    spec.points.push_back(Vec3{float(dp[i][0]), float(dp[i][1]), float(dp[i][2])});
  }
  spec.closed = 1;
  OwnedCurves knot{spec};
  Frames f;
  Curves_curve_frames(knot.get(), 0, Vec3{0, 0, 1}, 1, &f.f);
  // Unit central difference with wrapped indices. Adding n before subtracting 1 keeps the index
  // non-negative: j = 0 uses points 5999 and 1.
  auto tangent = [&](int j) {
    const auto& a = dp[(j + n - 1) % n];
    const auto& b = dp[(j + 1) % n];
    std::array<double, 3> d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return std::array<double, 3>{d[0] / l, d[1] / l, d[2] / l};
  };
  const Vec3 n0 = VectorArray_get(&f.f.normals, 0);
  // Starting from the computed first normal removes the choice of starting direction from the
  // comparison.
  std::array<double, 3> m{n0.x, n0.y, n0.z};
  for (int j = 1; j < n; ++j) {
    const auto t = tangent(j);
    // Dropping the part of m along the new tangent leaves it in that point's normal plane; the
    // division by l restores unit length before the next step.
    const double k = m[0] * t[0] + m[1] * t[1] + m[2] * t[2];
    for (int a = 0; a < 3; ++a) m[a] -= k * t[a];
    const double l = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (double& v : m) v /= l;
  }
  const Vec3 last = VectorArray_get(&f.f.normals, n - 1);
  const double agree = last.x * m[0] + last.y * m[1] + last.z * m[2];
  // The two normals must lie within 0.01 radians after 5999 steps.
  EXPECT_GT(agree, std::cos(0.01));
  // The loop's transport really does leave a twist: the last normal, one
  // more step on, is far from the first.
  const auto t0 = tangent(0);
  const double k = m[0] * t0[0] + m[1] * t0[1] + m[2] * t0[2];
  std::array<double, 3> back{m[0] - k * t0[0], m[1] - k * t0[1], m[2] - k * t0[2]};
  const double lb = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
  // The gap on closing exceeds 0.1 radians, ten times the tolerance above, so a result with that
  // twist spread along the loop would fail the earlier check.
  EXPECT_LT((back[0] * n0.x + back[1] * n0.y + back[2] * n0.z) / lb, std::cos(0.1));
}

TEST(CurveFrames, FrameAtAndItsDefaults) {
  OwnedCurves none;
  const CurveFrame d = Curves_frame_at(none.get(), 0, 0.5f, Vec3{0, 0, 1}, 1);
  EXPECT_EQ(d.tangent[2], 1.0f);
  EXPECT_EQ(d.normal[1], 1.0f);
  EXPECT_EQ(d.binormal[0], 1.0f);
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}};
  // Index 1 is past the single curve, and the result is the same default frame as for an empty
  // set.
  const CurveFrame past = Curves_frame_at(c.get(), 1, 0.5f, Vec3{0, 0, 1}, 1);
  EXPECT_EQ(past.tangent[2], 1.0f);
  const CurveFrame f = Curves_frame_at(c.get(), 0, 0.25f, Vec3{0, 0, 1}, 1);
  ExpectVec(Vec3{f.tangent[0], f.tangent[1], f.tangent[2]}, Vec3{1, 0, 0});
  ExpectVec(Vec3{f.normal[0], f.normal[1], f.normal[2]}, Vec3{0, 0, 1});
  ExpectVec(Vec3{f.binormal[0], f.binormal[1], f.binormal[2]}, Vec3{0, -1, 0});
}

TEST(CurveFrames, StoredFramesWinOnlyWhenComplete) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  // Length 7 cannot come out of the computation, so these values reveal whether a result was
  // copied from the stored arrays.
  ASSERT_TRUE(VectorArray_fill(&c->frame_tangents, 2, Vec3{7, 0, 0}));
  ASSERT_TRUE(VectorArray_fill(&c->frame_normals, 2, Vec3{0, 7, 0}));
  ASSERT_TRUE(VectorArray_fill(&c->frame_binormals, 2, Vec3{0, 0, 7}));
  Frames a;
  ASSERT_TRUE(Curves_get_frames(c.get(), Vec3{1, 0, 0}, &a.f));
  ExpectVec(VectorArray_get(&a.f.normals, 1), Vec3{0, 7, 0});
  // One binormal for two points makes the stored set incomplete, so all three arrays are passed
  // over and the normal is computed from up.
  VectorArray_truncate(&c->frame_binormals, 1);
  Frames b;
  ASSERT_TRUE(Curves_get_frames(c.get(), Vec3{0, 0, 1}, &b.f));
  ExpectVec(VectorArray_get(&b.f.normals, 1), Vec3{0, 0, 1});
  // Computing frames never fills the stored ones.
  EXPECT_EQ(VectorArray_length(&c->frame_binormals), 1u);
  EXPECT_EQ(VectorArray_get(&c->frame_normals, 1).y, 7.0f);
}

TEST(CurveFrames, AxisAngleRotatesAndNormalisesTheAxis) {
  float m[9];
  float axis[3] = {0, 0, 2};
  Mat3_axis_angle(m, axis, float(M_PI / 2));
  // The axis is normalised in place: the caller's (0, 0, 2) becomes (0, 0, 1).
  EXPECT_EQ(axis[2], 1.0f);
  EXPECT_NEAR(m[0], 0.0f, 1e-6f);
  // The matrix is stored column by column: elements 0 to 2 are the image of X, which a quarter
  // turn about Z sends to (0, 1, 0).
  EXPECT_NEAR(m[1], 1.0f, 1e-6f);
  EXPECT_NEAR(m[2], 0.0f, 1e-6f);
  // Against Rodrigues' formula for an arbitrary axis.
  float ax[3] = {1, 2, 3};
  const double ang = 0.7;
  Mat3_axis_angle(m, ax, float(ang));
  const double n = std::sqrt(14.0), x = 1 / n, y = 2 / n, z = 3 / n;
  const double k = std::cos(ang), s = std::sin(ang), o = 1 - k;
  const double e[9] = {x * x * o + k,     x * y * o + z * s, x * z * o - y * s, x * y * o - z * s, y * y * o + k,
                       y * z * o + x * s, x * z * o + y * s, y * z * o - x * s, z * z * o + k};
  for (int j = 0; j < 9; ++j) EXPECT_NEAR(m[j], e[j], 1e-6);
}

TEST(CurveFrames, UnitOrTakesItsThresholdAsGiven) {
  // The threshold is held against the squared length. Here that is 1e-14, below 1e-12, so the
  // fallback is returned; against 1e-20 it is large enough to normalise.
  ExpectVec(CurveFrames_unit_or(Vec3{1e-7f, 0, 0}, 1e-12f, Vec3{0, 0, 0}), Vec3{0, 0, 0});
  ExpectVec(CurveFrames_unit_or(Vec3{1e-7f, 0, 0}, 1e-20f, Vec3{0, 0, 0}), Vec3{1, 0, 0});
}

}  // namespace
}  // namespace brim
