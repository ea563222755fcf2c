// Edge topology builds and queries on small meshes, against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "geometry/topology/edge_topology.h"
#include "geometry/topology/topology_oracle.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Ties init and free of the record to a scope, so its arrays are released even when a failed
// ASSERT returns from the test early.
struct Topology {
  EdgeTopology t;
  Topology() { EdgeTopology_init(&t); }
  ~Topology() { EdgeTopology_free(&t); }
  EdgeTopology* operator->() { return &t; }
  EdgeTopology* get() { return &t; }
};

// The edges field is the number of distinct edges, worked out by hand, so the build is checked
// against a number that does not come from the oracle.
struct SmallCase {
  std::string name;
  uint32_t points;
  FaceList faces;
  uint32_t edges;
};

std::vector<Vec3> Points(uint32_t n) {
  std::vector<Vec3> p(n);
  for (uint32_t i = 0; i < n; ++i) p[i] = {float(i), float(i * i % 7), 0.0f};
  return p;
}

class SmallMeshes : public ::testing::TestWithParam<SmallCase> {};

// The last argument of Expect_matches_oracle is false here and true in the tests of the bucketed
// build, whose edges are numbered in a different order.
TEST_P(SmallMeshes, FullBuildMatchesBruteForce) {
  const SmallCase& c = GetParam();
  Mesh m;
  Mesh_set(m.get(), Points(c.points), c.faces);
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  EXPECT_EQ(t->edge_count, c.edges);
  Expect_matches_oracle(m.get(), t.get(), false);
  EXPECT_EQ(EdgeTopology_matches(t.get(), m.get()), 1);
}

// Neighbours must come in the same order as the point's edges, since the lists are compared
// element by element and not as sets.
TEST_P(SmallMeshes, NeighboursAreTheOtherEndOfEachPointEdge) {
  const SmallCase& c = GetParam();
  Mesh m;
  Mesh_set(m.get(), Points(c.points), c.faces);
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  ASSERT_EQ(EdgeTopology_vertex_neighbors(t.get()), 1);
  const OracleTopology o = Oracle_topology(c.faces, c.points, false);
  // One offset more than there are points, so that off[p + 1] below can be read for the last point
  // too.
  ASSERT_EQ(t->point_neighbor_offsets.count, c.points + 1u);
  for (uint32_t p = 0; p < c.points; ++p) {
    std::vector<uint32_t> expected;
    for (uint32_t e : o.point_edges[p]) {
      // A key holds one end of the edge in its upper 32 bits and the other in its lower 32. For
      // edge 1-2, lo is 1: point 1 takes the lower half and gets 2, point 2 takes lo and gets 1.
      // An edge from a point to itself makes the point its own neighbour.
      const uint32_t lo = uint32_t(o.keys[e] >> 32);
      expected.push_back(lo == p ? uint32_t(o.keys[e]) : lo);
    }
    const auto* off = reinterpret_cast<const uint32_t*>(t->point_neighbor_offsets.data);
    const auto* list = reinterpret_cast<const uint32_t*>(t->point_neighbors.data);
    EXPECT_EQ(View(list + off[p], off[p + 1] - off[p]), expected) << "point " << p;
  }
  // A second call keeps the installed lists.
  const int32_t* before = t->point_neighbors.data;
  EXPECT_EQ(EdgeTopology_vertex_neighbors(t.get()), 1);
  // An unchanged data pointer shows that the lists were not allocated again.
  EXPECT_EQ(t->point_neighbors.data, before);
}

// The edge counts follow from counting each unordered pair once. The cube has 6 * 4 = 24 corners
// and every edge is used twice, giving 12. Three triangles on edge 0-1 add two edges each, 1 + 3 *
// 2 = 7. In repeated_point, face {0, 0, 1} yields 0-0 and 0-1, so an edge from a point to itself
// counts. In out_of_range_point, the missing point 7 still forms edges, and 1-7 is shared: 3 + 3 -
// 1 = 5. Faces with one corner or none add nothing.
INSTANTIATE_TEST_SUITE_P(
    EdgeTopology, SmallMeshes,
    ::testing::Values(
        SmallCase{"two_triangles", 4, {{0, 1, 2}, {2, 1, 3}}, 5},
        SmallCase{"cube", 8, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}, 12},
        SmallCase{"three_faces_on_one_edge", 5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, 7},
        SmallCase{"isolated_points", 6, {{0, 1, 2}}, 3},
        SmallCase{"two_corner_face", 3, {{0, 1}, {0, 1, 2}}, 3},
        SmallCase{"short_and_empty_faces", 3, {{0}, {}, {0, 1, 2}, {2}}, 3},
        SmallCase{"repeated_point", 2, {{0, 0, 1}}, 2},
        SmallCase{"out_of_range_point", 3, {{0, 1, 7}, {1, 2, 7}}, 5},
        SmallCase{"pentagon_and_triangle", 6, {{0, 1, 2, 3, 4}, {4, 3, 5}}, 7},
        SmallCase{"two_triangles_sharing_a_point", 5, {{0, 1, 2}, {0, 3, 4}}, 6}),
    [](const ::testing::TestParamInfo<SmallCase>& info) { return info.param.name; });

// Finds the shared edge by elimination, so the test does not depend on which number the build
// gives it.
TEST(EdgeTopology, TwoTrianglesShareOneEdgeAndHaveFourBoundaryEdges) {
  Mesh m;
  Mesh_two_triangles(m.get());
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  ASSERT_EQ(t->edge_count, 5u);
  IntArray boundary = EdgeTopology_boundary_edges(t.get());
  ASSERT_EQ(boundary.count, 4u);
  uint32_t shared = 0;
  for (uint32_t e = 0; e < 5; ++e) {
    // std::find returns the end pointer when the edge is absent from the boundary list; of five
    // edges with four on the boundary, exactly one can be absent.
    if (std::find(boundary.data, boundary.data + 4, int32_t(e)) == boundary.data + 4) shared = e;
  }
  uint32_t a, b;
  EdgeTopology_edge_points(t.get(), shared, &a, &b);
  // The triangles meet on points 1 and 2, and the lower point is reported first.
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_TRUE(std::is_sorted(boundary.data, boundary.data + boundary.count));
  // The boundary list belongs to the caller, apart from the topology, so the Topology destructor
  // does not release it.
  PodArray_free(AsPod(&boundary));
}

// Going round face {0, 1} crosses the same edge twice, from 0 to 1 and back from 1 to 0. Each
// corner adds an entry, so face 0 is listed two times, and with two entries the edge is not
// counted as boundary.
TEST(EdgeTopology, TwoCornerFaceListsItsFaceTwiceForItsEdge) {
  Mesh m;
  Mesh_set(m.get(), Points(2), {{0, 1}});
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  ASSERT_EQ(t->edge_count, 1u);
  const uint32_t* faces;
  uint32_t n;
  ASSERT_TRUE(EdgeTopology_edge_faces(t.get(), 0, &faces, &n));
  EXPECT_EQ(View(faces, n), (std::vector<uint32_t>{0, 0}));
  IntArray boundary = EdgeTopology_boundary_edges(t.get());
  EXPECT_EQ(boundary.count, 0u);
  PodArray_free(AsPod(&boundary));
}

// Covers a mesh with no faces and one with two empty faces. Both must build successfully: zero
// edges is a result, not a failure.
TEST(EdgeTopology, MeshWithoutFacesOrCornersHasNoEdges) {
  for (const FaceList& faces : {FaceList{}, FaceList{{}, {}}}) {
    Mesh m;
    Mesh_set(m.get(), Points(3), faces);
    Topology t;
    ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
    EXPECT_EQ(t->point_count, 3u);
    EXPECT_EQ(t->face_count, faces.size());
    EXPECT_EQ(t->edge_count, 0u);
    const EdgeTopology* cached = Geometry_edge_topology(m.get());
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->edge_count, 0u);
    // The edgeless record counts as valid in the cache like any other.
    EXPECT_EQ(m->topology_valid, 1u);
  }
}

// Three edges go into a table of eight slots, and the mask is the slot count less one, 7.
TEST(EdgeTopology, FlatLookupOfThreeEdgesHasEightSlots) {
  Mesh m;
  Mesh_set(m.get(), Points(3), {{0, 1, 2}});
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  EXPECT_EQ(t->lookup_mask, 7u);
  EXPECT_EQ(t->lookup_values.count, 8u);
  EXPECT_EQ(t->lookup_keys_a.count, 8u);
  EXPECT_EQ(t->lookup_keys_b.count, 8u);
  // Zero marks a free slot: 8 slots less 3 edges leaves 5. The value stored for edge 0 must
  // therefore be something other than 0.
  EXPECT_EQ(std::count(t->lookup_values.data, t->lookup_values.data + 8, 0), 5);
  // The order of the two ends must not matter, and a pair that is no edge gives -1.
  EXPECT_EQ(Lookup_edge(t.get(), 2, 0), Lookup_edge(t.get(), 0, 2));
  EXPECT_EQ(Lookup_edge(t.get(), 1, 1), -1);
}

TEST(EdgeTopology, QueriesRejectIndicesOutOfRange) {
  Mesh m;
  Mesh_two_triangles(m.get());
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  // Starting from 7 makes it visible that a rejected query writes zeros instead of leaving the
  // outputs alone.
  uint32_t a = 7, b = 7;
  EXPECT_EQ(EdgeTopology_edge_points(t.get(), t->edge_count, &a, &b), nullptr);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(EdgeTopology_edge_points(t.get(), 0, nullptr, nullptr), nullptr);
  // One output pointer may be null, but the call above with both null is refused.
  EXPECT_NE(EdgeTopology_edge_points(t.get(), 0, nullptr, &b), nullptr);
  EXPECT_EQ(EdgeTopology_edge_points(nullptr, 0, &a, &b), nullptr);

  const uint32_t* list = reinterpret_cast<const uint32_t*>(&a);
  uint32_t n = 5;
  using Query = int (*)(const EdgeTopology*, uint32_t, const uint32_t**, uint32_t*);
  // Each query is paired with the size of its own index range: 2 faces, 5 edges, 4 points. The
  // last valid index and the first invalid one are then tried.
  const std::pair<Query, uint32_t> queries[] = {{EdgeTopology_face_edges, 2},
                                                {EdgeTopology_edge_faces, 5},
                                                {EdgeTopology_vertex_faces, 4},
                                                {EdgeTopology_vertex_edges, 4}};
  for (const auto& [query, count] : queries) {
    EXPECT_EQ(query(t.get(), count - 1, &list, &n), 1);
    // The call before this one left a real list in the outputs, so null and zero here show that a
    // rejected query clears them.
    EXPECT_EQ(query(t.get(), count, &list, &n), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(query(nullptr, 0, &list, &n), 0);
  }
}

TEST(EdgeTopology, QueriesRejectInconsistentOffsets) {
  Mesh m;
  Mesh_two_triangles(m.get());
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  // One offset serves two edges, as the end of edge 0 and the start of edge 1, so changing it must
  // make both queries fail.
  t->edge_face_offsets.data[1] = 1000;  // past the end of edge_faces
  const uint32_t* list;
  uint32_t n;
  EXPECT_EQ(EdgeTopology_edge_faces(t.get(), 0, &list, &n), 0);
  EXPECT_EQ(EdgeTopology_edge_faces(t.get(), 1, &list, &n), 0);  // start above end
  // Point 0 needs offsets 0 and 1, which are still there; point 1 needs offset 2, which the
  // shortened count no longer covers.
  t->point_face_offsets.count = 2;  // too short for point 1
  EXPECT_EQ(EdgeTopology_vertex_faces(t.get(), 0, &list, &n), 1);
  EXPECT_EQ(EdgeTopology_vertex_faces(t.get(), 1, &list, &n), 0);
}

TEST(EdgeTopology, PartialBuildHasNoPointListsOrLookup) {
  Mesh m;
  Mesh_unit_cube(m.get());
  Topology t;
  // Asks for the lookup but not for edge faces. The cube's 24 corners are far below the bucketed
  // threshold, so the serial path answers.
  ASSERT_EQ(EdgeTopology_build_with(m.get(), t.get(), 0, 1), 1);
  // The serial path always lists edge faces and never builds a lookup.
  Expect_matches_oracle(m.get(), t.get(), false, false);
  EXPECT_EQ(t->lookup_mask, 0u);
  EXPECT_EQ(t->lookup_values.count, 0u);
  EXPECT_EQ(t->point_edges.count, 0u);
  const uint32_t* list;
  uint32_t n;
  EXPECT_EQ(EdgeTopology_vertex_edges(t.get(), 0, &list, &n), 0);
  // Neighbours are read off the point-edge lists; a record without those lists gives 0.
  EXPECT_EQ(EdgeTopology_vertex_neighbors(t.get()), 0);

  // Rebuilds into the record the partial build has already filled, with no free or init in
  // between.
  ASSERT_EQ(EdgeTopology_rebuild(m.get(), t.get()), 1);
  EXPECT_EQ(t->edge_count, 12u);
  EXPECT_EQ(EdgeTopology_rebuild(nullptr, t.get()), 0);
  EXPECT_EQ(EdgeTopology_rebuild(m.get(), nullptr), 0);
  EXPECT_EQ(EdgeTopology_build(nullptr, t.get()), 0);
}

TEST(EdgeTopology, RebuildingOnOneThreadReusesTheScratch) {
  Mesh m;
  Mesh_grid(m.get(), 30, 30, false);
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  // The baseline is read after a first build and not written as a number, because earlier builds
  // on this thread may already have enlarged the scratch.
  const uint64_t bytes = EdgeTopology_scratch_bytes();
  EXPECT_GT(bytes, 0u);
  for (int i = 0; i < 3; ++i) {
    Topology again;
    ASSERT_EQ(EdgeTopology_build(m.get(), again.get()), 1);
    EXPECT_EQ(EdgeTopology_scratch_bytes(), bytes);
  }
}

TEST(EdgeTopology, MatchesComparesTheThreeCounts) {
  Mesh m;
  Mesh_two_triangles(m.get());
  Topology t;
  EXPECT_EQ(EdgeTopology_matches(nullptr, m.get()), 0);
  EXPECT_EQ(EdgeTopology_matches(t.get(), nullptr), 0);
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  EXPECT_EQ(EdgeTopology_matches(t.get(), m.get()), 1);
  // Goes from four points to five while faces and corners stay the same, so one differing count is
  // enough for a mismatch.
  ASSERT_TRUE(VectorArray_resize(&m->positions, 5));
  EXPECT_EQ(EdgeTopology_matches(t.get(), m.get()), 0);
}

TEST(EdgeTopology, CopyIsDeepAndAFailedCopyLeavesTheDestination) {
  Mesh m;
  Mesh_unit_cube(m.get());
  Topology src;
  ASSERT_EQ(EdgeTopology_build(m.get(), src.get()), 1);
  // Neighbour lists are made on request, so they are built first to check that the copy carries
  // them too.
  ASSERT_EQ(EdgeTopology_vertex_neighbors(src.get()), 1);
  Topology dst;
  ASSERT_EQ(EdgeTopology_copy(src.get(), dst.get()), 1);
  Expect_matches_oracle(m.get(), dst.get(), false);
  EXPECT_EQ(dst->lookup_mask, src->lookup_mask);
  EXPECT_NE(dst->edges.data, src->edges.data);
  EXPECT_NE(dst->point_neighbors.data, src->point_neighbors.data);
  EXPECT_EQ(dst->point_neighbors.count, src->point_neighbors.count);
  EXPECT_EQ(EdgeTopology_copy(nullptr, dst.get()), 0);
  EXPECT_EQ(EdgeTopology_copy(src.get(), nullptr), 0);

  // A source array whose count cannot be allocated makes the copy fail.
  Topology other;
  Mesh tri;
  Mesh_two_triangles(tri.get());
  ASSERT_EQ(EdgeTopology_build(tri.get(), other.get()), 1);
  // Keeps the array's pointer and count, so the source can be restored before its destructor runs.
  const IntArray saved = src->point_faces;
  // 2^62 entries of 4 bytes come to 2^64 bytes, one more than a 64-bit size can express, so no
  // allocation can satisfy it.
  src->point_faces.count = uint64_t{1} << 62;
  EXPECT_EQ(EdgeTopology_copy(src.get(), other.get()), 0);
  src->point_faces = saved;
  // The destination must still describe the two triangles, with no array already replaced by one
  // of the cube's.
  Expect_matches_oracle(tri.get(), other.get(), false);
}

TEST(EdgeTopology, CachedTopologyIsReusedAndRebuiltWhenCountsChange) {
  Mesh m;
  Mesh_two_triangles(m.get());
  EdgeTopology* first = Geometry_edge_topology(m.get());
  ASSERT_NE(first, nullptr);
  // The result points into the mesh itself, so its address stays the same after a rebuild. That is
  // why reuse is checked through edges.data.
  EXPECT_EQ(first, &m->topology);
  const int32_t* edges = first->edges.data;
  EXPECT_EQ(Geometry_edge_topology(m.get())->edges.data, edges);
  EXPECT_EQ(Geometry_edge_topology(nullptr), nullptr);

  // A new face changes the counts: the cached record is stale.
  ASSERT_TRUE(IntArray_push(&m->corner_points, 0));
  ASSERT_TRUE(IntArray_push(&m->corner_points, 3));
  ASSERT_TRUE(IntArray_push(&m->corner_points, 2));
  // The two triangles end at corner 6, and the three corners just pushed bring the end of the new
  // face to 9. Corners and offsets have to grow together.
  ASSERT_TRUE(IntArray_push(&m->face_offsets, 9));
  EdgeTopology* second = Geometry_edge_topology(m.get());
  ASSERT_NE(second, nullptr);
  Expect_matches_oracle(m.get(), second, false);

  // Same counts, other corners: only an explicit invalidation rebuilds.
  m->corner_points.data[8] = 1;
  // The last corner went from 2 to 1, turning face 2 into {0, 3, 1}, but there are still 4 points,
  // 3 faces and 9 corners. Comparing counts cannot notice that, so code that edits corners in
  // place has to call this.
  Geometry_invalidate(m.get());
  EXPECT_EQ(m->topology_valid, 0u);
  Expect_matches_oracle(m.get(), Geometry_edge_topology(m.get()), false);
}

}  // namespace
}  // namespace brim::test
