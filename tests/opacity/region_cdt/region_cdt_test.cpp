// The region triangulation kernel: its edge cases, and a property test on
// random, grid and cocircular input with exact integer checks and a peer
// library's constrained Delaunay triangulation as the oracle.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "opacity/region_cdt/region_cdt.h"

#if BRIM_TEST_CGAL
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#endif

namespace brim {
namespace {

// A right triangle with these corners holds a point of the frame when x + y stays below kHigh +
// kLow = 3145728. The far corner of the range the random test draws from, (1048576, 1048576), sums
// to 2097152 and lies well inside.
constexpr double kLow = -1048576.0, kHigh = 4194304.0;  // the frame's enclosing corners

// A kernel with the frame's enclosing triangle (vertices 0, 1, 2).
OpacityCutCdt Enclosed() {
  OpacityCutCdt c;
  OpacityCutCdt_clear(&c);
  // The order of the calls gives the corners the indices 0, 1 and 2. The checks below depend on
  // that when they treat edges between vertices up to 2 as the outer border.
  const int32_t a = OpacityCutCdt_add_vertex(&c, kLow, kLow), b = OpacityCutCdt_add_vertex(&c, kHigh, kLow),
                d = OpacityCutCdt_add_vertex(&c, kLow, kHigh);
  const int32_t t = OpacityCutCdt_add_triangle(&c);
  OpacityCutCdt_set_triangle(&c, t, a, b, d, -1, -1, -1, 2, 2, 2, 0, 0, 0);
  return c;
}

using I128 = __int128;

// Twice the signed area of a, b, p: positive when p lies left of a -> b. Vertices sit on whole
// numbers, so the casts lose nothing and the sign is exact.
I128 Cross(const OpacityCutCdt& c, int32_t a, int32_t b, int32_t p) {
  const int64_t ax = int64_t(c.x[a]), ay = int64_t(c.y[a]);
  return I128(int64_t(c.x[b]) - ax) * (int64_t(c.y[p]) - ay) - I128(int64_t(c.y[b]) - ay) * (int64_t(c.x[p]) - ax);
}

struct HalfEdge {
  int32_t t, k;
};

// Every structural invariant, checked exactly; returns the first failure.
std::string Validate(const OpacityCutCdt& c) {
  const int32_t n = OpacityCutCdt_triangle_count(&c);
  I128 area = 0;
  for (int32_t t = 0; t < n; ++t) {
    const int32_t* v = &c.triangles[3 * size_t(t)];
    for (int k = 0; k < 3; ++k) {
      if (c.x[v[k]] != std::floor(c.x[v[k]])) return "non-integer vertex";
    }
    // Positive triangles could still overlap or leave a gap. Summing them and comparing with the
    // enclosing triangle below catches what the single check cannot see.
    const I128 cr = Cross(c, v[0], v[1], v[2]);
    if (cr <= 0) return "triangle " + std::to_string(t) + " not counter-clockwise";
    area += cr;
    for (int k = 0; k < 3; ++k) {
      const int32_t nb = c.neighbours[3 * size_t(t) + k];
      const int32_t a = v[k], b = v[(k + 1) % 3];
      // A missing neighbour is allowed only on the border, where both ends are enclosing corners.
      if (nb < 0) {
        if (!(a <= 2 && b <= 2)) return "open edge inside";
        continue;
      }
      // Both triangles run counter-clockwise, so the neighbour holds the shared edge as b -> a. It
      // has to exist there and point back to t.
      const int32_t j = OpacityCutCdt_edge_slot(&c, nb, b, a);
      if (j < 0 || c.neighbours[3 * size_t(nb) + j] != t) return "neighbours not mutual";
      const uint8_t k1 = c.kind[3 * size_t(t) + k], k2 = c.kind[3 * size_t(nb) + j];
      if ((k1 != 0) != (k2 != 0)) return "constraint marked on one side only";
    }
  }
  const I128 whole = Cross(c, 0, 1, 2);
  if (area != whole) return "areas do not add up";
  for (size_t p = 0; p < c.vertex_triangle.size(); ++p) {
    const int32_t t = c.vertex_triangle[p];
    if (t < 0) continue;
    const int32_t* v = &c.triangles[3 * size_t(t)];
    if (v[0] != int32_t(p) && v[1] != int32_t(p) && v[2] != int32_t(p)) return "vertex triangle misses its vertex";
  }
  return "";
}

// Free interior edges that fail the exact in-circle test by more than the
// filter's margin.
int64_t NonDelaunayEdges(const OpacityCutCdt& c) {
  int64_t bad = 0;
  for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&c); ++t)
    for (int k = 0; k < 3; ++k) {
      const size_t h = 3 * size_t(t) + k;
      const int32_t nb = c.neighbours[h];
      // Border edges have no second triangle to test. Constrained edges are held in place and may
      // break the circle rule, so counting them would report meshes that are correct.
      if (nb < 0 || c.kind[h] != 0) continue;
      const int32_t a = c.triangles[h], b = c.triangles[3 * size_t(t) + (k + 1) % 3],
                    cc = c.triangles[3 * size_t(t) + (k + 2) % 3];
      const int32_t j = OpacityCutCdt_edge_slot(&c, nb, b, a);
      // Slots j and j + 1 of the neighbour are the shared edge, so j + 2 is the vertex across it.
      // For j = 2 that is slot 1.
      const int32_t d = c.triangles[3 * size_t(nb) + (j + 2) % 3];
      auto rel = [&](int32_t v, int i) { return int64_t(i == 0 ? c.x[v] - c.x[d] : c.y[v] - c.y[d]); };
      const int64_t ax = rel(a, 0), ay = rel(a, 1), bx = rel(b, 0), by = rel(b, 1), cx = rel(cc, 0), cy = rel(cc, 1);
      // Coordinates relative to d reduce the in-circle determinant to three products. Inside the
      // enclosing triangle a difference stays below 2^23, so the squares fit 64 bits, but their
      // products with a cross term can pass 2^64 and need 128.
      const I128 T1 = I128(bx * bx + by * by) * (I128(cx) * ay - I128(cy) * ax);
      const I128 T2 = I128(ax * ax + ay * ay) * (I128(bx) * cy - I128(by) * cx);
      const I128 T3 = I128(cx * cx + cy * cy) * (I128(ax) * by - I128(ay) * bx);
      const I128 sum = T1 + T2 + T3;
      auto mag = [](I128 v) { return v < 0 ? -v : v; };
      const long double margin = (long double)(mag(T1) + mag(T2) + mag(T3)) * 1e-12L;
      // Positive means d lies inside the circle through a, b and the third vertex. Four cocircular
      // points give 0 and pass, whichever diagonal was chosen. An offending edge is met from both
      // of its triangles and so may count twice; callers only ask for 0.
      if ((long double)sum > margin) ++bad;
    }
  return bad;
}

std::set<std::pair<int32_t, int32_t>> Edges(const OpacityCutCdt& c) {
  std::set<std::pair<int32_t, int32_t>> e;
  for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&c); ++t)
    for (int k = 0; k < 3; ++k) {
      const int32_t a = c.triangles[3 * size_t(t) + k], b = c.triangles[3 * size_t(t) + (k + 1) % 3];
      e.insert({std::min(a, b), std::max(a, b)});
    }
  return e;
}

// The half-edge a -> b with its kind and winding, and its twin's.
struct Marked {
  bool found;
  uint8_t kind, twin_kind;
  int32_t winding, twin_winding;
};
// Both directions must exist, so a side of the enclosing triangle, which has no twin, is reported
// as not found.
Marked Edge(const OpacityCutCdt& c, int32_t a, int32_t b) {
  const OpacityCutCdtHalfEdge ab = OpacityCutCdt_find_half_edge(&c, a, b);
  const OpacityCutCdtHalfEdge ba = OpacityCutCdt_find_half_edge(&c, b, a);
  if (!ab.found || !ba.found) return {false, 0, 0, 0, 0};
  const size_t h = 3 * size_t(ab.triangle) + ab.slot, g = 3 * size_t(ba.triangle) + ba.slot;
  return {true, c.kind[h], c.kind[g], c.winding[h], c.winding[g]};
}

int32_t VertexAt(const OpacityCutCdt& c, double x, double y) {
  for (size_t i = 0; i < c.x.size(); ++i)
    if (c.x[i] == x && c.y[i] == y) return int32_t(i);
  return -1;
}

TEST(OpacityCdtKernel, CoincidentPointReturnsTheVertexAlreadyThere) {
  OpacityCutCdt c = Enclosed();
  const int32_t p = OpacityCutCdt_insert_point(&c, 100, 200);
  const int32_t q = OpacityCutCdt_insert_point(&c, 300, 50);
  const int32_t tris = OpacityCutCdt_triangle_count(&c);
  EXPECT_EQ(OpacityCutCdt_insert_point(&c, 100, 200), p);
  EXPECT_EQ(OpacityCutCdt_insert_point(&c, 300, 50), q);
  EXPECT_EQ(OpacityCutCdt_triangle_count(&c), tris);
  EXPECT_EQ(c.x.size(), 5u);
  // An enclosing corner, too.
  EXPECT_EQ(OpacityCutCdt_insert_point(&c, kLow, kLow), 0);
  EXPECT_EQ(Validate(c), "");
  EXPECT_EQ(c.anomaly_count, 0u);
  // A point outside the enclosing triangle is one anomaly and changes
  // nothing; so is a constraint with a missing end skipped.
  EXPECT_EQ(OpacityCutCdt_insert_point(&c, 2 * kHigh, 2 * kHigh), -1);
  EXPECT_EQ(c.anomaly_count, 1u);
  EXPECT_EQ(OpacityCutCdt_triangle_count(&c), tris);
  OpacityCutCdt_insert_constraint(&c, p, -1, 1, 1);
  EXPECT_EQ(c.anomaly_count, 1u);
  EXPECT_EQ(Validate(c), "");
}

TEST(OpacityCdtKernel, PointOnAnEdgeSplitsItKeepingKindAndWinding) {
  OpacityCutCdt c = Enclosed();
  const int32_t a = OpacityCutCdt_insert_point(&c, 0, 0), b = OpacityCutCdt_insert_point(&c, 1000, 0);
  OpacityCutCdt_insert_point(&c, 500, 700);
  OpacityCutCdt_insert_point(&c, 500, -700);
  OpacityCutCdt_insert_constraint(&c, a, b, 5, 3);
  // (400, 0) lies exactly on the constrained edge. Both halves inherit kind 3 and, in the
  // direction a -> b, winding 5; the twins hold -5.
  const int32_t m = OpacityCutCdt_insert_point(&c, 400, 0);
  for (auto [u, v] : {std::pair{a, m}, std::pair{m, b}}) {
    const Marked e = Edge(c, u, v);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.twin_kind, 3);
    EXPECT_EQ(e.winding, 5);
    EXPECT_EQ(e.twin_winding, -5);
  }
  EXPECT_FALSE(Edge(c, a, b).found);
  EXPECT_EQ(Validate(c), "");
}

TEST(OpacityCdtKernel, ConstraintThroughAVertexIsSplitThere) {
  OpacityCutCdt c = Enclosed();
  const int32_t a = OpacityCutCdt_insert_point(&c, 100, 100);
  const int32_t m = OpacityCutCdt_insert_point(&c, 200, 200);
  const int32_t b = OpacityCutCdt_insert_point(&c, 300, 300);
  // Points around the line so that a - b is no edge to start with.
  OpacityCutCdt_insert_point(&c, 150, 260);
  OpacityCutCdt_insert_point(&c, 250, 130);
  OpacityCutCdt_insert_point(&c, 240, 330);
  // The vertex at (200, 200) lies exactly on the line, so no single edge can join a and b. The
  // constraint becomes two edges that both carry its kind and winding.
  OpacityCutCdt_insert_constraint(&c, a, b, 1, 1);
  for (auto [u, v] : {std::pair{a, m}, std::pair{m, b}}) {
    const Marked e = Edge(c, u, v);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.twin_kind, 1);
    EXPECT_EQ(e.winding, 1);
    EXPECT_EQ(e.twin_winding, -1);
  }
  EXPECT_EQ(Validate(c), "");
  EXPECT_EQ(c.anomaly_count, 0u);
}

TEST(OpacityCdtKernel, CrossingConstraintsMeetAtTheRoundedIntersection) {
  OpacityCutCdt c = Enclosed();
  // The first line is y = 1.001x and the second x + y = 1000. They meet at about (499.75, 500.25),
  // and both coordinates round to 500. The crossing adds one vertex to the three corners and four
  // points, which makes 8.
  const int32_t a = OpacityCutCdt_insert_point(&c, 0, 0), b = OpacityCutCdt_insert_point(&c, 1000, 1001);
  const int32_t d = OpacityCutCdt_insert_point(&c, 0, 1000), e = OpacityCutCdt_insert_point(&c, 1000, 0);
  OpacityCutCdt_insert_constraint(&c, a, b, 1, 1);
  OpacityCutCdt_insert_constraint(&c, d, e, 3, 2);
  // The lines meet at (500000/999.., ...) = (500.25.., 500.25..): rounded to (500, 500).
  const int32_t x = VertexAt(c, 500, 500);
  ASSERT_GE(x, 0);
  EXPECT_EQ(c.x.size(), 8u);
  struct Want {
    int32_t u, v;
    uint8_t kind;
    int32_t winding;
  };
  // The rounded vertex lies on the second line but not on the first, so a - b is bent a little
  // there. Both halves of each constraint keep its own kind and winding.
  for (const Want& w : {Want{a, x, 1, 1}, Want{x, b, 1, 1}, Want{d, x, 2, 3}, Want{x, e, 2, 3}}) {
    const Marked m = Edge(c, w.u, w.v);
    ASSERT_TRUE(m.found) << w.u << " " << w.v;
    EXPECT_EQ(m.kind, w.kind);
    EXPECT_EQ(m.twin_kind, w.kind);
    EXPECT_EQ(m.winding, w.winding);
    EXPECT_EQ(m.twin_winding, -w.winding);
  }
  EXPECT_EQ(Validate(c), "");
  EXPECT_EQ(c.anomaly_count, 0u);
}

TEST(OpacityCdtKernel, KindsAndWindingsCombineAsMarked) {
  struct Step {
    bool reversed;
    int32_t w;
    uint8_t kind;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint8_t kind;
    int32_t winding;
  };
  const Case cases[] = {
      {"+1 from both sides", {{false, 1, 1}, {true, 1, 1}}, 1, 0},
      {"kind 2 after kind 1 keeps 1", {{false, 1, 1}, {false, 1, 2}}, 1, 2},
      {"kind 1 over kind 3 gives 1", {{false, 1, 3}, {false, 0, 1}}, 1, 1},
      {"kind 2 over kind 3 keeps 3", {{false, 1, 3}, {false, 1, 2}}, 3, 2},
      {"windings stop at +100", {{false, 60, 1}, {false, 60, 1}}, 1, 100},
      {"and at -100", {{true, 70, 1}, {true, 70, 1}, {false, 5, 1}}, 1, -95},
  };
  for (const Case& k : cases) {
    OpacityCutCdt c = Enclosed();
    const int32_t a = OpacityCutCdt_insert_point(&c, 10, 10), b = OpacityCutCdt_insert_point(&c, 900, 40);
    OpacityCutCdt_insert_point(&c, 400, 500);
    OpacityCutCdt_insert_point(&c, 500, -500);
    // Steps are applied in order and the clamp acts after each one. In the last case two reversed
    // 70s stop at -100 and adding 5 gives -95; clamping only the final sum of -135 would give
    // -100.
    for (const Step& s : k.steps) OpacityCutCdt_insert_constraint(&c, s.reversed ? b : a, s.reversed ? a : b, s.w, s.kind);
    const Marked m = Edge(c, a, b);
    ASSERT_TRUE(m.found) << k.name;
    EXPECT_EQ(m.kind, k.kind) << k.name;
    EXPECT_EQ(m.twin_kind, k.kind) << k.name;
    EXPECT_EQ(m.winding, k.winding) << k.name;
    EXPECT_EQ(m.twin_winding, std::clamp(-k.winding, -100, 100)) << k.name;
  }
  // The clamp works per side: +100 on one side after 2 x 60 leaves -100 on
  // the other, and one more -10 from the far side gives 90 / -100 + 10.
  OpacityCutCdt c = Enclosed();
  const int32_t a = OpacityCutCdt_insert_point(&c, 10, 10), b = OpacityCutCdt_insert_point(&c, 900, 40);
  OpacityCutCdt_insert_constraint(&c, a, b, 60, 1);
  OpacityCutCdt_insert_constraint(&c, a, b, 60, 1);
  OpacityCutCdt_insert_constraint(&c, b, a, 10, 1);
  const Marked m = Edge(c, a, b);
  EXPECT_EQ(m.winding, 90);
  EXPECT_EQ(m.twin_winding, -90);
}

TEST(OpacityCdtKernel, ExhaustedConstraintBudgetLeavesAValidTriangulation) {
  // 5000 vertices on one line: the constraint over all of them needs more
  // than the 4096 items one insertion may take. What was marked stays
  // marked, and the mesh stays valid and Delaunay.
  OpacityCutCdt c = Enclosed();
  std::vector<int32_t> v;
  // Points (10i, 7i) are exactly collinear in whole numbers, so the 4999 short edges between
  // neighbours all lie on the constraint.
  for (int i = 0; i < 5000; ++i) v.push_back(OpacityCutCdt_insert_point(&c, 10.0 * i, 7.0 * i));
  OpacityCutCdt_insert_point(&c, 20000, 30000);
  OpacityCutCdt_insert_point(&c, 30000, 10000);
  OpacityCutCdt_insert_constraint(&c, v.front(), v.back(), 1, 1);
  EXPECT_EQ(Validate(c), "");
  EXPECT_EQ(NonDelaunayEdges(c), 0);
  int marked = 0;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    const Marked m = Edge(c, v[i], v[i + 1]);
    ASSERT_TRUE(m.found);
    // Marked edges are counted, not expected one by one, since the budget decides how far the
    // insert gets. The bounds require real progress and an unfinished rest.
    marked += m.kind == 1;
    EXPECT_EQ(m.kind, m.twin_kind);
  }
  EXPECT_GT(marked, 1000);
  EXPECT_LT(marked, 4999);
  EXPECT_FALSE(c.constraint_stack.empty()) << "the rest waits on the stack";
}

TEST(OpacityCdtKernel, TrianglesAroundAVertexCoverItsFan) {
  OpacityCutCdt c = Enclosed();
  std::mt19937_64 rng(7);
  // A repeated random point returns the vertex already there, so the loop below runs over the real
  // vertex count and not over 3 + 200.
  for (int i = 0; i < 200; ++i) OpacityCutCdt_insert_point(&c, double(rng() % 1000), double(rng() % 1000));
  for (int32_t p = 3; p < int32_t(c.x.size()); ++p) {
    std::vector<int32_t> around;
    OpacityCutCdt_triangles_around(&c, p, &around);
    std::vector<int32_t> want;
    // The scan visits triangles in rising order, so this list is sorted already and only the other
    // needs sorting. A triangle listed twice would make the vectors differ.
    for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&c); ++t)
      for (int k = 0; k < 3; ++k)
        if (c.triangles[3 * size_t(t) + k] == p) want.push_back(t);
    std::sort(around.begin(), around.end());
    EXPECT_EQ(around, want) << p;
  }
}

// Points and constraints of one property run, and what to check.
struct Input {
  std::vector<std::pair<double, double>> points;
  std::vector<std::pair<int32_t, int32_t>> constraints;  // indices into points
};

struct Built {
  OpacityCutCdt cdt;
  std::vector<int32_t> vertex;  // of each input point
};

Built Build(const Input& in) {
  Built b{Enclosed(), {}};
  for (auto [x, y] : in.points) b.vertex.push_back(OpacityCutCdt_insert_point(&b.cdt, x, y));
  int32_t w = 1;
  for (auto [i, j] : in.constraints) {
    // The windings cycle through 1 to 5 and the kinds with them: 1 gives kind 2, 2 gives 3, 3
    // gives 1, 4 gives 2 and 5 gives 3. Kind 0 is never passed, because it stands for a free edge.
    OpacityCutCdt_insert_constraint(&b.cdt, b.vertex[size_t(i)], b.vertex[size_t(j)], w, uint8_t(1 + (w % 3)));
    w = w % 5 + 1;
  }
  return b;
}

// Whether a chain of constrained edges joins a to b, each vertex on it
// within `slack` frame units of the segment a - b.
bool ConstrainedChain(const OpacityCutCdt& c, int32_t a, int32_t b, double slack) {
  const double ax = c.x[a], ay = c.y[a], bx = c.x[b], by = c.y[b];
  const double L = std::hypot(bx - ax, by - ay);
  auto near = [&](int32_t v) {
    // t is the position along a - b, 0 at a and 1 at b, and d the distance from the line. The
    // slack is in frame units, so it is divided by L for t. It is needed because rounded crossings
    // move the chain off the straight segment. The two ends must differ, or L is 0.
    const double t = ((c.x[v] - ax) * (bx - ax) + (c.y[v] - ay) * (by - ay)) / (L * L);
    const double d = std::fabs((c.x[v] - ax) * (by - ay) - (c.y[v] - ay) * (bx - ax)) / L;
    return t > -slack / L && t < 1 + slack / L && d <= slack;
  };
  // Each half-edge adds one direction. A constraint is marked on both sides, so interior edges can
  // be walked both ways.
  std::vector<std::vector<int32_t>> adj(c.x.size());
  for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&c); ++t)
    for (int k = 0; k < 3; ++k)
      if (c.kind[3 * size_t(t) + k]) adj[c.triangles[3 * size_t(t) + k]].push_back(c.triangles[3 * size_t(t) + (k + 1) % 3]);
  std::vector<uint8_t> seen(c.x.size(), 0);
  std::vector<int32_t> stack{a};
  seen[a] = 1;
  while (!stack.empty()) {
    const int32_t v = stack.back();
    stack.pop_back();
    if (v == b) return true;
    // A vertex is marked as seen when pushed, so it enters the stack once and the search ends even
    // where constraints form loops.
    for (int32_t u : adj[v])
      if (!seen[u] && near(u)) seen[u] = 1, stack.push_back(u);
  }
  return false;
}

#if BRIM_TEST_CGAL
// The peer's constrained Delaunay triangulation of our vertices and our
// constrained edges (exact predicates and constructions), as index pairs.
std::set<std::pair<int32_t, int32_t>> PeerEdges(const OpacityCutCdt& c) {
  using K = CGAL::Exact_predicates_exact_constructions_kernel;
  using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
  Cdt peer;
  std::vector<Cdt::Vertex_handle> handle(c.x.size());
  std::map<Cdt::Vertex_handle, int32_t> index;
  for (size_t i = 0; i < c.x.size(); ++i) {
    if (c.vertex_triangle[i] < 0) continue;
    handle[i] = peer.insert(K::Point_2(c.x[i], c.y[i]));
    index[handle[i]] = int32_t(i);
  }
  for (int32_t t = 0; t < OpacityCutCdt_triangle_count(&c); ++t)
    for (int k = 0; k < 3; ++k) {
      const int32_t a = c.triangles[3 * size_t(t) + k], b = c.triangles[3 * size_t(t) + (k + 1) % 3];
      if (c.kind[3 * size_t(t) + k] && a < b) peer.insert_constraint(handle[a], handle[b]);
    }
  std::set<std::pair<int32_t, int32_t>> e;
  for (auto it = peer.finite_edges_begin(); it != peer.finite_edges_end(); ++it) {
    // CGAL names an edge by a face and the vertex opposite to it, so its ends are the other two
    // vertices, clockwise and counter-clockwise from that one.
    const int32_t a = index[it->first->vertex(peer.cw(it->second))], b = index[it->first->vertex(peer.ccw(it->second))];
    e.insert({std::min(a, b), std::max(a, b)});
  }
  return e;
}
#endif

TEST(OpacityCdtProperty, RandomPointsAndCrossingConstraints) {
  std::mt19937_64 rng(20260101);
  Input in;
  std::set<std::pair<int64_t, int64_t>> used;
  while (in.points.size() < 10000) {
    const int64_t x = int64_t(rng() % 1048576), y = int64_t(rng() % 1048576);
    if (used.insert({x, y}).second) in.points.push_back({double(x), double(y)});
  }
  // Constraints join points up to an eighth of the frame apart, so they
  // cross one another often but not everywhere.
  while (in.constraints.size() < 1000) {
    const int32_t i = int32_t(rng() % in.points.size()), j = int32_t(rng() % in.points.size());
    const double d = std::hypot(in.points[i].first - in.points[j].first, in.points[i].second - in.points[j].second);
    if (i != j && d < 131072) in.constraints.push_back({i, j});
  }
  Built b = Build(in);
  const OpacityCutCdt& c = b.cdt;
  ASSERT_EQ(Validate(c), "");
  EXPECT_EQ(c.anomaly_count, 0u);
  EXPECT_EQ(NonDelaunayEdges(c), 0);
  // Past the input points and the three corners, at least 101 vertices must come from crossings.
  EXPECT_GT(c.x.size(), in.points.size() + 3 + 100) << "the constraints cross";
  int64_t chains = 0;
  for (auto [i, j] : in.constraints) chains += ConstrainedChain(c, b.vertex[size_t(i)], b.vertex[size_t(j)], 64.0);
  EXPECT_EQ(chains, int64_t(in.constraints.size()));
#if BRIM_TEST_CGAL
  // The edge sets can be compared because random points hardly ever put four on an empty circle.
  // The grid test below does no such comparison: a cocircular square may be cut along either
  // diagonal.
  EXPECT_TRUE(Edges(c) == PeerEdges(c));
#endif
}

TEST(OpacityCdtProperty, GridsAndCocircularSetsStayValid) {
  std::vector<Input> inputs(3);
  // A 64 x 64 grid: every cell's four corners are cocircular.
  for (int j = 0; j < 64; ++j)
    for (int i = 0; i < 64; ++i) inputs[0].points.push_back({1024.0 * i, 1024.0 * j});
  // Column i of row j has index 64j + i. The first constraint joins 0 to 4095, the main diagonal,
  // and so passes exactly through 62 other grid points.
  for (int i = 0; i < 60; ++i) inputs[0].constraints.push_back({i * 64 + (i % 7), (63 - i) * 64 + 63 - (i % 5)});
  // Every lattice point on a circle of radius 5525 (many of them).
  const int64_t R = 5525, cx = 524288, cy = 524288;
  for (int64_t x = -R; x <= R; ++x) {
    const int64_t y2 = R * R - x * x;
    // The root is rounded and then checked in whole numbers, so only true lattice points pass. y =
    // 0 adds one point instead of the same one twice.
    const int64_t y = int64_t(std::llround(std::sqrt(double(y2))));
    if (y * y != y2) continue;
    inputs[1].points.push_back({double(cx + x), double(cy + y)});
    if (y) inputs[1].points.push_back({double(cx + x), double(cy - y)});
  }
  ASSERT_GT(inputs[1].points.size(), 50u);
  // Taken before the centre is pushed, so ring is both the number of circle points and the index
  // of the centre that each spoke ends at.
  const int32_t ring = int32_t(inputs[1].points.size());
  inputs[1].points.push_back({double(cx), double(cy)});
  for (int32_t i = 0; i < ring; i += 3) inputs[1].constraints.push_back({i, ring});
  // Collinear runs along both axes and a diagonal.
  for (int i = 0; i < 200; ++i) {
    inputs[2].points.push_back({1000.0 + 37 * i, 5000});
    inputs[2].points.push_back({5000, 1000.0 + 37 * i});
    inputs[2].points.push_back({1000.0 + 37 * i, 1000.0 + 37 * i});
  }
  // Three points are pushed per step, so 0, 3, 6 and so on are the horizontal run, and 597 is its
  // step 199. The three long constraints pass through 198 points each and all meet at (5000,
  // 5000), which no input point occupies. Index 400 is step 133 of the vertical run.
  inputs[2].constraints = {{0, 597}, {1, 598}, {2, 599}, {3, 400}};
  for (size_t n = 0; n < inputs.size(); ++n) {
    Built b = Build(inputs[n]);
    EXPECT_EQ(Validate(b.cdt), "") << n;
    EXPECT_EQ(NonDelaunayEdges(b.cdt), 0) << n;
    EXPECT_EQ(b.cdt.anomaly_count, 0u) << n;
    for (auto [i, j] : inputs[n].constraints)
      EXPECT_TRUE(ConstrainedChain(b.cdt, b.vertex[size_t(i)], b.vertex[size_t(j)], 64.0)) << n << ": " << i << "-" << j;
  }
}

}  // namespace
}  // namespace brim
