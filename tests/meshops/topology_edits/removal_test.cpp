// Face, point and edge deletion and point compaction: which faces go, what
// happens to corner data, attributes and unused points.
#include <gtest/gtest.h>

#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/topology_edits_fixtures.h"

namespace brim::test {
namespace {

// A 2 x 1 quad grid: points 0..5, faces (0 1 4 3) and (1 2 5 4).
void Two_quads(Geometry* g) {
  // Points 1 and 4 belong to both faces, 0 and 3 only to the first, 2 and 5 only to the second;
  // this decides what compaction drops once a face is gone.
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {{0, 1, 4, 3}, {1, 2, 5, 4}});
}

TEST(DeleteFaces, AllFacesKeepEveryPointEvenWithCompact) {
  Mesh m;
  Mesh_unit_cube(m.get());
  Ints all{0, 1, 2, 3, 4, 5};
  // The third argument asks for compaction. With no face left each point is unused, yet all 8
  // stay.
  MeshOps_delete_faces(m.get(), all.get(), 1, 0);
  EXPECT_EQ(Geometry_face_count(m.get()), 0u);
  EXPECT_EQ(Geometry_corner_count(m.get()), 0u);
  EXPECT_EQ(Geometry_point_count(m.get()), 8u);
}

TEST(DeleteFaces, EmptyOrOutOfRangeListsDeleteNothing) {
  Mesh m;
  Two_quads(m.get());
  Ints none;
  MeshOps_delete_faces(m.get(), none.get(), 1, 0);
  MeshOps_delete_faces(m.get(), nullptr, 1, 0);
  // One index past the last face and one below zero; both are skipped.
  Ints bad{7, -1};
  MeshOps_delete_faces(m.get(), bad.get(), 1, 0);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 4, 3}, {1, 2, 5, 4}}));
}

TEST(DeleteFaces, CornerDataFollowsSurvivorsAndCompactRenumbers) {
  Mesh m;
  Two_quads(m.get());
  // Per-corner UVs numbered by corner, one hard side, a face and a corner
  // attribute, a per-point attribute.
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 8));
  for (uint32_t c = 0; c < 8; ++c) VectorArray_set(&m->uvs, c, {float(c), 0, 0});
  m->has_uvs = 1;
  Geometry_ensure_corner_flags(m.get());
  // Corner 5 is the second corner of face 1, so the flag must come out at corner 1 once face 0 and
  // its four corners are gone.
  m->corner_flags.data[5] = 1;
  ASSERT_TRUE(Add_float(m.get(), "f", kGeometryDomainFace, {10, 20}));
  ASSERT_TRUE(Add_float(m.get(), "c", kGeometryDomainCorner, {0, 1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(Add_float(m.get(), "p", kGeometryDomainPoint, {0, 1, 2, 3, 4, 5}));
  Ints first{0};
  MeshOps_delete_faces(m.get(), first.get(), 1, 0);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 3, 2}}));  // old 1 2 5 4 renumbered
  EXPECT_EQ(Geometry_point_count(m.get()), 4u);
  // Points 1 2 4 5 become 0 1 2 3, so new point 1 is old point 2, at x = 2.
  EXPECT_EQ(Point(m.get(), 1).x, 2.0f);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(m->uvs.x.data[c], float(4 + c));
  EXPECT_EQ(std::vector<int32_t>(m->corner_flags.data, m->corner_flags.data + 4), (std::vector<int32_t>{0, 1, 0, 0}));
  EXPECT_EQ(Floats(Geometry_find_attribute(m.get(), "f", kGeometryDomainFace)), (std::vector<float>{20}));
  EXPECT_EQ(Floats(Geometry_find_attribute(m.get(), "c", kGeometryDomainCorner)), (std::vector<float>{4, 5, 6, 7}));
  // Each value was its point's old number, so this list is also the map from new to old points.
  EXPECT_EQ(Floats(Geometry_find_attribute(m.get(), "p", kGeometryDomainPoint)), (std::vector<float>{1, 2, 4, 5}));
}

TEST(DeleteFaces, PerPointUvsUntouchedAndShortFlagsEmptied) {
  Mesh m;
  Two_quads(m.get());
  // Six entries match the point count, not the 8 corners, so deleting corners must not touch them.
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 6));
  for (uint32_t p = 0; p < 6; ++p) VectorArray_set(&m->uvs, p, {float(p), 1, 0});
  m->has_uvs = 1;
  IntArray_push(&m->corner_flags, 1);  // wrong length: not per corner
  Ints first{0};
  // Compaction is off, so the six points stay and the six UVs still fit them.
  MeshOps_delete_faces(m.get(), first.get(), 0, 0);
  EXPECT_EQ(m->uvs.count, 6u);
  EXPECT_EQ(m->uvs.x.data[5], 5.0f);
  EXPECT_EQ(m->corner_flags.count, 0u);
}

TEST(DeleteFaces, EdgeAttributeBecomesZerosAtTheNewEdgeCount) {
  Mesh m;
  Two_quads(m.get());
  // Eight sides in two quads, with 1-4 counted once.
  ASSERT_EQ(MeshOps_edge_count(m.get()), 7u);
  ASSERT_TRUE(Add_float(m.get(), "e", kGeometryDomainEdge, {1, 2, 3, 4, 5, 6, 7}));
  Ints first{0};
  MeshOps_delete_faces(m.get(), first.get(), 0, 0);
  // The old values are all non-zero, so four zeros show that the attribute was reset for the
  // remaining quad and not carried over.
  EXPECT_EQ(Floats(Geometry_find_attribute(m.get(), "e", kGeometryDomainEdge)), (std::vector<float>(4, 0.0f)));
}

TEST(DeleteVertices, FacesOnThePointGoAndThePointStaysWithoutCompact) {
  Mesh m;
  Two_quads(m.get());
  // Point 0 is used by face 0 alone, so face 1 survives.
  Ints p{0};
  MeshOps_delete_vertices(m.get(), p.get(), 0);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{1, 2, 5, 4}}));
  EXPECT_EQ(Geometry_point_count(m.get()), 6u);
  MeshOps_compact_unused_vertices(m.get());
  // The separate pass now drops points 0 and 3, which lost their only face.
  EXPECT_EQ(Geometry_point_count(m.get()), 4u);
}

// The pairs are a flat list in which each two consecutive entries name the end points of one side;
// faces_left counts what remains of three faces.
struct PairCase {
  // Becomes part of the test's name, so it holds letters only, without spaces.
  const char* name;
  std::vector<int32_t> pairs;
  uint64_t faces_left;
};

class DeleteEdges : public ::testing::TestWithParam<PairCase> {};

// Triangles (0 1 2), (2 1 3) and the quad (3 1 4 5) whose closing side is 5-3.
TEST_P(DeleteEdges, FacesWithTheSideInEitherDirectionGo) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 1, 2}, {2, 1, 3}, {3, 1, 4, 5}});
  IntArray list{};
  for (int32_t v : GetParam().pairs) IntArray_push(&list, v);
  MeshOps_delete_edges(m.get(), &list, 0);
  EXPECT_EQ(Geometry_face_count(m.get()), GetParam().faces_left);
  // The list is freed by hand, so the check above is an EXPECT, which does not return early and
  // leak it.
  PodArray_free(AsPod(&list));
}

// SharedSide names 2-1, which the first triangle runs as 1 to 2 and the second as 2 to 1, so both
// go and only the quad is left. ClosingSide matches the quad's wrap-around side from 5 back to 3.
// In TrailingOddIgnored the pair 0-1 removes one triangle and the 4 has no partner. Point 9 is
// beyond the six points, and 5-5 is no side at all.
INSTANTIATE_TEST_SUITE_P(Pairs, DeleteEdges,
                         ::testing::Values(PairCase{"SamePoint", {5, 5}, 3}, PairCase{"OutOfRange", {1, 9}, 3},
                                           PairCase{"SharedSide", {2, 1}, 1}, PairCase{"ClosingSide", {3, 5}, 2},
                                           PairCase{"TrailingOddIgnored", {0, 1, 4}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Compact, AllPointsUsedLeavesCachesValid) {
  Mesh m;
  Two_quads(m.get());
  // Builds the cached topology first, so there is something to keep.
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  MeshOps_compact_unused_vertices(m.get());
  // Nothing was dropped or renumbered, so the cached edges still describe the mesh.
  EXPECT_EQ(m->topology_valid, 1u);
  EXPECT_EQ(Geometry_point_count(m.get()), 6u);
}

TEST(EdgeCount, QuadAndTwoTriangles) {
  Mesh q;
  Mesh_set(q.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  EXPECT_EQ(MeshOps_edge_count(q.get()), 4u);
  Mesh t;
  Mesh_two_triangles(t.get());
  // Two triangles have six sides, and the shared one counts once.
  EXPECT_EQ(MeshOps_edge_count(t.get()), 5u);
}

}  // namespace
}  // namespace brim::test
