// Ring frames: orientation of straight chains, the miter shear at corners,
// hairpins, roll, closed planar chains (watertight, no twist, the volume of
// the swept polygon) and the twist closure of a knot.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves/tubes/tube_fixtures.h"

namespace brim {
namespace {

using test::OwnedMesh;
using test::OwnedSet;
using test::TubeOptions;

using test::P;

struct D3 {
  double x, y, z;
};
D3 Sub(Vec3 a, Vec3 b) { return D3{double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z}; }
D3 Add(D3 a, D3 b) { return D3{a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 Scale(D3 a, double s) { return D3{a.x * s, a.y * s, a.z * s}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) { return D3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 Unit(D3 a) { return Scale(a, 1.0 / std::sqrt(Dot(a, a))); }

void ExpectNear(Vec3 a, Vec3 b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(TubeFrames, StraightChainsAlongZAndY) {
  const float r = 2.0f;
  TubeMeshOptions o = TubeOptions(8);
  o.radius_scale = r;
  OwnedSet z({{{P(0, 0, 0), P(0, 0, 1)}, 0, {}}});
  OwnedMesh mz(&z.c, o);
  ExpectNear(mz.point(0), P(0, r, 0));  // profile point 0 on N = +y
  ExpectNear(mz.point(2), P(r, 0, 0));  // point n/4 on Bn = +x
  OwnedSet y({{{P(0, 0, 0), P(0, 1, 0)}, 0, {}}});
  OwnedMesh my(&y.c, o);
  ExpectNear(my.point(0), P(r, 0, 0));  // the up vector turns to +x
  ExpectNear(my.point(2), P(0, 0, r));
}

TEST(TubeFrames, RollTurnsTheProfileFromNTowardsBn) {
  OwnedSet z({{{P(0, 0, 0), P(0, 0, 1)}, 0, {}}});
  ASSERT_TRUE(Curves_ensure_point_arrays(&z.c));
  z.c.roll.data[0] = z.c.roll.data[1] = static_cast<float>(M_PI / 2);
  OwnedMesh m(&z.c, TubeOptions(8));
  ExpectNear(m.point(0), P(1, 0, 0));
  ExpectNear(m.point(8), P(1, 0, 1));
  ExpectNear(m.point(2), P(0, -1, 0));
}

TEST(TubeFrames, RightAngleCornerIsShearedOntoTheMiterPlane) {
  OwnedSet set({{{P(0, 0, 0), P(0, 0, 1), P(1, 0, 1)}, 0, {}}});
  OwnedMesh m(&set.c, TubeOptions(8));
  const Vec3 corner = P(0, 0, 1);
  const D3 b = Unit(D3{1, 0, 1});
  double widest = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    const D3 d = Sub(m.point(8 + k), corner);
    EXPECT_NEAR(Dot(d, b), 0.0, 1e-6);
    widest = std::fmax(widest, std::sqrt(Dot(d, d)));
  }
  EXPECT_NEAR(widest, std::sqrt(2.0), 1e-5);
  // The joint turns by 90 degrees: sharp at the 60-degree threshold, on the
  // edges of both rows that meet there.
  EXPECT_EQ(m.g.corner_flags.data[1], 1);
  EXPECT_EQ(m.g.corner_flags.data[4 * 8 + 3], 1);
  EXPECT_EQ(m.g.corner_flags.data[3], 0);
}

TEST(TubeFrames, HairpinRingStaysSquareToTheIncomingSegment) {
  OwnedSet set({{{P(0, 0, 0), P(0, 0, 1), P(0, 0, 0)}, 0, {}}});
  OwnedMesh m(&set.c, TubeOptions(8));
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_FLOAT_EQ(m.point(8 + k).z, 1.0f);
    const D3 d = Sub(m.point(8 + k), P(0, 0, 1));
    EXPECT_NEAR(Dot(d, d), 1.0, 1e-5);
  }
  EXPECT_EQ(m.g.corner_flags.data[1], 1);
}

TEST(TubeFrames, CoincidentPointsStillGiveAFullRing) {
  OwnedSet set({{{P(0, 0, 0), P(0, 0, 0), P(0, 0, 1)}, 0, {}}});
  OwnedMesh m(&set.c, TubeOptions(4));
  for (uint64_t i = 0; i < m.points(); ++i) {
    const Vec3 p = m.point(i);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_NEAR(p.x * p.x + p.y * p.y, 1.0f, 1e-5f);
  }
}

TEST(TubeFrames, ClosedCircleIsAWatertightTorusWithoutTwist) {
  const float R = 5.0f, r = 1.0f;
  const uint32_t rings = 64, sides = 8;
  OwnedSet set({{test::Circle(rings, R), 1, {}}});
  OwnedMesh m(&set.c, TubeOptions(sides, true));
  ASSERT_EQ(m.faces(), uint64_t{rings} * sides);  // closed: no caps
  test::ExpectWatertight(m);
  // No ring is turned: profile point 0 stays on +y, across the plane.
  for (uint32_t j = 0; j < rings; ++j) EXPECT_NEAR(m.point(uint64_t{j} * sides).y, r, 1e-5f) << j;
  // Pappus: polygon area times the path of its centre.
  const double area = 0.5 * sides * r * r * std::sin(2.0 * M_PI / sides);
  const double pappus = area * 2.0 * M_PI * R;
  EXPECT_NEAR(std::fabs(test::SignedVolume(m)), pappus, 0.01 * pappus);
  EXPECT_GT(test::SignedVolume(m), 0.0);  // outward faces
}

// A trefoil has torsion, so transported frames come back turned; the
// closure must turn the rings so that the last ring, carried over the
// closing joint, lines up with the first.
TEST(TubeFrames, KnotChainIsTurnedToClose) {
  std::vector<Vec3> knot;
  const uint32_t count = 720;
  for (uint32_t i = 0; i < count; ++i) {
    const double t = 2.0 * M_PI * i / count;
    knot.push_back(Vec3{static_cast<float>(std::sin(t) + 2 * std::sin(2 * t)),
                        static_cast<float>(std::cos(t) - 2 * std::cos(2 * t)), static_cast<float>(-std::sin(3 * t))});
  }
  OwnedSet set({{knot, 1, {}}});
  TubeMeshOptions o = TubeOptions(8);
  o.radius_scale = 0.2f;
  OwnedMesh m(&set.c, o);
  ASSERT_EQ(m.points(), uint64_t{count} * 8);
  auto axis = [&](uint32_t ring) { return Unit(Sub(m.point(uint64_t{ring} * 8), knot[ring])); };
  auto bisector = [&](uint32_t i) {
    const uint32_t prev = (i + count - 1) % count, next = (i + 1) % count;
    return Unit(Add(Unit(Sub(knot[i], knot[prev])), Unit(Sub(knot[next], knot[i]))));
  };
  const D3 bl = bisector(count - 1), b0 = bisector(0);
  // Smallest rotation from bl to b0 (Rodrigues), applied to the last axis.
  const D3 k = Cross(bl, b0);
  const double s = std::sqrt(Dot(k, k)), c = Dot(bl, b0);
  const D3 ku = Scale(k, 1.0 / s), a = axis(count - 1);
  D3 carried = Add(Add(Scale(a, c), Scale(Cross(ku, a), s)), Scale(ku, Dot(ku, a) * (1 - c)));
  carried = Unit(Add(carried, Scale(b0, -Dot(carried, b0))));
  const D3 a0 = axis(0);
  const double mismatch = std::atan2(Dot(Cross(carried, a0), b0), Dot(carried, a0));
  EXPECT_LT(std::fabs(mismatch), 1e-3);
  // And the closure did turn them: consecutive rings differ by a steady
  // extra turn beyond pure transport, visible as a non-zero total.
  double total = 0;
  for (uint32_t i = 1; i < count; ++i) {
    const D3 prev = axis(i - 1), cur = axis(i), t = bisector(i);
    D3 p = Add(prev, Scale(t, -Dot(prev, t)));
    p = Unit(p);
    total += std::atan2(Dot(Cross(p, cur), t), Dot(p, cur));
  }
  EXPECT_GT(std::fabs(total), 0.05);
}

}  // namespace
}  // namespace brim
