// The long-edge split: the limit, boundary and interior splits, the marked
// edges, the heap, and whole meshes against a fresh table build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quad/quad_legacy_mesh/quad_legacy_mesh_fixture.h"
#include "support/command_output.h"

namespace brim {
namespace {

using test::QuadTestMesh;
using test::QuadTestTables;

// Runs the long-edge split on small hand-made triangles and on whole meshes, then drives its queue
// and its edge-marking callback on their own. Most split tests build the tables, call Subdivide,
// which changes mesh and tables in place and records each split, and then check the result with
// LongestEdge and ExpectConsistent. The tables must come from the same mesh, since both are
// updated together.
float LongestEdge(const QuadTestMesh& m) {
  float longest = 0;
  for (uint32_t f = 0; f < m.F.cols(); ++f) {
    for (int k = 0; k < 3; ++k) {
      longest = std::max(longest, std::sqrt(QuadField_squared_edge_length(m.V, m.F(k, f), m.F((k + 1) % 3, f))));
    }
  }
  return longest;
}

// One callback report: edge u-v was split and w is the vertex put between its ends.
struct Split {
  uint32_t u, v, w;
};

// Every split edge is longer than the limit when it is split, so no stale
// queue entry (a rewritten triangle's old edge id) ever splits a short edge.
std::vector<Split> Subdivide(QuadTestMesh& m, QuadTestTables& t, float limit) {
  std::vector<Split> splits;
  QuadField_subdivide(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold, limit,
                      [&](uint32_t u, uint32_t v, uint32_t w) {
                        // The ends u and v keep their positions through a split, so their distance
                        // is still the length of the edge that was split.
                        EXPECT_GT(QuadField_squared_edge_length(m.V, u, v), limit * limit) << u << " " << v;
                        splits.push_back({u, v, w});
                      });
  return splits;
}

// The split tables agree with a fresh build of the result.
void ExpectConsistent(const QuadTestMesh& m, const QuadTestTables& t) {
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(t.first_edge.size(), m.V.cols());
  ASSERT_EQ(t.opposite.size(), 3 * m.F.cols());
  const QuadTestTables fresh = test::QuadTestTables_build(m);
  EXPECT_TRUE(t.opposite == fresh.opposite);
  EXPECT_TRUE(t.is_boundary == fresh.is_boundary);
  for (uint32_t v = 0; v < m.V.cols(); ++v) {
    // first_edge is not compared with the fresh table, because any edge that starts at v is a
    // valid entry; only its start vertex is checked.
    const uint32_t e = t.first_edge[v];
    ASSERT_NE(e, kQuadFieldInvalid) << v;
    EXPECT_EQ(m.F(e % 3, e / 3), v) << "an outgoing edge of " << v;
  }
}

TEST(QuadFieldSubdivide, AnEdgeOfExactlyTheLimitStays) {
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 2, 0, 0, 1, 1, 0}, {0, 1, 2});
  QuadTestTables t = test::QuadTestTables_build(m);
  // Edge 0-1 has squared length 4 and the squared limit is 4 as well, so the comparison has to be
  // strict.
  EXPECT_TRUE(Subdivide(m, t, 2.0f).empty());
  EXPECT_EQ(m.F.cols(), 1);
  EXPECT_EQ(m.V.cols(), 3);
}

TEST(QuadFieldSubdivide, BoundaryEdgeGivesTwoTrianglesAndInteriorEdgeFour) {
  {
    QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 2, 0, 0, 1, 1, 0}, {0, 1, 2});
    QuadTestTables t = test::QuadTestTables_build(m);
    // Only edge 0-1 exceeds the limit: squared 4 against 2.25, while the other two sides have 2.
    // Both halves and the new inner edge have length 1, so one split is enough.
    const std::vector<Split> s = Subdivide(m, t, 1.5f);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].u, 0u);
    EXPECT_EQ(s[0].v, 1u);
    EXPECT_EQ(s[0].w, 3u);
    EXPECT_EQ(m.F.cols(), 2);
    EXPECT_EQ(m.V.cols(), 4);
    EXPECT_EQ(m.V(0, 3), 1.0f);
    EXPECT_EQ(t.is_boundary[3], 1);
    ExpectConsistent(m, t);
  }
  {
    // The second triangle runs through the shared edge as 1-0, against 0-1 in the first, which
    // makes the two sides opposites. Splitting it cuts both triangles in two, and the new vertex 4
    // is interior.
    QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 2, 0, 0, 1, 1, 0, 1, -1, 0}, {0, 1, 2, 1, 0, 3});
    QuadTestTables t = test::QuadTestTables_build(m);
    const std::vector<Split> s = Subdivide(m, t, 1.5f);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(m.F.cols(), 4);
    EXPECT_EQ(m.V.cols(), 5);
    EXPECT_EQ(t.is_boundary[4], 0);
    ExpectConsistent(m, t);
  }
}

TEST(QuadFieldSubdivide, LongEdgesAreSplitUntilNoneExceedsTheLimit) {
  // Over four times the limit: halves and quarters come back through the
  // changed triangles.
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 4, 0, 0, 2, 0.5f, 0}, {0, 1, 2});
  QuadTestTables t = test::QuadTestTables_build(m);
  const std::vector<Split> s = Subdivide(m, t, 0.9f);
  // The base has to be halved three times, 4 to 2 to 1 to 0.5, because 1 is still above 0.9.
  EXPECT_LE(LongestEdge(m), 0.9f);
  // New vertices are appended one per split, so the k-th split creates vertex 3 + k.
  for (size_t k = 0; k < s.size(); ++k) EXPECT_EQ(s[k].w, 3 + k);
  ExpectConsistent(m, t);
}

TEST(QuadFieldSubdivide, StaleEntriesOfRewrittenTrianglesAreDropped) {
  // All three sides are long; splitting the longest rewrites the triangle,
  // so the entries of its other two old edge ids no longer match.
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 4, 0, 0, 0, 3.9f, 0}, {0, 1, 2});
  QuadTestTables t = test::QuadTestTables_build(m);
  // The sides measure 4, 3.9 and about 5.59. After the hypotenuse is split, the other two are
  // still too long and must be found again under their new edge ids.
  const std::vector<Split> s = Subdivide(m, t, 3.5f);
  ASSERT_FALSE(s.empty());
  // The sum accepts either order of the ends; among vertices 0 to 2 only the pair 1-2 adds up to
  // 3.
  EXPECT_EQ(s[0].u + s[0].v, 3u);  // the hypotenuse 1-2 first
  EXPECT_LE(LongestEdge(m), 3.5f);
  ExpectConsistent(m, t);
}

TEST(QuadFieldSubdivide, EdgesAtNonManifoldVerticesAreNotQueuedAtFirst) {
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 3, 0, 0, 1.5f, 1, 0, 1.5f, -1, 0, 1.5f, 0, 1},
                                           {0, 1, 2, 1, 0, 3, 1, 0, 4});
  QuadTestTables t = test::QuadTestTables_build(m);
  // Three triangles share edge 0-1. Its squared length 9 is above 6.25, so without this flag it
  // would be long enough to queue and the empty queue would prove nothing.
  ASSERT_EQ(t.is_non_manifold[0], 1);
  QuadFieldLongEdgeQueue q;
  // The scheduler is called directly here, so the squared limit is set by hand; the range 0 to 9
  // covers the edge ids of the three triangles.
  q.squared_limit = 2.5f * 2.5f;
  QuadField_schedule_long_edges_range(m.F, m.V, t.opposite, t.is_non_manifold, q,
                                      quad_parallel::blocked_range(0, 9, 1024));
  EXPECT_TRUE(q.empty());
}

TEST(QuadFieldSubdivide, WholeMeshesEndBelowTheLimitWithFreshTables) {
  QuadTestMesh meshes[] = {test::QuadTestMesh_from(test::TriMesh_icosphere(2)), test::QuadTestMesh_torus(24, 9),
                           test::QuadTestMesh_from(test::TriMesh_grid(5, 4))};
  for (QuadTestMesh& m : meshes) {
    QuadTestTables t = test::QuadTestTables_build(m);
    // With a limit below half the longest edge, one halving is not enough: 0.5 of that length
    // still exceeds 0.45 of it, so halves must be split again.
    const float h = 0.45f * LongestEdge(m);
    const uint32_t before = static_cast<uint32_t>(m.V.cols());
    const std::vector<Split> s = Subdivide(m, t, h);
    EXPECT_FALSE(s.empty());
    EXPECT_LE(LongestEdge(m), h);
    EXPECT_EQ(m.V.cols(), before + s.size());
    ExpectConsistent(m, t);
  }
}

TEST(QuadFieldSubdivide, MarkedEdgesFollowTheirSplits) {
  std::set<uint64_t> marked = {QuadField_edge_key(3, 7), QuadField_edge_key(1, 2)};
  // The callback edits the caller's set in place, so the set must outlive it.
  QuadField_split_edge_callback cb{marked};
  cb(4, 5, 9);  // unmarked: nothing changes
  EXPECT_EQ(marked.size(), 2u);
  // The key ignores the order of the ends, so 7-3 finds the marked 3-7, which is replaced by its
  // halves 3-10 and 7-10.
  cb(7, 3, 10);  // either order
  EXPECT_EQ(marked, (std::set<uint64_t>{QuadField_edge_key(1, 2), QuadField_edge_key(3, 10), QuadField_edge_key(7, 10)}));
  cb(3, 10, 11);  // a half split again
  EXPECT_EQ(marked, (std::set<uint64_t>{QuadField_edge_key(1, 2), QuadField_edge_key(3, 11), QuadField_edge_key(10, 11),
                                        QuadField_edge_key(7, 10)}));
  // Through the split itself: a marked long boundary edge.
  QuadTestMesh m = test::QuadTestMesh_make({0, 0, 0, 2, 0, 0, 1, 1, 0}, {0, 1, 2});
  QuadTestTables t = test::QuadTestTables_build(m);
  std::set<uint64_t> crease = {QuadField_edge_key(0, 1)};
  QuadField_subdivide(m.F, m.V, t.first_edge, t.opposite, t.is_boundary, t.is_non_manifold, 1.5f,
                      QuadField_split_edge_callback{crease});
  EXPECT_EQ(crease, (std::set<uint64_t>{QuadField_edge_key(0, 3), QuadField_edge_key(1, 3)}));
  // An empty callback is skipped.
  QuadTestMesh m2 = test::QuadTestMesh_make({0, 0, 0, 2, 0, 0, 1, 1, 0}, {0, 1, 2});
  QuadTestTables t2 = test::QuadTestTables_build(m2);
  // Marking is optional: the edge is still split, giving two triangles.
  QuadField_subdivide(m2.F, m2.V, t2.first_edge, t2.opposite, t2.is_boundary, t2.is_non_manifold, 1.5f, {});
  EXPECT_EQ(m2.F.cols(), 2);
}

TEST(QuadFieldLongEdgeQueue, PopsLongestFirstAndEveryEntryOnce) {
  std::mt19937 rng(3);
  QuadFieldLongEdgeQueue q;
  std::vector<float> keys;
  for (uint32_t i = 0; i < 500; ++i) {
    // Keys take 40 values over 500 entries, so ties are certain, and the fixed seed repeats the
    // same sequence on each run.
    const float key = static_cast<float>(rng() % 40);  // many ties
    q.push({i, key});
    keys.push_back(key);
  }
  std::vector<uint32_t> seen;
  float last = 1e30f;
  while (!q.empty()) {
    const QuadFieldLongEdge e = q.pop();
    EXPECT_LE(e.squared_length, last);
    // Entries move inside the heap, so this checks that an id still carries the key it was pushed
    // with.
    EXPECT_EQ(e.squared_length, keys[e.edge]);
    last = e.squared_length;
    seen.push_back(e.edge);
  }
  std::sort(seen.begin(), seen.end());
  // A lost or repeated id would shift the sorted list, so that place i no longer holds i.
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// The same pushes and pops as long_edge_queue_model.py, whose pop order
// (ties included) the heap must reproduce.
TEST(QuadFieldLongEdgeQueue, PopOrderEqualsThePythonModel) {
  // Ids with equal keys must come out in the model's order too, so a heap that sifts differently
  // can fail here while still popping longest first.
  int status = 0;
  const std::string text = test::Run(std::string(BRIM_PYTHON) + " " + BRIM_LONG_EDGE_QUEUE_MODEL, &status);
  ASSERT_EQ(status, 0);
  std::vector<uint32_t> want;
  std::istringstream in(text);
  for (uint32_t e; in >> e;) want.push_back(e);
  ASSERT_EQ(want.size(), 500u);
  QuadFieldLongEdgeQueue q;
  std::vector<uint32_t> got;
  // Counts, key formulas and the interleaving must stay in step with the Python script. 300 pushes
  // and 100 pops leave 200 entries; 200 more pushes then go into a partly drained heap, and the
  // last loop pops the remaining 400.
  for (uint32_t i = 0; i < 300; ++i) q.push({i, static_cast<float>((i * 7919u) % 23u)});
  for (int k = 0; k < 100; ++k) got.push_back(q.pop().edge);
  for (uint32_t i = 300; i < 500; ++i) q.push({i, static_cast<float>((i * 104729u) % 17u)});
  while (!q.empty()) got.push_back(q.pop().edge);
  EXPECT_EQ(got, want);
}
#endif

}  // namespace
}  // namespace brim
