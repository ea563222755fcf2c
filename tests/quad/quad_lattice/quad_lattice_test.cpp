// The lattice edge table: shared and open edges, corner signs, rotations
// and singular flags against hand-worked cases, the inline and pooled
// rotation kernel equal, and the packed-word quarter turn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/parallel/parallel.h"
#include "support/shapes.h"

namespace brim {
namespace {

constexpr float kPi = 3.14159265358979f;

QuadCarrier Carrier(const std::vector<Vec3>& pts, const std::vector<uint32_t>& corners) {
  QuadCarrier c;
  for (const Vec3& p : pts) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = corners;
  c.corner_flags.assign(corners.size(), 0);
  c.vertex_flags.assign(pts.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(pts.size()), &c.twins);
  return c;
}

// Flat level over the carrier with orientation angles (radians) per vertex.
QuadFieldLevel Level(const QuadCarrier& c, const std::vector<float>& angles) {
  QuadFieldLevel L;
  L.vertex_count = static_cast<uint32_t>(c.positions.size() / 3);
  L.positions = c.positions;
  for (uint32_t v = 0; v < L.vertex_count; ++v) {
    L.normals.insert(L.normals.end(), {0, 0, 1});
    const float a = angles.empty() ? 0 : angles[v];
    L.orientations.insert(L.orientations.end(), {std::cos(a), std::sin(a), 0});
  }
  return L;
}

TEST(QuadLatticeBuild, SharedEdgeOneRecordOppositeSigns) {
  const QuadCarrier c = Carrier({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
  const QuadFieldLevel L = Level(c, {});
  QuadLattice g;
  QuadLattice_build(&c, &L, &g);
  EXPECT_EQ(QuadLattice_edge_count(&g), 5u);
  // Corner 2 runs 2 -> 0, corner 3 runs 0 -> 2: one edge (0, 2), made by corner 2.
  EXPECT_EQ(g.corner_edges[2], g.corner_edges[3]);
  EXPECT_EQ(g.corner_edges[2], 2u);
  EXPECT_EQ(g.edge_endpoints[4], 0u);
  EXPECT_EQ(g.edge_endpoints[5], 2u);
  EXPECT_EQ(g.corner_signs[2], 255);
  EXPECT_EQ(g.corner_signs[3], 1);
  for (uint8_t r : g.edge_rotations) EXPECT_EQ(r, 0);
  for (uint8_t r : g.corner_rotations) EXPECT_EQ(r, 0);
  for (uint8_t f : g.singular_flags) EXPECT_EQ(f, 0);
}

TEST(QuadLatticeBuild, ThreeTrianglesOnOneEdgeGiveThreeEdges) {
  const QuadCarrier c =
      Carrier({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 1, 2, 1, 0, 3, 0, 1, 4});
  const QuadFieldLevel L = Level(c, {});
  QuadLattice g;
  QuadLattice_build(&c, &L, &g);
  EXPECT_EQ(QuadLattice_edge_count(&g), 9u);
  uint32_t on_01 = 0;
  for (uint32_t e = 0; e < 9; ++e) on_01 += g.edge_endpoints[2 * e] == 0 && g.edge_endpoints[2 * e + 1] == 1;
  EXPECT_EQ(on_01, 3u);
}

// One triangle whose far vertices' crosses are turned by k1 and k2 quarter
// turns (plus a small wobble): the oriented rotations sum to the turn
// around the loop, so the flag is set exactly when that sum is not 0 mod 4.
TEST(QuadLatticeBuild, SingularFlagFollowsTheLoopTurn) {
  const QuadCarrier c = Carrier({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  struct Case {
    float a0, a1, a2;
    uint8_t singular;
  } cases[] = {
      {0, 0, 0, 0},
      {0, kPi / 2, kPi, 0},           // quarter turns are a symmetry of the cross
      {0, 0.3f, 0.6f, 0},             // turns of 17 degrees, no quarter step
      {0, 0.5f, 1.0f, 1},             // 29, 29, then -57 = +33 degrees: a quarter turn left over
      {0, 0.6f, 1.2f, 1},             // 34, 34, then -69 = +21 degrees
  };
  for (const Case& k : cases) {
    const QuadFieldLevel L = Level(c, {k.a0, k.a1, k.a2});
    QuadLattice g;
    QuadLattice_build(&c, &L, &g);
    // Brute force: sum of the 4-fold turns along the loop, each edge's turn
    // taken in (-45, 45] degrees, is a multiple of 2 pi / 4 times 4.
    const float a[3] = {k.a0, k.a1, k.a2};
    float total = 0;
    for (int e = 0; e < 3; ++e) {
      float d = a[(e + 1) % 3] - a[e];
      while (d > kPi / 4) d -= kPi / 2;
      while (d <= -kPi / 4) d += kPi / 2;
      total += d;
    }
    const bool closes = std::fabs(total) < 1e-3f;
    EXPECT_EQ(g.singular_flags[0], closes ? 0 : 1) << k.a1 << " " << k.a2;
    EXPECT_EQ(g.singular_flags[0], k.singular) << k.a1 << " " << k.a2;
  }
}

// Corner translations seen from the triangle's first vertex close for a
// regular triangle: sigma * rho-turned translation, summed, is zero.
TEST(QuadLatticeBuild, CornerRotationsCloseConsistentTranslations) {
  const QuadCarrier c = Carrier({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {2, 0, 1});
  const float r = kPi / 2;
  const QuadFieldLevel L = Level(c, {0, r, 2 * r});  // vertex v turned by v quarter turns
  QuadLattice g;
  QuadLattice_build(&c, &L, &g);
  ASSERT_EQ(g.singular_flags[0], 0);
  // Node cells in the frame of vertex 2 (the first corner): v0 (0,0),
  // v1 (3,0), v2 (0,2). Each edge's translation in its first endpoint's frame.
  auto in_frame = [](int32_t u, int32_t v, uint32_t quarter) {
    // Frame of vertex k is turned k quarter turns: coordinates turn back.
    return QuadLattice_rotate(QuadLattice_pack(u, v), (4 - quarter) & 3);
  };
  const int32_t cell[3][2] = {{0, 0}, {3, 0}, {0, 2}};
  // Frame of vertex k relative to vertex 2's frame: k - 2 quarter turns.
  g.edge_translations.resize(3);
  for (uint32_t e = 0; e < 3; ++e) {
    const uint32_t i = g.edge_endpoints[2 * e], j = g.edge_endpoints[2 * e + 1];
    g.edge_translations[e] = in_frame(cell[i][0] - cell[j][0], cell[i][1] - cell[j][1], (i + 4 - 2) & 3);
  }
  int64_t su = 0, sv = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint64_t t = QuadLattice_rotate(g.edge_translations[g.corner_edges[k]], g.corner_rotations[k]);
    const int32_t sgn = g.corner_signs[k] == 1 ? 1 : -1;
    su += sgn * QuadLattice_u(t);
    sv += sgn * QuadLattice_v(t);
  }
  EXPECT_EQ(su, 0);
  EXPECT_EQ(sv, 0);
}

TEST(QuadLatticeRotate, QuarterTurnsAndWrap) {
  const uint64_t t = QuadLattice_pack(2, -5);
  EXPECT_EQ(QuadLattice_rotate(t, 1), QuadLattice_pack(5, 2));
  EXPECT_EQ(QuadLattice_rotate(t, 2), QuadLattice_pack(-2, 5));
  EXPECT_EQ(QuadLattice_rotate(t, 3), QuadLattice_pack(-5, -2));
  EXPECT_EQ(QuadLattice_rotate(t, 4), t);
  const uint64_t m = QuadLattice_pack(INT32_MIN, 0);
  EXPECT_EQ(QuadLattice_rotate(m, 1), QuadLattice_pack(0, INT32_MIN));
  EXPECT_EQ(QuadLattice_rotate(QuadLattice_pack(0, INT32_MIN), 1), m);  // -INT32_MIN wraps
}

// 4096 edges run inline, 4097 through the pool: the same bytes as one
// direct pass of the kernel.
TEST(QuadLatticeBuild, InlineAndPooledRotationsEqualWorkerCount) {
  for (uint32_t want : {4096u, 4097u}) {
    // A 1-row grid of nx cells has 4 nx + 1 edges; a loose triangle adds 3.
    test::TriMesh m = test::TriMesh_grid(want == 4097u ? 1024u : 1023u, 1);
    if (want == 4096u) {
      const uint32_t b = static_cast<uint32_t>(m.points.size());
      m.points.insert(m.points.end(), {{0, 5, 0}, {1, 5, 0}, {0, 6, 0}});
      m.corners.insert(m.corners.end(), {b, b + 1, b + 2});
    }
    QuadCarrier c = Carrier(m.points, m.corners);
    std::vector<float> angles(m.points.size());
    for (size_t v = 0; v < angles.size(); ++v) angles[v] = 0.7f * std::sin(0.13f * v) + 0.01f * v;
    const QuadFieldLevel L = Level(c, angles);
    QuadLattice g;
    QuadLattice_build(&c, &L, &g);
    ASSERT_EQ(QuadLattice_edge_count(&g), want);
    QuadLattice direct = g;
    QuadEdgeRotationContext ctx{&direct, &L};
    QuadField_edge_rotation_range(&ctx, 0, QuadLattice_edge_count(&g));
    EXPECT_EQ(g.edge_rotations, direct.edge_rotations);
    EXPECT_EQ(g.edge_axis_flags, direct.edge_axis_flags);
  }
}

}  // namespace
}  // namespace brim
