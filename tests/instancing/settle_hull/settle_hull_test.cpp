// Prototype hulls: plane merging, areas and masks, volume and centroid
// against qhull, the fitted replacement of an overshooting capped hull.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/measure/geometry_measure.h"
#include "instancing/settle_hull/settle_hull.h"
#include "settle_fixtures.h"
#include "spatial/hull/hull.h"

#if BRIM_TEST_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace brim {
namespace {

using test::PointGeometry;

// Every vertex on or behind every plane, masks inside the vertex count and
// matching the vertices that lie on the plane, lanes padded with the last
// vertex.
void ExpectUsableHull(const StackHull& h) {
  // These are ASSERTs because the code below relies on the counts: with no vertices the padding
  // check would index vertex -1. A failed ASSERT returns from this helper only, so the calling
  // test carries on.
  ASSERT_GT(h.plane_count, 0);
  ASSERT_GE(h.vertex_count, 4);
  ASSERT_LE(h.vertex_count, kStackHullMaxVertices);
  for (int p = 0; p < h.plane_count; ++p) {
    const StackHullPlane& pl = h.planes[p];
    EXPECT_NEAR(Vec3_length(pl.normal), 1.0f, 1e-5f);
    // Shifting a 64-bit mask by 64 is undefined, so a hull with 64 vertices skips this check. With
    // 8 vertices, bit 8 and up must be zero.
    if (h.vertex_count < 64) {
      EXPECT_EQ(pl.vertex_mask >> h.vertex_count, 0u) << p;
    }
    // Fewer than three vertices cannot span a plane.
    EXPECT_GE(std::popcount(pl.vertex_mask), 3) << p;
    for (int k = 0; k < h.vertex_count; ++k) {
      // Signed distance along the outward normal: positive means the vertex pokes out in front of
      // the plane.
      const float d = Vec3_dot(pl.normal, h.vertices[k]) - pl.offset;
      EXPECT_LE(d, 1e-4f) << "plane " << p << " vertex " << k;
      if ((pl.vertex_mask >> k) & 1u) {
        EXPECT_LE(std::fabs(d), 1e-4f);
      }
    }
  }
  // The lanes are checked over their full length, not just the used part: for 8 vertices, slots 8
  // and up must repeat vertex 7. They hold plain copies, so the comparison is exact.
  for (int s = 0; s < kStackHullMaxVertices; ++s) {
    const Vec3 v = h.vertices[std::min(s, h.vertex_count - 1)];
    EXPECT_EQ(h.lane_x[s], v.x);
    EXPECT_EQ(h.lane_y[s], v.y);
    EXPECT_EQ(h.lane_z[s], v.z);
  }
}

TEST(SettleHull, CubeGivesSixMergedFacePlanes) {
  PointGeometry cube(test::BoxCorners(Vec3{-1, -2, -3}, Vec3{1, 2, 3}));  // 2 x 4 x 6
  StackHull h;
  ASSERT_TRUE(StackSolve_build_prototype_hull(&cube.g, &h));
  ExpectUsableHull(h);
  EXPECT_EQ(h.vertex_count, 8);
  // A box hull has 12 triangles, two per face, so 6 planes means each pair was merged. It is an
  // ASSERT because the loop below reads exactly six planes.
  ASSERT_EQ(h.plane_count, 6);
  EXPECT_NEAR(h.volume, 48.0f, 1e-4f);
  EXPECT_NEAR(h.centroid.x, 0.0f, 1e-5f);
  EXPECT_NEAR(h.centroid.y, 0.0f, 1e-5f);
  EXPECT_NEAR(h.centroid.z, 0.0f, 1e-5f);
  for (int p = 0; p < 6; ++p) {
    const StackHullPlane& pl = h.planes[p];
    EXPECT_EQ(std::popcount(pl.vertex_mask), 4) << p;
    // The face perpendicular to axis a has the area of the other two sides.
    const float ax = std::fabs(pl.normal.x), ay = std::fabs(pl.normal.y), az = std::fabs(pl.normal.z);
    const float area = ax > 0.5f ? 24.0f : ay > 0.5f ? 12.0f : 8.0f;
    // The box is centred on the origin, so each plane's offset is the half extent along its
    // normal: 1, 2 or 3.
    const float off = ax > 0.5f ? 1.0f : ay > 0.5f ? 2.0f : 3.0f;
    EXPECT_NEAR(std::max({ax, ay, az}), 1.0f, 1e-6f);
    EXPECT_NEAR(pl.area, area, 1e-4f) << p;
    EXPECT_NEAR(pl.offset, off, 1e-5f) << p;
  }
}

TEST(SettleHull, NearlyCoplanarTrianglesShareAPlane) {
  // A unit cube with the centre of its +y face pushed out by `bump`: below
  // the plane tolerance (about 1.7e-5 here) the four triangles around it
  // merge into the face's plane, above it they stay apart.
  struct Case {
    float bump;
    int planes;
  };
  // The large bump gives 9 planes: the five untouched faces plus four triangles rising from the
  // edges of the +y face to the raised point.
  for (const Case c : {Case{2e-6f, 6}, Case{0.05f, 9}}) {
    std::vector<Vec3> pts = test::UnitCubeCorners();
    pts.push_back(Vec3{0.0f, 0.5f + c.bump, 0.0f});
    PointGeometry g(pts);
    StackHull h;
    ASSERT_TRUE(StackSolve_build_prototype_hull(&g.g, &h));
    // Near 0.5 a float step is about 6e-8, so the 2e-6 bump survives rounding. If the hull dropped
    // the point anyway, the merge case would pass without having merged anything.
    ASSERT_EQ(h.vertex_count, 9) << "the fixture needs the bumped point on the hull";
    ExpectUsableHull(h);
    EXPECT_EQ(h.plane_count, c.planes) << c.bump;
    double area = 0;
    int widest = 0;
    for (int p = 0; p < h.plane_count; ++p) {
      area += h.planes[p].area;
      widest = std::max(widest, std::popcount(h.planes[p].vertex_mask));
    }
    if (c.planes == 6) {
      // Six unit faces. Merging must add up the triangles' areas, and the slope of so small a bump
      // changes the sum by far less than the tolerance.
      EXPECT_NEAR(area, 6.0, 1e-4);
      EXPECT_EQ(widest, 5);  // the merged face holds its 4 corners and the bump
    } else {
      // Apart, the four triangles hold 3 vertices each, so the widest planes are the square faces
      // with 4.
      EXPECT_EQ(widest, 4);
    }
  }
}

TEST(SettleHull, MissingOrFlatPrototypesHaveNoHull) {
  StackHull h;
  // Filling the record with junk first shows that the zero counts below were written by the
  // failing call and not left over.
  std::memset(&h, 0xAB, sizeof h);
  EXPECT_FALSE(StackSolve_build_prototype_hull(nullptr, &h));
  EXPECT_EQ(h.vertex_count, 0);
  EXPECT_EQ(h.plane_count, 0);
  EXPECT_FALSE(StackSolve_build_prototype_hull(nullptr, nullptr));

  const std::vector<std::vector<Vec3>> cases = {
      {},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},                          // three points
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},    // collinear
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 0.3f, 0}},  // coplanar
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},               // one point
      // A tetrahedron 1e-12 across: every triangle is below the area
      // threshold, so no plane is left.
      {{0, 0, 0}, {1e-12f, 0, 0}, {0, 1e-12f, 0}, {0, 0, 1e-12f}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    PointGeometry g(cases[c]);
    std::memset(&h, 0xAB, sizeof h);
    EXPECT_FALSE(StackSolve_build_prototype_hull(&g.g, &h)) << c;
    EXPECT_EQ(h.plane_count, 0) << c;
  }
}


// n points on the unit circle in the xy plane, z spread over [-t, t].
std::vector<Vec3> ThinDisc(std::mt19937& rng, int n, float t) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i) {
    Vec3 p = Vec3_normalize(Vec3{u(rng), u(rng), 0.0f});
    // z is set after normalizing, so the xy radius stays 1 whatever the thickness.
    p.z = t * u(rng);
    out.push_back(p);
  }
  return out;
}

std::vector<Vec3> SpherePoints(std::mt19937& rng, int n) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<Vec3> out;
  // A normal distribution in three independent coordinates favours no direction, so normalizing
  // spreads the points evenly over the sphere.
  for (int i = 0; i < n; ++i) out.push_back(Vec3_normalize(Vec3{g(rng), g(rng), g(rng)}));
  return out;
}

Vec3 Size(const Bounds& b) { return Vec3_sub(b.max, b.min); }

// Every prototype point lies inside the hull record (within tol).
void ExpectEncloses(const StackHull& h, const std::vector<Vec3>& pts, float tol) {
  // The hull is the intersection of its half-spaces, so a point behind every plane is inside it.
  for (int p = 0; p < h.plane_count; ++p)
    for (size_t i = 0; i < pts.size(); ++i)
      ASSERT_LE(Vec3_dot(h.planes[p].normal, pts[i]) - h.planes[p].offset, tol) << "plane " << p << " point " << i;
}

TEST(SettleHull, FittedPolytopeOfACubeIsTheCube) {
  PointGeometry cube(test::BoxCorners(Vec3{0, 0, 0}, Vec3{1, 2, 3}));
  Geometry fitted{};
  ASSERT_TRUE(StackHull_fitted_hull(&cube.g, &fitted));
  EXPECT_EQ(Geometry_point_count(&fitted), 8u);
  const Bounds b = Geometry_bounds(&fitted);
  // The fitted hull's faces sit outside the box by 1e-6 of its diagonal, sqrt(1 + 4 + 9), or about
  // 3.7e-6. The 1e-6 tolerance is tighter than that, so a hull without the margin fails at min.x.
  const float margin = 1e-6f * std::sqrt(14.0f);
  EXPECT_NEAR(b.min.x, -margin, 1e-6f);
  EXPECT_NEAR(b.max.z, 3.0f + margin, 1e-6f);
  Geometry_free(&fitted);
  EXPECT_FALSE(StackHull_fitted_hull(nullptr, &fitted));
  EXPECT_FALSE(StackHull_fitted_hull(&cube.g, nullptr));
}

TEST(SettleHull, OvershootingCappedHullIsReplacedByTheFittedOne) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    std::vector<Vec3> pts;
  };
  // A disc 0.002 thick: the capped hull's fit pushes it out to several
  // times that across. The same disc flat on x, and stretched.
  std::vector<Vec3> side = ThinDisc(rng, 5000, 0.001f);
  // The axes are permuted: the 0.002 thickness moves to x, y spans about 6 and z about 2. The
  // limit is thus tested per axis, on a different thin axis and with unequal extents.
  for (Vec3& p : side) p = Vec3{p.z, 3.0f * p.x, p.y};
  const std::vector<Case> cases = {{"disc flat on z", ThinDisc(rng, 5000, 0.001f)}, {"disc flat on x", side}};
  for (const Case& c : cases) {
    PointGeometry g(c.pts);
    Geometry plain{}, fitted{};
    // The capped hull is built separately to prove that this input really exceeds the limit. For a
    // thickness of 0.002, anything above 0.0023 counts.
    ASSERT_TRUE(ConvexHull_to_geometry(&g.g.positions, 64, &plain)) << c.name;
    const Vec3 P = Size(Geometry_bounds(&g.g)), H = Size(Geometry_bounds(&plain));
    ASSERT_TRUE(H.x > 1.15f * P.x || H.y > 1.15f * P.y || H.z > 1.15f * P.z) << c.name << ": the fixture must overshoot";
    ASSERT_TRUE(StackHull_fitted_hull(&g.g, &fitted)) << c.name;
    StackHull h;
    ASSERT_TRUE(StackSolve_build_prototype_hull(&g.g, &h)) << c.name;
    ExpectUsableHull(h);
    ASSERT_EQ(static_cast<uint64_t>(h.vertex_count), Geometry_point_count(&fitted)) << c.name;
    // Exact equality, vertex by vertex in the same order, shows that the record was made from the
    // fitted hull and not from one that merely resembles it.
    for (int k = 0; k < h.vertex_count; ++k) {
      const Vec3 v = VectorArray_get(&fitted.positions, k);
      EXPECT_EQ(h.vertices[k].x, v.x);
      EXPECT_EQ(h.vertices[k].y, v.y);
      EXPECT_EQ(h.vertices[k].z, v.z);
    }
    Vec3 lo = h.vertices[0], hi = h.vertices[0];
    for (int k = 1; k < h.vertex_count; ++k) {
      lo = Vec3_min(lo, h.vertices[k]);
      hi = Vec3_max(hi, h.vertices[k]);
    }
    const Vec3 F = Vec3_sub(hi, lo);
    EXPECT_LE(F.x, 1.15f * P.x + 1e-5f) << c.name;
    EXPECT_LE(F.y, 1.15f * P.y + 1e-5f) << c.name;
    EXPECT_LE(F.z, 1.15f * P.z + 1e-5f) << c.name;
    // The replacement must not shrink into the prototype to meet the size limit. The tolerance
    // grows with the diagonal, since the stretched disc is larger.
    ExpectEncloses(h, c.pts, 1e-4f * Vec3_length(P));
    Geometry_free(&plain);
    Geometry_free(&fitted);
  }
}

TEST(SettleHull, CappedHullWithinTheLimitStays) {
  std::mt19937 rng(3);
  const std::vector<Vec3> pts = SpherePoints(rng, 5000);
  PointGeometry g(pts);
  Geometry plain{};
  ASSERT_TRUE(ConvexHull_to_geometry(&g.g.positions, 64, &plain));
  const Vec3 P = Size(Geometry_bounds(&g.g)), H = Size(Geometry_bounds(&plain));
  // The reverse precondition of the previous test: no axis may exceed the limit, or the fitted
  // hull would rightly be used.
  ASSERT_TRUE(H.x <= 1.15f * P.x && H.y <= 1.15f * P.y && H.z <= 1.15f * P.z);
  StackHull h;
  ASSERT_TRUE(StackSolve_build_prototype_hull(&g.g, &h));
  ExpectUsableHull(h);
  ASSERT_EQ(static_cast<uint64_t>(h.vertex_count), Geometry_point_count(&plain));
  for (int k = 0; k < h.vertex_count; ++k) EXPECT_EQ(h.vertices[k].x, VectorArray_get(&plain.positions, k).x);
  ExpectEncloses(h, pts, 1e-4f);
  Geometry_free(&plain);
}

#if BRIM_TEST_QHULL
// qhull's volume, area and volume centroid of the points' hull.
struct QhullMeasure {
  double volume = 0, area = 0, centroid[3] = {0, 0, 0};
};

QhullMeasure Qhull(const std::vector<Vec3>& pts) {
  std::vector<coordT> xyz;
  for (const Vec3& p : pts) xyz.insert(xyz.end(), {p.x, p.y, p.z});
  qhT qh_qh;
  qhT* qh = &qh_qh;
  QhullMeasure m;
  qh_zero(qh, stderr);
  // Qt splits facets into triangles, which the centroid loop needs, and FA makes qhull compute the
  // total area and volume. The array is writable because the call takes a non-const string.
  char flags[] = "qhull Qt FA";
  const int rc = qh_new_qhull(qh, 3, static_cast<int>(pts.size()), xyz.data(), False, flags, nullptr, stderr);
  EXPECT_EQ(rc, 0);
  if (rc == 0) {
    m.volume = qh->totvol;
    m.area = qh->totarea;
    // Each facet forms a tetrahedron with this point. Since it lies inside the hull, the
    // tetrahedra fill the hull without overlap and their volumes simply add up.
    const coordT* in = qh->interior_point;
    double w = 0;
    facetT* facet;
    FORALLfacets {
      double v[3][3];
      int k = 0;
      vertexT *vertex, **vertexp;
      FOREACHvertex_(facet->vertices) {
        if (k < 3)
          for (int a = 0; a < 3; ++a) v[k][a] = vertex->point[a] - in[a];
        // Counting goes on past the three stored corners, so a facet with more vertices is
        // recognised and skipped instead of being measured by its first three.
        ++k;
      }
      if (k != 3) continue;
      const double det = std::fabs(v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                                   v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                                   v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]));
      w += det;
      for (int a = 0; a < 3; ++a) m.centroid[a] += det * (v[0][a] + v[1][a] + v[2][a] + 4 * in[a]) / 4.0;
    }
    // Each tetrahedron's centroid is the mean of its four corners, weighted by det, which is six
    // times its volume. The factor six is in both sums and cancels here.
    for (int a = 0; a < 3; ++a) m.centroid[a] /= w;
  }
  // Cleanup also runs when qhull failed. Long blocks are released first, then the short-block pool
  // that qhull's own structures live in.
  qh_freeqhull(qh, !qh_ALL);
  int curlong, totlong;
  qh_memfreeshort(qh, &curlong, &totlong);
  return m;
}

TEST(SettleHull, VolumeCentroidAndAreaMatchQhull) {
  std::mt19937 rng(68);
  for (int trial = 0; trial < 40; ++trial) {
    std::uniform_real_distribution<float> u(-3.0f, 3.0f), s(0.2f, 2.0f);
    const int n = 5 + trial;  // at most 44 points: the hull is never capped
    std::vector<Vec3> pts = test::BallPoints(rng, n, Vec3{u(rng), u(rng), u(rng)}, 1.0f);
    const Vec3 k{s(rng), s(rng), s(rng)};
    // The scaling also applies to the ball's centre, so the hulls lie away from the origin and an
    // error in the centroid's reference point would show.
    for (Vec3& p : pts) p = Vec3_mul(p, k);  // flattened and stretched prototypes
    PointGeometry g(pts);
    StackHull h;
    ASSERT_TRUE(StackSolve_build_prototype_hull(&g.g, &h)) << trial;
    ExpectUsableHull(h);
    const QhullMeasure q = Qhull(pts);
    EXPECT_NEAR(h.volume, q.volume, 1e-4 * q.volume) << trial;
    double area = 0;
    // Planes may merge several triangles, but their summed area must still equal qhull's total
    // surface.
    for (int p = 0; p < h.plane_count; ++p) area += h.planes[p].area;
    EXPECT_NEAR(area, q.area, 1e-4 * q.area) << trial;
    // The cube root of the volume is a length, which makes the centroid tolerance relative to the
    // body's size: a volume of 8 allows 2e-4.
    const double scale = std::cbrt(q.volume);
    EXPECT_NEAR(h.centroid.x, q.centroid[0], 1e-4 * scale) << trial;
    EXPECT_NEAR(h.centroid.y, q.centroid[1], 1e-4 * scale) << trial;
    EXPECT_NEAR(h.centroid.z, q.centroid[2], 1e-4 * scale) << trial;
  }
}
#endif

}  // namespace
}  // namespace brim
