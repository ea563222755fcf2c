// Extent and equal-weight triangle normals against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>

#include "cut/helpers/cut_helpers.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {
namespace {

TEST(CutHelpers, Extent) {
  Mesh g;
  EXPECT_EQ(Cut_extent(nullptr), 1.0f);
  EXPECT_EQ(Cut_extent(g.get()), 1.0f);
  Mesh_set(g.get(), {{3, 3, 3}}, {});
  EXPECT_EQ(Cut_extent(g.get()), 1.0f);
  Mesh_set(g.get(), {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2, 3}});
  EXPECT_EQ(Cut_extent(g.get()), 2.0f);
}

TEST(CutHelpers, TriangleNormalsWeighEveryTriangleOnce) {
  // Point 0 is on a big triangle facing +z and a tiny one facing +x: each
  // counts once, so its normal is the bisector, not the area-weighted +z.
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0.01f, 0}, {0, 0, 0.01f}, {5, 5, 5}},
           {{0, 1, 2}, {0, 3, 4}, {5, 5, 5}});
  VectorArray n = Cut_triangle_vertex_normals(g.get());
  ASSERT_EQ(n.count, 6u);
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(n.x.data[0], h, 1e-6f);
  EXPECT_NEAR(n.z.data[0], h, 1e-6f);
  EXPECT_NEAR(n.z.data[1], 1.0f, 1e-6f);
  // Used only by a degenerate triangle.
  EXPECT_EQ(n.x.data[5], 0.0f);
  EXPECT_EQ(n.y.data[5], 0.0f);
  EXPECT_EQ(n.z.data[5], 0.0f);
  VectorArray_free(&n);
}

TEST(CutHelpers, CubeCornerLeansTowardTheFaceWithMoreTriangles) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_cube());
  VectorArray n = Cut_triangle_vertex_normals(g.get());
  ASSERT_EQ(n.count, Geometry_point_count(g.get()));
  // Brute force: count the unit normals of the triangles at each point.
  for (uint64_t p = 0; p < n.count; ++p) {
    double sx = 0, sy = 0, sz = 0;
    for (uint64_t t = 0; t < Geometry_face_count(g.get()); ++t) {
      const int32_t* c = g->corner_points.data + 3 * t;
      if (c[0] != int32_t(p) && c[1] != int32_t(p) && c[2] != int32_t(p)) continue;
      const Vec3 a = VectorArray_get(&g->positions, c[0]), b = VectorArray_get(&g->positions, c[1]),
                 d = VectorArray_get(&g->positions, c[2]);
      const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
      double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
      sx += nx / l;
      sy += ny / l;
      sz += nz / l;
    }
    const double l = std::sqrt(sx * sx + sy * sy + sz * sz);
    EXPECT_NEAR(n.x.data[p], sx / l, 1e-6);
    EXPECT_NEAR(n.y.data[p], sy / l, 1e-6);
    EXPECT_NEAR(n.z.data[p], sz / l, 1e-6);
  }
  VectorArray_free(&n);
}

}  // namespace
}  // namespace brim::test
