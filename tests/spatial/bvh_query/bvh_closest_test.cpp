// Closest-point queries against brute force: the generic binary search, the
// triangle kernel on its 8-wide and binary paths, the packet search, the
// batches, the tie rules, the bounds and seeds, and deep trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_fixture.h"

namespace brim {
namespace {
using test::D3;
using test::Mesh;
using test::Options;
using test::Tree;

// The answer agrees with brute force: same distance, and the same triangle
// unless another lies (almost) as near.
::testing::AssertionResult MatchesBrute(const Mesh& m, const float q[3], const ClosestHit& h) {
  const test::NearestTwo want = test::BruteNearest(m, test::P3(q));
  const double tol = 1e-5 * (1.0 + want.d2);
  if (!h.found) return ::testing::AssertionFailure() << "not found, want triangle " << want.best;
  if (std::fabs(h.distance2 - want.d2) > tol) {
    return ::testing::AssertionFailure() << "distance2 " << h.distance2 << ", want " << want.d2;
  }
  if (h.primitive != want.best && want.second - want.d2 > tol) {
    return ::testing::AssertionFailure() << "triangle " << h.primitive << ", want " << want.best;
  }
  // The point lies on the reported triangle at the reported distance.
  const double d2 = test::TriangleDistance2(test::P3(h.point), test::Corner(m, h.primitive, 0),
                                            test::Corner(m, h.primitive, 1), test::Corner(m, h.primitive, 2));
  if (d2 > 1e-6 * (1.0 + want.d2)) return ::testing::AssertionFailure() << "point off its triangle by " << d2;
  const D3 bary = test::Corner(m, h.primitive, 0) * h.weights[0] + test::Corner(m, h.primitive, 1) * h.weights[1] +
                  test::Corner(m, h.primitive, 2) * h.weights[2];
  const D3 gap = bary - test::P3(h.point);
  if (test::Dot(gap, gap) > 1e-6 || std::fabs(h.weights[0] + h.weights[1] + h.weights[2] - 1.0f) > 1e-5f) {
    return ::testing::AssertionFailure() << "weights do not give the point";
  }
  return ::testing::AssertionSuccess();
}

struct Query {
  float q[3];
};

std::vector<Query> RandomQueries(uint32_t n, uint64_t seed, float lo, float hi) {
  test::Rng r(seed);
  std::vector<Query> v(n);
  for (Query& x : v) {
    for (float& c : x.q) c = r.uniform(lo, hi);
  }
  return v;
}

// Every path answers the brute-force nearest triangle: generic, kernel on
// the 8-wide path, kernel on the binary path (counters force it), for the
// three builders and a small and a large leaf size.
TEST(BvhClosest, AllPathsMatchBruteForce) {
  Mesh m(test::TriMesh_random_soup(3000, 11));
  for (uint32_t builder : {0u, 1u, 2u}) {
    for (uint32_t leaf : {4u, 48u}) {
      SCOPED_TRACE(testing::Message() << "builder " << builder << " leaf " << leaf);
      Tree t;
      const BvhBuildOptions o = Options(builder, leaf);
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      ASSERT_TRUE(Bvh_has_wide_nodes(t.get()));
      for (const Query& x : RandomQueries(150, builder * 10 + leaf, -20, 120)) {
        const ClosestHit generic = Bvh_closest_point(t.get(), x.q, -1);
        const ClosestHit wide = Bvh_closest_point_hint(t.get(), x.q, -1, 0xFFFFFFFFu);
        ClosestPointStats stats{};
        ClosestHit binary;
        Bvh_closest_point_triangles(&binary, t.get(), x.q, -1, 0xFFFFFFFFu, &stats);
        ASSERT_TRUE(MatchesBrute(m, x.q, generic));
        ASSERT_TRUE(MatchesBrute(m, x.q, wide));
        ASSERT_TRUE(MatchesBrute(m, x.q, binary));
        EXPECT_GT(stats.nodes, 0u);
        EXPECT_GE(stats.prim_boxes, stats.triangle_tests);
      }
    }
  }
}

// The packet search gives each lane the brute-force answer, seeded or not.
TEST(BvhClosest, Packet8MatchesBruteForce) {
  Mesh m(test::TriMesh_random_soup(2000, 5));
  Tree t;
  const BvhBuildOptions o = Options(2, 8);
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  test::Rng r(9);
  for (int round = 0; round < 40; ++round) {
    // Clustered queries, as callers batch neighbours.
    const float cx = r.uniform(0, 100), cy = r.uniform(0, 100), cz = r.uniform(0, 100);
    float x[8], y[8], z[8], d2[8];
    int32_t tri[8];
    for (int l = 0; l < 8; ++l) {
      x[l] = cx + r.uniform(-3, 3);
      y[l] = cy + r.uniform(-3, 3);
      z[l] = cz + r.uniform(-3, 3);
    }
    const uint32_t seed = round % 2 ? static_cast<uint32_t>(r.next() % 2000) : 0xFFFFFFFFu;
    ASSERT_EQ(Bvh_closest_points_packet8(t.get(), x, y, z, -1, seed, d2, tri), 1);
    for (int l = 0; l < 8; ++l) {
      const float q[3] = {x[l], y[l], z[l]};
      const test::NearestTwo want = test::BruteNearest(m, test::P3(q));
      EXPECT_NEAR(d2[l], want.d2, 1e-5 * (1 + want.d2));
      if (want.second - want.d2 > 1e-5 * (1 + want.d2)) {
        EXPECT_EQ(tri[l], want.best);
      }
    }
  }
}

// Lanes beyond the bound keep it, with triangle -1; a tree without its
// packed layer, or a null argument, fails the packet search.
TEST(BvhClosest, Packet8BoundsAndFailures) {
  Mesh m(test::TriMesh_random_soup(500, 3));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  float x[8], y[8], z[8], d2[8];
  int32_t tri[8];
  for (int l = 0; l < 8; ++l) {
    x[l] = l < 4 ? 50.0f : 1000.0f;
    y[l] = z[l] = 50.0f;
  }
  ASSERT_EQ(Bvh_closest_points_packet8(t.get(), x, y, z, 100.0f, 0xFFFFFFFFu, d2, tri), 1);
  for (int l = 0; l < 8; ++l) {
    if (l < 4) {
      EXPECT_GE(tri[l], 0);
      EXPECT_LT(d2[l], 1e4f);
    } else {
      EXPECT_EQ(tri[l], -1);
      EXPECT_EQ(d2[l], 1e4f);
    }
  }
  EXPECT_EQ(Bvh_closest_points_packet8(t.get(), nullptr, y, z, -1, 0, d2, tri), 0);
  EXPECT_EQ(Bvh_closest_points_packet8(nullptr, x, y, z, -1, 0, d2, tri), 0);
  ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
  EXPECT_EQ(Bvh_closest_points_packet8(t.get(), x, y, z, -1, 0xFFFFFFFFu, d2, tri), 0);
  // The per-point kernel then takes the binary path and still answers.
  const float q[3] = {50, 50, 50};
  EXPECT_TRUE(MatchesBrute(m, q, Bvh_closest_point_hint(t.get(), q, -1, 0xFFFFFFFFu)));
}

// The 8-lane kernel equals the scalar closest point bit for bit, for every
// Voronoi region and for degenerate triangles.
TEST(BvhClosest, Triangle8KernelEqualsScalar) {
  test::Rng r(21);
  for (int round = 0; round < 500; ++round) {
    float q[3][8], a[3][8], ab[3][8], ac[3][8], out[8];
    for (int l = 0; l < 8; ++l) {
      for (int k = 0; k < 3; ++k) {
        q[k][l] = r.uniform(-4, 4);
        a[k][l] = r.uniform(-2, 2);
        ab[k][l] = r.uniform(-2, 2);
        ac[k][l] = r.uniform(-2, 2);
        // Degenerate lanes: a needle, a point, a collinear triangle.
        if (round % 3 == 0 && l == 0) ab[k][l] = 0.0f;
        if (round % 3 == 0 && l == 1) ab[k][l] = ac[k][l] = 0.0f;
        if (round % 3 == 0 && l == 2) ac[k][l] = ab[k][l] * 2.5f;
      }
    }
    Bvh_triangle8_distance2(q[0], q[1], q[2], a[0], a[1], a[2], ab[0], ab[1], ab[2], ac[0], ac[1], ac[2], out);
    for (int l = 0; l < 8; ++l) {
      const float ql[3] = {q[0][l], q[1][l], q[2][l]}, al[3] = {a[0][l], a[1][l], a[2][l]};
      const float abl[3] = {ab[0][l], ab[1][l], ab[2][l]}, acl[3] = {ac[0][l], ac[1][l], ac[2][l]};
      float p[3], w[3];
      const float want = Bvh_closest_on_triangle(ql, al, abl, acl, p, w);
      ASSERT_EQ(std::memcmp(&want, &out[l], 4), 0) << "round " << round << " lane " << l;
    }
  }
  float out[8] = {};
  const float q[3] = {0, 0, 0};
  Bvh_closest_point_triangle8(nullptr, q, out);
  EXPECT_EQ(out[0], 0.0f);
}

// Zero-area triangles (collinear corners, needles, points) give the
// distance to their nearest edge, whatever region rounding points to.
TEST(BvhClosest, ThinTrianglesGiveTheNearestEdgeDistance) {
  test::Rng r(5);
  auto segment_d2 = [](D3 q, D3 a, D3 b) {
    const D3 e = b - a;
    const double ee = test::Dot(e, e);
    double s = ee > 0 ? test::Dot(q - a, e) / ee : 0;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    const D3 g = q - (a + e * s);
    return test::Dot(g, g);
  };
  for (int round = 0; round < 3000; ++round) {
    float q[3], a[3], ab[3], ac[3];
    const float f = r.uniform(-3, 3);
    for (int k = 0; k < 3; ++k) {
      q[k] = r.uniform(-4, 4);
      a[k] = r.uniform(-2, 2);
      ab[k] = r.uniform(-2, 2);
      ac[k] = round % 3 == 0 ? 0.0f : ab[k] * f;
    }
    const D3 A = test::P3(a), B = A + test::P3(ab), C = A + test::P3(ac);
    const double want =
        std::min(std::min(segment_d2(test::P3(q), A, B), segment_d2(test::P3(q), A, C)), segment_d2(test::P3(q), B, C));
    float p[3], w[3];
    const float got = Bvh_closest_on_triangle(q, a, ab, ac, p, w);
    ASSERT_NEAR(got, want, 1e-4 * (1 + want)) << "round " << round;
    ASSERT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-5f);
  }
}

TEST(BvhClosest, BlockDistancesMatchTheBlocksTriangles) {
  Mesh m(test::TriMesh_random_soup(64, 8));
  Tree t;
  const BvhBuildOptions o = Options(0, 16);
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  ASSERT_GT(t->packet_count, 0u);
  const float q[3] = {40, 60, 20};
  for (uint32_t b = 0; b < t->packet_count; ++b) {
    float d[8];
    Bvh_closest_point_triangle8(&t->tri_blocks[b], q, d);
    for (int l = 0; l < 8; ++l) {
      const BvhTriangleBlock& blk = t->tri_blocks[b];
      if (blk.abx[l] == 0 && blk.aby[l] == 0 && blk.acz[l] == 0 && blk.ax[l] == 0) continue;  // empty lane
      const double want = test::TriangleDistance2(test::P3(q), test::Corner(m, blk.id[l], 0),
                                                  test::Corner(m, blk.id[l], 1), test::Corner(m, blk.id[l], 2));
      EXPECT_NEAR(d[l], want, 1e-4 * (1 + want));
    }
  }
}

// The search bound: -1, +inf and NaN search without limit; a finite
// distance finds only what lies within it (triangles strictly inside).
TEST(BvhClosest, MaximumDistance) {
  Mesh m;
  const uint32_t a = m.add_point(0, 0, 0), b = m.add_point(1, 0, 0), c = m.add_point(0, 1, 0);
  m.add_triangle(a, b, c);
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const float q[3] = {0.25f, 0.25f, 2.0f};
  struct Case {
    float max_distance;
    int32_t found;
    float distance2;
  } cases[] = {{-1.0f, 1, 4.0f}, {INFINITY, 1, 4.0f}, {NAN, 1, 4.0f}, {3.0f, 1, 4.0f},
               {2.0f, 0, 4.0f},  {1.0f, 0, 1.0f},     {0.0f, 0, 0.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.max_distance);
    for (int path = 0; path < 3; ++path) {
      ClosestHit h;
      ClosestPointStats stats{};
      if (path == 0) h = Bvh_closest_point(t.get(), q, k.max_distance);
      if (path == 1) h = Bvh_closest_point_hint(t.get(), q, k.max_distance, 0xFFFFFFFFu);
      if (path == 2) Bvh_closest_point_triangles(&h, t.get(), q, k.max_distance, 0, &stats);
      EXPECT_EQ(h.found, k.found) << path;
      EXPECT_EQ(h.distance2, k.distance2) << path;
      EXPECT_EQ(h.primitive, k.found ? 0 : -1) << path;
    }
  }
  // A query on the triangle: distance 0, the unit normal, weights summing to 1.
  const float on[3] = {0.25f, 0.5f, 0.0f};
  const ClosestHit h = Bvh_closest_point(t.get(), on, -1);
  EXPECT_EQ(h.distance2, 0.0f);
  EXPECT_EQ(h.direction[2], 1.0f);
  EXPECT_FLOAT_EQ(h.weights[0], 0.25f);
  EXPECT_FLOAT_EQ(h.weights[1], 0.25f);
  EXPECT_FLOAT_EQ(h.weights[2], 0.5f);
}

TEST(BvhClosest, TreesThatAnswerNotFound) {
  const float q[3] = {0, 0, 0};
  const ClosestHit none = Bvh_closest_point(nullptr, q, 5);
  EXPECT_EQ(none.found, 0);
  EXPECT_EQ(none.primitive, -1);
  EXPECT_EQ(none.distance2, 1e30f);
  test::Boxes b = test::Boxes_random(50, 2);
  Tree boxes;
  test::BuildBoxes(boxes.get(), b, nullptr);
  const ClosestHit h = Bvh_closest_point(boxes.get(), q, 5);
  EXPECT_EQ(h.found, 0);
  EXPECT_EQ(h.distance2, 25.0f);
  EXPECT_EQ(Bvh_closest_point_hint(boxes.get(), q, 5, 0).found, 0);
  Tree empty;
  EXPECT_EQ(Bvh_closest_point(empty.get(), q, -1).found, 0);
  ClosestHit k;
  Bvh_closest_point_triangles(&k, boxes.get(), q, 5, 0, nullptr);
  EXPECT_EQ(k.found, 0);
  EXPECT_EQ(k.distance2, 1e30f);
}

// A degenerate triangle reports a zero normal.
TEST(BvhClosest, DegenerateTriangleHasZeroNormal) {
  Mesh m;
  test::ZeroArea(&m, 3);
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const float q[3] = {0.7f, 1.0f, 0.0f};
  const ClosestHit h = Bvh_closest_point(t.get(), q, -1);
  ASSERT_EQ(h.found, 1);
  EXPECT_FLOAT_EQ(h.distance2, 1.0f);
  EXPECT_EQ(h.direction[0], 0.0f);
  EXPECT_EQ(h.direction[1], 0.0f);
  EXPECT_EQ(h.direction[2], 0.0f);
}

// Ties between triangles: a valid seed never changes the distance, only
// which of equally near triangles is reported. The triangle kernel reports
// the seed (it is met first); the generic search only starts from the
// seed's distance and keeps whichever equal triangle its descent meets
// first.
TEST(BvhClosest, SeedOnlyBreaksTies) {
  Mesh m;
  // Two copies of one triangle and a farther one.
  for (int copy = 0; copy < 2; ++copy) {
    const uint32_t a = m.add_point(0, 0, 0), b = m.add_point(1, 0, 0), c = m.add_point(0, 1, 0);
    m.add_triangle(a, b, c);
  }
  const uint32_t a = m.add_point(0, 0, 5), b = m.add_point(1, 0, 5), c = m.add_point(0, 1, 5);
  m.add_triangle(a, b, c);
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const float q[3] = {0.2f, 0.2f, 1.0f};
  for (uint32_t seed : {0u, 1u}) {
    ClosestPointStats stats{};
    ClosestHit binary;
    Bvh_closest_point_triangles(&binary, t.get(), q, -1, seed, &stats);
    EXPECT_EQ(binary.primitive, static_cast<int32_t>(seed));
    EXPECT_EQ(stats.seeded, 1u);
    const ClosestHit wide = Bvh_closest_point_hint(t.get(), q, -1, seed);
    EXPECT_EQ(wide.primitive, static_cast<int32_t>(seed));
    const ClosestHit generic = [&] {
      ClosestHit h;
      Bvh_closest_point_generic(&h, t.get(), q, -1, seed);
      return h;
    }();
    EXPECT_LT(generic.primitive, 2);
    EXPECT_EQ(generic.distance2, 1.0f);
  }
  // A far seed and invalid seeds change nothing.
  for (uint32_t seed : {2u, 3u, 0xFFFFFFFFu}) {
    const ClosestHit h = Bvh_closest_point_hint(t.get(), q, -1, seed);
    EXPECT_EQ(h.distance2, 1.0f);
    EXPECT_LT(h.primitive, 2);
  }
}

// Seeds from random triangles never change the distance found.
TEST(BvhClosest, RandomSeedsKeepTheDistance) {
  Mesh m(test::TriMesh_random_soup(1500, 44));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  test::Rng r(3);
  for (const Query& x : RandomQueries(100, 8, 0, 100)) {
    const uint32_t seed = static_cast<uint32_t>(r.next() % 1500);
    const ClosestHit plain = Bvh_closest_point(t.get(), x.q, -1);
    ClosestHit generic;
    Bvh_closest_point_generic(&generic, t.get(), x.q, -1, seed);
    EXPECT_EQ(generic.distance2, plain.distance2);
    EXPECT_TRUE(MatchesBrute(m, x.q, Bvh_closest_point_hint(t.get(), x.q, -1, seed)));
    ClosestPointStats stats{};
    ClosestHit binary;
    Bvh_closest_point_triangles(&binary, t.get(), x.q, -1, seed, &stats);
    EXPECT_EQ(binary.distance2, plain.distance2);
  }
}

// The nearest wall sits 599 levels down a chain tree; every search path
// still finds it (the binary search's stack continues on the heap, the
// 8-wide and packet searches hand over or fail cleanly).
TEST(BvhClosest, DeepChainTreeFindsTheDeepestTriangle) {
  Mesh m;
  test::Walls(&m, 600);
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack);
    Tree t;
    test::BuildChain(t.get(), m, pack);
    const float q[3] = {0.0f, 0.2f, 0.2f};
    const ClosestHit generic = Bvh_closest_point(t.get(), q, -1);
    EXPECT_EQ(generic.primitive, 599);
    EXPECT_FLOAT_EQ(generic.distance2, 1.0f);
    EXPECT_EQ(Bvh_closest_point_hint(t.get(), q, -1, 0xFFFFFFFFu).primitive, 599);
    ClosestPointStats stats{};
    ClosestHit binary;
    Bvh_closest_point_triangles(&binary, t.get(), q, -1, 0xFFFFFFFFu, &stats);
    EXPECT_EQ(binary.primitive, 599);
    if (pack) {
      float x[8], y[8], z[8], d2[8];
      int32_t tri[8];
      for (int l = 0; l < 8; ++l) x[l] = 0.0f, y[l] = z[l] = 0.2f;
      if (Bvh_closest_points_packet8(t.get(), x, y, z, -1, 0xFFFFFFFFu, d2, tri)) {
        EXPECT_EQ(tri[0], 599);
      }
    }
  }
}

// Segment trees: projection clamped to the segment, the direction towards
// the query, inclusive bounds and the lower number on ties.
TEST(BvhClosest, Segments) {
  test::SegmentSet s;
  const uint32_t p0 = s.add_point(0, 0, 0), p1 = s.add_point(10, 0, 0);
  const uint32_t p2 = s.add_point(0, 2, 0), p3 = s.add_point(10, 2, 0);
  const uint32_t p4 = s.add_point(5, 5, 5);
  s.add(p2, p3, 0.5f);  // 0: y = 2
  s.add(p0, p1, 0.5f);  // 1: y = 0
  s.add(p4, p4, 0.0f);  // 2: a point
  Tree t;
  s.build(t.get(), 1);
  ASSERT_GT(t->node_count, 0u);
  // Equidistant from segments 0 and 1: the lower number wins.
  const float mid[3] = {3, 1, 0};
  ClosestHit h = Bvh_closest_point(t.get(), mid, -1);
  EXPECT_EQ(h.primitive, 0);
  EXPECT_EQ(h.distance2, 1.0f);
  EXPECT_EQ(h.direction[1], -1.0f);
  EXPECT_EQ(h.weights[0], 0.0f);
  // Beyond the end: the end point.
  const float past[3] = {13, 0, 4};
  h = Bvh_closest_point(t.get(), past, -1);
  EXPECT_EQ(h.primitive, 1);
  EXPECT_EQ(h.distance2, 25.0f);
  EXPECT_EQ(h.point[0], 10.0f);
  EXPECT_FLOAT_EQ(h.direction[0], 0.6f);
  // Exactly at the maximum distance counts; a query on a segment finds it
  // with distance 0 and a zero direction, also with maximum distance 0.
  EXPECT_EQ(Bvh_closest_point(t.get(), past, 5.0f).found, 1);
  EXPECT_EQ(Bvh_closest_point(t.get(), past, 4.99f).found, 0);
  const float on[3] = {4, 0, 0};
  h = Bvh_closest_point(t.get(), on, 0.0f);
  EXPECT_EQ(h.found, 1);
  EXPECT_EQ(h.primitive, 1);
  EXPECT_EQ(h.direction[0], 0.0f);
  // A degenerate segment is its point; seeds are ignored.
  const float near_point[3] = {5, 6, 5};
  h = Bvh_closest_point_hint(t.get(), near_point, -1, 0);
  EXPECT_EQ(h.primitive, 2);
  EXPECT_EQ(h.distance2, 1.0f);
}

// Segments against brute force on a random set.
TEST(BvhClosest, RandomSegmentsMatchBruteForce) {
  test::SegmentSet s;
  test::Rng r(17);
  std::vector<std::pair<D3, D3>> segs;
  for (int i = 0; i < 400; ++i) {
    const float x = r.uniform(0, 50), y = r.uniform(0, 50), z = r.uniform(0, 50);
    const uint32_t a = s.add_point(x, y, z);
    const uint32_t b = s.add_point(x + r.uniform(-3, 3), y + r.uniform(-3, 3), z + r.uniform(-3, 3));
    s.add(a, b, r.uniform(0, 1));
    segs.push_back({{s.points.x.data[a], s.points.y.data[a], s.points.z.data[a]},
                    {s.points.x.data[b], s.points.y.data[b], s.points.z.data[b]}});
  }
  Tree t;
  s.build(t.get(), 6);
  for (const Query& x : RandomQueries(100, 4, -5, 55)) {
    double best = 1e300;
    for (const auto& sg : segs) {
      const D3 e = sg.second - sg.first;
      double u = test::Dot(test::P3(x.q) - sg.first, e) / test::Dot(e, e);
      u = u < 0 ? 0 : (u > 1 ? 1 : u);
      const D3 g = test::P3(x.q) - (sg.first + e * u);
      best = std::min(best, test::Dot(g, g));
    }
    const ClosestHit h = Bvh_closest_point(t.get(), x.q, -1);
    ASSERT_EQ(h.found, 1);
    EXPECT_NEAR(h.distance2, best, 1e-4 * (1 + best));
  }
}

// Batches equal the unseeded single queries at every index; the record is
// reused and grown; null and empty inputs give count 0.
TEST(BvhClosest, BatchesEqualSingleQueries) {
  Mesh m(test::TriMesh_random_soup(1000, 2));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray pts{};
  for (const Query& x : RandomQueries(300, 6, 0, 100)) VectorArray_push(&pts, Vec3{x.q[0], x.q[1], x.q[2]});
  ClosestHits hits = Bvh_closest_points(t.get(), &pts, 10.0f);
  ASSERT_EQ(hits.count, 300u);
  for (uint64_t i = 0; i < 300; ++i) {
    const float q[3] = {pts.x.data[i], pts.y.data[i], pts.z.data[i]};
    const ClosestHit h = Bvh_closest_point_hint(t.get(), q, 10.0f, 0xFFFFFFFFu);
    ASSERT_EQ(hits.found.data[i], h.found);
    ASSERT_EQ(hits.primitive.data[i], h.primitive);
    ASSERT_EQ(hits.distance2.data[i], h.distance2);
    ASSERT_EQ(hits.point.x.data[i], h.point[0]);
    ASSERT_EQ(hits.direction.z.data[i], h.direction[2]);
    ASSERT_EQ(hits.weight_b.data[i], h.weights[1]);
  }
  // Into a smaller record: it grows; no points empty it.
  ClosestHits small{};
  VectorArray few{};
  VectorArray_push(&few, Vec3{50, 50, 50});
  Bvh_closest_points_into(t.get(), &small, &few, -1);
  EXPECT_EQ(small.count, 1u);
  Bvh_closest_points_into(t.get(), &small, &pts, 10.0f);
  ASSERT_EQ(small.count, 300u);
  EXPECT_EQ(std::memcmp(small.distance2.data, hits.distance2.data, 300 * 4), 0);
  VectorArray none{};
  Bvh_closest_points_into(t.get(), &small, &none, -1);
  EXPECT_EQ(small.count, 0u);
  Bvh_closest_points_into(nullptr, &small, &pts, -1);
  EXPECT_EQ(small.count, 0u);
  EXPECT_EQ(Bvh_closest_points(nullptr, &pts, -1).count, 0u);
  ClosestHits_free(&hits);
  ClosestHits_free(&small);
  ClosestHits_free(nullptr);
  EXPECT_EQ(hits.count, 0u);
  VectorArray_free(&pts);
  VectorArray_free(&few);
}

// sdf_closest answers every query as the triangle kernel does, whatever
// the chunking and seeds; a tree that is not a triangle tree gives
// not-found entries.
TEST(BvhClosest, SdfClosestMatchesBruteForce) {
  Mesh m(test::TriMesh_random_soup(1500, 12));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray pts{};
  // A path of nearby queries, as a marching grid produces.
  for (int i = 0; i < 400; ++i) VectorArray_push(&pts, Vec3{0.25f * i, 50.0f, 0.1f * i});
  SdfClosestResult res;
  SdfClosestResult_init(&res);
  sdf_closest(t.get(), &res, &pts, -1);
  ASSERT_EQ(res.count, 400u);
  for (uint64_t i = 0; i < 400; ++i) {
    const float q[3] = {pts.x.data[i], pts.y.data[i], pts.z.data[i]};
    const test::NearestTwo want = test::BruteNearest(m, test::P3(q));
    ASSERT_EQ(res.found.data[i], 1);
    ASSERT_NEAR(res.distance2.data[i], want.d2, 1e-5 * (1 + want.d2));
    const ClosestHit h = Bvh_closest_point(t.get(), q, -1);
    EXPECT_EQ(
        res.normal.x.data[i] * res.normal.x.data[i] + res.normal.y.data[i] * res.normal.y.data[i] +
                res.normal.z.data[i] * res.normal.z.data[i] >
            0.99f,
        h.direction[0] * h.direction[0] + h.direction[1] * h.direction[1] + h.direction[2] * h.direction[2] > 0.99f);
  }
  // No points: every count 0. A box tree: not-found entries.
  VectorArray none{};
  sdf_closest(t.get(), &res, &none, -1);
  EXPECT_EQ(res.count, 0u);
  EXPECT_EQ(res.point.count, 0u);
  test::Boxes b = test::Boxes_random(20, 1);
  Tree boxes;
  test::BuildBoxes(boxes.get(), b, nullptr);
  sdf_closest(boxes.get(), &res, &pts, -1);
  ASSERT_EQ(res.count, 400u);
  EXPECT_EQ(res.found.data[7], 0);
  EXPECT_EQ(res.primitive.data[7], -1);
  SdfClosestResult_free(&res);
  SdfClosestResult_free(nullptr);
  VectorArray_free(&pts);
}

// With BRIM_GEOMETRY_SDF_BVH_PROFILE set (read at every call) two summary
// lines go to standard error and the answers stay the same.
TEST(BvhClosest, SdfClosestProfileLines) {
  Mesh m(test::TriMesh_random_soup(800, 13));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray pts{};
  for (const Query& x : RandomQueries(200, 14, 0, 100)) VectorArray_push(&pts, Vec3{x.q[0], x.q[1], x.q[2]});
  SdfClosestResult plain, profiled;
  SdfClosestResult_init(&plain);
  SdfClosestResult_init(&profiled);
  sdf_closest(t.get(), &plain, &pts, -1);
  ASSERT_EQ(setenv("BRIM_GEOMETRY_SDF_BVH_PROFILE", "1", 1), 0);
  testing::internal::CaptureStderr();
  sdf_closest(t.get(), &profiled, &pts, -1);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_GEOMETRY_SDF_BVH_PROFILE");
  EXPECT_TRUE(std::regex_search(err, std::regex("\\[sdf_closest\\] wall [0-9.]+ ms \\| scheduling_probe [0-9.]+ ms \\| "
                                                "node_traversal [0-9.]+% \\| leaf_triangle [0-9.]+% \\| grain=16\n")))
      << err;
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(err, counts,
                                std::regex("\\[sdf_closest\\] queries=200 nodes=([0-9]+) leaves=([0-9]+) "
                                           "prim_aabbs=([0-9]+) tri_tests=([0-9]+) seeded=([0-9]+)\n")))
      << err;
  EXPECT_GT(std::stoull(counts[1]), 200u);
  EXPECT_GE(std::stoull(counts[3]), std::stoull(counts[4]) - std::stoull(counts[5]));
  EXPECT_GT(std::stoull(counts[5]), 0u);
  EXPECT_LT(std::stoull(counts[5]), 200u);
  for (uint64_t i = 0; i < 200; ++i) ASSERT_EQ(plain.distance2.data[i], profiled.distance2.data[i]);
  SdfClosestResult_free(&plain);
  SdfClosestResult_free(&profiled);
  VectorArray_free(&pts);
}

// Moving the points and refitting answers as a fresh build over the moved
// points does.
TEST(BvhClosest, RefitThenQueryEqualsFreshBuild) {
  Mesh m(test::TriMesh_random_soup(2000, 31));
  Tree refitted;
  const BvhBuildOptions o = Options(2, 8);
  Bvh_build_triangles(refitted.get(), &m.points, &m.indices, &o);
  test::Rng r(6);
  for (uint64_t i = 0; i < m.points.count; ++i) {
    m.points.x.data[i] += r.uniform(-5, 5);
    m.points.z.data[i] *= 0.5f;
  }
  ASSERT_EQ(Bvh_refit(refitted.get(), &m.points, &m.indices), 1);
  Tree fresh;
  Bvh_build_triangles(fresh.get(), &m.points, &m.indices, &o);
  for (const Query& x : RandomQueries(120, 77, 0, 100)) {
    const ClosestHit a = Bvh_closest_point_hint(refitted.get(), x.q, -1, 0xFFFFFFFFu);
    const ClosestHit b = Bvh_closest_point_hint(fresh.get(), x.q, -1, 0xFFFFFFFFu);
    EXPECT_EQ(a.distance2, b.distance2);
    EXPECT_TRUE(MatchesBrute(m, x.q, a));
  }
}

// On a flat grid most of these queries sit above a shared corner or edge,
// where several triangles are exactly as near and the walk order picks
// one. The batch picks the one the unseeded single query picks, every field
// bit for bit, and the same on one worker as on all.
TEST(BvhClosest, BatchEqualsSingleQueriesOnTiesWorkerCount) {
  Mesh m(test::TriMesh_grid(64, 64));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  ASSERT_EQ(Bvh_has_wide_nodes(t.get()), 1);
  test::Rng r(17);
  VectorArray pts{};
  for (uint32_t i = 0; i < 6000; ++i) {
    float x = r.uniform(0, 64), y = r.uniform(0, 64);
    if (i % 3 == 0) x = std::floor(x), y = std::floor(y);  // above a corner
    if (i % 3 == 1) x = std::floor(x) + 0.5f;              // above an edge, or a diagonal's midpoint
    VectorArray_push(&pts, Vec3{x, y, r.uniform(-3, 3)});
  }
  ClosestHits pooled = Bvh_closest_points(t.get(), &pts, -1);
  const int32_t was = Parallel_set_serial(1);
  ClosestHits one = Bvh_closest_points(t.get(), &pts, -1);
  Parallel_set_serial(was);
  ASSERT_EQ(pooled.count, 6000u);
  ASSERT_EQ(one.count, 6000u);
  for (uint64_t i = 0; i < 6000; ++i) {
    const float q[3] = {pts.x.data[i], pts.y.data[i], pts.z.data[i]};
    const ClosestHit h = Bvh_closest_point_hint(t.get(), q, -1, 0xFFFFFFFFu);
    const ClosestHit got{pooled.found.data[i],
                         pooled.primitive.data[i],
                         pooled.distance2.data[i],
                         {pooled.point.x.data[i], pooled.point.y.data[i], pooled.point.z.data[i]},
                         {pooled.direction.x.data[i], pooled.direction.y.data[i], pooled.direction.z.data[i]},
                         {pooled.weight_a.data[i], pooled.weight_b.data[i], pooled.weight_c.data[i]}};
    ASSERT_EQ(std::memcmp(&got, &h, sizeof h), 0) << "query " << i;
  }
  auto same = [](const FloatArray& a, const FloatArray& b) { return std::memcmp(a.data, b.data, 6000 * 4) == 0; };
  EXPECT_TRUE(same(pooled.distance2, one.distance2));
  EXPECT_TRUE(same(pooled.point.x, one.point.x) && same(pooled.point.y, one.point.y) &&
              same(pooled.point.z, one.point.z));
  EXPECT_TRUE(same(pooled.direction.x, one.direction.x) && same(pooled.direction.y, one.direction.y) &&
              same(pooled.direction.z, one.direction.z));
  EXPECT_TRUE(same(pooled.weight_a, one.weight_a) && same(pooled.weight_b, one.weight_b) &&
              same(pooled.weight_c, one.weight_c));
  EXPECT_EQ(std::memcmp(pooled.primitive.data, one.primitive.data, 6000 * 4), 0);
  ClosestHits_free(&pooled);
  ClosestHits_free(&one);
  VectorArray_free(&pts);
}

// The batches give the same bits however many workers run them.
TEST(BvhClosest, BatchResultsIndependentOfWorkerCount) {
  Mesh m(test::TriMesh_random_soup(3000, 90));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray pts{};
  for (const Query& x : RandomQueries(5000, 91, 0, 100)) VectorArray_push(&pts, Vec3{x.q[0], x.q[1], x.q[2]});
  ClosestHits parallel = Bvh_closest_points(t.get(), &pts, -1);
  SdfClosestResult sdf;
  SdfClosestResult_init(&sdf);
  sdf_closest(t.get(), &sdf, &pts, -1);
  const int32_t was = Parallel_set_serial(1);
  ClosestHits serial = Bvh_closest_points(t.get(), &pts, -1);
  SdfClosestResult sdf_serial;
  SdfClosestResult_init(&sdf_serial);
  sdf_closest(t.get(), &sdf_serial, &pts, -1);
  Parallel_set_serial(was);
  EXPECT_EQ(std::memcmp(parallel.primitive.data, serial.primitive.data, 5000 * 4), 0);
  EXPECT_EQ(std::memcmp(parallel.distance2.data, serial.distance2.data, 5000 * 4), 0);
  EXPECT_EQ(std::memcmp(sdf.distance2.data, sdf_serial.distance2.data, 5000 * 4), 0);
  ClosestHits_free(&parallel);
  ClosestHits_free(&serial);
  SdfClosestResult_free(&sdf);
  SdfClosestResult_free(&sdf_serial);
  VectorArray_free(&pts);
}

}  // namespace
}  // namespace brim
