// The simplifier on shapes it must keep: a finely cut cube keeps its
// corners, faces and axis normals; a capped cylinder keeps its side on the
// cylinder; a part of many primitives gives the same bytes serially and
// pooled.
#include <array>
#include <cmath>
#include <set>

#include "remesh/decimate/shapes/shapes_fixtures.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::Mesh;
using test::P3;
using test::TriMesh;

Vec3 Point_of(const Geometry* g, int32_t i) { return VectorArray_get(&g->positions, static_cast<uint64_t>(i)); }

TEST(SimplifyShapesEndToEnd, SplitCubeKeepsCornersFacesAndAxisNormals) {
  Mesh in;
  test::Mesh_set(in.get(), test::Grid_cube(4));  // 32 triangles per face
  Mesh out;
  Collapse_simplify_into(&out, in.get(), 0.05f);
  ASSERT_GT(Geometry_face_count(out.get()), 0u);
  std::set<std::array<float, 3>> corners;
  for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
    const Vec3 p = Point_of(out.get(), static_cast<int32_t>(i));
    const float c[3] = {p.x, p.y, p.z};
    int on = 0;
    for (float x : c) {
      EXPECT_GE(x, 0.0f);
      EXPECT_LE(x, 1.0f);
      on += x == 0.0f || x == 1.0f;
    }
    EXPECT_GE(on, 1) << p.x << " " << p.y << " " << p.z;
    if (on == 3) corners.insert({p.x, p.y, p.z});
  }
  EXPECT_EQ(corners.size(), 8u);
  const uint64_t faces = Geometry_face_count(out.get());
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t first = out.get()->face_offsets.data[f];
    ASSERT_EQ(out.get()->face_offsets.data[f + 1] - first, 3);
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const Vec3 v = Point_of(out.get(), out.get()->corner_points.data[first + k]);
      p[k][0] = v.x;
      p[k][1] = v.y;
      p[k][2] = v.z;
    }
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double l = test::Length(n);
    ASSERT_GT(l, 0.0) << f;
    // One component +-1, the others 0: the normal lies on an axis, and
    // points out of the cube.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(n[k]) > std::fabs(n[axis])) axis = k;
    EXPECT_NEAR(std::fabs(n[axis]) / l, 1.0, 1e-12) << f;
    const double centre = (p[0][axis] + p[1][axis] + p[2][axis]) / 3.0;
    EXPECT_EQ(n[axis] > 0, centre > 0.5) << f;
  }
}

TEST(SimplifyShapesEndToEnd, CappedCylinderKeepsItsSideOnTheCylinder) {
  const double r = 1.0, h = 3.0;
  Mesh in;
  test::Mesh_set(in.get(), test::Capped_cylinder(r, h, 64, 48));
  Mesh out;
  Collapse_simplify_into(&out, in.get(), 0.1f);
  const uint64_t points = Geometry_point_count(out.get());
  ASSERT_GT(points, 0u);
  uint64_t side = 0;
  for (uint64_t i = 0; i < points; ++i) {
    const Vec3 p = Point_of(out.get(), static_cast<int32_t>(i));
    // Points off the caps' planes are side points.
    if (std::fabs(p.z) < 1e-4 || std::fabs(p.z - h) < 1e-4) continue;
    ++side;
    EXPECT_NEAR(std::hypot(double{p.x}, double{p.y}), r, 1e-4 * r) << i;
  }
  EXPECT_GT(side, 0u);
  EXPECT_LT(Geometry_face_count(out.get()), Geometry_face_count(in.get()) / 5);
}

// About 300,000 triangles of cylinders, a cone, a sphere, an ellipsoid
// and a finely cut box, apart from each other.
TriMesh Machined_part() {
  TriMesh m;
  auto moved = [](TriMesh t, double dx, double dy, double dz) {
    for (Vec3& p : t.points) p = Vec3{float(p.x + dx), float(p.y + dy), float(p.z + dz)};
    return t;
  };
  test::Append(&m, test::Capped_cylinder(1.0, 4.0, 256, 160));                    // 82,432
  test::Append(&m, moved(test::Tube(0.5, 0.0, 4.0, 128, 120, 360.0, true), 10, 0, 0));  // bore, 30,720
  test::Append(&m, moved(test::Cone(1.5, 0.0, 0.5, 2.0, 256, 64), 5, 0, 0));          // 32,768
  test::Append(&m, moved(test::TriMesh_uv_sphere(128, 256, 1.2), 0, 5, 0));           // 65,024
  test::Append(&m, moved(test::Ellipsoid(64, 128, P3{1, 1.5, 2}), 5, 5, 0));          // 16,128
  test::Append(&m, moved(test::Grid_cube(64, 3.0), -6, -6, 0));                       // 49,152
  test::Append(&m, moved(test::Grid_cube(48, 2.0), -6, 3, 0));                        // 27,648
  return m;
}

TEST(SimplifyShapesEndToEndWorkerCount, MachinedPartGivesEqualBytesSerialAndPooled) {
  Mesh in;
  test::Mesh_set(in.get(), Machined_part());
  ASSERT_GE(Geometry_face_count(in.get()), 300000u);
  Mesh pooled;
  Collapse_simplify_into(&pooled, in.get(), 0.1f);
  ASSERT_GT(Geometry_face_count(pooled.get()), 0u);
  EXPECT_LT(Geometry_face_count(pooled.get()), Geometry_face_count(in.get()) / 5);
  const int32_t before = Parallel_set_serial(1);
  Mesh serial;
  Collapse_simplify_into(&serial, in.get(), 0.1f);
  Parallel_set_serial(before);
  const auto a = test::MeshState_of(pooled.get()), b = test::MeshState_of(serial.get());
  EXPECT_TRUE(a == b) << test::MeshState_difference(a, b);
}

}  // namespace
}  // namespace brim
