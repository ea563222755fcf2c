// Settling overlap: the pair test on cube cases and against FCL's convex
// collide and distance, the GJK steps, and the bounded blocked test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../settle_hull/settle_fixtures.h"
#include "instancing/settle_overlap/settle_overlap.h"

#if BRIM_TEST_FCL
#include <fcl/geometry/shape/convex.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>
#include <fcl/narrowphase/distance.h>
#endif
#if BRIM_TEST_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace brim {
namespace {

using test::PointGeometry;
using test::PosedBody;

StackHull HullOf(const std::vector<Vec3>& pts) {
  PointGeometry g(pts);
  StackHull h;
  EXPECT_TRUE(StackSolve_build_prototype_hull(&g.g, &h));
  return h;
}

const StackHull& UnitCube() {
  static const StackHull h = HullOf(test::UnitCubeCorners());
  return h;
}

TEST(SettleOverlap, CubeCases) {
  const StackHull& cube = UnitCube();
  struct Case {
    const char* name;
    Vec3 euler_b, position_b;
    bool overlap;
  };
  const Case cases[] = {
      {"gap of 1e-6", {0, 0, 0}, {1.0f + 1e-6f, 0, 0}, false},
      {"0.01 deep", {0, 0, 0}, {0.99f, 0, 0}, true},
      {"0.01 deep, shifted", {0, 0, 0}, {0.3f, 0.99f, -0.2f}, true},
      {"coincident centres", {0, 0, 0}, {0, 0, 0}, true},
      // Turned 45 degrees about y (a diamond in xz) beside the cube's upper
      // x edge: the boxes overlap, the diamond's face normal separates them.
      {"45 degrees beside", {0, 45, 0}, {1.15f, 0, 0.6f}, false},
      {"45 degrees into", {0, 45, 0}, {1.05f, 0, 0.6f}, true},
  };
  for (const Case& c : cases) {
    PosedBody a(&cube, Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{0, 0, 0});
    PosedBody b(&cube, c.euler_b, Vec3{1, 1, 1}, c.position_b);
    StackRunRecord run{};
    EXPECT_EQ(StackBody_overlaps(&a.body, &b.body, 1e-5f, &run), c.overlap) << c.name;
    EXPECT_EQ(StackBody_overlaps(&b.body, &a.body, 1e-5f, &run), c.overlap) << c.name << " (swapped)";
    EXPECT_EQ(run.gjk_iterations_exhausted, 0u) << c.name;
  }
  // Crossed edges: a diamond in xy below a diamond in yz. No face normal of
  // either separates them; only the edge-edge axis (y) does, so GJK decides.
  for (const float gap : {0.01f, -0.02f}) {
    PosedBody a(&cube, Vec3{0, 0, 45}, Vec3{1, 1, 1}, Vec3{0, 0, 0});
    PosedBody b(&cube, Vec3{45, 0, 0}, Vec3{1, 1, 1}, Vec3{0, 1.41421356f + gap, 0});
    StackRunRecord run{};
    EXPECT_EQ(StackBody_overlaps(&a.body, &b.body, 1e-5f, &run), gap < 0) << gap;
    EXPECT_EQ(StackBody_overlaps(&b.body, &a.body, 1e-5f, &run), gap < 0) << gap;
    EXPECT_EQ(run.gjk_iterations_exhausted, 0u);
  }
}

TEST(SettleOverlap, SimplexSteps) {
  // Line: origin beside the segment keeps both points; beyond A drops B.
  Vec3 s[4] = {{-1, 1, 0}, {1, 1, 0}};
  int32_t n = 2;
  Vec3 d;
  EXPECT_FALSE(Gjk_line_case(s, &n, &d));
  EXPECT_EQ(n, 2);
  EXPECT_NEAR(Vec3_dot(Vec3_normalize(d), Vec3{0, -1, 0}), 1.0f, 1e-6f);
  Vec3 t[4] = {{3, 1, 0}, {2, 1, 0}};
  n = 2;
  EXPECT_FALSE(Gjk_line_case(t, &n, &d));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(t[0].x, 2.0f);
  // Origin on the segment: a perpendicular direction.
  Vec3 u[4] = {{-1, 0, 0}, {1, 0, 0}};
  n = 2;
  EXPECT_FALSE(Gjk_line_case(u, &n, &d));
  EXPECT_NEAR(Vec3_dot(d, Vec3{1, 0, 0}), 0.0f, 1e-6f);
  EXPECT_GT(Vec3_length_sq(d), 0.5f);
  // Triangle above the origin: the direction is the normal toward it, and
  // the winding turns to face it.
  Vec3 tri[4] = {{-1, -1, 1}, {1, -1, 1}, {0, 1, 1}};
  n = 3;
  EXPECT_FALSE(Gjk_triangle_case(tri, &n, &d));
  EXPECT_EQ(n, 3);
  EXPECT_NEAR(Vec3_dot(Vec3_normalize(d), Vec3{0, 0, -1}), 1.0f, 1e-6f);
  const Vec3 normal = Vec3_cross(Vec3_sub(tri[1], tri[2]), Vec3_sub(tri[0], tri[2]));
  EXPECT_GT(Vec3_dot(normal, d), 0.0f);
  // Tetrahedron around the origin: enclosed.
  Vec3 tet[4] = {{-1, -1, -1}, {1, -1, -1}, {0, 1, -1}, {0, 0, 1}};
  n = 4;
  EXPECT_TRUE(Gjk_tetrahedron_case(tet, &n, &d));
  // Tetrahedron beside the origin: reduced toward it.
  Vec3 far[4] = {{4, -1, -1}, {6, -1, -1}, {5, 1, -1}, {5, 0, 1}};
  n = 4;
  EXPECT_FALSE(Gjk_tetrahedron_case(far, &n, &d));
  EXPECT_LT(n, 4);
  EXPECT_LT(d.x, 0.0f);
}

TEST(SettleOverlap, AnyPerpendicular) {
  std::mt19937 rng(2);
  std::normal_distribution<float> g;
  const Vec3 fixed[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -3}, {1e-7f, 0, 0}};
  for (int i = 0; i < 105; ++i) {
    const Vec3 v = i < 5 ? fixed[i] : Vec3{g(rng), g(rng), g(rng)};
    const Vec3 p = Vec3_any_perpendicular(v);
    EXPECT_NEAR(Vec3_dot(p, v), 0.0f, 1e-5f * Vec3_length_sq(v) + 1e-12f);
    if (Vec3_length_sq(v) > 1e-6f) {
      EXPECT_GT(Vec3_length_sq(p), 1e-3f * Vec3_length_sq(v)) << i;
    }
  }
}

// The pair test with its steps in their defined order (boxes, then every
// face normal of a and of b with full support scans, then GJK through the
// public simplex steps): StackBody_overlaps runs GJK first and skips face
// scans it can rule out, which must not change a single answer.
bool LiteralOverlap(const StackBody* a, const StackBody* b, float margin) {
  if (b->bounds_min.x + margin >= a->bounds_max.x || a->bounds_min.x + margin >= b->bounds_max.x) return false;
  if (b->bounds_min.y + margin >= a->bounds_max.y || a->bounds_min.y + margin >= b->bounds_max.y) return false;
  if (b->bounds_min.z + margin >= a->bounds_max.z || a->bounds_min.z + margin >= b->bounds_max.z) return false;
  const StackBody* pair[2][2] = {{a, b}, {b, a}};
  for (auto& fo : pair)
    for (int p = 0; p < fo[0]->hull->plane_count; ++p) {
      const Vec3 n = StackBody_face_normal(fo[0], p);
      const Vec3 h = StackBody_support(fo[0], n);
      const Vec3 o = StackBody_support(fo[1], Vec3_scale(n, -1.0f));
      if (Vec3_length_sq(n) > 0.5f && Vec3_dot(n, o) >= Vec3_dot(n, h) - margin) return false;
    }
  auto S = [&](Vec3 d) { return Vec3_sub(StackBody_support(a, d), StackBody_support(b, Vec3_scale(d, -1.0f))); };
  Vec3 d = Vec3_sub(b->centre, a->centre);
  if (Vec3_length_sq(d) < 1e-12f) d = Vec3{1, 0, 0};
  Vec3 s[4] = {S(d)};
  int32_t n = 1;
  d = Vec3_scale(s[0], -1.0f);
  for (int it = 0; it < kStackGjkIterations; ++it) {
    if (Vec3_length_sq(d) < 1e-12f) return true;
    d = Vec3_normalize(d);
    const Vec3 w = S(d);
    if (Vec3_dot(d, w) < -margin) return false;
    s[n++] = w;
    const bool stop = n == 2 ? Gjk_line_case(s, &n, &d) : n == 3 ? Gjk_triangle_case(s, &n, &d) : Gjk_tetrahedron_case(s, &n, &d);
    if (stop) return true;
  }
  return true;
}

TEST(SettleOverlap, AnswersEqualTheStepsInTheirOrderNearContact) {
  std::mt19937 rng(168);
  std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.4f, 2.0f);
  std::normal_distribution<float> g;
  for (int t = 0; t < 300; ++t) {
    const StackHull ha = HullOf(test::BallPoints(rng, 6 + t % 60, Vec3{0, 0, 0}, 0.8f));
    const StackHull hb = HullOf(test::BallPoints(rng, 6 + (t * 5) % 60, Vec3{0, 0, 0}, 0.8f));
    const Vec3 ea{ang(rng), ang(rng), ang(rng)}, eb{ang(rng), ang(rng), ang(rng)};
    const Vec3 ka{sc(rng), sc(rng), sc(rng)}, kb{sc(rng), sc(rng), sc(rng)};
    const Vec3 u = Vec3_normalize(Vec3{g(rng), g(rng), g(rng)});
    PosedBody a(&ha, ea, ka, Vec3{0, 0, 0});
    auto at = [&](float dist) { return PosedBody(&hb, eb, kb, Vec3_scale(u, dist)); };
    // Bisect the offset along u to where the literal answer turns.
    float lo = 0.0f, hi = 8.0f;
    for (int k = 0; k < 40; ++k) {
      const float mid = 0.5f * (lo + hi);
      PosedBody b = at(mid);
      (LiteralOverlap(&a.body, &b.body, 1e-5f) ? lo : hi) = mid;
    }
    for (const float f : {0.0f, 0.5f, 0.99f, 0.9999f, 0.999999f, 1.0f, 1.000001f, 1.0001f, 1.01f, 1.5f}) {
      PosedBody b = at(hi * f);
      const bool want = LiteralOverlap(&a.body, &b.body, 1e-5f);
      ASSERT_EQ(StackBody_overlaps(&a.body, &b.body, 1e-5f), want) << "trial " << t << " factor " << f;
      ASSERT_EQ(StackBody_overlaps(&b.body, &a.body, 1e-5f), LiteralOverlap(&b.body, &a.body, 1e-5f));
    }
  }
}

#if BRIM_TEST_FCL && BRIM_TEST_QHULL
// The triangles of the hull of world points, as FCL's face list.
std::shared_ptr<std::vector<int>> HullFaces(const std::vector<Vec3>& pts, int* count) {
  std::vector<coordT> xyz;
  for (const Vec3& p : pts) xyz.insert(xyz.end(), {p.x, p.y, p.z});
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, stderr);
  char flags[] = "qhull Qt";
  auto faces = std::make_shared<std::vector<int>>();
  *count = 0;
  if (qh_new_qhull(qh, 3, static_cast<int>(pts.size()), xyz.data(), False, flags, nullptr, stderr) == 0) {
    facetT* facet;
    FORALLfacets {
      vertexT *vertex, **vertexp;
      faces->push_back(3);
      FOREACHvertex_(facet->vertices) faces->push_back(qh_pointid(qh, vertex->point));
      ++*count;
    }
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong, totlong;
  qh_memfreeshort(qh, &curlong, &totlong);
  return faces;
}

std::shared_ptr<fcl::CollisionObjectd> FclBody(const PosedBody& b) {
  auto verts = std::make_shared<std::vector<fcl::Vector3d>>();
  std::vector<Vec3> pts(b.world.begin(), b.world.end());
  for (const Vec3& p : pts) verts->emplace_back(p.x, p.y, p.z);
  int count = 0;
  auto faces = HullFaces(pts, &count);
  auto shape = std::make_shared<fcl::Convexd>(verts, count, faces);
  return std::make_shared<fcl::CollisionObjectd>(shape, fcl::Transform3d::Identity());
}

TEST(SettleOverlap, RandomPosedHullsAgreeWithFcl) {
  constexpr float kMargin = 1e-5f;
  std::mt19937 rng(68);
  std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.4f, 2.0f), off(-1.6f, 1.6f);
  int apart = 0, deep = 0, checked = 0;
  StackRunRecord run{};
  for (int t = 0; t < 2000; ++t) {
    const StackHull ha = HullOf(test::BallPoints(rng, 6 + t % 50, Vec3{0, 0, 0}, 0.8f));
    const StackHull hb = HullOf(test::BallPoints(rng, 6 + (t * 7) % 50, Vec3{0.1f, 0, 0}, 0.8f));
    PosedBody a(&ha, Vec3{ang(rng), ang(rng), ang(rng)}, Vec3{sc(rng), sc(rng), sc(rng)}, Vec3{0, 0, 0});
    PosedBody b(&hb, Vec3{ang(rng), ang(rng), ang(rng)}, Vec3{sc(rng), sc(rng), sc(rng)},
                Vec3{off(rng), off(rng), off(rng)});
    auto oa = FclBody(a), ob = FclBody(b);
    fcl::CollisionRequestd creq(1, true);
    fcl::CollisionResultd cres;
    fcl::collide(oa.get(), ob.get(), creq, cres);
    const bool ours = StackBody_overlaps(&a.body, &b.body, kMargin, &run);
    if (cres.isCollision()) {
      const double depth = cres.getContact(0).penetration_depth;
      if (depth > kMargin) {
        ++deep;
        ++checked;
        EXPECT_TRUE(ours) << "trial " << t << " FCL depth " << depth;
      }
    } else {
      fcl::DistanceRequestd dreq;
      fcl::DistanceResultd dres;
      fcl::distance(oa.get(), ob.get(), dreq, dres);
      if (dres.min_distance > kMargin) {
        ++apart;
        ++checked;
        EXPECT_FALSE(ours) << "trial " << t << " FCL distance " << dres.min_distance;
      }
    }
  }
  // Both sides of the question are well represented.
  EXPECT_GT(apart, 300);
  EXPECT_GT(deep, 300);
  EXPECT_GT(checked, 1800);
}
#endif

// A run context with a grid over the given bodies (all filed in order).
struct GridRun {
  StackSolve s{};
  std::vector<StackBody> bodies;
  std::vector<PosedBody> owners;
  explicit GridRun(std::vector<PosedBody> posed, std::vector<StackBody> extra = {}, float cell = 0.0f)
      : owners(std::move(posed)) {
    for (PosedBody& p : owners) {
      p.body.world = p.world.data();
      bodies.push_back(p.body);
    }
    for (const StackBody& b : extra) bodies.push_back(b);
    VectorArray_init(&s.centres);
    EXPECT_TRUE(VectorArray_zeros(&s.centres, bodies.size() + 2));
    float half[3] = {0, 0, 0};
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < bodies.size(); ++i) {
      const StackBody& b = bodies[i];
      VectorArray_set(&s.centres, i, b.centre);
      const Vec3 e = Vec3_max(Vec3_sub(b.centre, b.bounds_min), Vec3_sub(b.bounds_max, b.centre));
      half[0] = std::fmax(half[0], e.x);
      half[1] = std::fmax(half[1], e.y);
      half[2] = std::fmax(half[2], e.z);
      lo = Vec3_min(lo, b.centre);
      hi = Vec3_max(hi, b.centre);
    }
    VectorArray_set(&s.centres, bodies.size(), Vec3_sub(lo, Vec3{5, 5, 5}));
    VectorArray_set(&s.centres, bodies.size() + 1, Vec3_add(hi, Vec3{5, 5, 5}));
    std::memcpy(s.half_extent, half, sizeof half);
    const float c = cell > 0 ? cell : 2 * std::fmax(half[0], std::fmax(half[1], half[2])) + 0.001f;
    const float cs[3] = {c, c, c};
    EXPECT_TRUE(Instancing_grid_init(&s.grid, &s.centres, cs, 1));
    s.bodies = bodies.data();
    for (uint32_t i = 0; i < bodies.size(); ++i) StackSolve_insert_body(&s, i);
  }
  ~GridRun() {
    Instancing_grid_free(&s.grid);
    VectorArray_free(&s.centres);
  }
};

StackBody BoxBody(Vec3 lo, Vec3 hi) {
  StackBody b{};
  b.bounds_min = lo;
  b.bounds_max = hi;
  b.centre = Vec3_scale(Vec3_add(lo, hi), 0.5f);
  b.position = b.centre;
  return b;
}

TEST(SettleOverlap, BlockedByHullBodiesAndBoxBodies) {
  const StackHull& cube = UnitCube();
  std::vector<PosedBody> posed;
  posed.emplace_back(&cube, Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{0, 0, 0});
  posed.emplace_back(&cube, Vec3{0, 45, 0}, Vec3{1, 1, 1}, Vec3{4, 0, 0});
  GridRun r(std::move(posed), {BoxBody(Vec3{-0.5f, -0.5f, 3.5f}, Vec3{0.5f, 0.5f, 4.5f})});
  struct Case {
    const char* name;
    Vec3 euler, position;
    bool blocked;
  };
  const Case cases[] = {
      {"free space", {0, 0, 0}, {2, 0, 2}, false},
      {"into the first cube", {0, 0, 0}, {0.9f, 0, 0}, true},
      {"touching the first cube", {0, 0, 0}, {1.0f + 1e-6f, 0, 0}, false},
      // Beside a face of the turned cube (a diamond in xz): the boxes meet,
      // the bodies do not.
      {"beside the turned cube", {0, 0, 0}, {3.1f, 0, 0.95f}, false},
      {"into the turned cube", {0, 0, 0}, {3.0f, 0, 0}, true},
      // The box body has no hull: any box contact blocks, even where a
      // cube of that box would not be met.
      {"box body corner", {0, 45, 0}, {0.5f + 0.70710678f - 0.01f, 0.0f, 4.5f + 0.70710678f - 0.01f}, true},
      {"box body, boxes apart", {0, 0, 0}, {0, 0, 5.5f + 1e-3f}, false},
  };
  for (const Case& c : cases) {
    PosedBody q(&cube, c.euler, Vec3{1, 1, 1}, c.position);
    int32_t budget = kStackBlockedCandidateBudget;
    EXPECT_EQ(StackSolve_is_blocked(&r.s, &q.body, &budget), c.blocked) << c.name;
    EXPECT_LE(budget, kStackBlockedCandidateBudget);
    EXPECT_GE(budget, kStackBlockedCandidateBudget - 3);
  }
  EXPECT_EQ(r.s.run.blocked_cells_exhausted, 0u);
  EXPECT_EQ(r.s.run.blocked_candidates_exhausted, 0u);
}

TEST(SettleOverlap, BudgetsAnswerBlocked) {
  const StackHull& cube = UnitCube();
  {  // More than 1,024 cells: blocked although nothing is near.
    std::vector<PosedBody> posed;
    posed.emplace_back(&cube, Vec3{0, 0, 0}, Vec3{0.1f, 0.1f, 0.1f}, Vec3{0, 0, 0});
    posed.emplace_back(&cube, Vec3{0, 0, 0}, Vec3{0.1f, 0.1f, 0.1f}, Vec3{1000, 1000, 1000});
    // Bodies along one edge let the grid keep finer cells.
    for (int k = 0; k < 3000; ++k) posed.emplace_back(&cube, Vec3{0, 0, 0}, Vec3{0.1f, 0.1f, 0.1f}, Vec3{0.3f * k, 0, 0});
    GridRun r(std::move(posed), {}, 0.1f);
    // The query's 800 units must span more than 10 cells per axis.
    ASSERT_GT(800.0f * r.s.grid.inverse_cell[0], 11.0f);
    // 800 wide: more than 10 cells per axis, far from both bodies.
    PosedBody big(&cube, Vec3{0, 0, 0}, Vec3{800, 800, 800}, Vec3{500, 500, 500});
    PosedBody small(&cube, Vec3{0, 0, 0}, Vec3{0.5f, 0.5f, 0.5f}, Vec3{500, 500, 500});
    int32_t budget = kStackBlockedCandidateBudget;
    EXPECT_FALSE(StackSolve_is_blocked(&r.s, &small.body, &budget));
    EXPECT_EQ(r.s.run.blocked_cells_exhausted, 0u);
    EXPECT_TRUE(StackSolve_is_blocked(&r.s, &big.body, &budget));
    EXPECT_EQ(r.s.run.blocked_cells_exhausted, 1u);
    EXPECT_EQ(budget, kStackBlockedCandidateBudget);
  }
  {  // Candidates: 40 cubes in one cell spend the caller's budget.
    std::vector<PosedBody> posed;
    for (int k = 0; k < 40; ++k) posed.emplace_back(&cube, Vec3{0, 0, 0}, Vec3{0.1f, 0.1f, 0.1f}, Vec3{0, 0, 0.001f * k});
    GridRun r(std::move(posed), {}, 4.0f);
    PosedBody q(&cube, Vec3{0, 0, 0}, Vec3{0.1f, 0.1f, 0.1f}, Vec3{1, 0, 0});  // near but apart
    int32_t budget = 100;
    EXPECT_FALSE(StackSolve_is_blocked(&r.s, &q.body, &budget));
    EXPECT_EQ(budget, 60);
    EXPECT_FALSE(StackSolve_is_blocked(&r.s, &q.body, &budget));
    EXPECT_EQ(budget, 20);
    EXPECT_TRUE(StackSolve_is_blocked(&r.s, &q.body, &budget));
    EXPECT_LT(budget, 0);
    EXPECT_EQ(r.s.run.blocked_candidates_exhausted, 1u);
  }
}

}  // namespace
}  // namespace brim
