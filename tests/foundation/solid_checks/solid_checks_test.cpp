// Bounds, finiteness, the halfedge check, degenerate faces, and the
// projection and orientation tests behind the last.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/geometry/boolean/solid_checks/solid_checks.h"
#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

using test::Triangles_from;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SolidModelChecks, AxisProjectionPicksTheDominantAxisAndKeepsOrientation) {
  struct Case {
    linalg::double3 n, r0, r1;
  };
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
      {{0, 2, 1}, {0, 0, 1}, {1, 0, 0}},   {{0, -2, 1}, {0, 0, -1}, {1, 0, 0}},
      {{1, 1, 0}, {0, 1, 0}, {0, 0, 1}},   // x and y tie: x
      {{1, 1, 1}, {0, 1, 0}, {0, 0, 1}},   // z only when strictly largest
      {{-3, 1, 1}, {0, -1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    const AxisProjection p = axis_projection(c.n);
    EXPECT_EQ(p.r0, c.r0) << c.n.x << " " << c.n.y << " " << c.n.z;
    EXPECT_EQ(p.r1, c.r1) << c.n.x << " " << c.n.y << " " << c.n.z;
  }
  // A triangle counter-clockwise about n stays counter-clockwise.
  for (const linalg::double3& n : {linalg::double3{0, 0, -1}, linalg::double3{0, 3, 0}, linalg::double3{-1, 0, 0}}) {
    const linalg::double3 a{0, 0, 0};
    linalg::double3 u = n.z != 0 ? linalg::double3{1, 0, 0} : (n.y != 0 ? linalg::double3{0, 0, 1} : linalg::double3{0, 1, 0});
    const linalg::double3 w{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};  // n x u
    const AxisProjection p = axis_projection(n);
    EXPECT_EQ(ccw(p(a), p(u), p(w), 0.0), 1);
  }
}

TEST(SolidModelChecks, CcwTable) {
  struct Case {
    double2 p0, p1, p2;
    double tol;
    int expected;
  };
  const Case cases[] = {
      {{0, 0}, {1, 0}, {0, 1}, 0.0, 1},
      {{0, 0}, {0, 1}, {1, 0}, 0.0, -1},
      {{0, 0}, {1, 0}, {2, 0}, 0.0, 0},        // collinear
      {{0, 0}, {4, 0}, {2, 0.5}, 0.99, 1},     // height 0.5 over side 4: tol / 2 below it
      {{0, 0}, {4, 0}, {2, 0.5}, 1.0, 0},      // height exactly tol / 2
      {{0, 0}, {4, 0}, {2, -0.5}, 1.01, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ccw(c.p0, c.p1, c.p2, c.tol), c.expected);
}

TEST(SolidModelChecks, BoundsSkipRemovedVerticesAndEmptyOnNonFinite) {
  for (uint64_t n : {uint64_t{10}, uint64_t{250000}}) {  // serial and pool
    SCOPED_TRACE(n);
    Solid::Impl s;
    s.positions = Vec<linalg::double3>(n);
    for (uint64_t i = 0; i < n; ++i) s.positions[i] = {kNaN, kNaN, kNaN};
    s.positions[n / 2] = {1, -2, 3};
    s.update_bounds();
    EXPECT_EQ(s.bounds.min, (linalg::double3{1, -2, 3}));
    EXPECT_EQ(s.bounds.max, (linalg::double3{1, -2, 3}));
    s.positions[n - 1] = {-5, 7, 0.5};
    s.update_bounds();
    EXPECT_EQ(s.bounds.min, (linalg::double3{-5, -2, 0.5}));
    EXPECT_EQ(s.bounds.max, (linalg::double3{1, 7, 3}));
    EXPECT_TRUE(s.positions_finite() == false);  // the NaN vertices count here

    s.positions[1] = {0, kInf, 0};
    s.update_bounds();
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(s.positions.empty());
    EXPECT_EQ(s.bounds.min.x, kInf);
  }
  Solid::Impl removed_only;
  removed_only.positions = Vec<linalg::double3>(3);
  for (int i = 0; i < 3; ++i) removed_only.positions[static_cast<uint64_t>(i)] = {kNaN, 0, 0};
  removed_only.update_bounds();
  EXPECT_TRUE(removed_only.positions.empty());
  EXPECT_TRUE(Solid::Impl().positions_finite());
}

TEST(SolidModelChecks, PositionsFiniteSeesEveryCoordinate) {
  for (uint64_t n : {uint64_t{10}, uint64_t{250000}}) {
    Solid::Impl s;
    s.positions = Vec<linalg::double3>(n);
    for (uint64_t i = 0; i < n; ++i) s.positions[i] = {1, 2, 3};
    EXPECT_TRUE(s.positions_finite());
    s.positions[n - 1].z = -kInf;
    EXPECT_FALSE(s.positions_finite());
  }
}

// Hand-made arrays for the halfedge check's rules.
TEST(SolidModelChecks, HalfedgeCheckRules) {
  Solid::Impl cube;
  test::Solid_pair(cube, Triangles_from(brim::test::TriMesh_cube()));
  EXPECT_TRUE(cube.check_halfedges());
  EXPECT_TRUE(Solid::Impl().check_halfedges());

  auto with = [&](auto edit) {
    Solid::Impl s(cube);
    edit(s.halfedges.start_vertex.vec().data(), s.halfedges.opposite.vec().data());
    return s.check_halfedges();
  };
  EXPECT_TRUE(with([](int*, int*) {}));
  EXPECT_FALSE(with([](int* sv, int*) { sv[0] = -1; }));             // start gone, opposite kept
  EXPECT_FALSE(with([](int*, int* op) { op[0] = -1; }));             // no partner
  EXPECT_FALSE(with([](int*, int* op) { std::swap(op[0], op[1]); }));  // partners of other edges
  EXPECT_FALSE(with([](int* sv, int*) { sv[1] = 5; }));              // wrong end vertex

  Solid::Impl four;
  four.halfedges.start_vertex = SharedVec<int>(Vec<int>(4));
  EXPECT_FALSE(four.check_halfedges());

  // A removed triangle with all -1 passes; removing one side of a pair
  // leaves its partner pointing at nothing valid.
  Solid::Impl removed(cube);
  int* sv = removed.halfedges.start_vertex.vec().data();
  int* op = removed.halfedges.opposite.vec().data();
  for (int h = 0; h < 3; ++h) sv[h] = op[h] = -1;
  EXPECT_FALSE(removed.check_halfedges());
}

TEST(SolidModelChecks, LargeClosedSolidPassesOnThePoolWorkerCount) {
  Solid::Impl s;
  test::Solid_pair(s, test::Shuffled(Triangles_from(brim::test::TriMesh_icosphere(6)), 3));
  ASSERT_GT(s.halfedges.size(), 100000u);
  EXPECT_TRUE(s.check_halfedges());
  s.halfedges.opposite.vec()[s.halfedges.size() - 1] = 0;
  EXPECT_FALSE(s.check_halfedges());
}

TEST(SolidModelChecks, FaceDataCountsRemovedAndFlatTriangles) {
  Solid::Impl none;
  EXPECT_EQ(none.check_face_data(), 1u);

  for (int level : {1, 5}) {  // serial and pool
    Solid::Impl s;
    test::Solid_pair(s, Triangles_from(brim::test::TriMesh_icosphere(level)));
    s.tolerance = 1e-9;
    EXPECT_EQ(s.check_face_data(), 1u);  // no face normals yet
    s.build_triangle_records();
    EXPECT_EQ(s.check_face_data(), 0u);
    Solid::Impl removed(s);
    removed.halfedges.opposite.vec()[removed.halfedges.size() - 3] = -1;
    EXPECT_EQ(removed.check_face_data(), 1u);
    // Put the first corner of triangle 0 on the line of the other two; its
    // stored normal stays.
    const int* sv = s.halfedges.start_vertex.data();
    const linalg::double3 b = s.positions[static_cast<uint64_t>(sv[1])], c = s.positions[static_cast<uint64_t>(sv[2])];
    s.positions[static_cast<uint64_t>(sv[0])] = (b + c) * 0.5;
    EXPECT_GE(s.check_face_data(), 1u);
  }
}

}  // namespace
}  // namespace brim_boolean
