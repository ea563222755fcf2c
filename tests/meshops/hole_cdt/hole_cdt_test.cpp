// The hole triangulation on small rims with known answers, the walk that
// restores rim edges against the rescan it replaced, and the timing line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "meshops/hole_cdt/rim_fixtures.h"

namespace brim::test {
namespace {

// Small rims with known answers are triangulated and the triangles checked for count, winding,
// cover and area. The builders return counterclockwise rims, and the random ones come from the
// fixtures. Triangulate takes a recovery mode, so the same rim can be run with the walk and with
// the rescan and the two results compared. Other tests call HoleCdt_triangulate directly to look
// at the raw output array, which has to be empty after a failure. The profile test changes an
// environment variable and leaves it unset.
Rim Square() {
  Rim r;
  r.add(0, 0), r.add(1, 0), r.add(1, 1), r.add(0, 1);
  return r;
}

// The corner at (1, 1) is reflex, so the convex hull holds a pocket whose triangles have to be
// thrown away.
Rim L_shape() {
  Rim r;
  r.add(0, 0), r.add(2, 0), r.add(2, 1), r.add(1, 1), r.add(1, 2), r.add(0, 2);
  return r;
}

Rim Hexagon() {
  Rim r;
  // All six points lie on one circle, so several triangulations are equally Delaunay. For such a
  // rim the count of triangles is fixed but the triangles themselves are not.
  for (int i = 0; i < 6; ++i) r.add(std::cos(i * 3.14159265358979 / 3), std::sin(i * 3.14159265358979 / 3));
  return r;
}

// A comb: teeth along the top whose valleys hide most rim edges from the
// plain Delaunay triangulation, so recovery has real work.
Rim Comb(int teeth) {
  Rim r;
  r.add(0, 0), r.add(teeth, 0);
  // The teeth run from right to left because the base ran from left to right, which keeps the rim
  // counterclockwise. With the base's two points and the last one this makes 2 * teeth + 3 points.
  for (int i = teeth; i >= 1; --i) r.add(i, 1.0), r.add(i - 0.5, 0.15);
  r.add(0, 1.0);
  return r;
}

struct KnownCase {
  const char* name;
  Rim rim;
  int expected;  // triangles, or -1 for a failure
};

// A rim of R points with S inner sites gives R - 2 + 2S triangles. The L with three sites has 6 -
// 2 + 6 = 10, and the comb with 12 teeth has 27 points and so 25.
std::vector<KnownCase> Known_cases() {
  std::vector<KnownCase> c;
  c.push_back({"Square", Square(), 2});
  c.push_back({"ConvexHexagon", Hexagon(), 4});
  c.push_back({"LShape", L_shape(), 4});
  Rim one = Square();
  one.site(0.5, 0.5);
  c.push_back({"SquareOneSite", one, 4});
  Rim three = Square();
  three.site(0.3, 0.3), three.site(0.7, 0.4), three.site(0.45, 0.75);
  c.push_back({"SquareThreeSites", three, 8});
  Rim lsites = L_shape();
  lsites.site(0.5, 0.5), lsites.site(1.5, 0.5), lsites.site(0.5, 1.5);
  c.push_back({"LShapeThreeSites", lsites, 10});
  Rim outside = Square();
  // The first site is fine, but the second lies beyond the side at x = 1, and one bad site fails
  // the whole call.
  outside.site(0.5, 0.5), outside.site(1.5, 0.5);
  c.push_back({"SiteOutsideFails", outside, -1});
  Rim bowtie;
  // The edges from (0, 0) to (1, 1) and from (1, 0) to (0, 1) cross at (0.5, 0.5).
  bowtie.add(0, 0), bowtie.add(1, 1), bowtie.add(1, 0), bowtie.add(0, 1);
  c.push_back({"SelfCrossingFails", bowtie, -1});
  Rim two;
  two.add(0, 0), two.add(1, 0);
  c.push_back({"TwoPointsFail", two, -1});
  c.push_back({"Comb", Comb(12), 12 * 2 + 3 - 2});
  return c;
}

class HoleCdtKnown : public ::testing::TestWithParam<KnownCase> {};

TEST_P(HoleCdtKnown, CountCoverageOrientationAndArea) {
  const KnownCase& c = GetParam();
  int ok = 0;
  const std::vector<Triangle> tris = Triangulate(c.rim, HoleCdtRecovery::kWalk, &ok);
  if (c.expected < 0) {
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(tris.empty());
    return;
  }
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(tris.size(), static_cast<size_t>(c.expected));
  const int32_t R = static_cast<int32_t>(c.rim.u.size());
  // Triangles index rim points first and sites after them, so the coordinates are joined in that
  // order.
  std::vector<double> x = c.rim.u, y = c.rim.v;
  x.insert(x.end(), c.rim.su.begin(), c.rim.su.end());
  y.insert(y.end(), c.rim.sv.begin(), c.rim.sv.end());
  std::vector<int> covered(R, 0), used(x.size(), 0);
  double area = 0.0;
  for (const Triangle& t : tris) {
    const double o = HoleCdt_orient(x[t[0]], y[t[0]], x[t[1]], y[t[1]], x[t[2]], y[t[2]]);
    EXPECT_GT(o, 0.0) << "clockwise triangle";
    // The orientation value is twice the triangle's signed area, hence the half.
    area += 0.5 * o;
    EXPECT_TRUE(Rim_contains(c.rim, (x[t[0]] + x[t[1]] + x[t[2]]) / 3, (y[t[0]] + y[t[1]] + y[t[2]]) / 3))
        << "triangle outside the rim";
    for (int k = 0; k < 3; ++k) {
      used[t[k]] = 1;
      const int32_t a = t[k], b = t[(k + 1) % 3];
      // A rim edge is stored under the end it starts from, whichever way the triangle runs along
      // it. With R = 4 both (3, 0) and (0, 3) mark entry 3.
      if (a < R && b < R && (b == (a + 1) % R || a == (b + 1) % R)) covered[(b == (a + 1) % R) ? a : b] = 1;
    }
  }
  // A gap or an overlap would shift the sum even when the count of triangles is right.
  EXPECT_NEAR(area, c.rim.area(), 1e-9);
  for (int32_t i = 0; i < R; ++i) EXPECT_TRUE(covered[i]) << "rim edge " << i << " missing";
  for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(used[i]) << "vertex " << i << " unused";
}

INSTANTIATE_TEST_SUITE_P(Rims, HoleCdtKnown, ::testing::ValuesIn(Known_cases()),
                         [](const ::testing::TestParamInfo<KnownCase>& i) { return std::string(i.param.name); });

TEST(HoleCdt, FailureLeavesTheOutputEmpty) {
  IntArray tris;
  PodArray_init(AsPod(&tris));
  // The stale entry shows that a failing call clears the array and does not merely add nothing to
  // it.
  ASSERT_TRUE(IntArray_push(&tris, 7));
  Rim bowtie;
  bowtie.add(0, 0), bowtie.add(1, 1), bowtie.add(1, 0), bowtie.add(0, 1);
  EXPECT_EQ(HoleCdt_triangulate(bowtie.u.data(), bowtie.v.data(), 4, bowtie.area(), nullptr, nullptr, 0, &tris), 0);
  EXPECT_EQ(tris.count, 0u);
  PodArray_free(AsPod(&tris));
}

TEST(HoleCdt, SameInputGivesTheSameOutput) {
  Rim rim = Rim_random_star(200, 0.3, 11);
  Rim_add_random_sites(&rim, 60, 12);
  auto run = [&] {
    IntArray tris;
    PodArray_init(AsPod(&tris));
    // EXPECT is needed here, because ASSERT returns without a value and this lambda returns one.
    EXPECT_EQ(HoleCdt_triangulate(rim.u.data(), rim.v.data(), rim.u.size(), rim.area(), rim.su.data(),
                                  rim.sv.data(), rim.su.size(), &tris),
              1);
    std::vector<int32_t> out(tris.data, tris.data + tris.count);
    PodArray_free(AsPod(&tris));
    return out;
  };
  // The raw lists are compared without sorting, so the order of the triangles has to repeat as
  // well.
  EXPECT_EQ(run(), run());
}

// The walk along a missing rim edge must end, after legalisation, in the
// triangles the full rescan gives (random points are never cocircular).
// The rescan flips the first crossing edge it meets, which can undo its own
// flips and run into its flip limit on longer rims (it then gives up on the
// hole); the walk must still succeed there, and CGAL's answer checks it
// (hole_cdt_cgal_test.cpp).
TEST(HoleCdtRecovery, WalkGivesTheTrianglesOfTheRescan) {
  std::vector<Rim> rims = {Comb(5), Comb(40), L_shape()};
  const double lows[] = {0.05, 0.3, 0.6, 0.9};
  uint64_t seed = 100;
  for (const uint32_t n : {5u, 9u, 30u, 120u, 400u})
    for (const double lo : lows) rims.push_back(Rim_random_star(n, lo, seed++));
  for (uint32_t k = 0; k < 6; ++k) {
    Rim r = Rim_random_star(80, 0.4, seed++);
    Rim_add_random_sites(&r, 10 + 15 * k, seed++);
    rims.push_back(r);
  }
  size_t compared = 0;
  for (size_t i = 0; i < rims.size(); ++i) {
    int ok_walk = 0, ok_scan = 0;
    const auto walk = Triangulate(rims[i], HoleCdtRecovery::kWalk, &ok_walk);
    const auto scan = Triangulate(rims[i], HoleCdtRecovery::kScan, &ok_scan);
    ASSERT_EQ(ok_walk, 1) << "fixture " << i;
    // The rescan may give up, and then there is nothing to compare with. The walk gets no such
    // allowance.
    if (!ok_scan) continue;
    EXPECT_EQ(walk, scan) << "fixture " << i;
    ++compared;
  }
  // There are 3 + 20 + 6 = 29 fixtures, so at least 19 must be compared. Without this bound the
  // test could pass with each rescan skipped.
  EXPECT_GE(compared, 2 * rims.size() / 3) << "the rescan should manage most fixtures";
}

TEST(HoleCdtRecovery, LongRimsAreTriangulated) {
  for (const uint32_t n : {3000u, 20000u}) {
    const Rim rim = Rim_random_star(n, 0.5, n);
    int ok = 0;
    const auto tris = Triangulate(rim, HoleCdtRecovery::kWalk, &ok);
    ASSERT_EQ(ok, 1) << n;
    // A rim without sites always splits into n - 2 triangles, here 2998 and 19998.
    EXPECT_EQ(tris.size(), n - 2);
  }
}

// Segment a-b is tested against segment c-d.
struct CrossCase {
  double a[2], b[2], c[2], d[2];
  int expected;
};

TEST(HoleCdt, SegmentsCrossOnlyProperly) {
  const CrossCase cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, 1},        // an X
      {{0, 0}, {2, 2}, {2, 2}, {3, 0}, 0},        // shared end point
      {{0, 0}, {2, 0}, {1, 0}, {1, 1}, 0},        // T: an end on the other segment
      {{0, 0}, {2, 0}, {1, 0}, {3, 0}, 0},        // collinear overlap
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}, 0},        // parallel
      {{0, 0}, {1, 1}, {2, 0}, {3, -1}, 0},       // apart
      {{0, 0}, {4, 1}, {1, -1}, {1.5, 3}, 1},     // skewed X
  };
  for (const CrossCase& c : cases) {
    EXPECT_EQ(HoleCdt_segments_cross(c.a, c.b, c.c, c.d), c.expected);
    // Swapping the segments or reversing both must not change the answer. The skewed pair, for
    // example, meets near (1.16, 0.29) in each form.
    EXPECT_EQ(HoleCdt_segments_cross(c.c, c.d, c.a, c.b), c.expected);
    EXPECT_EQ(HoleCdt_segments_cross(c.b, c.a, c.d, c.c), c.expected);
  }
}

TEST(HoleCdtProfile, LinePrintedOnlyWhileTheSwitchIsSet) {
  const Rim rim = Square();
  // The variable may already be set when the tests start, so it is cleared before the silent run.
  unsetenv("BRIM_HOLE_PROFILE");
  testing::internal::CaptureStderr();
  Triangulate(rim);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("BRIM_HOLE_PROFILE", "1", 1);
  testing::internal::CaptureStderr();
  // This switch is looked up again on a later call, so setting it between two runs in one process
  // takes effect.
  Triangulate(rim);
  const std::string line = testing::internal::GetCapturedStderr();
  // It is cleared before the checks, so later tests print no timing line.
  unsetenv("BRIM_HOLE_PROFILE");
  EXPECT_EQ(line.rfind("CDT rim=4 sites=0 tri_alloc=", 0), 0u) << line;
  EXPECT_NE(line.find(" insert="), std::string::npos);
  EXPECT_NE(line.find(" legalize="), std::string::npos);
}

}  // namespace
}  // namespace brim::test
