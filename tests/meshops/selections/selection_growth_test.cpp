// Ring growth and edge shrinking against breadth-first walks over the
// faces' own point pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "meshops/selections/selection_fixtures.h"
#include "meshops/selections/selections.h"
#include "support/random.h"

namespace brim::test {
namespace {

enum class Domain { kFaces, kPoints, kEdges };

// Neighbour lists from the faces alone: faces across shared pairs, points
// along pairs, edges (engine numbers) through shared points.
std::vector<std::vector<uint32_t>> Neighbours(const PolyMesh& shape, Domain d, const std::map<Pair, uint32_t>& num) {
  const auto pairs = Pair_faces(shape);
  std::vector<std::vector<uint32_t>> out;
  if (d == Domain::kFaces) {
    out.resize(shape.faces.size());
    for (const auto& [pair, fs] : pairs)
      for (uint32_t a : fs)
        for (uint32_t b : fs) out[a].push_back(b);
  } else if (d == Domain::kPoints) {
    out.resize(shape.points.size());
    for (const auto& [pair, fs] : pairs) {
      out[pair.first].push_back(pair.second);
      out[pair.second].push_back(pair.first);
    }
  } else {
    std::vector<std::vector<uint32_t>> at(shape.points.size());
    for (const auto& [pair, fs] : pairs) {
      at[pair.first].push_back(num.at(pair));
      at[pair.second].push_back(num.at(pair));
    }
    out.resize(num.size());
    for (const auto& [pair, e] : num)
      for (uint32_t p : {pair.first, pair.second})
        for (uint32_t other : at[p]) out[e].push_back(other);
  }
  return out;
}

Ids Bfs(const std::vector<std::vector<uint32_t>>& nb, const std::vector<int64_t>& seeds, int32_t rings) {
  std::set<uint32_t> seen;
  std::vector<uint32_t> frontier;
  for (int64_t s : seeds)
    if (s >= 0 && static_cast<uint64_t>(s) < nb.size() && seen.insert(static_cast<uint32_t>(s)).second)
      frontier.push_back(static_cast<uint32_t>(s));
  for (int32_t r = 0; r < rings; ++r) {
    std::vector<uint32_t> next;
    for (uint32_t v : frontier)
      for (uint32_t w : nb[v])
        if (seen.insert(w).second) next.push_back(w);
    frontier = next;
  }
  return Sorted(seen);
}

struct GrowCase {
  const char* name;
  std::function<PolyMesh()> make;
  Domain domain;
  std::vector<int64_t> seeds;
  int32_t rings;
  size_t expected_size;  // 0: only the oracle is checked
};

const GrowCase kGrow[] = {
    {"TorusFaceOneRingIsFiveFaces", [] { return Torus(8, 8); }, Domain::kFaces, {0}, 1, 5},
    {"TorusFaceTwoRings", [] { return Torus(8, 8); }, Domain::kFaces, {9}, 2, 13},
    {"TorusFacesWholeSurface", [] { return Torus(8, 8); }, Domain::kFaces, {0, 36}, 20, 64},
    {"GridFaceRingsZeroIsTheSortedSeed", [] { return PolyMesh_grid(4, 4); }, Domain::kFaces, {7, 2, 7, 99, -1}, 0, 2},
    {"GridCornerFace", [] { return PolyMesh_grid(4, 4); }, Domain::kFaces, {0}, 1, 3},
    {"GridPointOneRing", [] { return PolyMesh_grid(4, 4); }, Domain::kPoints, {12}, 1, 5},
    {"GridPointThreeRings", [] { return PolyMesh_grid(4, 4); }, Domain::kPoints, {0, 24}, 3, 0},
    {"GridPointRingsZero", [] { return PolyMesh_grid(4, 4); }, Domain::kPoints, {3, 1, 3}, 0, 2},
    {"OpenBoxPoints", [] { return Open_box(); }, Domain::kPoints, {4}, 1, 4},
    {"CubeEdgeTwoRings", [] { return PolyMesh_cube(); }, Domain::kEdges, {0}, 2, 0},
    {"TwoCubesStayApart", [] { return Two_cubes(); }, Domain::kFaces, {0}, 9, 6},
};

class SelectionGrowth : public ::testing::TestWithParam<GrowCase> {};

TEST_P(SelectionGrowth, MatchesBreadthFirstWalk) {
  const GrowCase& c = GetParam();
  const PolyMesh shape = c.make();
  Mesh m;
  Mesh_set(m.get(), shape);
  const auto num = Edge_numbers(Geometry_edge_topology(m.get()));
  const List seeds(c.seeds);
  Ids got;
  if (c.domain == Domain::kFaces) got = Take(MeshOps_expand_faces(m.get(), seeds.get(), c.rings));
  if (c.domain == Domain::kPoints) got = Take(MeshOps_expand_vertices(m.get(), seeds.get(), c.rings));
  if (c.domain == Domain::kEdges) got = Take(MeshOps_expand_edges(m.get(), seeds.get(), c.rings));
  EXPECT_EQ(got, Bfs(Neighbours(shape, c.domain, num), c.seeds, c.rings));
  if (c.expected_size) {
    EXPECT_EQ(got.size(), c.expected_size);
  }
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionGrowth, ::testing::ValuesIn(kGrow),
                         [](const auto& info) { return std::string(info.param.name); });

// An interior edge of a quad grid reaches the 6 other edges at its ends.
TEST(SelectionEdgeGrowth, InteriorGridEdgeOneRingIsSevenEdges) {
  Mesh m;
  Mesh_grid(m.get(), 4, 4, false);
  const auto num = Edge_numbers(Geometry_edge_topology(m.get()));
  const uint32_t e = num.at(Edge_of(12, 13));  // middle of the grid, along x
  const List seed({e});
  EXPECT_EQ(Take(MeshOps_expand_edges(m.get(), seed.get(), 1)).size(), 7u);
  const List seed2({e, e, 9999});
  EXPECT_EQ(Take(MeshOps_expand_edges(m.get(), seed2.get(), 0)), (Ids{e}));
}

// Seeds of a few percent of the edges take the swept path from the first
// ring; one seed stays list-driven. Both must equal the walk.
TEST(SelectionEdgeGrowth, DenseAndSparsePathsAgreeWorkerCount) {
  const PolyMesh shape = PolyMesh_grid(160, 150);
  Mesh m;
  Mesh_set(m.get(), shape);
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  const auto nb = Neighbours(shape, Domain::kEdges, Edge_numbers(t));
  Rng rng(30);
  std::vector<int64_t> dense;
  for (uint32_t i = 0; i < t->edge_count / 20; ++i) dense.push_back(rng.below(t->edge_count));
  // 3 rings stay swept; 400 cover the grid, so the frontier thins out
  // at its far corner and goes back to the list.
  for (int32_t rings : {1, 3, 400}) {
    const List seeds(dense);
    EXPECT_EQ(Take(MeshOps_expand_edge_rings(t, seeds.get(), rings)), Bfs(nb, dense, rings)) << rings;
  }
  // Seeds on 1/40 of the edges start list-driven and switch in ring 2.
  std::vector<int64_t> few;
  for (uint32_t i = 0; i < t->edge_count / 40; ++i) few.push_back(rng.below(t->edge_count));
  const List some(few);
  EXPECT_EQ(Take(MeshOps_expand_edge_rings(t, some.get(), 3)), Bfs(nb, few, 3));
  // A single seed grows list-driven until its frontier passes 1/32 of the
  // edges, then switches: 40 rings cover both regimes.
  const List one({static_cast<int64_t>(t->edge_count / 2)});
  EXPECT_EQ(Take(MeshOps_expand_edge_rings(t, one.get(), 40)), Bfs(nb, {t->edge_count / 2}, 40));
}

// ---------------------------------------------------------------- shrinking

// One erosion step, worked out from the point pairs.
Ids Shrink_oracle(const PolyMesh& shape, const std::map<Pair, uint32_t>& num, Ids selected, int32_t steps) {
  const auto nb = Neighbours(shape, Domain::kEdges, num);
  std::set<uint32_t> cur(selected.begin(), selected.end());
  for (int32_t s = 0; s < steps; ++s) {
    std::set<uint32_t> next;
    for (uint32_t e : cur) {
      bool border = false;
      for (uint32_t o : nb[e]) border = border || !cur.count(o);
      if (!border) next.insert(e);
    }
    // Erosion is a function of the set alone: a step that keeps the set
    // keeps it for every later step.
    if (next == cur) break;
    cur = next;
  }
  return Sorted(cur);
}

// Every edge of the 3 x 3 cells with points (1..4, 1..4) of the 6 x 6 grid:
// only the 4 edges between its 4 inner points survive a step.
std::vector<Pair> Block_pairs() {
  std::vector<Pair> out;
  for (uint32_t j = 1; j <= 4; ++j) {
    for (uint32_t i = 1; i <= 4; ++i) {
      if (i < 4) out.push_back({j * 7 + i, j * 7 + i + 1});
      if (j < 4) out.push_back({j * 7 + i, (j + 1) * 7 + i});
    }
  }
  return out;
}

struct ShrinkCase {
  const char* name;
  int32_t steps;
  bool all_edges;
  std::vector<Pair> strip;  // point pairs of the 6 x 6 grid when not all
};

const ShrinkCase kShrink[] = {
    {"AllEdgesStayForAnySteps", 5, true, {}},
    {"OneEdgeGoesInOneStep", 1, false, {{15, 16}}},
    // The 10 edges of a row of 3 quads (cells 13..15): points 15..18 and
    // 22..25. Each of its points has an edge leaving the strip, so one step
    // empties it.
    {"StripOfThreeQuads", 1, false, {{15, 16}, {16, 17}, {17, 18}, {22, 23}, {23, 24}, {24, 25}, {15, 22}, {16, 23},
                                     {17, 24}, {18, 25}}},
    {"StripTwoSteps", 2, false, {{15, 16}, {16, 17}, {17, 18}, {22, 23}, {23, 24}, {24, 25}, {15, 22}, {16, 23},
                                 {17, 24}, {18, 25}}},
    {"BlockOfNineQuadsKeepsItsInnerCross", 1, false, Block_pairs()},
    {"BlockOfNineQuadsTwoSteps", 2, false, Block_pairs()},
    {"ZeroStepsKeepTheTidiedList", 0, false, {{16, 17}, {15, 16}, {16, 17}}},
};

class SelectionShrink : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(SelectionShrink, MatchesErosionOracle) {
  const ShrinkCase& c = GetParam();
  const PolyMesh shape = PolyMesh_grid(6, 6);
  Mesh m;
  Mesh_set(m.get(), shape);
  const auto num = Edge_numbers(Geometry_edge_topology(m.get()));
  std::vector<int64_t> list;
  Ids set;
  if (c.all_edges) {
    for (const auto& [p, e] : num) list.push_back(e), set.push_back(e);
  } else {
    for (const Pair& p : c.strip) list.push_back(num.at(Edge_of(p.first, p.second))), set.push_back(list.back());
  }
  const List in(list);
  const Ids got = Take(MeshOps_shrink_edges(m.get(), in.get(), c.steps));
  EXPECT_EQ(got, Shrink_oracle(shape, num, set, c.steps));
  if (c.all_edges) {
    EXPECT_EQ(got.size(), num.size());
  }
  if (c.strip.size() == 24 && c.steps == 1) {
    EXPECT_EQ(got.size(), 4u);
  }
}

// Every edge of a closed cube has only selected neighbours, so no step ever
// removes one; the step count must not matter (a hundred million steps once
// took half a minute). One edge of the second cube goes in the first step.
TEST(SelectionShrinkClosed, HugeStepCountsReturnTheFixedSelection) {
  const PolyMesh shape = Two_cubes();
  Mesh m;
  Mesh_set(m.get(), shape);
  const auto num = Edge_numbers(Geometry_edge_topology(m.get()));
  std::vector<int64_t> list;
  Ids first_cube;
  for (const auto& [p, e] : num) {
    if (p.second < 8) list.push_back(e), first_cube.push_back(e);
  }
  list.push_back(num.at(Edge_of(8, 9)));
  ASSERT_EQ(first_cube.size(), 12u);
  Ids seed(list.begin(), list.end());
  std::sort(first_cube.begin(), first_cube.end());
  for (int32_t steps : {100000000, INT32_MAX}) {
    const List in(list);
    const Ids got = Take(MeshOps_shrink_edges(m.get(), in.get(), steps));
    EXPECT_EQ(got, first_cube) << steps;
    EXPECT_EQ(got, Shrink_oracle(shape, num, seed, steps)) << steps;
  }
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionShrink, ::testing::ValuesIn(kShrink),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brim::test
