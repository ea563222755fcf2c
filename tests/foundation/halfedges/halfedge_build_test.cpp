// Halfedge pairing: both ordering methods against a brute-force pairing,
// the removal of opposed triangle pairs, edges of four triangles, and open
// or odd inputs that the halfedge check must reject.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

using test::Copy;
using test::Solid_pair;
using test::Triangles;
using test::Triangles_from;

constexpr uint64_t kBucketVertices = 262144;

// Per undirected edge, the k-th backward halfedge (end < start) in index
// order pairs with the k-th forward one; -2 where the counts differ.
std::vector<int> BrutePairing(const Triangles& t) {
  std::map<std::pair<int, int>, std::pair<std::vector<int>, std::vector<int>>> edges;
  for (uint64_t h = 0; h < t.corners.size(); ++h) {
    const int s = t.corners[h], e = t.corners[h % 3 == 2 ? h - 2 : h + 1];
    auto& lists = edges[{std::min(s, e), std::max(s, e)}];
    (e < s ? lists.first : lists.second).push_back(static_cast<int>(h));
  }
  std::vector<int> opp(t.corners.size(), -2);
  for (auto& [edge, lists] : edges) {
    if (lists.first.size() != lists.second.size()) continue;
    for (uint64_t k = 0; k < lists.first.size(); ++k) {
      opp[static_cast<uint64_t>(lists.first[k])] = lists.second[k];
      opp[static_cast<uint64_t>(lists.second[k])] = lists.first[k];
    }
  }
  return opp;
}

struct Built {
  std::vector<int> start, opposite, prop;
  bool check;
};

Built Pair(const Triangles& t, uint64_t vertex_count = 0) {
  Solid::Impl s;
  Solid_pair(s, t, vertex_count);
  return {Copy(s.halfedges.start_vertex), Copy(s.halfedges.opposite), Copy(s.halfedges.prop_vertex),
          s.check_halfedges()};
}

TEST(SolidModelHalfedges, ClosedMeshesPairAsBruteForceWithBothMethodsWorkerCount) {
  using brim::test::TriMesh_cube;
  using brim::test::TriMesh_icosphere;
  using brim::test::TriMesh_uv_sphere;
  struct Case {
    const char* name;
    Triangles mesh;
  };
  const Case cases[] = {
      {"cube", test::Shuffled(Triangles_from(TriMesh_cube()), 1)},
      {"icosphere", test::Shuffled(Triangles_from(TriMesh_icosphere(3)), 2)},
      {"uv sphere", test::Shuffled(Triangles_from(TriMesh_uv_sphere(9, 13, 2.0)), 3)},
      // Edges of many triangles: the k-th backward meets the k-th forward.
      {"tetra soup", test::Tetra_soup(60, 25, 4)},
      {"large tetra soup", test::Tetra_soup(4000, 900, 5)},
      // Above 100,000 triangles every loop runs on the pool.
      {"parallel tetra soup", test::Tetra_soup(30000, 20000, 6)},
  };
  for (const Case& c : cases) {
    const std::vector<int> expected = BrutePairing(c.mesh);
    for (uint64_t v : {uint64_t{0}, kBucketVertices + 7}) {
      SCOPED_TRACE(std::string(c.name) + (v ? " (buckets)" : " (keys)"));
      const Built b = Pair(c.mesh, v);
      EXPECT_EQ(b.opposite, expected);
      EXPECT_EQ(b.start, c.mesh.corners);
      EXPECT_EQ(b.prop, c.mesh.corners);
      EXPECT_TRUE(b.check);
    }
  }
}

// The two methods give the same arrays on every input: closed, with opposed
// pairs and doubled faces, and open.
TEST(SolidModelHalfedges, KeyAndBucketMethodsGiveIdenticalArraysWorkerCount) {
  Triangles sphere = test::Shuffled(Triangles_from(brim::test::TriMesh_icosphere(7)), 11);  // 327,680 triangles
  Triangles messy = test::Tetra_soup(2000, 300, 12);
  brim::test::Rng rng(13);
  for (int k = 0; k < 500; ++k) {  // random faces, some doubled either way
    const uint64_t f = rng.below(static_cast<uint32_t>(messy.triangles()));
    const int a = messy.corners[3 * f], b = messy.corners[3 * f + 1], c = messy.corners[3 * f + 2];
    if (k % 2) messy.corners.insert(messy.corners.end(), {a, c, b});
    else messy.corners.insert(messy.corners.end(), {b, c, a});
  }
  for (const Triangles* t : {&sphere, &messy}) {
    const Built keys = Pair(*t);
    const Built buckets = Pair(*t, kBucketVertices);
    EXPECT_EQ(keys.start, buckets.start);
    EXPECT_EQ(keys.opposite, buckets.opposite);
    EXPECT_EQ(keys.prop, buckets.prop);
  }
  EXPECT_TRUE(Pair(sphere, kBucketVertices).check);
}

TEST(SolidModelHalfedges, OpposedTrianglePairsAreRemoved) {
  const std::vector<linalg::double3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                            {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
  const std::vector<int> tetra = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
  const std::vector<int> pair = {4, 5, 6, 4, 6, 5};
  {
    SCOPED_TRACE("the pair alone");
    const Built b = Pair(Triangles{pts, pair});
    EXPECT_EQ(b.start, std::vector<int>(6, -1));
    EXPECT_EQ(b.opposite, std::vector<int>(6, -1));
    EXPECT_EQ(b.prop, std::vector<int>(6, 0));
    EXPECT_TRUE(b.check);
  }
  for (uint64_t v : {uint64_t{0}, kBucketVertices}) {
    SCOPED_TRACE("a tetrahedron and the pair");
    std::vector<int> both = pair;
    both.insert(both.end(), tetra.begin(), tetra.end());
    const Built b = Pair(Triangles{pts, both}, v);
    for (int h = 0; h < 6; ++h) EXPECT_EQ(b.opposite[h], -1);
    const std::vector<int> expected = BrutePairing(Triangles{pts, tetra});
    for (int h = 6; h < 18; ++h) {
      EXPECT_EQ(b.start[h], both[h]);
      EXPECT_EQ(b.opposite[h], expected[h - 6] + 6);
    }
    EXPECT_TRUE(b.check);
  }
}

// Two tetrahedra on the edge 0-1: two halfedges run each way along it.
TEST(SolidModelHalfedges, FourTrianglesOnOneEdgePairLowWithLowAndHighWithHigh) {
  const std::vector<linalg::double3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}};
  const std::vector<int> corners = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2,   // first tetrahedron
                                    0, 1, 4, 0, 4, 5, 0, 5, 1, 1, 5, 4};  // second
  const Built b = Pair(Triangles{pts, corners});
  // Forward 0->1: halfedges 0 and 12. Backward 1->0: 8 and 20.
  EXPECT_EQ(b.opposite[8], 0);
  EXPECT_EQ(b.opposite[0], 8);
  EXPECT_EQ(b.opposite[20], 12);
  EXPECT_EQ(b.opposite[12], 20);
  EXPECT_TRUE(b.check);
}

TEST(SolidModelHalfedges, OpenAndOddInputsFailTheCheck) {
  Triangles cube = Triangles_from(brim::test::TriMesh_cube());
  Triangles cube_less_one = cube;
  cube_less_one.corners.resize(33);
  Triangles cube_less_two = cube;
  cube_less_two.corners.resize(30);
  Triangles grid = Triangles_from(brim::test::TriMesh_grid(3, 3));
  struct Case {
    const char* name;
    const Triangles* mesh;
  };
  const Case cases[] = {{"cube less one triangle", &cube_less_one},
                        {"cube less one face", &cube_less_two},
                        {"grid", &grid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Pair(*c.mesh).check);
    EXPECT_FALSE(Pair(*c.mesh, kBucketVertices).check);
  }
  EXPECT_TRUE(Pair(cube).check);
}

// The halfedge left without a partner by an odd count keeps its corner and
// gets no opposite.
TEST(SolidModelHalfedges, OddCountLeavesOneHalfedgeWithoutPartner) {
  Triangles cube = Triangles_from(brim::test::TriMesh_cube());
  cube.corners.resize(33);
  const Built b = Pair(cube);
  int unpaired = 0;
  for (uint64_t h = 0; h < b.start.size(); ++h) {
    EXPECT_EQ(b.start[h], cube.corners[h]);
    if (b.opposite[h] == -1) ++unpaired;
  }
  EXPECT_EQ(unpaired, 1);
}

TEST(SolidModelHalfedges, NoTrianglesGiveEmptyArrays) {
  const Built b = Pair(Triangles{{{0, 0, 0}}, {}});
  EXPECT_TRUE(b.start.empty());
  EXPECT_TRUE(b.opposite.empty());
  EXPECT_TRUE(b.prop.empty());
  EXPECT_TRUE(b.check);
}

// Property triples ride along; the pairing follows the position triples.
TEST(SolidModelHalfedges, PropertyVerticesFollowTheirCorners) {
  const Triangles cube = Triangles_from(brim::test::TriMesh_cube());
  std::vector<int> props(cube.corners.size());
  for (uint64_t i = 0; i < props.size(); ++i) props[i] = static_cast<int>(100 + i);
  Solid::Impl s;
  Solid_pair(s, cube, 0, props);
  EXPECT_EQ(Copy(s.halfedges.prop_vertex), props);
  EXPECT_EQ(Copy(s.halfedges.opposite), BrutePairing(cube));
}

}  // namespace
}  // namespace brim_boolean
