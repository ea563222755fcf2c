// Triangle_closest_point against CGAL's squared distance from a point to a
// triangle, on random triangles and points (thin ones included).
#if defined(BRIM_TEST_CGAL)
#include <CGAL/Simple_cartesian.h>
#include <CGAL/squared_distance_3.h>
#include <gtest/gtest.h>

#include <cmath>

#include "curves/shrinkwrap/shrinkwrap.h"
#include "support/random.h"

namespace brim {
namespace {

using K = CGAL::Simple_cartesian<double>;

// Draws 4000 random triangle and point pairs and compares the kernel's distance with CGAL's in
// double precision. Distances are compared rather than points, and the returned weights must sum
// to one.
TEST(TriangleClosestPointCgal, SquaredDistancesEqualCgal) {
  test::Rng rng(2024);
  int thin = 0;
  for (int k = 0; k < 4000; ++k) {
    float a[3], b[3], c[3], p[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = rng.uniform(-3, 3), b[i] = rng.uniform(-3, 3), p[i] = rng.uniform(-6, 6);
      // In every fifth case c lies within 0.01 per axis of the middle of ab, giving a sliver whose
      // normal is poorly determined in float.
      c[i] = k % 5 == 0 ? 0.5f * (a[i] + b[i]) + rng.uniform(-0.01f, 0.01f) : rng.uniform(-3, 3);
    }
    thin += k % 5 == 0;
    float q[3], wa, wb, wc;
    Triangle_closest_point(p, a, b, c, q, &wa, &wb, &wc);
    double ours = 0;
    for (int i = 0; i < 3; ++i) ours += (static_cast<double>(p[i]) - q[i]) * (static_cast<double>(p[i]) - q[i]);
    const K::Triangle_3 tri(K::Point_3(a[0], a[1], a[2]), K::Point_3(b[0], b[1], b[2]), K::Point_3(c[0], c[1], c[2]));
    const double ref = CGAL::squared_distance(K::Point_3(p[0], p[1], p[2]), tri);
    // Slivers get a hundred times the tolerance, and both grow with the distance.
    const double tol = k % 5 == 0 ? 1e-3 : 1e-5;
    EXPECT_NEAR(std::sqrt(ours), std::sqrt(ref), tol * (1 + std::sqrt(ref))) << "case " << k;
    EXPECT_NEAR(wa + wb + wc, 1.0f, 1e-4f);
  }
  EXPECT_GT(thin, 0);
}

}  // namespace
}  // namespace brim
#endif
