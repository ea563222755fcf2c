// The solid handle: statuses travelling through booleans, simplification
// and transforms on private copies, the reservation of mesh ids; and the
// barycentric snapping of the result properties.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/boolean_core/core_fixture.h"
#include "foundation/geometry/boolean/boolean_result/result_steps.h"
#include "foundation/geometry/boolean/solid/solid.h"
#include "support/shapes.h"

namespace brim_boolean {
namespace {

using linalg::double3;

// Both arrays are flat: three coordinates to a vertex and three indices to a triangle. Points are
// appended in their original order, so the corner indices stay valid.
SolidMesh Cube_mesh() {
  SolidMesh m;
  const brim::test::TriMesh t = brim::test::TriMesh_cube();
  for (const brim::Vec3& p : t.points) m.vertex_data.insert(m.vertex_data.end(), {p.x, p.y, p.z});
  for (uint32_t c : t.corners) m.triangles.push_back(c);
  return m;
}

TEST(SolidBooleanHandle, AnOperandStatusComesBackAsTheSameSolid) {
  const Solid cube(Cube_mesh());
  auto broken = std::make_shared<Solid::Impl>();
  broken->status = kSolidNotClosed;
  const Solid bad(broken);
  auto other = std::make_shared<Solid::Impl>();
  other->status = kSolidMergeIndexOutOfRange;
  const Solid bad_too(other);
  for (const uint8_t op : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    // Comparing addresses shows that the failed operand's own Impl is handed back, not a new solid
    // with the same status. When both operands have failed, the left one wins.
    EXPECT_EQ(&bad.boolean(cube, op).impl(), &bad.impl());
    EXPECT_EQ(&cube.boolean(bad_too, op).impl(), &bad_too.impl());
    EXPECT_EQ(&bad.boolean(bad_too, op).impl(), &bad.impl());
  }
}

TEST(SolidBooleanHandle, EmptinessDegeneracyAndIds) {
  const Solid empty, cube(Cube_mesh());
  EXPECT_TRUE(empty.is_empty());
  EXPECT_FALSE(cube.is_empty());
  // An empty solid counts as 1, in line with check_face_data on a solid without face normals, so 0
  // is not reached by having no triangles.
  EXPECT_EQ(empty.degenerate_count(), 1);
  EXPECT_EQ(cube.degenerate_count(), 0);
  // The counter is process-wide and other tests move it, so the checks are relative to this value.
  // A negative count returns -1 and leaves the counter alone.
  const int32_t first = Solid::reserve_ids(3);
  EXPECT_EQ(Solid::reserve_ids(0), first + 3);
  EXPECT_EQ(Solid::reserve_ids(-1), -1);
  EXPECT_EQ(Solid::reserve_ids(0), first + 3);
}

TEST(SolidBooleanHandle, SimplifyKeepsTheTolerance) {
  const Solid cube(Cube_mesh());
  const double t0 = cube.impl().tolerance;
  // One value lies below the solid's own tolerance and one above. Neither may remain in the
  // result, which carries t0 again.
  for (const double tolerance : {t0 / 2, t0 * 1000}) {
    const Solid s = cube.simplify(tolerance);
    ASSERT_EQ(s.status(), kSolidOk);
    EXPECT_NE(&s.impl(), &cube.impl());
    EXPECT_EQ(s.impl().tolerance, t0);
    EXPECT_EQ(s.impl().triangle_count(), cube.impl().triangle_count());
  }
}

TEST(SolidBooleanHandle, TransformsWorkOnACopy) {
  const Solid cube(Cube_mesh());
  const Solid twice = cube.transform([](double3& p) { p = p * 2.0; });
  ASSERT_EQ(twice.status(), kSolidOk);
  EXPECT_EQ(twice.impl().bounds.max, (double3{2, 2, 2}));
  // Epsilon follows the transformed bounds. Doubling is exact in binary floating point, so plain
  // equality holds.
  EXPECT_EQ(twice.impl().epsilon, 2 * cube.impl().epsilon);
  EXPECT_EQ(cube.impl().bounds.max, (double3{1, 1, 1}));
  // Only the vertices at x = 1 become infinite, yet the whole result is emptied and gets a status,
  // while the source keeps its finite positions.
  const Solid gone = cube.transform([](double3& p) {
    if (p.x == 1) p.x = std::numeric_limits<double>::infinity();
  });
  EXPECT_EQ(gone.status(), kSolidNonFinite);
  EXPECT_TRUE(gone.is_empty());
  EXPECT_TRUE(cube.impl().positions_finite());
}

TEST(SolidBooleanProperties, BarycentricCoordinatesSnapAndProject) {
  using result_detail::barycentric_coordinates;
  const double3 k{0, 0, 0}, l{1, 0, 0}, m{0, 1, 0};
  // Inside: the plain coordinates.
  const auto in = barycentric_coordinates({0.25, 0.25, 0}, k, l, m, 1e-9);
  EXPECT_NEAR(in[0], 0.5, 1e-15);
  EXPECT_NEAR(in[1], 0.25, 1e-15);
  EXPECT_NEAR(in[2], 0.25, 1e-15);
  // Within the tolerance of K and L: K, the first of them, wins.
  EXPECT_EQ(barycentric_coordinates({0.5, 0, 0}, k, {1e-3, 0, 0}, m, 0.6), (std::array<double, 3>{1, 0, 0}));
  // A zero-area triangle with distinct corners: onto its longest edge K-L.
  const auto sliver = barycentric_coordinates({1, 0.5, 0}, {0, 0, 0}, {4, 0, 0}, {2, 0, 0}, 1e-9);
  // The point (1, 0.5) drops to x = 1 on the edge from 0 to 4, a quarter of the way along: K gets
  // 0.75, L 0.25 and M nothing.
  EXPECT_DOUBLE_EQ(sliver[0], 0.75);
  EXPECT_DOUBLE_EQ(sliver[1], 0.25);
  EXPECT_DOUBLE_EQ(sliver[2], 0.0);
}

}  // namespace
}  // namespace brim_boolean
