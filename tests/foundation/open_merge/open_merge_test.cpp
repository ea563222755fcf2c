// Joining of coincident vertices on open edges of an indexed mesh.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/geometry/boolean/open_merge/open_merge.h"
#include "foundation/solid/solid_fixture.h"

namespace brim_boolean {
namespace {

SolidMesh MeshOf(const brim::test::TriMesh& t) {
  SolidMesh m;
  for (const brim::Vec3& p : t.points) m.vertex_data.insert(m.vertex_data.end(), {p.x, p.y, p.z});
  for (uint32_t c : t.corners) m.triangles.push_back(c);
  return m;
}

// Each quad of the cube with four corners of its own: 24 vertices.
SolidMesh SplitCornerCube() {
  brim::test::PolyMesh cube = brim::test::PolyMesh_cube();
  brim::test::TriMesh t;
  for (const auto& face : cube.faces) {
    uint32_t first = static_cast<uint32_t>(t.points.size());
    for (uint32_t c : face) t.points.push_back(cube.points[c]);
    t.add_triangle(first, first + 1, first + 2);
    t.add_triangle(first, first + 2, first + 3);
  }
  return MeshOf(t);
}

// The record's merge map applied once, as a construction would.
std::vector<int> Merged(const SolidMesh& m) {
  std::vector<int> map(m.vertex_data.size() / m.stride);
  for (uint64_t i = 0; i < map.size(); ++i) map[i] = static_cast<int>(i);
  for (uint64_t k = 0; k < m.merge_from.size(); ++k) map[m.merge_from[k]] = static_cast<int>(m.merge_to[k]);
  std::vector<int> out;
  for (uint64_t c : m.triangles) out.push_back(map[c]);
  return out;
}

bool PairsClosed(const SolidMesh& m) {
  test::Triangles t;
  for (uint64_t i = 0; i < m.vertex_data.size(); i += m.stride)
    t.points.push_back({m.vertex_data[i], m.vertex_data[i + 1], m.vertex_data[i + 2]});
  t.corners = Merged(m);
  Solid::Impl s;
  test::Solid_pair(s, t);
  return s.check_halfedges();
}

TEST(SolidModelOpenMerge, ClosedMeshIsLeftAlone) {
  SolidMesh m = MeshOf(brim::test::TriMesh_icosphere(2));
  m.merge_from = {3};
  m.merge_to = {3};
  EXPECT_FALSE(SolidMesh_merge_open_vertices(m));
  EXPECT_EQ(m.merge_from, (std::vector<uint64_t>{3}));
}

TEST(SolidModelOpenMerge, SplitCornerCubePairsClosedAfterTheMerge) {
  SolidMesh m = SplitCornerCube();
  EXPECT_FALSE(PairsClosed(m));
  ASSERT_TRUE(SolidMesh_merge_open_vertices(m));
  EXPECT_EQ(m.merge_from.size(), 16u);  // 24 corners onto 8 roots
  EXPECT_TRUE(PairsClosed(m));
  // Every group maps onto one of its own members at the same place.
  for (uint64_t k = 0; k < m.merge_from.size(); ++k)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(m.vertex_data[3 * m.merge_from[k] + c], m.vertex_data[3 * m.merge_to[k] + c]);
  EXPECT_FALSE(SolidMesh_merge_open_vertices(m));  // nothing open any more
}

// Two copies of a vertex on an open edge, moved apart by d on one axis.
TEST(SolidModelOpenMerge, JoinsWithinTheToleranceOnEveryAxis) {
  struct Case {
    double tolerance, d;
    bool joined;
  };
  const Case cases[] = {{1e-3, 0.9e-3, true}, {1e-3, 1.1e-3, false}, {0, 1e-13, true},
                        {0, 1e-9, false}};
  for (const Case& c : cases) {
    SolidMesh m = SplitCornerCube();
    m.tolerance = c.tolerance;
    m.vertex_data[0] += c.d;  // corner 0 of the bottom face, x only
    ASSERT_TRUE(SolidMesh_merge_open_vertices(m));
    bool moved = false;
    for (uint64_t k = 0; k < m.merge_from.size(); ++k) moved |= m.merge_from[k] == 0 || m.merge_to[k] == 0;
    EXPECT_EQ(moved, c.joined) << c.tolerance << " " << c.d;
    EXPECT_EQ(PairsClosed(m), c.joined);
  }
}

TEST(SolidModelOpenMerge, ExistingMergesSurvive) {
  SolidMesh m = SplitCornerCube();
  m.vertex_data.insert(m.vertex_data.end(), {5, 5, 5, 6, 6, 6});  // 24 and 25, on no triangle
  m.merge_from = {24};
  m.merge_to = {25};
  ASSERT_TRUE(SolidMesh_merge_open_vertices(m));
  const std::vector<int> map = [&] {
    std::vector<int> r(26);
    for (int i = 0; i < 26; ++i) r[static_cast<uint64_t>(i)] = i;
    for (uint64_t k = 0; k < m.merge_from.size(); ++k) r[m.merge_from[k]] = static_cast<int>(m.merge_to[k]);
    return r;
  }();
  EXPECT_EQ(map[24], map[25]);
  EXPECT_TRUE(PairsClosed(m));
}

// An edge used twice the same way stays open twice, so its ends count as
// open even though some copy of the edge runs the other way.
TEST(SolidModelOpenMerge, EdgesCancelOneForOne) {
  SolidMesh m = MeshOf(brim::test::TriMesh_cube());
  m.vertex_data.insert(m.vertex_data.end(), {0, 0, 0, 1, 0, 0});  // copies of corners 0 and 1: 8 and 9
  m.triangles.insert(m.triangles.end(), {0, 2, 1, 8, 9, 2});  // bottom triangle again, and a twin
  ASSERT_TRUE(SolidMesh_merge_open_vertices(m));
  std::vector<int> map(10);
  for (int i = 0; i < 10; ++i) map[static_cast<uint64_t>(i)] = i;
  for (uint64_t k = 0; k < m.merge_from.size(); ++k) map[m.merge_from[k]] = static_cast<int>(m.merge_to[k]);
  EXPECT_EQ(map[0], map[8]);
  EXPECT_EQ(map[1], map[9]);
}

TEST(SolidModelOpenMerge, LargeSplitMeshClosesWorkerCount) {
  // A sphere whose every triangle has corners of its own: 3 open copies per
  // corner, enough for the pool's reductions and sorts.
  brim::test::TriMesh sphere = brim::test::TriMesh_icosphere(5);
  brim::test::TriMesh split;
  for (uint32_t c : sphere.corners) split.points.push_back(sphere.points[c]);
  for (uint32_t i = 0; i < sphere.corners.size(); i += 3) split.add_triangle(i, i + 1, i + 2);
  SolidMesh m = MeshOf(split);
  ASSERT_TRUE(SolidMesh_merge_open_vertices(m));
  EXPECT_EQ(m.merge_from.size(), split.points.size() - sphere.points.size());
  EXPECT_TRUE(PairsClosed(m));
}

TEST(SolidModelOpenMerge, PermuteGathersAndShrinks) {
  Vec<int> v(5);
  for (int i = 0; i < 5; ++i) v[static_cast<uint64_t>(i)] = 10 * i;
  Vec<int> perm(3);
  perm[0] = 4;
  perm[1] = 0;
  perm[2] = 4;
  v.permute(perm);
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{40, 0, 40}));
}

}  // namespace
}  // namespace brim_boolean
