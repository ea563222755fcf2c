// The convex decomposition end to end: option clamps, the grid size table,
// the single-hull path, the cube that must come back as its own box, hull
// counts and convexity, coverage of torus, L block and chair surfaces, the
// profile lines and non-finite input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "fitting/decompose/decompose.h"
#include "fitting/fitting_fixtures.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/handle/geometry_handle.h"
#include "support/alloc_failure.h"
#include "support/api_dressed.h"

namespace brim {
namespace {

// The fields not passed in hold the default values, so Opts(8, 40) equals the defaults spelled out
// in the export test.
VhacdOptions Opts(uint32_t max_hulls, uint32_t resolution, int32_t shrinkwrap = 1, uint32_t limit = 64) {
  return VhacdOptions{max_hulls, resolution, limit, 10, 1.0f, shrinkwrap, 0, 0, 2};
}

// Holds a result for the length of a test and frees it even when an ASSERT returns early. One Out
// may receive several decompositions in turn, as the profile test does.
struct Out {
  Geometry g;
  Out() { Geometry_init(&g); }
  ~Out() { Geometry_free(&g); }
};

// Options pass through the clamp first, as a caller's would, so a test may hand in values out of
// range: max_hulls 0 runs as 1.
void Decompose(Out* out, const Geometry* mesh, const VhacdOptions& o) {
  const VhacdSettings s = VhacdOptions_clamp(&o);
  Vhacd_decompose(&out->g, mesh, &s);
}

// Hulls of a result: connected groups of triangles through shared points.
std::vector<std::vector<uint32_t>> Hull_triangles(const Geometry* g) {
  const uint64_t n = Geometry_point_count(g);
  // Groups are joined by point index, not by position. Two hulls that touch at equal coordinates
  // still count as two as long as each has its own points.
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&](uint32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  const uint64_t t = g->corner_points.count / 3;
  for (uint64_t k = 0; k < t; ++k)
    for (int c = 1; c < 3; ++c) parent[find(g->corner_points.data[3 * k + c])] = find(g->corner_points.data[3 * k]);
  std::vector<int64_t> slot(n, -1);
  std::vector<std::vector<uint32_t>> hulls;
  for (uint64_t k = 0; k < t; ++k) {
    const uint32_t r = find(g->corner_points.data[3 * k]);
    // Reading the size before appending gives the index of the new hull; the order of evaluation
    // around the comma matters.
    if (slot[r] < 0) slot[r] = static_cast<int64_t>(hulls.size()), hulls.emplace_back();
    hulls[slot[r]].push_back(static_cast<uint32_t>(k));
  }
  return hulls;
}

// Largest signed distance of p to the planes of one hull's triangles.
double Plane_distance(const Geometry* g, const std::vector<uint32_t>& tris, test::D3 p) {
  // Starts below any real distance so that the first plane replaces it. For a convex hull with
  // outward normals the result is negative inside, zero on the surface and positive outside.
  // Beyond an edge or corner it falls short of the true distance: for the unit box, (2,2,2) gives
  // 1, not 1.73.
  double worst = -1e300;
  for (uint32_t k : tris) {
    const test::D3 a = test::Point(g, g->corner_points.data[3 * k]), b = test::Point(g, g->corner_points.data[3 * k + 1]),
                   c = test::Point(g, g->corner_points.data[3 * k + 2]);
    // The normal must have unit length, or the dot product below would scale with the triangle's
    // area and the voxel and 1e-4 limits would mean nothing.
    const test::D3 n = test::Unit(test::Cross(b - a, c - a));
    worst = std::max(worst, test::Dot(n, p - a));
  }
  return worst;
}

// A hull is convex when none of its corners lies in front of any of its planes. A corner scores
// about 0 on its own triangles, so the worst value hovers around zero and 1e-4 leaves room for
// float rounding. The ASSERT leaves this helper only; the calling test runs on.
void Expect_every_hull_convex(const Geometry* g) {
  for (const auto& tris : Hull_triangles(g))
    for (uint32_t k : tris)
      for (int c = 0; c < 3; ++c)
        ASSERT_LE(Plane_distance(g, tris, test::Point(g, g->corner_points.data[3 * k + c])), 1e-4);
}

// Area-weighted surface samples.
std::vector<test::D3> Surface_samples(const Geometry* g, uint32_t count, uint64_t seed) {
  const uint64_t t = g->corner_points.count / 3;
  // Running sum of the triangle areas, which never decreases, as the binary search below requires.
  std::vector<double> cum(t);
  double total = 0;
  for (uint64_t k = 0; k < t; ++k) {
    const test::D3 a = test::Point(g, g->corner_points.data[3 * k]), b = test::Point(g, g->corner_points.data[3 * k + 1]),
                   c = test::Point(g, g->corner_points.data[3 * k + 2]);
    total += 0.5 * test::Len(test::Cross(b - a, c - a));
    cum[k] = total;
  }
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<test::D3> out;
  for (uint32_t i = 0; i < count; ++i) {
    // Picks a triangle with a chance in proportion to its area. With areas 1 and 3 the sums are 1
    // and 4; a draw of 0.5 becomes 2 and lands on the second triangle, as three quarters of all
    // draws do.
    const uint64_t k = std::lower_bound(cum.begin(), cum.end(), u(rng) * total) - cum.begin();
    double r1 = u(rng), r2 = u(rng);
    // Two free draws cover a parallelogram. Folding the far half back keeps the sample in the
    // triangle and the density even: (0.8, 0.6) becomes (0.2, 0.4).
    if (r1 + r2 > 1) r1 = 1 - r1, r2 = 1 - r2;
    const test::D3 a = test::Point(g, g->corner_points.data[3 * k]), b = test::Point(g, g->corner_points.data[3 * k + 1]),
                   c = test::Point(g, g->corner_points.data[3 * k + 2]);
    out.push_back(a + (b - a) * r1 + (c - a) * r2);
  }
  return out;
}

void Add_box(test::TriMesh* m, Vec3 lo, Vec3 hi) {
  const test::TriMesh box = test::TriMesh_cube(0.0f, 1.0f);
  const uint32_t base = static_cast<uint32_t>(m->points.size());
  for (const Vec3& p : box.points)
    m->add_point(Vec3{lo.x + p.x * (hi.x - lo.x), lo.y + p.y * (hi.y - lo.y), lo.z + p.z * (hi.z - lo.z)});
  for (size_t k = 0; k + 2 < box.corners.size(); k += 3)
    m->add_triangle(base + box.corners[k], base + box.corners[k + 1], base + box.corners[k + 2]);
}

// A hull that is the box [lo, hi], measured.
struct BoxHull {
  VhacdHull h;
  // Builds the hull from the eight corners, well under the limit of 64 vertices, so none has to be
  // dropped. Measuring comes last because it needs the finished points and triangles.
  BoxHull(Vec3 lo, Vec3 hi) {
    VhacdHull_init(&h);
    VectorArray corners;
    VectorArray_init(&corners);
    for (float x : {lo.x, hi.x})
      for (float y : {lo.y, hi.y})
        for (float z : {lo.z, hi.z}) VectorArray_push(&corners, Vec3{x, y, z});
    Vhacd_convex_hull(&corners, 64, &h.positions, &h.triangles);
    VectorArray_free(&corners);
    VhacdHull_measure(&h);
  }
  ~BoxHull() { VhacdHull_free(&h); }
};

// Closed forms: the box around both boxes less their volume sum, over the
// total. Touching and overlapping boxes are costed like separated ones.
TEST(VhacdDecompose, MergeCostIsTheRoomTheBoxAroundBothAdds) {
  // The expected costs count shared volume once. Overlapping at a corner, the box around both
  // holds 27 and the two boxes fill 8 + 8 - 1 = 15, so the cost is 12 / 10 = 1.2. As an L it is (4
  // - 3) / 10 = 0.1. The last case has the same L, but a total near zero must give 0 and not a
  // huge quotient.
  struct Case {
    const char* name;
    Vec3 alo, ahi, blo, bhi;
    double total, cost;
  } cases[] = {
      {"touching in a row", {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {2, 1, 1}, 10, 0.0},
      {"touching as an L", {0, 0, 0}, {2, 1, 1}, {0, 1, 0}, {1, 2, 1}, 10, 0.1},
      {"touching at an edge", {0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {2, 2, 1}, 4, 0.5},
      {"apart", {0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 1}, 10, 0.1},
      {"overlapping, filling the box", {0, 0, 0}, {2, 2, 2}, {1, 0, 0}, {3, 2, 2}, 8, 0.0},
      {"overlapping at a corner", {0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}, 10, 1.2},
      {"one inside the other", {0, 0, 0}, {2, 2, 2}, {0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}, 9, 0.0},
      {"no total", {0, 0, 0}, {2, 1, 1}, {0, 1, 0}, {1, 2, 1}, 1e-31, 0.0},
  };
  for (const Case& c : cases) {
    const BoxHull a(c.alo, c.ahi), b(c.blo, c.bhi);
    EXPECT_NEAR(Vhacd_merge_cost(&a.h, &b.h, c.total), c.cost, 1e-6) << c.name;
    // The cost must not depend on which hull comes first.
    EXPECT_NEAR(Vhacd_merge_cost(&b.h, &a.h, c.total), c.cost, 1e-6) << c.name;
  }
}

TEST(VhacdDecompose, GridDimensionTable) {
  // The sizes follow 32 * 2^(resolution / 25): every 25 steps double the grid, and 40 gives 32 *
  // 2^1.6, about 97.
  const uint32_t res[] = {0, 25, 40, 50, 75, 100}, dim[] = {32, 64, 97, 128, 256, 512};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Vhacd_grid_dim(res[i]), dim[i]) << res[i];
}

TEST(VhacdDecompose, OptionClamps) {
  const VhacdSettings d = VhacdOptions_clamp(nullptr);
  EXPECT_EQ(d.max_hulls, 8u);
  EXPECT_EQ(d.resolution, 40u);
  EXPECT_EQ(d.hull_vertex_limit, 64u);
  EXPECT_EQ(d.max_depth, 10u);
  EXPECT_EQ(d.min_error_percent, 1.0f);
  EXPECT_EQ(d.shrinkwrap, 1);
  EXPECT_EQ(d.surface_only, 0);
  EXPECT_EQ(d.min_edge_voxels, 2u);
  // Nearly every field lies outside its range. Zeros rise to the smallest usable value, 250 falls
  // to 100, NaN becomes 0 and a shrinkwrap of 7 becomes a plain 1.
  VhacdOptions o{0, 250, 1, 0, std::nanf(""), 7, 99, 1, 0};
  VhacdSettings s = VhacdOptions_clamp(&o);
  EXPECT_EQ(s.max_hulls, 1u);
  EXPECT_EQ(s.resolution, 100u);
  EXPECT_EQ(s.hull_vertex_limit, 4u);
  EXPECT_EQ(s.max_depth, 1u);
  EXPECT_EQ(s.min_error_percent, 0.0f);
  EXPECT_EQ(s.shrinkwrap, 1);
  EXPECT_EQ(s.surface_only, 1);
  EXPECT_EQ(s.min_edge_voxels, 1u);
  // The field is unsigned, so the caller's -1 arrives as a huge number and ends at the upper
  // limit, not at 0.
  o.resolution = 0xFFFFFFFFu;  // -1 as the caller's int
  o.min_error_percent = -3.0f;
  o.fill_mode = 2;
  s = VhacdOptions_clamp(&o);
  EXPECT_EQ(s.resolution, 100u);
  EXPECT_EQ(s.min_error_percent, 0.0f);
  EXPECT_EQ(s.surface_only, 0);
  // No upper clamps beyond the resolution.
  o.max_hulls = 5000, o.hull_vertex_limit = 1u << 30, o.max_depth = 99999, o.min_edge_voxels = 4000;
  s = VhacdOptions_clamp(&o);
  EXPECT_EQ(s.max_hulls, 5000u);
  EXPECT_EQ(s.hull_vertex_limit, 1u << 30);
  EXPECT_EQ(s.max_depth, 99999u);
  EXPECT_EQ(s.min_edge_voxels, 4000u);
}

TEST(VhacdDecompose, ClosedCubeComesBackAsItsOwnBox) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_cube(-0.5f, 1.5f));
  Out out;
  // Allowing two hulls keeps the cube off the single-hull path, so it runs through the voxel grid,
  // at its coarsest and without shrinkwrap. A voxel is 2 / 32 = 0.0625 wide, yet the bounds must
  // match to 2e-6: corners left on grid steps would fail.
  Decompose(&out, m.get(), Opts(2, 0, 0, 1024));
  ASSERT_EQ(Hull_triangles(&out.g).size(), 1u);
  const Bounds b = Geometry_bounds(&out.g);
  for (float v : {b.min.x, b.min.y, b.min.z}) EXPECT_NEAR(v, -0.5f, 2e-6);
  for (float v : {b.max.x, b.max.y, b.max.z}) EXPECT_NEAR(v, 1.5f, 2e-6);
  EXPECT_EQ(Geometry_point_count(&out.g), 8u);
}

TEST(VhacdDecompose, SingleHullUsesReferencedPointsOnlyAndPrintsOneLine) {
  test::Mesh m;
  test::TriMesh cube = test::TriMesh_cube(0.0f, 1.0f);
  cube.add_point(Vec3{50, 50, 50});  // referenced by no face
  test::Mesh_set(m.get(), cube);
  setenv("BRIM_VHACD_PROFILE", "0", 1);  // any value turns the lines on
  testing::internal::CaptureStderr();
  Out out;
  // A hull count of 0 is clamped to 1, which selects the direct path that skips the voxel stages.
  Decompose(&out, m.get(), Opts(0, 40));
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_VHACD_PROFILE");
  EXPECT_EQ(Geometry_point_count(&out.g), 8u);
  EXPECT_EQ(Geometry_face_count(&out.g), 12u);
  // The stray point at 50 would show up here if the hull took in points that no face uses.
  EXPECT_EQ(Geometry_bounds(&out.g).max.x, 1.0f);
  // Searching backwards from position 0 can match only at the start, so this tests that the text
  // begins with the label.
  EXPECT_EQ(err.rfind("[vhacd] direct single hull ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(VhacdDecompose, ProfilePrintsTenLinesAndNothingWhenUnset) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::Torus(24, 12, 1.0, 0.3));
  setenv("BRIM_VHACD_PROFILE", "", 1);
  testing::internal::CaptureStderr();
  Out out;
  Decompose(&out, m.get(), Opts(4, 10));
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_VHACD_PROFILE");
  // One line for each label below and nothing more. Resolution 10 gives the 42 in the voxelize
  // label, from 32 * 2^0.4, about 42.2.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 10) << err;
  for (const char* label : {"[vhacd] triangulate ", "[vhacd] bvh ", "[vhacd] voxelize dim=42 ", "[vhacd] fill ",
                            "[vhacd] root hull ", "[vhacd] split hulls=", "[vhacd] merge ", "[vhacd] final shrinkwrap ",
                            "[vhacd] pack ", "[vhacd] total "})
    EXPECT_NE(err.find(label), std::string::npos) << label;
  // A second run in the same process, with the variable gone, must stay silent, so the setting may
  // not be remembered from the first run.
  testing::internal::CaptureStderr();
  Decompose(&out, m.get(), Opts(4, 10));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(VhacdDecompose, FlatAndEmptyMeshesGiveEmptyResults) {
  test::Mesh flat, empty;
  test::Mesh_grid(flat.get(), 4, 4, true);
  Out out;
  // The flat grid goes down the single-hull path, where points in one plane span no volume. The
  // empty mesh below asks for eight hulls and so takes the other path.
  Decompose(&out, flat.get(), Opts(1, 40));
  EXPECT_EQ(Geometry_point_count(&out.g), 0u);
  EXPECT_EQ(Geometry_face_count(&out.g), 0u);
  Decompose(&out, empty.get(), Opts(8, 40));
  EXPECT_EQ(Geometry_point_count(&out.g), 0u);
}

TEST(VhacdDecompose, NonFiniteReferencedPointGivesEmptyOnEveryPath) {
  for (float bad : {std::nanf(""), INFINITY, -INFINITY})
    for (uint32_t hulls : {1u, 4u}) {
      test::Mesh m;
      test::Mesh_set(m.get(), test::Torus(16, 8, 1.0, 0.3));
      // The point must be one that a triangle uses, since unused points are ignored. Only y is
      // bad, so a check of x alone would miss it.
      VectorArray_set(&m->positions, 5, Vec3{0.2f, bad, 0.1f});
      Out out;
      Decompose(&out, m.get(), Opts(hulls, 20));
      EXPECT_EQ(Geometry_point_count(&out.g), 0u) << bad << " " << hulls;
      EXPECT_EQ(Geometry_face_count(&out.g), 0u);
    }
}

TEST(VhacdDecompose, ExportDefaultsAndHandles) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::Torus(24, 12, 1.0, 0.3));
  ::Geometry* h = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(m.get()));
  // The handle holds the mesh arrays from here on. Resetting m leaves the two from owning the same
  // memory.
  Geometry_init(m.get());
  ASSERT_NE(h, nullptr);
  const ::VhacdOptions defaults{8, 40, 64, 10, 1.0f, 1, 0, 0, 2};
  ::Geometry* a = Vevuvez_Geometry_vhacd_decompose(h, nullptr);
  ::Geometry* b = Vevuvez_Geometry_vhacd_decompose(h, &defaults);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const Geometry* ga = &reinterpret_cast<GeometryHandle*>(a)->geometry;
  const Geometry* gb = &reinterpret_cast<GeometryHandle*>(b)->geometry;
  ASSERT_EQ(Geometry_point_count(ga), Geometry_point_count(gb));
  EXPECT_GT(Geometry_point_count(ga), 0u);
  // Compares the bits of the x coordinates, not their rounded values: passing null and passing the
  // defaults must run the very same computation, and that computation must be repeatable.
  for (uint64_t i = 0; i < Geometry_point_count(ga); ++i)
    ASSERT_EQ(std::memcmp(&ga->positions.x.data[i], &gb->positions.x.data[i], 4), 0);
  EXPECT_LE(Hull_triangles(ga).size(), 8u);
  // The flags are unsigned, so a sum of 0 means that none of them is set.
  EXPECT_EQ(ga->has_normals + ga->has_uvs + ga->has_colors, 0u);
  Duvezaz_uravovu_didoradu(a);
  Duvezaz_uravovu_didoradu(b);
  Duvezaz_uravovu_didoradu(h);
}

struct Shape {
  const char* name;
  test::TriMesh mesh;
};

// The boxes overlap in the L block and merely touch in the chair, so the inputs have walls inside
// the solid as well as on its surface.
std::vector<Shape> Shapes() {
  std::vector<Shape> s;
  s.push_back({"torus", test::Torus(48, 24, 1.0, 0.35)});
  test::TriMesh l;
  Add_box(&l, Vec3{0, 0, 0}, Vec3{2, 0.5f, 1});
  Add_box(&l, Vec3{0, 0, 0}, Vec3{0.5f, 2, 1});
  s.push_back({"L block", l});
  test::TriMesh chair;
  Add_box(&chair, Vec3{0, 0, 0.9f}, Vec3{1, 1, 1.05f});  // seat
  Add_box(&chair, Vec3{0, 0.9f, 1.05f}, Vec3{1, 1, 2});  // back
  for (float x : {0.0f, 0.9f})
    for (float y : {0.0f, 0.9f}) Add_box(&chair, Vec3{x, y, 0}, Vec3{x + 0.1f, y + 0.1f, 0.9f});
  s.push_back({"chair", chair});
  return s;
}

// Coverage here counts a sample within one voxel of a hull's planes (no
// peer, so it also runs in the cross build); vhacd_cgal_test.cpp judges it
// with CGAL's point-in-mesh test and exact distances.
TEST(VhacdDecompose, HullsCoverTheSurfaceStayConvexAndWithinTheCount) {
  for (const Shape& shape : Shapes())
    for (uint32_t max_hulls : {8u, 16u}) {
      test::Mesh m;
      test::Mesh_set(m.get(), shape.mesh);
      Out out;
      const VhacdOptions o = Opts(max_hulls, 25);
      Decompose(&out, m.get(), o);
      const auto hulls = Hull_triangles(&out.g);
      ASSERT_GE(hulls.size(), 1u) << shape.name;
      EXPECT_LE(hulls.size(), max_hulls) << shape.name;
      Expect_every_hull_convex(&out.g);
      const Bounds b = Geometry_bounds(m.get());
      const double extent = std::max({b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z});
      // Resolution 25 gives 64 cells, so a voxel of the L block is 2 / 64 = 0.03125, coarser than
      // at the default resolution.
      const double voxel = extent / Vhacd_grid_dim(o.resolution);
      const auto samples = Surface_samples(m.get(), 100000, 17);
      uint32_t covered = 0;
      for (const test::D3& p : samples) {
        double best = 1e300;
        // The largest plane distance within a hull tells how far outside it the sample is; the
        // smallest of these over the hulls belongs to the one that covers it best. Samples inside
        // a hull score below zero and pass.
        for (const auto& tris : hulls) best = std::min(best, Plane_distance(&out.g, tris, p));
        covered += best <= voxel;
      }
      EXPECT_GE(covered, 99000u) << shape.name << " " << max_hulls;
    }
}

TEST(VhacdDecompose, SurfaceOnlySplitsAtLeastAsMuchAsTheFill) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_cube(0.0f, 1.0f));
  // The cube is convex, so filled it needs no split. As a shell it is mostly empty: one voxel
  // thick and 32 across, it would hold 5768 of 32768 cells, far less than its hull, and that gap
  // is what drives the splitting.
  VhacdOptions o = Opts(16, 0, 0, 1024);
  Out filled, shell;
  Decompose(&filled, m.get(), o);
  o.fill_mode = 1;
  Decompose(&shell, m.get(), o);
  EXPECT_EQ(Hull_triangles(&filled.g).size(), 1u);
  EXPECT_GT(Hull_triangles(&shell.g).size(), 1u);
  EXPECT_LE(Hull_triangles(&shell.g).size(), 16u);
}

// Memory refused in turn over drawn channel-rich inputs (tori, two shells
// with the final shrinkwrap, a torus on the single-hull path): the
// decomposition gives its hulls or the empty mesh, never hulls of other
// points.
TEST(VhacdDecompose, RefusedAllocationsGiveTheHullsOrAnEmptyMesh) {
  test::Rng draw(7311);
  for (int d = 0; d < 4; ++d) {
    const uint64_t seed = draw.next();
    const bool two = d % 2 == 1;
    const uint32_t hulls = 2u + draw.below(4);
    // The hull count is drawn even when draw 2 replaces it with 1, so the later draws do not
    // shift. Values in braces are evaluated from left to right, which fixes the order of the draws
    // too.
    const ::VhacdOptions o{d == 2 ? 1u : hulls, draw.below(10), 16u + draw.below(17), 4u + draw.below(3),
                           draw.uniform(1.0f, 2.0f), two ? 1 : 0, 0, 0, 2};
    // Runs one decomposition with the n-th refusal in force; n = 0 never reports a refusal. Each
    // run builds its input anew from the same seed, so outcomes can be compared between runs.
    auto run = [&](uint64_t n, bool* refused) {
      ::Geometry* g = two ? test::Api_dressed_two_parts(seed, false) : test::Api_dressed_torus(seed, false);
      ::Geometry* r = nullptr;
      {
        // The scope covers the decomposition alone. The input is built before it and the result is
        // copied after it, so neither can suffer a refused allocation.
        test::HeapFailScope fail(n);
        r = Vevuvez_Geometry_vhacd_decompose(g, &o);
        *refused = n != 0 && fail.refused();
      }
      test::CallOutcome out;
      // A null result and an empty mesh are recorded apart, but the sweep below accepts both as
      // the empty answer: a mesh without faces has at most one face offset.
      out.null = r == nullptr;
      out.answer = r ? 1 : 0;
      if (r) out.mesh = test::MeshState_of(test::Api_mesh_of(r));
      Duvezaz_uravovu_didoradu(r);
      Duvezaz_uravovu_didoradu(g);
      return out;
    };
    // Hundreds of allocations each: a drawn sample of them.
    test::Refusal_sweep(
        "draw " + std::to_string(d), run,
        [](const test::CallOutcome& c) { return c.null || c.mesh.face_offsets.size() <= 1; }, 60);
  }
}

}  // namespace
}  // namespace brim
