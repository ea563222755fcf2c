// The residual cancellation on hand-built lattices over a flat grid whose
// vertices sit at integer lattice points: every translation is the
// difference of its endpoints' points, so a clean lattice is known in
// closed form and a perturbed edge leaves residuals whose cure is known.
// A hook recomputes every residual after each accepted move and checks
// the context's copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_cancel/quad_cancel.h"
#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim {
namespace {

struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~EnvScope() { unsetenv(name); }
};

struct Grid {
  QuadCarrier carrier;
  QuadLattice lattice;
  uint32_t n = 0;
  uint32_t id(uint32_t i, uint32_t j) const { return i + n * j; }
};

// An n x n vertex grid, each cell split along its rising diagonal into two
// counter-clockwise triangles; all rotations 0, so a corner vector is the
// lattice step along its half-edge.
Grid MakeGrid(uint32_t n) {
  Grid g;
  g.n = n;
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) g.carrier.positions.insert(g.carrier.positions.end(), {float(i), float(j), 0.0f});
  for (uint32_t j = 0; j + 1 < n; ++j) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const uint32_t a = g.id(i, j), b = a + 1, c = a + n + 1, d = a + n;
      g.carrier.corners.insert(g.carrier.corners.end(), {a, b, c, a, c, d});
    }
  }
  g.carrier.corner_flags.assign(g.carrier.corners.size(), 0);
  g.carrier.vertex_flags.assign(n * n, 0);
  QuadCarrier_build_twins(g.carrier.corners, n * n, &g.carrier.twins);
  // Edges from twins: the first corner of each undirected edge makes it.
  QuadLattice& l = g.lattice;
  const uint32_t corners = static_cast<uint32_t>(g.carrier.corners.size());
  l.corner_edges.assign(corners, 0);
  l.corner_signs.assign(corners, 1);
  l.corner_rotations.assign(corners, 0);
  for (uint32_t c = 0; c < corners; ++c) {
    const int32_t t = g.carrier.twins[c];
    if (t >= 0 && static_cast<uint32_t>(t) < c) {
      l.corner_edges[c] = l.corner_edges[t];
    } else {
      const uint32_t a = g.carrier.corners[c], b = g.carrier.corners[QuadCarrier_next_corner(c)];
      l.corner_edges[c] = static_cast<uint32_t>(l.edge_endpoints.size() / 2);
      l.edge_endpoints.push_back(std::min(a, b));
      l.edge_endpoints.push_back(std::max(a, b));
    }
    const uint32_t e = l.corner_edges[c];
    l.corner_signs[c] = g.carrier.corners[c] == l.edge_endpoints[2 * e] ? 1 : 255;
  }
  const uint32_t edges = QuadLattice_edge_count(&l);
  l.edge_flags.assign(edges, 0);
  l.edge_zero_marks.assign(edges, 0);
  l.edge_axis_flags.assign(edges, 0);
  l.edge_rotations.assign(edges, 0);
  l.singular_flags.assign(corners / 3, 0);
  l.edge_translations.assign(edges, 0);
  return g;
}

// Translations from integer lattice points (x, y) per vertex.
void SetPoints(Grid* g, const std::vector<std::pair<int32_t, int32_t>>& pts) {
  QuadLattice& l = g->lattice;
  for (uint32_t e = 0; e < QuadLattice_edge_count(&l); ++e) {
    const auto& a = pts[l.edge_endpoints[2 * e]];
    const auto& b = pts[l.edge_endpoints[2 * e + 1]];
    l.edge_translations[e] = QuadLattice_pack(b.first - a.first, b.second - a.second);
  }
}

std::vector<std::pair<int32_t, int32_t>> GridPoints(uint32_t n) {
  std::vector<std::pair<int32_t, int32_t>> p;
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) p.push_back({int32_t(i), int32_t(j)});
  return p;
}

uint32_t EdgeOf(const Grid& g, uint32_t a, uint32_t b) {
  for (uint32_t e = 0; e < QuadLattice_edge_count(&g.lattice); ++e) {
    if (g.lattice.edge_endpoints[2 * e] == std::min(a, b) && g.lattice.edge_endpoints[2 * e + 1] == std::max(a, b))
      return e;
  }
  ADD_FAILURE() << "no edge " << a << " " << b;
  return 0;
}

void Perturb(Grid* g, uint32_t e, int32_t x, int32_t y) {
  uint64_t& t = g->lattice.edge_translations[e];
  t = QuadLattice_pack(QuadLattice_u(t) + x, QuadLattice_v(t) + y);
}

uint32_t Residuals(const QuadLattice& l) {
  uint32_t n = 0;
  for (uint32_t f = 0; f < l.singular_flags.size(); ++f) n += !l.singular_flags[f] && QuadLattice_triangle_residual(&l, f) != 0;
  return n;
}

// The residual invariant checked after every accepted move, plus a record
// of the relaxation bits the move ran under.
struct Invariant {
  uint32_t moves = 0, mismatches = 0;
  std::vector<int32_t> relaxc_seen;
};
void CheckResiduals(const QuadCancelContext* ctx, void* user) {
  auto* inv = static_cast<Invariant*>(user);
  ++inv->moves;
  inv->relaxc_seen.push_back(ctx->relaxc);
  for (uint32_t f = 0; f < ctx->triangle_count; ++f) {
    const uint64_t r = ctx->lattice->singular_flags[f] ? 0 : QuadLattice_triangle_residual(ctx->lattice, f);
    if (r != ctx->residuals[f]) ++inv->mismatches;
  }
}

void ExpectCleanAreas(const QuadLattice& l) {
  for (uint32_t f = 0; f < l.singular_flags.size(); ++f) {
    if (l.singular_flags[f] || QuadLattice_triangle_residual(&l, f) != 0) continue;
    const int32_t a = QuadLattice_triangle_area2(&l, f);
    EXPECT_TRUE(a == 0 || a == 1) << "triangle " << f << " area " << a;
  }
}

void ExpectEdgeRule(const QuadLattice& l, int32_t relaxc) {
  for (uint32_t e = 0; e < QuadLattice_edge_count(&l); ++e) {
    if (l.edge_zero_marks[e]) continue;
    EXPECT_TRUE(QuadCancel_edge_rule(&l, e, l.edge_translations[e], relaxc)) << "edge " << e;
  }
}

TEST(QuadCancelRules, CarriedValueTable) {
  struct Case {
    int32_t x, y, cx, cy;
  } cases[] = {{1, 0, 1, 0}, {1, 1, 1, 1}, {-1, 1, -1, 1}, {2, 1, 1, 0}, {1, 2, 0, 1},
               {-2, -1, -1, 0}, {0, -2, 0, -1}, {-3, 3, -1, 0}, {2, 2, 1, 0}};
  for (const Case& k : cases) {
    const uint64_t c = QuadCancel_carried_value(QuadLattice_pack(k.x, k.y));
    EXPECT_EQ(QuadLattice_u(c), k.cx) << k.x << "," << k.y;
    EXPECT_EQ(QuadLattice_v(c), k.cy) << k.x << "," << k.y;
  }
}

TEST(QuadCancelRules, EdgeRuleAndAreaTestBits) {
  Grid g = MakeGrid(2);
  QuadLattice& l = g.lattice;
  l.edge_flags[0] = 1;
  l.edge_axis_flags[0] = 0;  // a feature edge along its first axis: y must stay 0
  EXPECT_TRUE(QuadCancel_edge_rule(&l, 0, QuadLattice_pack(1, 0), 0));
  EXPECT_FALSE(QuadCancel_edge_rule(&l, 0, QuadLattice_pack(1, 1), 0));
  EXPECT_TRUE(QuadCancel_edge_rule(&l, 0, QuadLattice_pack(1, 1), kQuadRelaxOffAxis));
  l.edge_axis_flags[0] = 1;
  EXPECT_TRUE(QuadCancel_edge_rule(&l, 0, QuadLattice_pack(0, -1), 0));
  EXPECT_FALSE(QuadCancel_edge_rule(&l, 0, QuadLattice_pack(1, 0), 0));
  EXPECT_FALSE(QuadCancel_edge_rule(&l, 1, QuadLattice_pack(2, 0), 0));
  EXPECT_TRUE(QuadCancel_edge_rule(&l, 1, QuadLattice_pack(2, 0), kQuadRelaxTwo));
  EXPECT_FALSE(QuadCancel_edge_rule(&l, 1, QuadLattice_pack(-3, 0), kQuadRelaxTwo));
  EXPECT_FALSE(QuadCancel_edge_rule(&l, 1, QuadLattice_pack(INT32_MIN, 0), kQuadRelaxTwo));
  l.edge_zero_marks[1] = 1;
  EXPECT_FALSE(QuadCancel_edge_rule(&l, 1, 0, 15));
  struct Case {
    int32_t area, relaxc;
    bool pass;
  } cases[] = {{0, 0, true}, {1, 0, true}, {2, 0, false}, {-1, 0, false}, {-5, kQuadRelaxNoArea, true},
               {7, kQuadRelaxAnyArea, true}, {-1, kQuadRelaxAnyArea, false}, {2, kQuadRelaxSoft, true}};
  for (const Case& k : cases) EXPECT_EQ(QuadCancel_area_passes(k.area, k.relaxc), k.pass) << k.area << " " << k.relaxc;
}

TEST(QuadCancelRun, CleanLatticeRunsOnlyTheFlipRepairs) {
  Grid g = MakeGrid(4);
  SetPoints(&g, GridPoints(4));
  const std::vector<uint64_t> before = g.lattice.edge_translations;
  EnvScope debug("QB_DEBUG", "1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(QuadCancel_run(&g.lattice, &g.carrier, false), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.lattice.edge_translations, before);
  EXPECT_NE(err.find("  cancel: setup "), std::string::npos);
  EXPECT_NE(err.find("residuals=0\n"), std::string::npos);
  EXPECT_NE(err.find("  cancel: fix_flips "), std::string::npos);
  EXPECT_NE(err.find("left=0\n"), std::string::npos);
  EXPECT_EQ(err.find("pass"), std::string::npos);
  EXPECT_EQ(err.find("leftover f="), std::string::npos);
  // Every cell is two half squares of doubled area 1.
  EXPECT_NE(err.find("  cancel: area2 before 18\n"), std::string::npos);
}

// The centre of a 3 x 3 grid one step to the right of its lattice point:
// two of its triangles have doubled area 2, none is flipped.
Grid ShiftedCentre(int32_t dx, int32_t dy) {
  Grid g = MakeGrid(3);
  auto pts = GridPoints(3);
  pts[4] = {1 + dx, 1 + dy};
  SetPoints(&g, pts);
  return g;
}

TEST(QuadCancelFlips, AreaTwoSteppedBackToHalfSquares) {
  Grid g = ShiftedCentre(1, 0);
  Grid clean = ShiftedCentre(0, 0);
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
  ctx.relaxc = 0;
  EXPECT_EQ(QuadLattice_triangle_area2(&g.lattice, 1), 2);
  // (1, 0) and (0, 1) come first and fail; (-1, 0) restores the grid.
  EXPECT_FALSE(QuadCancel_try_vertex_step(&ctx, 4, QuadLattice_pack(1, 0)));
  EXPECT_EQ(g.lattice.edge_translations, ShiftedCentre(1, 0).lattice.edge_translations);
  EXPECT_TRUE(QuadCancel_try_vertex_step(&ctx, 4, QuadLattice_pack(-1, 0)));
  EXPECT_EQ(g.lattice.edge_translations, clean.lattice.edge_translations);

  // The sweep finds a repair on its own, touching no residual.
  Grid h = ShiftedCentre(1, 0);
  QuadCancelContext hc;
  QuadCancel_setup(&hc, &h.lattice, &h.carrier);
  hc.relaxc = 0;
  Invariant inv;
  hc.hook = &CheckResiduals;
  hc.hook_user = &inv;
  EXPECT_GE(QuadCancel_fix_flips(&hc, 4), 1u);
  EXPECT_EQ(inv.mismatches, 0u);
  EXPECT_EQ(Residuals(h.lattice), 0u);
  ExpectCleanAreas(h.lattice);
  ExpectEdgeRule(h.lattice, 0);
}

TEST(QuadCancelFlips, EqualPenaltyIsRejected) {
  // With components up to 2 allowed, stepping the shifted centre by (0, 1)
  // passes the edge rule but keeps the penalty at 4.
  Grid g = ShiftedCentre(1, 0);
  const std::vector<uint64_t> before = g.lattice.edge_translations;
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
  ctx.relaxc = kQuadRelaxTwo;
  EXPECT_FALSE(QuadCancel_try_vertex_step(&ctx, 4, QuadLattice_pack(0, 1)));
  EXPECT_EQ(g.lattice.edge_translations, before);
}

TEST(QuadCancelFlips, ZeroMarkedEdgeRejectsTheWholeStep) {
  Grid g = ShiftedCentre(1, 0);
  const uint32_t marked = EdgeOf(g, 4, 5);
  g.lattice.edge_zero_marks[marked] = 1;
  const std::vector<uint64_t> before = g.lattice.edge_translations;
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
  ctx.relaxc = 0;
  EXPECT_FALSE(QuadCancel_try_vertex_step(&ctx, 4, QuadLattice_pack(-1, 0)));
  EXPECT_EQ(g.lattice.edge_translations, before);
  QuadCancel_fix_flips(&ctx, 4);
  EXPECT_EQ(g.lattice.edge_translations[marked], before[marked]);
}

TEST(QuadCancelFlips, RelaxcBitZeroAllowsComponentTwo) {
  // Centre at (0, 2): the step (1, 0) lowers its penalty from 10 to 4 but
  // leaves an edge with a component of 2.
  for (int32_t relaxc : {0, kQuadRelaxTwo}) {
    Grid g = ShiftedCentre(-1, 1);
    QuadCancelContext ctx;
    QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
    ctx.relaxc = relaxc;
    const bool moved = QuadCancel_try_vertex_step(&ctx, 4, QuadLattice_pack(1, 0));
    EXPECT_EQ(moved, relaxc != 0);
    int64_t largest = 0;
    for (uint64_t t : g.lattice.edge_translations)
      largest = std::max<int64_t>(largest, std::max(std::llabs(QuadLattice_u(t)), std::llabs(QuadLattice_v(t))));
    EXPECT_EQ(largest, 2) << relaxc;
  }
}

// A perturbed interior edge: its two triangles hold opposite residuals
// that one carried unit cancels.
TEST(QuadCancelSearch, ModeZeroCancelsAnAdjacentPair) {
  Grid g = MakeGrid(4);
  SetPoints(&g, GridPoints(4));
  const Grid clean = g;
  const uint32_t e = EdgeOf(g, g.id(1, 1), g.id(2, 2));
  Perturb(&g, e, 1, 0);
  EXPECT_EQ(Residuals(g.lattice), 2u);
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
  ctx.relaxc = 0;
  Invariant inv;
  ctx.hook = &CheckResiduals;
  ctx.hook_user = &inv;
  EXPECT_EQ(QuadCancel_multi_pass(&ctx, 0), 1u);
  EXPECT_EQ(inv.mismatches, 0u);
  EXPECT_EQ(Residuals(g.lattice), 0u);
  EXPECT_EQ(QuadCancel_residual_count(&ctx), 0u);
  EXPECT_EQ(g.lattice.edge_translations, clean.lattice.edge_translations);
}

TEST(QuadCancelSearch, ResidualLeavesThroughTheBoundary) {
  Grid g = MakeGrid(3);
  SetPoints(&g, GridPoints(3));
  const Grid clean = g;
  Perturb(&g, EdgeOf(g, 0, 1), 0, 1);
  EXPECT_EQ(Residuals(g.lattice), 1u);
  Invariant inv;
  QuadCancel_run(&g.lattice, &g.carrier, false, &CheckResiduals, &inv);
  EXPECT_EQ(inv.mismatches, 0u);
  EXPECT_GE(inv.moves, 1u);
  EXPECT_EQ(Residuals(g.lattice), 0u);
  EXPECT_EQ(g.lattice.edge_translations, clean.lattice.edge_translations);
}

TEST(QuadCancelSearch, PartialRootKeepsTheRest) {
  // (2, 1) on a boundary triangle travels as (1, 0); the root keeps (1, 1)
  // for a later call.
  Grid g = MakeGrid(3);
  SetPoints(&g, GridPoints(3));
  const uint32_t e = EdgeOf(g, 0, 1);
  Perturb(&g, e, 2, 1);
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
  ctx.relaxc = 0;
  const uint64_t r0 = ctx.residuals[0];
  ASSERT_NE(r0, 0u);
  const int32_t sx = QuadLattice_u(r0) > 0 ? 1 : -1, sy = QuadLattice_v(r0) > 0 ? 1 : -1;
  ASSERT_EQ(std::abs(QuadLattice_u(r0)), 2);
  ASSERT_EQ(std::abs(QuadLattice_v(r0)), 1);
  Invariant inv;
  ctx.hook = &CheckResiduals;
  ctx.hook_user = &inv;
  const uint32_t moved = QuadCancel_multi_pass(&ctx, 0);
  EXPECT_EQ(inv.mismatches, 0u);
  if (moved > 0) {
    EXPECT_EQ(ctx.residuals[0], QuadLattice_pack(sx, sy));
  }
  // More calls carry the rest: the residual count never grows.
  uint32_t last = QuadCancel_residual_count(&ctx);
  for (int k = 0; k < 4; ++k) {
    QuadCancel_multi_pass(&ctx, 1);
    EXPECT_LE(QuadCancel_residual_count(&ctx), last);
    last = QuadCancel_residual_count(&ctx);
  }
  EXPECT_EQ(inv.mismatches, 0u);
}

// One cell whose outer edges are zero-marked, holding (1, 0) in one
// triangle and (0, -1) in the other: only the diagonal can change, and
// only to a component of 2.
Grid SealedPair() {
  Grid g = MakeGrid(2);
  SetPoints(&g, GridPoints(2));
  Perturb(&g, EdgeOf(g, 0, 1), 1, 0);
  Perturb(&g, EdgeOf(g, 2, 3), 0, 1);
  for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0, 1}, {1, 3}, {2, 3}, {0, 2}})
    g.lattice.edge_zero_marks[EdgeOf(g, a, b)] = 1;
  return g;
}

TEST(QuadCancelSearch, AcceptanceByMode) {
  // Carried across the diagonal, (1, 0) meets (0, -1): mode 0 wants an
  // exact cancel and mode 1 a shorter sum; mode 2 merges the two units
  // into one diagonal residual.
  for (uint32_t mode = 0; mode < 3; ++mode) {
    Grid g = SealedPair();
    QuadCancelContext ctx;
    QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
    ctx.relaxc = kQuadRelaxTwo | kQuadRelaxNoArea;
    ASSERT_EQ(QuadCancel_residual_count(&ctx), 2u);
    Invariant inv;
    ctx.hook = &CheckResiduals;
    ctx.hook_user = &inv;
    const uint32_t moved = QuadCancel_multi_pass(&ctx, mode);
    EXPECT_EQ(inv.mismatches, 0u);
    EXPECT_EQ(moved, mode == 2 ? 1u : 0u) << mode;
    if (mode == 2) {
      EXPECT_EQ(ctx.residuals[0], 0u);
      EXPECT_EQ(ctx.residuals[1], QuadLattice_pack(1, -1));
    }
  }
}

TEST(QuadCancelRun, SoftPhaseRelaxesOnlyThisRun) {
  if (QuadCancel_relaxc() != 0) GTEST_SKIP() << "QB_RELAXC was set earlier in this process";
  {
    // Without QB_STRETCH nothing can move the sealed pair.
    Grid g = SealedPair();
    const std::vector<uint64_t> before = g.lattice.edge_translations;
    Invariant inv;
    EXPECT_EQ(QuadCancel_run(&g.lattice, &g.carrier, false, &CheckResiduals, &inv), 0u);
    EXPECT_EQ(g.lattice.edge_translations, before);
    EXPECT_EQ(inv.moves, 0u);
  }
  EnvScope stretch("QB_STRETCH", "");
  Grid g = SealedPair();
  Invariant inv;
  EXPECT_GE(QuadCancel_run(&g.lattice, &g.carrier, false, &CheckResiduals, &inv), 1u);
  EXPECT_EQ(inv.mismatches, 0u);
  ASSERT_FALSE(inv.relaxc_seen.empty());
  // The soft passes' moves ran under value | 9; the process value stays.
  EXPECT_EQ(inv.relaxc_seen.front(), kQuadRelaxSoft);
  EXPECT_EQ(QuadCancel_relaxc(), 0);
  EXPECT_LE(Residuals(g.lattice), 1u);
}

// Several residuals on a 6 x 6 grid, some edges sealed.
Grid Scattered(uint32_t seed) {
  Grid g = MakeGrid(6);
  SetPoints(&g, GridPoints(6));
  uint32_t s = seed * 2654435761u + 1;
  const uint32_t edges = QuadLattice_edge_count(&g.lattice);
  for (int k = 0; k < 8; ++k) {
    s = s * 1664525u + 1013904223u;
    const uint32_t e = (s >> 8) % edges;
    Perturb(&g, e, (s >> 4) & 1 ? 1 : -1, (s >> 5) & 1 ? 1 : 0);
    if ((s >> 6) % 5 == 0) g.lattice.edge_zero_marks[(e + 7) % edges] = 1;
  }
  return g;
}

TEST(QuadCancelRun, TwoThreadsEqualTheirSerialResults) {
  EnvScope stretch("QB_STRETCH", "");
  std::vector<Grid> serial, threaded;
  for (uint32_t seed : {3u, 11u}) {
    serial.push_back(Scattered(seed));
    threaded.push_back(Scattered(seed));
  }
  std::vector<uint32_t> serial_left;
  for (Grid& g : serial) {
    Invariant inv;
    const uint32_t start = Residuals(g.lattice);
    QuadCancel_run(&g.lattice, &g.carrier, false, &CheckResiduals, &inv);
    EXPECT_EQ(inv.mismatches, 0u);
    EXPECT_LE(Residuals(g.lattice), start);
    ExpectEdgeRule(g.lattice, QuadCancel_relaxc());
  }
  for (int round = 0; round < 4; ++round) {
    std::vector<Grid> copies = threaded;
    std::thread a([&] { QuadCancel_run(&copies[0].lattice, &copies[0].carrier, false); });
    std::thread b([&] { QuadCancel_run(&copies[1].lattice, &copies[1].carrier, false); });
    a.join();
    b.join();
    for (size_t k = 0; k < copies.size(); ++k)
      EXPECT_EQ(copies[k].lattice.edge_translations, serial[k].lattice.edge_translations) << round << " " << k;
  }
}

TEST(QuadCancelSearch, ZeroMarkedEdgesNeverChange) {
  Grid g = MakeGrid(5);
  SetPoints(&g, GridPoints(5));
  const uint32_t e = EdgeOf(g, g.id(2, 2), g.id(3, 3));
  Perturb(&g, e, 1, 0);
  Perturb(&g, EdgeOf(g, g.id(0, 1), g.id(1, 1)), 0, 1);
  for (uint32_t k = 0; k < QuadLattice_edge_count(&g.lattice); k += 3) g.lattice.edge_zero_marks[k] = 1;
  g.lattice.edge_zero_marks[e] = 1;
  const std::vector<uint64_t> before = g.lattice.edge_translations;
  const uint32_t residuals = Residuals(g.lattice);
  Invariant inv;
  EnvScope stretch("QB_STRETCH", "");
  QuadCancel_run(&g.lattice, &g.carrier, false, &CheckResiduals, &inv);
  EXPECT_EQ(inv.mismatches, 0u);
  for (uint32_t k = 0; k < before.size(); ++k) {
    if (g.lattice.edge_zero_marks[k]) {
      EXPECT_EQ(g.lattice.edge_translations[k], before[k]) << k;
    }
  }
  EXPECT_LE(Residuals(g.lattice), residuals);
}

TEST(QuadCancelSearch, LeftoverConsidersTheFirstSixtyFourResiduals) {
  // 70 isolated boundary residuals on a long strip; one leftover call
  // reaches only the first 64.
  const uint32_t cells = 70;
  QuadCarrier c;
  for (uint32_t i = 0; i <= cells; ++i) {
    c.positions.insert(c.positions.end(), {float(i), 0, 0});
    c.positions.insert(c.positions.end(), {float(i), 1, 0});
  }
  std::vector<std::pair<int32_t, int32_t>> pts;
  for (uint32_t i = 0; i <= cells; ++i) {
    pts.push_back({int32_t(i), 0});
    pts.push_back({int32_t(i), 1});
  }
  for (uint32_t i = 0; i < cells; ++i) {
    const uint32_t a = 2 * i, b = 2 * i + 2, cc = 2 * i + 3, d = 2 * i + 1;
    c.corners.insert(c.corners.end(), {a, b, cc, a, cc, d});
  }
  c.corner_flags.assign(c.corners.size(), 0);
  c.vertex_flags.assign(pts.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(pts.size()), &c.twins);
  Grid strip;
  strip.carrier = c;
  {
    QuadLattice& l = strip.lattice;
    const uint32_t corners = static_cast<uint32_t>(c.corners.size());
    l.corner_edges.assign(corners, 0);
    l.corner_signs.assign(corners, 1);
    l.corner_rotations.assign(corners, 0);
    for (uint32_t k = 0; k < corners; ++k) {
      const int32_t t = c.twins[k];
      if (t >= 0 && static_cast<uint32_t>(t) < k) {
        l.corner_edges[k] = l.corner_edges[t];
      } else {
        const uint32_t a = c.corners[k], b = c.corners[QuadCarrier_next_corner(k)];
        l.corner_edges[k] = static_cast<uint32_t>(l.edge_endpoints.size() / 2);
        l.edge_endpoints.push_back(std::min(a, b));
        l.edge_endpoints.push_back(std::max(a, b));
      }
      l.corner_signs[k] = c.corners[k] == l.edge_endpoints[2 * l.corner_edges[k]] ? 1 : 255;
    }
    const uint32_t edges = QuadLattice_edge_count(&l);
    l.edge_flags.assign(edges, 0);
    l.edge_zero_marks.assign(edges, 0);
    l.edge_axis_flags.assign(edges, 0);
    l.edge_rotations.assign(edges, 0);
    l.singular_flags.assign(corners / 3, 0);
    l.edge_translations.assign(edges, 0);
  }
  SetPoints(&strip, pts);
  for (uint32_t i = 0; i < cells; ++i) Perturb(&strip, EdgeOf(strip, 2 * i, 2 * i + 2), 0, 1);
  ASSERT_EQ(Residuals(strip.lattice), cells);
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, &strip.lattice, &strip.carrier);
  ctx.relaxc = 0;
  Invariant inv;
  ctx.hook = &CheckResiduals;
  ctx.hook_user = &inv;
  EXPECT_EQ(QuadCancel_leftover_pass(&ctx, 0), 64u);
  EXPECT_EQ(inv.mismatches, 0u);
  for (uint32_t i = 0; i < cells; ++i) EXPECT_EQ(ctx.residuals[2 * i] != 0, i >= 64) << i;
  EXPECT_EQ(QuadCancel_leftover_pass(&ctx, 0), 6u);
  EXPECT_EQ(QuadCancel_residual_count(&ctx), 0u);
}

// A residual on a zero-marked edge of a fully sealed grid: no search can
// move it. The soft search's stuck line needs more than 33,332 triangles
// (a state limit above 100,000), and the leftover lines list exactly the
// triangles of the last "left" figure.
TEST(QuadCancelRun, StuckLineOnlyOnLargeMeshes) {
  EnvScope debug("QB_DEBUG", "");
  EnvScope stretch("QB_STRETCH", "");
  for (uint32_t n : {129u, 131u}) {
    Grid g = MakeGrid(n);
    SetPoints(&g, GridPoints(n));
    Perturb(&g, EdgeOf(g, g.id(5, 5), g.id(6, 6)), 1, 0);
    g.lattice.edge_zero_marks.assign(g.lattice.edge_zero_marks.size(), 1);
    const uint32_t triangles = 2 * (n - 1) * (n - 1);
    testing::internal::CaptureStderr();
    QuadCancel_run(&g.lattice, &g.carrier, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("  stuck f=") != std::string::npos, triangles > 33332) << n;
    size_t lines = 0;
    for (size_t at = err.find("leftover f="); at != std::string::npos; at = err.find("leftover f=", at + 1)) ++lines;
    const size_t left = err.find("left=");
    ASSERT_NE(left, std::string::npos);
    EXPECT_EQ(std::stoul(err.substr(left + 5)), lines);
    EXPECT_EQ(lines, 2u);
  }
}

// Through the whole remesh: the residual count of the cancellation's
// report lines never grows from pass to pass and ends at most at its start.
TEST(QuadCancelRun, LeftNeverGrowsThroughTheRemesh) {
  const test::TriMesh shapes[] = {test::TriMesh_icosphere(4, 1.0f), test::TriMesh_icosphere(5, 1.0f)};
  const float spacing[] = {0.12f, 0.06f};
  for (int k = 0; k < 2; ++k) {
    Geometry input;
    Geometry_init(&input);
    test::Mesh_set(&input, shapes[k]);
    QuadRemeshOptions o;
    QuadRemesh_default_options(&o);
    o.edge_length = spacing[k];
    QuadRemeshResult r;
    std::string err;
    {
      EnvScope debug("QB_DEBUG", "");
      testing::internal::CaptureStderr();
      QuadRemesh_run(&r, &input, &o);
      err = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(r.status, 0u);
    QuadRemesh_free_result(&r);
    Geometry_free(&input);
    // One report per lattice pass.
    uint32_t runs = 0;
    for (size_t run = err.find("  cancel: setup "); run != std::string::npos; ++runs) {
      const size_t next = err.find("  cancel: setup ", run + 1);
      const std::string part = err.substr(run, next == std::string::npos ? std::string::npos : next - run);
      run = next;
      size_t at = part.find("residuals=");
      ASSERT_NE(at, std::string::npos);
      const unsigned long start = std::stoul(part.substr(at + 10));
      unsigned long last = start;
      for (at = part.find(" left ", at); at != std::string::npos; at = part.find(" left ", at + 1)) {
        const unsigned long left = std::stoul(part.substr(at + 6));
        EXPECT_LE(left, last) << k;
        last = left;
      }
      at = part.find("left=");
      ASSERT_NE(at, std::string::npos);
      EXPECT_LE(std::stoul(part.substr(at + 5)), last);
      EXPECT_LE(last, start);
      if (start > 0) {
        EXPECT_LT(last, start / 10 + 1) << k;
      }
    }
    EXPECT_GE(runs, 1u);
  }
}

// Own ctest process: the process value is read once.
TEST(QuadCancelFlips, RelaxcOneFromTheEnvironment) {
  setenv("QB_RELAXC", "1", 1);
  if (QuadCancel_relaxc() != 1) {
    unsetenv("QB_RELAXC");
    GTEST_SKIP() << "QB_RELAXC was read earlier in this process";
  }
  Grid g = ShiftedCentre(-1, 1);
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, &g.lattice, &g.carrier);
  EXPECT_EQ(ctx.relaxc, 1);
  EXPECT_TRUE(QuadCancel_try_vertex_step(&ctx, 4, QuadLattice_pack(1, 0)));
  unsetenv("QB_RELAXC");
  EXPECT_EQ(QuadCancel_relaxc(), 1);  // kept for the process
}

}  // namespace
}  // namespace brim
