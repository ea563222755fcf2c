// Feature kinds and tangents by turn angle and row length, and thin strips
// between parallel creases: released below 0.15 h, a forced unit step
// across wider ones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "support/shapes.h"

namespace brim {
namespace {

constexpr float kPi = 3.14159265358979f;

// Vertex 0 with flagged open edges to 1 = (-1, 0, 0) and 2 at `turn`
// degrees off the straight line.
QuadCarrier Bend(float turn_deg, uint8_t flag0) {
  const float a = turn_deg * kPi / 180;
  QuadCarrier c;
  c.positions = {0, 0, 0, -1, 0, 0, std::cos(a), std::sin(a), 0, -0.5f, -1, 0, 0.5f, -1, 0};
  c.corners = {1, 0, 3, 0, 2, 4};
  c.corner_flags = {1, 0, 0, 1, 0, 0};
  c.vertex_flags = {flag0, 0, 0, 0, 0};
  QuadCarrier_build_twins(c.corners, 5, &c.twins);
  return c;
}

TEST(QuadLatticeFeatures, KindsByTurnAndRowLength) {
  struct Case {
    float turn;
    uint8_t vertex_flag, kind;
  } cases[] = {{0, 0, 1}, {34.99f, 0, 1}, {35.01f, 0, 2}, {10, 2, 2}, {90, 0, 2}};
  for (const Case& k : cases) {
    QuadCarrier c = Bend(k.turn, k.vertex_flag);
    QuadFieldLevel L;
    QuadFieldLevel_build(&L, &c);
    QuadFeatureAnalysis f;
    QuadLattice_analyse_features(&c, &L, 1.0f, &f);
    EXPECT_EQ(f.kinds[0], k.kind) << k.turn;
    // Ends of the line are corners pointing at their one neighbour.
    EXPECT_EQ(f.kinds[1], 2);
    EXPECT_FLOAT_EQ(f.tangents[3], 1.0f);
    // Crease tangent: unit (d1 - d2), along the line for a straight one.
    const float a = k.turn * kPi / 180;
    const float d[2] = {-1 - std::cos(a), -std::sin(a)};
    const float len = std::hypot(d[0], d[1]);
    EXPECT_NEAR(f.tangents[0], d[0] / len, 1e-5f);
    EXPECT_NEAR(f.tangents[1], d[1] / len, 1e-5f);
    EXPECT_EQ(f.kinds[3], 0);  // vertex flag without feature edges: regular
  }
}

// A grid of cell `cell` with creases flagged along the rows y = 2 cell and
// y = 3 cell (both half-edges of each interior edge).
QuadCarrier Strip(float cell) {
  const test::TriMesh m = test::TriMesh_grid(8, 5, cell);
  QuadCarrier c;
  for (const Vec3& p : m.points) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = m.corners;
  c.vertex_flags.assign(m.points.size(), 0);
  c.corner_flags.assign(c.corners.size(), 0);
  for (uint32_t k = 0; k < c.corners.size(); ++k) {
    const float ya = m.points[c.corners[k]].y, yb = m.points[c.corners[QuadCarrier_next_corner(k)]].y;
    for (float row : {2 * cell, 3 * cell})
      if (std::fabs(ya - row) < 1e-4f * cell && std::fabs(yb - row) < 1e-4f * cell) c.corner_flags[k] = 1;
  }
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(m.points.size()), &c.twins);
  return c;
}

TEST(QuadLatticeFeatures, NarrowStripReleasesOneCrease) {
  const float h = 1.0f;
  QuadCarrier c = Strip(0.1f * h);
  QuadFieldLevel L;
  QuadFieldLevel_build(&L, &c);
  QuadFeatureAnalysis f;
  QuadLattice_analyse_features(&c, &L, h, &f);
  EXPECT_GT(f.released_pairs, 0u);
  EXPECT_TRUE(f.crossing_pairs.empty());
  uint32_t creases_low = 0, creases_high = 0;
  for (uint32_t v = 0; v < L.vertex_count; ++v) {
    if (f.kinds[v] != 1) continue;
    (c.positions[3 * v + 1] < 0.25f * h ? creases_low : creases_high)++;
  }
  EXPECT_TRUE((creases_low == 0) != (creases_high == 0)) << creases_low << " " << creases_high;
  EXPECT_EQ(creases_low + creases_high, 7u);  // one interior row of 9 points stays
}

TEST(QuadLatticeFeatures, WideStripForcesAUnitStepAcross) {
  const float h = 1.0f;
  QuadCarrier c = Strip(0.5f * h);
  QuadFieldLevel L;
  QuadFieldLevel_build(&L, &c);
  L.orientations.clear();
  for (uint32_t v = 0; v < L.vertex_count; ++v) L.orientations.insert(L.orientations.end(), {1, 0, 0});
  QuadFeatureAnalysis f;
  QuadLattice_analyse_features(&c, &L, h, &f);
  EXPECT_EQ(f.released_pairs, 0u);
  ASSERT_EQ(f.crossing_pairs.size(), 2u * 7u);  // the 7 interior facing pairs
  QuadLattice g;
  QuadLattice_build(&c, &L, &g);
  g.edge_translations.assign(QuadLattice_edge_count(&g), QuadLattice_pack(5, 5));
  QuadLattice_crossing_steps(&f, &L, &g);
  uint32_t stepped = 0;
  for (uint32_t e = 0; e < QuadLattice_edge_count(&g); ++e) {
    const uint64_t t = g.edge_translations[e];
    if (t == QuadLattice_pack(5, 5)) continue;
    ++stepped;
    const uint32_t a = g.edge_endpoints[2 * e], b = g.edge_endpoints[2 * e + 1];
    const float dy = c.positions[3 * b + 1] - c.positions[3 * a + 1];
    EXPECT_EQ(QuadLattice_u(t), 5);  // along the crease: kept
    EXPECT_EQ(QuadLattice_v(t), dy >= 0 ? 1 : -1);
  }
  EXPECT_EQ(stepped, 7u);
}

}  // namespace
}  // namespace brim
