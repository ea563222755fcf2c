// Mode 3: the band wrap of closed flat straps, the hull wrap of everything
// else, the travel limit that undoes the wrap, and the target's cached hull.
#include <gtest/gtest.h>

#include <cmath>

#include "fitting/fitting_fixtures.h"
#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/topology/edge_topology.h"

#if defined(BRIM_TEST_CGAL)
#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>
#endif

namespace brim {
namespace {

using test::D3;

// A ring of n rungs round the z axis at radius r, rungs along z of half
// length h (tilt leans them towards the ring's tangent).
test::PolyMesh Ring_strap(uint32_t n, float r, float h, float tilt = 0.0f, float wobble = 0.0f) {
  // Rung k owns the points 2k and 2k + 1, a numbering the tests below rely on. The rung vector is
  // the same for every k, so rungs stay parallel to each other even when tilted. A wobble lifts
  // even rungs and lowers odd ones, which takes the loop out of its plane.
  return test::Strap(
      n,
      [&](uint32_t k) {
        const float a = 6.2831853f * k / n;
        return Vec3{r * std::cos(a), r * std::sin(a), wobble * (k % 2 ? 1.0f : -1.0f)};
      },
      Vec3{0, tilt, h});
}

// How deep p lies inside the box [-1, 1]^3 (0 or less: not inside).
double Box_depth(D3 p) {
  // The distance to the nearest of the six faces for a point inside: (0.9, 0, 0) gives 0.1.
  // Outside, the result is negative but is not the distance to the box.
  return std::fmin(std::fmin(1 - std::fabs(p.x), 1 - std::fabs(p.y)), 1 - std::fabs(p.z));
}

double Box_distance(D3 p, double lo, double hi) {
  // Each axis contributes only what sticks out past the box, so (4, 5, 0) against [-1, 1] gives 3,
  // 4 and 0 and a distance of 5. Any point inside gives 0, however deep it is.
  const double dx = std::fmax(std::fmax(lo - p.x, p.x - hi), 0.0);
  const double dy = std::fmax(std::fmax(lo - p.y, p.y - hi), 0.0);
  const double dz = std::fmax(std::fmax(lo - p.z, p.z - hi), 0.0);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(ShrinkwrapBands, StrapAroundABoxKeepsEveryRungAndClearsTheOffset) {
  for (float offset : {0.1f, -0.2f}) {
    test::Mesh mesh, target;
    test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
    test::Mesh_set(mesh.get(), Ring_strap(48, 3.0f, 0.25f));
    test::Mesh start;
    ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
    ShrinkwrapOptions o;
    ShrinkwrapOptions_init(&o, 3, offset, nullptr, 0);
    // Calls the band wrap itself, without the driver, so a return of 0 would show here and not be
    // hidden by the hull wrap.
    ASSERT_EQ(Shrinkwrap_bands(mesh.get(), target.get(), &o), 1);
    // A negative offset must not pull the band into the box: -0.2 asks for the same clearance as
    // 0.
    const double clearance = offset > 0 ? offset : 0.0;
    double moved = 0;
    for (uint32_t k = 0; k < 48; ++k) {
      const D3 a0 = test::Point(start.get(), 2 * k), b0 = test::Point(start.get(), 2 * k + 1);
      const D3 a = test::Point(mesh.get(), 2 * k), b = test::Point(mesh.get(), 2 * k + 1);
      // The vector between the two ends is compared and not just its length: a rung may be shifted
      // as a whole but not turned or stretched.
      const D3 r0 = b0 - a0, r = b - a;
      EXPECT_NEAR(r.x, r0.x, 1e-6);
      EXPECT_NEAR(r.y, r0.y, 1e-6);
      EXPECT_NEAR(r.z, r0.z, 1e-6);
      // The clearance is checked at the middle of the rung.
      const D3 m = (a + b) * 0.5;
      EXPECT_GE(Box_distance(m, -1, 1), clearance - 1e-5) << "rung " << k;
      moved = std::fmax(moved, test::Len(m - (a0 + b0) * 0.5));
    }
    // Needed because a strap left at radius 3 would pass every check above.
    EXPECT_GT(moved, 1.0);  // the loop came in from radius 3
  }
}

TEST(ShrinkwrapBands, RunThroughTheDriverRecomputesNormals) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
  test::Mesh_set(mesh.get(), Ring_strap(24, 3.0f, 0.25f));
  // Same kind of strap as above, but through the driver, which has to pick the band wrap by itself
  // and then refresh the normals.
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.05f, 0, 0, 0, 0), kShrinkwrapDone);
  EXPECT_EQ(mesh->has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&mesh->normals), Geometry_point_count(mesh.get()));
  // The rungs kept their length: a hull wrap would have flattened them onto the faces.
  for (uint32_t k = 0; k < 24; ++k)
    EXPECT_NEAR(test::Len(test::Point(mesh.get(), 2 * k + 1) - test::Point(mesh.get(), 2 * k)), 0.5, 1e-6);
}

class ShrinkwrapBandsRefused : public ::testing::TestWithParam<int> {};

TEST_P(ShrinkwrapBandsRefused, TakesTheHullWrapInstead) {
  test::PolyMesh m;
  switch (GetParam()) {
    case 0: m = Ring_strap(2, 3.0f, 0.25f); break;                // two rungs: not a band
    // A lean of 0.1 on a half length of 0.25 is about 22 degrees.
    case 1: m = Ring_strap(24, 3.0f, 0.25f, 0.1f); break;         // rungs tilted off the loop's normal
    // Neighbouring rungs alternate between +0.05 and -0.05, a step of 0.1 along z.
    default: m = Ring_strap(24, 3.0f, 0.25f, 0.0f, 0.05f); break;  // the loop is not planar
  }
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
  test::Mesh_set(mesh.get(), m);
  const auto before = test::Bits(&mesh->positions);
  ShrinkwrapOptions o;
  ShrinkwrapOptions_init(&o, 3, 0.0f, nullptr, 0);
  // Starts at 1, so the check below proves that the call clears it. The return value 0 alone does
  // not tell "not a band" from "out of memory"; this flag does.
  int32_t no_memory = 1;
  EXPECT_EQ(Shrinkwrap_bands(mesh.get(), target.get(), &o, &no_memory), 0);
  EXPECT_EQ(no_memory, 0);
  // A refusal must leave the mesh as it was, because the hull wrap then starts from these same
  // positions.
  EXPECT_EQ(test::Bits(&mesh->positions), before);
  // The driver then wraps onto the hull: no point ends inside the cube.
  ASSERT_EQ(Shrinkwrap_run(mesh.get(), target.get(), &o), kShrinkwrapDone);
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
    const D3 q = test::Point(mesh.get(), i);
    // With a zero offset the points may lie on the cube's faces, where the depth is 0; the
    // tolerance allows for rounding.
    EXPECT_LE(Box_depth(q), 1e-6) << "point " << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Straps, ShrinkwrapBandsRefused, ::testing::Values(0, 1, 2));

TEST(ShrinkwrapBands, DetectionWalksEveryRingOnce) {
  test::PolyMesh two = Ring_strap(12, 3.0f, 0.25f);
  test::PolyMesh other = Ring_strap(7, 1.0f, 0.1f);
  // Taken before the second ring's points are appended: 12 rungs make 24 points, so the second
  // ring's corner 0 becomes 24. Read later, it would point past the ring.
  const uint32_t base = static_cast<uint32_t>(two.points.size());
  for (const Vec3& p : other.points) two.points.push_back(p);
  for (auto f : other.faces) {
    for (uint32_t& c : f) c += base;
    two.faces.push_back(f);
  }
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), two);
  EdgeTopology* t = Geometry_edge_topology(mesh.get());
  // The neighbour lists are built here, before the topology is handed to the detection.
  ASSERT_TRUE(t && EdgeTopology_vertex_neighbors(t));
  MeshBands b;
  MeshBands_init(&b, mesh.get(), t, nullptr);
  ASSERT_EQ(MeshBands_detect(&b), 1);
  // One more offset than there are bands: the second band's walk runs from 12 up to 19, and 19
  // rungs have 38 end points.
  ASSERT_EQ(b.band_offsets.count, 3u);
  EXPECT_EQ(b.band_offsets.data[1], 12);
  EXPECT_EQ(b.band_offsets.data[2], 19);
  EXPECT_EQ(b.rung_points.count, 38u);
  // Consecutive walk entries share a quad: their lower ends are rail neighbours.
  for (int band = 0; band < 2; ++band) {
    const int lo = b.band_offsets.data[band], hi = b.band_offsets.data[band + 1];
    for (int j = lo; j < hi; ++j) {
      // The last entry is paired with the first, so the closing quad of the ring is checked as
      // well.
      const int r = b.walk.data[j], s = b.walk.data[j + 1 < hi ? j + 1 : lo];
      // Neighbouring rungs differ by 2 in the index of the same end. Across the seam the step is 2
      // * (n - 1), which is 22 for 12 rungs and 12 for 7. An odd step would mean that the ends of
      // one rung had been swapped.
      const int step = std::abs(b.rung_points.data[2 * r] - b.rung_points.data[2 * s]);
      EXPECT_TRUE(step == 2 || step == 2 * (hi - lo - 1)) << "walk " << j;
    }
  }
  MeshBands_free(&b);
  // A plain grid of quads is no band.
  test::Mesh grid;
  test::Mesh_grid(grid.get(), 3, 2, false);
  t = Geometry_edge_topology(grid.get());
  ASSERT_TRUE(t && EdgeTopology_vertex_neighbors(t));
  // The same variable can be set up again because it was freed above; each init here has its own
  // free.
  MeshBands_init(&b, grid.get(), t, nullptr);
  EXPECT_EQ(MeshBands_detect(&b), 0);
  EXPECT_EQ(b.walk.count, 0u);
  MeshBands_free(&b);
}

TEST(ShrinkwrapHull, QuadFlatAboveAHullFaceStaysFlat) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
  // A 4 x 4 grid of quads hovering over the top face and reaching past it.
  test::Mesh_grid(mesh.get(), 4, 4, false);
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
    Vec3 p = VectorArray_get(&mesh->positions, i);
    // A grid coordinate of 4 lands at 4 * 0.6 - 1.2 = 1.2, which is 0.2 beyond the cube's side.
    VectorArray_set(&mesh->positions, i, Vec3{p.x * 0.6f - 1.2f, p.y * 0.6f - 1.2f, 1.5f});
  }
  // The top face is at 1 and the offset is 0.1, so the whole grid has to end at 1.1, including the
  // points past the edge of the face.
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.1f, 0, 0, 0, 0), kShrinkwrapDone);
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i)
    EXPECT_NEAR(VectorArray_get(&mesh->positions, i).z, 1.1f, 1e-6f) << "point " << i;
}

TEST(ShrinkwrapHull, NegativeOffsetActsAsZero) {
  test::Mesh a, b, target;
  test::Mesh_set(target.get(), test::Torus(24, 12, 1.5, 0.4));
  // Two equal spheres, because each run changes its mesh in place. The target is shared, and the
  // results must agree bit for bit and not merely closely.
  test::Mesh_uv_sphere(a.get(), 8, 12, 3.0f);
  test::Mesh_uv_sphere(b.get(), 8, 12, 3.0f);
  ASSERT_EQ(Shrinkwrap_apply(a.get(), target.get(), 3, -0.3f, 0, 0, 0, 0), kShrinkwrapDone);
  ASSERT_EQ(Shrinkwrap_apply(b.get(), target.get(), 3, 0.0f, 0, 0, 0, 0), kShrinkwrapDone);
  EXPECT_EQ(test::Bits(&a->positions), test::Bits(&b->positions));
}

TEST(ShrinkwrapHull, OnePointPastTheLimitRestoresEveryPosition) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
  test::Mesh_uv_sphere(mesh.get(), 8, 12, 1.2f);
  // One point far out: it alone travels more than 1.
  Vec3 p = VectorArray_get(&mesh->positions, 5);
  // This puts the point 3.6 from the centre. The cube reaches no further than its corners at about
  // 1.73, so the point has to travel at least 1.87, over the limit of 1.
  VectorArray_set(&mesh->positions, 5, Vec3_scale(p, 3.0f));
  const auto before = test::Bits(&mesh->positions);
  // Cleared so that the checks below show the normals being computed even though the wrap itself
  // is undone.
  mesh->has_normals = 0;
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.0f, 0, 0, 0, 1.0f), kShrinkwrapDone);
  // One point over the limit cancels the move for the whole mesh; it is not left behind alone
  // while the others wrap.
  EXPECT_EQ(test::Bits(&mesh->positions), before);
  EXPECT_EQ(mesh->has_normals, 1u);
  ASSERT_EQ(VectorArray_length(&mesh->normals), Geometry_point_count(mesh.get()));
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i)
    EXPECT_NEAR(Vec3_length(VectorArray_get(&mesh->normals, i)), 1.0f, 1e-5f);
  // Without that point the same limit lets the wrap through.
  VectorArray_set(&mesh->positions, 5, p);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.0f, 0, 0, 0, 1.0f), kShrinkwrapDone);
  EXPECT_NE(test::Bits(&mesh->positions), before);
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i)
    EXPECT_LE(Box_depth(test::Point(mesh.get(), i)), 1e-6) << "point " << i;
}

TEST(ShrinkwrapHull, PointsWithoutFacesNeverMove) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
  test::PolyMesh p;
  // The last point lies inside the cube and still must not be pushed out: without faces the hull
  // wrap has nothing to move, and the run counts as done.
  p.points = {{3, 0, 0}, {0, 3, 0}, {0, 0, -4}, {0.1f, 0.2f, 0.3f}};
  test::Mesh_set(mesh.get(), p);
  const auto before = test::Bits(&mesh->positions);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.1f, 0, 0, 0, 0), kShrinkwrapDone);
  EXPECT_EQ(test::Bits(&mesh->positions), before);
}

TEST(ShrinkwrapHull, SecondCallReusesTheHullAndAMovedTargetRebuildsIt) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::Torus(24, 12, 1.5, 0.4));
  test::Mesh_uv_sphere(mesh.get(), 8, 12, 3.0f);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.0f, 0, 0, 0, 0), kShrinkwrapDone);
  Geometry* hull = target->hull;
  ASSERT_NE(hull, nullptr);
  const uint64_t key = target->hull_position_key;
  // The key is the hash of the target's positions, which is how a later call can tell whether the
  // hull still fits them.
  EXPECT_EQ(key, Geometry_position_hash(target.get()));
  // The mesh was wrapped by the first call, so it is rebuilt to give each run the same input.
  test::Mesh_uv_sphere(mesh.get(), 8, 12, 3.0f);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.0f, 0, 0, 0, 0), kShrinkwrapDone);
  // The same pointer and the same key together show that no second hull was built.
  EXPECT_EQ(target->hull, hull);
  EXPECT_EQ(target->hull_position_key, key);
  VectorArray_translate(&target->positions, Vec3{0, 0, 0.5f});
  // After this the old hull pointer must not be followed. It is not compared either, as a new hull
  // could be allocated at the same address; the key is what has to differ.
  Geometry_release_caches(target.get());
  test::Mesh_uv_sphere(mesh.get(), 8, 12, 3.0f);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.0f, 0, 0, 0, 0), kShrinkwrapDone);
  ASSERT_NE(target->hull, nullptr);
  EXPECT_NE(target->hull_position_key, key);
  Vec3 lo, hi;
  VectorArray_bounds(&target->hull->positions, &lo, &hi);
  // The tube's radius is 0.4, so the top of the moved torus is at 0.4 + 0.5 = 0.9. The second
  // move, below, takes it to 1.4.
  EXPECT_NEAR(hi.z, 0.9f, 1e-5f);
  // Without a release the stale key alone forces the rebuild.
  VectorArray_translate(&target->positions, Vec3{0, 0, 0.5f});
  test::Mesh_uv_sphere(mesh.get(), 8, 12, 3.0f);
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, 0.0f, 0, 0, 0, 0), kShrinkwrapDone);
  VectorArray_bounds(&target->hull->positions, &lo, &hi);
  EXPECT_NEAR(hi.z, 1.4f, 1e-5f);
}

#if defined(BRIM_TEST_CGAL)
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<K::Point_3>;

// Checks the wrap against a hull computed independently from the same target points, so an error
// in the library's own hull cannot hide itself.
TEST(ShrinkwrapHullCgal, NoPointEndsInsideTheHull) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::Torus(32, 16, 1.5, 0.4));
  test::Mesh_uv_sphere(mesh.get(), 16, 24, 2.5f);
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
    Vec3 p = VectorArray_get(&mesh->positions, i);
    // The half axes become 1.25, 3.0 and 0.75. The torus reaches 1.9 sideways and 0.4 up, so some
    // points start inside its hull and others outside.
    VectorArray_set(&mesh->positions, i, Vec3{p.x * 0.5f, p.y * 1.2f, p.z * 0.3f});
  }
  const float offset = 0.05f;
  ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 3, offset, 0, 0, 0, 0), kShrinkwrapDone);
  std::vector<K::Point_3> pts;
  for (uint64_t i = 0; i < Geometry_point_count(target.get()); ++i) {
    const Vec3 p = VectorArray_get(&target->positions, i);
    pts.emplace_back(p.x, p.y, p.z);
  }
  Surface hull;
  CGAL::convex_hull_3(pts.begin(), pts.end(), hull);
  // Both this object and the tree below refer to the hull instead of copying it, so the hull must
  // stay alive and unchanged while they are used.
  const CGAL::Side_of_triangle_mesh<Surface, K> side(hull);
  using Primitive = CGAL::AABB_face_graph_triangle_primitive<Surface>;
  CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>> tree(faces(hull).first, faces(hull).second, hull);
  const double diag = test::Diagonal(target.get());
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
    const Vec3 p = VectorArray_get(&mesh->positions, i);
    const K::Point_3 q(p.x, p.y, p.z);
    // This check is needed next to the distance below, which has no sign: a point 0.05 deep inside
    // the hull would pass that one.
    EXPECT_NE(side(q), CGAL::ON_BOUNDED_SIDE) << "point " << i;
    // Held off by the offset, give or take the hull's float rounding.
    EXPECT_GE(std::sqrt(tree.squared_distance(q)), offset - 1e-5 * diag) << "point " << i;
  }
}
#endif

}  // namespace
}  // namespace brim
