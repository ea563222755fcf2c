// Graph distances against Bellman-Ford relaxation on random graphs, the
// nearest-of-two-sources rule, the parallel rows against single runs, and
// the inverse-distance interpolation against its closed form.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "uv/graph/uv_graph.h"
#include "uv/unwrap_fixtures.h"

namespace brim {
namespace {

struct G {
  std::vector<uint32_t> offsets;
  std::vector<GraphEdge> edges;
  uint32_t n = 0;
};

// n nodes, undirected random edges, the last `isolated` nodes cut off.
G Random_graph(uint32_t n, uint32_t edges, uint32_t isolated, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<GraphEdge>> rows(n);
  for (uint32_t e = 0; e < edges; ++e) {
    const uint32_t a = rng() % (n - isolated), b = rng() % (n - isolated);
    if (a == b) continue;
    const double w = (rng() % 4 == 0) ? 0.0 : (rng() % 1000) / 100.0;  // zero weights and ties too
    rows[a].push_back({a, b, w});
    rows[b].push_back({b, a, w});
  }
  G g;
  g.n = n;
  g.offsets.push_back(0);
  for (const auto& r : rows) {
    g.edges.insert(g.edges.end(), r.begin(), r.end());
    g.offsets.push_back(static_cast<uint32_t>(g.edges.size()));
  }
  return g;
}

std::vector<double> Bellman_ford(const G& g, const std::vector<uint32_t>& sources) {
  std::vector<double> d(g.n, DBL_MAX);
  for (const uint32_t s : sources) d[s] = 0;
  for (uint32_t it = 0; it < g.n; ++it)
    for (const GraphEdge& e : g.edges)
      if (d[e.from] != DBL_MAX && d[e.from] + e.weight < d[e.to]) d[e.to] = d[e.from] + e.weight;
  return d;
}

TEST(UvGraph, DistancesMatchBellmanFordAndKeepTheNearestSource) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const G g = Random_graph(60, 150, 5, seed);
    std::vector<double> d(g.n, DBL_MAX);
    std::vector<uint32_t> heap(g.n), pos(g.n);
    Graph_shortest_paths(g.offsets.data(), g.edges.data(), d.data(), heap.data(), pos.data(), g.n, 3);
    const std::vector<double> one = Bellman_ford(g, {3});
    for (uint32_t i = 0; i < g.n; ++i) ASSERT_NEAR(d[i], one[i], 1e-9) << seed << " " << i;
    // A second source without resetting: the distance to the nearer one.
    Graph_shortest_paths(g.offsets.data(), g.edges.data(), d.data(), heap.data(), pos.data(), g.n, 17);
    const std::vector<double> two = Bellman_ford(g, {3, 17});
    for (uint32_t i = 0; i < g.n; ++i) ASSERT_NEAR(d[i], two[i], 1e-9) << seed << " " << i;
    for (uint32_t i = g.n - 5; i < g.n; ++i) EXPECT_EQ(d[i], DBL_MAX);  // unreachable from both
  }
}

TEST(UvGraph, WorkerCountParallelRowsEqualSingleRuns) {
  const G g = Random_graph(500, 2000, 0, 7);
  std::vector<uint32_t> sources = {0, 10, 20, 30, 40, 50, 60, 70};
  const uint64_t n = g.n, k = sources.size();
  std::vector<double> rows(n * k);
  std::vector<uint32_t> heaps(n * k), positions(n * k);
  GraphPathsRange r{g.offsets.data(), g.edges.data(), g.n, sources.data(), rows.data(), heaps.data(), positions.data()};
  Parallel_tasks(k, Graph_shortest_paths_range, &r);
  for (uint64_t i = 0; i < k; ++i) {
    std::vector<double> d(n, DBL_MAX);
    std::vector<uint32_t> heap(n), pos(n);
    Graph_shortest_paths(g.offsets.data(), g.edges.data(), d.data(), heap.data(), pos.data(), g.n, sources[i]);
    for (uint64_t j = 0; j < n; ++j) ASSERT_EQ(rows[i * n + j], d[j]);
  }
}

TEST(UvGraph, InverseDistanceInterpolation) {
  // Two faces of a strip; nodes: 0 at face 0's centroid, 1 and 2 elsewhere.
  test::OneChart c;
  test::Mesh_grid(c.geo.get(), 2, 1, false);
  c.build();
  const double* c0 = c.m.face_centroid;
  const double* c1 = c.m.face_centroid + 3;
  const double centres[9] = {c0[0], c0[1], c0[2], 5, 0, 0, c1[0], c1[1] + 1.0, c1[2]};
  const double values[3] = {2.0, 10.0, 4.0};
  // Node 0 has an edge to 1; node 2 has edges to 0 and 1; node 1 none.
  const std::vector<uint32_t> offsets = {0, 1, 1, 3};
  const std::vector<GraphEdge> edges = {{0, 1, 1.0}, {2, 0, 1.0}, {2, 1, 1.0}};
  const uint32_t faces[2] = {0, 1};
  const uint32_t face_node[2] = {0, 2};
  double out[2];
  GraphIdwRange r{&c.m, offsets.data(), edges.data(), centres, values, faces, face_node, out};
  Graph_idw_range(&r, 0, 0, 2);
  // Face 0 sits on node 0: its value up to the 1e-30 guard.
  EXPECT_NEAR(out[0], 2.0, 1e-20);
  // Face 1: closed form over nodes 2, 0, 1.
  const auto w = [&](const double* p) {
    const double dx = c1[0] - p[0], dy = c1[1] - p[1], dz = c1[2] - p[2];
    return 1 / (dx * dx + dy * dy + dz * dz + 1e-30);
  };
  const double w2 = w(centres + 6), w0 = w(centres), w1 = w(centres + 3);
  EXPECT_NEAR(out[1], (w2 * 4 + w0 * 2 + w1 * 10) / (w2 + w0 + w1), 1e-12);
  // A node without edges passes its own value on.
  const uint32_t lone[2] = {1, 1};
  GraphIdwRange q{&c.m, offsets.data(), edges.data(), centres, values, faces, lone, out};
  Graph_idw_range(&q, 0, 0, 2);
  EXPECT_DOUBLE_EQ(out[0], 10.0);
  EXPECT_DOUBLE_EQ(out[1], 10.0);
}

}  // namespace
}  // namespace brim
