// The self-intersection test of collapses: the triangle predicate against
// CGAL's exact one, and the collapse test on sheets close to each other.
#include <gtest/gtest.h>

#include <random>

#include "remesh/decimate/decimate_collision.h"
#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_thin_parts.h"
#include "remesh/decimate/engine/engine_fixtures.h"

#if BRIM_TEST_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#endif

namespace brim {
namespace {

using test::Loaded;
using test::TriMesh;

struct PairCase {
  const char* name;
  double a[3][3];
  double b[3][3];
  int expect;
};

TEST(SimplifyEngineCollision, TrianglePairTable) {
  const double tol = 1e-10;
  const PairCase cases[] = {
      {"crossing", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2, 0.2, -1}, {0.2, 0.2, 1}, {0.3, 0.5, 0}}, 1},
      {"apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 0},
      {"touching at a point", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2, 0.2, 0}, {0.2, 0.3, 1}, {0.3, 0.2, 1}}, 0},
      {"within the tolerance", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2, 0.2, 5e-11}, {0.2, 0.3, 1}, {0.3, 0.2, 1}}, 0},
      {"just through", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2, 0.2, -1e-6}, {0.2, 0.3, 1}, {0.3, 0.2, 1}}, 1},
      {"coplanar overlap", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2, 0.2, 0}, {1.2, 0.2, 0}, {0.2, 1.2, 0}}, 1},
      {"coplanar apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 2, 0}, {3, 2, 0}, {2, 3, 0}}, 0},
      {"coplanar sharing an edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 0},
      {"edge through the face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{-1, 0.3, 0.3}, {1, 0.3, -0.3}, {-1, 0.3, 1}}, 1},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(Triangle_intersect(c.a, c.b, tol), c.expect) << c.name;
    EXPECT_EQ(Triangle_intersect(c.b, c.a, tol), c.expect) << c.name << " swapped";
  }
}

#if BRIM_TEST_CGAL
TEST(SimplifyEngineCollision, TrianglePredicateAgreesWithCgalExact) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  std::mt19937_64 rng(124);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto cgal = [](const double a[3][3], const double b[3][3], double dx, double dy, double dz) {
    const K::Triangle_3 ta(K::Point_3(a[0][0], a[0][1], a[0][2]), K::Point_3(a[1][0], a[1][1], a[1][2]),
                           K::Point_3(a[2][0], a[2][1], a[2][2]));
    const K::Triangle_3 tb(K::Point_3(b[0][0] + dx, b[0][1] + dy, b[0][2] + dz),
                           K::Point_3(b[1][0] + dx, b[1][1] + dy, b[1][2] + dz),
                           K::Point_3(b[2][0] + dx, b[2][1] + dy, b[2][2] + dz));
    return CGAL::do_intersect(ta, tb);
  };
  uint64_t wrong = 0, hits = 0, near = 0;
  const double d = 1e-6;
  for (int i = 0; i < 1000000; ++i) {
    double a[3][3], b[3][3];
    // Small second triangles around the first one's plane give both
    // answers often; a few coplanar pairs test that branch.
    const bool coplanar = i % 16 == 0;
    for (int j = 0; j < 3; ++j) {
      a[j][0] = u(rng), a[j][1] = u(rng), a[j][2] = coplanar ? 0.0 : u(rng);
      b[j][0] = u(rng), b[j][1] = u(rng), b[j][2] = coplanar ? 0.0 : u(rng);
    }
    const bool exact = cgal(a, b, 0, 0, 0);
    const bool ours = Triangle_intersect(a, b, 1e-10) != 0;
    hits += exact;
    if (ours == exact) continue;
    // Within 1e-6 of touching: a shift of b by that much changes the
    // exact answer.
    bool touching = false;
    const double shifts[6][3] = {{d, 0, 0}, {-d, 0, 0}, {0, d, 0}, {0, -d, 0}, {0, 0, d}, {0, 0, -d}};
    for (const auto& s : shifts) touching |= cgal(a, b, s[0], s[1], s[2]) != exact;
    if (touching) ++near;
    else ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(hits, 100000u);
  EXPECT_LT(near, 1000u);
}
#endif

// Facing sheets with every vertex flagged thin and the hierarchy kept.
struct ThinSheets {
  Loaded l;
  explicit ThinSheets(const TriMesh& m) : l(m) {
    EXPECT_TRUE(l.t->ok);
    EXPECT_EQ(Decimate_detect_thin_parts(l.s()), 1);
    EXPECT_NE(l.s()->thin_bvh, nullptr);
    for (uint64_t v = 0; v < l.s()->vertex_count; ++v) l.s()->vertices[v].flags |= kDecimateThin;
  }
  DecimateState* s() { return l.s(); }
  // The lower sheet's vertex nearest (x, y).
  uint32_t vertex_at(double x, double y, bool upper = false) {
    uint32_t best = 0;
    double bd = 1e30;
    for (uint32_t v = 0; v < s()->vertex_count; ++v) {
      const double* p = s()->vertices[v].position;
      if ((p[2] > 0.03) != upper) continue;
      const double d = (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y);
      if (d < bd) bd = d, best = v;
    }
    return best;
  }
  uint32_t neighbour(uint32_t v) {
    const uint32_t c = s()->vertices[v].corner_head;
    const DecimateTriangle& t = s()->triangles[c / 3];
    return t.v[(c % 3 + 1) % 3];
  }
};

// The lower sheet's centre vertex may be raised through the upper sheet,
// whose centre cell holds the whole crossing away from the lower spokes.
TriMesh Flat_pair(float gap, float spike = 0.0f) {
  TriMesh m = test::Sheet(8, 8, 1.0f, false, [&](float x, float y) {
    return std::fabs(x - 0.5f) < 0.01f && std::fabs(y - 0.5f) < 0.01f ? spike : 0.0f;
  });
  m.append(test::Sheet(3, 3, 1.1f, true, [&](float, float) { return gap; }));
  return m;
}

TEST(SimplifyEngineCollision, MovingThroughTheFacingSheetIsRefusedWithItsWitness) {
  ThinSheets t(Flat_pair(0.007f));
  DecimateState* s = t.s();
  const uint32_t v = t.vertex_at(0.5, 0.5), w = t.neighbour(v);
  EvalScratch sc{};
  const double* p = s->vertices[v].position;
  const double through[3] = {p[0], p[1], 0.02};
  const double inside[3] = {p[0], p[1], 0.003};
  EXPECT_EQ(Decimate_check_collision(s, &sc, v, w, v, inside), 1);
  EXPECT_EQ(Decimate_check_collision(s, &sc, v, w, v, through), 0);
  ASSERT_EQ(sc.item_count, 2u);
  EXPECT_EQ(sc.items[0].accepted, 1);
  EXPECT_EQ(sc.items[0].witness, -1);
  EXPECT_EQ(sc.items[1].accepted, 0);
  ASSERT_GE(sc.items[1].witness, 0);
  // The witness is an upper-sheet triangle.
  EXPECT_GT(s->vertices[s->triangles[sc.items[1].witness].v[0]].position[2], 0.005);
  EXPECT_EQ(sc.searched, 1u);
  EXPECT_LE(sc.searched_box[2], 0.0);
  EXPECT_GE(sc.searched_box[5], 0.02);
  // Without the hierarchy nothing is tested.
  ThinBvh* h = s->thin_bvh;
  s->thin_bvh = nullptr;
  EXPECT_EQ(Decimate_check_collision(s, nullptr, v, w, v, through), 1);
  s->thin_bvh = h;
  EvalScratch_release_collision(&sc);
}

TEST(SimplifyEngineCollision, AnIntersectionThatWasAlreadyThereIsTolerated) {
  // A spike of the lower sheet already pierces the upper one; nudging the
  // spike's tip keeps the same crossings and is not refused.
  ThinSheets t(Flat_pair(0.007f, 0.02f));
  DecimateState* s = t.s();
  const uint32_t v = t.vertex_at(0.5, 0.5);
  ASSERT_GT(s->vertices[v].position[2], 0.01);
  const double* p = s->vertices[v].position;
  const double nudged[3] = {p[0] + 1e-5, p[1], p[2] + 1e-4};
  EvalScratch sc{};
  EXPECT_EQ(Decimate_check_collision(s, &sc, v, v, v, nudged), 1);
  EXPECT_EQ(Decimate_check_collision(s, nullptr, v, v, v, nudged), 1);
  EvalScratch_release_collision(&sc);
}

TEST(SimplifyEngineCollision, OwnPositionMovesNothingAndSeventhPositionCountsSeven) {
  ThinSheets t(Flat_pair(0.007f, 0.02f));
  DecimateState* s = t.s();
  const uint32_t v = t.vertex_at(0.5, 0.5);
  EvalScratch sc{};
  const double here[3] = {s->vertices[v].position[0], s->vertices[v].position[1], s->vertices[v].position[2]};
  const uint64_t queries = Decimate_profile()->collision_queries;
  EXPECT_EQ(Decimate_check_collision(s, &sc, v, v, v, here), 1);
  EXPECT_EQ(Decimate_profile()->collision_queries, queries);
  EXPECT_EQ(sc.searched, 0u);
  for (uint32_t i = 2; i <= 7; ++i) {
    Decimate_check_collision(s, &sc, v, v, v, here);
    EXPECT_EQ(sc.item_count, i) << i;
  }
  Decimate_check_collision(s, &sc, v, v, v, here);
  EXPECT_EQ(sc.item_count, 7u);
  EvalScratch_release_collision(&sc);
}

TEST(SimplifyEngineCollision, TrianglesSharingAVertexAreNeverTested) {
  // Sheets for the hierarchy, plus a fold: triangle (o, a, b) and its
  // neighbour over edge (o, b) bent so that moving a to `far` crosses the
  // neighbour. They share o and b, so the move passes; a detached copy of
  // the neighbour refuses it.
  for (bool detached : {false, true}) {
    TriMesh m = test::Facing_sheets(4, 4, 0.005f);
    const uint32_t o = m.add_point(Vec3{3, 0, 0});
    const uint32_t a = m.add_point(Vec3{4, 0, 0});
    const uint32_t b = m.add_point(Vec3{3, 1, 0});
    m.add_triangle(o, a, b);
    const uint32_t c = m.add_point(Vec3{3.5f, 0.4f, 0.5f});
    const uint32_t o2 = detached ? m.add_point(Vec3{3, 0, 0.0001f}) : o;
    const uint32_t b2 = detached ? m.add_point(Vec3{3, 1, 0.0001f}) : b;
    m.add_triangle(o2, c, b2);
    ThinSheets t(m);
    DecimateState* s = t.s();
    uint32_t va = 0;
    for (uint32_t v = 0; v < s->vertex_count; ++v)
      if (s->vertices[v].position[0] == 4.0) va = v;
    const double far[3] = {3.3, 0.5, 1.0};
    EXPECT_EQ(Decimate_check_collision(s, nullptr, va, va, va, far), detached ? 0 : 1) << detached;
  }
}

}  // namespace
}  // namespace brim
