// The polygon toolkit: exact predicates, projection, ear clipping, links,
// flips and quad splits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/triangulate/triangulate_polygon.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

double Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

TEST(Predicates, Orient2dIsExactForNearCollinearPoints) {
  // Collinear points near 1e15: the naive determinant is rounding noise.
  const double big = 1e15;
  EXPECT_EQ(MeshOps_orient2d(big, big, big + 2, big + 2, big + 4, big + 4), 0.0);
  EXPECT_EQ(MeshOps_orient2d(0.1, 0.1, 0.3, 0.3, 0.7, 0.7), MeshOps_orient2d_exact(0.1, 0.1, 0.3, 0.3, 0.7, 0.7));
  // One unit in the last place off the line decides the sign.
  const double up = std::nextafter(big + 4, 2 * big);
  EXPECT_GT(MeshOps_orient2d(big, big, big + 2, big + 2, big + 4, up), 0.0);
  const double down = std::nextafter(big + 4, 0.0);
  EXPECT_LT(MeshOps_orient2d(big, big, big + 2, big + 2, big + 4, down), 0.0);
}

TEST(Predicates, FilteredAndExactAgreeInSign) {
  Rng rng(5);
  for (int i = 0; i < 2000; ++i) {
    // Lattice points scaled by a non-representable step: many exact ties.
    const double s = 0.1;
    double p[8];
    for (double& v : p) v = rng.uniform_int(-3, 3) * s;
    EXPECT_EQ(Sign(MeshOps_orient2d(p[0], p[1], p[2], p[3], p[4], p[5])),
              Sign(MeshOps_orient2d_exact(p[0], p[1], p[2], p[3], p[4], p[5])));
    EXPECT_EQ(Sign(MeshOps_incircle(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])),
              Sign(MeshOps_incircle_exact(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])));
  }
}

TEST(Predicates, IncircleOfCocircularLatticePointsIsZero) {
  // (±3, ±4) and (5, 0) lie on the circle of radius 5.
  EXPECT_EQ(MeshOps_incircle(5, 0, 3, 4, -3, 4, -5, 0), 0.0);
  EXPECT_EQ(MeshOps_incircle(5, 0, 3, 4, -3, 4, 3, -4), 0.0);
  EXPECT_GT(MeshOps_incircle(5, 0, 3, 4, -3, 4, 0, 0), 0.0);
  EXPECT_LT(MeshOps_incircle(5, 0, 3, 4, -3, 4, 9, 9), 0.0);
}

TEST(Expansions, SumsAndProductsAreExact) {
  // (2^60 + 1) - 2^60 loses the 1 in doubles but not in an expansion.
  const double big = std::ldexp(1.0, 60);
  double e[4], h[8];
  int n = MeshOps_expansion_grow(&big, 1, 1.0, e);
  n = MeshOps_expansion_grow(e, n, -big, h);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(h[0], 1.0);
  // (1 + 2^-40)^2 = 1 + 2^-39 + 2^-80.
  const double a[2] = {std::ldexp(1.0, -40), 1.0};
  double sq[8];
  n = MeshOps_expansion_product(a, 2, a, 2, sq);
  double total_hi = sq[n - 1];
  EXPECT_EQ(total_hi, 1.0 + std::ldexp(1.0, -39));
  EXPECT_EQ(sq[0], std::ldexp(1.0, -80));
  double z[4];
  const double zero = 0.0;
  EXPECT_EQ(MeshOps_expansion_sum(&zero, 1, &zero, 1, z), 1);
  EXPECT_EQ(z[0], 0.0);
}

TEST(Projection, FailsOnNaNAndReportsOrientation) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {NAN, 0, 0}}, {});
  double x[4], y[4];
  int sign = 0;
  const uint32_t ccw[] = {0, 1, 2, 3}, cw[] = {0, 3, 2, 1}, bad[] = {0, 1, 4, 3}, out[] = {0, 1, 9, 3};
  ASSERT_EQ(MeshOps_project_polygon_2d(&m->positions, ccw, 4, x, y, &sign), 1);
  // Projected onto the polygon's own plane, so it always runs
  // counter-clockwise about its Newell normal.
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(y[0], 0.0);
  // Side lengths survive the projection.
  EXPECT_NEAR(std::hypot(x[1] - x[0], y[1] - y[0]), 1.0, 1e-12);
  ASSERT_EQ(MeshOps_project_polygon_2d(&m->positions, cw, 4, x, y, &sign), 1);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(MeshOps_project_polygon_2d(&m->positions, bad, 4, x, y, &sign), 0);
  EXPECT_EQ(MeshOps_project_polygon_2d(&m->positions, out, 4, x, y, &sign), 0);
  const uint32_t line[] = {0, 1, 0};
  EXPECT_EQ(MeshOps_project_polygon_2d(&m->positions, line, 3, x, y, &sign), 0);
}

TEST(EarClip, ClockwiseInputStillGivesCounterClockwiseRecords) {
  // An L-shaped hexagon given clockwise in the plane.
  const double x[] = {0, 0, 1, 1, 2, 2}, y[] = {0, 2, 2, 1, 1, 0};
  uint32_t prev[6], next[6], tris[24];
  uint8_t alive[6];
  ASSERT_EQ(MeshOps_ear_clip_2d(x, y, 6, -1, prev, next, alive, tris), 1);
  double area = 0;
  for (int t = 0; t < 4; ++t) {
    const uint32_t* r = tris + 6 * t;
    const double o = MeshOps_orient2d(x[r[0]], y[r[0]], x[r[1]], y[r[1]], x[r[2]], y[r[2]]);
    EXPECT_GT(o, 0.0) << t;
    area += o / 2;
    EXPECT_EQ(r[3], kNoNeighbor);
  }
  EXPECT_DOUBLE_EQ(area, 3.0);
  // Corners on one line leave no ear: failure.
  const double bx[] = {0, 1, 2, 3}, by[] = {0, 0, 0, 0};
  EXPECT_EQ(MeshOps_ear_clip_2d(bx, by, 4, 1, prev, next, alive, tris), 0);
}

TEST(NeighbourLinks, LinksSharedEdgesAndRefusesAThirdTriangle) {
  // Two triangles sharing the edge 1-2.
  uint32_t tris[18] = {0, 1, 2, 0, 0, 0, 2, 1, 3, 0, 0, 0, 1, 2, 4, 0, 0, 0};
  uint64_t keys[16];
  uint32_t values[16];
  ASSERT_EQ(MeshOps_link_triangle_neighbors(tris, 2, keys, values, 16), 1);
  EXPECT_EQ(tris[3], 1u);  // across the edge opposite corner 0 (1-2)
  EXPECT_EQ(tris[4], kNoNeighbor);
  EXPECT_EQ(tris[9 + 0], kNoNeighbor);
  EXPECT_EQ(tris[6 + 5], 0u);  // triangle 1's side opposite 3 is 2-1
  // A third triangle on the same edge: more than two triangles.
  EXPECT_EQ(MeshOps_link_triangle_neighbors(tris, 3, keys, values, 16), 0);
  EXPECT_EQ(MeshOps_triangle_edge_side(tris, 2, 1), 0);
  EXPECT_EQ(MeshOps_triangle_edge_side(tris, 0, 1), 2);
  EXPECT_EQ(MeshOps_triangle_edge_side(tris, 0, 7), -1);
}

TEST(Flips, FlipReplacesTheDiagonalOfAConvexQuad) {
  // Square 0 (0,0), 1 (1,0), 2 (1,1), 3 (0,1) split by 0-2; flip to 1-3.
  const double x[] = {0, 1, 1, 0}, y[] = {0, 0, 1, 1};
  uint32_t tris[12] = {0, 1, 2, 0, 0, 0, 0, 2, 3, 0, 0, 0};
  uint64_t keys[16];
  uint32_t values[16];
  ASSERT_EQ(MeshOps_link_triangle_neighbors(tris, 2, keys, values, 16), 1);
  // Triangle 0 = (0, 1, 2): the shared edge 2-0 is opposite corner 1.
  ASSERT_EQ(MeshOps_flip_triangle_edge(tris, 0, 1, x, y), 1);
  for (int t = 0; t < 2; ++t) {
    const uint32_t* r = tris + 6 * t;
    EXPECT_GT(MeshOps_orient2d(x[r[0]], y[r[0]], x[r[1]], y[r[1]], x[r[2]], y[r[2]]), 0.0);
    // The new diagonal joins 1 and 3.
    EXPECT_GE(MeshOps_triangle_edge_side(r, 1, 3), 0);
  }
  // The outer sides have no neighbour: nothing to flip.
  for (int j = 0; j < 3; ++j) {
    if (tris[3 + j] == kNoNeighbor) {
      EXPECT_EQ(MeshOps_flip_triangle_edge(tris, 0, j, x, y), 0);
    }
  }
}

TEST(Flips, NonConvexQuadIsNotFlipped) {
  // Dart 0 (0,0), 1 (4,2), 2 (0,4), 3 (1,2) split by 1-3; the other
  // diagonal 0-2 would leave the quad.
  const double x[] = {0, 4, 0, 1}, y[] = {0, 2, 4, 2};
  uint32_t tris[12] = {0, 1, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0};
  uint64_t keys[16];
  uint32_t values[16];
  ASSERT_EQ(MeshOps_link_triangle_neighbors(tris, 2, keys, values, 16), 1);
  const int side = MeshOps_triangle_edge_side(tris, 1, 3);
  ASSERT_GE(side, 0);
  EXPECT_EQ(MeshOps_flip_triangle_edge(tris, 0, side, x, y), 0);
  const uint32_t ids[] = {0, 1, 2, 3};
  EXPECT_EQ(MeshOps_delaunay_flip_pass(tris, 2, ids, x, y), 1);
  EXPECT_GE(MeshOps_triangle_edge_side(tris, 1, 3), 0);
}

TEST(QuadSplit, DartTakesItsOnlyValidDiagonal) {
  // Reflex corner at 3: only 1-3 lies inside.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {4, 2, 0}, {0, 4, 0}, {1, 2, 0}}, {});
  const uint32_t ids[] = {0, 1, 2, 3};
  uint32_t out[6];
  ASSERT_EQ(MeshOps_quad_split_3d(&m->positions, ids, out), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));
  double x[4], y[4];
  int sign = 0;
  ASSERT_EQ(MeshOps_project_polygon_2d(&m->positions, ids, 4, x, y, &sign), 1);
  ASSERT_EQ(MeshOps_quad_split_2d(ids, x, y, sign, out), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));
}

TEST(QuadSplit, SquareIsAmbiguousIn3dAndTiesBreakBySmallerIdPairIn2d) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {});
  const uint32_t ids[] = {0, 1, 2, 3};
  uint32_t out[6];
  EXPECT_EQ(MeshOps_quad_split_3d(&m->positions, ids, out), 0);
  const double x[] = {0, 1, 1, 0}, y[] = {0, 0, 1, 1};
  ASSERT_EQ(MeshOps_quad_split_2d(ids, x, y, 1, out), 1);
  EXPECT_EQ(out[2], 2u);  // {0, 2} < {1, 3}
  const uint32_t swapped[] = {9, 1, 8, 3};  // now {1, 3} < {8, 9}
  ASSERT_EQ(MeshOps_quad_split_2d(swapped, x, y, 1, out), 1);
  EXPECT_EQ(out[2], 3u);
  // A long thin rhombus: the short diagonal wins in both tests.
  Mesh_set(m.get(), {{0, 0, 0}, {5, -1, 0}, {10, 0, 0}, {5, 1, 0}}, {});
  ASSERT_EQ(MeshOps_quad_split_3d(&m->positions, ids, out), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));
}

// Area of each triangle in the polygon's plane and the sign of its normal
// along the polygon's normal.
struct Check {
  double area = 0;
  int inverted = 0;
};

Check Check_triangles(const std::vector<Vec3>& p, const std::vector<uint32_t>& tris) {
  Check c;
  for (size_t t = 0; t < tris.size(); t += 3) {
    const Vec3 a = p[tris[t]], b = p[tris[t + 1]], d = p[tris[t + 2]];
    const double z = (double(b.x) - a.x) * (double(d.y) - a.y) - (double(b.y) - a.y) * (double(d.x) - a.x);
    c.area += z / 2;
    c.inverted += z <= 0;
  }
  return c;
}

TEST(TriangulatePolygon, ConcavePolygonsAreCoveredWithoutInversion) {
  // A star and a comb, counter-clockwise in the xy plane.
  std::vector<std::vector<Vec3>> polygons;
  std::vector<Vec3> star;
  for (int k = 0; k < 14; ++k) {
    const double a = 2 * 3.14159265358979 * k / 14, r = k % 2 ? 1.0 : 3.0;
    star.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 0});
  }
  polygons.push_back(star);
  // A comb of five teeth over a base: (0,0), (9,0), (9,3), then the gaps
  // down to y = 1 between teeth, back to (0,3).
  std::vector<Vec3> comb = {{0, 0, 0}, {9, 0, 0}, {9, 3, 0}};
  for (int k = 4; k >= 1; --k) {
    comb.push_back({float(2 * k), 3, 0});
    comb.push_back({float(2 * k), 1, 0});
    comb.push_back({float(2 * k - 1), 1, 0});
    comb.push_back({float(2 * k - 1), 3, 0});
  }
  comb.push_back({0, 3, 0});
  polygons.push_back(comb);
  for (const auto& poly : polygons) {
    const uint32_t n = uint32_t(poly.size());
    double shoelace = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const Vec3 a = poly[k], b = poly[(k + 1) % n];
      shoelace += (double(a.x) * b.y - double(b.x) * a.y) / 2;
    }
    Mesh m;
    Mesh_set(m.get(), poly, {});
    std::vector<uint32_t> ids(n);
    for (uint32_t k = 0; k < n; ++k) ids[k] = k;
    for (int method : {1, 2}) {
      std::vector<uint32_t> tris(3 * (n - 2));
      const int ok = method == 1 ? MeshOps_triangulate_polygon_fast(&m->positions, ids.data(), n, tris.data())
                                 : MeshOps_triangulate_polygon(&m->positions, ids.data(), n, tris.data());
      EXPECT_EQ(ok, 1);
      const Check c = Check_triangles(poly, tris);
      EXPECT_EQ(c.inverted, 0) << n << " method " << method;
      EXPECT_NEAR(c.area, shoelace, 1e-4) << n << " method " << method;
    }
    // The fan of a concave polygon inverts triangles: the check above would
    // notice.
    std::vector<uint32_t> fan(3 * (n - 2));
    MeshOps_triangulate_polygon_fan(n, fan.data());
    EXPECT_GT(Check_triangles(poly, fan).inverted, 0);
  }
}

TEST(TriangulatePolygon, ConvexPolygonTriangulationIsDelaunay) {
  // Points on an ellipse (no four cocircular): after flips no triangle's
  // circumcircle holds another corner.
  const uint32_t n = 12;
  std::vector<Vec3> p;
  for (uint32_t k = 0; k < n; ++k) {
    const double a = 2 * 3.14159265358979 * k / n + 0.1 * (k % 3);
    p.push_back({float(4 * std::cos(a)), float(std::sin(a)), 0});
  }
  Mesh m;
  Mesh_set(m.get(), p, {});
  std::vector<uint32_t> ids(n), tris(3 * (n - 2));
  for (uint32_t k = 0; k < n; ++k) ids[k] = k;
  ASSERT_EQ(MeshOps_triangulate_polygon(&m->positions, ids.data(), n, tris.data()), 1);
  for (size_t t = 0; t < tris.size(); t += 3) {
    const Vec3 a = p[tris[t]], b = p[tris[t + 1]], c = p[tris[t + 2]];
    for (uint32_t q = 0; q < n; ++q) {
      if (q == tris[t] || q == tris[t + 1] || q == tris[t + 2]) continue;
      EXPECT_LE(MeshOps_incircle(a.x, a.y, b.x, b.y, c.x, c.y, p[q].x, p[q].y), 0.0) << t << " " << q;
    }
  }
  // The fan of the same polygon is far from Delaunay.
  std::vector<uint32_t> fan(3 * (n - 2));
  MeshOps_triangulate_polygon_fan(n, fan.data());
  int violations = 0;
  for (size_t t = 0; t < fan.size(); t += 3) {
    const Vec3 a = p[fan[t]], b = p[fan[t + 1]], c = p[fan[t + 2]];
    for (uint32_t q = 0; q < n; ++q) violations += MeshOps_incircle(a.x, a.y, b.x, b.y, c.x, c.y, p[q].x, p[q].y) > 0;
  }
  EXPECT_GT(violations, 0);
}

TEST(TriangulatePolygon, UnusableFacesFallBackToTheFan) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {});
  uint32_t tris[9], fan[9];
  MeshOps_triangulate_polygon_fan(5, fan);
  // Collinear points: the exact path finds no plane, the float path no
  // convex corner, and its clipper fans the ring from the corner where its
  // lap began; that is still a success of the float path.
  const uint32_t collinear[] = {0, 1, 2, 3, 4};
  EXPECT_EQ(MeshOps_triangulate_polygon(&m->positions, collinear, 5, tris), 1);
  EXPECT_EQ(std::vector<uint32_t>(tris, tris + 9), std::vector<uint32_t>(fan, fan + 9));
  EXPECT_EQ(MeshOps_triangulate_polygon_fast(&m->positions, collinear, 5, tris), 1);
  EXPECT_EQ(std::vector<uint32_t>(tris, tris + 9), std::vector<uint32_t>(fan, fan + 9));
  // A missing point: both paths give up and fan.
  const uint32_t out_of_range[] = {0, 1, 99, 3, 4};
  EXPECT_EQ(MeshOps_triangulate_polygon(&m->positions, out_of_range, 5, tris), 0);
  EXPECT_EQ(std::vector<uint32_t>(tris, tris + 9), std::vector<uint32_t>(fan, fan + 9));
  EXPECT_EQ(MeshOps_triangulate_polygon_fast(&m->positions, out_of_range, 5, tris), 0);
  EXPECT_EQ(std::vector<uint32_t>(tris, tris + 9), std::vector<uint32_t>(fan, fan + 9));
}

TEST(TriangulatePolygon, LargePolygonUsesHeapWorkAreas) {
  // 200 corners on a wavy circle: more than the stack work area holds.
  const uint32_t n = 200;
  std::vector<Vec3> p;
  for (uint32_t k = 0; k < n; ++k) {
    const double a = 2 * 3.14159265358979 * k / n, r = 2 + 0.5 * std::sin(7 * a);
    p.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 0});
  }
  Mesh m;
  Mesh_set(m.get(), p, {});
  std::vector<uint32_t> ids(n), tris(3 * (n - 2));
  for (uint32_t k = 0; k < n; ++k) ids[k] = k;
  ASSERT_EQ(MeshOps_triangulate_polygon(&m->positions, ids.data(), n, tris.data()), 1);
  EXPECT_EQ(Check_triangles(p, tris).inverted, 0);
}

}  // namespace
}  // namespace brim::test
