// The primitive exports: one table of point, face and corner counts taken
// from each shape's construction (export clamps included), then the export
// checks of the array-taking exports.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "api/api_geometry_frame.h"
#include "api/shapeforge.h"

namespace {

// Builds meshes through the C exports and checks them in two ways: a parameterised table of
// expected counts, then single tests that look inside the mesh. Owned collects the input arrays a
// row or test makes and releases them when it leaves scope. Count_rows pairs a builder with its
// counts; PrimitiveCounts runs that builder with a fresh Owned, compares the exported counts, then
// walks the mesh from Api_mesh for index ranges and channel lengths. Mesh handles are given back
// with Duvezaz_uravovu_didoradu while the input arrays are still alive.
struct Owned {
  std::vector<VectorArray*> vecs;
  std::vector<IntArray*> ints;
  ~Owned() {
    for (auto* v : vecs) Vevuvez_release_vector_array(v);
    for (auto* i : ints) Vevuvez_release_int_array(i);
  }
  VectorArray* vec(std::vector<float> xyz) {
    vecs.push_back(Vevuvez_VectorArray_from_xyz(xyz.data(), xyz.size() / 3));
    return vecs.back();
  }
  IntArray* ints_of(std::vector<int32_t> v) {
    ints.push_back(Vevuvez_IntArray_from_buffer(v.data(), v.size()));
    return ints.back();
  }
};

// A unit cube as six quads over eight points.
const std::vector<float> kCubePoints = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
// Four corners a face, wound so that the right-hand normal points out of the cube: 0, 3, 2, 1
// turns from +y to +x, which gives -z for the bottom. The face boundaries are not stored here, so
// a caller has to pass offsets 0, 4, ... 24 with it.
const std::vector<int32_t> kCubeFaces = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};

constexpr int32_t kMax = INT32_MAX;

// One row of the table. The name becomes the test's suffix, so it must be unique and hold only
// letters, digits and underscores.
struct CountRow {
  std::string name;
  // Takes the Owned of the running test, so input arrays made inside the lambda outlive the call
  // and are still released.
  std::function<Geometry*(Owned&)> make;
  uint64_t points, faces, corners;
};

// Only lambdas are stored here, so no mesh is built until a row's test runs. Worked example,
// "capsule" with n = 8, B = 2, Q = 4, K = 3: n(B + 1 + 2K) + 2 = 74 points, 2n = 16 pole triangles
// plus n(B + 2K) = 64 quads, hence 48 + 256 = 304 corners. The clamped capsule follows the same
// formula with n = 3, B = 1, K = 1: 14 points, 15 faces, 54 corners.
std::vector<CountRow> Count_rows() {
  // n segments, B bands, Q cap rings, K = Q - 1: see each shape's build.
  return {
      {"bounds", [](Owned&) { return Vevuvez_Geometry_create_bounds(-1, -2, -3, 1, 2, 3); }, 8, 6, 24},
      {"capsule", [](Owned&) { return Vevuvez_Geometry_create_capsule(1, 3, 8, 2, 4); }, 8 * (2 + 1 + 6) + 2,
       2 * 8 + 8 * 8, 6 * 8 + 4 * 8 * 8},
      {"capsule_clamped", [](Owned&) { return Vevuvez_Geometry_create_capsule(1, 3, 1, 0, 0); }, 3 * (1 + 1 + 2) + 2,
       2 * 3 + 3 * 3, 6 * 3 + 4 * 3 * 3},
      {"cone", [](Owned&) { return Vevuvez_Geometry_create_cone(1, 2, 8, 3); }, 26, 8 * 2 + 16, 4 * 8 * 2 + 48},
      {"cone_one_ring", [](Owned&) { return Vevuvez_Geometry_create_cone(1, 2, 5, 0); }, 7, 10, 30},
      {"cube_clamped", [](Owned&) { return Vevuvez_Geometry_create_cube(1, 1, 1, 0, -2, 1); }, 8, 6, 24},
      {"cube_2x1x1", [](Owned&) { return Vevuvez_Geometry_create_cube(2, 1, 1, 2, 1, 1); }, 12, 10, 40},
      {"cylinder_open", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, 8, 2, 0, 3, 0); }, 24, 16, 64},
      {"cylinder_simple_caps", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, 8, 2, 1, 0, 0); }, 24, 18,
       80},
      {"cylinder_ringed_caps", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, 8, 2, 1, 3, 0); },
       24 + 2 + 2 * 2 * 8, 16 + 2 * 8 * 3, 64 + 2 * 8 * 11},
      {"tube_open", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, 8, 2, 0, 0, 0.5f); }, 48, 32, 128},
      {"tube_simple_caps", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, 8, 2, 1, 0, 0.5f); }, 48, 36,
       128 + 40},
      {"tube_ringed_caps", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, 8, 2, 1, 3, 0.5f); },
       48 + 2 * 8 * 2, 32 + 2 * 8 * 3, 128 + 8 * 8 * 3},
      {"disk_clamped", [](Owned&) { return Vevuvez_Geometry_create_disk(1, 2); }, 4, 3, 9},
      {"icosahedron", [](Owned&) { return Vevuvez_Geometry_create_icosahedron(1); }, 60, 20, 60},
      {"octahedron", [](Owned&) { return Vevuvez_Geometry_create_octahedron(1); }, 24, 8, 24},
      {"tetrahedron", [](Owned&) { return Vevuvez_Geometry_create_tetrahedron(1); }, 12, 4, 12},
      {"plane_clamped", [](Owned&) { return Vevuvez_Geometry_create_plane(2, 2, 0, 3); }, 8, 3, 12},
      {"polygon", [](Owned& o) { return Vevuvez_Geometry_create_polygon(o.vec({0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1})); },
       4, 1, 4},
      {"polygon_two_points", [](Owned& o) { return Vevuvez_Geometry_create_polygon(o.vec({0, 0, 0, 1, 0, 0})); }, 0,
       0, 0},
      {"regular_polygon_2", [](Owned&) { return Vevuvez_Geometry_create_regular_polygon(1, 2); }, 3, 1, 3},
      {"regular_polygon_10000", [](Owned&) { return Vevuvez_Geometry_create_regular_polygon(1, 10000); }, 4096, 1,
       4096},
      {"polyhedron_cube",
       [](Owned& o) {
         // Seven offsets bound six faces. The result has 24 points and not 8, because a polyhedron
         // gives each face corner its own point.
         return Vevuvez_Geometry_create_polyhedron(o.vec(kCubePoints), o.ints_of({0, 4, 8, 12, 16, 20, 24}),
                                                   o.ints_of(kCubeFaces), 2);
       },
       24, 6, 24},
      // A two-corner face and a face naming point 8 of 8 are dropped.
      {"polyhedron_skips_bad_faces",
       [](Owned& o) {
         // The offsets cut faces of 4, 2, 3 and 3 corners. The second is too short and the third
         // names point 8, so the first and last remain with 4 + 3 = 7 corners and as many points.
         return Vevuvez_Geometry_create_polyhedron(o.vec(kCubePoints), o.ints_of({0, 4, 6, 9, 12}),
                                                   o.ints_of({0, 3, 2, 1, 4, 5, 4, 5, 8, 0, 1, 2}), 1);
       },
       7, 2, 7},
      {"polyhedron_offsets_past_corners",
       [](Owned& o) {
         // The first face takes corners 0 to 2. The second would run from 3 to 40 with just four
         // corners supplied, so it is dropped and the first one survives.
         return Vevuvez_Geometry_create_polyhedron(o.vec(kCubePoints), o.ints_of({0, 3, 40}), o.ints_of({0, 1, 2, 3}),
                                                   1);
       },
       3, 1, 3},
      {"sphere", [](Owned&) { return Vevuvez_Geometry_create_sphere(1, 8, 16); }, 7 * 16 + 2, 16 * 6 + 32,
       4 * 16 * 6 + 6 * 16},
      {"sphere_rings_2", [](Owned&) { return Vevuvez_Geometry_create_sphere(1, 2, 3); }, 5, 6, 18},
      {"sphere_rings_1", [](Owned&) { return Vevuvez_Geometry_create_sphere(1, 1, 8); }, 2, 0, 0},
      {"sphere_quad_1", [](Owned&) { return Vevuvez_Geometry_create_sphere_quad(1, 1); }, 8, 6, 24},
      {"sphere_quad_2", [](Owned&) { return Vevuvez_Geometry_create_sphere_quad(1, 2); }, 26, 24, 96},
      {"torus_clamped", [](Owned&) { return Vevuvez_Geometry_create_torus(2, 0.5f, 8, 2); }, 24, 24, 96},
      // Counts whose mesh the 32-bit indices cannot hold give the empty
      // mesh; their products overflow 64 bits on the way when all are huge.
      {"capsule_huge", [](Owned&) { return Vevuvez_Geometry_create_capsule(1, 3, kMax, kMax, kMax); }, 0, 0, 0},
      {"capsule_huge_segments", [](Owned&) { return Vevuvez_Geometry_create_capsule(1, 3, kMax, 1, 2); }, 0, 0, 0},
      {"cone_huge", [](Owned&) { return Vevuvez_Geometry_create_cone(1, 2, kMax, kMax); }, 0, 0, 0},
      {"cube_huge", [](Owned&) { return Vevuvez_Geometry_create_cube(1, 1, 1, kMax, kMax, kMax); }, 0, 0, 0},
      {"cube_huge_x", [](Owned&) { return Vevuvez_Geometry_create_cube(1, 1, 1, kMax, 1, 1); }, 0, 0, 0},
      {"cylinder_huge", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, kMax, kMax, 1, kMax, 0); }, 0, 0,
       0},
      {"cylinder_huge_simple_caps",
       [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, kMax, kMax, 1, 0, 0); }, 0, 0, 0},
      {"tube_huge", [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, kMax, kMax, 1, kMax, 0.5f); }, 0, 0,
       0},
      {"tube_huge_simple_caps",
       [](Owned&) { return Vevuvez_Geometry_create_cylinder(1, 2, kMax, kMax, 1, 0, 0.5f); }, 0, 0, 0},
      {"disk_huge", [](Owned&) { return Vevuvez_Geometry_create_disk(1, kMax); }, 0, 0, 0},
      {"plane_huge", [](Owned&) { return Vevuvez_Geometry_create_plane(1, 1, kMax, kMax); }, 0, 0, 0},
      {"plane_huge_x", [](Owned&) { return Vevuvez_Geometry_create_plane(1, 1, kMax, 1); }, 0, 0, 0},
      {"sphere_huge", [](Owned&) { return Vevuvez_Geometry_create_sphere(1, kMax, kMax); }, 0, 0, 0},
      {"sphere_huge_segments", [](Owned&) { return Vevuvez_Geometry_create_sphere(1, 3, kMax); }, 0, 0, 0},
      {"sphere_huge_one_ring", [](Owned&) { return Vevuvez_Geometry_create_sphere(1, 1, kMax); }, 2, 0, 0},
      {"sphere_quad_huge", [](Owned&) { return Vevuvez_Geometry_create_sphere_quad(1, kMax); }, 0, 0, 0},
      {"torus_huge", [](Owned&) { return Vevuvez_Geometry_create_torus(2, 0.5f, kMax, kMax); }, 0, 0, 0},
      {"torus_huge_ring", [](Owned&) { return Vevuvez_Geometry_create_torus(2, 0.5f, kMax, 3); }, 0, 0, 0},
      {"regular_polygon_huge", [](Owned&) { return Vevuvez_Geometry_create_regular_polygon(1, kMax); }, 4096, 1,
       4096},
      {"from_arrays",
       [](Owned& o) {
         // Points stay shared here, unlike in the polyhedron rows: 8 in, 8 out. The four null
         // arguments are the optional normals, UVs, colors and corner flags.
         return Vevuvez_Geometry_from_arrays(o.vec(kCubePoints), o.ints_of({0, 4, 8}),
                                             o.ints_of({0, 3, 2, 1, 4, 5, 6, 7}), nullptr, nullptr, nullptr, nullptr);
       },
       8, 2, 8},
  };
}

class PrimitiveCounts : public ::testing::TestWithParam<CountRow> {};

// Compares the three counts first, then checks that the mesh is consistent in itself, which the
// counts alone would not show.
TEST_P(PrimitiveCounts, MatchTheConstruction) {
  // Declared before the mesh so that the input arrays are released at the end of the test, after
  // the mesh handle.
  Owned owned;
  Geometry* g = GetParam().make(owned);
  // Rows that expect 0, 0, 0 still need a live handle: a refused size is an empty mesh, not a null
  // pointer.
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_point_count(g), GetParam().points);
  EXPECT_EQ(Vevuvez_Geometry_face_count(g), GetParam().faces);
  EXPECT_EQ(Vevuvez_Geometry_corner_count(g), GetParam().corners);
  // Every corner names an existing point and channels fit a domain.
  const brim::Geometry* m = brim::Api_mesh(g);
  // The cast turns a negative index into a huge one, -1 into 4294967295, so a single comparison
  // covers both ends of the range. An empty mesh skips the loop.
  for (uint64_t c = 0; c < m->corner_points.count; ++c)
    ASSERT_LT(static_cast<uint32_t>(m->corner_points.data[c]), m->positions.count);
  // An absent channel enters the list as null and is passed over. A present one must have one
  // entry per point or one per corner.
  for (const auto* ch : {m->has_normals ? &m->normals : nullptr, m->has_uvs ? &m->uvs : nullptr}) {
    if (ch) {
      EXPECT_TRUE(ch->count == m->positions.count || ch->count == m->corner_points.count);
    }
  }
  // Zero flags means the mesh carries none; otherwise there must be exactly one per corner.
  if (m->corner_flags.count) {
    EXPECT_EQ(m->corner_flags.count, m->corner_points.count);
  }
  Duvezaz_uravovu_didoradu(g);
}

INSTANTIATE_TEST_SUITE_P(Primitives, PrimitiveCounts, ::testing::ValuesIn(Count_rows()),
                         [](const auto& info) { return info.param.name; });

TEST(PrimitiveExports, OneByOneBoxHasEveryCornerHardAndUnitUvs) {
  Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1);
  const brim::Geometry* m = brim::Api_mesh(g);
  // Six quads of four corners. This must stop the test on a mismatch, since the loop below reads
  // 24 flags without asking for the count again.
  ASSERT_EQ(m->corner_flags.count, 24u);
  for (uint64_t c = 0; c < 24; ++c) {
    EXPECT_EQ(m->corner_flags.data[c], 1);
    // Read by corner and not by point, because a box point is shared by three faces and can need a
    // different UV in each. Exact comparison works as 0 and 1 have no rounding.
    const brim::Vec3 uv = brim::VectorArray_get(&m->uvs, c);
    EXPECT_TRUE((uv.x == 0 || uv.x == 1) && (uv.y == 0 || uv.y == 1));
  }
  Duvezaz_uravovu_didoradu(g);
}

TEST(PrimitiveExports, HollowCylinderSimpleCapsSplitAtHalfTheSegments) {
  Geometry* g = Vevuvez_Geometry_create_cylinder(1, 1, 5, 1, 1, 0, 0.5f);
  const brim::Geometry* m = brim::Api_mesh(g);
  // The offsets hold one entry more than there are faces, the last being the corner total.
  const uint64_t f = m->face_offsets.count - 1;
  // Five outer and five inner side quads, then two faces for each of the two caps. The cap faces
  // come last, so f - 4 is the first of them.
  ASSERT_EQ(f, 2u * 5 + 4);
  const int32_t* o = m->face_offsets.data;
  // Five segments split at 5 / 2 = 2. A half over two segments has 3 outer and 3 inner points, 6
  // corners; the other half spans three segments and has 4 + 4 = 8.
  EXPECT_EQ(o[f - 3] - o[f - 4], 6);  // segments 0..2
  EXPECT_EQ(o[f - 2] - o[f - 3], 8);  // segments 2..5
  Duvezaz_uravovu_didoradu(g);
}

TEST(PrimitiveExports, InnerRadiusAtLeastTheRadiusIsPulledInside) {
  // The inner radius 2 exceeds the outer radius 1, and the expected result is 0.999 of the outer
  // one, so the wall keeps some thickness.
  Geometry* g = Vevuvez_Geometry_create_cylinder(1, 1, 8, 1, 0, 0, 2.0f);
  const brim::Geometry* m = brim::Api_mesh(g);
  // One band has two rings of 8 points, so the outer wall fills indices 0 to 15 and the inner wall
  // starts at 16.
  const brim::Vec3 p = brim::VectorArray_get(&m->positions, 2 * 8);  // first inner point, angle 0
  EXPECT_FLOAT_EQ(p.x, 0.999f);
  Duvezaz_uravovu_didoradu(g);
}

TEST(PrimitiveExports, RegularPolygonFacesUpWithFullUvSpan) {
  Geometry* g = Vevuvez_Geometry_create_regular_polygon(2, 6);
  const brim::Geometry* m = brim::Api_mesh(g);
  ASSERT_TRUE(m->has_normals && m->has_uvs);
  // Each low starts at the top of the range and each high at the bottom, so the first UV replaces
  // them as needed. A UV outside 0..1 would also fail, by pushing a bound past 0 or 1.
  float lo_u = 1, hi_u = 0, lo_v = 1, hi_v = 0;
  for (uint64_t i = 0; i < m->positions.count; ++i) {
    const brim::Vec3 n = brim::VectorArray_get(&m->normals, i), uv = brim::VectorArray_get(&m->uvs, i);
    EXPECT_NEAR(n.y, 1.0f, 1e-6f);
    lo_u = std::min(lo_u, uv.x), hi_u = std::max(hi_u, uv.x), lo_v = std::min(lo_v, uv.y), hi_v = std::max(hi_v, uv.y);
  }
  EXPECT_EQ(lo_u, 0);
  EXPECT_EQ(hi_u, 1);
  EXPECT_EQ(lo_v, 0);
  EXPECT_EQ(hi_v, 1);
  // The first point lies at angle 0, on the x axis at the full radius.
  EXPECT_FLOAT_EQ(brim::VectorArray_get(&m->positions, 0).x, 2.0f);
  Duvezaz_uravovu_didoradu(g);
}

// Inconsistent arrays give an empty mesh in a live handle, never NULL.
TEST(PrimitiveExports, FromArraysRefusesInconsistentFaces) {
  // One inconsistent input; the text in why is printed when its row fails.
  struct Bad {
    const char* why;
    std::vector<int32_t> offsets, corners;
  };
  // Each row breaks one rule and keeps the others where it can, so a failure points at one check.
  // In the first, the last offset 5 does match the five corners and only the step from 3 to 2 is
  // wrong. In the third, index 8 is the first value past the 8 cube points.
  const Bad rows[] = {
      {"offsets decrease", {0, 3, 2, 5}, {0, 1, 2, 3, 4}},
      {"last offset is not the corner count", {0, 3}, {0, 1, 2, 3}},
      {"index equal to the point count", {0, 3}, {0, 1, 8}},
      {"negative index", {0, 3}, {0, -1, 2}},
      {"offsets not from 0", {1, 3}, {0, 1, 2}},
      {"no offsets", {}, {0, 1, 2}},
  };
  for (const Bad& b : rows) {
    // Made anew per row, so the arrays of one row are released before the next begins.
    Owned o;
    Geometry* g = Vevuvez_Geometry_from_arrays(o.vec(kCubePoints), o.ints_of(b.offsets), o.ints_of(b.corners),
                                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(g, nullptr) << b.why;
    // The 8 supplied points are dropped as well, not just the faces.
    EXPECT_EQ(Vevuvez_Geometry_point_count(g), 0u) << b.why;
    EXPECT_EQ(Vevuvez_Geometry_face_count(g), 0u) << b.why;
    Duvezaz_uravovu_didoradu(g);
  }
}

TEST(PrimitiveExports, FromArraysKeepsChannelsOnlyAtTheirDomainLength) {
  Owned o;
  // Three floats make one entry, so these are 8 entries, matching the point count, and 3 entries,
  // matching neither the 8 points nor the 4 corners.
  std::vector<float> eight(24, 0.5f), three(9, 0.5f);
  // The normals have 3 entries and the flags 3 for 4 corners, so both are left out while the mesh,
  // its UVs and its colors are kept. A wrong channel length does not refuse the whole mesh.
  Geometry* g = Vevuvez_Geometry_from_arrays(o.vec(kCubePoints), o.ints_of({0, 4}), o.ints_of({0, 3, 2, 1}),
                                             o.vec(three), o.vec(eight), o.vec(eight), o.ints_of({1, 0, 1}));
  const brim::Geometry* m = brim::Api_mesh(g);
  EXPECT_FALSE(m->has_normals);
  EXPECT_TRUE(m->has_uvs);
  EXPECT_TRUE(m->has_colors);
  EXPECT_EQ(m->corner_flags.count, 0u);
  Duvezaz_uravovu_didoradu(g);
  // Same face with four flags for its four corners, which is the length that is kept.
  g = Vevuvez_Geometry_from_arrays(o.vec(kCubePoints), o.ints_of({0, 4}), o.ints_of({0, 3, 2, 1}), nullptr, nullptr,
                                   nullptr, o.ints_of({1, 0, 1, 0}));
  EXPECT_EQ(brim::Api_mesh(g)->corner_flags.count, 4u);
  Duvezaz_uravovu_didoradu(g);
}

}  // namespace
