// Surface area and enclosed volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "geometry/measure/geometry_measure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Turns the mesh inside out by reversing the corner order of its faces. The faces are read out
// before Mesh_set replaces them; points must be in the mesh's order, since the faces refer to them
// by index.
void Reverse_faces(Geometry* g, const std::vector<Vec3>& points) {
  FaceList faces = Mesh_faces(g);
  for (auto& f : faces) std::reverse(f.begin(), f.end());
  Mesh_set(g, points, faces);
}

std::vector<Vec3> Cube_points(const Geometry* g) {
  std::vector<Vec3> p;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) p.push_back(VectorArray_get(&g->positions, i));
  return p;
}

TEST(GeometryMeasure, UnitCubeHasAreaSixAndVolumeOne) {
  Mesh m;
  Mesh_unit_cube(m.get());
  EXPECT_FLOAT_EQ(Geometry_area(m.get()), 6.0f);
  EXPECT_FLOAT_EQ(Geometry_volume(m.get()), 1.0f);
}

TEST(GeometryMeasure, VolumeIgnoresWindingAndPlacement) {
  Mesh m;
  Mesh_unit_cube(m.get());
  std::vector<Vec3> p = Cube_points(m.get());
  Reverse_faces(m.get(), p);
  EXPECT_FLOAT_EQ(Geometry_volume(m.get()), 1.0f);
  // Scales by 2, 3 and 0.5 and moves the result off the origin: the volume is 2 * 3 * 0.5 = 3, and
  // sides of 6, 1 and 1.5 counted twice give an area of 17.
  for (auto& q : p) q = Vec3{q.x * 2 + 3, q.y * 3 - 2, q.z * 0.5f + 5};
  // The faces still run in reverse, so the moved box is measured inside out.
  Mesh_set(m.get(), p, Mesh_faces(m.get()));
  EXPECT_NEAR(Geometry_volume(m.get()), 3.0f, 1e-5f);
  EXPECT_NEAR(Geometry_area(m.get()), 2 * (6 + 1 + 1.5f), 1e-5f);
}

TEST(GeometryMeasure, TetrahedronVolumeIsASixth) {
  Mesh m;
  // Base area 1/2 times height 1, divided by 3.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  EXPECT_NEAR(Geometry_volume(m.get()), 1.0f / 6.0f, 1e-7f);
}

TEST(GeometryMeasure, OpenAndEmptyMeshes) {
  Mesh tri;
  Mesh_set(tri.get(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  EXPECT_EQ(Geometry_volume(tri.get()), 0.0f);
  EXPECT_FLOAT_EQ(Geometry_area(tri.get()), 2.0f);

  Mesh grid;
  Mesh_grid(grid.get(), 4, 3, true);
  EXPECT_FLOAT_EQ(Geometry_area(grid.get()), 12.0f);

  Mesh empty;
  EXPECT_EQ(Geometry_area(empty.get()), 0.0f);
  EXPECT_EQ(Geometry_volume(empty.get()), 0.0f);
  EXPECT_EQ(Geometry_area(nullptr), 0.0f);
  EXPECT_EQ(Geometry_volume(nullptr), 0.0f);
  // Releasing the mesh removes even the leading offset that a new empty one has, and both measures
  // must still give 0.
  Geometry_free(empty.get());  // no face offsets at all
  EXPECT_EQ(Geometry_volume(empty.get()), 0.0f);
  EXPECT_EQ(Geometry_area(empty.get()), 0.0f);
}

// Faces naming points that do not exist, or whose offsets leave the corner
// list, add nothing; they are never read through.
TEST(GeometryMeasure, FacesOutOfRangeAreSkipped) {
  Mesh m;
  Mesh_unit_cube(m.get());
  FaceList faces = Mesh_faces(m.get());
  // The cube has points 0 to 7. The two large indices below are the highest signed and unsigned
  // 32-bit values. The valid corners beside a bad one add nothing either: the whole face is
  // dropped.
  faces.push_back({0, 99, 1});
  faces.push_back({0x7FFFFFFFu, 1, 2, 3});
  faces.push_back({5, 6, 0xFFFFFFFFu});
  Mesh_set(m.get(), Cube_points(m.get()), faces);
  EXPECT_FLOAT_EQ(Geometry_area(m.get()), 6.0f);
  EXPECT_FLOAT_EQ(Geometry_volume(m.get()), 1.0f);

  // The last offset runs past the corners.
  m->face_offsets.data[m->face_offsets.count - 1] += 1000;
  // The face that loses its range is the last one pushed, so the six cube faces are intact and the
  // results do not change.
  EXPECT_FLOAT_EQ(Geometry_volume(m.get()), 1.0f);
  EXPECT_FLOAT_EQ(Geometry_area(m.get()), 6.0f);
}

}  // namespace
}  // namespace brim::test
