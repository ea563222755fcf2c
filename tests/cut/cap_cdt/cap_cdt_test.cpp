// The cap CDT on hand-made facets: degenerate input, repeated points,
// points on segments, holes, crossing constraints and the predicates.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cut/cap_cdt/cap_cdt.h"
#include "cut/fracture_records/fracture_records.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Input for one run. Segments holds flat index pairs into xs and ys, so its length is twice the
// segment count.
struct Facet {
  std::vector<double> xs, ys;
  std::vector<uint32_t> segments;
  void point(double x, double y) {
    xs.push_back(x);
    ys.push_back(y);
  }
  // Closed loop over the points first .. first + count - 1.
  void loop(uint32_t first, uint32_t count) {
    // The modulo closes the loop: loop(4, 4) adds 4-5, 5-6, 6-7 and 7-4.
    for (uint32_t i = 0; i < count; ++i) {
      segments.push_back(first + i);
      segments.push_back(first + (i + 1) % count);
    }
  }
};

// Owns the record and the triangle buffer that runs fill. The destructor releases both, also when
// a failed ASSERT leaves a test early.
struct CdtRun {
  CapCdt cdt;
  int32_t* out = nullptr;
  uint64_t count = 0, capacity = 0;
  int ok = 0;
  CdtRun() { CapCdt_init(&cdt); }
  ~CdtRun() {
    CapCdt_free(&cdt);
    Heap_free(out);
  }
  int go(const Facet& f) {
    ok = CapCdt_run(&cdt, f.xs.data(), f.ys.data(), f.xs.size(), f.segments.data(), f.segments.size() / 2, &out,
                    &count, &capacity);
    return ok;
  }
  // Sums signed areas, so a clockwise triangle would lower the total. Comparing it with the
  // expected area checks winding as well as coverage.
  double area(const Facet& f) const {
    double a = 0;
    for (uint64_t t = 0; t < count; ++t) {
      const int32_t* v = out + 3 * t;
      a += 0.5 * ((f.xs[v[1]] - f.xs[v[0]]) * (f.ys[v[2]] - f.ys[v[0]]) -
                  (f.xs[v[2]] - f.xs[v[0]]) * (f.ys[v[1]] - f.ys[v[0]]));
    }
    return a;
  }
  // An edge that is not in the triangulation counts as unconstrained, and k is read only when a
  // triangle was found. Flags are stored three per triangle, one for each edge.
  bool edge_constrained(int32_t a, int32_t b) const {
    int32_t k;
    const int32_t t = CapCdt_find_edge(&cdt, a, b, &k);
    return t >= 0 && cdt.constrained[3 * t + k];
  }
};

TEST(CapCdt, CollinearPointsGiveNothing) {
  Facet f;
  // The points lie on y = 2x, so the closed loop runs out and back along one line and encloses no
  // area.
  for (int i = 0; i < 5; ++i) f.point(i, 2 * i);
  f.loop(0, 5);
  CdtRun r;
  EXPECT_EQ(r.go(f), 0);
  EXPECT_EQ(r.count, 0u);
}

TEST(CapCdt, FewerThanThreePointsGiveNothing) {
  Facet f;
  f.point(0, 0);
  f.point(1, 0);
  CdtRun r;
  EXPECT_EQ(r.go(f), 0);
}

TEST(CapCdt, RepeatedPointIsRemappedAndItsSegmentSkipped) {
  Facet f;
  f.point(0, 0);
  f.point(1, 0);
  f.point(1, 0);  // same as 1
  f.point(1, 1);
  f.point(0, 1);
  f.segments = {0, 1, 1, 2, 2, 3, 3, 4, 4, 0};
  CdtRun r;
  ASSERT_EQ(r.go(f), 1);
  // Point 2 maps to point 1, so segment 1-2 shrinks to nothing and 2-3 becomes 1-3. The unit
  // square that remains has two triangles, and no output corner may name point 2.
  EXPECT_EQ(r.cdt.remap[2], 1);
  EXPECT_EQ(r.count, 2u);
  EXPECT_DOUBLE_EQ(r.area(f), 1.0);
  for (uint64_t i = 0; i < 3 * r.count; ++i) EXPECT_NE(r.out[i], 2);
}

TEST(CapCdt, SegmentThroughAPointBecomesTwoConstraints) {
  Facet f;
  f.point(0, 0);
  f.point(2, 0);
  f.point(2, 2);
  f.point(0, 2);
  // No segment names this point, yet it must split 0-1 into 0-4 and 4-1. The square then has five
  // border points and so 5 - 2 = 3 triangles.
  f.point(1, 0);  // on the segment 0-1
  f.loop(0, 4);
  CdtRun r;
  ASSERT_EQ(r.go(f), 1);
  EXPECT_DOUBLE_EQ(r.area(f), 4.0);
  EXPECT_TRUE(r.edge_constrained(0, 4));
  EXPECT_TRUE(r.edge_constrained(4, 1));
  EXPECT_TRUE(r.edge_constrained(1, 4));
  EXPECT_EQ(r.count, 3u);
}

TEST(CapCdt, PointOnAConstrainedEdgeKeepsBothHalvesConstrained) {
  Facet f;
  f.point(0, 0);
  f.point(2, 0);
  f.point(2, 2);
  f.point(0, 2);
  f.point(1, 1);  // the diagonal's midpoint
  f.segments = {0, 2};
  CdtRun r;
  // The square and its diagonal first, then the midpoint as point 7 (after
  // the enclosing vertices 4, 5, 6) into the same record.
  // Nothing is inside a lone diagonal, so the run itself returns 0.
  CapCdt_run(&r.cdt, f.xs.data(), f.ys.data(), 4, f.segments.data(), 1, &r.out, &r.count, &r.capacity);
  ASSERT_TRUE(r.edge_constrained(0, 2));
  // Index 7 needs room for eight entries in each per-point array. The first call may already raise
  // point_capacity, which xs and ys share, so ys grows through its own local capacity, starting
  // from the seven points in use.
  ASSERT_TRUE(Heap_reserve_doubling(&r.cdt.xs, &r.cdt.point_capacity, 8));
  uint64_t cap = r.cdt.point_capacity;
  uint64_t ycap = 7;
  ASSERT_TRUE(Heap_reserve_doubling(&r.cdt.ys, &ycap, cap));
  ASSERT_TRUE(Heap_reserve_doubling(&r.cdt.point_triangle, &r.cdt.point_triangle_capacity, 8));
  ASSERT_TRUE(Heap_reserve_doubling(&r.cdt.remap, &r.cdt.remap_capacity, 8));
  r.cdt.xs[7] = 1;
  r.cdt.ys[7] = 1;
  // The insertion expects a registered point: it stands for itself rather than for a duplicate,
  // and belongs to no triangle yet.
  r.cdt.remap[7] = 7;
  r.cdt.point_triangle[7] = -1;
  r.cdt.point_count = 8;
  const uint64_t before = r.cdt.triangle_count;
  ASSERT_EQ(CapCdt_insert_point(&r.cdt, 7), 1);
  EXPECT_EQ(r.cdt.triangle_count, before + 2);  // four triangles around the point
  // The halves of the split diagonal inherit its flag, while the new edges to corners 1 and 3 must
  // stay free.
  EXPECT_TRUE(r.edge_constrained(0, 7));
  EXPECT_TRUE(r.edge_constrained(7, 2));
  EXPECT_FALSE(r.edge_constrained(1, 7));
  EXPECT_FALSE(r.edge_constrained(3, 7));
}

TEST(CapCdt, SquareWithHoleKeepsOnlyTheRing) {
  Facet f;
  const double outer[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const double inner[4][2] = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};
  for (auto& p : outer) f.point(p[0], p[1]);
  for (auto& p : inner) f.point(p[0], p[1]);
  f.loop(0, 4);
  f.loop(4, 4);
  CdtRun r;
  ASSERT_EQ(r.go(f), 1);
  // The outer square has area 16 and the hole 4, leaving 12. Eight corners with one hole give 8 +
  // 2 - 2 = 8 triangles.
  EXPECT_DOUBLE_EQ(r.area(f), 12.0);
  EXPECT_EQ(r.count, 8u);
  // Every triangle of the run touching only hole corners has label 2; the
  // triangles with an enclosing vertex have label 0.
  int holes = 0;
  // This walks the whole record, not just the kept output: points 0 to 3 are outer corners, 4 to 7
  // hole corners, and enclosing vertices start at 8.
  for (uint64_t t = 0; t < r.cdt.triangle_count; ++t) {
    const int32_t* v = r.cdt.vertices + 3 * t;
    const bool hole = v[0] >= 4 && v[0] < 8 && v[1] >= 4 && v[1] < 8 && v[2] >= 4 && v[2] < 8;
    const bool outside = v[0] >= 8 || v[1] >= 8 || v[2] >= 8;
    holes += hole;
    EXPECT_EQ(r.cdt.labels[t], hole ? 2 : outside ? 0 : 1) << t;
  }
  EXPECT_EQ(holes, 2);
}

TEST(CapCdt, ExistingEdgeIsOnlyMarkedOnBothSides) {
  Facet f;
  f.point(0, 0);
  f.point(1, 0);
  f.point(0, 1);
  f.point(1, 1.2);
  f.segments = {0, 1};
  CdtRun r;
  // The result is not checked, because a lone segment encloses nothing; only the triangulation
  // left in the record matters.
  r.go(f);
  int32_t k;
  const int32_t t = CapCdt_find_edge(&r.cdt, 0, 1, &k);
  ASSERT_GE(t, 0);
  // Inserting a constraint along an edge that is already there must succeed without adding
  // triangles.
  const uint64_t triangles = r.cdt.triangle_count;
  EXPECT_EQ(CapCdt_insert_constraint(&r.cdt, 0, 1, 0), 1);
  EXPECT_EQ(r.cdt.triangle_count, triangles);
  EXPECT_TRUE(r.edge_constrained(0, 1));
  EXPECT_TRUE(r.edge_constrained(1, 0));
}

TEST(CapCdt, CrossingConstraintsFail) {
  Facet f;
  f.point(0, 0);
  f.point(2, 2);
  f.point(0, 2);
  f.point(2, 0);
  f.point(1, 3);
  // The two segments cross at (1, 1), where there is no point to split them, so the run has to
  // fail.
  f.segments = {0, 1, 2, 3};
  CdtRun r;
  EXPECT_EQ(r.go(f), 0);
}

// Needs flips whose quadrilaterals are not convex in the order found: a fan
// of points close to the segment on both sides.
TEST(CapCdt, NonConvexCrossingsAreRetried) {
  Facet f;
  f.point(0, 0);
  f.point(10, 0);
  // Heights alternate in sign and range from 0.05 at i = 5 to 1.25 at i = 2. None is zero, so no
  // point lies on the segment and it stays one constraint.
  for (int i = 1; i < 10; ++i) f.point(i, (i % 2 ? 1 : -1) * (0.05 + 0.3 * ((i * 7) % 5)));
  f.point(5, 8);
  f.point(5, -8);
  f.segments = {0, 1};
  CdtRun r;
  CapCdt_run(&r.cdt, f.xs.data(), f.ys.data(), f.xs.size(), f.segments.data(), 1, &r.out, &r.count, &r.capacity);
  EXPECT_TRUE(r.edge_constrained(0, 1));
}

// Swapping two arguments may only flip the sign; the value must match exactly, so the result
// cannot depend on the order callers pass the corners in.
TEST(CapCdt, PredicatesKeepTheirMagnitudeUnderEveryOrder) {
  Facet f;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  // The points spread about 1000 in x but only 0.001 in y, so the triangles are very thin and
  // rounding that varied with argument order would be likely to show.
  for (int i = 0; i < 6; ++i) f.point(u(rng) * 1e3 + 0.1, u(rng) * 1e-3);
  CdtRun r;
  r.go(f);  // only to load the coordinates
  std::array<int32_t, 4> idx = {0, 2, 3, 5};
  const double o0 = CapCdt_orient(&r.cdt, 0, 2, 3);
  const double c0 = CapCdt_incircle(&r.cdt, 0, 2, 3, 5);
  // With a zero reference the sign checks would pass without proving anything.
  ASSERT_NE(o0, 0.0);
  // next_permutation stops after the last sorted order, so starting from the lowest one visits all
  // 24.
  std::sort(idx.begin(), idx.end());
  do {
    // Sign of the permutation by counting inversions.
    int inv = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) inv += idx[i] > idx[j];
    // For example, 2, 0, 3, 5 has one inversion and must give -c0.
    const double sign = inv % 2 ? -1 : 1;
    EXPECT_EQ(CapCdt_incircle(&r.cdt, idx[0], idx[1], idx[2], idx[3]), sign * c0);
    int inv3 = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) inv3 += idx[i] > idx[j];
    // The orientation reference covers points 0, 2 and 3 only, so it is compared in the six orders
    // that leave 5 last.
    if (idx[3] == 5) {
      EXPECT_EQ(CapCdt_orient(&r.cdt, idx[0], idx[1], idx[2]), (inv3 % 2 ? -1 : 1) * o0);
    }
  } while (std::next_permutation(idx.begin(), idx.end()));
}

// Switch cases: each runs in the entry whose environment matches it.
TEST(CapCdtSwitch, FailingSegmentIsSilentWithoutDebug) {
  // This test and the next one skip under opposite conditions, so a single environment runs just
  // one of them.
  if (FractureDebug_enabled()) GTEST_SKIP() << "BRIM_FRACTURE_DEBUG is set";
  Facet f;
  f.point(0, 0);
  f.point(2, 2);
  f.point(0, 2);
  f.point(2, 0);
  f.segments = {0, 1, 2, 3};
  CdtRun r;
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.go(f), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CapCdtSwitch, FailingSegmentPrintsItsReasonWithDebug) {
  if (!FractureDebug_enabled()) GTEST_SKIP() << "BRIM_FRACTURE_DEBUG is unset";
  Facet f;
  f.point(0, 0);
  f.point(2, 2);
  f.point(0, 2);
  f.point(2, 0);
  f.segments = {0, 1, 2, 3};
  CdtRun r;
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.go(f), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cdt: constraint failed: intersecting constraints\n"), std::string::npos) << err;
  // Segments are counted from zero: 0-1 goes in first, then segment 1 crosses it. No point is
  // repeated, so the remapped ends equal the given ones.
  EXPECT_NE(err.find("cdt: constraint 1 (2 -> 3) failed (remapped from 2 3)\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace brim
