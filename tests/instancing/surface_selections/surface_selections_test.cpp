// The ray and inside selections: the cube cases, directions of the wrong
// length, meshes without faces, disabled instances, CGAL's side-of-mesh
// test as the inside oracle, a brute-force ray-triangle scan as the ray
// oracle, and equal results at one worker and many.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/surface_selections/surface_selections.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

#if defined(BRIM_TEST_CGAL)
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

using List = test::IntList;

void Place(Instancing* inst, std::vector<Vec3> positions) {
  Instancing_resize(inst, positions.size());
  for (uint64_t i = 0; i < positions.size(); ++i) VectorArray_set(&inst->points.positions, i, positions[i]);
}

std::vector<int32_t> Ray(const Instancing* inst, const Geometry* g, const VectorArray* dirs, Vec3 d, int32_t invert) {
  List out;
  EXPECT_EQ(Instancing_select_by_raycast(inst, g, dirs, d, invert, &out.a), 1);
  return out.values();
}

std::vector<int32_t> Inside(const Instancing* inst, Geometry* g, float max_distance, int32_t inside, int32_t invert) {
  List out;
  EXPECT_EQ(Instancing_select_inside_geometry(inst, g, max_distance, inside, invert, &out.a), 1);
  return out.values();
}

using Ids = std::vector<int32_t>;

TEST(RaySelection, CubeCases) {
  Mesh cube;
  test::Mesh_set(cube.get(), test::PolyMesh_cube(-0.5f, 0.5f));
  TestSet s;
  Place(s.get(), {{0, -5, 0}, {0, 5, 0}, {3, -5, 0}});
  test::Disable(s.get(), {0});  // classified like the others
  struct Case {
    const char* name;
    Vec3 d;
    int32_t invert;
    Ids want;
  } cases[] = {
      {"up", {0, 1, 0}, 0, {0}},
      {"down", {0, -1, 0}, 0, {1}},
      {"unnormalised", {0, -7, 0}, 0, {1}},
      {"zero means up", {0, 0, 0}, 0, {0}},
      {"inverted", {0, 1, 0}, 1, {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ray(s.get(), cube.get(), nullptr, c.d, c.invert), c.want) << c.name;
}

TEST(RaySelection, OwnDirectionsOnlyWhenOnePerInstance) {
  Mesh cube;
  test::Mesh_set(cube.get(), test::PolyMesh_cube(-0.5f, 0.5f));
  TestSet s;
  Place(s.get(), {{0, -5, 0}, {0, 5, 0}, {-4, 0, 0}});
  VectorArray dirs;
  VectorArray_init(&dirs);
  VectorArray_push(&dirs, Vec3{0, -1, 0});
  VectorArray_push(&dirs, Vec3{0, -3, 0});
  VectorArray_push(&dirs, Vec3{2, 0, 0});
  EXPECT_EQ(Ray(s.get(), cube.get(), &dirs, Vec3{0, 1, 0}, 0), (Ids{1, 2}));
  // A zero direction of its own is cast as it is (what it hits is the ray
  // query's business); the others keep theirs.
  VectorArray_set(&dirs, 2, Vec3{0, 0, 0});
  const Ids with_zero = Ray(s.get(), cube.get(), &dirs, Vec3{0, 1, 0}, 0);
  ASSERT_FALSE(with_zero.empty());
  EXPECT_EQ(with_zero[0], 1);
  VectorArray_truncate(&dirs, 2);  // wrong length: the fixed direction for all
  EXPECT_EQ(Ray(s.get(), cube.get(), &dirs, Vec3{0, 1, 0}, 0), (Ids{0}));
  VectorArray_free(&dirs);
}

TEST(SurfaceSelections, MeshWithoutFacesSelectsNothing) {
  Mesh empty;
  TestSet s;
  Place(s.get(), {{0, 0, 0}, {1, 1, 1}});
  EXPECT_EQ(Ray(s.get(), empty.get(), nullptr, Vec3{0, 1, 0}, 0), Ids{});
  EXPECT_EQ(Ray(s.get(), empty.get(), nullptr, Vec3{0, 1, 0}, 1), (Ids{0, 1}));
  EXPECT_EQ(Inside(s.get(), empty.get(), 0.0f, 1, 0), Ids{});
  EXPECT_EQ(Inside(s.get(), empty.get(), 0.0f, 1, 1), (Ids{0, 1}));
}

TEST(SurfaceSelections, NullArgumentsAndInvalidSetsFail) {
  Mesh cube;
  test::Mesh_set(cube.get(), test::PolyMesh_cube(-0.5f, 0.5f));
  TestSet s;
  Place(s.get(), {{0, 0, 0}});
  List out;
  EXPECT_EQ(Instancing_select_by_raycast(s.get(), cube.get(), nullptr, Vec3{0, 1, 0}, 0, nullptr), 0);
  EXPECT_EQ(Instancing_select_inside_geometry(s.get(), nullptr, 0.0f, 1, 0, &out.a), 0);
  s->source_index.count = 0;
  EXPECT_EQ(Instancing_select_by_raycast(s.get(), cube.get(), nullptr, Vec3{0, 1, 0}, 0, &out.a), 0);
  EXPECT_EQ(Instancing_select_inside_geometry(s.get(), cube.get(), 0.0f, 1, 0, &out.a), 0);
  s->source_index.count = 1;
}

TEST(InsideSelection, CubeCases) {
  Mesh cube;
  test::Mesh_set(cube.get(), test::PolyMesh_cube(-0.5f, 0.5f));
  TestSet s;
  Place(s.get(), {{0, 0, 0}, {3, 0, 0}});
  test::Disable(s.get(), {0});
  EXPECT_EQ(Inside(s.get(), cube.get(), 0.0f, 1, 0), (Ids{0}));
  EXPECT_EQ(Inside(s.get(), cube.get(), 0.0f, 0, 0), (Ids{1}));
  EXPECT_EQ(Inside(s.get(), cube.get(), 0.0f, 1, 1), Inside(s.get(), cube.get(), 0.0f, 0, 0));
  // A ray cut short before it leaves the cube sees no crossing.
  EXPECT_EQ(Inside(s.get(), cube.get(), 0.1f, 1, 0), Ids{});
  EXPECT_EQ(Inside(s.get(), cube.get(), NAN, 1, 0), (Ids{0}));
}

// Random points of the box [-2.5, 2.5]^3.
std::vector<Vec3> RandomPoints(uint64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2.5f, 2.5f);
  std::vector<Vec3> out(n);
  for (Vec3& v : out) v = Vec3{u(rng), u(rng), u(rng)};
  return out;
}

// A closed test mesh: a UV sphere of radius 2 in triangles.
void Blob(Geometry* g) { test::Mesh_set(g, test::TriMesh_uv_sphere(16, 32, 2.0)); }

#if defined(BRIM_TEST_CGAL)
TEST(InsideSelection, AgreesWithCgalSideOfTriangleMesh) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  using SM = CGAL::Surface_mesh<K::Point_3>;
  Mesh m;
  Blob(m.get());
  SM sm;
  std::vector<SM::Vertex_index> vs;
  for (uint64_t i = 0; i < VectorArray_length(&m->positions); ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    vs.push_back(sm.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  for (uint64_t f = 0; f + 1 < m->face_offsets.count; ++f) {
    const int32_t* c = m->corner_points.data + m->face_offsets.data[f];
    ASSERT_EQ(m->face_offsets.data[f + 1] - m->face_offsets.data[f], 3);
    ASSERT_NE(sm.add_face(vs[c[0]], vs[c[1]], vs[c[2]]), SM::null_face());
  }
  CGAL::Side_of_triangle_mesh<SM, K> side(sm);
  const std::vector<Vec3> pts = RandomPoints(4000, 5);
  TestSet s;
  Place(s.get(), pts);
  Ids want;
  for (uint64_t i = 0; i < pts.size(); ++i) {
    const K::Point_3 q(pts[i].x, pts[i].y, pts[i].z);
    const CGAL::Bounded_side b = side(q);
    if (b == CGAL::ON_BOUNDARY) continue;
    // Points within 1e-3 of the surface may fall either way.
    const double r = std::sqrt(CGAL::to_double(CGAL::squared_distance(q, K::Point_3(0, 0, 0))));
    if (std::fabs(r - 2.0) < 0.05) continue;
    if (b == CGAL::ON_BOUNDED_SIDE) want.push_back(static_cast<int32_t>(i));
  }
  Ids got = Inside(s.get(), m.get(), 0.0f, 1, 0);
  // Drop the points CGAL was not asked about.
  Ids kept;
  for (int32_t i : got) {
    const Vec3 p = pts[i];
    const double r = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    if (std::fabs(r - 2.0) >= 0.05) kept.push_back(i);
  }
  EXPECT_GT(want.size(), 500u);
  EXPECT_EQ(kept, want);
}
#endif

// First hit of o + t d, t >= 0, over every triangle, Moller-Trumbore in
// double; true when any triangle is hit.
bool BruteHit(const Geometry* g, Vec3 o, Vec3 d) {
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    double u, v, t;
    if (!test::Fixture_ray_face(g, f, o, d, &u, &v, &t)) continue;
    if (u >= 0 && v >= 0 && u + v <= 1 && t >= 0) return true;
  }
  return false;
}

TEST(RaySelection, WorkerCountEqualsABruteForceScan) {
  Mesh m;
  Blob(m.get());
  const std::vector<Vec3> pts = RandomPoints(3000, 9);
  TestSet s;
  Place(s.get(), pts);
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 1.0f);
  VectorArray dirs;
  VectorArray_init(&dirs);
  for (uint64_t i = 0; i < pts.size(); ++i) VectorArray_push(&dirs, Vec3{g(rng), g(rng), g(rng)});
  // Points inside always hit; the outside ones decide the test.
  const int32_t old = Parallel_set_serial(1);
  const Ids serial = Ray(s.get(), m.get(), &dirs, Vec3{0, 1, 0}, 0);
  Parallel_set_serial(0);
  const Ids parallel = Ray(s.get(), m.get(), &dirs, Vec3{0, 1, 0}, 0);
  Parallel_set_serial(old);
  EXPECT_EQ(serial, parallel);
  Ids want;
  for (uint64_t i = 0; i < pts.size(); ++i)
    if (BruteHit(m.get(), pts[i], Vec3_normalize(VectorArray_get(&dirs, i)))) want.push_back(static_cast<int32_t>(i));
  // Grazing rays may fall either way: allow a handful of differences.
  uint64_t differ = 0;
  for (uint64_t i = 0, a = 0, b = 0; i < pts.size(); ++i) {
    const bool x = a < want.size() && want[a] == static_cast<int32_t>(i);
    const bool y = b < parallel.size() && parallel[b] == static_cast<int32_t>(i);
    a += x, b += y;
    differ += x != y;
  }
  EXPECT_LE(differ, 2u);
  EXPECT_GT(want.size(), 300u);
  VectorArray_free(&dirs);
}

}  // namespace
}  // namespace brim
