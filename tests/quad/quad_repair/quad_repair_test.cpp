// Quad repair on hand-built quad lists: grids with holes, a triangular
// tube whose two open ends are odd holes, and folded pairs; expected
// counts, loops and quads are worked by hand from the topology.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quad/quad_repair/quad_repair.h"

namespace brim {
namespace {

struct Mesh {
  std::vector<uint32_t> quads;
  std::vector<float> positions, normals;
  std::vector<uint8_t> kinds, boundary;
  QuadRepair r;

  Mesh() {
    r.quads = &quads;
    r.positions = &positions;
    r.normals = &normals;
    r.kinds = &kinds;
    r.boundary = &boundary;
  }
  Mesh(const Mesh&) = delete;
  uint32_t Vertex(float x, float y, float z = 0.0f) {
    positions.insert(positions.end(), {x, y, z});
    normals.insert(normals.end(), {0, 0, 1});
    kinds.push_back(0);
    boundary.push_back(0);
    return static_cast<uint32_t>(kinds.size() - 1);
  }
  void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { quads.insert(quads.end(), {a, b, c, d}); }
  uint32_t QuadCount() const { return static_cast<uint32_t>(quads.size() / 4); }
};

// w x h cells at (x0, 0); vertex ids returned row by row. Cells listed in
// skip are left out; the outer ring's vertices are boundary-marked.
std::vector<uint32_t> Grid(Mesh* m, uint32_t w, uint32_t h, float x0 = 0.0f,
                           const std::vector<std::pair<uint32_t, uint32_t>>& skip = {}) {
  std::vector<uint32_t> id;
  for (uint32_t y = 0; y <= h; ++y) {
    for (uint32_t x = 0; x <= w; ++x) {
      id.push_back(m->Vertex(x0 + static_cast<float>(x), static_cast<float>(y)));
      if (x == 0 || y == 0 || x == w || y == h) m->boundary.back() = 1;
    }
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (std::find(skip.begin(), skip.end(), std::make_pair(x, y)) != skip.end()) continue;
      const auto v = [&](uint32_t i, uint32_t j) { return id[j * (w + 1) + i]; };
      m->Quad(v(x, y), v(x + 1, y), v(x + 1, y + 1), v(x, y + 1));
    }
  }
  return id;
}

uint32_t HolesOffBoundary(const QuadRepair& r) {
  uint32_t n = 0;
  for (const QuadRepairLoop& l : r.loops) n += l.closed && !l.on_input_boundary ? 1 : 0;
  return n;
}

TEST(QuadRepairDropInvalid, Table) {
  struct Case {
    const char* name;
    std::vector<uint32_t> quads, expected;
    uint32_t dropped;
  };
  const Case cases[] = {
      {"repeated vertex", {0, 1, 2, 2, 0, 1, 3, 4}, {0, 1, 3, 4}, 1},
      {"repeated vertex and shared direction", {0, 1, 1, 2, 0, 1, 2, 3}, {0, 1, 2, 3}, 1},
      {"same direction twice", {0, 1, 2, 3, 4, 5, 1, 0, 0, 1, 6, 7}, {0, 1, 2, 3, 4, 5, 1, 0}, 1},
      {"three over one edge", {0, 1, 2, 3, 1, 0, 4, 5, 8, 9, 0, 1}, {0, 1, 2, 3, 1, 0, 4, 5}, 1},
      {"valid pair", {0, 1, 2, 3, 1, 0, 4, 5}, {0, 1, 2, 3, 1, 0, 4, 5}, 0},
  };
  for (const Case& c : cases) {
    Mesh m;
    for (int i = 0; i < 10; ++i) m.Vertex(static_cast<float>(i), 0);
    m.quads = c.quads;
    QuadRepair_drop_invalid(&m.r);
    EXPECT_EQ(m.quads, c.expected) << c.name;
    EXPECT_EQ(m.r.dropped, c.dropped) << c.name;
  }
}

// 25 grid quads plus an island of 6: 31 stay; one more grid quad (32)
// and the island goes.
TEST(QuadRepairComponents, ThirtyOneStayThirtyTwoLoseTheIsland) {
  for (uint32_t extra : {0u, 1u}) {
    Mesh m;
    Grid(&m, 5, 5 + extra, 0.0f, extra ? std::vector<std::pair<uint32_t, uint32_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}}
                                       : std::vector<std::pair<uint32_t, uint32_t>>{});
    Grid(&m, 3, 2, 10.0f);
    ASSERT_EQ(m.QuadCount(), 31u + extra);
    const std::vector<uint32_t> before = m.quads;
    QuadRepair_drop_small_components(&m.r, 8);
    if (extra == 0) {
      EXPECT_EQ(m.quads, before);
      EXPECT_EQ(m.r.dropped, 0u);
    } else {
      EXPECT_EQ(m.QuadCount(), 26u);
      EXPECT_EQ(m.r.dropped, 6u);
      EXPECT_TRUE(std::equal(m.quads.begin(), m.quads.end(), before.begin()));
    }
  }
}

TEST(QuadRepairLoops, SingleQuadOneClosedLoopOfFour) {
  Mesh m;
  for (int i = 0; i < 4; ++i) m.Vertex(static_cast<float>(i), 0);
  m.Quad(0, 1, 2, 3);
  QuadRepair_build_loops(&m.r);
  ASSERT_EQ(m.r.loops.size(), 1u);
  EXPECT_TRUE(m.r.loops[0].closed);
  EXPECT_FALSE(m.r.loops[0].on_input_boundary);
  EXPECT_EQ(m.r.loops[0].vertices, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(m.r.loop_halfedges.size(), 4u);
  EXPECT_EQ(QuadRepair_find_halfedge(&m.r, (1ull << 32) | 2), 1);
  EXPECT_EQ(QuadRepair_find_halfedge(&m.r, (2ull << 32) | 1), -1);
}

TEST(QuadRepairLoops, ClosedCubeHasNoLoops) {
  Mesh m;
  for (int i = 0; i < 8; ++i) m.Vertex(static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1), static_cast<float>(i >> 2));
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) m.Quad(f[0], f[1], f[2], f[3]);
  QuadRepair_build_loops(&m.r);
  EXPECT_TRUE(m.r.loops.empty());
  QuadRepair_drop_invalid(&m.r);
  EXPECT_EQ(m.r.dropped, 0u);
}

// Two quads meeting at vertex 2 only: the walk turns through the shared
// vertex, so one loop passes it twice.
TEST(QuadRepairLoops, BoundaryTouchingItselfIsWalkedThrough) {
  Mesh m;
  for (int i = 0; i < 7; ++i) m.Vertex(static_cast<float>(i), 0);
  m.Quad(0, 1, 2, 3);
  m.Quad(2, 4, 5, 6);
  QuadRepair_build_loops(&m.r);
  size_t visits = 0;
  for (const QuadRepairLoop& l : m.r.loops) {
    EXPECT_TRUE(l.closed);
    visits += static_cast<size_t>(std::count(l.vertices.begin(), l.vertices.end(), 2u));
  }
  EXPECT_EQ(visits, 2u);
  size_t total = 0;
  for (const QuadRepairLoop& l : m.r.loops) total += l.vertices.size();
  EXPECT_EQ(total, 8u);
}

struct HoleCase {
  const char* name;
  uint32_t w, h;
  std::vector<std::pair<uint32_t, uint32_t>> skip;
  uint32_t added, new_vertices;
};

// Holes off the boundary close: a 4-hole with one quad, a 2 x 1 hole
// across its middle edge (the shortest free diagonal), a 2 x 2 hole with a
// fan; the outer ring lies on the input boundary and stays open.
TEST(QuadRepairFill, EvenHolesCloseTheOuterRingStays) {
  const HoleCase cases[] = {
      {"four", 3, 3, {{1, 1}}, 1, 0},
      {"six", 4, 3, {{1, 1}, {2, 1}}, 2, 0},
      {"eight", 4, 4, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, 4, 1},
  };
  for (const HoleCase& c : cases) {
    Mesh m;
    const std::vector<uint32_t> id = Grid(&m, c.w, c.h, 0.0f, c.skip);
    const uint32_t quads = m.QuadCount(), vertices = static_cast<uint32_t>(m.kinds.size());
    QuadRepair_build_loops(&m.r);
    EXPECT_EQ(HolesOffBoundary(m.r), 1u) << c.name;
    EXPECT_EQ(QuadRepair_fill_holes(&m.r), c.added) << c.name;
    EXPECT_EQ(m.r.filled, c.added) << c.name;
    EXPECT_EQ(m.QuadCount(), quads + c.added) << c.name;
    EXPECT_EQ(m.kinds.size(), vertices + c.new_vertices) << c.name;
    // The filled hole is consistent with its surroundings: only the
    // outer ring is left, and nothing is invalid.
    QuadRepair_build_loops(&m.r);
    EXPECT_EQ(m.r.loops.size(), 1u) << c.name;
    EXPECT_TRUE(m.r.loops[0].on_input_boundary) << c.name;
    QuadRepair_drop_invalid(&m.r);
    EXPECT_EQ(m.r.dropped, 0u) << c.name;
    if (c.w == 4 && c.h == 3) {
      // The middle edge of the 2 x 1 hole joins grid vertices (2, 1) and (2, 2).
      EXPECT_TRUE(QuadRepair_find_halfedge(&m.r, (static_cast<uint64_t>(id[7]) << 32) | id[12]) >= 0 &&
                  QuadRepair_find_halfedge(&m.r, (static_cast<uint64_t>(id[12]) << 32) | id[7]) >= 0);
    }
    if (c.new_vertices == 1) {
      EXPECT_FLOAT_EQ(m.positions[3 * vertices], 2.0f);  // fan centre at the hole's mean
      EXPECT_FLOAT_EQ(m.positions[3 * vertices + 1], 2.0f);
    }
  }
}

// Cells (1, 1) and (2, 2) of a 4 x 4 grid are missing: one hole of eight
// that passes grid vertex (2, 2) twice. The fan keeps the repeated vertex
// away from the centre.
TEST(QuadRepairFill, SelfTouchingHoleGetsAFanOfDistinctCentreNeighbours) {
  Mesh m;
  const std::vector<uint32_t> id = Grid(&m, 4, 4, 0.0f, {{1, 1}, {2, 2}});
  const uint32_t vertices = static_cast<uint32_t>(m.kinds.size());
  QuadRepair_build_loops(&m.r);
  ASSERT_EQ(HolesOffBoundary(m.r), 1u);
  EXPECT_EQ(QuadRepair_fill_holes(&m.r), 4u);
  ASSERT_EQ(m.kinds.size(), vertices + 1u);
  const uint32_t pinch = id[2 * 5 + 2], centre = vertices;
  for (uint32_t q = m.QuadCount() - 4; q < m.QuadCount(); ++q) {
    EXPECT_EQ(m.quads[4 * q], centre);
    EXPECT_NE(m.quads[4 * q + 1], pinch);
    EXPECT_NE(m.quads[4 * q + 3], pinch);
  }
  QuadRepair_drop_invalid(&m.r);
  EXPECT_EQ(m.r.dropped, 0u);
}

TEST(QuadRepairFill, OpenLoopsLargeHolesAndInputBoundaryStayOpen) {
  // A 33 x 1 hole: 68 vertices.
  Mesh big;
  std::vector<std::pair<uint32_t, uint32_t>> skip;
  for (uint32_t x = 1; x <= 33; ++x) skip.push_back({x, 1});
  Grid(&big, 35, 3, 0.0f, skip);
  QuadRepair_build_loops(&big.r);
  EXPECT_EQ(HolesOffBoundary(big.r), 1u);
  EXPECT_EQ(QuadRepair_fill_holes(&big.r), 0u);
  // A single free quad: its loop of four is a hole unless boundary-marked.
  Mesh one;
  for (int i = 0; i < 4; ++i) one.Vertex(static_cast<float>(i & 1), static_cast<float>(i >> 1));
  one.Quad(0, 1, 3, 2);
  one.boundary.assign(4, 1);
  QuadRepair_build_loops(&one.r);
  EXPECT_EQ(QuadRepair_fill_holes(&one.r), 0u);
  one.r.loops[0].on_input_boundary = false;
  one.r.loops[0].closed = false;
  EXPECT_EQ(QuadRepair_fill_holes(&one.r), 0u);
}

// A triangular tube two quads high: both ends are holes of three. One
// strip through the two quads of one side makes both even; each quad of
// the strip splits in two and three midpoints appear (one per hole and
// one on the ring between).
TEST(QuadRepairOddHoles, TwoOddHolesJoinedByOneStrip) {
  Mesh m;
  uint32_t v[3][3];
  for (uint32_t ring = 0; ring < 3; ++ring)
    for (uint32_t k = 0; k < 3; ++k) {
      const float a = 2.0f * 3.14159265f * static_cast<float>(k) / 3.0f;
      v[ring][k] = m.Vertex(std::cos(a), std::sin(a), static_cast<float>(ring));
    }
  for (uint32_t ring = 0; ring < 2; ++ring)
    for (uint32_t k = 0; k < 3; ++k)
      m.Quad(v[ring][k], v[ring][(k + 1) % 3], v[ring + 1][(k + 1) % 3], v[ring + 1][k]);
  QuadRepair_build_loops(&m.r);
  ASSERT_EQ(m.r.loops.size(), 2u);
  for (const QuadRepairLoop& l : m.r.loops) EXPECT_EQ(l.vertices.size(), 3u);
  QuadRepair_fix_odd_holes(&m.r);
  EXPECT_EQ(m.r.strips, 1u);
  EXPECT_EQ(m.QuadCount(), 8u);
  EXPECT_EQ(m.kinds.size(), 12u);
  QuadRepair_build_loops(&m.r);
  ASSERT_EQ(m.r.loops.size(), 2u);
  for (const QuadRepairLoop& l : m.r.loops) {
    EXPECT_TRUE(l.closed);
    EXPECT_EQ(l.vertices.size(), 4u);
  }
  QuadRepair_drop_invalid(&m.r);
  EXPECT_EQ(m.r.dropped, 0u);
  EXPECT_EQ(QuadRepair_fill_holes(&m.r), 2u);
  QuadRepair_build_loops(&m.r);
  EXPECT_TRUE(m.r.loops.empty());
}

TEST(QuadRepairDoublets, Table) {
  struct Case {
    const char* name;
    std::vector<uint32_t> quads;
    uint8_t v_boundary;
    std::vector<uint32_t> expected;
    uint32_t merged;
  };
  // v = 0, a = 1, u = 2, b = 3, w = 4.
  const Case cases[] = {
      {"doublet", {0, 1, 2, 3, 0, 3, 4, 1}, 0, {1, 2, 3, 4}, 1},
      {"on the open boundary", {0, 1, 2, 3, 0, 3, 4, 1}, 1, {0, 1, 2, 3, 0, 3, 4, 1}, 0},
      {"one shared edge", {0, 1, 2, 3, 0, 3, 4, 5}, 0, {0, 1, 2, 3, 0, 3, 4, 5}, 0},
      {"opposite vertices coincide", {0, 1, 2, 3, 0, 3, 2, 1}, 0, {0, 1, 2, 3, 0, 3, 2, 1}, 0},
      {"kept quads first", {5, 6, 7, 8, 0, 1, 2, 3, 0, 3, 4, 1}, 0, {5, 6, 7, 8, 1, 2, 3, 4}, 1},
  };
  for (const Case& c : cases) {
    Mesh m;
    for (int i = 0; i < 9; ++i) m.Vertex(static_cast<float>(i), 0);
    m.boundary[0] = c.v_boundary;
    m.quads = c.quads;
    EXPECT_EQ(QuadBuilder_remove_doublets(&m.r), c.merged) << c.name;
    EXPECT_EQ(m.quads, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace brim
