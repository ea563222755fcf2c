// Elastic contact: a sphere pressed into a box, against brute-force
// geodesics and CGAL's inside test and volume; the argument table; weights;
// the cubic solver against numpy; worker counts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <queue>
#include <string>

#include "api/shapeforge.h"
#include "fitting/elastic_contact/elastic_contact.h"
#include "fitting/fitting_fixtures.h"
#include "geometry/handle/geometry_handle.h"
#include "runtime/parallel/parallel.h"

#if defined(BRIM_TEST_CGAL)
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace brim {
namespace {

using test::D3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A closed uv sphere (poles on z) of radius 1 centred at (0, 0, cz).
void Sphere(Geometry* g, float cz, uint32_t rings = 32, uint32_t segments = 48) {
  // The helper makes a unit sphere about the origin, and the shift then puts its lower pole at cz
  // - 1. With cz = 1.75 that pole sits at z = 0.75, a quarter unit below the top of the box.
  test::Mesh_uv_sphere(g, rings, segments, 1.0f);
  VectorArray_translate(&g->positions, Vec3{0, 0, cz});
}
// Top face at z = 1; the sphere heights and expected values in the tests below are chosen against
// it.
void Box(Geometry* g) { test::Mesh_set(g, test::TriMesh_cube(-1, 1)); }

// The comparisons are strict, so a point exactly on a face counts as outside. A positive margin
// shrinks the box: with 1e-5, a point at z = 0.999995 is already outside, which absorbs float
// rounding on points pushed onto the face.
bool In_box(D3 p, double margin = 0) {
  return std::fabs(p.x) < 1 - margin && std::fabs(p.y) < 1 - margin && std::fabs(p.z) < 1 - margin;
}

// Shortest paths over the mesh edges from every point inside the box.
std::vector<double> Geodesic_from_inside(const Geometry* g) {
  // Dijkstra with many sources: the points inside the box all start at distance 0, so d ends up as
  // the distance to the nearest of them. Paths follow edges only, so the result is never shorter
  // than the true surface distance.
  const uint64_t n = Geometry_point_count(g);
  std::vector<std::vector<std::pair<uint32_t, double>>> adj(n);
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t k = b; k < e; ++k) {
      // The last corner of a face pairs with its first. For a triangle on corners 6 to 8, k = 8
      // gives k + 1 = 9 = e, so q comes from corner 6.
      const uint32_t p = g->corner_points.data[k], q = g->corner_points.data[k + 1 < e ? k + 1 : b];
      const double l = test::Len(test::Point(g, p) - test::Point(g, q));
      // An edge shared by two faces is entered twice in each list. The duplicates cost time but
      // cannot change a distance, since a path only replaces a strictly longer one.
      adj[p].push_back({q, l});
      adj[q].push_back({p, l});
    }
  }
  // 1e30 stands for unreached. Points with no edge path to the box keep it, and so count as beyond
  // any radius used here.
  std::vector<double> d(n, 1e30);
  using E = std::pair<double, uint32_t>;
  // std::greater turns the default max-heap into a min-heap; the distance comes first in the pair
  // so that it decides the order.
  std::priority_queue<E, std::vector<E>, std::greater<E>> heap;
  for (uint64_t i = 0; i < n; ++i)
    if (In_box(test::Point(g, i))) heap.push({d[i] = 0, static_cast<uint32_t>(i)});
  while (!heap.empty()) {
    const auto [dist, p] = heap.top();
    heap.pop();
    // Entries are never updated in place. A point whose distance improved is pushed again, and its
    // older, longer entry is dropped here when it surfaces.
    if (dist > d[p]) continue;
    for (auto [q, l] : adj[p])
      if (dist + l < d[q]) heap.push({d[q] = dist + l, q});
  }
  return d;
}

// One call of the public entry point: the four float arguments, the return value it must give, and
// whether any position may differ afterwards.
struct ArgRow {
  const char* name;
  float radius, bulge, strength, offset;
  int32_t result;
  bool moves;
};

class ElasticArguments : public ::testing::TestWithParam<ArgRow> {};

TEST_P(ElasticArguments, ReturnAndChangeAsTheArgumentsSay) {
  const ArgRow& r = GetParam();
  ::Geometry* mesh = Vevuvez_Geometry_create();
  ::Geometry* target = Vevuvez_Geometry_create();
  // The handle is cast to reach the Geometry inside it, so the test can fill it directly. Centred
  // at 1.8, the sphere reaches down to z = 0.8 and overlaps the box by 0.2.
  Sphere(&reinterpret_cast<GeometryHandle*>(mesh)->geometry, 1.8f, 8, 12);
  Box(&reinterpret_cast<GeometryHandle*>(target)->geometry);
  Geometry* g = &reinterpret_cast<GeometryHandle*>(mesh)->geometry;
  const auto before = test::Bits(&g->positions);
  // Hashing first sets hash_valid to 1. Without this the check for 0 after the call would prove
  // nothing.
  Vevuvez_Geometry_hash(mesh);
  ASSERT_EQ(reinterpret_cast<GeometryHandle*>(mesh)->hash_valid, 1);
  EXPECT_EQ(Vevuvez_Geometry_elastic_contact(mesh, target, r.radius, r.bulge, r.strength, r.offset, 0, nullptr),
            r.result);
  EXPECT_EQ(reinterpret_cast<GeometryHandle*>(mesh)->hash_valid, 0);  // cleared whatever happened
  EXPECT_EQ(test::Bits(&g->positions) != before, r.moves);
  Duvezaz_uravovu_didoradu(mesh);
  Duvezaz_uravovu_didoradu(target);
}

// Strength 0 is a valid request that returns 1 and moves nothing. The rows that return 0 each
// spoil a single argument of the Pressed row, so a failure points at the check for that argument.
const ArgRow kArgRows[] = {
    {"Pressed", 0.8f, 0.0f, 1.0f, 0.0f, 1, true},
    {"StrengthZero", 0.8f, 0.0f, 0.0f, 0.0f, 1, false},
    {"RadiusZero", 0.0f, 0.0f, 1.0f, 0.0f, 0, false},
    {"RadiusNegative", -1.0f, 0.0f, 1.0f, 0.0f, 0, false},
    {"RadiusInfinite", kInf, 0.0f, 1.0f, 0.0f, 0, false},
    {"BulgeNegative", 0.8f, -0.1f, 1.0f, 0.0f, 0, false},
    {"BulgeNaN", 0.8f, kNaN, 1.0f, 0.0f, 0, false},
    {"StrengthAboveOne", 0.8f, 0.0f, 1.01f, 0.0f, 0, false},
    {"StrengthNaN", 0.8f, 0.0f, kNaN, 0.0f, 0, false},
    {"OffsetNegative", 0.8f, 0.0f, 1.0f, -0.01f, 0, false},
    {"OffsetInfinite", 0.8f, 0.0f, 1.0f, kInf, 0, false},
};
// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ElasticArguments, ::testing::ValuesIn(kArgRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElasticContact, NothingToDoLeavesTheMeshAlone) {
  test::Mesh mesh, target, empty, points;
  Box(target.get());
  Sphere(mesh.get(), 3.5f, 8, 12);  // well clear of the box
  // Normals are put in place so that the later check can tell whether a run without contact leaves
  // them valid; a run that moves points clears them, as the next test shows.
  ASSERT_EQ(VectorArray_zeros(&mesh->normals, Geometry_point_count(mesh.get())), 1);
  mesh->has_normals = 1;
  const auto before = test::Bits(&mesh->positions);
  EXPECT_EQ(ElasticContact_run(mesh.get(), target.get(), 0.5f, 1.0f, 1.0f, 0.1f, 0, nullptr), 1);
  EXPECT_EQ(test::Bits(&mesh->positions), before);
  EXPECT_EQ(mesh->has_normals, 1u);
  EXPECT_EQ(ElasticContact_run(mesh.get(), empty.get(), 0.5f, 1.0f, 1.0f, 0.1f, 0, nullptr), 1);
  test::PolyMesh cloud;
  // The first point lies at the centre of the box, yet it must stay put, because a mesh without
  // faces has no surface to deform. The call still reports success.
  cloud.points = {{0, 0, 0}, {0.5f, 0, 0}};
  test::Mesh_set(points.get(), cloud);
  EXPECT_EQ(ElasticContact_run(points.get(), target.get(), 0.5f, 1.0f, 1.0f, 0.1f, 0, nullptr), 1);
  EXPECT_EQ(VectorArray_get(&points->positions, 0).x, 0.0f);
  // Using one geometry as both mesh and target is an error, unlike the empty cases above, which
  // return 1.
  EXPECT_EQ(ElasticContact_run(mesh.get(), mesh.get(), 0.5f, 1.0f, 1.0f, 0.1f, 0, nullptr), 0);
}

TEST(ElasticContact, SpherePressedIntoABoxFollowsTheSurfaceAndFallsOff) {
  test::Mesh mesh, rest, target;
  Box(target.get());
  Sphere(mesh.get(), 1.75f);
  // The run changes positions in place, so the rest shape has to be copied before it.
  ASSERT_EQ(Geometry_copy(mesh.get(), rest.get()), 1);
  const float radius = 0.9f, offset = 0.02f;
  ASSERT_EQ(ElasticContact_run(mesh.get(), target.get(), radius, 0.0f, 1.0f, offset, 0, nullptr), 1);
  EXPECT_EQ(mesh->has_normals, 0u);
  EXPECT_EQ(VectorArray_length(&mesh->normals), 0u);
  // Measured on the rest shape, since contact seeds are the points inside the box before the
  // press.
  const std::vector<double> geo = Geodesic_from_inside(rest.get());
  double last_ring = 1e30;
  std::vector<double> ring_max(33, 0);
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
    const D3 p0 = test::Point(rest.get(), i), p = test::Point(mesh.get(), i);
    // Seeds (inside at rest) go to the top face plus the offset.
    if (In_box(p0)) {
      // The top is the nearest face for every seed. At z = 1 the cap has radius sqrt(1 - 0.75 *
      // 0.75) = 0.66, leaving 0.34 to the side faces, while no seed is deeper than 0.25.
      EXPECT_NEAR(p.z, 1.0 + offset, 1e-5) << "point " << i;
    }
    EXPECT_FALSE(In_box(p, 1e-5)) << "point " << i;
    // Beyond the geodesic radius nothing moves (the graph distance is an upper bound on the engine's).
    if (geo[i] > radius + 1e-4) {
      EXPECT_EQ(test::Len(p - p0), 0.0) << "point " << i;
    }
    // Rounding can put the cosine slightly past 1 at a pole. The clamp keeps acos from returning
    // NaN, which would give a meaningless ring index.
    const double polar = std::acos(std::fmax(-1.0, std::fmin(1.0, (p0.z - 1.75))));
    // Rings are pi / 32 apart, so rounding gives 0 at the top pole to 32 at the bottom, which is
    // why ring_max has 33 entries.
    const int ring = static_cast<int>(std::lround(polar / (3.14159265358979 / 32)));
    ring_max[ring] = std::fmax(ring_max[ring], test::Len(p - p0));
  }
  // The falloff never grows away from the contact: the cap below z = 1
  // (rings from the bottom pole, ring 32, up) is in the box.
  int first_free = 32;
  while (first_free > 0 && 1.75 + std::cos(first_free * 3.14159265358979 / 32) < 1.0) --first_free;
  // Ring 25 lies at z = 0.977 and ring 24 at 1.043, so first_free is 24. The walk goes from there
  // up to the top pole, and each ring may move at most as far as the one before it.
  for (int r = first_free; r >= 0; --r) {
    EXPECT_LE(ring_max[r], last_ring + 1e-6) << "ring " << r;
    last_ring = ring_max[r];
  }
  // Guards against a vacuous pass: if nothing outside the box moved, the loop above would hold
  // with zeros throughout.
  EXPECT_GT(ring_max[first_free], 0.0);
}

TEST(ElasticContact, BulgePeaksAtHalfTheRadius) {
  test::Mesh flat, bulged, rest, target;
  Box(target.get());
  Sphere(flat.get(), 1.75f, 64, 64);
  Sphere(bulged.get(), 1.75f, 64, 64);
  Sphere(rest.get(), 1.75f, 64, 64);
  const float radius = 1.0f;
  // The two runs differ only in the bulge argument, so subtracting their results point by point
  // leaves the bulge alone.
  ASSERT_EQ(ElasticContact_run(flat.get(), target.get(), radius, 0.0f, 1.0f, 0.0f, 0, nullptr), 1);
  ASSERT_EQ(ElasticContact_run(bulged.get(), target.get(), radius, 0.5f, 1.0f, 0.0f, 0, nullptr), 1);
  const std::vector<double> geo = Geodesic_from_inside(rest.get());
  double best = 0;
  uint64_t peak = 0;
  for (uint64_t i = 0; i < Geometry_point_count(rest.get()); ++i) {
    const D3 d = test::Point(bulged.get(), i) - test::Point(flat.get(), i);
    // Outward along the rest normal of the sphere.
    const D3 n = test::Unit(test::Point(rest.get(), i) - D3{0, 0, 1.75});
    EXPECT_GE(test::Dot(d, n), -1e-6) << "point " << i;
    // Strictly greater, so the lowest index wins when several points of a ring move equally far.
    if (test::Len(d) > best) best = test::Len(d), peak = i;
  }
  ASSERT_GT(best, 0.0);
  // One ring of the sphere is 1/64 of a half turn: about 0.05 of arc.
  EXPECT_NEAR(geo[peak], radius / 2, 0.06);
}

TEST(ElasticContact, WeightsHoldPointsAndAreChecked) {
  test::Mesh mesh, rest, target;
  Box(target.get());
  Sphere(mesh.get(), 1.75f, 16, 24);
  ASSERT_EQ(Geometry_copy(mesh.get(), rest.get()), 1);
  const uint64_t n = Geometry_point_count(mesh.get());
  FloatArray w{};
  ASSERT_EQ(FloatArray_fill(&w, n, 1.0f), 1);
  // Every third point gets weight 0, which mixes held and free points both inside and around the
  // contact.
  for (uint64_t i = 0; i < n; i += 3) w.data[i] = 0.0f;
  ASSERT_EQ(ElasticContact_run(mesh.get(), target.get(), 0.8f, 0.3f, 1.0f, 0.0f, 0, &w), 1);
  int moved = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (w.data[i] == 0.0f) {
      EXPECT_EQ(test::Len(test::Point(mesh.get(), i) - test::Point(rest.get(), i)), 0.0) << "point " << i;
    } else {
      moved += test::Len(test::Point(mesh.get(), i) - test::Point(rest.get(), i)) > 0;
    }
  }
  EXPECT_GT(moved, 10);
  // Three ways to be refused, tried one at a time: a weight above 1, a NaN weight, and an array
  // one entry shorter than the point count.
  w.data[1] = 1.5f;
  EXPECT_EQ(ElasticContact_run(mesh.get(), target.get(), 0.8f, 0.3f, 1.0f, 0.0f, 0, &w), 0);
  w.data[1] = kNaN;
  EXPECT_EQ(ElasticContact_run(mesh.get(), target.get(), 0.8f, 0.3f, 1.0f, 0.0f, 0, &w), 0);
  w.count = n - 1;
  EXPECT_EQ(ElasticContact_run(mesh.get(), target.get(), 0.8f, 0.3f, 1.0f, 0.0f, 0, &w), 0);
  // Puts back the length the array was filled with before it is freed.
  w.count = n;
  PodArray_free(AsPod(&w));
}

TEST(ElasticContact, PreserveVolumeRefusesOpenMeshesAndAddedVolume) {
  test::Mesh plane, target, sphere, post;
  Box(target.get());
  test::Mesh_grid(plane.get(), 6, 6, false);
  VectorArray_translate(&plane->positions, Vec3{-3, -3, 0.9f});
  // The refused call must leave every bit as it was, and the same plane is then used again with
  // the switch off.
  const auto before = test::Bits(&plane->positions);
  EXPECT_EQ(ElasticContact_run(plane.get(), target.get(), 0.5f, 1.0f, 1.0f, 0.0f, 1, nullptr), 0);
  EXPECT_EQ(test::Bits(&plane->positions), before);
  // Without the volume switch the open plane is fine.
  EXPECT_EQ(ElasticContact_run(plane.get(), target.get(), 0.5f, 1.0f, 1.0f, 0.0f, 0, nullptr), 1);
  // A post poking out through the top of a sphere pulls its cap outward:
  // the contact adds volume, which no outward bulge can take back.
  Sphere(sphere.get(), 0.0f, 24, 32);
  test::Mesh_set(post.get(), test::TriMesh_cube(-0.3f, 0.3f));
  // Scale before moving: the cube spans z from -0.6 to 0.6, then 0 to 1.2, so it passes the
  // sphere's pole at z = 1 by 0.2. In the other order it would span 0.6 to 1.8.
  VectorArray_scale(&post->positions, Vec3{1, 1, 2});
  VectorArray_translate(&post->positions, Vec3{0, 0, 0.6f});
  const auto sphere_before = test::Bits(&sphere->positions);
  EXPECT_EQ(ElasticContact_run(sphere.get(), post.get(), 0.6f, 1.0f, 1.0f, 0.0f, 1, nullptr), 0);
  EXPECT_EQ(test::Bits(&sphere->positions), sphere_before);
}

#if defined(BRIM_TEST_CGAL)
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<K::Point_3>;

// Vertices are added in point order, so v maps a point index to its CGAL vertex. Faces are split
// as a fan from their first corner: a quad 0 1 2 3 becomes 0 1 2 and 0 2 3, keeping the winding
// that the volume sign depends on.
Surface To_surface(const Geometry* g) {
  Surface s;
  std::vector<Surface::Vertex_index> v;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    v.push_back(s.add_vertex(K::Point_3(p.x, p.y, p.z)));
  }
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t k = b + 1; k + 1 < e; ++k)
      s.add_face(v[g->corner_points.data[b]], v[g->corner_points.data[k]], v[g->corner_points.data[k + 1]]);
  }
  return s;
}

TEST(ElasticContactCgal, NoFreePointEndsInsideTheBox) {
  test::Mesh mesh, rest, target;
  Box(target.get());
  Sphere(mesh.get(), 1.7f, 24, 36);
  ASSERT_EQ(Geometry_copy(mesh.get(), rest.get()), 1);
  ASSERT_EQ(ElasticContact_run(mesh.get(), target.get(), 0.7f, 0.4f, 1.0f, 0.01f, 0, nullptr), 1);
  const Surface box = To_surface(target.get());
  // The query object works on box itself, so box must outlive it.
  const CGAL::Side_of_triangle_mesh<Surface, K> side(box);
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
    const Vec3 p = VectorArray_get(&mesh->positions, i);
    // Only a point strictly inside fails; one on the surface of the box is accepted.
    EXPECT_NE(side(K::Point_3(p.x, p.y, p.z)), CGAL::ON_BOUNDED_SIDE) << "point " << i;
  }
}

TEST(ElasticContactCgal, PreserveVolumeKeepsTheEnclosedVolume) {
  test::Mesh mesh, rest, target;
  Box(target.get());
  Sphere(mesh.get(), 1.7f, 32, 48);
  ASSERT_EQ(Geometry_copy(mesh.get(), rest.get()), 1);
  ASSERT_EQ(ElasticContact_run(mesh.get(), target.get(), 1.2f, 1.0f, 1.0f, 0.0f, 1, nullptr), 1);
  const double v0 = CGAL::Polygon_mesh_processing::volume(To_surface(rest.get()));
  const double v1 = CGAL::Polygon_mesh_processing::volume(To_surface(mesh.get()));
  EXPECT_NEAR(v1 / v0, 1.0, 1e-6);
  // The press alone would have lost volume.
  test::Mesh flat;
  // Same sphere and radius, with the bulge and the volume switch off. The loss of more than 0.1%
  // shows that the match above comes from the volume correction and not from a press too small to
  // matter.
  Sphere(flat.get(), 1.7f, 32, 48);
  ASSERT_EQ(ElasticContact_run(flat.get(), target.get(), 1.2f, 0.0f, 1.0f, 0.0f, 0, nullptr), 1);
  EXPECT_LT(CGAL::Polygon_mesh_processing::volume(To_surface(flat.get())) / v0, 1.0 - 1e-3);
}
#endif

TEST(ElasticContactWorkerCount, SameBitsOnOneWorkerAndThePool) {
  std::vector<uint32_t> bits[2];
  for (int serial = 0; serial < 2; ++serial) {
    // Pass 0 uses the pool and pass 1 a single worker. The previous setting is restored at the end
    // of each pass, and the run is checked with EXPECT because a failing ASSERT would return
    // before that.
    const int32_t was = Parallel_set_serial(serial);
    test::Mesh mesh, target;
    Box(target.get());
    Sphere(mesh.get(), 1.75f, 96, 128);  // more points than one smoothing chunk
    EXPECT_EQ(ElasticContact_run(mesh.get(), target.get(), 0.9f, 0.3f, 1.0f, 0.01f, 1, nullptr), 1);
    bits[serial] = test::Bits(&mesh->positions);
    Parallel_set_serial(was);
  }
  EXPECT_EQ(bits[0], bits[1]);
}

// The cubics of tests/fitting/fixtures/cubic_roots.py, replayed.
TEST(ElasticCubic, SmallestRootAgreesWithNumpy) {
  std::ifstream in(std::string(BRIM_FITTING_FIXTURES) + "/cubic_roots.txt");
  ASSERT_TRUE(in.good());
  // The draws must repeat the generator behind the fixture exactly, seed and order included. The
  // multiplication wraps modulo 2^64, and the top 53 bits become a double in [0, 1).
  uint64_t x = 20261229;
  auto draw = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 53);
  };
  int lines = 0, roots = 0;
  std::string want;
  while (in >> want) {
    double a[4];
    // Four draws per line, giving coefficients in [-2, 2). They are taken before the expected word
    // is looked at, because skipping them on a "none" line would shift every later cubic.
    for (double& c : a) c = 4.0 * draw() - 2.0;
    double root = -1;
    const int32_t found = Cubic_smallest_root(a, 2.0, 1e-12, &root);
    if (want == "none") {
      // Only a root numpy placed a hair outside [0, 2] may still be found.
      if (found) {
        EXPECT_TRUE(root < 1e-6 || root > 2.0 - 1e-6) << "cubic " << lines << " root " << root;
      }
    } else {
      ++roots;
      ASSERT_EQ(found, 1) << "cubic " << lines;
      EXPECT_NEAR(root, std::stod(want), 1e-7) << "cubic " << lines;
    }
    ++lines;
  }
  // The counts catch a truncated fixture and one with too few real roots, either of which the loop
  // alone would let through.
  EXPECT_EQ(lines, 10000);
  EXPECT_GT(roots, 4000);
}

}  // namespace
}  // namespace brim
