// Hole loops and runs: the labels of loop edges, the runs they group into,
// the loops a hand-made band leaves, the junction thresholds of the loop
// points, first-found ties and the boundary step around a grid's border.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "carve2_strips_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_holes.h"

namespace brim::test {
namespace {

// Sign bit of a label: set, the low bits are a junction's vertex (7 | kJ); clear, the label is the
// rail 2 * chain + side, so chain 2 gives 4 on side 0 and 5 on side 1. No label is plain -1, which
// has the sign bit set too, so a test for -1 has to come before one for the bit.
constexpr int32_t kJ = static_cast<int32_t>(0x80000000u);

// A point on chain `chain`/`side` (chain -1: on junction `junction`, whose
// nearest chain is `near`), with an optional second chain.
Carve2LoopPoint Point(int32_t chain, uint8_t side, int32_t junction = -1, int32_t near = -1, int32_t chain2 = -1,
                      uint8_t side2 = 0) {
  // The fields are filled by position. A point on a chain is its own nearest chain, so `near`
  // counts only when `chain` is -1. Vertex and both arcs stay 0.
  return Carve2LoopPoint{0, chain, junction, chain >= 0 ? chain : near, chain2, side, side2, 0.0, 0.0};
}

// One ordered pair of neighbouring loop points and the label of the edge p -> q between them.
struct LabelCase {
  const char* name;
  Carve2LoopPoint p, q;
  int32_t label;
};

// Each expected rail label can be worked out as 2 * chain + side: the shared second chain 4 on
// side 1 gives 9, though the first chains 2 and 3 differ. The near-chain and second-chain cases
// come in both orders, since p and q pass through different branches. A matching chain is not
// enough: with the sides 0 and 1 the rails are 4 and 5, and the label is -1.
TEST(Carve2StripsLoops, LoopLabelFollowsEachOfItsBranches) {
  const Carve2LoopPoint none = Point(-1, 0);
  const LabelCase cases[] = {
      {"p without label", none, Point(2, 0), -1},
      {"q without label", Point(2, 0), none, -1},
      {"same junction", Point(-1, 0, 7), Point(-1, 0, 7), 7 | kJ},
      {"two junctions", Point(-1, 0, 7), Point(-1, 0, 8), -1},
      {"junction then its near chain", Point(-1, 1, 7, 2), Point(2, 1), 5},
      {"junction then its second chain", Point(-1, 1, 7, 2, 3, 0), Point(3, 0), 6},
      {"junction then another chain", Point(-1, 1, 7, 2), Point(3, 0), -1},
      {"junction's near chain on the other side", Point(-1, 0, 7, 2), Point(2, 1), -1},
      {"same rail", Point(2, 0), Point(2, 0), 4},
      {"p's rail is q's second", Point(2, 0), Point(3, 0, -1, -1, 2, 0), 4},
      {"q's rail is p's second", Point(2, 0, -1, -1, 3, 0), Point(3, 0), 6},
      {"shared second chain", Point(2, 0, -1, -1, 4, 1), Point(3, 0, -1, -1, 4, 1), 9},
      {"different seconds", Point(2, 0, -1, -1, 4, 1), Point(3, 0, -1, -1, 4, 0), -1},
      {"two rails of one chain", Point(2, 0), Point(2, 1), -1},
      {"chain then junction near it", Point(2, 1), Point(-1, 1, 7, 2), 5},
      {"chain then junction whose second it is", Point(3, 0), Point(-1, 1, 7, 2, 3, 0), 6},
      {"chain then unrelated junction", Point(3, 0), Point(-1, 1, 7, 2), -1},
  };
  for (const LabelCase& c : cases) EXPECT_EQ(Carve2_loop_label(&c.p, &c.q), c.label) << c.name;
}

// A hole set of hand-made loops.
void Loops(Carve2HoleSet* h, const std::vector<std::vector<Carve2LoopPoint>>& loops) {
  // One entry more than there are loops: loop k owns the points from loop_starts[k] up to
  // loop_starts[k + 1]. The array comes zeroed, which sets the first start. The set must be empty
  // on entry, as both counters are advanced from their current values; it then owns the arrays,
  // and Carve2HoleScope frees them.
  h->loop_starts = Carve2Strips_array<uint32_t>(loops.size() + 1);
  h->loop_capacity = static_cast<uint32_t>(loops.size() + 1);
  uint32_t total = 0;
  for (const auto& l : loops) total += static_cast<uint32_t>(l.size());
  h->points = Carve2Strips_array<Carve2LoopPoint>(total);
  h->point_capacity = total;
  for (const auto& l : loops) {
    for (const Carve2LoopPoint& p : l) h->points[h->point_count++] = p;
    h->loop_starts[++h->loop_count] = h->point_count;
  }
}

// An expected run. `first` is counted from the start of its own loop, and `count` is in points,
// not edges. A chain run has junction -1, a junction run has chain -1.
struct RunRow {
  uint32_t loop, first, count;
  int32_t chain, junction;
  uint8_t side, whole;
};

// Rows are compared by index, so they must be listed in the order the runs are found. A wrong
// count leaves only this helper, before any run past the end of `want` could be read.
void ExpectRuns(const Carve2HoleSet& h, const std::vector<RunRow>& want) {
  ASSERT_EQ(h.run_count, want.size());
  for (uint32_t r = 0; r < h.run_count; ++r) {
    const Carve2Run& g = h.runs[r];
    const RunRow& w = want[r];
    EXPECT_EQ(g.loop, w.loop) << r;
    EXPECT_EQ(g.first, w.first) << r;
    EXPECT_EQ(g.count, w.count) << r;
    EXPECT_EQ(g.chain, w.chain) << r;
    EXPECT_EQ(g.junction, w.junction) << r;
    EXPECT_EQ(g.side, w.side) << r;
    EXPECT_EQ(g.whole, w.whole) << r;
  }
}

// A whole run has as many edges as points: five points on rail 3 give count 5. The loop lying
// entirely on junction 9 and the loop of a single point add no run.
TEST(Carve2StripsLoops, OneRailLabelGivesOneWholeRunAndAJunctionLoopNone) {
  Carve2HoleScope s;
  const Carve2LoopPoint a = Point(1, 1), j = Point(-1, 0, 9);
  Loops(&s.h, {{a, a, a, a, a}, {j, j, j}, {a}});
  ASSERT_TRUE(Carve2_loop_runs(&s.h));
  ExpectRuns(s.h, {{0, 0, 5, 1, -1, 1, 1}});
}

TEST(Carve2StripsLoops, RunsSplitAtLabelChangesAndWrapPastTheLoopEnd) {
  Carve2HoleScope s;
  const Carve2LoopPoint a = Point(0, 0), b = Point(1, 1), j = Point(-1, 0, 9), ja = Point(-1, 0, 5, 0),
                        ka = Point(-1, 0, 6, 0);
  // Loop 0: edges A A - B B -.  Loop 1: edges J - A -.  Loop 2: edges A A - A
  // (the last run runs over the loop's end: edges 3, 0 and 1).
  Loops(&s.h, {{a, a, a, b, b, b}, {j, j, a, a}, {a, a, ja, ka}});
  ASSERT_TRUE(Carve2_loop_runs(&s.h));
  // Two equal edges span three points, hence count 3 for loop 0. In loop 2 the edge a -> ja takes
  // rail 0 because chain 0 is ja's near chain, ja -> ka joins two junctions and breaks the run,
  // and ka -> a is rail 0 again. The run therefore starts at point 3 and takes in points 3, 0, 1
  // and 2.
  ExpectRuns(s.h, {{0, 0, 3, 0, -1, 0, 0},
                   {0, 3, 3, 1, -1, 1, 0},
                   {1, 0, 2, -1, 9, 0, 0},
                   {1, 2, 2, 0, -1, 0, 0},
                   {2, 3, 4, 0, -1, 0, 0}});
}

TEST(Carve2StripsLoops, SideOfEdgeIsTheSignAgainstTangentCrossBisector) {
  Carve2Scope c;
  Carve2Fixture_add_vertices(&c.s.mesh, {{0, 0, 0}, {4, 0, 0}, {1, 1, 1}});
  // Tangent +x, bisector +z: right is -y (tangent x bisector = -y).
  Carve2Strips_select(&c.s, {{0, 1, 0, 0, 4, {0, 0, 1}}, {0, 1, 0, 4, 0, {0, 0, 1}}, {2, 2, 0, 0, 0, {0, 0, 1}}}, 0.1);
  // `level` is the place along the edge from lo to hi: 0.25 on edge 0 is the foot (1, 0, 0), so
  // the point (1, -2, 0) lies at -y and gives side 1. The point straight above its foot has a zero
  // product and gives 0. Edge 1 has the same ends but falling arcs, which turns the tangent round
  // and swaps the sides. Edge 2 has no length, so no tangent, and gives 0.
  struct Row {
    uint32_t edge;
    double p[3], level;
    int32_t side;
  } rows[] = {{0, {1, -2, 0}, 0.25, 1}, {0, {1, 2, 0}, 0.25, 0}, {0, {3, 0, 5}, 0.75, 0},
              {1, {1, -2, 0}, 0.25, 0}, {1, {1, 2, 0}, 0.25, 1}, {2, {1, -2, 0}, 0.0, 0}};
  for (const Row& r : rows) EXPECT_EQ(Carve2_side_of_edge(&c.s, r.edge, r.p, r.level), r.side) << r.edge << " " << r.p[1];
}

TEST(Carve2StripsLoops, NearestSelectedEdgeTakesTheFirstOfEqualCandidatesAndNormalisesByOffset) {
  Carve2Scope c;
  Carve2Strips_grid(&c.s.mesh, 3, {});
  ASSERT_TRUE(Carve2EdgeTable_build(&c.s.edges, &c.s.mesh));
  // Vertex 5 = (1, 1): edge 0 (0,0)-(1,0) and edge 1 (0,1)-(0,2) both at 1.
  Carve2Strips_select(&c.s, {{0, 1, 0, 0, 1, {0, 0, 1}}, {4, 8, 1, 0, 1, {0, 0, 1}}}, 0.5);
  // Starts at a value no result has, so that the 0 checked below must have been written by the
  // call that finds no edge.
  double level = -1;
  EXPECT_EQ(Carve2_nearest_selected_edge(&c.s, 5, &level), -1);
  EXPECT_EQ(level, 0.0);
  // Both edges are at distance 1 over offset 0.5, a tie at 2, so the order in the node decides:
  // edge 1, met at its lo end (level 0). With the two swapped below, edge 0 wins, met at its hi
  // end (level 1).
  Carve2Strips_node(&c.s, 5, 0, 1, 0);
  EXPECT_EQ(Carve2_nearest_selected_edge(&c.s, 5, &level), 1);
  EXPECT_EQ(level, 0.0);
  c.s.nodes[0].best_edge = 0;
  c.s.nodes[0].second_edge = 1;
  EXPECT_EQ(Carve2_nearest_selected_edge(&c.s, 5, &level), 0);
  EXPECT_EQ(level, 1.0);
  // A wider band at edge 1's ends makes it the nearer one, listed second.
  c.s.vertex_offset[4] = c.s.vertex_offset[8] = 2;
  // Edge 1 now measures 1 / 2 = 0.5 against 2 for edge 0, so the smaller ratio beats the place in
  // the node.
  EXPECT_EQ(Carve2_nearest_selected_edge(&c.s, 5, &level), 1);
  // A cut point keeps the edge it was made for.
  c.s.vertex_source_edge[5] = 0;
  // Edge 1 is still the nearer by ratio here, so the answer 0 shows that the recorded source comes
  // before the comparison, and its level is returned as stored.
  c.s.vertex_source_level[5] = 0.25;
  EXPECT_EQ(Carve2_nearest_selected_edge(&c.s, 5, &level), 0);
  EXPECT_EQ(level, 0.25);
}

TEST(Carve2StripsLoops, BoundaryStepWalksAGridBorderCounterClockwise) {
  Carve2Scope c;
  Carve2Strips_grid(&c.s.mesh, 3, {});
  const Carve2Mesh* m = &c.s.mesh;
  Carve2KeyMap half{}, border{};
  ASSERT_TRUE(Carve2KeyMap_init(&half, 64));
  ASSERT_TRUE(Carve2KeyMap_init(&border, 64));
  // Each directed half-edge maps to the face that holds it. The faces all turn the same way, so no
  // key occurs twice; 4 * f finds a face's corners because every face is a quad.
  for (uint32_t f = 0; f < m->face_count; ++f)
    for (uint32_t k = 0; k < 4; ++k)
      ASSERT_TRUE(Carve2KeyMap_insert(&half, Carve2_half_edge_key(m->corner_vertices[4 * f + k], m->corner_vertices[4 * f + (k + 1) % 4]), f));
  const uint32_t ring[12] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};
  // The stored value is the position in the ring, so a step from half-edge i must return i + 1,
  // and 0 after the last: from 0 -> 1 it returns 1, the value of 1 -> 2.
  for (uint32_t i = 0; i < 12; ++i) ASSERT_TRUE(Carve2KeyMap_insert(&border, Carve2_half_edge_key(ring[i], ring[(i + 1) % 12]), i));
  for (uint32_t i = 0; i < 12; ++i)
    EXPECT_EQ(Carve2_boundary_step(m, &half, &border, ring[i], ring[(i + 1) % 12]), (i + 1) % 12) << i;
  // A half-edge that no face holds has no step.
  EXPECT_EQ(Carve2_boundary_step(m, &half, &border, 1, 0), kCarve2None);
  Carve2KeyMap_free(&half);
  Carve2KeyMap_free(&border);
}

TEST(Carve2StripsLoops, HoleLoopLabelsItsPointsAndKeepsOpenBordersApart) {
  Carve2Scope c;
  Carve2Strips_grid(&c.s.mesh, 3, {4});
  // Vertices 16 and 17 have to exist before the selection is written, because its per-vertex
  // arrays are sized by the vertex count at that moment.
  Carve2Fixture_add_vertices(&c.s.mesh, {{0, -1, 0}, {3, -1, 0}});
  ASSERT_TRUE(Carve2EdgeTable_build(&c.s.edges, &c.s.mesh));
  Carve2Strips_select(&c.s, {{16, 17, 0, 2, 5, {0, 0, 1}}}, 0.5);
  // Only the hi end of the selected edge is a node, so only a cut point close to that end can
  // become a junction point.
  c.s.vertex_node[17] = 1;
  const struct {
    uint32_t v;
    double level;
  } sources[] = {{5, 0.5}, {6, 0.9999999995}, {10, 0.99999}};
  for (const auto& r : sources) {
    c.s.vertex_source_edge[r.v] = 0;
    c.s.vertex_source_level[r.v] = r.level;
  }
  Carve2HoleScope h;
  ASSERT_TRUE(Carve2_hole_loops(&c.s, &h.h));
  ASSERT_EQ(h.h.loop_count, 1u);
  // The loop follows the half-edges of the kept faces around the eaten one, such as 5 -> 9 from
  // face 3, so it runs against the eaten face's own order 5, 6, 10, 9.
  EXPECT_EQ(Carve2Strips_loop(h.h, 0), (std::vector<uint32_t>{5, 9, 10, 6}));
  // The 12 outer half-edges have no face beyond them and are set apart as open, not made a second
  // loop. The 8 kept faces with 4 half-edges each give the 32 below.
  EXPECT_EQ(h.h.open_half_edges.count, 12u);
  EXPECT_NE(Carve2KeyMap_find(&h.h.open_half_edges, Carve2_half_edge_key(0, 1)), kCarve2None);
  EXPECT_EQ(h.h.kept_half_edges.count, 32u);
  for (uint32_t k = 0; k < h.h.point_count; ++k) {
    const Carve2LoopPoint& p = h.h.points[k];
    SCOPED_TRACE(p.vertex);
    EXPECT_EQ(p.chain2, -1);
    EXPECT_EQ(p.side, 0);
    if (p.vertex == 5) {
      EXPECT_EQ(p.chain, 0);
      EXPECT_EQ(p.junction, -1);
      // The arcs run from 2 to 5, so level 0.5 is 2 + 0.5 * 3 = 3.5.
      EXPECT_DOUBLE_EQ(p.arc, 3.5);
    } else if (p.vertex == 6) {
      EXPECT_EQ(p.chain, -1);
      EXPECT_EQ(p.junction, 17);
      EXPECT_EQ(p.near_chain, 0);
    } else if (p.vertex == 10) {
      EXPECT_EQ(p.chain, 0);
      EXPECT_EQ(p.junction, -1);
    } else {
      EXPECT_EQ(p.chain, -1);
      EXPECT_EQ(p.junction, -1);
      EXPECT_EQ(p.near_chain, -1);
    }
  }
}

// Distances are compared after division by the offset: 1 / 0.5 = 2 for both chains in the first
// round, 1 / 0.495 = 2.02 for chain 1 in the second. Chain 0 stays first in both, and only the
// exact tie records chain 1 as well.
TEST(Carve2StripsLoops, SecondChainNeedsANearlyEqualDistanceOnAnotherChain) {
  for (const double far_offset : {0.5, 0.495}) {
    SCOPED_TRACE(far_offset);
    Carve2Scope c;
    Carve2Strips_grid(&c.s.mesh, 3, {4});
    ASSERT_TRUE(Carve2EdgeTable_build(&c.s.edges, &c.s.mesh));
    // Vertex 5 = (1, 1) is 1 from edge 0 (chain 0) and from edge 1 (chain 1).
    Carve2Strips_select(&c.s, {{0, 1, 0, 0, 1, {0, 0, 1}}, {4, 8, 1, 0, 1, {0, 0, 1}}}, 0.5);
    c.s.vertex_offset[8] = far_offset;
    c.s.vertex_offset[4] = far_offset;
    Carve2Strips_node(&c.s, 5, 0, 0, 1);
    Carve2HoleScope h;
    ASSERT_TRUE(Carve2_hole_loops(&c.s, &h.h));
    const Carve2LoopPoint* p = nullptr;
    for (uint32_t k = 0; k < h.h.point_count; ++k)
      if (h.h.points[k].vertex == 5) p = &h.h.points[k];
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->chain, 0);
    if (far_offset == 0.5) {
      EXPECT_EQ(p->chain2, 1);
      // Edge 1 is nearest to vertex 5 at its lo end, vertex 4, where its arc is 0.
      EXPECT_DOUBLE_EQ(p->arc2, 0.0);
    } else {
      EXPECT_EQ(p->chain2, -1);  // 1 / 0.495 is 1 % farther than 1 / 0.5
    }
  }
}

}  // namespace
}  // namespace brim::test
