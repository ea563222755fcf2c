// The planar wrap: mitred offset loops and circumscribed polygons around a
// cube's cross-section, and the cases that leave a curve as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves/shrinkwrap/shrinkwrap_fixtures.h"
#include "curves/shrinkwrap/shrinkwrap_internal.h"

namespace brim {
namespace {

using test::OwnedCurves;

constexpr double kDeg30 = 0.5235987755982988;

// A circle of n points about the cube [-1, 1]^3 in the z = 0 plane, its
// first point 30 degrees round from +x so that one offset corner is
// nearest to it.
std::vector<Vec3> CircleAroundCube(int n, float radius = 3.0f, float z = 0.0f) {
  // The second axis is the first turned by 90 degrees, so the points run counter-clockwise. At
  // radius 3 the first one is about (2.6, 1.5); starting on +x instead would leave it equally far
  // from (1.1, 1.1) and (1.1, -1.1).
  const Vec3 u{static_cast<float>(std::cos(kDeg30)), static_cast<float>(std::sin(kDeg30)), 0};
  const Vec3 v{-u.y, u.x, 0};
  return test::Circle(n, {0, 0, z}, radius, u, v);
}

struct Cube {
  test::Mesh mesh;
  Cube() { test::Mesh_set(mesh.get(), test::PolyMesh_cube(-1.0f, 1.0f)); }
};

// A max_distance of 0 sets no limit: with it the wrap tests move points by more than 1.5.
CurvesShrinkwrapOptions WrapOptions(float offset, float max_distance = 0) {
  CurvesShrinkwrapOptions o;
  CurvesShrinkwrapOptions_init(&o);
  o.mode = kShrinkwrapPlanarWrap;
  o.offset = offset;
  o.max_distance = max_distance;
  return o;
}

// The count is asserted first so that the loop cannot read past a shorter output. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void ExpectUnchanged(const Curves* in, const Curves* out, const char* why) {
  ASSERT_EQ(Curves_point_count(out), Curves_point_count(in)) << why;
  for (uint64_t i = 0; i < Curves_point_count(in); ++i) {
    EXPECT_EQ(test::PointOf(out, i).x, test::PointOf(in, i).x) << why << " " << i;
    EXPECT_EQ(test::PointOf(out, i).y, test::PointOf(in, i).y) << why << " " << i;
    EXPECT_EQ(test::PointOf(out, i).z, test::PointOf(in, i).z) << why << " " << i;
  }
}

TEST(ShrinkwrapWrap, CircleAroundACubeBecomesTheMitredSquareOutsideIt) {
  Cube cube;
  OwnedCurves in({{CircleAroundCube(64), 1}}), out;
  const CurvesShrinkwrapOptions o = WrapOptions(0.1f);
  Curves_shrinkwrap(in.get(), cube.mesh.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 64u);
  // Starts at the corner nearest the first point, (1.1, 1.1).
  EXPECT_NEAR(test::PointOf(out.get(), 0).x, 1.1f, 1e-5f);
  EXPECT_NEAR(test::PointOf(out.get(), 0).y, 1.1f, 1e-5f);
  int corners = 0;
  for (uint64_t i = 0; i < 64; ++i) {
    const Vec3 p = test::PointOf(out.get(), i), q = test::PointOf(out.get(), (i + 1) % 64);
    // The larger of |x| and |y| is 1.1 exactly on the outline of the offset square. A rounded
    // corner would fail, as it would pass through about (1.07, 1.07).
    EXPECT_NEAR(std::fmax(std::fabs(p.x), std::fabs(p.y)), 1.1f, 1e-5f) << i;
    EXPECT_NEAR(p.z, 0.0f, 1e-5f) << i;
    // Counts points with both coordinates at 1.1, so each of the four corners must be hit by a
    // point of its own.
    corners += std::fabs(std::fabs(p.x) - 1.1f) < 1e-5f && std::fabs(std::fabs(p.y) - 1.1f) < 1e-5f;
    // 60 extra points over four equal sides: 16 steps of 2.2 / 16 each.
    EXPECT_NEAR(Vec3_distance(p, q), 2.2f / 16.0f, 1e-5f) << i;
  }
  EXPECT_EQ(corners, 4);
}

TEST(ShrinkwrapWrap, ThreePointsGiveATriangleCircumscribedAroundTheOffsetSquare) {
  Cube cube;
  // Three points cannot hold the square's four corners, so the result has to be a polygon with
  // fewer sides that still encloses it.
  OwnedCurves in({{CircleAroundCube(3), 1}}), out;
  const CurvesShrinkwrapOptions o = WrapOptions(0.1f);
  Curves_shrinkwrap(in.get(), cube.mesh.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 3u);
  const float s = 1.1f;
  const Vec3 square[4] = {{s, s, 0}, {-s, s, 0}, {-s, -s, 0}, {s, -s, 0}};
  double area2 = 0;
  for (int k = 0; k < 3; ++k) {
    const Vec3 a = test::PointOf(out.get(), k), b = test::PointOf(out.get(), (k + 1) % 3);
    // Shoelace sum, twice the signed area. Its sign gives the direction the triangle runs in, so
    // the side test below works for either winding.
    area2 += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  const double orient = area2 > 0 ? 1 : -1;
  for (int k = 0; k < 3; ++k) {
    const Vec3 a = test::PointOf(out.get(), k), b = test::PointOf(out.get(), (k + 1) % 3);
    EXPECT_NEAR(a.z, 0.0f, 1e-5f);
    // Signed distance of each square corner to the side, inside positive:
    // all inside, and the nearest one on the side.
    const double ex = b.x - a.x, ey = b.y - a.y, len = std::sqrt(ex * ex + ey * ey);
    double nearest = INFINITY;
    for (const Vec3& c : square)
      nearest = std::fmin(nearest, orient * (ex * (c.y - a.y) - ey * (c.x - a.x)) / len);
    EXPECT_NEAR(nearest, 0.0, 1e-4) << "side " << k;
  }
}

TEST(ShrinkwrapWrap, CurvesItCannotWrapStayAsTheyWere) {
  Cube cube;
  struct Case {
    const char* why;
    std::vector<Vec3> points;
    int closed;
    float max_distance;
  };
  // Each case breaks one condition for wrapping. The plane at z = 5 passes above the cube's top at
  // 1. In the last case the first point would go from about (2.6, 1.5) to (1.1, 1.1), some 1.55,
  // against a limit of 0.5.
  const Case cases[] = {
      {"open curve", CircleAroundCube(16), 0, 0},
      {"two points", {{3, 0, 0}, {-3, 0, 0}}, 1, 0},
      {"all points coincide", {{3, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}}, 1, 0},
      {"plane misses the box", CircleAroundCube(32, 3.0f, 5.0f), 1, 0},
      {"move longer than max_distance", CircleAroundCube(32), 1, 0.5f},
  };
  for (const Case& c : cases) {
    OwnedCurves in({{c.points, c.closed}}), out;
    const CurvesShrinkwrapOptions o = WrapOptions(0.1f, c.max_distance);
    Curves_shrinkwrap(in.get(), cube.mesh.get(), &o, out.get());
    ExpectUnchanged(in.get(), out.get(), c.why);
  }
}

TEST(ShrinkwrapWrap, RepeatedClosingPointFollowsTheFirst) {
  Cube cube;
  std::vector<Vec3> p = CircleAroundCube(20);
  // The curve is flagged closed and also repeats its first point, so there are 20 distinct points
  // but 21 must come out, the last equal to the first.
  p.push_back(p.front());
  OwnedCurves in({{p, 1}}), out;
  const CurvesShrinkwrapOptions o = WrapOptions(0.1f);
  Curves_shrinkwrap(in.get(), cube.mesh.get(), &o, out.get());
  ASSERT_EQ(Curves_point_count(out.get()), 21u);
  EXPECT_NEAR(test::PointOf(out.get(), 0).x, 1.1f, 1e-5f);
  EXPECT_EQ(test::PointOf(out.get(), 20).x, test::PointOf(out.get(), 0).x);
  EXPECT_EQ(test::PointOf(out.get(), 20).y, test::PointOf(out.get(), 0).y);
}

TEST(ShrinkwrapWrap, WideWrapLaysACircumscribedTenGonOutAsThirtyPoints) {
  Cube cube;
  OwnedCurves in({{CircleAroundCube(30), 1}}), out;
  for (int i = 0; i < 30; ++i) in->radius.data[i] = i == 7 ? 0.05f : 0.0f;
  FloatArray widths{};
  FloatArray_push(&widths, 0.2f);
  const CurvesShrinkwrapOptions o = WrapOptions(0.1f);
  Curves_shrinkwrap_project(in.get(), cube.mesh.get(), &o, &widths, out.get(), nullptr);
  ASSERT_EQ(Curves_point_count(out.get()), 30u);
  const double W = 0.15;
  int turns = 0;
  for (int i = 0; i < 30; ++i) {
    const Vec3 p = test::PointOf(out.get(), i);
    const Vec3 q = test::PointOf(out.get(), (i + 1) % 30), r = test::PointOf(out.get(), (i + 2) % 30);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
    // Outside the cross-section grown by W, the sides tangent to it.
    const double dx = std::fmax(std::fabs(p.x) - 1.0, 0.0), dy = std::fmax(std::fabs(p.y) - 1.0, 0.0);
    EXPECT_GE(std::sqrt(dx * dx + dy * dy), W - 1e-5) << i;
    const double t1 = std::atan2(q.y - p.y, q.x - p.x), t2 = std::atan2(r.y - q.y, r.x - q.x);
    // Brings the turn into the range from -pi to pi, so that going from 179 to -179 degrees counts
    // as 2 degrees and not -358.
    double turn = std::remainder(t2 - t1, 2 * 3.141592653589793);
    // Points along a straight side turn by less than 1e-3 and are not counted. Ten turns among
    // thirty points therefore mean ten corners, with the other twenty points lying on the sides.
    turns += std::fabs(turn) > 1e-3;
    EXPECT_GE(turn * (turn > 0 ? 1 : -1), 0.0);
  }
  EXPECT_EQ(turns, 10);
  PodArray_free(AsPod(&widths));
}

}  // namespace
}  // namespace brim
