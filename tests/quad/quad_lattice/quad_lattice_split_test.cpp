// Split of stretched edges and quad extraction on small flat carriers
// whose frames all agree (rotation 0), so each lattice translation is the
// integer coordinate difference of its endpoints; expected halves,
// closures and quads are worked by hand from those coordinates.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_lattice/quad_lattice.h"

namespace brim {
namespace {

// Everything here is numbered by the same vertices: one kind and three tangent floats per vertex,
// alongside the level's arrays. The split appends to these arrays together, so a test checks their
// sizes as well as their values. Order of use is Make, then Build, then the translations, then the
// split or the extraction.
struct Fixture {
  QuadCarrier carrier;
  QuadFieldLevel level;
  QuadLattice lattice;
  std::vector<uint8_t> kinds;
  std::vector<float> tangents;
};

// Flat carrier at the given xy points, frames along x, position field on
// the points.
Fixture Make(const std::vector<std::array<float, 2>>& pts, const std::vector<uint32_t>& corners) {
  Fixture f;
  for (const auto& p : pts) f.carrier.positions.insert(f.carrier.positions.end(), {p[0], p[1], 0.0f});
  f.carrier.corners = corners;
  f.carrier.corner_flags.assign(corners.size(), 0);
  f.carrier.vertex_flags.assign(pts.size(), 0);
  // The twins are derived from the corners, so the corners must already be stored.
  QuadCarrier_build_twins(f.carrier.corners, static_cast<uint32_t>(pts.size()), &f.carrier.twins);
  QuadFieldLevel& L = f.level;
  L.vertex_count = static_cast<uint32_t>(pts.size());
  L.positions = f.carrier.positions;
  // The field starts on the surface points, so a test that must tell the two apart has to shift
  // the field first.
  L.position_field = f.carrier.positions;
  // The same normal and orientation at each vertex keep all edge rotations at 0, which lets
  // coordinates be subtracted without turning them into another frame.
  for (size_t v = 0; v < pts.size(); ++v) {
    L.normals.insert(L.normals.end(), {0, 0, 1});
    L.orientations.insert(L.orientations.end(), {1, 0, 0});
    L.tangents.insert(L.tangents.end(), {1, 0, 0});
    L.areas.push_back(1.0f);
    // The filler is nonzero so that a zero tangent appended by the split can be told from the ones
    // given here.
    f.tangents.insert(f.tangents.end(), {0.5f, 0.5f, 0.5f});
  }
  // Kind 0 is a regular vertex; tests that need a crease (1) or a corner (2) overwrite it.
  f.kinds.assign(pts.size(), 0);
  return f;
}

// Makes the edge table from the carrier, then gives each edge a zero translation and no zero mark.
// Run it before any edge lookup or translation write; running it again would wipe the translations
// already set.
void Build(Fixture* f) {
  QuadLattice_build(&f->carrier, &f->level, &f->lattice);
  const uint32_t n = QuadLattice_edge_count(&f->lattice);
  f->lattice.edge_translations.assign(n, 0);
  f->lattice.edge_zero_marks.assign(n, 0);
}

// Linear search that accepts the endpoints in either order: the table stores the smaller vertex
// first, so the pair is swapped to match. Returns -1 if no edge joins them, and the first record
// if several do.
int32_t Edge(const QuadLattice& l, uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  for (uint32_t e = 0; e < QuadLattice_edge_count(&l); ++e)
    if (l.edge_endpoints[2 * e] == a && l.edge_endpoints[2 * e + 1] == b) return static_cast<int32_t>(e);
  return -1;
}

// The value is stored as given and always reads from the smaller vertex to the larger; swapping a
// and b does not negate it. A failed ASSERT leaves only this helper, not the calling test.
void Set(Fixture* f, uint32_t a, uint32_t b, int32_t u, int32_t v) {
  const int32_t e = Edge(f->lattice, a, b);
  ASSERT_GE(e, 0);
  f->lattice.edge_translations[e] = QuadLattice_pack(u, v);
}

// Reads from the smaller vertex to the larger, so Get(f, 1, 3) is coordinate 3 minus coordinate 1.
// For a missing edge the check has already failed, and the all-ones word only avoids indexing with
// -1.
uint64_t Get(const Fixture& f, uint32_t a, uint32_t b) {
  const int32_t e = Edge(f.lattice, a, b);
  EXPECT_GE(e, 0) << a << "-" << b;
  return e < 0 ? ~0ull : f.lattice.edge_translations[e];
}

// Translations from integer lattice coordinates, one per vertex.
void FromCoordinates(Fixture* f, const std::vector<std::array<int32_t, 2>>& P) {
  const QuadLattice& l = f->lattice;
  for (uint32_t e = 0; e < QuadLattice_edge_count(&l); ++e) {
    const uint32_t a = l.edge_endpoints[2 * e], b = l.edge_endpoints[2 * e + 1];
    // Differences of one set of coordinates cancel around a triangle: for (0, 0), (1, 0), (1, 1)
    // they give (1, 0) + (0, 1) - (1, 1) = (0, 0). Tests that need an open triangle must change an
    // edge afterwards.
    f->lattice.edge_translations[e] = QuadLattice_pack(P[b][0] - P[a][0], P[b][1] - P[a][1]);
  }
}

// The longest translation here is the diagonal (1, 1). Neither component exceeds one unit, so it
// does not count as stretched.
TEST(QuadSplitStretched, NothingStretchedChangesNothing) {
  Fixture f = Make({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 1, 2, 0, 2, 3});
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // The split works in place, so the state to compare with is copied first.
  const QuadLattice before = f.lattice;
  const std::vector<uint32_t> corners = f.carrier.corners;
  EXPECT_EQ(QuadBuilder_split_stretched(&f.carrier, &f.level, &f.kinds, &f.lattice, 1.0f, &f.tangents), 0u);
  EXPECT_EQ(f.carrier.corners, corners);
  EXPECT_EQ(f.lattice.edge_translations, before.edge_translations);
  EXPECT_EQ(f.level.vertex_count, 4u);
  EXPECT_EQ(f.tangents.size(), 12u);
}

// (2, 0) on (0, 1): midpoint 3 with (1, 0) near, (-1, 0) far; the new
// interior edge (2, 3) closes around either triangle to (0, -1).
TEST(QuadSplitStretched, TwoUnitsSplitIntoTwoHalves) {
  Fixture f = Make({{0, 0}, {2, 0}, {1, 1}}, {0, 1, 2});
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {2, 0}, {1, 1}});
  EXPECT_EQ(QuadBuilder_split_stretched(&f.carrier, &f.level, &f.kinds, &f.lattice, 1.0f, &f.tangents), 1u);
  ASSERT_EQ(f.level.vertex_count, 4u);
  ASSERT_EQ(f.carrier.positions.size(), 12u);
  EXPECT_EQ(QuadCarrier_triangle_count(&f.carrier), 2u);
  EXPECT_EQ(Get(f, 0, 3), QuadLattice_pack(1, 0));
  // Stored from vertex 1, so the far half reads (1, 0) - (2, 0) = (-1, 0).
  EXPECT_EQ(Get(f, 1, 3), QuadLattice_pack(-1, 0));
  EXPECT_EQ(Get(f, 2, 3), QuadLattice_pack(0, -1));
  // An edge that was not split keeps its translation.
  EXPECT_EQ(Get(f, 1, 2), QuadLattice_pack(-1, 1));
  for (uint32_t t = 0; t < 2; ++t) EXPECT_EQ(QuadLattice_triangle_residual(&f.lattice, t), 0u);
  // Midpoint at (1, 0); field point o_0 + s (1, 0) on the plane.
  EXPECT_FLOAT_EQ(f.level.positions[9], 1.0f);
  EXPECT_FLOAT_EQ(f.level.position_field[9], 1.0f);
  EXPECT_FLOAT_EQ(f.level.position_field[10], 0.0f);
  // The new vertex carries no area of its own.
  EXPECT_FLOAT_EQ(f.level.areas[3], 0.0f);
  EXPECT_FLOAT_EQ(f.level.normals[11], 1.0f);
  EXPECT_EQ(f.kinds.size(), 4u);
  EXPECT_EQ(f.kinds[3], 0);
  EXPECT_EQ(f.carrier.vertex_flags.size(), 4u);
}

// (3, -1): near (1, 0) (-1/2 rounds to 0), far (2, -1) splits again.
TEST(QuadSplitStretched, ThreeMinusOneSplitsOverTwoIterations) {
  Fixture f = Make({{0, 0}, {3, -1}, {1.5f, 1}}, {0, 1, 2});
  Build(&f);
  Set(&f, 0, 1, 3, -1);
  Set(&f, 1, 2, -1, 1);
  Set(&f, 0, 2, 1, 0);  // closes (2, 3) to (0, 0), (2, 4) to (-1, 1)
  // The count adds up over the rounds, one split in each.
  EXPECT_EQ(QuadBuilder_split_stretched(&f.carrier, &f.level, &f.kinds, &f.lattice, 1.0f, &f.tangents), 2u);
  EXPECT_EQ(Get(f, 0, 3), QuadLattice_pack(1, 0));
  // Second round on (1, 3) = (-2, 1): near (1, 4) = (-1, 0), far (3, 4) = (1, -1).
  EXPECT_EQ(Get(f, 1, 4), QuadLattice_pack(-1, 0));
  // What remains of (2, -1) after the near half: vertex 4 is at (2, -1) and vertex 3 at (1, 0),
  // leaving (1, -1).
  EXPECT_EQ(Get(f, 3, 4), QuadLattice_pack(1, -1));
  // A split edge is replaced by its halves and no longer appears in the table.
  EXPECT_EQ(Edge(f.lattice, 1, 3), -1);
  // o_3 = o_0 + (1, 0), already on the midpoint's plane.
  EXPECT_FLOAT_EQ(f.level.position_field[9], 1.0f);
  EXPECT_FLOAT_EQ(f.level.position_field[10], 0.0f);
}

TEST(QuadSplitStretched, ZeroMarkedEdgeStaysWholeAndKeepsItsMark) {
  Fixture f = Make({{0, 0}, {2, 0}, {1, 1}, {2, 2}}, {0, 1, 2, 1, 3, 2});
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {2, 0}, {1, 1}, {2, 2}});
  // Edges 0-1 and 1-3 are both two units long, (2, 0) and (0, 2). The mark alone exempts the
  // first, so just one split is expected, with vertex 4 at lattice point (2, 1).
  f.lattice.edge_zero_marks[Edge(f.lattice, 0, 1)] = 1;
  EXPECT_EQ(QuadBuilder_split_stretched(&f.carrier, &f.level, &f.kinds, &f.lattice, 1.0f, &f.tangents), 1u);
  // The edge is looked up again because its index from before the split need not hold afterwards.
  const int32_t kept = Edge(f.lattice, 0, 1);
  ASSERT_GE(kept, 0);
  EXPECT_EQ(f.lattice.edge_zero_marks[kept], 1);
  EXPECT_EQ(f.lattice.edge_translations[kept], QuadLattice_pack(2, 0));
  EXPECT_EQ(Get(f, 1, 4), QuadLattice_pack(0, 1));
  EXPECT_EQ(Get(f, 3, 4), QuadLattice_pack(0, -1));
  EXPECT_EQ(Get(f, 2, 4), QuadLattice_pack(1, 0));
  for (uint32_t e = 0; e < QuadLattice_edge_count(&f.lattice); ++e) {
    if (static_cast<int32_t>(e) != kept) {
      EXPECT_EQ(f.lattice.edge_zero_marks[e], 0) << e;
    }
  }
}

// A split crease edge: kind 1, both halves flagged, and a zero tangent
// appended, so the extraction reads no tangent past the end.
TEST(QuadSplitStretched, FeatureEdgeGivesCreaseVertexWithZeroTangent) {
  Fixture f = Make({{0, 0}, {2, 0}, {1, 1}}, {0, 1, 2});
  // Flagged before Build, because the edge table is made from the carrier.
  f.carrier.corner_flags[0] = 1;  // half-edge 0 -> 1
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {2, 0}, {1, 1}});
  f.kinds = {1, 1, 0};
  EXPECT_EQ(QuadBuilder_split_stretched(&f.carrier, &f.level, &f.kinds, &f.lattice, 1.0f, &f.tangents), 1u);
  ASSERT_EQ(f.kinds.size(), 4u);
  EXPECT_EQ(f.kinds[3], 1);
  ASSERT_EQ(f.tangents.size(), 12u);
  EXPECT_EQ(f.tangents[9], 0.0f);
  EXPECT_EQ(f.tangents[10], 0.0f);
  EXPECT_EQ(f.tangents[11], 0.0f);
  EXPECT_EQ(f.lattice.edge_flags[Edge(f.lattice, 0, 3)], 1);
  EXPECT_EQ(f.lattice.edge_flags[Edge(f.lattice, 1, 3)], 1);
  // The edge from the midpoint to the opposite vertex crosses the face, so it does not inherit the
  // crease.
  EXPECT_EQ(f.lattice.edge_flags[Edge(f.lattice, 2, 3)], 0);

  QuadExtraction x;
  QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
  EXPECT_EQ(x.residual, 0u);
}

// ------------------------------------------------------------ extraction

std::array<int32_t, 2> Turn(std::array<int32_t, 2> p, int k) {
  // One step maps (x, y) to (-y, x), so (1, 0) becomes (0, 1), the same direction as
  // QuadLattice_rotate. The new pair is complete before it is assigned, so both components read
  // the old point. With k = 0 the point comes back unchanged.
  for (int i = 0; i < k; ++i) p = {-p[1], p[0]};
  return p;
}

// Cyclic order of a quad's corners, as the ids of the named carrier
// vertices after the quad vertex renumbering (identity here: first use).
TEST(QuadExtract, UnitSquareInFourRotationsAndThreeCornerShifts) {
  const std::vector<std::array<int32_t, 2>> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) {
    for (uint32_t shift = 0; shift < 3; ++shift) {
      std::vector<uint32_t> corners;
      // A cyclic shift keeps each triangle's orientation and changes only its starting corner:
      // shift 1 gives (1, 2, 0) and (2, 3, 0). The extraction must not depend on where a triangle
      // starts.
      for (const auto& t : std::vector<std::array<uint32_t, 3>>{{0, 1, 2}, {0, 2, 3}})
        for (uint32_t i = 0; i < 3; ++i) corners.push_back(t[(i + shift) % 3]);
      Fixture f = Make({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, corners);
      Build(&f);
      std::vector<std::array<int32_t, 2>> P;
      // Only the lattice coordinates turn; the carrier points and frames stay put. The expected
      // quad and positions are therefore the same for each k.
      for (const auto& p : square) P.push_back(Turn(p, k));
      FromCoordinates(&f, P);
      // Twice the signed area, summed over the two triangles: each half square adds 1, and turning
      // does not change it.
      EXPECT_EQ(QuadLattice_area2(&f.lattice, 2), 2) << k << " " << shift;
      QuadExtraction x;
      QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
      EXPECT_EQ(x.halves, 2u);
      EXPECT_EQ(x.single + x.multi + x.badpair + x.skew + x.flipped + x.big + x.zero + x.residual, 0u);
      ASSERT_EQ(x.quads.size(), 4u) << k << " " << shift;
      // Halves (3, 0, 2) and (1, 2, 0) pair to (3, 0, 1, 2): first use
      // renumbers 3, 0, 1, 2 to 0, 1, 2, 3.
      EXPECT_EQ(x.quads, (std::vector<uint32_t>{0, 1, 2, 3}));
      ASSERT_EQ(x.positions.size(), 12u);
      EXPECT_FLOAT_EQ(x.positions[0], 0.0f);  // carrier vertex 3 at (0, 1)
      EXPECT_FLOAT_EQ(x.positions[1], 1.0f);
      // All four corners lie on the open outline of the square.
      EXPECT_EQ(x.boundary, (std::vector<uint8_t>{1, 1, 1, 1}));
    }
  }
}

// The member pointer names the counter a case must raise, so one loop can check them all.
struct TriangleCase {
  const char* name;
  std::array<std::array<int32_t, 2>, 3> P;
  uint32_t QuadExtraction::*counter;
};

TEST(QuadExtract, SingleTriangleCounters) {
  // Twice the signed area separates most cases: half 1, flipped -1, big 4, zero 0. Both skew
  // triangles also give 1, but their edges are (1, 0), (1, 1) and (2, 1) up to sign, so they lack
  // the two perpendicular unit legs of a half square.
  const TriangleCase cases[] = {
      {"half", {{{0, 0}, {1, 0}, {0, 1}}}, &QuadExtraction::single},
      {"skew", {{{0, 0}, {1, 0}, {2, 1}}}, &QuadExtraction::skew},
      {"legs 1 and 2", {{{0, 0}, {2, 1}, {1, 1}}}, &QuadExtraction::skew},
      {"flipped", {{{0, 0}, {0, 1}, {1, 0}}}, &QuadExtraction::flipped},
      {"big", {{{0, 0}, {2, 0}, {0, 2}}}, &QuadExtraction::big},
      {"zero", {{{0, 0}, {1, 0}, {2, 0}}}, &QuadExtraction::zero},
  };
  for (const TriangleCase& c : cases) {
    Fixture f = Make({{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2});
    Build(&f);
    FromCoordinates(&f, {c.P[0], c.P[1], c.P[2]});
    QuadExtraction x;
    QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
    EXPECT_EQ(x.*c.counter, 1u) << c.name;
    EXPECT_TRUE(x.quads.empty()) << c.name;
    // The triangle must land in exactly one class; a second count would show here even if the
    // expected counter is right.
    const uint32_t sum = x.single + x.skew + x.flipped + x.big + x.zero + x.residual;
    EXPECT_EQ(sum, 1u) << c.name;
  }
}

TEST(QuadExtract, OpenTranslationsCountAsResidual) {
  Fixture f = Make({{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2});
  Build(&f);
  FromCoordinates(&f, {{{0, 0}, {1, 0}, {0, 1}}});
  // Replaces the closing (0, 1) by (0, 2), so the loop leaves (1, 0) + (-1, 1) - (0, 2) = (0, -1).
  Set(&f, 0, 2, 0, 2);
  EXPECT_EQ(QuadLattice_triangle_residual(&f.lattice, 0), QuadLattice_pack(0, -1));
  // The two edges leaving vertex 0 alone would give 1 * 2 = 2; the 0 shows that an open triangle
  // is left out of the area sum.
  EXPECT_EQ(QuadLattice_area2(&f.lattice, 1), 0);
  QuadExtraction x;
  QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
  EXPECT_EQ(x.residual, 1u);
  EXPECT_EQ(x.halves, 0u);
}

// Vertex 3 sits on vertex 1's lattice point: halves (1, 2, 0) and
// (3, 2, 0) share diagonal and orientation.
TEST(QuadExtract, SameOrientationOnOneDiagonalIsBadpair) {
  // Both triangles run the diagonal from 2 to 0 and have doubled area 1, so they lie on the same
  // side of it and would fold over each other instead of forming a square.
  Fixture f = Make({{0, 0}, {1, 0}, {1, 1}, {1.2f, -0.2f}}, {0, 1, 2, 3, 2, 0});
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {1, 0}, {1, 1}, {1, 0}});
  QuadExtraction x;
  QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
  EXPECT_EQ(x.halves, 2u);
  EXPECT_EQ(x.badpair, 1u);
  EXPECT_TRUE(x.quads.empty());
}

TEST(QuadExtract, ThreeHalvesOnOneDiagonalAreMulti) {
  Fixture f = Make({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1.2f, -0.2f}}, {0, 1, 2, 0, 2, 3, 0, 4, 2});
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0}});
  QuadExtraction x;
  QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
  EXPECT_EQ(x.halves, 3u);
  // Counts the diagonal once, not its three halves. No quad comes out, even though the first two
  // halves would pair on their own.
  EXPECT_EQ(x.multi, 1u);
  EXPECT_TRUE(x.quads.empty());
}

// Vertex 4 collapses into vertex 0 through a zero translation; 4 is a
// corner, so the quad vertex takes its surface point exactly while the
// normal still sums vertex 0's.
TEST(QuadExtract, CornerVertexGivesItsSurfacePointAndKind) {
  Fixture f = Make({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.1f, -0.1f}}, {0, 1, 2, 0, 2, 3, 0, 4, 1});
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
  // Moves the field off the surface in x, y and z, so the checks below show which of the two
  // points each quad vertex took.
  for (float& o : f.level.position_field) o += 0.25f;
  f.level.normals[0] = 1.0f;  // vertex 0: (1, 0, 1)
  f.kinds[4] = 2;
  QuadExtraction x;
  QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
  EXPECT_EQ(x.zero, 1u);
  ASSERT_EQ(x.quads, (std::vector<uint32_t>{0, 1, 2, 3}));  // 3, 0, 1, 2
  // Quad vertex 1 merges carrier vertices 0 (kind 0) and 4 (kind 2), and the corner kind wins.
  EXPECT_EQ(x.kinds, (std::vector<uint8_t>{0, 2, 0, 0}));
  EXPECT_FLOAT_EQ(x.positions[3], 0.1f);
  EXPECT_FLOAT_EQ(x.positions[4], -0.1f);
  EXPECT_FLOAT_EQ(x.positions[5], 0.0f);
  // Vertex 0 adds (1, 0, 1) and vertex 4 adds (0, 0, 1); the sum (1, 0, 2) has length sqrt(5).
  const float r = 1.0f / std::sqrt(5.0f);  // (1, 0, 2) made unit
  EXPECT_NEAR(x.normals[3], r, 1e-6f);
  EXPECT_NEAR(x.normals[5], 2 * r, 1e-6f);
  // A regular vertex sits on its field point.
  EXPECT_FLOAT_EQ(x.positions[0], 0.25f);
  EXPECT_FLOAT_EQ(x.positions[1], 1.25f);
}

// Crease tangents of opposite sign add up after the flip; a split
// vertex's zero tangent adds nothing.
TEST(QuadExtract, CreaseTangentsFlipIntoOneDirection) {
  // The last two triangles have zero area and join vertices 4 and 5 to vertex 0 by zero
  // translations, so three crease points share one quad vertex.
  Fixture f = Make({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.1f, -0.1f}, {-0.1f, 0.1f}},
                   {0, 1, 2, 0, 2, 3, 0, 4, 1, 0, 3, 5});
  Build(&f);
  FromCoordinates(&f, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0, 0}});
  f.kinds = {1, 0, 0, 0, 1, 1};
  // Vertex 0 has (0, 1, 0), vertex 4 zeros and vertex 5 (0, -3, 0). With the flip the sum is (0,
  // 4, 0), made unit as (0, 1, 0); without it the sum (0, -2, 0) would point the other way.
  const float t[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3, 0};
  f.tangents.assign(t, t + 18);
  QuadExtraction x;
  QuadLattice_extract(&f.carrier, &f.lattice, &f.level, f.kinds, f.tangents, &x);
  ASSERT_EQ(x.quads.size(), 4u);
  EXPECT_EQ(x.kinds[1], 1);
  EXPECT_FLOAT_EQ(x.tangents[3], 0.0f);
  EXPECT_FLOAT_EQ(x.tangents[4], 1.0f);
  EXPECT_FLOAT_EQ(x.tangents[5], 0.0f);
  // Three crease points averaged: (0, 0), (0.1, -0.1), (-0.1, 0.1).
  EXPECT_NEAR(x.positions[3], 0.0f, 1e-6f);
  EXPECT_NEAR(x.positions[4], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(x.tangents[0], 0.0f);  // regular vertex: none
}

// Each entry starts as its own root. Hanging the larger root under the smaller makes a set's root
// its smallest member, whatever the order of the unions.
TEST(QuadExtract, DisjointSetPointsLargerRootAtSmaller) {
  std::vector<uint32_t> p = {0, 1, 2, 3, 4};
  DisjointSet_union(p.data(), 4, 2);
  EXPECT_EQ(p[4], 2u);
  // Joins roots, not the given entries: 4 leads to 2, so it is entry 2 that now points at 1.
  DisjointSet_union(p.data(), 1, 4);
  EXPECT_EQ(DisjointSet_find(p.data(), 4), 1u);
  EXPECT_EQ(p[2], 1u);
  DisjointSet_union(p.data(), 3, 0);
  EXPECT_EQ(p[3], 0u);
  // The roots are 0 (from 3) and 1 (from 2), so 1 goes under 0 and all five entries end in one
  // set.
  DisjointSet_union(p.data(), 3, 2);
  for (uint32_t v = 0; v < 5; ++v) EXPECT_EQ(DisjointSet_find(p.data(), v), 0u);
  EXPECT_EQ(QuadLattice_rotate(QuadLattice_pack(1, 0), 1), QuadLattice_pack(0, 1));
  EXPECT_EQ(QuadLattice_rotate(QuadLattice_pack(1, 0), 3), QuadLattice_pack(0, -1));
}

}  // namespace
}  // namespace brim
