// Components across unflagged edges (against a breadth-first search, and
// alike on one worker and the pool), their lists, and the chain rule of
// feature edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>

#include "runtime/parallel/parallel.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/uv_test_support.h"

namespace brim::test {
namespace {

// Components by breadth-first search over faces, numbered by lowest face.
std::vector<uint32_t> Bfs_components(const UvMesh& m) {
  std::vector<uint32_t> id(m.face_count, kUvNone);
  // Each unflagged inner edge is met from both of its corners, so the links run both ways. A seam
  // flag on either corner is enough to break the link.
  std::vector<std::vector<uint32_t>> next(m.face_count);
  for (uint32_t c = 0; c < m.corner_count; ++c) {
    const uint32_t t = m.twin[c];
    if (t != kUvNone && !m.seam[c] && !m.seam[t]) next[m.corner_face[c]].push_back(m.corner_face[t]);
  }
  uint32_t count = 0;
  // When the scan reaches an unnumbered face, every lower face already has an id, so this face is
  // the lowest of its component.
  for (uint32_t f = 0; f < m.face_count; ++f) {
    if (id[f] != kUvNone) continue;
    std::queue<uint32_t> q;
    q.push(f);
    id[f] = count;
    while (!q.empty()) {
      const uint32_t g = q.front();
      q.pop();
      for (uint32_t h : next[g]) {
        // The id is set on pushing, not on popping, so a face reached from two neighbours enters
        // the queue once.
        if (id[h] == kUvNone) id[h] = count, q.push(h);
      }
    }
    ++count;
  }
  return id;
}

TEST(UvComponents, SeamsSplitFaces) {
  Mesh g;
  Mesh_two_triangles(g.get());
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  EXPECT_EQ(UvMesh_components(m.get()), 1u);
  // Joined only through a seam: two components.
  for (uint32_t c = 0; c < 6; ++c) {
    if (m->twin[c] != kUvNone) m->seam[c] = 1;
  }
  EXPECT_EQ(UvMesh_components(m.get()), 2u);
  EXPECT_EQ(m->face_chart[0], 0u);
  EXPECT_EQ(m->face_chart[1], 1u);
}

TEST(UvComponents, AllSeamsGiveOnePerFace) {
  Mesh g;
  Mesh_grid(g.get(), 4, 4, true);
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  for (uint32_t c = 0; c < m->corner_count; ++c) m->seam[c] = 1;
  ASSERT_EQ(UvMesh_components(m.get()), m->face_count);
  for (uint32_t f = 0; f < m->face_count; ++f) EXPECT_EQ(m->face_chart[f], f);
}

TEST(UvComponents, LargeMeshMatchesASearchOnOneWorkerAndThePoolWorkerCount) {
  Mesh g;
  Mesh_grid(g.get(), 320, 320, true);  // 204,800 faces
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  std::mt19937 rng(5);
  for (uint32_t c = 0; c < m->corner_count; ++c) {
    const uint32_t t = m->twin[c];
    // Taking c < t draws once per inner edge and gives both corners the same flag. Border corners
    // draw nothing.
    if (t != kUvNone && c < t && rng() % 3 == 0) m->seam[c] = m->seam[t] = 1;
  }
  const std::vector<uint32_t> want = Bfs_components(m.m);
  for (int serial : {1, 0}) {
    const int32_t was = Parallel_set_serial(serial);
    const uint32_t n = UvMesh_components(m.get());
    // Restored before the assertion, because a failing ASSERT_EQ returns from the test and would
    // leave the setting changed for later tests.
    Parallel_set_serial(was);
    ASSERT_EQ(n, *std::max_element(want.begin(), want.end()) + 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), m->face_chart)) << "serial " << serial;
  }
}

TEST(UvComponents, ListsAreAscendingPerId) {
  const uint32_t ids[] = {2, 0, 1, 0, 2, 2, 1};
  uint32_t offsets[4], faces[7];
  // Id 0 belongs to faces 1 and 3, id 1 to 2 and 6, id 2 to 0, 4 and 5; the running totals of 2, 2
  // and 3 faces give the offsets.
  ASSERT_EQ(UvMesh_component_lists(ids, 7, 3, offsets, faces), 1);
  EXPECT_EQ(std::vector<uint32_t>(offsets, offsets + 4), (std::vector<uint32_t>{0, 2, 4, 7}));
  EXPECT_EQ(std::vector<uint32_t>(faces, faces + 7), (std::vector<uint32_t>{1, 3, 2, 6, 0, 4, 5}));
}

// A strip of n unit quads folded by 90 degrees along its length: a crease
// chain of n unit edges.
TEST(UvFeatureEdges, SharpEdgesCountOnlyInLongEnoughChains) {
  constexpr uint32_t n = 4;
  std::vector<Vec3> p;
  for (uint32_t i = 0; i <= n; ++i) {
    p.push_back({float(i), 0, 1});
    p.push_back({float(i), 0, 0});
    p.push_back({float(i), 1, 0});
  }
  FaceList faces;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = 3 * i, b = 3 * (i + 1);
    // The two quads run along the fold edge in opposite directions, a + 1 to b + 1 here and back
    // in the next, as twin corners need.
    faces.push_back({a, a + 1, b + 1, b});
    faces.push_back({a + 1, a + 2, b + 2, b + 1});
  }
  Mesh g;
  Mesh_set(g.get(), p, faces);
  struct Case {
    double area, mean_edge;
    bool feature;
  };
  // Needed length: min(0.1 sqrt(area), 6 x mean edge); the chain is 4 long.
  const Case cases[] = {{1600, 10, true}, {1601, 10, false}, {1e6, 0.5, true}, {1e6, 0.67, false}};
  // Case by case: min(4, 60) = 4 is just met by the chain of 4; min(4.001, 60) is just missed;
  // min(100, 3) = 3 is met; min(100, 4.02) is missed.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    UvMeshScope m;
    ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
    // Filled afresh for each case, since the call below writes its feature marks into it.
    std::vector<uint8_t> cls(m->corner_count);
    for (uint32_t c = 0; c < m->corner_count; ++c) cls[c] = m->twin[c] == kUvNone ? kUvEdgeSeam : kUvEdgeSmooth;
    const std::vector<uint32_t> part(m->face_count, 0);
    // The 90 degree fold is sharper than the 66 degree limit, while the joints between coplanar
    // quads are flat. All faces share part 0, so one area and one mean edge length are passed.
    ASSERT_EQ(UvSeams_feature_edges(m.get(), cls.data(), std::cos(66 * M_PI / 180), part.data(), &k.area, &k.mean_edge), 1);
    uint32_t features = 0;
    for (uint32_t c = 0; c < m->corner_count; ++c) features += cls[c] == kUvEdgeFeature;
    // Each of the n fold edges is marked on both of its corners, so a kept chain counts 8.
    EXPECT_EQ(features, k.feature ? 2 * n : 0);
  }
}

}  // namespace
}  // namespace brim::test
