// Triangle index arrays and the triangulated copy of a mesh.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Copies the elements out, so a result can be compared with a plain list and a mismatch prints
// both. It frees nothing; the array's owner still has to.
std::vector<int32_t> Values(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

// Owns an IntArray result.
struct Ints {
  IntArray a;
  // Takes over the buffer of v without copying it, so whoever passes v must not free it too.
  explicit Ints(IntArray v) : a(v) {}
  ~Ints() { PodArray_free(AsPod(&a)); }
  std::vector<int32_t> values() const { return Values(a); }
};

// A face selection built from a list, in the form the triangulation calls take. Entries are stored
// as given, neither sorted nor checked, so a test can pass duplicates and ids out of range.
struct Selection {
  IntArray a{nullptr, 0, 0};
  explicit Selection(std::vector<int32_t> v) {
    for (int32_t x : v) IntArray_push(&a, x);
  }
  ~Selection() { PodArray_free(AsPod(&a)); }
  // The pointer is non-null even when the list is empty. The calls tell the two apart: a null
  // selection stands for every face, an empty one for no face.
  const IntArray* get() const { return &a; }
};

// A pentagon (convex), a concave hexagon, a two-corner face, a quad and a
// triangle, all flat in z = 0.
void Mixed_faces(Geometry* g) {
  // Corner slots number the corners face after face: pentagon 0-4, hexagon 5-10, two-corner face
  // 11-12, quad 13-16, triangle 17-19. From the two-corner face on, slots and point ids no longer
  // match, so a mix-up of the two shows: the quad has points 11-14 but slots 13-16.
  Mesh_set(g,
           {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0},                   // pentagon 0-4
            {4, 0, 0}, {8, 0, 0}, {8, 3, 0}, {7, 3, 0}, {7, 1, 0}, {4, 1, 0},         // L hexagon 5-10
            {10, 0, 0}, {11, 0, 0}, {11, 1, 0}, {10, 1, 0}, {13, 0, 0}, {12, 1, 0}},  // quad 11-14
           {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}, {0, 1}, {11, 12, 13, 14}, {12, 15, 16}});
}

// One way of triangulating. The name becomes the suffix of the test's name, where gtest accepts
// only letters, digits and underscores, hence fan_minus_one for the value 0xFFFFFFFF.
struct MethodCase {
  std::string name;
  uint32_t method;
};

// Only the TEST_P below uses this fixture. The plain TESTs of the same name derive from
// testing::Test, and the instantiated suite is registered as MeshOps/TriangleArrays, so the two do
// not clash.
class TriangleArrays : public ::testing::TestWithParam<MethodCase> {};

// The three arrays must describe the same triangles in the same order: triangle t comes from face
// faces[t], and its corners are entries 3t to 3t + 2 of both points and slots.
TEST_P(TriangleArrays, EveryFaceGivesNMinusTwoTrianglesWoundLikeTheFace) {
  const uint32_t method = GetParam().method;
  Mesh m;
  Mixed_faces(m.get());
  Ints points(MeshOps_triangle_vertex_indices(m.get(), method, nullptr));
  Ints slots(MeshOps_triangle_corner_indices(m.get(), method, nullptr));
  Ints faces(MeshOps_triangle_face_indices(m.get(), method, nullptr));
  // A face of n corners gives n - 2 triangles: 5 gives 3, 6 gives 4, 4 gives 2 and 3 gives 1, ten
  // in all. Face 2 has two corners and does not appear, yet the faces after it keep their own
  // numbers.
  EXPECT_EQ(faces.values(), (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 1, 3, 3, 4}));
  // These stop the test on a wrong size, because the loop below reads entries up to 29 without
  // checking. The arrays are still freed, by the destructors of Ints.
  ASSERT_EQ(points.a.count, 30u);
  ASSERT_EQ(slots.a.count, 30u);
  for (uint64_t t = 0; t < 10; ++t) {
    const int32_t f = faces.a.data[t];
    float area = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t s = slots.a.data[3 * t + k];
      // A slot lies in its source face, and the point id is the point there.
      EXPECT_GE(s, m->face_offsets.data[f]);
      // The offsets have one entry more than there are faces, so f + 1 is valid for the last face
      // too.
      EXPECT_LT(s, m->face_offsets.data[f + 1]);
      EXPECT_EQ(points.a.data[3 * t + k], m->corner_points.data[s]);
    }
    const Vec3 a = VectorArray_get(&m->positions, uint32_t(points.a.data[3 * t]));
    const Vec3 b = VectorArray_get(&m->positions, uint32_t(points.a.data[3 * t + 1]));
    const Vec3 c = VectorArray_get(&m->positions, uint32_t(points.a.data[3 * t + 2]));
    // Every face is flat in z = 0 and listed counter-clockwise, so the z of the cross product is
    // twice the signed area, and a positive value means the triangle is wound like its face. In
    // the hexagon, a fan from point 5 makes triangle 5, 8, 9 with (3, 3) x (3, 1) = 3 - 9 = -6,
    // the inverted one.
    area = Vec3_cross(Vec3_sub(b, a), Vec3_sub(c, a)).z;
    // The fan inverts one triangle of the concave hexagon; the others never.
    if (method == 1 || method == 2 || f != 1) {
      EXPECT_GT(area, 0.0f) << "triangle " << t;
    }
  }
}

// Method 0 and the values from 3 up are held to the fan's looser winding check, methods 1 and 2 to
// the strict one. 0xFFFFFFFF is -1 as an unsigned value and must behave like any other large
// method.
INSTANTIATE_TEST_SUITE_P(MeshOps, TriangleArrays,
                         ::testing::Values(MethodCase{"fan0", 0}, MethodCase{"projected", 1},
                                           MethodCase{"polygon", 2}, MethodCase{"fan3", 3},
                                           MethodCase{"fan_minus_one", 0xFFFFFFFFu}),
                         [](const auto& info) { return info.param.name; });

TEST(TriangleArrays, QuadFanIsC0C1C2ThenC0C2C3ForLargeMethods) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);  // quads {0, 1, 4, 3} and {1, 2, 5, 4}
  for (uint32_t method : {3u, 5u, 0xFFFFFFFFu}) {
    Ints slots(MeshOps_triangle_corner_indices(m.get(), method, nullptr));
    // The second quad owns slots 4-7, so its fan is the first one's plus 4. The point ids below
    // are these slots looked up in the corner list {0, 1, 4, 3, 1, 2, 5, 4}: slot 2 gives point 4,
    // slot 6 gives point 5.
    EXPECT_EQ(slots.values(), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7})) << method;
    Ints points(MeshOps_triangle_vertex_indices(m.get(), method, nullptr));
    EXPECT_EQ(points.values(), (std::vector<int32_t>{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4})) << method;
  }
}

TEST(TriangleArrays, TwoCornerFaceAndPentagon) {
  Mesh m;
  // The face that yields nothing comes first, so the pentagon must still be reported as face 1;
  // numbering only the faces that gave triangles would say 0.
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}}, {{0, 1}, {0, 1, 2, 3, 4}});
  for (uint32_t method : {0u, 1u, 2u, 4u}) {
    Ints points(MeshOps_triangle_vertex_indices(m.get(), method, nullptr));
    Ints faces(MeshOps_triangle_face_indices(m.get(), method, nullptr));
    EXPECT_EQ(points.a.count, 9u) << method;
    EXPECT_EQ(faces.values(), (std::vector<int32_t>{1, 1, 1})) << method;
  }
}

TEST(TriangleArrays, AllTriangleMeshesShortCircuit) {
  Mesh m;
  // Six cells split in two give 12 triangles and 36 corners. Each face is already its own
  // triangle, so for any of these methods the points are the corner list itself, and slots and
  // faces simply count up.
  Mesh_grid(m.get(), 3, 2, true);
  for (uint32_t method : {0u, 2u, 9u}) {
    Ints points(MeshOps_triangle_vertex_indices(m.get(), method, nullptr));
    EXPECT_EQ(points.values(), Values(m->corner_points));
    Ints slots(MeshOps_triangle_corner_indices(m.get(), method, nullptr));
    Ints faces(MeshOps_triangle_face_indices(m.get(), method, nullptr));
    ASSERT_EQ(slots.a.count, 36u);
    ASSERT_EQ(faces.a.count, 12u);
    for (int32_t i = 0; i < 36; ++i) EXPECT_EQ(slots.a.data[i], i);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(faces.a.data[i], i);
  }
}

TEST(TriangleArrays, SelectionCoversOnlyTheSelectedFaces) {
  Mesh m;
  Mesh_grid(m.get(), 5, 2, false);  // 10 quads
  const Selection only7({7});
  // Of the ten faces 0-9, -1 and 12 do not exist and 7 is named twice. The bad ids must be skipped
  // and the repeat must not split the face again, so the result equals that of only7.
  const Selection junk({-1, 12, 7, 7});
  for (const Selection* sel : {&only7, &junk}) {
    for (uint32_t method : {0u, 1u, 2u, 3u}) {
      Ints slots(MeshOps_triangle_corner_indices(m.get(), method, sel->get()));
      Ints faces(MeshOps_triangle_face_indices(m.get(), method, sel->get()));
      EXPECT_EQ(faces.values(), (std::vector<int32_t>{7, 7})) << method;
      ASSERT_EQ(slots.a.count, 6u) << method;
      for (int32_t s : slots.values()) {
        // With four corners to a quad, face 7 owns slots 4 * 7 = 28 up to 31.
        EXPECT_GE(s, 28);
        EXPECT_LT(s, 32);
      }
    }
  }
  // An empty selection selects nothing, even on an all-triangle mesh.
  const Selection none({});
  Mesh t;
  Mesh_grid(t.get(), 2, 2, true);
  Ints empty_points(MeshOps_triangle_vertex_indices(t.get(), 0, none.get()));
  Ints empty_faces(MeshOps_triangle_face_indices(t.get(), 0, none.get()));
  EXPECT_EQ(empty_points.a.count, 0u);
  EXPECT_EQ(empty_faces.a.count, 0u);
  // A null mesh gives an empty array rather than a failure, and Ints can free it like any other.
  Ints null_mesh(MeshOps_triangle_corner_indices(nullptr, 0, nullptr));
  EXPECT_EQ(null_mesh.a.count, 0u);
}

TEST(TriangleArrays, LargeMeshDoesNotDependOnWorkerCount) {
  // Hexagons on a sphere-like grid: quads of the sphere with an extra
  // corner pushed out of plane, over 4,096 faces.
  Mesh m;
  Mesh_uv_sphere(m.get(), 80, 70, 1.0f);
  for (uint32_t method : {1u, 2u}) {
    Ints a(MeshOps_triangle_corner_indices(m.get(), method, nullptr));
    // The call returns the previous setting, which is put back as soon as the second result is
    // made, so later tests run as they would have.
    const int32_t was = Parallel_set_serial(1);
    Ints b(MeshOps_triangle_corner_indices(m.get(), method, nullptr));
    Parallel_set_serial(was);
    EXPECT_EQ(a.values(), b.values()) << method;
  }
}

TEST(TriangulateMesh, LargeSelectedFacesLayoutWorkerCount) {
  // More faces than one chunk of the running sums: every third quad split,
  // the others kept, laid out as counted face by face.
  Mesh m;
  Mesh_grid(m.get(), 150, 120, false);
  const int32_t faces = int32_t(Geometry_face_count(m.get()));
  std::vector<int32_t> picked;
  for (int32_t f = 0; f < faces; f += 3) picked.push_back(f);
  const Selection sel(picked);
  // The expected layout, built one source face at a time. The leading 0 lets result face i span
  // offsets[i] to offsets[i + 1], so there is one offset more than there are sources.
  std::vector<int32_t> sources, offsets{0};
  for (int32_t f = 0; f < faces; ++f) {
    const bool split = f % 3 == 0;
    for (int t = 0; t < (split ? 2 : 1); ++t) {
      sources.push_back(f);
      // The first faces give sources 0, 0, 1, 2, 3, 3 and offsets 0, 3, 6, 10, 14, 17, 20. Result
      // face 2 is therefore the kept quad 1, at entries 6 to 9, which the check in the loop below
      // relies on.
      offsets.push_back(offsets.back() + (split ? 3 : 4));
    }
  }
  std::vector<int32_t> first;
  // The order matters: the pass with serial off records its slots in first, and the serial pass is
  // compared with them.
  for (int serial : {0, 1}) {
    const int32_t was = Parallel_set_serial(serial);
    IntArray slots{nullptr, 0, 0}, offs{nullptr, 0, 0}, srcs{nullptr, 0, 0};
    ASSERT_EQ(MeshOps_triangulate_selected_faces(m.get(), 2, sel.get(), &slots, &offs, &srcs), 1);
    Parallel_set_serial(was);
    EXPECT_EQ(Values(srcs), sources) << serial;
    EXPECT_EQ(Values(offs), offsets) << serial;
    // A kept quad lists its own corners in order.
    EXPECT_EQ(std::vector<int32_t>(slots.data + offsets[2], slots.data + offsets[3]),
              (std::vector<int32_t>{4, 5, 6, 7}));
    if (serial) {
      EXPECT_EQ(Values(slots), first);
    } else {
      first = Values(slots);
    }
    PodArray_free(AsPod(&slots));
    PodArray_free(AsPod(&offs));
    PodArray_free(AsPod(&srcs));
  }
}

// ---- the triangulated mesh

TEST(TriangulateMesh, AllTriangleMeshKeepsCornersChannelsAndFlags) {
  Mesh m;
  Mesh_grid(m.get(), 3, 3, true);
  const uint64_t corners = m->corner_points.count;
  // UVs are one per corner and normals one per point, so the copy has to keep two channels of
  // different lengths.
  ASSERT_TRUE(VectorArray_fill(&m->uvs, corners, {0.5f, 0.25f, 0}));
  m->has_uvs = 1;
  ASSERT_TRUE(VectorArray_fill(&m->normals, m->positions.x.count, {0, 0, 1}));
  m->has_normals = 1;
  // Has to run before the write below, which needs the flag array to be there.
  Geometry_ensure_corner_flags(m.get());
  m->corner_flags.data[4] = 1;
  Mesh r;
  ASSERT_EQ(MeshOps_triangulate_mesh(m.get(), 2, nullptr, r.get()), 1);
  EXPECT_EQ(Values(r->corner_points), Values(m->corner_points));
  EXPECT_EQ(Values(r->face_offsets), Values(m->face_offsets));
  EXPECT_EQ(Values(r->corner_flags), Values(m->corner_flags));
  EXPECT_EQ(r->has_uvs, 1u);
  EXPECT_EQ(VectorArray_length(&r->uvs), corners);
  EXPECT_EQ(r->has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&r->normals), m->positions.x.count);
  EXPECT_EQ(r->has_colors, 0u);
  EXPECT_EQ(r->tri_valid, 0u);
}

TEST(TriangulateMesh, QuadsBecomeTrianglesCarryingCornerChannels) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  const uint64_t corners = m->corner_points.count;  // 16
  // Per-corner UVs naming their corner; per-point normals.
  ASSERT_TRUE(VectorArray_resize(&m->uvs, corners));
  // Each UV holds the number of its own corner, so a UV in the result tells which source corner it
  // was taken from. Numbers this small are exact in a float.
  for (uint64_t c = 0; c < corners; ++c) VectorArray_set(&m->uvs, c, {float(c), 0, 0});
  m->has_uvs = 1;
  ASSERT_TRUE(VectorArray_fill(&m->normals, m->positions.x.count, {0, 0, 1}));
  m->has_normals = 1;
  Mesh r;
  ASSERT_EQ(MeshOps_triangulate_mesh(m.get(), 0, nullptr, r.get()), 1);
  // Four quads make eight triangles and 24 corners, while points are neither added nor renumbered,
  // which is why the per-point normals keep their length.
  ASSERT_EQ(Geometry_face_count(r.get()), 8u);
  ASSERT_EQ(r->corner_points.count, 24u);
  ASSERT_EQ(VectorArray_length(&r->uvs), 24u);
  EXPECT_EQ(VectorArray_length(&r->normals), m->positions.x.count);
  for (uint64_t c = 0; c < 24; ++c) {
    const uint32_t slot = uint32_t(VectorArray_get(&r->uvs, c).x);
    // The UV and the point of a result corner must come from the same source corner; gathering
    // them in different orders would fail here.
    EXPECT_EQ(r->corner_points.data[c], m->corner_points.data[slot]) << c;
  }
  ASSERT_EQ(r->positions.x.count, m->positions.x.count);
  EXPECT_EQ(std::memcmp(r->positions.y.data, m->positions.y.data, m->positions.y.count * sizeof(float)), 0);
}

TEST(TriangulateMesh, EqualPointAndCornerCountsKeepEachChannelsLayout) {
  // One quad: 4 points and 4 corners. Normals are read as per point first
  // (copied whole), UVs and colours as per corner first (gathered).
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  // All three channels get the same values, so only the way each is read can make the results
  // differ.
  for (VectorArray* v : {&m->normals, &m->uvs, &m->colors}) {
    ASSERT_TRUE(VectorArray_resize(v, 4));
    for (uint64_t i = 0; i < 4; ++i) VectorArray_set(v, i, {float(i), 0, 0});
  }
  m->has_normals = m->has_uvs = m->has_colors = 1;
  Mesh r;
  ASSERT_EQ(MeshOps_triangulate_mesh(m.get(), 0, nullptr, r.get()), 1);
  EXPECT_EQ(VectorArray_length(&r->normals), 4u);
  // The length shows which reading was taken: a channel copied per point keeps 4 entries, one
  // gathered per corner grows to the 6 corners of the two triangles.
  ASSERT_EQ(VectorArray_length(&r->uvs), 6u);
  ASSERT_EQ(VectorArray_length(&r->colors), 6u);
  const float fan[] = {0, 1, 2, 0, 2, 3};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(VectorArray_get(&r->uvs, c).x, fan[c]);
    EXPECT_EQ(VectorArray_get(&r->colors, c).x, fan[c]);
  }
}

TEST(TriangulateMesh, SelectionSplitsOnlyTheSelectedFace) {
  Mesh m;
  Mesh_grid(m.get(), 5, 2, false);
  const Selection sel({7});
  for (int method : {0, 1, 2, 5}) {
    Mesh r;
    ASSERT_EQ(MeshOps_triangulate_mesh(m.get(), method, sel.get(), r.get()), 1);
    const FaceList before = Mesh_faces(m.get()), after = Mesh_faces(r.get());
    // Ten quads with one split make 11 faces. Stops the test on another count, since the last loop
    // reads after[10].
    ASSERT_EQ(after.size(), 11u) << method;
    for (size_t f = 0; f < 7; ++f) EXPECT_EQ(after[f], before[f]);
    EXPECT_EQ(after[7].size(), 3u);
    EXPECT_EQ(after[8].size(), 3u);
    // Splitting face 7 adds one face, so the old faces 8 and 9 move to 9 and 10 with their point
    // lists unchanged.
    for (size_t f = 8; f < 10; ++f) EXPECT_EQ(after[f + 1], before[f]);
  }
}

TEST(TriangulateMesh, NoFaceOfThreeCornersGivesAnEmptyMesh) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1}, {1, 2}});
  Mesh r;
  // Having nothing to triangulate counts as success, and the result drops the points as well. The
  // return value 0 is kept for cases like the null mesh below.
  EXPECT_EQ(MeshOps_triangulate_mesh(m.get(), 2, nullptr, r.get()), 1);
  EXPECT_EQ(r->positions.x.count, 0u);
  EXPECT_EQ(Geometry_face_count(r.get()), 0u);
  EXPECT_EQ(MeshOps_triangulate_mesh(nullptr, 2, nullptr, r.get()), 0);
  EXPECT_EQ(r->positions.x.count, 0u);
}

TEST(TriangulateMesh, AttributesFollowFacesAndCorners) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);  // two quads, 8 corners, 7 edges
  AttributeEntry* face = Geometry_ensure_attribute(m.get(), "id", kAttributeInt64, kGeometryDomainFace);
  ASSERT_NE(face, nullptr);
  static_cast<int64_t*>(face->data)[0] = 10;
  static_cast<int64_t*>(face->data)[1] = 11;
  AttributeEntry* corner = Geometry_ensure_attribute(m.get(), "c", kAttributeFloat, kGeometryDomainCorner);
  ASSERT_NE(corner, nullptr);
  // Again each corner holds its own number, so the gathered values spell out the fan's slots.
  for (int c = 0; c < 8; ++c) static_cast<float*>(corner->data)[c] = float(c);
  AttributeEntry* point = Geometry_ensure_attribute(m.get(), "p", kAttributeFloat, kGeometryDomainPoint);
  ASSERT_NE(point, nullptr);
  AttributeEntry* edge = Geometry_ensure_attribute(m.get(), "e", kAttributeFloat, kGeometryDomainEdge);
  ASSERT_NE(edge, nullptr);
  // A row of two quads has four edges along it and three across.
  ASSERT_EQ(edge->count, 7u);
  Mesh r;
  ASSERT_EQ(MeshOps_triangulate_mesh(m.get(), 3, nullptr, r.get()), 1);
  const AttributeEntry* rf = Geometry_find_attribute(r.get(), "id", kGeometryDomainFace);
  const AttributeEntry* rc = Geometry_find_attribute(r.get(), "c", kGeometryDomainCorner);
  const AttributeEntry* rp = Geometry_find_attribute(r.get(), "p", kGeometryDomainPoint);
  const AttributeEntry* re = Geometry_find_attribute(r.get(), "e", kGeometryDomainEdge);
  ASSERT_TRUE(rf && rc && rp && re);
  ASSERT_EQ(rf->count, 4u);
  const int64_t* ids = static_cast<const int64_t*>(rf->data);
  // Both triangles of a quad take the id of the face they came from.
  EXPECT_EQ(std::vector<int64_t>(ids, ids + 4), (std::vector<int64_t>{10, 10, 11, 11}));
  ASSERT_EQ(rc->count, 12u);
  const float* cs = static_cast<const float*>(rc->data);
  EXPECT_EQ(std::vector<float>(cs, cs + 12), (std::vector<float>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(rp->count, 6u);
  // The edge attribute is still found in the result by name, but none of its seven values are
  // carried over.
  EXPECT_EQ(re->count, 0u);
}

TEST(TriangulateMesh, CurrentSelectionListReceivesTheTriangulatedFaces) {
  Mesh m;
  Mesh_grid(m.get(), 5, 2, false);  // ten quads
  OpSelectionList list{};
  // The list is never passed to the triangulation; making it current is what lets the call fill
  // it.
  OpSelections_set_current(&list);
  // Given out of order on purpose: the expected result faces below are in ascending order.
  const Selection sel({7, 2});
  struct Case {
    const IntArray* selection;
    std::vector<int32_t> faces;
    uint32_t face_count;
  } cases[] = {
      {nullptr, {}, 20},
      // Faces 2 and 7 become result faces 2, 3 and 8, 9.
      {sel.get(), {2, 3, 8, 9}, 12},
  };
  for (const Case& c : cases) {
    Mesh r;
    ASSERT_EQ(MeshOps_triangulate_mesh(m.get(), 2, c.selection, r.get()), 1);
    // Still one entry after the second case, so each run replaces the list's contents instead of
    // adding to them.
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(list.items[0].key, "triangulated_faces");
    EXPECT_STREQ(list.items[0].label, "Triangulated Faces");
    EXPECT_EQ(list.items[0].domain, kOpSelectionFaces);
    std::vector<int32_t> want = c.faces;
    // Without a selection every face of the result counts as triangulated: ten quads give faces 0
    // to 19.
    if (!c.selection) {
      for (int32_t f = 0; f < 20; ++f) want.push_back(f);
    }
    EXPECT_EQ(Values(list.items[0].indices), want);
    EXPECT_EQ(list.face_count, c.face_count);
    EXPECT_EQ(list.point_count, 18u);
  }
  // Comes before the free, so the current list never refers to freed entries.
  OpSelections_reset_current();
  OpSelections_free(&list);
}

TEST(TriangulateMesh, SelectedFacesLayout) {
  Mesh m;
  Mixed_faces(m.get());
  const Selection sel({0, 2, 3});
  IntArray slots{nullptr, 0, 0}, offsets{nullptr, 0, 0}, sources{nullptr, 0, 0};
  ASSERT_EQ(MeshOps_triangulate_selected_faces(m.get(), 2, sel.get(), &slots, &offsets, &sources), 1);
  // Pentagon -> 3 triangles, hexagon kept, two-corner face kept (too small),
  // quad -> 2 triangles, triangle kept.
  EXPECT_EQ(Values(sources), (std::vector<int32_t>{0, 0, 0, 1, 2, 3, 3, 4}));
  // The steps are the sizes of the result faces: three triangles, the hexagon's 6, the two-corner
  // face's 2, then three more triangles.
  EXPECT_EQ(Values(offsets), (std::vector<int32_t>{0, 3, 6, 9, 15, 17, 20, 23, 26}));
  // Entries 9 to 16 are the two kept faces. They hold corner slots, not point ids: the two-corner
  // face shows as 11, 12 although its points are 0 and 1.
  EXPECT_EQ(std::vector<int32_t>(slots.data + 9, slots.data + 17),
            (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  // Here a null selection is refused with 0, while MeshOps_triangulate_mesh takes it as every
  // face. The arrays still hold the first result when passed in, and slots must come back empty.
  EXPECT_EQ(MeshOps_triangulate_selected_faces(m.get(), 2, nullptr, &slots, &offsets, &sources), 0);
  EXPECT_EQ(slots.count, 0u);
  // The arrays belong to the caller after a refused call too, so they are freed here either way.
  PodArray_free(AsPod(&slots));
  PodArray_free(AsPod(&offsets));
  PodArray_free(AsPod(&sources));
}

}  // namespace
}  // namespace brim::test
