// The contact refinement: self contact of two sheets (brute-force
// separation, which sheet moves, pins), the geodesic spread on a grid
// against Manhattan distances, the tightening blend, the band stages
// through the driver, and equal bits at 1 and 15 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fitting/contact/contact.h"
#include "fitting/fitting_fixtures.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::D3;

constexpr uint32_t kCells = 6;
constexpr uint32_t kSheetPoints = (kCells + 1) * (kCells + 1);
constexpr float kThickness = 0.1f;

// Two square sheets of 6 x 6 quads (0.5 across) in z = 0 (points first) and
// z = dz (the higher-numbered component), far above a cube target.
void Two_sheets(Geometry* g, float dz) {
  test::GridFrame frame;
  frame.size_x = frame.size_y = 0.5;
  test::PolyMesh a = test::PolyMesh_grid(kCells, kCells, frame);
  frame.origin[2] = dz;
  frame.origin[0] = 0.02;  // not exactly above: edges meet faces, not only corners
  const test::PolyMesh b = test::PolyMesh_grid(kCells, kCells, frame);
  const uint32_t base = static_cast<uint32_t>(a.points.size());
  a.points.insert(a.points.end(), b.points.begin(), b.points.end());
  for (auto f : b.faces) {
    for (auto& v : f) v += base;
    a.faces.push_back(f);
  }
  test::Mesh_set(g, a);
}

void Far_target(Geometry* g) { test::Mesh_set(g, test::TriMesh_cube(-5.0f, -4.0f)); }

ShrinkwrapOptions Self_options() {
  ShrinkwrapOptions o;
  ShrinkwrapOptions_init(&o, 0, 0.0f, nullptr, 0);
  o.self_contact = 1;
  o.thickness = kThickness;
  return o;
}

// The smallest distance between a point of one sheet and a triangle (both
// diagonals of every quad) of the other, over both directions.
double Sheet_separation(const Geometry* g) {
  double best = 1e30;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t* q = g->corner_points.data + g->face_offsets.data[f];
    const bool upper = uint32_t(q[0]) >= kSheetPoints;
    const int tris[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}};
    for (const auto& t : tris) {
      const D3 a = test::Point(g, q[t[0]]), b = test::Point(g, q[t[1]]), c = test::Point(g, q[t[2]]);
      for (uint32_t p = 0; p < 2 * kSheetPoints; ++p) {
        if ((p >= kSheetPoints) == upper) continue;
        const D3 x = test::Point(g, p);
        best = std::fmin(best, test::Len(test::Triangle_closest(x, a, b, c) - x));
      }
    }
  }
  return best;
}

struct SheetCase {
  float dz;               // where the second sheet starts
  float single_weight;    // one weight for all points (< 0: none)
  float upper_weight;     // per point: the second sheet's weight (< 0: none)
  bool lower_moves, upper_moves;
};

class RefineSheets : public ::testing::TestWithParam<SheetCase> {};

TEST_P(RefineSheets, EndAtLeastTheThicknessApartAndTheRightSheetMoves) {
  const SheetCase k = GetParam();
  test::Mesh mesh, start, target;
  Two_sheets(mesh.get(), k.dz);
  ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
  Far_target(target.get());
  ShrinkwrapOptions o = Self_options();
  FloatArray weights{};
  if (k.single_weight >= 0) ASSERT_TRUE(FloatArray_resize_fill(&weights, 1, k.single_weight));
  if (k.upper_weight >= 0) {
    ASSERT_TRUE(FloatArray_resize_fill(&weights, 2 * kSheetPoints, 0.0f));
    for (uint32_t p = kSheetPoints; p < 2 * kSheetPoints; ++p) weights.data[p] = k.upper_weight;
  }
  if (weights.count) o.pin_weights = &weights;
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1);
  bool lower_moved = false, upper_moved = false;
  for (uint32_t p = 0; p < 2 * kSheetPoints; ++p) {
    const Vec3 a = VectorArray_get(&mesh->positions, p), b = VectorArray_get(&start->positions, p);
    const bool moved = a.x != b.x || a.y != b.y || a.z != b.z;
    (p < kSheetPoints ? lower_moved : upper_moved) |= moved;
  }
  EXPECT_EQ(lower_moved, k.lower_moves);
  EXPECT_EQ(upper_moved, k.upper_moves);
  if (k.lower_moves || k.upper_moves) EXPECT_GE(Sheet_separation(mesh.get()), kThickness * (1 - 1e-4));
  PodArray_free(AsPod(&weights));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefineSheets,
    ::testing::Values(SheetCase{0.05f, -1, -1, false, true},      // above: the second sheet goes up
                      SheetCase{-0.05f, -1, -1, false, true},     // below: still the second sheet
                      SheetCase{0.05f, 0.9999f, -1, false, false},  // one weight pins everything
                      SheetCase{0.05f, 0.9998f, -1, false, true},   // just below the pin
                      SheetCase{0.05f, -1, 0.9999f, true, false},   // moving side pinned: handed over
                      SheetCase{0.05f, -1, 0.9998f, false, true}));

TEST(RefineSheets, SheetsFartherThanTheThicknessStay) {
  test::Mesh mesh, start, target;
  Two_sheets(mesh.get(), 0.15f);
  ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
  Far_target(target.get());
  const ShrinkwrapOptions o = Self_options();
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(test::Bits(&mesh->positions), test::Bits(&start->positions));
  EXPECT_EQ(mesh->has_normals, 1u);  // finished: normals recomputed
}

// With pin_boundary the rim of both sheets stays; the inside of the second
// sheet still moves away (contacts whose moving side is all rim go to the
// first sheet's inside).
TEST(RefineSheets, PinnedBoundaryStaysWhileTheInsideMoves) {
  test::Mesh mesh, start, target;
  Two_sheets(mesh.get(), 0.05f);
  ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
  Far_target(target.get());
  ShrinkwrapOptions o = Self_options();
  o.pin_boundary = 1;
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1);
  bool inside_moved = false;
  for (uint32_t p = 0; p < 2 * kSheetPoints; ++p) {
    const uint32_t i = p % kSheetPoints % (kCells + 1), j = p % kSheetPoints / (kCells + 1);
    const bool rim = i == 0 || j == 0 || i == kCells || j == kCells;
    const Vec3 a = VectorArray_get(&mesh->positions, p), b = VectorArray_get(&start->positions, p);
    const bool moved = a.x != b.x || a.y != b.y || a.z != b.z;
    if (rim) EXPECT_FALSE(moved) << p;
    else if (p >= kSheetPoints) inside_moved |= moved;
  }
  EXPECT_TRUE(inside_moved);
}

// The driver runs the refinement after its placement when the options ask
// (mode 1 with a zero direction places nothing); the export's record never
// asks.
TEST(RefineSheets, DriverRefinesAndTheExportRecordDoesNot) {
  for (int through_driver : {1, 0}) {
    test::Mesh mesh, start, target;
    Two_sheets(mesh.get(), 0.05f);
    ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
    Far_target(target.get());
    if (through_driver) {
      ShrinkwrapOptions o = Self_options();
      o.mode = 1;
      ASSERT_EQ(Shrinkwrap_run(mesh.get(), target.get(), &o), kShrinkwrapDone);
      EXPECT_GE(Sheet_separation(mesh.get()), kThickness * (1 - 1e-4));
    } else {
      ASSERT_EQ(Shrinkwrap_apply(mesh.get(), target.get(), 1, 0.0f, 0, 0, 0, 0), kShrinkwrapDone);
      EXPECT_EQ(test::Bits(&mesh->positions), test::Bits(&start->positions));
    }
  }
}

// Thickness 0: 0.1 % of the target's diagonal (a cube of diagonal 100).
TEST(RefineSheets, ZeroThicknessIsDerivedFromTheTarget) {
  test::Mesh mesh, target;
  Two_sheets(mesh.get(), 0.05f);
  const float side = 100.0f / std::sqrt(3.0f);
  test::Mesh_set(target.get(), test::TriMesh_cube(-10.0f - side, -10.0f));
  ShrinkwrapOptions o = Self_options();
  o.thickness = 0;
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1);
  const double separation = Sheet_separation(mesh.get());
  EXPECT_GE(separation, 0.1 * (1 - 1e-3));
  EXPECT_LT(separation, 0.13);
}

// The cache record takes the per-point caches out of one call and hands
// them to the next.
TEST(Refine, CacheCarriesContactNormalsIntoTheNextCall) {
  test::Mesh mesh, target;
  Two_sheets(mesh.get(), 0.05f);
  Far_target(target.get());
  const ShrinkwrapOptions o = Self_options();
  ShrinkwrapContactCache cache;
  ShrinkwrapContactCache_init(&cache);
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, &cache), 1);
  ASSERT_EQ(VectorArray_length(&cache.contact_normal), 2 * kSheetPoints);
  ASSERT_EQ(cache.signed_distance.count, 2 * kSheetPoints);
  for (uint32_t p = 0; p < 2 * kSheetPoints; ++p) {
    const Vec3 n = VectorArray_get(&cache.contact_normal, p);
    // The cube's corner (-4, -4, -4) lies closest: one of its faces' normals.
    EXPECT_NEAR(std::fmax(std::fmax(n.x, n.y), n.z), 1.0f, 1e-6) << p;
    EXPECT_GT(cache.signed_distance.data[p], 6.9f);
  }
  const std::vector<uint32_t> before = test::Bits(&mesh->positions);
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 0, nullptr, nullptr, &cache), 1);
  EXPECT_EQ(test::Bits(&mesh->positions), before);  // already apart
  EXPECT_EQ(VectorArray_length(&cache.checked), 2 * kSheetPoints);
  ShrinkwrapContactCache_free(&cache);
}

// Points without faces have no edge topology: the refinement ends at once,
// moving nothing and reporting no failure.
TEST(Refine, PointsWithoutFacesEndTheRefinementQuietly) {
  for (int mode : {0, 3}) {
    test::Mesh mesh, target;
    test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
    test::PolyMesh cloud;
    cloud.points = {{0.2f, 0.1f, 0.7f}, {0.0f, 3.0f, 0.0f}};
    test::Mesh_set(mesh.get(), cloud);
    ShrinkwrapOptions o = Self_options();
    o.mode = mode;
    o.tighten = 0.5f;
    o.offset = 0.1f;
    ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1) << mode;
    const D3 a = test::Point(mesh.get(), 0), b = test::Point(mesh.get(), 1);
    EXPECT_EQ(a.z, double(0.7f)) << mode;
    EXPECT_EQ(b.y, 3.0) << mode;
    EXPECT_EQ(mesh->has_normals, 0u) << mode;
  }
}

TEST(Refine, NothingWithoutSelfContactOrTightening) {
  test::Mesh mesh, start, target;
  Two_sheets(mesh.get(), 0.05f);
  ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
  Far_target(target.get());
  ShrinkwrapOptions o = Self_options();
  o.self_contact = 0;
  o.tighten = 0.5f;  // not mode 3: no tightening either
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(test::Bits(&mesh->positions), test::Bits(&start->positions));
  EXPECT_EQ(mesh->has_normals, 0u);
}

// A grid's spread against Manhattan distances (quad sides are its edges).
TEST(RefineGeodesic, SpreadOnAGridFollowsManhattanDistances) {
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), test::PolyMesh_grid(kCells, kCells, 1.0f));
  ShrinkwrapOptions o = Self_options();
  ShrinkwrapContact c;
  ShrinkwrapContact_init(&c);
  c.mesh = mesh.get();
  c.options = &o;
  c.topology = Geometry_edge_topology(mesh.get());
  ASSERT_TRUE(c.topology && EdgeTopology_vertex_neighbors(c.topology));
  ASSERT_EQ(VectorArray_copy(&mesh->positions, &c.rest), 1);
  c.geodesic_distance = static_cast<float*>(Heap_calloc_array(kSheetPoints, sizeof(float)));
  c.geodesic_stamp = static_cast<uint32_t*>(Heap_calloc_array(kSheetPoints, sizeof(uint32_t)));
  ASSERT_TRUE(FloatArray_resize_fill(&c.new_envelope, kSheetPoints, 0.0f));
  const uint32_t source = 3 * (kCells + 1) + 3;
  auto manhattan = [&](int32_t p) { return std::abs(p % 7 - 3) + std::abs(p / 7 - 3); };
  for (uint32_t stamp : {0u, 0xFFFFFFFFu}) {  // the second run wraps the counter
    c.stamp = stamp;
    IntArray list{};
    ASSERT_EQ(Shrinkwrap_geodesic_spread(&c, source, 0, 2.5f, &list, 0), 1);
    ASSERT_EQ(list.count, 13u);  // 1 + 4 + 8 points within two steps
    EXPECT_EQ(list.data[0], int32_t(source));
    for (uint64_t i = 0; i < list.count; ++i) {
      EXPECT_LE(manhattan(list.data[i]), 2);
      if (i) EXPECT_GE(manhattan(list.data[i]), manhattan(list.data[i - 1]));
    }
    PodArray_clear(AsPod(&list));
    ASSERT_EQ(Shrinkwrap_geodesic_spread(&c, source, 0, 2.5f, &list, 5), 1);
    EXPECT_EQ(list.count, 5u);
    PodArray_free(AsPod(&list));
  }
  // Envelope mode: amount times one minus the quintic step of distance / radius.
  ASSERT_EQ(Shrinkwrap_geodesic_spread(&c, source, 2.0f, 4.0f, nullptr, 0), 1);
  for (uint32_t p = 0; p < kSheetPoints; ++p) {
    const double t = std::fmin(manhattan(int32_t(p)) / 4.0, 1.0);
    const double want = manhattan(int32_t(p)) <= 4 ? 2.0 * (1 - t * t * t * (t * (6 * t - 15) + 10)) : 0.0;
    EXPECT_NEAR(c.new_envelope.data[p], want, 1e-5) << p;
  }
  ShrinkwrapContact_free(&c);
}

// A sphere of radius 2 round a unit icosphere, tightened at strength 0.5.
void Sphere_case(Geometry* mesh, Geometry* target) {
  test::Mesh_set(target, test::TriMesh_icosphere(2, 1.0f));
  test::Mesh_set(mesh, test::TriMesh_icosphere(3, 2.0f));
}

ShrinkwrapOptions Tighten_options(float tighten) {
  ShrinkwrapOptions o;
  ShrinkwrapOptions_init(&o, 3, 0.05f, nullptr, 0);
  o.tighten = tighten;
  return o;
}

TEST(RefineTighten, HalfStrengthLiesHalfwayBetweenRestAndTightened) {
  test::Mesh mesh, target;
  Sphere_case(mesh.get(), target.get());
  const ShrinkwrapOptions o = Tighten_options(0.5f);
  VectorArray rest, tight;
  VectorArray_init(&rest);
  VectorArray_init(&tight);
  VectorArray* const out[2] = {&rest, &tight};
  ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, out, nullptr), 1);
  const uint64_t n = Geometry_point_count(mesh.get());
  ASSERT_EQ(VectorArray_length(&rest), n);
  ASSERT_EQ(VectorArray_length(&tight), n);
  double rest_radius = 0, tight_radius = 0;
  for (uint64_t p = 0; p < n; ++p) {
    const D3 r = test::ToD(VectorArray_get(&rest, p)), t = test::ToD(VectorArray_get(&tight, p));
    const D3 x = test::Point(mesh.get(), p), half = r + (t - r) * 0.5;
    // Halfway lies well clear of the target: the last contact step moves nothing.
    EXPECT_NEAR(x.x, half.x, 1e-5);
    EXPECT_NEAR(x.y, half.y, 1e-5);
    EXPECT_NEAR(x.z, half.z, 1e-5);
    rest_radius += test::Len(r) / double(n);
    tight_radius += test::Len(t) / double(n);
    const test::BruteHit h = test::Brute_closest(target.get(), t);
    EXPECT_GE(test::Dot(t - h.point, h.normal), 0.0) << "tightened point inside the target";
  }
  EXPECT_NEAR(rest_radius, 2.0, 1e-3);
  EXPECT_LT(tight_radius, 1.8);  // it did tighten
  VectorArray_free(&rest);
  VectorArray_free(&tight);
}

TEST(RefineTighten, DriverTightensAStrapKeepingEveryRungRigid) {
  for (int self : {0, 1}) {
    test::Mesh mesh, start, target;
    test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
    const uint32_t n = 48;
    test::Mesh_set(mesh.get(), test::Strap(
                                   n,
                                   [&](uint32_t k) {
                                     const float a = 6.2831853f * k / n;
                                     return Vec3{3 * std::cos(a), 3 * std::sin(a), 0};
                                   },
                                   Vec3{0, 0, 0.25f}));
    ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
    ShrinkwrapOptions o = Tighten_options(1.0f);
    o.offset = 0.1f;
    o.self_contact = self;
    o.thickness = 0.02f;
    ASSERT_EQ(Shrinkwrap_run(mesh.get(), target.get(), &o), kShrinkwrapDone);
    for (uint32_t k = 0; k < n; ++k) {
      const D3 a = test::Point(mesh.get(), 2 * k), b = test::Point(mesh.get(), 2 * k + 1);
      const D3 r = b - a;
      EXPECT_NEAR(r.x, 0.0, 1e-5) << k;
      EXPECT_NEAR(r.y, 0.0, 1e-5) << k;
      EXPECT_NEAR(r.z, 0.5, 1e-5) << k;
      for (const D3& p : {a, b}) {
        const double dx = std::fmax(std::fabs(p.x) - 1, 0.0), dy = std::fmax(std::fabs(p.y) - 1, 0.0);
        EXPECT_GE(std::sqrt(dx * dx + dy * dy), 0.1 - 1e-4) << "rung " << k << " self " << self;
      }
      EXPECT_LT(test::Len((a + b) * 0.5), 2.0);  // came in from radius 3
    }
  }
}

// Two straps wrapped onto one box land on each other; the band detangle
// pulls them apart, every rung kept rigid.
TEST(RefineBands, DetangleSeparatesTwoStrapsWrappedOntoOneLoop) {
  test::Mesh mesh, target;
  test::Mesh_set(target.get(), test::TriMesh_cube(-1, 1));
  const uint32_t n = 40;
  test::PolyMesh straps;
  for (float radius : {3.0f, 3.3f}) {
    const test::PolyMesh s = test::Strap(
        n,
        [&](uint32_t k) {
          const float a = 6.2831853f * k / n;
          return Vec3{radius * std::cos(a), radius * std::sin(a), 0};
        },
        Vec3{0, 0, 0.25f});
    const uint32_t base = static_cast<uint32_t>(straps.points.size());
    straps.points.insert(straps.points.end(), s.points.begin(), s.points.end());
    for (auto f : s.faces) {
      for (auto& v : f) v += base;
      straps.faces.push_back(f);
    }
  }
  test::Mesh_set(mesh.get(), straps);
  ShrinkwrapOptions o = Tighten_options(1.0f);
  o.offset = 0.05f;
  o.self_contact = 1;
  o.thickness = 0.05f;
  ASSERT_EQ(Shrinkwrap_run(mesh.get(), target.get(), &o), kShrinkwrapDone);
  double closest = 1e30;
  for (uint32_t k = 0; k < 2 * n; ++k) {
    const D3 a = test::Point(mesh.get(), 2 * k), b = test::Point(mesh.get(), 2 * k + 1);
    EXPECT_NEAR(test::Len(b - a), 0.5, 1e-5) << k;
    if (k >= n) continue;
    const D3 m = (a + b) * 0.5;
    for (uint32_t j = n; j < 2 * n; ++j) {
      const D3 p = (test::Point(mesh.get(), 2 * j) + test::Point(mesh.get(), 2 * j + 1)) * 0.5;
      const D3 q = (test::Point(mesh.get(), 2 * (n + (j + 1 - n) % n)) +
                    test::Point(mesh.get(), 2 * (n + (j + 1 - n) % n) + 1)) * 0.5;
      closest = std::fmin(closest, test::Len(test::Segment_closest(m, p, q) - m));
    }
  }
  // Each band is a tube of half a rung plus half the thickness (0.275):
  // the centre lines end about two of those apart (they start on one loop).
  EXPECT_GE(closest, 0.5);
}

// A ring strap of 8 rungs with rung 3 collapsed onto rung 2, far from the
// target: with self contact and no tightening the rungs are respaced evenly
// along the loop of midpoints (checked by arc length in double), unless a
// pin weight holds the band.
TEST(RefineBands, CollapsedRungsAreRespacedEvenlyAlongTheLoop) {
  for (float weight : {-1.0f, 0.5f}) {
    const uint32_t n = 8;
    auto at = [&](uint32_t k) {
      const uint32_t j = k == 3 ? 2 : k;
      const float a = 6.2831853f * j / n;
      return Vec3{3 * std::cos(a), 3 * std::sin(a), 0};
    };
    test::Mesh mesh, start, target;
    test::Mesh_set(mesh.get(), test::Strap(n, at, Vec3{0, 0, 0.25f}));
    ASSERT_EQ(Geometry_copy(mesh.get(), start.get()), 1);
    Far_target(target.get());
    ShrinkwrapOptions o = Tighten_options(0.0f);
    o.self_contact = 1;
    FloatArray weights{};
    if (weight >= 0) {
      ASSERT_TRUE(FloatArray_resize_fill(&weights, 1, weight));
      o.pin_weights = &weights;
    }
    ASSERT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1);
    PodArray_free(AsPod(&weights));
    if (weight >= 0) {
      EXPECT_EQ(test::Bits(&mesh->positions), test::Bits(&start->positions));
      continue;
    }
    std::vector<D3> mid(n);
    for (uint32_t k = 0; k < n; ++k) mid[k] = test::ToD(at(k));
    bool matched = false;
    for (int way : {1, -1}) {
      std::vector<uint32_t> walk(n);
      for (uint32_t j = 0; j < n; ++j) walk[j] = (n + way * int(j)) % n;
      std::vector<double> len(n + 1, 0.0);
      for (uint32_t j = 0; j < n; ++j) len[j + 1] = len[j] + test::Len(mid[walk[(j + 1) % n]] - mid[walk[j]]);
      bool all = true;
      for (uint32_t j = 0; j < n && all; ++j) {
        const double x = len[n] * j / n;
        uint32_t s = 0;
        while (s + 1 < n && len[s + 1] <= x) ++s;
        const double t = (x - len[s]) / (len[s + 1] - len[s]);
        const D3 want = mid[walk[s]] + (mid[walk[(s + 1) % n]] - mid[walk[s]]) * t;
        const uint32_t r = walk[j];
        const D3 a = test::Point(mesh.get(), 2 * r), b = test::Point(mesh.get(), 2 * r + 1);
        all = test::Len((a + b) * 0.5 - want) < 1e-4 && std::fabs(b.z - a.z - 0.5) < 1e-5;
      }
      matched = matched || all;
    }
    EXPECT_TRUE(matched) << "rungs not evenly spaced along the loop";
  }
}

TEST(RefineBands, SampleClosedWalksTheMidpointLoop) {
  ShrinkwrapBandWork w{};
  MeshBands_init(&w.bands, nullptr, nullptr, nullptr);
  const Vec3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int32_t r : {0, 1, 2, 3}) {
    ASSERT_TRUE(IntArray_push(&w.bands.walk, r));
    ASSERT_TRUE(VectorArray_push(&w.bands.midpoints, corners[r]));
  }
  const float lengths[5] = {0, 1, 2, 3, 4};
  const struct {
    float x;
    Vec3 want;
  } cases[] = {{0.5f, {0.5f, 0, 0}}, {2.25f, {0.75f, 1, 0}}, {-0.5f, {0, 0.5f, 0}}, {4.5f, {0.5f, 0, 0}},
               {3.0f, {0, 1, 0}},    {3.75f, {0, 0.25f, 0}}};
  for (const auto& k : cases) {
    const Vec3 p = Band_sample_closed(&w, 0, 4, lengths, k.x);
    EXPECT_NEAR(p.x, k.want.x, 1e-6) << k.x;
    EXPECT_NEAR(p.y, k.want.y, 1e-6) << k.x;
    EXPECT_NEAR(p.z, k.want.z, 1e-6) << k.x;
  }
  const float flat[5] = {0, 0, 0, 0, 0};
  const Vec3 p = Band_sample_closed(&w, 1, 3, flat, 0.7f);  // no length: the first rung's midpoint
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 0.0f);
  MeshBands_free(&w.bands);
}

TEST(RefineWorkerCount, SelfContactAndTighteningGiveTheSameBits) {
  for (int which = 0; which < 2; ++which) {
    std::vector<uint32_t> bits[2];
    for (int serial = 0; serial < 2; ++serial) {
      const int32_t was = Parallel_set_serial(serial);
      test::Mesh mesh, target;
      ShrinkwrapOptions o;
      if (which == 0) {
        Two_sheets(mesh.get(), 0.05f);
        Far_target(target.get());
        o = Self_options();
      } else {
        Sphere_case(mesh.get(), target.get());
        o = Tighten_options(0.5f);
      }
      EXPECT_EQ(Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr), 1);
      bits[serial] = test::Bits(&mesh->positions);
      Parallel_set_serial(was);
    }
    EXPECT_EQ(bits[0], bits[1]) << "case " << which;
  }
}

// Round n refuses the n-th allocation: the refinement reports it (0) or
// returns 1 with the unhindered result. Leaks show under the sanitizer.
TEST(RefineAllocFailure, AllocFailure_sweep) {
  for (int which = 0; which < 2; ++which) {
    auto build = [&](Geometry* mesh, Geometry* target, ShrinkwrapOptions* o) {
      if (which == 0) {
        Two_sheets(mesh, 0.05f);
        Far_target(target);
        *o = Self_options();
        o->iterations = 4;
      } else {
        test::Mesh_set(target, test::TriMesh_icosphere(1, 1.0f));
        test::Mesh_set(mesh, test::TriMesh_icosphere(2, 2.0f));
        *o = Tighten_options(0.5f);
      }
    };
    test::Mesh want, target0;
    ShrinkwrapOptions o;
    build(want.get(), target0.get(), &o);
    ASSERT_EQ(Shrinkwrap_refine(want.get(), target0.get(), &o, 1, nullptr, nullptr, nullptr), 1);
    const std::vector<uint32_t> full = test::Bits(&want->positions);
    int refused = 0;
    for (uint64_t n = 1;; ++n) {
      test::Mesh mesh, target;
      build(mesh.get(), target.get(), &o);
      int32_t status;
      bool hit;
      {
        test::HeapFailScope scope(n);
        status = Shrinkwrap_refine(mesh.get(), target.get(), &o, 1, nullptr, nullptr, nullptr);
        hit = scope.refused();
      }
      if (!hit) {
        EXPECT_EQ(status, 1);
        break;
      }
      ++refused;
      if (status == 1) EXPECT_EQ(test::Bits(&mesh->positions), full) << "case " << which << " round " << n;
      else EXPECT_EQ(status, 0);
    }
    EXPECT_GT(refused, 3) << "case " << which;
  }
}

}  // namespace
}  // namespace brim
