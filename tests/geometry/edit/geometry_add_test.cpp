// Adding points and faces one by one, from -1-separated lists, and building
// meshes from polygons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/edit/edit_fixture.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/topology/edge_topology.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Grows meshes through the point, face, face list and polygon calls, then reads faces and channels
// back to see what was added, skipped or refused. A single bad face is answered with 0, while the
// list calls skip a bad run, keep the others and answer 1. A channel's length tells whether it is
// per point or per corner, so the fixtures choose counts, such as 4 points and 6 corners, that
// keep the two apart. One test repeats a list call under refused allocations.
void Add_points(Geometry* g, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) Geometry_add_point(g, Vec3{float(i), float(i * i), -float(i)});
}

TEST(GeometryAdd, PointsComeBackInOrderWithTheirIndices) {
  Mesh m;
  for (uint32_t i = 0; i < 5; ++i) {
    // The answer is the index of the new point, which equals the point count before the call.
    EXPECT_EQ(Geometry_add_point(m.get(), Vec3{float(i), 2.0f * i, 3.0f * i}), i);
  }
  ASSERT_EQ(Geometry_point_count(m.get()), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Vectors(m->positions)[i], (V3{float(i), 2.0f * i, 3.0f * i}));
  }
  EXPECT_EQ(Geometry_add_point(nullptr, Vec3{1, 2, 3}), 0u);
}

TEST(GeometryAdd, PointGivesEveryFlaggedChannelItsDefaultWhateverItsForm) {
  Mesh m;
  Mesh_two_triangles(m.get());  // 4 points, 6 corners
  m->has_normals = 1;           // per corner
  Set_vectors(&m->normals, Repeat({0, 0, 1}, 6));
  m->has_uvs = 1;  // per point
  Set_vectors(&m->uvs, Repeat({0.5f, 0.5f, 0}, 4));
  m->has_colors = 0;  // not flagged: left alone
  Set_vectors(&m->colors, Repeat({0.2f, 0.2f, 0.2f}, 4));
  EXPECT_EQ(Geometry_add_point(m.get(), Vec3{5, 5, 5}), 4u);
  // A per-corner channel also gets one entry for the new point, 6 to 7, although no corner was
  // added. The default normal is (0, 1, 0) and the default uv is zero.
  EXPECT_EQ(Vectors(m->normals), Concat(Repeat({0, 0, 1}, 6), {{0, 1, 0}}));
  EXPECT_EQ(Vectors(m->uvs), Concat(Repeat({0.5f, 0.5f, 0}, 4), {{0, 0, 0}}));
  EXPECT_EQ(VectorArray_length(&m->colors), 4u);

  m->has_colors = 1;
  Geometry_add_point(m.get(), Vec3{6, 6, 6});
  // Only the last entry is checked: the colours stayed at 4 while the mesh went to 5 points, so
  // the channel's length no longer matches the points.
  EXPECT_EQ(Vectors(m->colors).back(), (V3{1, 1, 1}));
}

TEST(GeometryAdd, FacesReadBackAndDropTheCaches) {
  Mesh m;
  Add_points(m.get(), 5);
  // Builds the cache first; without it, the check that the triangle clears topology_valid would
  // pass with nothing to drop.
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  ASSERT_TRUE(m->topology_valid);
  EXPECT_EQ(Geometry_add_triangle(m.get(), 0, 1, 2), 1);
  EXPECT_FALSE(m->topology_valid);
  EXPECT_EQ(Geometry_add_quad(m.get(), 1, 2, 3, 4), 1);
  const int32_t pentagon[] = {0, 1, 2, 3, 4};
  EXPECT_EQ(Geometry_add_face(m.get(), pentagon, 5), 1);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}, {1, 2, 3, 4}, {0, 1, 2, 3, 4}}));
  // Running corner totals: 3, then 3 + 4 = 7, then 7 + 5 = 12.
  EXPECT_EQ(Ints(m->face_offsets), (std::vector<int32_t>{0, 3, 7, 12}));
}

// The count is kept apart from the indices so that NullList can claim 3 corners with no list
// behind them.
struct RefusedFace {
  const char* name;
  std::vector<int32_t> indices;
  uint64_t n;
};

class GeometryAddRefused : public ::testing::TestWithParam<RefusedFace> {};

// Faces that name no point of the mesh would leave every reader guessing.
TEST_P(GeometryAddRefused, LeavesTheMeshAsItWas) {
  Mesh m;
  Add_points(m.get(), 4);
  ASSERT_EQ(Geometry_add_triangle(m.get(), 0, 1, 2), 1);
  const RefusedFace& c = GetParam();
  // data() of an empty vector may or may not be null, so the null list is passed explicitly.
  EXPECT_EQ(Geometry_add_face(m.get(), c.indices.empty() ? nullptr : c.indices.data(), c.n), 0);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}}));
  // Corners appended before a refusal would not show in the faces, which are read through the
  // offsets, so they are counted as well.
  EXPECT_EQ(m->corner_points.count, 3u);
}

// The mesh has points 0 to 3, so 4 is the first index past them. A -1 separates runs in the list
// calls, but in a single face it is just an index that names no point.
INSTANTIATE_TEST_SUITE_P(Cases, GeometryAddRefused,
                         ::testing::Values(RefusedFace{"IndexPastThePoints", {0, 1, 4}, 3},
                                           RefusedFace{"NegativeIndex", {0, -2, 3}, 3},
                                           RefusedFace{"MinusOne", {-1, 1, 2, 3}, 4},
                                           RefusedFace{"TwoCorners", {0, 1}, 2},
                                           RefusedFace{"NullList", {}, 3}),
                         [](const auto& info) { return info.param.name; });

// The list the refused-memory sweep adds, drawn per round.
std::vector<int32_t> g_drawn_list;

// A 9 x 9 grid of quads with per-point normals and colours, per-corner UVs
// and hard-edge flags: every channel a face must grow.
void Dressed_grid(Geometry* g) {
  std::vector<Vec3> points;
  for (int z = 0; z < 10; ++z)
    for (int x = 0; x < 10; ++x) points.push_back(Vec3{float(x), 0.1f * float(x * z), float(z)});
  FaceList faces;
  // Point (x, z) has index 10 * z + x, so the first quad is 0, 1, 11, 10. The 81 quads use points
  // 0 to 99.
  for (uint32_t z = 0; z < 9; ++z)
    for (uint32_t x = 0; x < 9; ++x) faces.push_back({10 * z + x, 10 * z + x + 1, 10 * z + x + 11, 10 * z + x + 10});
  Mesh_set(g, points, faces);
  Mesh_dress(g, false);
}

// Receives only the mesh, so the list travels through the global, which has to stay unchanged
// while a sweep runs.
int Add_drawn_list(Geometry* g) {
  return Geometry_add_faces(g, g_drawn_list.data(), g_drawn_list.size());
}

// With each allocation refused in turn, a list of drawn faces (3 to 90
// corners, some naming no point) is added whole, every channel grown in
// step, or the call answers 0 with the mesh as it was: never 1 with a face
// left out or a channel dropped.
TEST(GeometryAdd, FacesUnderRefusedMemoryAddTheWholeListOrNothing) {
  Rng rng(0xADDFACE5u);
  for (int round = 0; round < 4; ++round) {
    g_drawn_list.clear();
    const int faces = rng.uniform_int(20, 300);
    for (int f = 0; f < faces; ++f) {
      // About one face in ten has 65 or more corners, the lengths that need a heap buffer and so
      // one more allocation that can be refused.
      const int corners = rng.chance(0.1) ? rng.uniform_int(65, 90) : rng.uniform_int(3, 8);
      // The grid ends at point 99. In about 2 of 100 draws the range widens to 120, and a value
      // from 100 to 120 spoils its face, which must then be skipped without counting as a failure.
      for (int k = 0; k < corners; ++k) g_drawn_list.push_back(rng.uniform_int(0, rng.chance(0.02) ? 120 : 99));
      g_drawn_list.push_back(-1);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(faces) + " faces");
    const AllocFailureCase c{"add_faces", Dressed_grid, Add_drawn_list, true};
    EXPECT_GT(AllocFailure_sweep(c), 0u);
  }
}

TEST(GeometryAdd, FaceOnNullMeshIsRefused) {
  const int32_t tri[] = {0, 1, 2};
  EXPECT_EQ(Geometry_add_face(nullptr, tri, 3), 0);
}

TEST(GeometryAdd, TriangleKeepsPerCornerChannelsOfCountZeroInStep) {
  Mesh m;
  Add_points(m.get(), 3);
  m->has_normals = 1;  // per corner with no corners yet
  // With no corners yet, a length of 0 matches the corner count and not the 3 points, so the
  // channel counts as per corner and the triangle must add 3 normals.
  VectorArray_free(&m->normals);
  ASSERT_EQ(Geometry_add_triangle(m.get(), 0, 1, 2), 1);
  EXPECT_EQ(Vectors(m->normals), Repeat({0, 1, 0}, 3));
  // Now normals, points and corners all number 3, so the length fits both forms. The channel must
  // still be taken as per corner, or it would stay at 3 instead of growing to 6.
  ASSERT_EQ(Geometry_add_triangle(m.get(), 2, 1, 0), 1);
  EXPECT_EQ(Vectors(m->normals), Repeat({0, 1, 0}, 6));
}

TEST(GeometryAdd, FaceExtendsOnlyPerCornerChannelsAndFlags) {
  Mesh m;
  Mesh_two_triangles(m.get());  // 4 points, 6 corners
  m->has_uvs = 1;
  Set_vectors(&m->uvs, Repeat({0.25f, 0.75f, 0}, 6));  // per corner
  m->has_colors = 1;
  Set_vectors(&m->colors, Repeat({0, 0, 1}, 4));  // per point: untouched
  Set_ints(&m->corner_flags, {1, 1, 1, 0, 0, 0});
  m->corner_flag_summary = 2;
  ASSERT_EQ(Geometry_add_quad(m.get(), 0, 1, 3, 2), 1);
  // The quad brings 4 corners, so the 6 uvs become 10 with zeros at the end. The 4 colours match
  // the point count and stay, and the corner flags gain four zeros.
  EXPECT_EQ(Vectors(m->uvs), Concat(Repeat({0.25f, 0.75f, 0}, 6), Repeat({0, 0, 0}, 4)));
  EXPECT_EQ(Vectors(m->colors), Repeat({0, 0, 1}, 4));
  EXPECT_EQ(Ints(m->corner_flags), (std::vector<int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GeometryAdd, FacesSplitAtMinusOneAndSkipShortRuns) {
  Mesh m;
  Add_points(m.get(), 8);
  // The run 2, 3 is too short for a face and is dropped. The last run has no -1 after it: the end
  // of the list closes it.
  const int32_t list[] = {0, 1, 2, -1, 2, 3, -1, 4, 5, 6, 7};
  EXPECT_EQ(Geometry_add_faces(m.get(), list, 11), 1);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}, {4, 5, 6, 7}}));
}

TEST(GeometryAdd, FacesSkipRunsThatNameNoPointAndKeepTheRest) {
  Mesh m;
  Add_points(m.get(), 4);
  // Two empty runs come first, then 0, 1, 9 with 9 past the 4 points, then 0, -5, 2. Only -1
  // separates, so -5 is a bad index that spoils its whole run rather than splitting it.
  const int32_t list[] = {-1, -1, 0, 1, 9, -1, 0, -5, 2, -1, 1, 2, 3, -1};
  EXPECT_EQ(Geometry_add_faces(m.get(), list, sizeof(list) / sizeof(list[0])), 1);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{1, 2, 3}}));
}

TEST(GeometryAdd, FacesWithoutListAddNothing) {
  Mesh m;
  Add_points(m.get(), 3);
  // A null list or a length of 0 means nothing to add and counts as success; only the missing mesh
  // is answered with 0.
  EXPECT_EQ(Geometry_add_faces(m.get(), nullptr, 5), 1);
  const int32_t list[] = {0, 1, 2};
  EXPECT_EQ(Geometry_add_faces(m.get(), list, 0), 1);
  EXPECT_EQ(Geometry_face_count(m.get()), 0u);
  EXPECT_EQ(Geometry_add_faces(nullptr, list, 3), 0);
}

// Runs longer than the in-place face buffer go through a heap buffer.
TEST(GeometryAdd, FacesLongerThanTheStackBuffer) {
  Mesh m;
  Add_points(m.get(), 200);
  std::vector<int32_t> list;
  std::vector<uint32_t> big, bigger;
  // A run of 65, a short one and a run of 200 follow each other, so the buffer has to serve a
  // longer run after a shorter one. The last run counts down, so corners left over from the first
  // would show.
  for (int32_t i = 0; i < 65; ++i) big.push_back(uint32_t(i)), list.push_back(i);
  list.push_back(-1);
  list.insert(list.end(), {5, 6, 7, -1});
  for (int32_t i = 0; i < 200; ++i) bigger.push_back(uint32_t(199 - i)), list.push_back(199 - i);
  EXPECT_EQ(Geometry_add_faces(m.get(), list.data(), list.size()), 1);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{big, {5, 6, 7}, bigger}));
}

TEST(GeometryAdd, PolygonsCountFromTheFirstNewPoint) {
  Mesh m;
  Add_points(m.get(), 3);
  ASSERT_EQ(Geometry_add_triangle(m.get(), 0, 1, 2), 1);
  VectorArray pts;
  VectorArray_init(&pts);
  Set_vectors(&pts, {{10, 0, 0}, {11, 0, 0}, {11, 1, 0}, {10, 1, 0}});
  // The mesh already has 3 points, so 0, 2, 3 becomes 3, 5, 6. The -3 must be rejected before that
  // shift: -3 + 3 = 0 would name an old point and pass as valid.
  const int32_t list[] = {0, 1, 2, 3, -1, 0, 2, 3, -1, 0, -3, 1};
  EXPECT_EQ(Geometry_add_polygons(m.get(), &pts, list, 12), 1);
  ASSERT_EQ(Geometry_point_count(m.get()), 7u);
  EXPECT_EQ(Vectors(m->positions)[3], (V3{10, 0, 0}));
  // The last run holds -3, which names no new point: skipped whole.
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}, {3, 4, 5, 6}, {3, 5, 6}}));
  VectorArray_free(&pts);
}

TEST(GeometryAdd, PolygonsWithoutPointsOrList) {
  Mesh m;
  Add_points(m.get(), 3);
  // Indices count from the first new point: without new points they name
  // points past the mesh, and the face is refused.
  const int32_t list[] = {0, 1, 2};
  // Index 0 becomes 3, one past the last point 2. The run is skipped like any bad run, so the call
  // still answers 1.
  EXPECT_EQ(Geometry_add_polygons(m.get(), nullptr, list, 3), 1);
  EXPECT_EQ(Geometry_face_count(m.get()), 0u);
  VectorArray pts;
  VectorArray_init(&pts);
  Set_vectors(&pts, {{1, 1, 1}});
  // Points are added even when no list comes with them, taking the mesh from 3 to 4.
  EXPECT_EQ(Geometry_add_polygons(m.get(), &pts, nullptr, 0), 1);
  EXPECT_EQ(Geometry_point_count(m.get()), 4u);
  EXPECT_EQ(Geometry_add_polygons(nullptr, &pts, list, 3), 0);
  VectorArray_free(&pts);
}

TEST(GeometryAdd, FromPolygonsBuildsAFreshMesh) {
  VectorArray pts;
  VectorArray_init(&pts);
  Set_vectors(&pts, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}});
  const int32_t list[] = {0, 1, 2, 3, -1, 1, 4, 2};
  // The mesh is returned by value and belongs to the caller, who frees it apart from pts; the
  // points are copied, so both are released below.
  Geometry g = Geometry_from_polygons(&pts, list, 8);
  EXPECT_EQ(Geometry_point_count(&g), 5u);
  EXPECT_EQ(Vectors(g.positions), Vectors(pts));
  EXPECT_EQ(Mesh_faces(&g), (FaceList{{0, 1, 2, 3}, {1, 4, 2}}));
  EXPECT_EQ(g.has_normals + g.has_uvs + g.has_colors, 0u);
  Geometry_free(&g);
  VectorArray_free(&pts);

  Geometry empty = Geometry_from_polygons(nullptr, nullptr, 0);
  EXPECT_EQ(Geometry_point_count(&empty), 0u);
  // Even a mesh without faces keeps the leading offset, since the face count is the number of
  // offsets minus one.
  EXPECT_EQ(empty.face_offsets.count, 1u);
  Geometry_free(&empty);
}

}  // namespace
}  // namespace brim::test
