// Component queries: positions, normals and frames of points, edges, faces,
// shells and corner uvs, with their fallbacks; corner and edge views.
#include "geometry/components/components.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/edit/geometry_edit.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;

void ExpectVec(Vec3 got, Vec3 want, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// The edge of the cached topology joining points a and b.
uint32_t EdgeOf(Geometry* g, uint32_t a, uint32_t b) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  for (uint32_t e = 0; t && e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    if ((p == a && q == b) || (p == b && q == a)) return e;
  }
  ADD_FAILURE() << "no edge " << a << "-" << b;
  return 0;
}

// Two unit cubes, the second moved by (3, 0, 0).
void TwoCubes(Geometry* g) {
  Mesh other;
  test::Mesh_unit_cube(g);
  test::Mesh_unit_cube(other.get());
  for (uint64_t i = 0; i < other->positions.x.count; ++i) other->positions.x.data[i] += 3;
  Geometry_append(g, other.get());
}

struct PositionCase {
  uint32_t kind;
  uint32_t index;
  Vec3 want;
};

TEST(GeometryComponents, PositionByKind) {
  Mesh m;
  TwoCubes(m.get());
  // Per-point uvs: uv of point p is (p, 2p, 0).
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 16));
  for (uint32_t p = 0; p < 16; ++p) VectorArray_set(&m->uvs, p, Vec3{float(p), 2.0f * p, 0});
  m->has_uvs = 1;
  const uint32_t edge = EdgeOf(m.get(), 1, 2);
  const PositionCase cases[] = {
      {kComponentPoint, 6, {1, 1, 1}},
      {kComponentPoint, 16, {0, 0, 0}},  // out of range
      {kComponentEdge, edge, {1, 0.5f, 0}},
      {kComponentEdge, 1000, {0, 0, 0}},
      {kComponentFace, 1, {0.5f, 0.5f, 1}},
      {kComponentFace, 12, {0, 0, 0}},
      {kComponentShell, 0, {0.5f, 0.5f, 0.5f}},
      {kComponentShell, 1, {3.5f, 0.5f, 0.5f}},
      {kComponentShell, 2, {0, 0, 0}},
      // Corner 5 is the second corner of face 1 = {4, 5, 6, 7}: point 5.
      {kComponentCorner, 5, {5, 10, 0}},
      {kComponentCorner, 48, {0, 0, 0}},
      {7, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
    ExpectVec(Geometry_component_position(m.get(), c.kind, c.index), c.want);
  }
  ExpectVec(Geometry_component_position(nullptr, kComponentPoint, 0), {0, 0, 0});
}

TEST(GeometryComponents, CornerUvPrefersOnePerCorner) {
  Mesh m;
  test::Mesh_two_triangles(m.get());  // 4 points, 6 corners
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 6));
  for (uint32_t c = 0; c < 6; ++c) VectorArray_set(&m->uvs, c, Vec3{10.0f + c, 0, 0});
  // The has_uvs flag is not consulted.
  ExpectVec(Geometry_component_position(m.get(), kComponentCorner, 4), {14, 0, 0});
  // A uv count that fits neither corners nor points gives nothing.
  VectorArray_truncate(&m->uvs, 5);
  ExpectVec(Geometry_component_position(m.get(), kComponentCorner, 4), {0, 0, 0});
}

TEST(GeometryComponents, NormalByKind) {
  Mesh m;
  TwoCubes(m.get());
  const uint32_t bottom_edge = EdgeOf(m.get(), 0, 1);  // between bottom (-z) and front (-y)
  const float r = std::sqrt(0.5f);
  ExpectVec(Geometry_component_normal(m.get(), kComponentPoint, 0), {-1 / std::sqrt(3.0f), -1 / std::sqrt(3.0f),
                                                                     -1 / std::sqrt(3.0f)});
  ExpectVec(Geometry_component_normal(m.get(), kComponentEdge, bottom_edge), {0, -r, -r});
  ExpectVec(Geometry_component_normal(m.get(), kComponentFace, 1), {0, 0, 1});
  // A closed shell's face normals cancel.
  ExpectVec(Geometry_component_normal(m.get(), kComponentShell, 0), {0, 1, 0});
  ExpectVec(Geometry_component_normal(m.get(), kComponentShell, 5), {0, 1, 0});
  ExpectVec(Geometry_component_normal(m.get(), kComponentCorner, 0), {0, 0, 0});
  ExpectVec(Geometry_component_normal(m.get(), 7, 0), {0, 1, 0});
  ExpectVec(Geometry_component_normal(m.get(), kComponentEdge, 1000), {0, 0, 1});

  Mesh flat;
  test::Mesh_grid(flat.get(), 2, 1, false);
  ExpectVec(Geometry_component_normal(flat.get(), kComponentShell, 0), {0, 0, 1});
}

TEST(GeometryComponents, EdgeNormalOfCoplanarAndOfOpposedFaces) {
  Mesh m;
  test::Mesh_two_triangles(m.get());  // both face +z, sharing edge 1-2
  ExpectVec(Geometry_component_normal(m.get(), kComponentEdge, EdgeOf(m.get(), 1, 2)), {0, 0, 1});

  Mesh opposed;  // the same triangle twice, wound both ways
  test::Mesh_set(opposed.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
  ExpectVec(Geometry_component_normal(opposed.get(), kComponentEdge, EdgeOf(opposed.get(), 0, 1)), {0, 0, 1});
  Mesh opposed_x;  // normals +x and -x cancel too: the fallback is (0, 0, 1)
  test::Mesh_set(opposed_x.get(), {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 1}});
  ExpectVec(Geometry_component_normal(opposed_x.get(), kComponentEdge, EdgeOf(opposed_x.get(), 0, 1)), {0, 0, 1});
}

TEST(GeometryComponents, PointNormalUsesUsableStoredNormalsOnly) {
  Mesh m;
  test::Mesh_two_triangles(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->normals, 4));
  VectorArray_set(&m->normals, 0, Vec3{0, 0, 0});            // unset: the faces decide
  VectorArray_set(&m->normals, 1, Vec3{3e-8f, 0, 0});        // |n|^2 = 9e-16: too short
  VectorArray_set(&m->normals, 2, Vec3{0, 2, 0});            // made unit
  VectorArray_set(&m->normals, 3, Vec3{1e-11f, 0, 0});       // |n|^2 = 1e-22: unset
  m->has_normals = 1;
  ExpectVec(Geometry_point_normal(m.get(), 0), {0, 0, 1});
  ExpectVec(Geometry_point_normal(m.get(), 1), {0, 0, 0});
  ExpectVec(Geometry_point_normal(m.get(), 2), {0, 1, 0});
  ExpectVec(Geometry_point_normal(m.get(), 3), {0, 0, 1});
  ExpectVec(Geometry_point_normal(m.get(), 4), {0, 0, 0});
  m->has_normals = 0;  // stored normals are ignored without the flag
  ExpectVec(Geometry_point_normal(m.get(), 2), {0, 0, 1});
}

// The frame maps the local axes onto the component: Y onto its normal, X
// onto its tangent (oracle: rebuild the rotation from the angles).
TEST(GeometryComponents, FrameTurnsYOntoTheNormalAndXOntoTheTangent) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  const float rad = 3.14159265358979f / 180.0f;
  for (uint32_t face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    const Vec3 e = Geometry_component_frame(m.get(), kComponentFace, face);
    const Mat4 r = Mat4_euler(e.x * rad, e.y * rad, e.z * rad);
    ExpectVec(Mat4_transform_direction(r, Vec3{0, 1, 0}), Geometry_component_normal(m.get(), kComponentFace, face),
              1e-4f);
    const Vec3 t = MeshOps_face_tangent(m.get(), face);
    const float len = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
    ExpectVec(Mat4_transform_direction(r, Vec3{1, 0, 0}), Vec3{t.x / len, t.y / len, t.z / len}, 1e-4f);
  }
  const uint32_t edge = EdgeOf(m.get(), 0, 1);  // direction +x, normal (0, -r, -r)
  const Vec3 e = Geometry_component_frame(m.get(), kComponentEdge, edge);
  const Mat4 r = Mat4_euler(e.x * rad, e.y * rad, e.z * rad);
  ExpectVec(Mat4_transform_direction(r, Vec3{1, 0, 0}), {1, 0, 0}, 1e-4f);
  ExpectVec(Mat4_transform_direction(r, Vec3{0, 1, 0}), Geometry_component_normal(m.get(), kComponentEdge, edge),
            1e-4f);
  ExpectVec(Geometry_component_frame(m.get(), kComponentCorner, 0), {0, 0, 0});
  // A normal of (0, 1, 0) is the identity frame.
  ExpectVec(Geometry_component_frame(m.get(), 7, 0), {0, 0, 0});
}

TEST(GeometryComponents, Views) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  const GeometryIndexView face = Geometry_face_corners_view(m.get(), 2);
  ASSERT_EQ(face.count, 4u);
  EXPECT_EQ(std::vector<uint32_t>(face.data, face.data + 4), (std::vector<uint32_t>{0, 1, 5, 4}));
  EXPECT_EQ(Geometry_face_corners_view(m.get(), 6).data, nullptr);
  EXPECT_EQ(Geometry_face_corners_view(nullptr, 0).count, 0u);

  const uint32_t e = EdgeOf(m.get(), 5, 1);
  const GeometryIndexView ends = Geometry_edge_points_view(m.get(), e);
  ASSERT_EQ(ends.count, 2u);
  EXPECT_EQ(ends.data[0], 1u);
  EXPECT_EQ(ends.data[1], 5u);
  EXPECT_EQ(Geometry_edge_points_view(m.get(), 12).data, nullptr);

  // Offsets that run backwards give an empty view.
  m->face_offsets.data[2] = 30;
  EXPECT_EQ(Geometry_face_corners_view(m.get(), 2).count, 0u);
  EXPECT_EQ(Geometry_face_corners_view(m.get(), 1).count, 0u);  // 30 is past the corners
}

}  // namespace
}  // namespace brim
