// Colouring, downsampling, the level stack, sweeps, prolongation and
// singularities, against brute force and hand-made fields.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "quad/quad_legacy_hierarchy/quad_legacy_hierarchy.h"
#include "quad/quad_legacy_mesh/quad_legacy_mesh_fixture.h"

namespace brim {
namespace {

using test::QuadTestMesh;
// Exercises the field hierarchy from graph colouring up to both solves. Build carries a small mesh
// through adjacency, smoothed normals and dual areas into level 0 and then has the coarser levels
// stacked on it; Graph and PathLevel skip the mesh and set rows and fields by hand where exact
// numbers are wanted. The level tests recompute colours, maps and weights from the finished stack,
// while the sweep and prolongation tests change level 0 and read it back. Per-level arrays share
// one index, and the maps at index l join levels l and l + 1.
constexpr uint32_t kNone = kQuadFieldInvalid;

// Level 0 of a mesh moved into a fresh hierarchy, then built.
QuadFieldHierarchy Build(const QuadTestMesh& m) {
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  test::QuadTestTables t = test::QuadTestTables_build(m);
  h.graphs.push_back(QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold));
  QuadFieldMatrixf N;
  QuadField_smooth_normals(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, N);
  QuadFieldVectorf A;
  QuadField_dual_areas(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, A);
  h.F = m.F;
  h.opposite = t.opposite;
  h.V.push_back(m.V);
  h.N.push_back(N);
  h.A.push_back(A);
  // The build works from level 0, so graphs, V, N, A, F and opposite have to be in place before
  // this call.
  QuadFieldHierarchy_build(h);
  return h;
}

// Packs the rows into one link array with n + 1 row pointers, so that row v ends where row v + 1
// starts. Rows are taken as given: nothing sorts them or adds the reverse link, which lets a test
// make one-way links and self links. rows must hold at least n entries.
QuadFieldAdjacency Graph(uint32_t n, const std::vector<std::vector<std::pair<uint32_t, float>>>& rows) {
  uint64_t total = 0;
  for (auto& r : rows) total += r.size();
  QuadFieldAdjacency g;
  g.vertex_count = n;
  g.rows.reset(new QuadFieldLink*[n + 1]);
  g.links.reset(new QuadFieldLink[total]);
  QuadFieldLink* at = g.links.get();
  for (uint32_t v = 0; v < n; ++v) {
    g.rows[v] = at;
    for (auto& [id, w] : rows[v]) *at++ = {id, w, 0};
  }
  // The extra pointer closes the last row; with n = 0 it is the only one.
  g.rows[n] = at;
  return g;
}

// Checks that the phases partition the vertices. colour starts at -1, so a second listing fails at
// once and a vertex left out still reads -1 at the end. Ids must rise within a phase, and self
// links are exempt from the colour test. ASSERT returns from this helper only, so the calling test
// goes on after a failure.
void ExpectProperColouring(const QuadFieldAdjacency& g, const std::vector<std::vector<uint32_t>>& phases) {
  std::vector<int> colour(g.vertex_count, -1);
  for (size_t c = 0; c < phases.size(); ++c) {
    for (size_t k = 0; k < phases[c].size(); ++k) {
      ASSERT_EQ(colour[phases[c][k]], -1) << "listed twice";
      colour[phases[c][k]] = static_cast<int>(c);
      if (k) {
        ASSERT_LT(phases[c][k - 1], phases[c][k]);
      }
    }
  }
  for (uint32_t v = 0; v < g.vertex_count; ++v) {
    ASSERT_GE(colour[v], 0) << v;
    for (const QuadFieldLink* l = g.rows[v]; l != g.rows[v + 1]; ++l) {
      if (l->id != v) {
        ASSERT_NE(colour[v], colour[l->id]) << v << " " << l->id;
      }
    }
  }
}

// phases is reused from call to call, so these checks also need the colouring to replace an
// earlier result, as when {{0}} becomes {{0, 1, 2, 3}}.
TEST(QuadFieldColour, OneWayLinksSmallGraphsAndRepeatability) {
  std::vector<std::vector<uint32_t>> phases;
  QuadField_color_graph(Graph(0, {}), 0, phases);
  EXPECT_TRUE(phases.empty());
  QuadField_color_graph(Graph(1, {{}}), 1, phases);
  EXPECT_EQ(phases, (std::vector<std::vector<uint32_t>>{{0}}));
  QuadField_color_graph(Graph(4, {{}, {}, {}, {}}), 4, phases);
  EXPECT_EQ(phases, (std::vector<std::vector<uint32_t>>{{0, 1, 2, 3}}));
  // Only 0 lists 1: still two colours.
  const QuadFieldAdjacency one_way = Graph(2, {{{1, 1.0f}}, {}});
  QuadField_color_graph(one_way, 2, phases);
  EXPECT_EQ(phases.size(), 2u);
  ExpectProperColouring(one_way, phases);
  const QuadTestMesh m = test::QuadTestMesh_from(test::TriMesh_icosphere(3));
  const QuadFieldHierarchy h = Build(m);
  std::vector<std::vector<uint32_t>> again;
  QuadField_color_graph(h.graphs[0], h.graphs[0].vertex_count, again);
  EXPECT_EQ(again, h.phases[0]);
}

// Checks that the two maps between neighbouring levels are inverse: up(s, k) names the one or two
// fine vertices under coarse k, and down must lead back to k. The counts in seen show that no fine
// vertex is dropped or taken twice.
TEST(QuadFieldHierarchy, ProperColoursAndOneCoarseVertexPerFineVertexOnEveryLevel) {
  const QuadFieldHierarchy h = Build(test::QuadTestMesh_torus(30, 11));
  ASSERT_GT(h.levels(), 3u);
  EXPECT_EQ(h.vertex_count(h.levels() - 1), 1u);
  for (uint32_t l = 0; l < h.levels(); ++l) {
    ExpectProperColouring(h.graphs[l], h.phases[l]);
    if (l + 1 == h.levels()) break;
    const QuadFieldVectoru& down = h.fine_to_coarse[l];
    const QuadFieldMatrixu& up = h.coarse_to_fine[l];
    std::vector<int> seen(h.vertex_count(l), 0);
    bool singles = false;
    for (uint32_t k = 0; k < h.vertex_count(l + 1); ++k) {
      for (int s = 0; s < 2; ++s) {
        // An empty slot marks a carried vertex, and from then on a filled second slot fails.
        // Columns (0, 1), (2, none) pass, while (2, none), (0, 1) do not.
        if (up(s, k) == kNone) {
          singles = true;
          continue;
        }
        // Pairs come first.
        ASSERT_FALSE(singles && s == 1) << "pair after a carried vertex";
        ++seen[up(s, k)];
        ASSERT_EQ(down[up(s, k)], k);
      }
    }
    for (int c : seen) ASSERT_EQ(c, 1);
  }
}

TEST(QuadFieldHierarchy, CoarseRowsAreSortedWithSummedWeights) {
  const QuadFieldHierarchy h = Build(test::QuadTestMesh_from(test::TriMesh_icosphere(3)));
  for (uint32_t l = 0; l + 1 < h.levels(); ++l) {
    const QuadFieldAdjacency& fine = h.graphs[l];
    const QuadFieldAdjacency& coarse = h.graphs[l + 1];
    // Recomputes the coarse rows by brute force. std::map keeps its ids in rising order, so
    // walking it beside a row checks sorting and completeness together. The sums are held in
    // double, hence the relative tolerance on the weights.
    std::vector<std::map<uint32_t, double>> want(coarse.vertex_count);
    for (uint32_t x = 0; x < fine.vertex_count; ++x) {
      const uint32_t k = h.fine_to_coarse[l][x];
      for (const QuadFieldLink* e = fine.rows[x]; e != fine.rows[x + 1]; ++e) {
        const uint32_t y = h.fine_to_coarse[l][e->id];
        // A link between two fine vertices merged into the same k would become a self link, so it
        // is dropped. Links that reach the same neighbour add up: weights 1 and 2 from the two
        // halves of k to y give 3.
        if (y != k) want[k][y] += e->weight;
      }
    }
    for (uint32_t k = 0; k < coarse.vertex_count; ++k) {
      ASSERT_EQ(coarse.row_size(k), want[k].size()) << l << " " << k;
      auto it = want[k].begin();
      for (const QuadFieldLink* e = coarse.rows[k]; e != coarse.rows[k + 1]; ++e, ++it) {
        ASSERT_EQ(e->id, it->first);
        ASSERT_NEAR(e->weight, it->second, 1e-5 * it->second);
        ASSERT_EQ(e->aux, 0u);
      }
    }
  }
}

TEST(QuadFieldHierarchy, TriangleGivesThreeLevelsAndALinklessGraphTwentySix) {
  const QuadFieldHierarchy tri = Build(test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
  // The counts run 3, 2, 1: first a pair and a carried vertex, then those two merged. Three levels
  // need two maps.
  ASSERT_EQ(tri.levels(), 3u);
  EXPECT_EQ(tri.vertex_count(1), 2u);
  EXPECT_EQ(tri.vertex_count(2), 1u);
  EXPECT_EQ(tri.fine_to_coarse.size(), 2u);
  // Isolated points only: every step copies all of them.
  const QuadFieldHierarchy iso = Build(test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {}));
  // Without links no pair can form, so the count stays at 4 and the stack ends after 25 steps
  // instead of at a single vertex. The empty mesh runs to the same limit.
  ASSERT_EQ(iso.levels(), 26u);
  for (uint32_t l = 0; l < 26; ++l) EXPECT_EQ(iso.vertex_count(l), 4u);
  EXPECT_EQ(iso.coarse_to_fine.size(), 25u);
  const QuadFieldHierarchy empty = Build(test::QuadTestMesh_make({}, {}));
  EXPECT_EQ(empty.levels(), 26u);
  QuadFieldHierarchy cleared = Build(test::QuadTestMesh_from(test::TriMesh_icosphere(1)));
  // Sizes the targets to each level's vertex count as well as zeroing the weights.
  QuadFieldHierarchy_clear_constraints(cleared);
  for (uint32_t l = 0; l < cleared.levels(); ++l) {
    EXPECT_EQ(cleared.orientation_targets[l].cols(), cleared.vertex_count(l));
    EXPECT_EQ(cleared.position_targets[l].rows(), 3);
    EXPECT_TRUE((cleared.orientation_weights[l].array() == 0.0f).all());
    EXPECT_TRUE((cleared.position_weights[l].array() == 0.0f).all());
  }
  QuadFieldHierarchy_free(cleared);
  EXPECT_EQ(cleared.levels(), 0u);
}

TEST(QuadFieldDownsample, ASelfLinkPairsNothing) {
  // Face (0, 1, 0) gives vertex 0 a link to itself; pairing 0 with 0
  // would count one vertex as two and leave a coarse vertex unwritten.
  const QuadTestMesh m =
      test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 0, 1, 3, 2});
  test::QuadTestTables t = test::QuadTestTables_build(m);
  const QuadFieldAdjacency g = QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold);
  bool self = false;
  for (const QuadFieldLink* l = g.rows[0]; l != g.rows[1]; ++l) self |= l->id == 0;
  ASSERT_TRUE(self);
  // A self link as the best record: vertex 0 stays single and vertex 1
  // is carried over, two coarse vertices.
  QuadFieldMatrixf V = QuadFieldMatrixf::Zero(3, 2), N(3, 2), cV, cN;
  N << 0, 0, 0, 0, 1, 1;
  const QuadFieldVectorf A = QuadFieldVectorf::Ones(2);
  QuadFieldVectorf cA;
  QuadFieldMatrixu up;
  QuadFieldVectoru down;
  // The only link runs from 0 to 0, so neither vertex has a partner and both go up alone; the self
  // link does not reach coarse row 0 either.
  const QuadFieldAdjacency c = QuadHierarchy_downsample(Graph(2, {{{0, 1.0f}}, {}}), V, N, A, cV, cN, cA, up, down);
  ASSERT_EQ(c.vertex_count, 2u);
  EXPECT_EQ(up(0, 0), 0u);
  EXPECT_EQ(up(1, 0), kNone);
  EXPECT_EQ(up(0, 1), 1u);
  EXPECT_EQ(c.row_size(0), 0u);
}

TEST(QuadFieldDownsample, TwoLinkedVerticesMergeByArea) {
  QuadFieldMatrixf V(3, 2), N(3, 2), cV, cN;
  V << 0, 4, 0, 0, 0, 0;
  N << 0, 0, 0, 0, 1, 1;
  QuadFieldVectorf A(2), cA;
  A << 1, 3;
  QuadFieldMatrixu up;
  QuadFieldVectoru down;
  const QuadFieldAdjacency g = Graph(2, {{{1, 1.0f}}, {{0, 1.0f}}});
  // The position is the area-weighted mean, x = (1 * 0 + 3 * 4) / (1 + 3) = 3, and the areas add
  // up to 4. The link now lies inside the coarse vertex, so its row is empty.
  const QuadFieldAdjacency c = QuadHierarchy_downsample(g, V, N, A, cV, cN, cA, up, down);
  ASSERT_EQ(c.vertex_count, 1u);
  EXPECT_EQ(up(0, 0), 0u);
  EXPECT_EQ(up(1, 0), 1u);
  EXPECT_EQ(cV(0, 0), 3.0f);
  EXPECT_EQ(cA[0], 4.0f);
  EXPECT_EQ(c.row_size(0), 0u);
  // Both areas zero: the midpoint and the normal (1, 0, 0).
  A << 0, 0;
  N << 0, 0, 0, 0, 1, -1;
  // With zero areas a weighted mean would divide by zero, and the opposed normals have no usable
  // sum. The expected results are x = (0 + 4) / 2 = 2 and a fixed unit normal.
  QuadHierarchy_downsample(g, V, N, A, cV, cN, cA, up, down);
  EXPECT_EQ(cV(0, 0), 2.0f);
  EXPECT_EQ(cN(0, 0), 1.0f);
  EXPECT_EQ(cN(2, 0), 0.0f);
}

// A level-0 path 0 - 1 - 2 with fields set by hand.
QuadFieldHierarchy PathLevel(float weight) {
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  h.graphs.push_back(Graph(3, {{{1, weight}}, {{0, weight}, {2, weight}}, {{1, weight}}}));
  QuadFieldMatrixf V(3, 3), N(3, 3), Q(3, 3), O(3, 3);
  V << 0, 1, 2, 0, 0, 0, 0, 0, 0;
  N << 0, 0, 0, 0, 0, 0, 1, 1, 1;
  // The comma list fills row by row, so the columns are the directions (1, 0, 0), (0.8, 0.6, 0)
  // and (0, 1, 0), all at right angles to the normals.
  Q << 1, 0.8f, 0, 0, 0.6f, 1, 0, 0, 0;
  O = V;
  O(1, 1) = 0.3f;
  h.V.push_back(V);
  h.N.push_back(N);
  h.Q.push_back(Q);
  h.O.push_back(O);
  h.A.push_back(QuadFieldVectorf::Ones(3));
  // The ends 0 and 2 share no link and can go in one phase; the middle vertex is linked to both
  // and needs its own.
  h.phases.push_back({{0, 2}, {1}});
  h.orientation_targets.emplace_back(3, 3);
  h.position_targets.emplace_back(3, 3);
  h.orientation_weights.push_back(QuadFieldVectorf::Zero(3));
  h.position_weights.push_back(QuadFieldVectorf::Zero(3));
  h.scale = 1.0f;
  return h;
}

TEST(QuadFieldSweeps, ZeroWeightRowsKeepTheirValuesEvenWhenConstrained) {
  QuadFieldHierarchy h = PathLevel(0.0f);
  h.orientation_weights[0][1] = 1.0f;
  h.orientation_targets[0].col(1) << 1, 0, 0;
  h.position_weights[0][1] = 1.0f;
  // Copies for an exact comparison: a vertex whose link weights sum to zero must keep its bits,
  // even vertex 1, where both constraint weights are 1.
  const QuadFieldMatrixf Q = h.Q[0], O = h.O[0];
  QuadHierarchy_smooth_orientations(h, 0);
  QuadHierarchy_smooth_positions(h, 0);
  EXPECT_TRUE(h.Q[0] == Q);
  EXPECT_TRUE(h.O[0] == O);
}

TEST(QuadFieldSweeps, UnitConstraintTakesTheTargetsRepresentativeAndPositionsLandOnTheLattice) {
  QuadFieldHierarchy h = PathLevel(1.0f);
  h.orientation_weights[0][1] = 1.0f;
  h.orientation_targets[0].col(1) << 0, -1, 0;  // a quarter turn from x
  QuadField_orientation_update(h, 0, 1);
  // The compat representative of -y against the running q: x-aligned
  // neighbours make q near x, and -y's best match is +-x or +-y; with the
  // weight 1 the result is that representative exactly.
  const QuadFieldVec3 q{{h.Q[0](0, 1), h.Q[0](1, 1), h.Q[0](2, 1)}};
  EXPECT_NEAR(std::fabs(q[0]) + std::fabs(q[1]), 1.0f, 1e-6f);
  EXPECT_TRUE(std::fabs(q[0]) < 1e-6f || std::fabs(q[1]) < 1e-6f);
  EXPECT_EQ(q[2], 0.0f);
  // After a position sweep every written value is a lattice point of its
  // own vertex: rounding it again changes nothing.
  QuadHierarchy_smooth_positions(h, 0);
  for (uint32_t v = 0; v < 3; ++v) {
    const QuadFieldVec3 o{{h.O[0](0, v), h.O[0](1, v), h.O[0](2, v)}};
    const QuadFieldVec3 n{{0, 0, 1}};
    QuadFieldVec3 qv{{h.Q[0](0, v), h.Q[0](1, v), h.Q[0](2, v)}};
    const float len = std::sqrt(QuadFieldVec3_squared_norm(qv));
    qv = qv * (1.0f / len);
    const QuadFieldVec3 p{{h.V[0](0, v), h.V[0](1, v), h.V[0](2, v)}};
    // The last two arguments are the scale and its inverse, both 1 to match h.scale.
    const QuadFieldVec3 again = QuadField_position_round4(o, qv, n, p, 1, 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(again[c], o[c], 1e-5f) << v;
  }
}

TEST(QuadFieldSweeps, ProlongationOfSingleAndParallelVertices) {
  QuadFieldHierarchy h = PathLevel(1.0f);
  // Level 1: coarse 0 over fine (0, 1), coarse 1 over fine 2 alone.
  h.coarse_to_fine.emplace_back(2, 2);
  h.coarse_to_fine[0] << 0, 2, 1, kNone;
  QuadFieldMatrixf Qc(3, 2), Oc(3, 2);
  Qc << 0, 0, 0, 1, 5, 0;  // coarse 0 parallel to the normal, coarse 1 along y
  Oc << 7, 8, 7, 8, 7, 8;
  // Level 1 gets Q and O but no V or N, so prolongation has to take positions and normals from the
  // fine level.
  h.Q.push_back(Qc);
  h.O.push_back(Oc);
  const QuadFieldMatrixf Q0 = h.Q[0];
  for (uint32_t a = 0; a < 2; ++a) {
    QuadHierarchy_prolong_vertex(h, 1, a, QuadFieldKind::kOrientation);
    QuadHierarchy_prolong_vertex(h, 1, a, QuadFieldKind::kPosition);
  }
  EXPECT_TRUE(h.Q[0].col(0) == Q0.col(0));  // parallel: kept
  EXPECT_TRUE(h.Q[0].col(1) == Q0.col(1));
  EXPECT_EQ(h.Q[0](1, 2), 1.0f);
  // Positions: projected into the fine tangent plane z = 0.
  EXPECT_EQ(h.O[0](0, 2), 8.0f);
  EXPECT_EQ(h.O[0](2, 2), 0.0f);
  EXPECT_EQ(h.O[0](0, 0), 7.0f);
  EXPECT_EQ(h.O[0](2, 1), 0.0f);
}

// Index functions reading q1.x as the quarter-turn count of each edge.
QuadFieldIndexPair LabelIndex(const QuadFieldVec3&, const QuadFieldVec3&, const QuadFieldVec3& q1,
                              const QuadFieldVec3&) {
  // Going round a face, each corner is q1 for one edge, so the three labels are the three turn
  // counts wherever the walk starts.
  return {0, static_cast<int32_t>(q1[0])};
}

TEST(QuadFieldSingularities, SumsModuloFourAndRealFields) {
  // The expected index is the label sum modulo 4, brought into 0 to 3: -1 gives 3, -3 gives 1 and
  // 5 gives 1. Sums of 0 and 2 leave the face out.
  struct Case {
    float labels[3];
    uint32_t index;  // 0: not entered
  } cases[] = {{{0, 0, -1}, 3}, {{1, 1, 0}, 0}, {{1, 0, 0}, 1}, {{-1, -1, -1}, 1}, {{2, 2, 1}, 1}, {{0, 0, 0}, 0}};
  for (const Case& c : cases) {
    QuadFieldHierarchy h = QuadFieldHierarchy_init();
    h.F.resize(3, 1);
    h.F << 0, 1, 2;
    QuadFieldMatrixf Q(3, 3);
    Q << c.labels[0], c.labels[1], c.labels[2], 0, 0, 0, 0, 0, 0;
    h.Q.push_back(Q);
    h.N.push_back(QuadFieldMatrixf::Zero(3, 3));
    // The stale entry checks that the map is emptied first, also when no face is found.
    std::map<uint32_t, uint32_t> faces = {{7, 1}};
    QuadField_find_singularities(h, faces, LabelIndex);
    if (c.index == 0) {
      EXPECT_TRUE(faces.empty()) << c.labels[2];
    } else {
      EXPECT_EQ(faces, (std::map<uint32_t, uint32_t>{{0, c.index}})) << c.labels[2];
    }
  }
  // A real 4-fold field turning by three quarters around one face (angles
  // 0, 60 and 30 degrees) and an aligned one.
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  h.F.resize(3, 2);
  h.F << 0, 0, 1, 1, 2, 2;
  QuadFieldMatrixf Q(3, 3), N(3, 3);
  const float c60 = 0.5f, s60 = 0.8660254f;
  // The corners stand at 0, 60 and 30 degrees. Up to quarter turns, 60 is the same as -30, so the
  // steps round the face are -30, -30 and -30 degrees: one quarter turn in all, which comes out as
  // index 3. Both columns of F are the face (0, 1, 2), so both get it.
  Q << 1, c60, s60, 0, s60, c60, 0, 0, 0;
  N << 0, 0, 0, 0, 0, 0, 1, 1, 1;
  h.Q.push_back(Q);
  h.N.push_back(N);
  std::map<uint32_t, uint32_t> faces;
  QuadField_find_singularities(h, faces, QuadField_orientation_index_4);
  EXPECT_EQ(faces, (std::map<uint32_t, uint32_t>{{0, 3}, {1, 3}}));
}

// A hierarchy and both solves at widths 1 and 8, bit for bit.
TEST(QuadFieldHierarchy, BuildAndSolveEqualAtWidthsOneAndEightWorkerCount) {
  // A sphere: the solved field keeps singular faces (their indices sum to 8).
  const QuadTestMesh m = test::QuadTestMesh_from(test::TriMesh_icosphere(5));
  auto run = [&](uint32_t width) {
    // The scope lives until the lambda returns, so building, solving and the singularity search
    // all run at this width.
    quad_parallel::WidthScope scope(width);
    QuadFieldHierarchy h = Build(m);
    QuadFieldHierarchy_clear_constraints(h);
    h.scale = 0.05f;
    // Created anew in each run, so both widths start from the same random directions; a generator
    // shared by the runs would give them different input.
    QuadFieldPcg32 rng;
    for (uint32_t l = 0; l < h.levels(); ++l) {
      const Eigen::Index n = h.V[l].cols();
      h.Q.emplace_back(3, n);
      h.O.emplace_back(3, n);
      for (Eigen::Index v = 0; v < n; ++v) {
        QuadFieldVec3 s, t;
        QuadField_coordinate_frame({{h.N[l](0, v), h.N[l](1, v), h.N[l](2, v)}}, &s, &t);
        const float phi = 6.2831855f * QuadFieldPcg32_next_float(&rng);
        h.Q[l].col(v) << std::cos(phi) * t[0] + std::sin(phi) * s[0], std::cos(phi) * t[1] + std::sin(phi) * s[1],
            std::cos(phi) * t[2] + std::sin(phi) * s[2];
        h.O[l].col(v) = h.V[l].col(v);
      }
    }
    // Orientations come first because the position lattice at a vertex is turned by its q.
    QuadHierarchy_solve_fields(h, QuadFieldKind::kOrientation, 2);
    QuadHierarchy_solve_fields(h, QuadFieldKind::kPosition, 2);
    std::map<uint32_t, uint32_t> singular;
    QuadField_find_singularities(h, singular, QuadField_orientation_index_4);
    return std::make_pair(std::move(h), singular);
  };
  const auto a = run(1);
  const auto b = run(8);
  ASSERT_EQ(a.first.levels(), b.first.levels());
  for (uint32_t l = 0; l < a.first.levels(); ++l) {
    // The matrices are compared with ==, so a sum taken in another order at width 8 could fail
    // here by its last bit.
    ASSERT_TRUE(a.first.V[l] == b.first.V[l]) << l;
    ASSERT_TRUE(a.first.N[l] == b.first.N[l]) << l;
    ASSERT_TRUE(a.first.Q[l] == b.first.Q[l]) << l;
    ASSERT_TRUE(a.first.O[l] == b.first.O[l]) << l;
    ASSERT_EQ(a.first.phases[l], b.first.phases[l]) << l;
  }
  EXPECT_EQ(a.second, b.second);
  // Without this, two empty maps would satisfy the comparison above.
  EXPECT_FALSE(a.second.empty());
}

}  // namespace
}  // namespace brim
