// Graph extraction: the disjoint sets' lock and exchange, classification
// by lattice shift, the collapse order, cluster weights, the underflow
// mend, the snap and diagonal passes and the angular order, against closed
// forms on hand-made level-0 fields.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "quad/quad_legacy_extract/quad_legacy_extract.h"
#include "quad/quad_legacy_mesh/quad_legacy_mesh_fixture.h"

namespace brim {
namespace {

using brim_boolean::UnionFind;

TEST(QuadLegacyDisjointSets, LockUnlockAndLinkKeepRankAndLockBits) {
  UnionFind sets(4);
  uint32_t root = 99;
  EXPECT_TRUE(sets.try_lock(2, &root));
  EXPECT_EQ(root, 2u);
  EXPECT_FALSE(sets.try_lock(2));  // held
  EXPECT_EQ(UnionFind::parent_of(sets.word(2)), 2u);
  sets.unlock(2);
  EXPECT_EQ(sets.word(2), 2u);
  // equal ranks: the target's rank grows, both flags cleared
  ASSERT_TRUE(sets.try_lock(1));
  ASSERT_TRUE(sets.try_lock(3));
  EXPECT_EQ(sets.link_and_unlock(3, 1), 1u);
  EXPECT_EQ(sets.word(3), 1u);
  EXPECT_EQ(sets.word(1), (uint64_t{1} << 32) | 1u);
  // a non-root locks its root; find through a locked root keeps its bit
  EXPECT_TRUE(sets.try_lock(3, &root));
  EXPECT_EQ(root, 1u);
  EXPECT_EQ(sets.find(3), 1u);
  EXPECT_EQ(sets.word(1), UnionFind::kLockBit | (uint64_t{1} << 32) | 1u);
  // a lower rank under a higher: no growth
  ASSERT_TRUE(sets.try_lock(0));
  EXPECT_EQ(sets.link_and_unlock(0, 1), 1u);
  EXPECT_EQ(UnionFind::rank_of(sets.word(1)), 1u);
  EXPECT_EQ(sets.word(1) & UnionFind::kLockBit, 0u);
}

// Level 0 of hand-made fields: flat, normals +z, orientation +x, scale 1,
// the links given as pairs (both directions added).
struct Level0 {
  std::vector<QuadFieldVec3> V, O;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  std::vector<float> constraint_weights;
};

QuadFieldHierarchy Make(const Level0& in) {
  const uint32_t n = static_cast<uint32_t>(in.V.size());
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  h.scale = 1.0f;
  h.V.emplace_back(3, n);
  h.O.emplace_back(3, n);
  h.N.emplace_back(3, n);
  h.Q.emplace_back(3, n);
  for (uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      h.V[0](k, i) = in.V[i][k];
      h.O[0](k, i) = in.O[i][k];
      h.N[0](k, i) = k == 2 ? 1.0f : 0.0f;
      h.Q[0](k, i) = k == 0 ? 1.0f : 0.0f;
    }
  }
  std::vector<std::vector<uint32_t>> rows(n);
  for (auto [a, b] : in.edges) {
    rows[a].push_back(b);
    rows[b].push_back(a);
  }
  QuadFieldAdjacency g;
  g.vertex_count = n;
  g.rows.reset(new QuadFieldLink*[n + 1]);
  g.links.reset(new QuadFieldLink[2 * in.edges.size() + 1]);
  QuadFieldLink* at = g.links.get();
  for (uint32_t v = 0; v < n; ++v) {
    g.rows[v] = at;
    for (uint32_t id : rows[v]) *at++ = {id, 1.0f, 0};
  }
  g.rows[n] = at;
  h.graphs.push_back(std::move(g));
  h.position_weights.emplace_back(in.constraint_weights.size());
  for (size_t i = 0; i < in.constraint_weights.size(); ++i) h.position_weights[0](i) = in.constraint_weights[i];
  return h;
}

// Vertex 1's field point is vertex 0's shifted by `shift` lattice steps, so
// both lie on one lattice and their cells differ by exactly that shift.
TEST(QuadLegacyExtract, ClassificationByLatticeShift) {
  struct Case {
    float sx, sy;
    size_t entries, links;
  } cases[] = {{0, 0, 1, 0}, {1, 0, 0, 2}, {0, -1, 0, 2}, {1, 1, 0, 0}, {-1, 1, 0, 0}, {2, 0, 0, 0}, {0, 3, 0, 0}};
  for (const Case& c : cases) {
    Level0 in;
    in.V = {{{0.2f, 0.3f, 0}}, {{0.6f, 0.4f, 0}}};
    in.O = {{{0.1f, 0.1f, 0}}, {{0.1f + c.sx, 0.1f + c.sy, 0}}};
    in.edges = {{0, 1}};
    const QuadFieldHierarchy h = Make(in);
    QuadGraphExtraction x;
    QuadGraphExtraction_init(x, h, 4, 4);
    QuadField_classify_range(x, quad_parallel::blocked_range(0, 2));
    EXPECT_EQ(x.entries.size(), c.entries) << c.sx << "," << c.sy;
    EXPECT_EQ(x.lists[0].size() + x.lists[1].size(), c.links) << c.sx << "," << c.sy;
    if (c.entries) {
      EXPECT_EQ(x.entries[0].i, 0u);
      EXPECT_EQ(x.entries[0].j, 1u);
      EXPECT_NEAR(x.entries[0].error, 0.0f, 1e-10f);
    }
    if (c.links) {
      EXPECT_EQ(x.lists[0][0].id, 1u);
      EXPECT_EQ(x.lists[1][0].id, 0u);
    }
    // words unlocked again
    EXPECT_EQ(x.sets.word(0), 0u);
    EXPECT_EQ(x.sets.word(1), 1u);
  }
  // the triangular lattice keeps the (1, 1) shift
  Level0 in;
  in.V = {{{0.2f, 0.3f, 0}}, {{0.6f, 0.4f, 0}}};
  in.O = {{{0.0f, 0.0f, 0}}, {{1.5f, 0.8660254f, 0}}};  // one step along the 60-degree axis plus one along x
  in.edges = {{0, 1}};
  const QuadFieldHierarchy h = Make(in);
  QuadGraphExtraction x;
  QuadGraphExtraction_init(x, h, 6, 3);
  QuadField_classify_range(x, quad_parallel::blocked_range(0, 2));
  EXPECT_EQ(x.entries.size(), 0u);
}

// Three vertices on one lattice point in a chain 0-1-2: the pair with the
// smaller error merges first and decides the root.
TEST(QuadLegacyExtract, CollapseFollowsErrorThenClassificationOrder) {
  Level0 in;
  in.V = {{{0.1f, 0.1f, 0}}, {{0.2f, 0.1f, 0}}, {{0.3f, 0.1f, 0}}};
  in.O = {{{0.5f, 0.5f, 0}}, {{0.5f, 0.5f, 0}}, {{0.5f, 0.5f, 0}}};
  in.edges = {{0, 1}, {1, 2}};
  const QuadFieldHierarchy h = Make(in);
  QuadGraphExtraction x;
  QuadGraphExtraction_init(x, h, 4, 4);
  QuadField_classify_range(x, quad_parallel::blocked_range(0, 3));
  ASSERT_EQ(x.entries.size(), 2u);
  // equal errors: (0, 1) first, so 0 is the root of rank 1 and 2 joins it
  x.entries[0].error = x.entries[1].error = 0.5f;
  QuadField_sort_collapse_stable(x.entries.data(), x.entries.size());
  QuadField_collapse_range(x, quad_parallel::blocked_range(0, 1));
  EXPECT_EQ(x.sets.find(1), 0u);
  EXPECT_EQ(UnionFind::rank_of(x.sets.word(0)), 1u);
  EXPECT_EQ(x.counts[0], 1u);
  QuadField_collapse_range(x, quad_parallel::blocked_range(1, 2));
  EXPECT_EQ(x.sets.find(2), 0u);
  EXPECT_EQ(UnionFind::rank_of(x.sets.word(0)), 1u);  // the rank-1 root keeps its rank
  EXPECT_EQ(x.counts[0], 2u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(x.sets.word(i) & UnionFind::kLockBit, 0u);

  // a smaller error on (1, 2) merges it first: 1 becomes the root
  QuadGraphExtraction y;
  QuadGraphExtraction_init(y, h, 4, 4);
  QuadField_classify_range(y, quad_parallel::blocked_range(0, 3));
  y.entries[0].error = 0.5f;
  y.entries[1].error = 0.25f;
  QuadField_sort_collapse_stable(y.entries.data(), y.entries.size());
  QuadField_collapse_range(y, quad_parallel::blocked_range(0, 2));
  EXPECT_EQ(y.sets.find(0), 1u);
  EXPECT_EQ(y.sets.find(2), 1u);
  EXPECT_EQ(y.counts[1], 2u);
}

// Candidates between clusters already linked by an edge, or within one
// cluster, change nothing (neither arises from one classification, so
// they are added by hand).
TEST(QuadLegacyExtract, CollapseSkipsClustersAlreadyLinked) {
  Level0 in;
  in.V = {{{0.1f, 0.1f, 0}}, {{1.1f, 0.1f, 0}}};
  in.O = {{{0.5f, 0.5f, 0}}, {{1.5f, 0.5f, 0}}};
  in.edges = {{0, 1}};
  const QuadFieldHierarchy h = Make(in);
  QuadGraphExtraction x;
  QuadGraphExtraction_init(x, h, 4, 4);
  QuadField_classify_range(x, quad_parallel::blocked_range(0, 2));
  ASSERT_EQ(x.lists[0].size(), 1u);
  x.entries.push_back({0, 1, 0.0f});  // a forged candidate between linked clusters
  x.entries.push_back({1, 1, 0.0f});  // and one within a cluster
  QuadField_collapse_range(x, quad_parallel::blocked_range(0, 2));
  EXPECT_EQ(x.sets.find(0), 0u);
  EXPECT_EQ(x.sets.find(1), 1u);
  EXPECT_EQ(x.counts[0] + x.counts[1], 0);
  EXPECT_EQ(x.sets.word(0), 0u);
  EXPECT_EQ(x.sets.word(1), 1u);
}

TEST(QuadLegacyExtract, ClusterWeightsAndFixedMembers) {
  Level0 in;
  // 0 sits on its field point (weight 1), 1 one scale away (exp(-9))
  in.V = {{{0.5f, 0.5f, 0}}, {{1.5f, 0.5f, 0}}, {{0.0f, 3.0f, 0}}};
  in.O = {{{0.5f, 0.5f, 0}}, {{0.5f, 0.5f, 0}}, {{0.0f, 3.0f, 0}}};
  in.constraint_weights = {0.0f, std::nanf(""), 0.0f};
  const QuadFieldHierarchy h = Make(in);
  QuadGraphExtraction x;
  QuadGraphExtraction_init(x, h, 4, 4);
  x.sets.unite(0, 1);
  const std::map<uint32_t, uint32_t> ids{{0, 0}};  // vertex 2's cluster has no output id
  QuadFieldMatrixf O = QuadFieldMatrixf::Zero(3, 1), N = QuadFieldMatrixf::Zero(3, 1);
  std::vector<float> W(1, 0.0f);
  std::set<uint32_t> fixed;
  std::mutex lock;
  QuadField_cluster_sum_range(x, ids, {&O, &N, &W, &fixed, &lock}, quad_parallel::blocked_range(0, 3));
  EXPECT_NEAR(W[0], 1.0 + std::exp(-9.0), 1e-7);
  EXPECT_NEAR(std::exp(-9.0f), 0.0001234098f, 1e-9f);
  EXPECT_NEAR(O(0, 0), 0.5 * W[0], 1e-6);
  EXPECT_NEAR(N(2, 0), W[0], 1e-6);
  EXPECT_EQ(fixed, (std::set<uint32_t>{0}));  // NaN weight counts as set
}

// A cluster 4 scales from its vertices: every weight underflows; it gets
// its members' plain mean and unit normal, not the origin.
TEST(QuadLegacyExtract, UnderflowingClusterTakesItsMembersMean) {
  Level0 in;
  in.V = {{{0.0f, 0.0f, 0}}, {{0.2f, 0.0f, 0}}, {{1.0f, 0.0f, 0}}, {{1.2f, 0.0f, 0}}};
  in.O = {{{4.5f, 0.5f, 0}}, {{4.5f, 0.5f, 0}}, {{5.5f, 0.5f, 0}}, {{5.5f, 0.5f, 0}}};
  in.edges = {{0, 1}, {1, 2}, {2, 3}};
  const QuadFieldHierarchy h = Make(in);
  QuadGraphLists graph;
  QuadFieldMatrixf O, N;
  std::set<uint32_t> fixed;
  QuadField_extract_graph(h, 4, 4, {}, graph, O, N, fixed);
  ASSERT_EQ(graph.size(), 2u);
  EXPECT_FLOAT_EQ(O(0, 0), 4.5f);
  EXPECT_FLOAT_EQ(O(1, 0), 0.5f);
  EXPECT_FLOAT_EQ(O(0, 1), 5.5f);
  EXPECT_FLOAT_EQ(N(2, 0), 1.0f);
  EXPECT_FLOAT_EQ(N(2, 1), 1.0f);
  ASSERT_EQ(graph[0].size(), 1u);
  EXPECT_EQ(graph[0][0].id, 1u);
}

// One cluster that absorbed nothing (counter 0) loses its links but keeps
// its id, position and normal; the crease set maps through the clusters.
TEST(QuadLegacyExtract, StrayClusterLosesItsLinks) {
  Level0 in;
  // {0, 1} on (0.5, 0.5), {2, 3} on (1.5, 0.5), 4 alone on (0.5, 1.5)
  in.V = {{{0.4f, 0.4f, 0}}, {{0.6f, 0.4f, 0}}, {{1.4f, 0.4f, 0}}, {{1.6f, 0.4f, 0}}, {{0.5f, 1.4f, 0}}};
  in.O = {{{0.5f, 0.5f, 0}}, {{0.5f, 0.5f, 0}}, {{1.5f, 0.5f, 0}}, {{1.5f, 0.5f, 0}}, {{0.5f, 1.5f, 0}}};
  in.edges = {{0, 1}, {1, 2}, {2, 3}, {0, 4}};
  const QuadFieldHierarchy h = Make(in);
  QuadGraphLists graph;
  QuadFieldMatrixf O, N;
  std::set<uint32_t> fixed;
  QuadField_extract_graph(h, 4, 4, {3, 4}, graph, O, N, fixed);
  ASSERT_EQ(graph.size(), 3u);  // roots 0, 2, 4
  EXPECT_EQ(graph[2].size(), 0u);
  ASSERT_EQ(graph[0].size(), 1u);
  EXPECT_EQ(graph[0][0].id, 1u);
  ASSERT_EQ(graph[1].size(), 1u);
  EXPECT_EQ(graph[1][0].id, 0u);
  EXPECT_FLOAT_EQ(O(1, 2), 1.5f);
  EXPECT_EQ(fixed, (std::set<uint32_t>{1, 2}));
}

// ------------------------------------------------------------ snap and diagonal

QuadGraphLists Lists(const std::vector<std::vector<uint32_t>>& rows) {
  QuadGraphLists out(rows.size());
  for (size_t v = 0; v < rows.size(); ++v) {
    for (uint32_t id : rows[v]) out[v].push_back({id, 0});
  }
  return out;
}
std::vector<uint32_t> Ids(const std::vector<QuadGraphLink>& list) {
  std::vector<uint32_t> out;
  for (const QuadGraphLink& l : list) out.push_back(l.id);
  return out;
}
QuadFieldMatrixf Points(const std::vector<std::vector<float>>& p) {
  QuadFieldMatrixf M(3, static_cast<Eigen::Index>(p.size()));
  for (size_t i = 0; i < p.size(); ++i) M.col(i) << p[i][0], p[i][1], p[i][2];
  return M;
}

TEST(QuadLegacyExtract, SnapMergesAVertexNearAnEnd) {
  // k = 0 near j = 1 on the edge 1-2; 3 linked to both 0 and 1
  QuadGraphLists lists = Lists({{1, 2, 3}, {0, 2, 3}, {1, 0}, {0, 1}});
  QuadFieldMatrixf O = Points({{0.1f, 0.05f, 0}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}});
  QuadFieldMatrixf N = Points({{0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}});
  std::set<uint32_t> fixed{1};
  EXPECT_TRUE(QuadField_snap_pass(lists, O, N, fixed, 1.0f));
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(Ids(lists[0]), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(Ids(lists[3]), (std::vector<uint32_t>{0, 0}));  // the duplicate stays
  EXPECT_FLOAT_EQ(O(0, 0), 0.05f);
  EXPECT_FLOAT_EQ(O(1, 0), 0.025f);
  EXPECT_FLOAT_EQ(N(1, 0), 0.5f);  // the halved sum, not renormalised
  EXPECT_FLOAT_EQ(N(2, 0), 0.5f);
  EXPECT_EQ(fixed, (std::set<uint32_t>{0}));
}

TEST(QuadLegacyExtract, SnapSplitsAnEdgeAtAVertexInside) {
  QuadGraphLists lists = Lists({{1}, {0, 2}, {1}});
  QuadFieldMatrixf O = Points({{0.5f, 0.2f, 0}, {0, 0, 0}, {1, 0, 0}});
  QuadFieldMatrixf N = Points({{0, 0, 1}, {0, 0, 1}, {0, 1, 0}});
  std::set<uint32_t> fixed{1, 2};
  EXPECT_TRUE(QuadField_snap_pass(lists, O, N, fixed, 1.0f));
  EXPECT_EQ(Ids(lists[1]), (std::vector<uint32_t>{0}));
  EXPECT_EQ(Ids(lists[2]), (std::vector<uint32_t>{0}));
  EXPECT_EQ(Ids(lists[0]), (std::vector<uint32_t>{1, 2}));
  EXPECT_FLOAT_EQ(O(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(O(1, 0), 0.0f);
  EXPECT_NEAR(N(1, 0), std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(N(2, 0), std::sqrt(0.5), 1e-6);
  EXPECT_TRUE(fixed.count(0));
  // nothing left to snap
  EXPECT_FALSE(QuadField_snap_pass(lists, O, N, fixed, 1.0f));
  // a vertex 0.3 or more from the line is no candidate
  QuadGraphLists far = Lists({{1}, {0, 2}, {1}});
  QuadFieldMatrixf O2 = Points({{0.5f, 0.31f, 0}, {0, 0, 0}, {1, 0, 0}});
  EXPECT_FALSE(QuadField_snap_pass(far, O2, N, fixed, 1.0f));
}

TEST(QuadLegacyExtract, DiagonalsWithTwoSharedNeighboursGo) {
  // square 0-1-2-3 with both diagonals: each diagonal's ends share two
  // neighbours, each side's ends share none once the diagonals are gone
  QuadGraphLists lists = Lists({{1, 3, 2}, {0, 2, 3}, {1, 3, 0}, {0, 2, 1}});
  const QuadFieldMatrixf O = Points({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_TRUE(QuadField_diagonal_pass(lists, O));
  EXPECT_EQ(Ids(lists[0]), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(Ids(lists[1]), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(Ids(lists[2]), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(Ids(lists[3]), (std::vector<uint32_t>{0, 2}));
  EXPECT_FALSE(QuadField_diagonal_pass(lists, O));
  // a lone triangle's sides share one neighbour: kept
  QuadGraphLists tri = Lists({{1, 2}, {0, 2}, {0, 1}});
  EXPECT_FALSE(QuadField_diagonal_pass(tri, O));
}

TEST(QuadLegacyExtract, NeighboursByDescendingAngle) {
  QuadGraphLists lists = Lists({{1, 2, 3, 4}, {}, {}, {}, {}});
  const QuadFieldMatrixf O = Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}});
  const QuadFieldMatrixf N = Points({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  QuadField_order_neighbours_range(lists, O, N, quad_parallel::blocked_range(0, 5));
  EXPECT_EQ(Ids(lists[0]), (std::vector<uint32_t>{3, 2, 1, 4}));  // pi, pi/2, 0, -pi/2
}

// ------------------------------------------------------------ whole extraction

// A grid at a third of the lattice step with field points on the nearest
// lattice nodes: the output is the node lattice with its four-neighbour
// links, whatever the width.
TEST(QuadLegacyExtract, ThirdStepGridGivesTheNodeLatticeWorkerCount) {
  const uint32_t m = 4, n = 3 * m + 3;  // nodes 0..m, samples at (i - 1) / 3
  std::vector<float> xyz;
  std::vector<uint32_t> tri;
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) xyz.insert(xyz.end(), {(float(i) - 1) / 3, (float(j) - 1) / 3, 0.0f});
  }
  for (uint32_t j = 0; j + 1 < n; ++j) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const uint32_t a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      tri.insert(tri.end(), {a, b, c, a, c, d});
    }
  }
  const test::QuadTestMesh mesh = test::QuadTestMesh_make(xyz, tri);
  const test::QuadTestTables t = test::QuadTestTables_build(mesh);
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  h.scale = 1.0f;
  h.graphs.push_back(QuadField_build_adjacency(mesh.F, t.first_edge, t.opposite, t.is_non_manifold));
  h.V.push_back(mesh.V);
  h.N.push_back(QuadFieldMatrixf::Zero(3, n * n));
  h.N[0].row(2).setOnes();
  h.Q.push_back(QuadFieldMatrixf::Zero(3, n * n));
  h.Q[0].row(0).setOnes();
  h.O.push_back(mesh.V);
  for (uint32_t v = 0; v < n * n; ++v) {
    h.O[0](0, v) = std::round(h.O[0](0, v));
    h.O[0](1, v) = std::round(h.O[0](1, v));
  }
  auto run = [&](uint32_t width) {
    quad_parallel::WidthScope scope(width);
    QuadGraphLists graph;
    QuadFieldMatrixf O, N;
    std::set<uint32_t> fixed;
    QuadField_extract_graph(h, 4, 4, {}, graph, O, N, fixed);
    return std::tuple{graph, O, N};
  };
  const auto [graph, O, N] = run(1);
  ASSERT_EQ(graph.size(), size_t{(m + 1) * (m + 1)});
  std::map<std::pair<int, int>, uint32_t> at;
  for (uint32_t v = 0; v < graph.size(); ++v) {
    const int x = static_cast<int>(std::lround(O(0, v))), y = static_cast<int>(std::lround(O(1, v)));
    EXPECT_NEAR(O(0, v), x, 1e-5f);
    EXPECT_NEAR(O(1, v), y, 1e-5f);
    EXPECT_FLOAT_EQ(N(2, v), 1.0f);
    at[{x, y}] = v;
  }
  ASSERT_EQ(at.size(), graph.size());
  for (const auto& [xy, v] : at) {
    std::set<uint32_t> expected;
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const auto it = at.find({xy.first + dx, xy.second + dy});
      if (it != at.end()) expected.insert(it->second);
    }
    const std::vector<uint32_t> got = Ids(graph[v]);
    EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()), expected) << xy.first << "," << xy.second;
    EXPECT_EQ(got.size(), expected.size());
  }
  const auto [graph8, O8, N8] = run(8);
  EXPECT_EQ(O8, O);
  ASSERT_EQ(graph8.size(), graph.size());
  for (size_t v = 0; v < graph.size(); ++v) EXPECT_EQ(Ids(graph8[v]), Ids(graph[v]));
}

}  // namespace
}  // namespace brim
