// Modes 0 to 2 of the shrinkwrap driver and the export's edge cases: the
// placement against a brute force over every target triangle, and the cases
// where nothing may move.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/shapeforge.h"
#include "fitting/fitting_fixtures.h"
#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/handle/geometry_handle.h"

namespace brim {
namespace {

using test::D3;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A handle holding the mesh m.
::Geometry* Handle(const test::PolyMesh& m) {
  ::Geometry* h = Vevuvez_Geometry_create();
  test::Mesh_set(&reinterpret_cast<GeometryHandle*>(h)->geometry, m);
  return h;
}
::Geometry* Handle(const test::TriMesh& m) {
  ::Geometry* h = Vevuvez_Geometry_create();
  test::Mesh_set(&reinterpret_cast<GeometryHandle*>(h)->geometry, m);
  return h;
}
// Inside this namespace the plain name Geometry is the library's record, while ::Geometry is the
// opaque type of the exported functions. The pointer leads into the handle, so it must not be used
// once the handle is destroyed.
Geometry* Record(::Geometry* h) { return &reinterpret_cast<GeometryHandle*>(h)->geometry; }

// One call of the export and whether it may change the mesh. The expected return value is not a
// column, because it is 1 in every row.
struct EdgeRow {
  const char* name;
  int32_t mode;
  float offset;
  float direction[3];
  // Zero means no limit: the ClosestMoves and RaysMove rows pass 0 and still move points.
  float max_distance;
  // Passes the mesh as its own target. The target named by the row is still built and freed, but
  // the call does not see it.
  bool same_handle;
  int target;  // kCubeTarget, kEmptyTarget or kEdgeTarget
  // True when at least one coordinate must change its bits; it does not say that every point
  // moves.
  bool moves;
};

enum { kCubeTarget, kEmptyTarget, kEdgeTarget };

// The unit cube's points joined by faces of two corners: faces, but not a
// single triangle.
::Geometry* Edge_target() {
  test::PolyMesh m;
  m.points = test::TriMesh_cube(0, 1).points;
  m.faces = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
  return Handle(m);
}

// Each row: a few points inside and around a unit cube [0, 1]^3.
class ShrinkwrapEdges : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(ShrinkwrapEdges, ReturnsOneAndMovesOnlyWhenItShould) {
  const EdgeRow& r = GetParam();
  test::PolyMesh points;
  // One point inside the cube, 0.1 above the face z = 0, one 1.0 above the top face, and one 0.5
  // beyond the face x = 1.
  points.points = {{0.5f, 0.5f, 0.1f}, {0.2f, 0.7f, 2.0f}, {1.5f, 0.5f, 0.5f}};
  points.faces = {{0, 1, 2}};
  ::Geometry* mesh = Handle(points);
  ::Geometry* target = r.target == kEmptyTarget ? Vevuvez_Geometry_create()
                       : r.target == kEdgeTarget  ? Edge_target()
                                                  : Handle(test::TriMesh_cube(0, 1));
  // The call works in place, so the old bits have to be taken before it.
  const auto before = test::Bits(&Record(mesh)->positions);
  EXPECT_EQ(Vevuvez_Geometry_shrinkwrap(mesh, r.same_handle ? mesh : target, r.mode, r.offset, r.direction[0],
                                        r.direction[1], r.direction[2], r.max_distance),
            1);
  EXPECT_EQ(test::Bits(&Record(mesh)->positions) != before, r.moves);
  Duvezaz_uravovu_didoradu(mesh);
  Duvezaz_uravovu_didoradu(target);
}

// Most rows spoil one argument of a call that would otherwise move points. The limit of 0.05 is
// below the smallest of the three distances to the cube, 0.1, so no point may move. In RaysMove
// the first two points meet the cube along z, while the third, at x = 1.5, passes beside it. The
// edge targets have points and faces but nothing to hit, which must end like an empty target and
// not as an error.
const EdgeRow kEdgeRows[] = {
    {"SameHandle", 0, 0.0f, {0, 0, 1}, 0, true, kCubeTarget, false},
    {"EmptyTarget", 0, 0.0f, {0, 0, 1}, 0, false, kEmptyTarget, false},
    {"InfiniteOffset", 0, kInf, {0, 0, 1}, 0, false, kCubeTarget, false},
    {"NaNOffset", 1, kNaN, {0, 0, 1}, 0, false, kCubeTarget, false},
    {"NaNMaxDistance", 0, 0.0f, {0, 0, 1}, kNaN, false, kCubeTarget, false},
    {"InfiniteMaxDistance", 2, 0.0f, {0, 0, 1}, kInf, false, kCubeTarget, false},
    {"ZeroDirection", 1, 0.0f, {0, 0, 0}, 0, false, kCubeTarget, false},
    {"ClosestMoves", 0, 0.0f, {0, 0, 0}, 0, false, kCubeTarget, true},
    {"MaxDistanceTooShort", 0, 0.0f, {0, 0, 0}, 0.05f, false, kCubeTarget, false},
    {"RaysMove", 1, 0.0f, {0, 0, 1}, 0, false, kCubeTarget, true},
    {"EdgeTargetClosest", 0, 0.0f, {0, 0, 0}, 0, false, kEdgeTarget, false},
    {"EdgeTargetRay", 1, 0.0f, {0, 0, 1}, 0, false, kEdgeTarget, false},
    {"EdgeTargetPointRays", 2, 0.0f, {0, 0, 0}, 0, false, kEdgeTarget, false},
};
// The row names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ShrinkwrapEdges, ::testing::ValuesIn(kEdgeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShrinkwrapExport, NullHandlesReturnZero) {
  ::Geometry* g = Vevuvez_Geometry_create();
  // A null handle gives 0, whereas the calls in the table above return 1 even if nothing moved. A
  // caller therefore cannot read 0 as "no change".
  EXPECT_EQ(Vevuvez_Geometry_shrinkwrap(nullptr, g, 0, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(Vevuvez_Geometry_shrinkwrap(g, nullptr, 0, 0, 0, 0, 1, 0), 0);
  Duvezaz_uravovu_didoradu(g);
}

TEST(ShrinkwrapClosest, PointInsideGoesOutAlongTheWindingNormal) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(0, 1));
  test::PolyMesh p;
  // The first point is 0.1 from z = 0 and at least 0.4 from the other faces; the second is 0.1
  // from y = 1. Neither has a tie that could change the face chosen.
  p.points = {{0.5f, 0.4f, 0.1f}, {0.45f, 0.9f, 0.5f}};
  test::Mesh_set(mesh.get(), p);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 0, 0.25f, 0, 0, 0, 0), kShrinkwrapDone);
  // Nearest faces z = 0 and y = 1, both facing out of the cube.
  const Vec3 a = VectorArray_get(&mesh->positions, 0), b = VectorArray_get(&mesh->positions, 1);
  EXPECT_NEAR(a.x, 0.5f, 1e-6f);
  EXPECT_NEAR(a.y, 0.4f, 1e-6f);
  // The offset follows the face's normal and not the side the point came from: 0 - 0.25 = -0.25.
  // Measured towards the point it would have ended inside the cube, at +0.25.
  EXPECT_NEAR(a.z, -0.25f, 1e-6f);
  EXPECT_NEAR(b.y, 1.25f, 1e-6f);
  // The mesh has no faces to compute a normal from, so this one is the normal of the target face
  // that was hit.
  EXPECT_NEAR(VectorArray_get(&mesh->normals, 0).z, -1.0f, 1e-6f);
}

TEST(ShrinkwrapRays, ZeroDirectionSizesTheNormalsAndMovesNothing) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(0, 1));
  test::Mesh_uv_sphere(mesh.get(), 6, 8, 2.0f);
  const auto before = test::Bits(&mesh->positions);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 1, 0.1f, 0, 0, 0, 0), kShrinkwrapDone);
  EXPECT_EQ(test::Bits(&mesh->positions), before);
  EXPECT_EQ(mesh->has_normals, 1u);
  // The loop below reads one normal per point by index, so a wrong length has to stop the test
  // here.
  ASSERT_EQ(VectorArray_length(&mesh->normals), Geometry_point_count(mesh.get()));
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i)
    EXPECT_EQ(Vec3_length_sq(VectorArray_get(&mesh->normals, i)), 0.0f);
}

TEST(ShrinkwrapRays, TwoSidedTakesTheNearerWallWithinTheLimit) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(0, 1));
  test::PolyMesh p;
  // Along z the first point has walls at 0.3 below and 0.7 above, the second at 0.8 below and 0.2
  // above, so they leave in opposite directions although they share one cast direction.
  p.points = {{0.5f, 0.5f, 0.3f}, {0.5f, 0.5f, 0.8f}};
  test::Mesh_set(mesh.get(), p);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 1, 0.0f, 0, 0, 1, 0), kShrinkwrapDone);
  EXPECT_NEAR(VectorArray_get(&mesh->positions, 0).z, 0.0f, 1e-6f);
  EXPECT_NEAR(VectorArray_get(&mesh->positions, 1).z, 1.0f, 1e-6f);
  // Within 0.25 the lower point reaches no wall; the upper one still has its own.
  test::Mesh_set(mesh.get(), p);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 1, 0.0f, 0, 0, 1, 0.25f), kShrinkwrapDone);
  // Compared exactly, since a point without a hit must keep its coordinate and not be written back
  // after arithmetic.
  EXPECT_EQ(VectorArray_get(&mesh->positions, 0).z, 0.3f);
  EXPECT_NEAR(VectorArray_get(&mesh->positions, 1).z, 1.0f, 1e-6f);
}

TEST(ShrinkwrapRays, UnknownModeIsModeOneWithTheDirectionAsGiven) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(0, 1));
  test::PolyMesh p;
  p.points = {{0.5f, 0.5f, -1.5f}};
  test::Mesh_set(mesh.get(), p);
  // The wall is 1.5 away: a ray of length-2 direction gets there at t = 0.75.
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 1, 0.0f, 0, 0, 2, 1.0f), kShrinkwrapDone);
  // Mode 1 scales the direction to unit length first, so the limit of 1.0 is a true distance and
  // the wall at 1.5 is out of reach. The point stays where it was, which lets the next call start
  // from the same mesh.
  EXPECT_EQ(VectorArray_get(&mesh->positions, 0).z, -1.5f);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 7, 0.0f, 0, 0, 2, 1.0f), kShrinkwrapDone);
  // With the direction left at length 2 the limit applies to t: 0.75 is within 1.0, and -1.5 +
  // 0.75 * 2 = 0.
  EXPECT_NEAR(VectorArray_get(&mesh->positions, 0).z, 0.0f, 1e-6f);
}

TEST(ShrinkwrapRays, PointsWithoutAHitKeepTheirNormalEntry) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(0, 1));
  test::PolyMesh p;
  // Cast along -z, the first point meets the top face after 2.0; the other two are far to the side
  // and miss in both directions.
  p.points = {{0.5f, 0.5f, 3.0f}, {5.0f, 5.0f, 3.0f}, {6.0f, 5.0f, 3.0f}};
  p.faces = {{0, 1, 2}};
  test::Mesh_set(mesh.get(), p);
  // Two entries for three points, with the flag cleared below: the run has to lengthen the array
  // without wiping what is there. Entry 1 belongs to a point that misses and must survive, and the
  // new entry 2 must be zero.
  ASSERT_EQ(VectorArray_zeros(&mesh->normals, 2), 1);
  VectorArray_set(&mesh->normals, 1, Vec3{0.25f, 0.5f, 0.75f});
  mesh->has_normals = 0;
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 1, 0.0f, 0, 0, -1, 0), kShrinkwrapDone);
  EXPECT_NEAR(VectorArray_get(&mesh->positions, 0).z, 1.0f, 1e-6f);
  EXPECT_EQ(VectorArray_get(&mesh->positions, 1).x, 5.0f);
  const Vec3 kept = VectorArray_get(&mesh->normals, 1), added = VectorArray_get(&mesh->normals, 2);
  EXPECT_EQ(kept.x, 0.25f);
  EXPECT_EQ(kept.z, 0.75f);
  EXPECT_EQ(Vec3_length_sq(added), 0.0f);
  // The flag is set even though two of the three points got no normal from the target.
  EXPECT_EQ(mesh->has_normals, 1u);
}

// Brute force over every triangle: closest points (mode 0), two-sided rays
// along a fixed direction (mode 1) and along the given point normals
// (mode 2).
struct BruteTarget {
  const char* name;
  // A plain function pointer, so the lambdas in the table below cannot capture anything.
  test::TriMesh (*make)();
};

class ShrinkwrapBrute : public ::testing::TestWithParam<BruteTarget> {};

TEST_P(ShrinkwrapBrute, ModesZeroToTwoMatchEveryTriangle) {
  test::Mesh target;
  test::Mesh_set(target.get(), GetParam().make());
  const double diag = test::Diagonal(target.get());
  const float offset = 0.03f;
  // Unit length, so that the distances of the brute-force rays are true lengths and can be
  // compared with the tie tolerance.
  const D3 fixed = test::Unit(D3{0.3, -0.2, 1.0});
  for (int mode = 0; mode <= 2; ++mode) {
    test::Mesh mesh;
    test::Mesh_uv_sphere(mesh.get(), 24, 32, 2.7f);
    // Squash and shift it so that points sit inside and outside the target.
    for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
      Vec3 p = VectorArray_get(&mesh->positions, i);
      // The sphere of radius 2.7 becomes 2.7 * 0.4 = 1.08 high, which is less than the icosphere's
      // 1.3, while its rim stays well outside.
      p.z *= 0.4f;
      p.x += 0.2f;
      VectorArray_set(&mesh->positions, i, p);
    }
    if (mode == 2) {
      ASSERT_EQ(VectorArray_zeros(&mesh->normals, Geometry_point_count(mesh.get())), 1);
      for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
        // Taken after the shift, and relative to the shifted centre at x = 0.2, so these are
        // directions from the centre and not the true normals of the squashed surface. Mode 2
        // casts along them.
        const D3 n = test::Unit(test::Point(mesh.get(), i) - D3{0.2, 0, 0});
        VectorArray_set(&mesh->normals, i, Vec3{float(n.x), float(n.y), float(n.z)});
      }
      mesh->has_normals = 1;
    }
    // The run overwrites positions and normals in place. The brute force needs both as they were,
    // the normals being the ray directions of mode 2.
    test::Mesh start;
    ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
    ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), mode, offset, float(fixed.x), float(fixed.y), float(fixed.z), 0),
              kShrinkwrapDone);
    int compared = 0;
    for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
      const D3 p = test::Point(start.get(), i);
      test::BruteHit h;
      if (mode == 0) {
        h = test::Brute_closest(target.get(), p);
        if (h.second - h.distance < 1e-4 * diag) continue;  // two triangles tie: either normal is right
      } else {
        const D3 d = mode == 1 ? fixed : test::ToD(VectorArray_get(&start->normals, i));
        const test::BruteHit f = test::Brute_ray(target.get(), p, d, 1e-5, 1e30);
        const test::BruteHit b = test::Brute_ray(target.get(), p, d * -1.0, 1e-5, 1e30);
        // The backward hit wins only if it is strictly nearer, or if there is none ahead.
        h = (b.found && (!f.found || b.distance < f.distance)) ? b : f;
        if (!h.found) {
          EXPECT_EQ(test::Point(mesh.get(), i).x, p.x) << "mode " << mode << " point " << i;
          continue;
        }
        // The distance on the side that was not chosen. If both sides are nearly equal, or two
        // triangles on the chosen side are, rounding may decide the hit and the two answers can
        // rightly differ, so the point is skipped.
        const double other = h.distance == f.distance ? b.distance : f.distance;
        if (std::fabs(other - h.distance) < 1e-4 * diag || h.second - h.distance < 1e-4 * diag) continue;
      }
      // The offset goes along the hit triangle's normal in all three modes, whichever side the
      // point started from.
      const D3 want = h.point + h.normal * offset;
      const D3 got = test::Point(mesh.get(), i);
      EXPECT_LT(test::Len(got - want), 1e-5 * diag) << "mode " << mode << " point " << i << " from " << p.x << ","
                                                    << p.y << "," << p.z << " got " << got.x << "," << got.y << ","
                                                    << got.z << " want " << want.x << "," << want.y << "," << want.z;
      ++compared;
    }
    // Ties and misses are skipped above; this makes sure that the skips have not emptied the
    // comparison.
    EXPECT_GT(compared, 100) << "mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ShrinkwrapBrute,
                         ::testing::Values(BruteTarget{"Icosphere", [] { return test::TriMesh_icosphere(3, 1.3f); }},
                                           BruteTarget{"Torus", [] { return test::Torus(40, 20, 1.6, 0.5); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brim
