// The shrinkwrap solver: target constraints on points and segments, pins,
// duplicate closing points, and loops tightened around a sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves/shrinkwrap/shrinkwrap_fixtures.h"
#include "curves/shrinkwrap/shrinkwrap_internal.h"

namespace brim {
namespace {

using test::D3;
using test::OwnedCurves;

// Mode and tighten are both set because Curves_shrinkwrap_target does nothing unless it gets the
// wrap mode and a nonzero tighten. The options keep only the pointer to the weights, so the array
// must outlive each solve that uses them.
CurvesShrinkwrapOptions SolverOptions(float offset, const FloatArray* weights = nullptr) {
  CurvesShrinkwrapOptions o;
  CurvesShrinkwrapOptions_init(&o);
  o.mode = kShrinkwrapPlanarWrap;
  o.offset = offset;
  o.weights = weights;
  o.tighten = 1.0f;
  return o;
}

// The plane z = 0 as two big triangles facing +z.
struct Floor {
  // The quad is listed counter-clockwise seen from above, which is what makes +z its front;
  // reversing it would put the buried points of these tests in front.
  test::Mesh mesh;
  Floor() { test::Mesh_set(mesh.get(), {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}}, {{0, 1, 2, 3}}); }
  const Bvh* tree() { return Shrinkwrap_target_index(mesh.get()); }
};

// The small extra gap the expected heights include: 1e-7 of the bounds' diagonal, and at least
// 1e-8. For the 20 by 20 floor the diagonal is about 28.28, so it comes to about 2.8e-6.
float Epsilon(const Bvh* tree) {
  const Bounds b = Bvh_bounds(tree);
  return std::fmax(Vec3_length(Vec3_sub(b.max, b.min)) * 1e-7f, 1e-8f);
}

TEST(ShrinkwrapSolver, PointBehindItsTriangleGoesToRadiusPlusClearanceInFront) {
  Floor floor;
  // Only the first point is behind the floor. The other two are 3 above it, far beyond the 0.25 of
  // clearance, so the constraint has no reason to touch them.
  OwnedCurves c({{{{0, 0, -0.1f}, {6, 0, 3}, {0, 6, 3}}, 1}});
  for (int i = 0; i < 3; ++i) c->radius.data[i] = 0.2f;
  const CurvesShrinkwrapOptions o = SolverOptions(0.05f);
  Curves_shrinkwrap_solve(floor.tree(), &o, c.get(), 0, 0);
  const Vec3 p = test::PointOf(c.get(), 0);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  // The point ends at about 0.2500028. The tolerance of 1e-6 is smaller than the epsilon term, so
  // a solver that left out that term would fail here.
  EXPECT_NEAR(p.z, 0.2f + 0.05f + Epsilon(floor.tree()), 1e-6f);
  EXPECT_EQ(test::PointOf(c.get(), 1).z, 3.0f);
}

TEST(ShrinkwrapSolver, MidSegmentContactMovesBothFreeEndsByTheDepth) {
  // A closed tetrahedron whose apex (0, 0, 0.05) sits under the middle of
  // the segment from (-1, 0, 0.1) to (1, 0, 0.1); both ends are in front
  // of it and out of reach.
  test::Mesh fin;
  // Faces are wound to point outwards, so the apex counts as a bump below the segment and the push
  // goes up.
  test::Mesh_set(fin.get(), {{0, 0, 0.05f}, {-0.5f, -0.5f, -1}, {0.5f, -0.5f, -1}, {0, 0.5f, -1}},
                 {{1, 3, 2}, {0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
  OwnedCurves c({{{{-1, 0, 0.1f}, {1, 0, 0.1f}, {0, 5, 0.1f}}, 1}});
  for (int i = 0; i < 3; ++i) c->radius.data[i] = 0.2f;
  // The far point closes the loop; pinned, it stays out of the way (its
  // nearest feature is a corner shared by faces facing either way).
  FloatArray w{};
  // One weight per point, in point order: the two ends of the tested segment are free and the
  // third point is pinned.
  for (float v : {0.0f, 0.0f, 1.0f}) FloatArray_push(&w, v);
  const CurvesShrinkwrapOptions o = SolverOptions(0.0f, &w);
  const Bvh* tree = Shrinkwrap_target_index(fin.get());
  Curves_shrinkwrap_solve(tree, &o, c.get(), 0, 0);
  // The segment passes 0.05 above the apex (0.1 - 0.05) but needs 0.2 plus epsilon, so it is about
  // 0.15 too close. Contact in the middle lifts each end by that whole depth, to about 0.25.
  const float depth = 0.2f + Epsilon(tree) - 0.05f;
  EXPECT_NEAR(test::PointOf(c.get(), 0).z, 0.1f + depth, 1e-5f);
  EXPECT_NEAR(test::PointOf(c.get(), 1).z, 0.1f + depth, 1e-5f);
  // The push is straight up, so x has to stay exactly as it was.
  EXPECT_EQ(test::PointOf(c.get(), 0).x, -1.0f);
  EXPECT_EQ(test::PointOf(c.get(), 2).z, 0.1f);
  PodArray_free(AsPod(&w));
}

// The weights are handed over just as listed, so their number is part of the case: one value or
// several. The flag speaks of the first point only.
struct PinCase {
  const char* name;
  std::vector<float> weights;
  bool moves;
};

class ShrinkwrapPins : public ::testing::TestWithParam<PinCase> {};

TEST_P(ShrinkwrapPins, WeightDecidesWhetherABuriedPointMoves) {
  const PinCase& pc = GetParam();
  Floor floor;
  // The first point is 0.5 below the floor, so it has to rise by at least 0.6 to clear it by the
  // offset.
  OwnedCurves c({{{{0, 0, -0.5f}, {6, 0, 3}, {0, 6, 3}}, 1}});
  FloatArray w{};
  for (float v : pc.weights) FloatArray_push(&w, v);
  // The constraints alone: the tension stage still lets a weight below 1
  // move a point by its small remainder.
  const CurvesShrinkwrapOptions o = SolverOptions(0.1f, &w);
  Curves_shrinkwrap_solve(floor.tree(), &o, c.get(), 0, 0);
  // A free point must cross the floor completely. If the push were scaled by the remainder, 0.9998
  // would leave 0.0002 of about 0.6 and the point would still be near -0.4999. A pinned point must
  // keep its exact height.
  if (pc.moves)
    EXPECT_GT(test::PointOf(c.get(), 0).z, 0.0f);
  else
    EXPECT_EQ(test::PointOf(c.get(), 0).z, -0.5f);
  PodArray_free(AsPod(&w));
}

// The first two cases bracket the pin threshold from either side. The per-point cases give the
// first point a different weight from the others, so reading the wrong entry would show.
const PinCase kPinCases[] = {
    {"one_value_pins_at_0_9999", {0.9999f}, false},
    {"one_value_frees_at_0_9998", {0.9998f}, true},
    {"per_point_pin", {1.0f, 0.0f, 0.0f}, false},
    {"per_point_free", {0.9998f, 1.0f, 1.0f}, true},
    {"short_array_pins_nothing", {1.0f, 1.0f}, false},
};

// GoogleTest accepts only letters, digits and underscores in these names, which is why the cases
// write 0_9999 without a dot.
INSTANTIATE_TEST_SUITE_P(Cases, ShrinkwrapPins, ::testing::ValuesIn(kPinCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShrinkwrapSolver, OpenCurvesAndClosedPairsNeverMove) {
  Floor floor;
  // All five points are buried by 0.5, so any curve that was wrongly let through would visibly
  // move.
  OwnedCurves c({{{{0, 0, -0.5f}, {1, 0, -0.5f}, {2, 0, -0.5f}}, 0}, {{{0, 1, -0.5f}, {1, 1, -0.5f}}, 1}});
  const CurvesShrinkwrapOptions o = SolverOptions(0.1f);
  Curves_shrinkwrap_target(floor.mesh.get(), &o, c.get(), 1, nullptr, 0);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(test::PointOf(c.get(), i).z, -0.5f) << i;
}

TEST(ShrinkwrapSolver, DuplicateClosingPointFollowsTheFirst) {
  Floor floor;
  // The fourth point repeats the first although the curve is also flagged closed, so the loop has
  // three distinct points and one segment of zero length.
  OwnedCurves c({{{{0, 0, -0.5f}, {6, 0, 3}, {0, 6, 3}, {0, 0, -0.5f}}, 1}});
  FloatArray w{};
  // Only the repeated point carries the pin; the first point's own weight is 0.
  for (float v : {0.0f, 0.0f, 0.0f, 1.0f}) FloatArray_push(&w, v);
  // The last point's pin carries to the first: they stay together.
  const CurvesShrinkwrapOptions pinned = SolverOptions(0.1f, &w);
  Curves_shrinkwrap_target(floor.mesh.get(), &pinned, c.get(), 1, nullptr, 0);
  EXPECT_EQ(test::PointOf(c.get(), 0).z, -0.5f);
  EXPECT_EQ(test::PointOf(c.get(), 3).z, -0.5f);
  // The pinned run left both copies at -0.5, so the same curves can serve again, now without
  // weights.
  const CurvesShrinkwrapOptions o = SolverOptions(0.1f);
  Curves_shrinkwrap_target(floor.mesh.get(), &o, c.get(), 1, nullptr, 0);
  EXPECT_GT(test::PointOf(c.get(), 0).z, 0.0f);
  // Compared exactly: even a rounding difference between the two copies would open the loop's
  // seam.
  EXPECT_EQ(test::PointOf(c.get(), 3).x, test::PointOf(c.get(), 0).x);
  EXPECT_EQ(test::PointOf(c.get(), 3).y, test::PointOf(c.get(), 0).y);
  EXPECT_EQ(test::PointOf(c.get(), 3).z, test::PointOf(c.get(), 0).z);
  PodArray_free(AsPod(&w));
}

// Inside by the parity of crossings of a skew ray, over every triangle.
bool InsideBruteForce(const test::TriMesh& m, D3 p) {
  // The components differ slightly so that the ray does not run along axis-aligned or diagonal
  // faces. A hit on a shared edge could be counted twice or not at all, which would flip the
  // parity.
  const D3 d{0.5773, 0.5774, 0.5775};
  int crossings = 0;
  for (uint32_t t = 0; t < m.triangles(); ++t) {
    // MeshFirstHit reports just the nearest hit, while parity needs all of them, so each triangle
    // is tested as a mesh of its own.
    test::TriMesh one;
    one.points = {m.points[m.corners[3 * t]], m.points[m.corners[3 * t + 1]], m.points[m.corners[3 * t + 2]]};
    one.corners = {0, 1, 2};
    D3 hit, n;
    crossings += test::MeshFirstHit(one, p, d, 0, INFINITY, &hit, &n);
  }
  // Parity tells inside from outside only for a closed surface.
  return crossings % 2 == 1;
}

// Treats all the points as one closed loop, the modulo adding the segment from last to first. It
// is therefore meaningful only for a set holding a single closed curve; an empty set gives 0.
double LoopLength(const Curves* c) {
  double len = 0;
  const uint64_t n = Curves_point_count(c);
  for (uint64_t i = 0; i < n; ++i)
    len += test::Len(test::Sub(test::ToD(test::PointOf(c, (i + 1) % n)), test::ToD(test::PointOf(c, i))));
  return len;
}

TEST(ShrinkwrapSolver, CircleAroundASphereTightensEvenlyAndStaysOutside) {
  const test::TriMesh sphere = test::TriMesh_icosphere(3, 1.0f);
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), sphere);
  OwnedCurves c({{test::Circle(64, {0, 0, 0}, 10.0f), 1}});
  // With zero radii the offset of 0.05 is the whole clearance, which the distance check below
  // relies on.
  for (int i = 0; i < 64; ++i) c->radius.data[i] = 0.0f;
  const double before = LoopLength(c.get());
  const CurvesShrinkwrapOptions o = SolverOptions(0.05f);
  Curves_shrinkwrap_target(mesh.get(), &o, c.get(), 1, nullptr, 0);
  const double after = LoopLength(c.get());
  // The starting loop is about 62.8 long, so it must shrink below about 56.5.
  EXPECT_LT(after, 0.9 * before);
  double shortest = INFINITY, longest = 0;
  for (uint64_t i = 0; i < 64; ++i) {
    const D3 p = test::ToD(test::PointOf(c.get(), i));
    EXPECT_FALSE(InsideBruteForce(sphere, p)) << i;
    double d;
    test::MeshClosest(sphere, p, &d);
    // The slack of 1e-4 covers rounding in single precision.
    EXPECT_GE(d, 0.05 - 1e-4) << i;
    const double seg = test::Len(test::Sub(test::ToD(test::PointOf(c.get(), (i + 1) % 64)), p));
    shortest = std::fmin(shortest, seg), longest = std::fmax(longest, seg);
  }
  // Tightening must also spread the points: no segment may be more than 5 percent longer than the
  // shortest one.
  EXPECT_LT(longest, 1.05 * shortest);
}

// Points just outside a closed solid near its corners and edges, each the
// first point of a tiny closed loop: the side of a point whose closest
// feature is a corner or an edge shared by faces facing different ways.
struct SideCase {
  const char* name;
  test::TriMesh solid;
};

test::TriMesh Tetrahedron() {
  test::TriMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Wound outwards, for example 0, 2, 1 lies in z = 0 and faces -z. Three faces meet at right
  // angles in the origin, and the slanted one makes sharper edges with them.
  m.corners = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return m;
}

class ShrinkwrapSides : public ::testing::TestWithParam<SideCase> {};

TEST_P(ShrinkwrapSides, PointsOutsideNearCornersAndEdgesStayOutside) {
  const test::TriMesh& solid = GetParam().solid;
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), solid);
  // Corners, edge middles and quarter points, each the centre of samples
  // 0.002 and 0.01 (within the clearance) and 0.2 (beyond it) away; the
  // far ones must not move at all.
  std::vector<D3> centres;
  for (const Vec3& v : solid.points) centres.push_back(test::ToD(v));
  // Two triangles share each edge and run along it in opposite directions, so the fraction 0.25
  // yields both quarter points and the middle is listed twice. The tetrahedron gets 4 + 4 * 3 * 2
  // = 28 centres.
  for (uint32_t t = 0; t < solid.triangles(); ++t)
    for (int k = 0; k < 3; ++k) {
      const D3 a = test::ToD(solid.points[solid.corners[3 * t + k]]);
      const D3 b = test::ToD(solid.points[solid.corners[3 * t + (k + 1) % 3]]);
      for (double f : {0.25, 0.5}) centres.push_back(test::Add(a, test::Mul(test::Sub(b, a), f)));
    }
  const float clearance = 0.05f;
  OwnedCurves c;
  std::vector<bool> far;
  const int directions = 100;
  for (const D3& x : centres)
    for (double r : {0.002, 0.01, 0.2})
      for (int i = 0; i < directions; ++i) {
        // Fibonacci directions over the sphere.
        const double z = 1.0 - (2.0 * i + 1.0) / directions, rho = std::sqrt(1.0 - z * z);
        // Successive samples turn by the golden angle, which avoids rows of aligned directions.
        // With 100 of them z runs from 0.99 to -0.99, so rho never becomes zero.
        const double phi = 2.399963229728653 * i;
        const D3 p = test::Add(x, test::Mul(D3{rho * std::cos(phi), rho * std::sin(phi), z}, r));
        double d;
        test::MeshClosest(solid, p, &d);
        // Drops samples inside the solid or skimming a face. Those kept are at least 0.001 away,
        // ten times the loop's size of 1e-4, so all three points of a loop start outside.
        if (d < 0.5 * r || InsideBruteForce(solid, p)) continue;
        const Vec3 q{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        VectorArray loop;
        VectorArray_init(&loop);
        // Three distinct points are needed because a closed pair is never moved; they lie so close
        // together that the loop acts like a single sample.
        for (Vec3 o : {Vec3{0, 0, 0}, Vec3{1e-4f, 0, 0}, Vec3{0, 1e-4f, 0}}) VectorArray_push(&loop, Vec3_add(q, o));
        ASSERT_TRUE(Curves_add_curve(c.get(), &loop, 1));
        VectorArray_free(&loop);
        // One flag per loop. The centre is on the solid, so a sample is at most r away: 0.002 and
        // 0.01 never pass 0.06, while a kept 0.2 sample is at least 0.1 away and does.
        far.push_back(d > clearance + 0.01);
      }
  // Without this the checks below would pass on an empty set if the filter rejected everything.
  ASSERT_GT(far.size(), 0u);
  for (uint64_t i = 0; i < c->radius.count; ++i) c->radius.data[i] = 0.0f;
  OwnedCurves before;
  // The solve works in place, so the starting positions have to be copied first.
  ASSERT_TRUE(Curves_copy(c.get(), before.get()));
  const CurvesShrinkwrapOptions o = SolverOptions(clearance);
  Curves_shrinkwrap_solve(Shrinkwrap_target_index(mesh.get()), &o, c.get(), 0, 0);
  for (uint64_t i = 0; i < Curves_point_count(c.get()); ++i) {
    const D3 p = test::ToD(test::PointOf(c.get(), i));
    EXPECT_FALSE(InsideBruteForce(solid, p)) << i;
    double d;
    test::MeshClosest(solid, p, &d);
    EXPECT_GE(d, clearance - 1e-4) << i;
    // Loops have three points each and were added in the order of the flags, so point i belongs to
    // loop i / 3.
    if (far[i / 3]) {
      const Vec3 b = test::PointOf(before.get(), i), a = test::PointOf(c.get(), i);
      EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShrinkwrapSides,
                         ::testing::Values(SideCase{"tetrahedron", Tetrahedron()},
                                           SideCase{"cube", test::TriMesh_cube(-1.0f, 1.0f)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShrinkwrapSolver, LoopOfPinnedPointsDoesNotMove) {
  const test::TriMesh sphere = test::TriMesh_icosphere(2, 1.0f);
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), sphere);
  OwnedCurves c({{test::Circle(40, {0, 0, 0.2f}, 3.0f), 1}}), before;
  ASSERT_TRUE(Curves_copy(c.get(), before.get()));
  FloatArray w{};
  // Exactly 1 is needed here: this test goes through the tension stage, which moves a point by
  // whatever its weight leaves short of 1.
  ASSERT_TRUE(FloatArray_resize_fill(&w, 40, 1.0f));
  const CurvesShrinkwrapOptions o = SolverOptions(0.05f, &w);
  Curves_shrinkwrap_target(mesh.get(), &o, c.get(), 1, nullptr, 0);
  for (uint64_t i = 0; i < 40; ++i) {
    EXPECT_EQ(test::PointOf(c.get(), i).x, test::PointOf(before.get(), i).x) << i;
    EXPECT_EQ(test::PointOf(c.get(), i).y, test::PointOf(before.get(), i).y) << i;
    EXPECT_EQ(test::PointOf(c.get(), i).z, test::PointOf(before.get(), i).z) << i;
  }
  PodArray_free(AsPod(&w));
}

TEST(ShrinkwrapSolver, TargetEntryRunsOnlyForTheWrapModeWithTighten) {
  // The skipped calls leave the curves as they were, so each one starts from the same buried
  // point. The last call moves it, which proves that the earlier ones were skipped and not merely
  // without effect.
  Floor floor;
  OwnedCurves c({{{{0, 0, -0.5f}, {6, 0, 3}, {0, 6, 3}}, 1}});
  CurvesShrinkwrapOptions o = SolverOptions(0.1f);
  o.mode = kShrinkwrapClosest;
  Curves_shrinkwrap_target(floor.mesh.get(), &o, c.get(), 1, nullptr, 0);
  EXPECT_EQ(test::PointOf(c.get(), 0).z, -0.5f);
  o = SolverOptions(0.1f);
  o.tighten = 0.0f;
  Curves_shrinkwrap_target(floor.mesh.get(), &o, c.get(), 1, nullptr, 0);
  EXPECT_EQ(test::PointOf(c.get(), 0).z, -0.5f);
  o = SolverOptions(0.1f);
  // A ready search tree does not replace the mesh: without a mesh the call does nothing.
  Curves_shrinkwrap_target(nullptr, &o, c.get(), 1, floor.tree(), 0);
  EXPECT_EQ(test::PointOf(c.get(), 0).z, -0.5f);
  Curves_shrinkwrap_target(floor.mesh.get(), &o, c.get(), 1, nullptr, 0);
  EXPECT_GT(test::PointOf(c.get(), 0).z, 0.0f);
}

TEST(ShrinkwrapLoopSample, WalksTheLoopByArcLengthAndWraps) {
  OwnedCurves c({{{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 1}});
  // Arc length at each corner of a square with side 2, with the full length as a fifth entry for
  // the closing side.
  const float L[5] = {0, 2, 4, 6, 8};
  const struct {
    float t;
    Vec3 want;
  } cases[] = {{0, {0, 0, 0}}, {1, {1, 0, 0}}, {3, {2, 1, 0}}, {7, {0, 1, 0}}, {9, {1, 0, 0}}, {-1, {0, 1, 0}}};
  // For t = 3 the walk is 1 past the corner at length 2, giving (2, 1). Beyond the ends t wraps by
  // 8, so 9 samples at 1 and -1 at 7, on the closing side.
  for (const auto& k : cases) {
    const Vec3 p = Shrinkwrap_loop_sample(&c->positions, 0, 4, L, 8.0f, k.t);
    EXPECT_NEAR(p.x, k.want.x, 1e-6f) << k.t;
    EXPECT_NEAR(p.y, k.want.y, 1e-6f) << k.t;
  }
}

}  // namespace
}  // namespace brim
