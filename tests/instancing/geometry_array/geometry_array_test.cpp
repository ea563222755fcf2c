// The Geometry array: a unit cube replaced by copies of itself. Oracles:
// the brute-force boxes of the copies, counted points after a weld.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/measure/geometry_measure.h"
#include "instancing/geometry_array/geometry_array.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim {
namespace {

// Cube copies in point order (the merge keeps 8 points per copy): the box
// of each.
std::vector<Bounds> CopyBoxes(const Geometry* g) {
  std::vector<Bounds> out;
  const uint64_t n = Geometry_point_count(g);
  for (uint64_t c = 0; c + 8 <= n; c += 8)
    out.push_back(Geometry_bounds_range(g->positions.x.data, g->positions.y.data, g->positions.z.data, c, c + 8));
  return out;
}

void ExpectBox(const Bounds& b, Vec3 lo, Vec3 hi, const char* what, size_t i) {
  const float tol = 1e-5f;
  EXPECT_NEAR(b.min.x, lo.x, tol) << what << " " << i;
  EXPECT_NEAR(b.min.y, lo.y, tol) << what << " " << i;
  EXPECT_NEAR(b.min.z, lo.z, tol) << what << " " << i;
  EXPECT_NEAR(b.max.x, hi.x, tol) << what << " " << i;
  EXPECT_NEAR(b.max.y, hi.y, tol) << what << " " << i;
  EXPECT_NEAR(b.max.z, hi.z, tol) << what << " " << i;
}

int ArrayOf(Geometry* g, int cx, int cy, int cz, Vec3 rotation_step = {0, 0, 0}, int center = 0) {
  return MeshOps_array(g, cx, cy, cz, Vec3{1.1f, 1.1f, 1.1f}, rotation_step, Vec3{1, 1, 1}, center, Vec3{0, 0, 0}, 0);
}

TEST(GeometryArray, CountsPickTheLatticeAxes) {
  struct Case {
    int cx, cy, cz;
    std::vector<Vec3> corners;  // min corner of each copy
  } cases[] = {
      {3, 1, 1, {{0, 0, 0}, {1.1f, 0, 0}, {2.2f, 0, 0}}},
      {2, 2, 1, {{0, 0, 0}, {1.1f, 0, 0}, {0, 1.1f, 0}, {1.1f, 1.1f, 0}}},
      {1, 1, 2, {{0, 0, 0}, {0, 0, 1.1f}}},
  };
  for (const Case& c : cases) {
    test::Mesh cube;
    test::Mesh_unit_cube(cube.get());
    ASSERT_EQ(ArrayOf(cube.get(), c.cx, c.cy, c.cz), 1);
    const auto boxes = CopyBoxes(cube.get());
    ASSERT_EQ(boxes.size(), c.corners.size()) << c.cx << c.cy << c.cz;
    EXPECT_EQ(Geometry_face_count(cube.get()), 6u * c.corners.size());
    for (size_t i = 0; i < boxes.size(); ++i)
      ExpectBox(boxes[i], c.corners[i], Vec3_add(c.corners[i], Vec3{1, 1, 1}), "copy", i);
  }
}

TEST(GeometryArray, RotationStepTurnsEachCopyAboutY) {
  test::Mesh cube;
  test::Mesh_unit_cube(cube.get());
  ASSERT_EQ(ArrayOf(cube.get(), 2, 1, 1, Vec3{0, 90, 0}), 1);
  const auto boxes = CopyBoxes(cube.get());
  ASSERT_EQ(boxes.size(), 2u);
  // 90 degrees about y takes (x, z) to (z, -x): the cube spans x in [0, 1]
  // and z in [-1, 0], moved to x = 1.1.
  ExpectBox(boxes[1], Vec3{1.1f, 0, -1}, Vec3{2.1f, 1, 0}, "turned", 1);
}

TEST(GeometryArray, CentreAndPivotAndWeld) {
  {
    test::Mesh cube;
    test::Mesh_unit_cube(cube.get());
    ASSERT_EQ(ArrayOf(cube.get(), 3, 1, 1, Vec3{0, 0, 0}, 1), 1);
    const auto boxes = CopyBoxes(cube.get());
    ASSERT_EQ(boxes.size(), 3u);
    // Positions -1.1, 0, 1.1: the middle copy sits where the cube was.
    ExpectBox(boxes[1], Vec3{0, 0, 0}, Vec3{1, 1, 1}, "centred", 1);
    ExpectBox(boxes[0], Vec3{-1.1f, 0, 0}, Vec3{-0.1f, 1, 1}, "centred", 0);
  }
  {  // Spacing 1 and a weld: neighbouring cubes share their touching face.
    test::Mesh cube;
    test::Mesh_unit_cube(cube.get());
    GeometryArrayOptions o;
    GeometryArrayOptions_init(&o);
    o.array.count_x = 3;
    o.array.spacing = {1, 1, 1};
    o.weld = 1;
    ASSERT_EQ(MeshOps_array_build(cube.get(), &o), 1);
    EXPECT_EQ(Geometry_point_count(cube.get()), 16u);
  }
  {  // Pivot at the bounds centre: copies turn about the cube's middle.
    test::Mesh cube;
    test::Mesh_unit_cube(cube.get());
    GeometryArrayOptions o;
    GeometryArrayOptions_init(&o);
    o.array.rotation_step = {0, 45, 0};
    o.pivot_mode = 1;
    ASSERT_EQ(MeshOps_array_build(cube.get(), &o), 1);
    const auto boxes = CopyBoxes(cube.get());
    ASSERT_EQ(boxes.size(), 2u);
    const float h = float(std::sqrt(0.5));
    ExpectBox(boxes[1], Vec3{1.6f - h, 0, 0.5f - h}, Vec3{1.6f + h, 1, 0.5f + h}, "pivot", 1);
  }
}

TEST(GeometryArray, RefusedArrayLeavesTheMeshAndReturnsZero) {
  test::Mesh cube;
  test::Mesh_unit_cube(cube.get());
  EXPECT_EQ(ArrayOf(cube.get(), 30000, 30000, 1), 0);
  EXPECT_EQ(Geometry_point_count(cube.get()), 8u);
  // An empty mesh is a no-op that succeeds.
  test::Mesh empty;
  EXPECT_EQ(ArrayOf(empty.get(), 3, 1, 1), 1);
  EXPECT_EQ(Geometry_point_count(empty.get()), 0u);
  // Counts of 0 or less are the export's to mend; here they act as 1.
  EXPECT_EQ(ArrayOf(cube.get(), 0, 0, 0), 1);
  EXPECT_EQ(Geometry_point_count(cube.get()), 8u);
}

// Arrays whose merged mesh would pass the 32-bit signed index range are
// refused before anything is built (the first allocation is never asked
// for), with the mesh as it was; the counts are drawn with a fixed seed
// beside the ones where the product of three counts would wrap.
TEST(GeometryArray, ArraysPastTheIndexRangeAreRefusedAtOnce) {
  constexpr uint64_t kMostCorners = 0x7FFFFFFF;
  struct Counts {
    int32_t x, y, z;
  };
  std::vector<Counts> cases = {{10000, 10000, 1}, {2000, 2000, 100}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
                               {0x7FFFFFFF, 1, 1}, {65536, 65536, 65536}, {1, 1000, 100000}};
  test::Rng rng(4242);
  while (cases.size() < 30) {
    const Counts c{rng.uniform_int(1, 5000), rng.uniform_int(1, 5000), rng.uniform_int(1, 200)};
    const uint64_t copies = uint64_t(c.x) * uint64_t(c.y) * uint64_t(c.z);
    if (copies * 24 > kMostCorners) cases.push_back(c);
  }
  for (const Counts& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " x " << c.y << " x " << c.z);
    test::Mesh cube;
    test::Mesh_unit_cube(cube.get());
    const test::MeshState before = test::MeshState_of(cube.get());
    int status;
    bool allocated;
    {
      test::HeapFailScope fail(1);
      status = ArrayOf(cube.get(), c.x, c.y, c.z);
      allocated = fail.refused();
    }
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(allocated) << "the array allocated before refusing";
    EXPECT_TRUE(test::MeshState_of(cube.get()) == before);
  }
  // An array that fits is still built.
  test::Mesh cube;
  test::Mesh_unit_cube(cube.get());
  ASSERT_EQ(ArrayOf(cube.get(), 7, 5, 3), 1);
  EXPECT_EQ(Geometry_face_count(cube.get()), 6u * 105);
}

}  // namespace
}  // namespace brim
