// The exact polygon path (method 2) against a peer library's constrained
// Delaunay triangulation on random simple polygons, in both windings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "geometry/triangulate/triangulate_polygon.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

#if defined(BRIM_TEST_ORACLES) && BRIM_TEST_ORACLES
#include "cdt_oracle.h"
#endif

namespace brim::test {
namespace {

#if defined(BRIM_TEST_ORACLES) && BRIM_TEST_ORACLES

using Triangle = std::array<uint32_t, 3>;

Triangle Sorted(Triangle t) {
  std::sort(t.begin(), t.end());
  return t;
}

// A random star-shaped polygon around the origin: sorted angles, random
// radii; simple by construction.
std::vector<Vec3> Random_polygon(Rng& rng, uint32_t n) {
  std::vector<double> angles(n);
  for (double& a : angles) a = rng.uniform_double(0, 2 * 3.14159265358979);
  std::sort(angles.begin(), angles.end());
  std::vector<Vec3> p;
  for (double a : angles) {
    const double r = rng.uniform_double(0.3, 2.0);
    p.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 0.0f});
  }
  return p;
}

// True when some fourth corner lies exactly on a triangle's circumcircle:
// then more than one triangulation is Delaunay and the two may differ.
bool Has_cocircular(const std::vector<Vec3>& p, const std::vector<Triangle>& tris) {
  for (const Triangle& t : tris) {
    Vec3 a = p[t[0]], b = p[t[1]], c = p[t[2]];
    if (MeshOps_orient2d(a.x, a.y, b.x, b.y, c.x, c.y) < 0) std::swap(b, c);
    for (uint32_t q = 0; q < p.size(); ++q) {
      if (q == t[0] || q == t[1] || q == t[2]) continue;
      if (MeshOps_incircle(a.x, a.y, b.x, b.y, c.x, c.y, p[q].x, p[q].y) == 0.0) return true;
    }
  }
  return false;
}

TEST(PolygonCdt, ExactPathIsTheConstrainedDelaunayTriangulation) {
  Rng rng(2024);
  int compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const uint32_t n = 5 + rng.below(60);
    std::vector<Vec3> p = Random_polygon(rng, n);
    if (trial % 2) std::reverse(p.begin(), p.end());
    std::vector<double> x, y;
    for (const Vec3& v : p) x.push_back(v.x), y.push_back(v.y);
    std::vector<Triangle> want = Cdt_polygon_triangles(x, y);
    ASSERT_EQ(want.size(), n - 2) << trial;
    if (Has_cocircular(p, want)) continue;
    Mesh m;
    Mesh_set(m.get(), p, {});
    std::vector<uint32_t> ids(n), out(3 * (n - 2));
    for (uint32_t k = 0; k < n; ++k) ids[k] = k;
    ASSERT_EQ(MeshOps_triangulate_polygon(&m->positions, ids.data(), n, out.data()), 1) << trial;
    std::vector<Triangle> got;
    for (uint32_t t = 0; t < n - 2; ++t) {
      got.push_back(Sorted({out[3 * t], out[3 * t + 1], out[3 * t + 2]}));
      // Wound like the polygon: clockwise input, clockwise triangles.
      const Vec3 a = p[out[3 * t]], b = p[out[3 * t + 1]], c = p[out[3 * t + 2]];
      const double turn = MeshOps_orient2d(a.x, a.y, b.x, b.y, c.x, c.y);
      EXPECT_TRUE(trial % 2 ? turn < 0 : turn > 0) << trial << " triangle " << t;
    }
    for (Triangle& t : want) t = Sorted(t);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "polygon " << trial << " of " << n << " corners";
    ++compared;
  }
  EXPECT_GT(compared, 250);
}

#else

TEST(PolygonCdt, ExactPathIsTheConstrainedDelaunayTriangulation) {
  GTEST_SKIP() << "the triangulation oracle library is not available to this build";
}

#endif

}  // namespace
}  // namespace brim::test
