// Projection distances against a peer library's AABB tree over the same
// segments (Linux only).
#include <gtest/gtest.h>

#if defined(BRIM_TEST_CGAL)
#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Simple_cartesian.h>

#include <cmath>
#include <list>

#include "curves/projection/curve_projection.h"
#include "curves_fixtures.h"
#include "support/random.h"

namespace brim {
namespace {

using K = CGAL::Simple_cartesian<double>;
using Segment = K::Segment_3;
using Primitive = CGAL::AABB_segment_primitive<K, std::list<Segment>::iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

TEST(CurveProjectionCgal, DistancesEqualTheAabbTree) {
  Curves c;
  Curves_init(&c);
  // A fixed seed keeps the curves and queries the same from run to run, so a reported query number
  // can be looked up again.
  test::Rng rng(21);
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < 300; ++k) {
    VectorArray_clear(&p);
    Vec3 at{rng.uniform(-20, 20), rng.uniform(-20, 20), rng.uniform(-20, 20)};
    for (int i = 0; i < 15; ++i) {
      VectorArray_push(&p, at);
      // Each curve is a random walk, which gives short connected segments rather than long chords
      // across the box.
      at = Vec3_add(at, Vec3{rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)});
    }
    Curves_add_curve(&c, &p, k % 4 == 0);
  }
  std::list<Segment> segments;
  for (uint64_t k = 0; k < Curves_curve_count(&c); ++k) {
    uint64_t f, e;
    Curves_point_range(&c, k, &f, &e);
    // A closed curve has as many segments as points and an open one has one fewer: 15 or 14 here,
    // 4275 over the 300 curves. The index modulo n joins the last point back to the first.
    const uint64_t n = e - f, l = Curves_is_closed(&c, k) ? n : n - 1;
    for (uint64_t j = 0; j < l; ++j) {
      const Vec3 a = VectorArray_get(&c.positions, f + j), b = VectorArray_get(&c.positions, f + (j + 1) % n);
      segments.emplace_back(K::Point_3(a.x, a.y, a.z), K::Point_3(b.x, b.y, b.z));
    }
  }
  // The tree's primitives hold iterators into the list, so the list must outlive the tree and stay
  // unchanged while it is queried.
  Tree tree(segments.begin(), segments.end());
  tree.accelerate_distance_queries();
  VectorArray q;
  VectorArray_init(&q);
  // The queries reach beyond the box of starting points, so both near and distant cases occur.
  for (int i = 0; i < 20000; ++i)
    VectorArray_push(&q, Vec3{rng.uniform(-30, 30), rng.uniform(-30, 30), rng.uniform(-30, 30)});
  CurveProjection r;
  ASSERT_TRUE(Curves_project_points(&c, &q, 0, &r));
  int bad = 0;
  for (uint64_t i = 0; i < 20000; ++i) {
    const Vec3 v = VectorArray_get(&q, i);
    // The tree returns a squared distance, hence the root before comparing.
    const double expect = std::sqrt(tree.squared_distance(K::Point_3(v.x, v.y, v.z)));
    // Relative, except that near distances are bounded absolutely: single
    // precision on coordinates up to 30 cannot resolve them finer.
    if (std::fabs(r.distances.data[i] - expect) > 1e-5 * std::max(expect, 1.0)) {
      ++bad;
      ADD_FAILURE() << "query " << i << ": " << r.distances.data[i] << " against " << expect;
    }
  }
  EXPECT_EQ(bad, 0);
  CurveProjection_free(&r);
  VectorArray_free(&q);
  VectorArray_free(&p);
  Curves_free(&c);
}

}  // namespace
}  // namespace brim
#endif
