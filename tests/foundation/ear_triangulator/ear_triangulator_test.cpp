// The point tree's box query against brute force, and the ear triangulator
// on hand-made polygons and random polygons with holes: the keyhole of a
// square with a square hole, areas summing to the shoelace area, and every
// triangle halfedge paired across the face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "foundation/geometry/boolean/ear_triangulator/ear_triangulator.h"
#include "support/random.h"

namespace brim_boolean {
namespace {

std::multiset<int32_t> Visited(const std::vector<TreePoint>& p, const Box2& q) {
  std::multiset<int32_t> out;
  VertexPointTree::visit(p.data(), p.size(), q, [&](const TreePoint& t) { out.insert(t.index); });
  return out;
}

std::multiset<int32_t> Brute(const std::vector<TreePoint>& p, const Box2& q) {
  std::multiset<int32_t> out;
  for (const TreePoint& t : p)
    if (q.min_x <= t.x && t.x <= q.max_x && q.min_y <= t.y && t.y <= q.max_y) out.insert(t.index);
  return out;
}

TEST(SolidBooleanPointTree, VisitEqualsBruteForceOnRandomBoxesAndRings) {
  brim::test::Rng rng(212);
  for (const uint64_t n : {uint64_t{3}, uint64_t{8}, uint64_t{9}, uint64_t{40}, uint64_t{1000}}) {
    SCOPED_TRACE(n);
    // Half the sets are rings (points on a circle, some x repeated), half
    // scattered on a coarse grid so coordinates repeat.
    std::vector<TreePoint> p(n);
    for (uint64_t i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
      p[i] = n % 2 ? TreePoint{std::round(8 * std::cos(a)), std::sin(a), static_cast<int32_t>(i), 0}
                   : TreePoint{static_cast<double>(rng.below(10)), static_cast<double>(rng.below(10)),
                               static_cast<int32_t>(i), 0};
    }
    QuadField_sort_if_large(p.data(), p.size());
    for (int k = 0; k < 200; ++k) {
      double x0 = rng.uniform_double(-10, 10), x1 = rng.uniform_double(-10, 10);
      double y0 = rng.uniform_double(-2, 10), y1 = rng.uniform_double(-2, 10);
      if (k % 3 == 0) {  // edges on grid values, so points sit on them
        x0 = std::round(x0);
        x1 = std::round(x1);
        y0 = std::round(y0);
        y1 = std::round(y1);
      }
      const Box2 q{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
      ASSERT_EQ(Visited(p, q), Brute(p, q)) << "box " << k;
    }
  }
  // A point exactly on the box's edge is visited.
  std::vector<TreePoint> ring(12);
  for (int i = 0; i < 12; ++i) ring[static_cast<uint64_t>(i)] = {static_cast<double>(i), static_cast<double>(i % 3), i, 0};
  QuadField_sort_if_large(ring.data(), ring.size());
  EXPECT_EQ(Visited(ring, {5, 2, 5, 2}), (std::multiset<int32_t>{5}));
}

FacePolygon Ring(const std::vector<std::array<double, 2>>& xy, int32_t first_slot) {
  FacePolygon p;
  for (const auto& v : xy) p.push_back({v[0], v[1], first_slot++});
  return p;
}

double Shoelace(const FacePolygon& p) {
  double a = 0;
  for (uint64_t i = 0; i < p.size(); ++i) {
    const PolygonVertex &u = p[i], &v = p[(i + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return a / 2;
}

// Signed areas of the triangles, from the slots' positions.
double Triangle_area(const FaceTriangulation& t, const std::vector<FacePolygon>& polygons, bool& all_ccw) {
  std::vector<std::array<double, 2>> at;
  for (const FacePolygon& p : polygons)
    for (const PolygonVertex& v : p) {
      if (at.size() <= static_cast<uint64_t>(v.slot)) at.resize(static_cast<uint64_t>(v.slot) + 1);
      at[static_cast<uint64_t>(v.slot)] = {v.x, v.y};
    }
  double sum = 0;
  all_ccw = true;
  for (uint64_t e = t.boundary_count; e + 2 < t.entries.size(); e += 3) {
    const auto &a = at[static_cast<uint64_t>(t.entries[e].start)], &b = at[static_cast<uint64_t>(t.entries[e + 1].start)],
               &c = at[static_cast<uint64_t>(t.entries[e + 2].start)];
    const double area = ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    all_ccw = all_ccw && area > 0;
    sum += area;
  }
  return sum;
}

// Every entry's partner runs back along it and names it in turn.
void Expect_pairing_consistent(const FaceTriangulation& t) {
  EXPECT_TRUE(t.open.empty());
  for (uint64_t i = 0; i < t.entries.size(); ++i) {
    const FaceHalfedge& e = t.entries[i];
    EXPECT_EQ(e.spare, -1);
    if (e.paired < 0) continue;
    const FaceHalfedge& o = t.entries[static_cast<uint64_t>(e.paired)];
    EXPECT_EQ(o.start, e.end);
    EXPECT_EQ(o.end, e.start);
    EXPECT_EQ(o.paired, static_cast<int32_t>(i));
  }
}

TEST(SolidBooleanEarTriangulator, SingleTrianglePairsWithItsBoundary) {
  const std::vector<FacePolygon> polygons = {Ring({{0, 0}, {1, 0}, {0, 1}}, 0)};
  const FaceTriangulation t = EarTriangulator().triangulate(polygons, 1e-12);
  ASSERT_EQ(t.boundary_count, 3u);
  ASSERT_EQ(t.triangle_count(), 1u);
  for (uint64_t e = 0; e < t.entries.size(); ++e) EXPECT_GE(t.entries[e].paired, 0) << e;
  Expect_pairing_consistent(t);
}

TEST(SolidBooleanEarTriangulator, SquareWithASquareHoleGetsOneKeyhole) {
  const std::vector<FacePolygon> polygons = {Ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 0),
                                             Ring({{1, 1}, {1, 3}, {3, 3}, {3, 1}}, 4)};
  const FaceTriangulation t = EarTriangulator().triangulate(polygons, -1);
  EXPECT_EQ(t.boundary_count, 8u);
  EXPECT_EQ(t.triangle_count(), 8u);
  bool ccw = false;
  EXPECT_DOUBLE_EQ(Triangle_area(t, polygons, ccw), 12.0);
  EXPECT_TRUE(ccw);
  Expect_pairing_consistent(t);
  // Every boundary entry finds its triangle halfedge; the bridge's two
  // halfedges pair with each other, so nothing inside stays open.
  for (uint64_t e = 0; e < t.entries.size(); ++e) EXPECT_GE(t.entries[e].paired, 0) << e;
  // The bridge: a triangle-triangle pair between an outer and a hole slot.
  int bridges = 0;
  for (uint64_t e = t.boundary_count; e < t.entries.size(); ++e) {
    const FaceHalfedge& h = t.entries[e];
    if (static_cast<uint64_t>(h.paired) >= t.boundary_count && (h.start < 4) != (h.end < 4)) ++bridges;
  }
  EXPECT_GE(bridges, 2);
}

TEST(SolidBooleanEarTriangulator, ShortAndFoldedCornersGoFirst) {
  const double eps = 1e-3;
  // Slot 1 lies within eps/2 of slot 2: its ear is the first clipped.
  const std::vector<FacePolygon> near = {Ring({{0, 0}, {2, 0}, {2.0001, 0.0001}, {2, 2}, {0, 2}}, 0)};
  const FaceTriangulation a = EarTriangulator().triangulate(near, eps);
  ASSERT_GT(a.entries.size(), a.boundary_count);
  EXPECT_EQ(a.entries[a.boundary_count + 1].start, 1);
  // Slot 2 is a spike folding back along its edge: clipped first as well.
  const std::vector<FacePolygon> spike = {Ring({{0, 0}, {2, 0}, {3, 0}, {2.5, 0}, {2, 2}, {0, 2}}, 0)};
  const FaceTriangulation b = EarTriangulator().triangulate(spike, eps);
  ASSERT_GT(b.entries.size(), b.boundary_count);
  EXPECT_EQ(b.entries[b.boundary_count + 1].start, 2);
}

TEST(SolidBooleanEarTriangulator, AClockwiseLoneLoopIsTriangulatedOnItsOwn) {
  const std::vector<FacePolygon> polygons = {Ring({{0, 0}, {0, 3}, {2, 3}, {2, 0}}, 0)};
  const FaceTriangulation t = EarTriangulator().triangulate(polygons, -1);
  EXPECT_EQ(t.triangle_count(), 2u);
  Expect_pairing_consistent(t);
}

TEST(SolidBooleanEarTriangulator, AnInvalidRingStillEndsInNMinusTwoClips) {
  // A bow tie: no order of ears is valid everywhere.
  const std::vector<FacePolygon> polygons = {Ring({{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 0)};
  const FaceTriangulation t = EarTriangulator().triangulate(polygons, -1);
  EXPECT_EQ(t.triangle_count(), 2u);
  Expect_pairing_consistent(t);
}

// Star-shaped outer rings around the origin with convex holes on a circle
// well inside them: valid polygons with holes of every size.
TEST(SolidBooleanEarTriangulator, RandomPolygonsWithHolesCoverTheirShoelaceArea) {
  brim::test::Rng rng(211);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<FacePolygon> polygons;
    const int n = 5 + static_cast<int>(rng.below(40));
    std::vector<std::array<double, 2>> outer;
    for (int i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * i / n, r = rng.uniform_double(6, 10);
      outer.push_back({r * std::cos(a), r * std::sin(a)});
    }
    polygons.push_back(Ring(outer, 0));
    int32_t slot = n;
    const int holes = static_cast<int>(rng.below(4));
    for (int k = 0; k < holes; ++k) {
      const double a = 6.283185307179586 * (k + rng.uniform_double(0, 0.5)) / 4, cx = 3.5 * std::cos(a),
                   cy = 3.5 * std::sin(a);
      const int m = 3 + static_cast<int>(rng.below(6));
      std::vector<std::array<double, 2>> hole;
      for (int i = m - 1; i >= 0; --i) {  // clockwise
        const double b = 6.283185307179586 * i / m;
        hole.push_back({cx + 1.2 * std::cos(b), cy + 1.2 * std::sin(b)});
      }
      polygons.push_back(Ring(hole, slot));
      slot += m;
    }
    double want = 0;
    uint64_t vertices = 0;
    for (const FacePolygon& p : polygons) {
      want += Shoelace(p);
      vertices += p.size();
    }
    const FaceTriangulation t = EarTriangulator().triangulate(polygons, -1);
    EXPECT_EQ(t.triangle_count(), vertices + 2 * polygons.size() - 4);
    bool ccw = false;
    EXPECT_NEAR(Triangle_area(t, polygons, ccw), want, 1e-9 * std::fabs(want));
    EXPECT_TRUE(ccw);
    Expect_pairing_consistent(t);
    for (uint64_t e = 0; e < t.boundary_count; ++e) EXPECT_GE(t.entries[e].paired, 0) << e;
  }
}

}  // namespace
}  // namespace brim_boolean
