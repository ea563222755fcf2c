// Uncapped hulls: exact vertex sets against a brute-force oracle on small
// sets, the mesh invariants on large ones, degenerate inputs, and the
// contract of the outputs (input order, sorted triangles).
#include <gtest/gtest.h>

#include "spatial/hull/hull_fixture.h"

namespace brim {
namespace {

using namespace hulltest;

// Bits 0, 1 and 2 of c choose the sign of x, y and z: c = 5 gives (1, -1, 1).
std::vector<P3> CubeCorners() {
  std::vector<P3> out;
  for (int c = 0; c < 8; ++c) out.push_back({c & 1 ? 1.0f : -1.0f, c & 2 ? 1.0f : -1.0f, c & 4 ? 1.0f : -1.0f});
  return out;
}

TEST(ConvexHullBuild, CubeCornersGiveEightVerticesAndTwelveOutwardTriangles) {
  Hull h(CubeCorners(), 0, 0);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.vertex_count(), 8u);
  // A closed triangle mesh around a solid without tunnels has 2V - 4 faces, here 2 * 8 - 4 = 12,
  // however each square side is split.
  EXPECT_EQ(h.triangle_count(), 12u);
  EXPECT_EQ(h.vertex_list(), CubeCorners());  // input order
  ExpectClosedConvex(h, 1e-6);
}

TEST(ConvexHullBuild, CubeFaceCentresAndCentreAreNotVertices) {
  // The centre comes first, so input indices and hull vertices do not line up and the result has
  // to skip a point before the first corner.
  std::vector<P3> pts = {{0, 0, 0}};
  for (const P3& c : CubeCorners()) pts.push_back(c);
  for (int a = 0; a < 3; ++a) {
    for (float s : {-1.0f, 1.0f}) {
      P3 p{0, 0, 0};
      // Each of these six points lies exactly in the plane of a cube side; taking one as a vertex
      // would break both the list and the count of 12.
      p[a] = s;
      pts.push_back(p);
    }
  }
  for (uint32_t flags : {0u, HULL_SEED_EXTREMES}) {
    Hull h(pts, 0, flags);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.vertex_list(), CubeCorners());
    EXPECT_EQ(h.triangle_count(), 12u);
    ExpectClosedConvex(h, 1e-6);
  }
}

TEST(ConvexHullBuild, DegenerateInputsFailWithEmptyOutputs) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  struct Case {
    const char* name;
    std::vector<P3> pts;
  };
  // The last two cases begin with a valid tetrahedron, so it is the one non-finite point alone
  // that makes the build fail.
  const std::vector<Case> cases = {
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"coplanar four", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
      {"coplanar many", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0.5f, 0.2f, 1}, {0.3f, 0.9f, 1}}},
      {"collinear plus coincident", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}}},
      {"all coincide", {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}}},
      {"NaN coordinate", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {nan, 0, 0}}},
      {"infinite coordinate", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, inf, 0}}},
  };
  for (const Case& c : cases) {
    Hull h(c.pts, 0, HULL_SEED_EXTREMES);
    EXPECT_FALSE(h.ok) << c.name;
    EXPECT_EQ(h.vertex_count(), 0u) << c.name;
    EXPECT_EQ(h.triangles.count, 0u) << c.name;
  }
  // Three collinear points and one off the line is a flat set too.
  Hull flat({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 0, 0);
  EXPECT_FALSE(flat.ok);
  VectorArray v;
  IntArray t;
  // A null point set is reported as failure, with both outputs left empty.
  EXPECT_EQ(ConvexHull_build(nullptr, 0, 0, nullptr, &v, &t), 0);
  EXPECT_EQ(v.x.count, 0u);
  EXPECT_EQ(t.count, 0u);
}

TEST(ConvexHullBuild, SmallSetsMatchTheBruteForceOracle) {
  struct Case {
    const char* name;
    std::vector<P3> pts;
  };
  std::vector<Case> cases;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    for (size_t n : {5u, 12u, 40u, 120u, 200u}) {
      cases.push_back({"ball", Ball(n, seed * 100 + n)});
      cases.push_back({"sphere", Sphere(n, seed * 100 + n)});
    }
    cases.push_back({"cube with interior", CubeWithInterior(60, seed)});
  }
  for (const Case& c : cases) {
    // Computed once per case and used for both flag settings, so the seeded and the plain start
    // have to reach the same vertex set.
    const std::set<uint32_t> want = BruteHullVertices(c.pts, 1e-9);
    for (uint32_t flags : {0u, HULL_SEED_EXTREMES}) {
      Hull h(c.pts, 0, flags);
      ASSERT_TRUE(h.ok) << c.name << " n=" << c.pts.size();
      const std::vector<int64_t> src = VertexSources(h, c.pts);
      std::set<uint32_t> got;
      for (int64_t s : src) {
        // A negative source would mean a hull vertex that matches no input point; it has to be
        // ruled out before the cast to unsigned.
        ASSERT_GE(s, 0) << c.name;
        got.insert(static_cast<uint32_t>(s));
      }
      EXPECT_EQ(got, want) << c.name << " n=" << c.pts.size();
      EXPECT_TRUE(std::is_sorted(src.begin(), src.end())) << "vertices keep the input order";
      // Tolerances scale with the size of the point set, so the same relative accuracy is asked of
      // each case.
      ExpectClosedConvex(h, 1e-6 * Extent(c.pts));
      EXPECT_LE(MaxExcess(h, c.pts), 1e-6 * Extent(c.pts)) << c.name;
    }
  }
}

// Every input point inside, every direction's extreme point a vertex.
void ExpectFullHull(const Hull& h, const std::vector<P3>& pts) {
  ExpectClosedConvex(h, 1e-6 * Extent(pts));
  EXPECT_LE(MaxExcess(h, pts), 1e-6 * Extent(pts));
  const std::vector<int64_t> src = VertexSources(h, pts);
  for (int64_t s : src) ASSERT_GE(s, 0);
  EXPECT_TRUE(std::is_sorted(src.begin(), src.end()));
  const std::set<int64_t> vertices(src.begin(), src.end());
  // On large sets a scan along 300 fixed directions takes the place of the brute-force oracle. The
  // point farthest along a direction must be a hull vertex, so this can catch a missing vertex
  // that lies too close to the surface for the MaxExcess tolerance to notice.
  const std::vector<P3> dirs = Sphere(300, 99);
  for (const P3& d : dirs) {
    size_t best = 0;
    // Starts at minus infinity because the products can all be negative, as for the shifted ball
    // seen along a direction with negative x.
    double best_v = -HUGE_VAL;
    for (size_t i = 0; i < pts.size(); ++i) {
      const double v = Dot(ToD(d), ToD(pts[i]));
      if (v > best_v) {
        best_v = v;
        best = i;
      }
    }
    EXPECT_TRUE(vertices.count(static_cast<int64_t>(best))) << "extreme point " << best << " missing";
  }
}

TEST(ConvexHullBuild, LargeSetsAreClosedConvexAndComplete) {
  struct Case {
    const char* name;
    std::vector<P3> pts;
  };
  const std::vector<Case> cases = {
      {"ball 20000", Ball(20000, 7)},
      {"sphere 6000", Sphere(6000, 8)},
      {"cube with interior 50000", CubeWithInterior(50000, 9)},
      {"ball 60000 far from the origin",
       [] {
         auto p = Ball(60000, 10, 5.0f);
         // Just below 1024 neighbouring floats are 2^-14 apart, about 6.1e-5, so the shift rounds
         // x coarsely and tests the build on coordinates that are large next to the shape's size.
         for (P3& q : p) q[0] += 1000.0f;
         return p;
       }()},
  };
  for (const Case& c : cases) {
    for (uint32_t flags : {0u, HULL_SEED_EXTREMES}) {
      SCOPED_TRACE(c.name);
      Hull h(c.pts, 0, flags);
      ASSERT_TRUE(h.ok);
      ExpectFullHull(h, c.pts);
    }
  }
}

TEST(ConvexHullBuild, NearCoplanarSetsStayClosedAndEnclosing) {
  test::Rng rng(5);
  auto u = [&] { return rng.uniform_double(-1.0, 1.0); };
  struct Case {
    const char* name;
    std::vector<P3> pts;
  };
  std::vector<Case> cases;
  {
    // A thin slab: a plane with noise at the tolerance scale, two apexes.
    std::vector<P3> p;
    for (int i = 0; i < 3000; ++i)
      p.push_back({static_cast<float>(u()), static_cast<float>(u()), static_cast<float>(u() * 1e-6)});
    // The two apexes give the nearly flat set a real volume, so the build is expected to succeed
    // instead of reporting a flat input.
    p.push_back({0, 0, 0.5f});
    p.push_back({0.1f, 0.1f, -0.5f});
    cases.push_back({"slab", p});
  }
  {
    // An integer lattice: many exactly coplanar and collinear points.
    std::vector<P3> p;
    for (int x = 0; x < 12; ++x)
      for (int y = 0; y < 12; ++y)
        for (int z = 0; z < 12; ++z) p.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    // The position in the list matters: the check after the loop picks this case as cases[1].
    cases.push_back({"lattice", p});
  }
  {
    // A cylinder: rings of points on planes, exactly coplanar caps.
    std::vector<P3> p;
    for (int ring = 0; ring < 40; ++ring)
      for (int k = 0; k < 64; ++k) {
        // The angle depends only on k, so the 40 points of a column share x and y exactly, and
        // those between the two caps lie on a straight side line.
        const double a = k * 2 * M_PI / 64;
        p.push_back(
            {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), static_cast<float>(ring / 39.0)});
      }
    cases.push_back({"cylinder", p});
  }
  {
    // A sphere rounded to a coarse grid of floats.
    auto p = Sphere(20000, 11);
    for (P3& q : p)
      for (float& c : q) c = std::round(c * 64) / 64;
    cases.push_back({"quantised sphere", p});
  }
  for (const Case& c : cases) {
    for (uint32_t flags : {0u, HULL_SEED_EXTREMES}) {
      SCOPED_TRACE(c.name);
      Hull h(c.pts, 0, flags);
      ASSERT_TRUE(h.ok);
      // No vertex set is compared in this loop, since which of the nearly coplanar points become
      // vertices can depend on the tolerance. Closure, convexity and enclosure must hold either
      // way.
      ExpectClosedConvex(h, 1e-6 * Extent(c.pts));
      EXPECT_LE(MaxExcess(h, c.pts), 1e-6 * Extent(c.pts));
    }
  }
  // The lattice's hull is its 8 corners.
  Hull lattice(cases[1].pts, 0, 0);
  ASSERT_TRUE(lattice.ok);
  EXPECT_EQ(lattice.vertex_count(), 8u);
}

TEST(ConvexHullBuild, OutputsAreReplacedNotAppended) {
  const auto pts = Ball(500, 3);
  Points p(pts);
  VectorArray v;
  IntArray t;
  ASSERT_TRUE(ConvexHull_build(&p.v, 0, 0, nullptr, &v, &t));
  // The counts are copied before the frees, since the same two records receive the second build.
  const uint64_t vc = v.x.count, tc = t.count;
  VectorArray_free(&v);
  PodArray_free(AsPod(&t));
  ASSERT_TRUE(ConvexHull_build(&p.v, 0, 0, nullptr, &v, &t));
  EXPECT_EQ(v.x.count, vc);
  EXPECT_EQ(t.count, tc);
  // The build allocates into the caller's arrays, so each successful call is paired with a free
  // here.
  VectorArray_free(&v);
  PodArray_free(AsPod(&t));
}

}  // namespace
}  // namespace brim
