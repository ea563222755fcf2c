// Directed-edge tables, adjacency rows, normals, statistics and dual areas
// against brute force and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quad/quad_legacy_mesh/quad_legacy_mesh_fixture.h"

namespace brim {
namespace {

using test::QuadTestMesh;
using test::QuadTestTables;
constexpr uint32_t kNone = kQuadFieldInvalid;

std::vector<uint32_t> Row(const QuadFieldAdjacency& g, uint32_t v) {
  std::vector<uint32_t> r;
  for (const QuadFieldLink* l = g.rows[v]; l != g.rows[v + 1]; ++l) r.push_back(l->id);
  return r;
}

// Opposites by brute force: e pairs with the one edge running the other
// way; none when that way is used twice or not at all.
std::vector<uint32_t> BruteOpposites(const QuadTestMesh& m) {
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> by_dir;
  const uint32_t n = static_cast<uint32_t>(m.F.cols());
  for (uint32_t e = 0; e < 3 * n; ++e) {
    const uint32_t s = m.F(e % 3, e / 3), t = m.F((e + 1) % 3, e / 3);
    if (s != t) by_dir[{s, t}].push_back(e);
  }
  std::vector<uint32_t> opp(3 * n, kNone);
  for (uint32_t e = 0; e < 3 * n; ++e) {
    const uint32_t s = m.F(e % 3, e / 3), t = m.F((e + 1) % 3, e / 3);
    if (s == t) continue;
    auto it = by_dir.find({t, s});
    if (it != by_dir.end() && it->second.size() == 1 && by_dir[{s, t}].size() == 1) opp[e] = it->second[0];
  }
  return opp;
}

TEST(QuadFieldDedge, RepeatedVertexWindingsAndThreeTrianglesOnAnEdge) {
  // (a, a, b): a->a skipped; a->b and b->a of the one face pair up.
  {
    QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 1, 0, 0}, {0, 0, 1});
    QuadTestTables t = test::QuadTestTables_build(m);
    EXPECT_EQ(t.opposite[0], kNone);
    EXPECT_EQ(t.opposite[1], 2u);
    EXPECT_EQ(t.opposite[2], 1u);
  }
  // Two triangles both using 0->1 do not pair.
  {
    QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0}, {0, 1, 2, 0, 1, 3});
    QuadTestTables t = test::QuadTestTables_build(m);
    for (int e = 0; e < 6; ++e) EXPECT_EQ(t.opposite[e], kNone) << e;
    EXPECT_EQ(t.is_boundary[0], 1);
    EXPECT_EQ(t.is_non_manifold[0], 0);
  }
  // Edge 0-1 in three triangles: 0 and 1 non-manifold without a fan start;
  // the other edges still pair.
  {
    QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1},
                                             {0, 1, 2, 1, 0, 3, 1, 0, 4, 2, 1, 4});
    QuadTestTables t = test::QuadTestTables_build(m);
    EXPECT_EQ(t.is_non_manifold[0], 1);
    EXPECT_EQ(t.is_non_manifold[1], 1);
    EXPECT_EQ(t.first_edge[0], kNone);
    EXPECT_EQ(t.first_edge[1], kNone);
    EXPECT_EQ(t.opposite[0], kNone);
    // 1->2 of face 0 (edge 1) and 2->1 of face 3 (edge 9).
    EXPECT_EQ(t.opposite[1], 9u);
    const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
    EXPECT_EQ(g.row_size(0), 0u);
    EXPECT_EQ(g.row_size(1), 0u);
    EXPECT_EQ(g.rows[0], g.rows[1]);
  }
}

TEST(QuadFieldDedge, AVertexWithTwoFansKeepsItsListHeadsFan) {
  // A bow tie at vertex 0: faces (0, 1, 2) and (0, 3, 4) share no edge.
  QuadTestMesh m =
      test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 1, 1, 0, -1, 0, 0, -1, -1, 0}, {0, 1, 2, 0, 3, 4});
  QuadTestTables t = test::QuadTestTables_build(m);
  EXPECT_EQ(t.first_edge[0], 0u);
  EXPECT_EQ(t.is_boundary[0], 1);
  EXPECT_EQ(t.is_non_manifold[0], 0);
  const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
  EXPECT_EQ(Row(g, 0), (std::vector<uint32_t>{2, 1}));
  QuadFieldVectorf A;
  QuadField_dual_areas(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, A);
  EXPECT_NEAR(A[0], 0.5f / 3, 1e-6f);  // the second fan is not seen
}

TEST(QuadFieldDedge, QuadFacesUseTheSameTables) {
  // Two quads side by side: 0 1 2 / 3 4 5, edge 1-4 shared.
  QuadTestMesh m;
  m.V = QuadFieldMatrixf::Zero(3, 6);
  m.F.resize(4, 2);
  m.F << 0, 1, 1, 2, 4, 5, 3, 4;
  QuadTestTables t = test::QuadTestTables_build(m);
  // Face 0 runs 1 -> 4 as edge 1; face 1 runs 4 -> 1 as edge 4 * 1 + 3.
  EXPECT_EQ(t.opposite[1], 7u);
  EXPECT_EQ(t.opposite[7], 1u);
  for (uint32_t e : {0u, 2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(t.opposite[e], kNone) << e;
  for (int v = 0; v < 6; ++v) EXPECT_EQ(t.is_boundary[v], 1) << v;
  // Vertex 1: its open fan starts in face 0 (edge 1, 1 -> 4), whose
  // previous edge 0 -> 1 is open, and goes on into face 1.
  EXPECT_EQ(t.first_edge[1], 1u);
  const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
  EXPECT_EQ(Row(g, 1), (std::vector<uint32_t>{0, 4, 2}));
}

TEST(QuadFieldDedge, AnIndexEqualToTheVertexCountFails) {
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3});
  QuadTestTables t;
  try {
    QuadField_build_dedge(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Mesh data contains an out-of-bounds vertex reference!");
  }
}

TEST(QuadFieldDedge, EmptyFacesLeaveEveryVertexIsolated) {
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 1, 0, 0}, {});
  QuadTestTables t = test::QuadTestTables_build(m);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(t.first_edge[v], kNone);
    EXPECT_EQ(t.is_boundary[v], 0);
    EXPECT_EQ(t.is_non_manifold[v], 0);
  }
  const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
  EXPECT_EQ(g.link_count(), 0u);
  EXPECT_EQ(QuadField_mesh_stats(m.F, m.V).maximum_edge_length, 0.0);
}

TEST(QuadFieldDedge, OppositesEqualABruteForceMapAndClosedFansStartAtTheirSmallestEdge) {
  const QuadTestMesh meshes[] = {test::QuadTestMesh_from(test::TriMesh_icosphere(2)), test::QuadTestMesh_torus(12, 7),
                                 test::QuadTestMesh_from(test::TriMesh_grid(4, 3))};
  for (const QuadTestMesh& m : meshes) {
    QuadTestTables t = test::QuadTestTables_build(m);
    const std::vector<uint32_t> opp = BruteOpposites(m);
    for (size_t e = 0; e < opp.size(); ++e) ASSERT_EQ(t.opposite[e], opp[e]) << e;
    // Fan start: smallest outgoing edge of a closed fan; for an open fan
    // the edge whose previous edge has no opposite.
    const uint32_t nV = static_cast<uint32_t>(m.V.cols());
    std::vector<uint32_t> smallest(nV, kNone);
    for (uint32_t e = 0; e < 3 * m.F.cols(); ++e) smallest[m.F(e % 3, e / 3)] = std::min(smallest[m.F(e % 3, e / 3)], e);
    for (uint32_t v = 0; v < nV; ++v) {
      if (t.is_boundary[v]) {
        EXPECT_EQ(t.opposite[QuadField_dedge_prev(t.first_edge[v], 3)], kNone) << v;
      } else {
        EXPECT_EQ(t.first_edge[v], smallest[v]) << v;
      }
    }
  }
}

TEST(QuadFieldAdjacency, TriangleRowAndFansOfKAndKPlusOne) {
  {
    QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    QuadTestTables t = test::QuadTestTables_build(m);
    const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
    EXPECT_EQ(Row(g, 0), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(Row(g, 1), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(Row(g, 2), (std::vector<uint32_t>{1, 0}));
    for (const QuadFieldLink* l = g.rows[0]; l != g.rows[3]; ++l) {
      EXPECT_EQ(l->weight, 1.0f);
      EXPECT_EQ(l->aux, 0u);
    }
  }
  // Vertex 0 at the centre of k triangles: closed gives k links, open k + 1.
  for (uint32_t k = 3; k <= 8; ++k) {
    for (bool closed : {true, false}) {
      std::vector<float> xyz = {0, 0, 0};
      const uint32_t ring = closed ? k : k + 1;
      for (uint32_t i = 0; i < ring; ++i) {
        const double a = (closed ? 2 * M_PI : M_PI) * i / (closed ? k : k);
        xyz.insert(xyz.end(), {float(std::cos(a)), float(std::sin(a)), 0});
      }
      std::vector<uint32_t> tri;
      for (uint32_t i = 0; i < k; ++i) tri.insert(tri.end(), {0, 1 + i, 1 + (i + 1) % ring});
      QuadTestMesh m = test::QuadTestMesh_make(xyz, tri);
      QuadTestTables t = test::QuadTestTables_build(m);
      const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
      const std::vector<uint32_t> row = Row(g, 0);
      ASSERT_EQ(row.size(), closed ? k : k + 1) << k;
      std::set<uint32_t> distinct(row.begin(), row.end());
      EXPECT_EQ(distinct.size(), row.size());
      EXPECT_EQ(t.is_boundary[0], closed ? 0 : 1);
      if (!closed) {
        // From the neighbour across the first boundary edge to the last.
        EXPECT_EQ(row.front(), k + 1);
        EXPECT_EQ(row.back(), 1u);
      }
    }
  }
  EXPECT_EQ(QuadField_edge_key(7, 3), (uint64_t{3} << 32) + 7);
  EXPECT_EQ(QuadField_edge_key(3, 7), QuadField_edge_key(7, 3));
}

TEST(QuadFieldAdjacency, RowsAreTheOneRingsOfAClosedMesh) {
  QuadTestMesh m = test::QuadTestMesh_from(test::TriMesh_icosphere(2));
  QuadTestTables t = test::QuadTestTables_build(m);
  const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
  std::vector<std::set<uint32_t>> ring(m.V.cols());
  for (uint32_t f = 0; f < m.F.cols(); ++f) {
    for (int k = 0; k < 3; ++k) ring[m.F(k, f)].insert(m.F((k + 1) % 3, f));
  }
  for (uint32_t v = 0; v < m.V.cols(); ++v) {
    const std::vector<uint32_t> row = Row(g, v);
    EXPECT_EQ(std::set<uint32_t>(row.begin(), row.end()), ring[v]) << v;
    EXPECT_EQ(row.size(), ring[v].size());
  }
}

// The cube with a 2 x 2 grid per side: 26 vertices, the 6 side centres flat.
TEST(QuadFieldNormals, CubeAtThirtyAndOneEightyDegrees) {
  QuadTestMesh m = test::QuadTestMesh_cube_grid(2);
  QuadTestTables t = test::QuadTestTables_build(m);
  ASSERT_EQ(m.V.cols(), 26);
  QuadFieldMatrixf N;
  std::set<uint32_t> creases;
  QuadField_crease_normals(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold, 30.0f, N, creases);
  for (uint32_t v = 0; v < 26; ++v) {
    int on_side = 0;
    for (int c = 0; c < 3; ++c) on_side += m.V(c, v) == 0.0f || m.V(c, v) == 1.0f;
    const bool centre = on_side == 1;
    EXPECT_EQ(creases.count(v), centre ? 0u : 1u) << v;
    // One side's normal: one axis, +-1, pointing out of the cube.
    int axis = -1;
    for (int c = 0; c < 3; ++c) {
      if (std::fabs(N(c, v)) > 0.5f) axis = c;
    }
    ASSERT_GE(axis, 0) << v;
    EXPECT_NEAR(std::fabs(N(axis, v)), 1.0f, 1e-6f) << v;
    EXPECT_EQ(N(axis, v) > 0, m.V(axis, v) == 1.0f) << v;
  }
  // 180 degrees: no crease; the normals are the smooth ones.
  QuadFieldMatrixf S;
  QuadField_smooth_normals(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, S);
  QuadField_crease_normals(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold, 180.0f, N, creases);
  EXPECT_TRUE(creases.empty());
  EXPECT_TRUE(N == S);
  // A corner's smooth normal is the diagonal (equal corner angles).
  for (uint32_t v = 0; v < 26; ++v) {
    int on_side = 0;
    for (int c = 0; c < 3; ++c) on_side += m.V(c, v) == 0.0f || m.V(c, v) == 1.0f;
    if (on_side == 3) {
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(std::fabs(S(c, v)), 1 / std::sqrt(3.0f), 1e-4f);  // the arc cosine polynomial is within 7e-5
    }
  }
  // 270 acts as 90: the same creases as 90 (no clamp of the angle).
  std::set<uint32_t> c90, c270;
  QuadFieldMatrixf N90, N270;
  QuadField_crease_normals(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold, 89.0f, N90, c90);
  QuadField_crease_normals(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold, 271.0f, N270, c270);
  EXPECT_EQ(c90, c270);
  EXPECT_FALSE(c90.empty());
}

TEST(QuadFieldNormals, DegenerateIsolatedAndNonManifoldFallBackToX) {
  // A zero-area triangle (its face normal is x) next to a proper one, and
  // an unreferenced vertex 4.
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, 2, 0, 3, 1});
  QuadTestTables t = test::QuadTestTables_build(m);
  QuadFieldMatrixf FN(3, 2);
  QuadField_face_normals_range(m.F, m.V, FN, quad_parallel::blocked_range(0, 2, 1024));
  EXPECT_EQ(FN(0, 0), 1.0f);
  EXPECT_EQ(FN(1, 0), 0.0f);
  EXPECT_EQ(FN(2, 0), 0.0f);
  QuadFieldMatrixf N;
  QuadField_smooth_normals(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, N);
  EXPECT_EQ(N(0, 4), 1.0f);
  EXPECT_EQ(N(1, 4), 0.0f);
  // At vertex 2 only the degenerate face: angle 0 at the far corner
  // (finite), so its normal is x.
  EXPECT_EQ(N(0, 2), 1.0f);
}

TEST(QuadFieldMeasures, DualAreasSumToTheSurfaceAndThirdsOfATriangle) {
  {
    QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 2, 0, 0, 0, 3, 0, 9, 9, 9}, {0, 1, 2});
    QuadTestTables t = test::QuadTestTables_build(m);
    QuadFieldVectorf A;
    QuadField_dual_areas(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, A);
    for (int v = 0; v < 3; ++v) EXPECT_NEAR(A[v], 1.0f, 1e-6f);
    EXPECT_EQ(A[3], 0.0f);
    const QuadFieldMeshStats s = QuadField_mesh_stats(m.F, m.V);
    EXPECT_FLOAT_EQ(static_cast<float>(s.maximum_edge_length), std::sqrt(13.0f));
    EXPECT_DOUBLE_EQ(s.surface_area, 3.0);
  }
  const QuadTestMesh meshes[] = {test::QuadTestMesh_from(test::TriMesh_icosphere(3)), test::QuadTestMesh_torus(40, 17),
                                 test::QuadTestMesh_from(test::TriMesh_grid(9, 5))};
  for (const QuadTestMesh& m : meshes) {
    QuadTestTables t = test::QuadTestTables_build(m);
    QuadFieldVectorf A;
    QuadField_dual_areas(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, A);
    double area = 0, dual = 0, longest = 0;
    for (uint32_t f = 0; f < m.F.cols(); ++f) {
      double p[3][3];
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) p[k][c] = m.V(c, m.F(k, f));
      const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
      area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
      for (int k = 0; k < 3; ++k) {
        const double* a = p[k];
        const double* b = p[(k + 1) % 3];
        longest = std::max(longest, std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                              (a[2] - b[2]) * (a[2] - b[2])));
      }
    }
    for (Eigen::Index v = 0; v < A.size(); ++v) dual += A[v];
    EXPECT_NEAR(dual / area, 1.0, 1e-5);
    const QuadFieldMeshStats s = QuadField_mesh_stats(m.F, m.V);
    EXPECT_NEAR(s.maximum_edge_length, longest, 1e-6 * longest);
    EXPECT_NEAR(s.surface_area / area, 1.0, 1e-5);
  }
}

// Every table at widths 1 and 8, bit for bit (and at any pool size).
TEST(QuadFieldMeshTables, EqualAtWidthsOneAndEightWorkerCount) {
  const QuadTestMesh m = test::QuadTestMesh_torus(160, 70);
  struct Out {
    QuadTestTables t;
    QuadFieldMatrixf N, S;
    QuadFieldVectorf A;
    std::set<uint32_t> creases;
    std::vector<QuadFieldLink> links;
    std::vector<uint64_t> rows;
    double longest, area;
  };
  auto run = [&](uint32_t width) {
    quad_parallel::WidthScope scope(width);
    Out o;
    o.t = test::QuadTestTables_build(m);
    const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, o.t.first_edge, o.t.opposite, o.t.is_non_manifold);
    o.links.assign(g.links.get(), g.links.get() + g.link_count());
    for (uint32_t v = 0; v <= g.vertex_count; ++v) o.rows.push_back(g.rows[v] - g.rows[0]);
    QuadField_crease_normals(m.F, m.V, o.t.first_edge, o.t.opposite, o.t.is_boundary, o.t.is_non_manifold, 20.0f,
                             o.N, o.creases);
    QuadField_smooth_normals(m.F, m.V, o.t.first_edge, o.t.opposite, o.t.is_non_manifold, o.S);
    QuadField_dual_areas(m.F, m.V, o.t.first_edge, o.t.opposite, o.t.is_non_manifold, o.A);
    const QuadFieldMeshStats s = QuadField_mesh_stats(m.F, m.V);
    o.longest = s.maximum_edge_length;
    o.area = s.surface_area;
    return o;
  };
  const Out a = run(1), b = run(8);
  EXPECT_TRUE(a.t.first_edge == b.t.first_edge);
  EXPECT_TRUE(a.t.opposite == b.t.opposite);
  EXPECT_TRUE(a.t.is_boundary == b.t.is_boundary);
  EXPECT_TRUE(a.N == b.N);
  EXPECT_TRUE(a.S == b.S);
  EXPECT_TRUE(a.A == b.A);
  EXPECT_EQ(a.creases, b.creases);
  EXPECT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.links.size(), b.links.size());
  for (size_t k = 0; k < a.links.size(); ++k) ASSERT_EQ(a.links[k].id, b.links[k].id);
  EXPECT_EQ(a.longest, b.longest);
  // The area is a double fold of fixed blocks: the chunking changes with
  // the width, so only closeness holds across widths.
  EXPECT_NEAR(a.area, b.area, 1e-9 * a.area);
}

}  // namespace
}  // namespace brim
