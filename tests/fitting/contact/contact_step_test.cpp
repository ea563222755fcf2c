// The target contact step and the segment-triangle query: exact distances
// from CGAL, pushes out of a cube, pinned ends, components in parallel.
#include <gtest/gtest.h>

#include <cmath>

#include "fitting/contact/contact.h"
#include "fitting/fitting_fixtures.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/random.h"

#if defined(BRIM_TEST_CGAL)
#include <CGAL/Simple_cartesian.h>
#include <CGAL/intersections.h>
#include <CGAL/squared_distance_3.h>
#endif

namespace brim {
namespace {

using test::D3;

// A record over mesh against target, ready for contact steps.
struct Contact {
  ShrinkwrapContact c;
  ShrinkwrapOptions o;
  Contact(Geometry* mesh, Geometry* target, float offset, float epsilon, bool components = true) {
    ShrinkwrapContact_init(&c);
    ShrinkwrapOptions_init(&o, 3, offset, nullptr, 0);
    c.mesh = mesh;
    c.target = target;
    c.options = &o;
    EXPECT_TRUE(Geometry_ensure_triangle_bvh_locked(target));
    c.target_tree = Geometry_cached_bvh(target);
    c.epsilon = epsilon;
    c.offset = offset;
    EXPECT_EQ(ShrinkwrapContact_prepare(&c), 1);
    if (!components) return;  // the step then covers every item in index order
    c.topology = Geometry_edge_topology(mesh);
    EXPECT_TRUE(c.topology && EdgeTopology_vertex_neighbors(c.topology));
    EXPECT_EQ(Shrinkwrap_components(&c), 1);
  }
  ~Contact() { ShrinkwrapContact_free(&c); }
  void pin(uint32_t p) {
    if (!c.pinned) c.pinned = static_cast<uint8_t*>(Heap_calloc(Geometry_point_count(c.mesh), 1));
    c.pinned[p] = 1;
  }
};

TEST(ContactStep, PointInsideGoesOutAlongItsFaceByDepthAndClearance) {
  test::Mesh target, mesh;
  test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
  test::PolyMesh p;
  p.points = {{0.2f, 0.1f, 0.7f}, {0.3f, 3.0f, 0.0f}, {0.4f, 1.05f, 0.1f}};
  test::Mesh_set(mesh.get(), p);
  Contact k(mesh.get(), target.get(), 0.1f, 1e-4f, false);
  const float moved = Shrinkwrap_contact_step(&k.c);
  const Vec3 a = VectorArray_get(&mesh->positions, 0), b = VectorArray_get(&mesh->positions, 1),
             c = VectorArray_get(&mesh->positions, 2);
  EXPECT_NEAR(a.z, 1.0f + 0.1f + 1e-4f, 1e-5f);  // depth 0.3 along +z, then the clearance
  EXPECT_EQ(a.x, 0.2f);
  EXPECT_EQ(b.y, 3.0f);                         // far outside: untouched
  EXPECT_NEAR(c.y, 1.0f + 0.1f + 1e-4f, 1e-5f);  // outside but too near: straight out to the clearance
  EXPECT_NEAR(moved, 0.3f + 0.1f + 1e-4f, 1e-5f);
  EXPECT_LT(k.c.signed_distance.data[0], 0.0f);
  // Nothing moved since: a second step queries nothing and moves nothing.
  EXPECT_EQ(Shrinkwrap_contact_step(&k.c), 0.0f);
}

double Slab_distance(D3 p) {
  const double dx = std::fmax(std::fabs(p.x) - 0.2, 0.0), dy = std::fmax(std::fabs(p.y) - 0.2, 0.0),
               dz = std::fmax(std::fabs(p.z) - 0.2, 0.0);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(ContactStep, EdgeCuttingThroughTheTargetIsPushedOut) {
  test::Mesh target, mesh;
  test::Mesh_set(target.get(), test::TriMesh_cube(-0.2f, 0.2f));
  // A long thin triangle whose bottom edge runs through the small cube; both
  // its ends are far outside it.
  test::PolyMesh p;
  p.points = {{-2.0f, 0.0f, 0.1f}, {2.0f, 0.0f, 0.1f}, {0.0f, 0.0f, 3.0f}};
  p.faces = {{0, 1, 2}};
  const float offset = 0.05f;
  for (int pin = 0; pin < 2; ++pin) {
    test::Mesh_set(mesh.get(), p);
    Contact k(mesh.get(), target.get(), offset, 1e-5f);
    if (pin) k.pin(0);
    EXPECT_GT(Shrinkwrap_contact_step(&k.c), 0.0f);
    for (int step = 0; step < 20 && Shrinkwrap_contact_step(&k.c) > 1e-5f; ++step) {
    }
    const D3 a = test::Point(mesh.get(), 0), b = test::Point(mesh.get(), 1);
    // A piercing edge puts its push on the lower end, b on a tie (both
    // ends lie equally far below the top face here); a pinned a stays.
    EXPECT_EQ(a.z, 0.1f);
    EXPECT_EQ(a.x, -2.0f);
    EXPECT_GT(b.z, 0.2);
    for (int s = 0; s <= 1000; ++s)
      EXPECT_GE(Slab_distance(a + (b - a) * (s / 1000.0)), offset - 1e-3) << "pin " << pin << " sample " << s;
  }
}

// Ten small spheres around a torus, one component each.
void Pieces(Geometry* g) {
  test::TriMesh all;
  for (int k = 0; k < 10; ++k) {
    test::TriMesh s = test::TriMesh_icosphere(2, 0.35f);
    const float a = 6.2831853f * k / 10;
    for (Vec3& v : s.points) v = Vec3{v.x + 1.6f * std::cos(a), v.y + 1.6f * std::sin(a), v.z + 0.3f};
    all.append(s);
  }
  test::Mesh_set(g, all);
}

TEST(ContactStepWorkerCount, TenPiecesEqualTheirSerialRun) {
  std::vector<uint32_t> bits[2];
  for (int serial = 0; serial < 2; ++serial) {
    const int32_t was = Parallel_set_serial(serial);
    test::Mesh target, mesh;
    test::Mesh_set(target.get(), test::Torus(48, 24, 1.6, 0.5));
    Pieces(mesh.get());
    Contact k(mesh.get(), target.get(), 0.02f, 1e-5f);
    EXPECT_EQ(k.c.component_point_offsets.count, 11u);
    for (int step = 0; step < 3; ++step) Shrinkwrap_contact_step(&k.c);
    bits[serial] = test::Bits(&mesh->positions);
    Parallel_set_serial(was);
  }
  EXPECT_EQ(bits[0], bits[1]);
}

TEST(ContactBounds, DiagonalOfABox) {
  const float box[6] = {0, 0, 0, 3, 4, 12};
  EXPECT_FLOAT_EQ(Bounds_diagonal(box), 13.0f);
  const float bad[6] = {0, 0, 0, -1, 1, 1};
  EXPECT_EQ(Bounds_diagonal(bad), 0.0f);
  const float nan[6] = {0, 0, 0, NAN, 1, 1};
  EXPECT_EQ(Bounds_diagonal(nan), 0.0f);
}

#if defined(BRIM_TEST_CGAL)
using K = CGAL::Simple_cartesian<double>;

TEST(SegmentTriangleCgal, DistancesEqualCgalOnRandomPairs) {
  test::Rng rng(150);
  int crossing = 0;
  for (int i = 0; i < 100000; ++i) {
    float a[3], b[3], t[3][3];
    for (int k = 0; k < 3; ++k) {
      a[k] = rng.uniform(-2, 2);
      b[k] = rng.uniform(-2, 2);
      for (auto& c : t) c[k] = rng.uniform(-2, 2);
    }
    if (i % 7 == 0)
      for (int k = 0; k < 3; ++k) b[k] = a[k] + 1e-3f * (b[k] - a[k]);  // short segments
    if (i % 11 == 0)
      for (int k = 0; k < 3; ++k) t[2][k] = 0.5f * (t[0][k] + t[1][k]) + rng.uniform(-1e-3f, 1e-3f);  // slivers
    const SegmentTriangleHit h = Segment_triangle_closest(a, b, t[0], t[1], t[2]);
    const K::Point_3 pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]);
    const K::Point_3 p0(t[0][0], t[0][1], t[0][2]), p1(t[1][0], t[1][1], t[1][2]), p2(t[2][0], t[2][1], t[2][2]);
    const K::Triangle_3 tri(p0, p1, p2);
    const K::Segment_3 seg(pa, pb);
    double ref = std::min(CGAL::squared_distance(pa, tri), CGAL::squared_distance(pb, tri));
    for (const K::Segment_3& e : {K::Segment_3(p0, p1), K::Segment_3(p1, p2), K::Segment_3(p2, p0)})
      ref = std::min(ref, CGAL::squared_distance(seg, e));
    if (!tri.is_degenerate() && CGAL::do_intersect(seg, tri)) ref = 0, ++crossing;
    EXPECT_NEAR(std::sqrt(h.distance2), std::sqrt(ref), 2e-4) << "pair " << i;
    // The reported points are where the parameter and weights say.
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(h.on_segment[k], a[k] + h.u * (b[k] - a[k]), 1e-4f) << "pair " << i;
      EXPECT_NEAR(h.on_triangle[k], h.barycentric[0] * t[0][k] + h.barycentric[1] * t[1][k] + h.barycentric[2] * t[2][k],
                  2e-4f)
          << "pair " << i;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(crossing, 1000);
}
#endif

}  // namespace
}  // namespace brim
