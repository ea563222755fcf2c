// The path scatter: frames on straight, vertical and zig-zag paths, curve
// by curve, and the tube rings, against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instancing/curve_fixtures.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/path_scatter/path_scatter.h"
#include "instancing/scatter_oracles.h"

namespace brim {
namespace {

using test::CurveSet;
using test::TestSet;

// Mode 2 places points by distance: a length of 4 at spacing 1 makes 4 intervals and 5 points,
// since both ends get one. The other fields keep their defaults.
PathScatterOptions Spacing(float s) {
  PathScatterOptions o = PathScatterOptions_defaults();
  o.mode = 2;
  o.spacing = s;
  return o;
}
// The first pointer is a bare non-null token with no object behind it, so it may be compared but
// not dereferenced. With this single pair, instances carry source index 0.
const ObjectPair kPair{reinterpret_cast<void*>(0x10), nullptr};

void ExpectVec(Vec3 a, Vec3 b, float tol, const char* what, uint64_t i) {
  EXPECT_NEAR(a.x, b.x, tol) << what << " " << i;
  EXPECT_NEAR(a.y, b.y, tol) << what << " " << i;
  EXPECT_NEAR(a.z, b.z, tol) << what << " " << i;
}
// Turns a local axis by an instance's Euler angles. Tests compare the turned axis because
// different angle triples can describe the same orientation.
Vec3 Local(Vec3 r, test::D3 axis) {
  const test::D3 v = test::RotateEuler(r.x, r.y, r.z, axis);
  return Vec3{float(v.x), float(v.y), float(v.z)};
}

TEST(PathScatter, StraightXCurveHasTheIdentityFrame) {
  CurveSet c;
  c.Add({{0, 0, 0}, {4, 0, 0}});
  const PathScatterOptions o = Spacing(1);
  TestSet s;
  ASSERT_EQ(Instancing_path_scatter(&c.c, &kPair, 1, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 5u);
  for (uint64_t i = 0; i < 5; ++i) {
    ExpectVec(VectorArray_get(&s->points.positions, i), Vec3{float(i), 0, 0}, 1e-6f, "position", i);
    ExpectVec(VectorArray_get(&s->points.rotations, i), Vec3{0, 0, 0}, 1e-6f, "rotation", i);
    ExpectVec(VectorArray_get(&s->points.normals, i), Vec3{0, 1, 0}, 1e-7f, "normal", i);
    EXPECT_EQ(s->source_index.data[i], 0);
  }
}

// The tangent is parallel to +Y, so +Y cannot serve as the normal here and +X is expected in its
// place. Local +X must still turn onto the tangent.
TEST(PathScatter, VerticalCurveUsesTheSideAxis) {
  CurveSet c;
  c.Add({{0, 0, 0}, {0, 3, 0}});
  const PathScatterOptions o = Spacing(1);
  TestSet s;
  ASSERT_EQ(Instancing_path_scatter(&c.c, &kPair, 1, &o, s.get()), 1);
  for (uint64_t i = 0; i < s->points.count; ++i) {
    const Vec3 r = VectorArray_get(&s->points.rotations, i);
    ExpectVec(Local(r, {1, 0, 0}), Vec3{0, 1, 0}, 1e-5f, "tangent", i);
    ExpectVec(VectorArray_get(&s->points.normals, i), Vec3{1, 0, 0}, 1e-6f, "normal", i);
  }
}

// The path climbs 1 while x swings by 0.1, so the tangent leans about 5.7 degrees to alternating
// sides of the vertical. A dot product above 0.9 allows about 25 degrees between neighbouring
// normals, so a frame that flips over at a bend fails.
TEST(PathScatter, ZigZagAndCurveBoundaries) {
  CurveSet zig;
  std::vector<Vec3> pts;
  for (int k = 0; k < 7; ++k) pts.push_back(Vec3{k % 2 ? 0.1f : 0.0f, float(k), 0});
  zig.Add(pts);
  PathScatterOptions o = Spacing(0.5f);
  TestSet s;
  ASSERT_EQ(Instancing_path_scatter(&zig.c, &kPair, 1, &o, s.get()), 1);
  for (uint64_t i = 1; i < s->points.count; ++i)
    EXPECT_GT(Vec3_dot(VectorArray_get(&s->points.normals, i), VectorArray_get(&s->points.normals, i - 1)), 0.9f)
        << i;
  // Two parallel curves: each one's last instance faces along its own curve.
  CurveSet two;
  // The second curve starts at (0, 0, 5), far off the first one's direction. A last instance that
  // looked ahead to the next curve's first point would get a non-zero rotation.
  two.Add({{0, 0, 0}, {2, 0, 0}});
  two.Add({{0, 0, 5}, {2, 0, 5}});
  o = Spacing(1);
  // The set still holds the zig-zag result, so a count of 6 also shows that a new run replaces the
  // old points.
  ASSERT_EQ(Instancing_path_scatter(&two.c, &kPair, 1, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 6u);
  for (uint64_t i = 0; i < 6; ++i)
    ExpectVec(VectorArray_get(&s->points.rotations, i), Vec3{0, 0, 0}, 1e-6f, "rotation", i);
}

TEST(PathScatter, TubeRings) {
  CurveSet c;
  c.Add({{0, 0, 0}, {2, 0, 0}});
  PathScatterOptions o = Spacing(1);
  o.mode = 3;
  o.inner = 1;
  o.radius = 1;
  TestSet s;
  ASSERT_EQ(Instancing_path_scatter(&c.c, &kPair, 1, &o, s.get()), 1);
  // One ring of radius 1: round(2 pi / 1) = 6 instances per point, 3 points.
  ASSERT_EQ(s->points.count, 18u);
  // The curve runs along the X axis, so the distance from it is the length of (y, z). At radius 1
  // that pair is also the outward unit normal, which is why n can be compared with p directly.
  for (uint64_t i = 0; i < 18; ++i) {
    const Vec3 p = VectorArray_get(&s->points.positions, i), n = VectorArray_get(&s->points.normals, i);
    EXPECT_NEAR(std::sqrt(p.y * p.y + p.z * p.z), 1.0f, 1e-5) << i;
    // Oriented: the normal points out of the tube.
    EXPECT_NEAR(n.y, p.y, 1e-5) << i;
    EXPECT_NEAR(n.z, p.z, 1e-5) << i;
  }
  // Radius 0, inner 0, spacing 1: rings of radii 0 and 0.0001, one instance
  // on the point and four on the tiny ring.
  o.inner = 0;
  o.radius = 0;
  // With orient off the frame no longer follows the ring: normals are plain +Y and the angles must
  // be exactly zero, hence the tolerance of 0 below.
  o.orient = 0;
  ASSERT_EQ(Instancing_path_scatter(&c.c, &kPair, 1, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 15u);
  for (uint64_t i = 0; i < 15; ++i) {
    ExpectVec(VectorArray_get(&s->points.normals, i), Vec3{0, 1, 0}, 1e-6f, "normal", i);
    ExpectVec(VectorArray_get(&s->points.rotations, i), Vec3{0, 0, 0}, 0, "rotation", i);
  }
}

TEST(PathScatter, CountsDensityAndFailures) {
  CurveSet c;
  c.Add({{0, 0, 0}, {10, 0, 0}});
  PathScatterOptions o = PathScatterOptions_defaults();
  // Mode 1 takes the number of points from count, and mode 0 further down derives it from density.
  // Either way a curve of n intervals yields n + 1 points.
  o.mode = 1;
  o.count = 1;  // raised to 2
  TestSet s;
  ASSERT_EQ(Instancing_path_scatter(&c.c, &kPair, 1, &o, s.get()), 1);
  EXPECT_EQ(s->points.count, 2u);
  o.mode = 0;
  o.density = 0;  // one interval over the whole length
  ASSERT_EQ(Instancing_path_scatter(&c.c, &kPair, 1, &o, s.get()), 1);
  EXPECT_EQ(s->points.count, 2u);
  o.density = 0.5f;  // 65 intervals
  ASSERT_EQ(Instancing_path_scatter(&c.c, &kPair, 1, &o, s.get()), 1);
  EXPECT_EQ(s->points.count, 66u);
  CurveSet one;
  // A single point has no length to walk. The call returns 0 and leaves the set as the previous
  // run filled it, with 66 points.
  one.Add({{0, 0, 0}});
  EXPECT_EQ(Instancing_path_scatter(&one.c, &kPair, 1, &o, s.get()), 0);
  EXPECT_EQ(s->points.count, 66u);
}

}  // namespace
}  // namespace brim
