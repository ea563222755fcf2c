// Partition domain, cutting and box placement.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instancing/partition_domain/partition_domain.h"
#include "instancing/partition_fill/partition_fill.h"
#include "instancing/partition_place/partition_place.h"
#include "instancing/voxelize/voxel_grid.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using namespace test;

// Tests the steps that fill a mesh with boxes. A domain is built from the mesh, as a flat grid, a
// solid block or a voxel grid; it is cut into boxes of whole cells; and each box is written as an
// instance with position, rotation and scale. Most tests run the whole chain, while the domain and
// placement tests call single steps with hand-made input. Turns and tilts are off, and the gap is
// often 0, where a box is read back from position and scale alone. Results and domains own memory
// and are freed by wrapper or by hand.
struct Result {
  Instancing inst;
  Result() { Instancing_init(&inst); }
  ~Result() { Instancing_free(&inst); }
};

// Starts from the library's defaults, which the tests rely on: a target of 512 boxes, resolution
// 64 and a gap of 0.03, with turning and tilting on.
PartitionFillOptions Defaults() {
  PartitionFillOptions o;
  PartitionFillOptions_init(&o);
  return o;
}

// Axis-aligned box of instance i (rotation 0): position -/+ scale / 2.
Bounds Box_of(const Instancing& r, uint64_t i) {
  // Valid only for instances without rotation, since scale is taken as the extent along the world
  // axes.
  const Vec3 p = VectorArray_get(&r.points.positions, i), s = VectorArray_get(&r.points.scales, i);
  return Bounds{{p.x - s.x / 2, p.y - s.y / 2, p.z - s.z / 2}, {p.x + s.x / 2, p.y + s.y / 2, p.z + s.z / 2}};
}

TEST(PartitionDomain, QuadInZZeroIsFlatWithTheSeededAxes) {
  Mesh g;
  Mesh_grid(g.get(), 1, 1, false);
  Vec3 u, n, w;
  float mu, xu, mw, xw, mn, xn;
  // The axes form a right-handed frame in the order u, n, w: +x cross +z is -y, which is why w
  // points down the y axis.
  ASSERT_TRUE(Geometry_plane_fit(g.get(), 0.02f, &u, &n, &w, &mu, &xu, &mw, &xw, &mn, &xn));
  EXPECT_FLOAT_EQ(n.z, 1.0f);
  EXPECT_FLOAT_EQ(u.x, 1.0f);
  EXPECT_FLOAT_EQ(w.y, -1.0f);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(u.y, 0.0f);
  // All points lie in the plane, so the range along the normal is empty.
  EXPECT_EQ(xn - mn, 0.0f);
  // Null stands for the default options.
  const PartitionFillOptions o = PartitionFillOptions_clamped(nullptr);
  PartitionDomain d;
  ASSERT_TRUE(PartitionDomain_build(g.get(), &o, &d));
  EXPECT_EQ(d.planar, 1u);
  EXPECT_EQ(d.nz, 1u);
  EXPECT_FLOAT_EQ(d.thickness, 0.1f);  // measured 0: the option's
  EXPECT_EQ(d.nx, 64u);
  EXPECT_EQ(d.ny, 64u);
  // The quad fills its own bounds, so every one of the 64 by 64 cells must be inside.
  for (uint64_t i = 0; i < 64u * 64u; ++i) ASSERT_EQ(d.cells[i], 1) << i;
  PartitionDomain_free(&d);
}

// The longer side gets the full 64 cells. At that cell size the short side would get 64 / 100 =
// 0.64 of a cell, and it is raised to 1 so the grid is not empty.
TEST(PartitionDomain, ElongatedStripGets64By1Cells) {
  Mesh g;
  Mesh_set(g.get(), std::vector<Vec3>{{0, 0, 0}, {100, 0, 0}, {100, 1, 0}, {0, 1, 0}}, FaceList{{0, 1, 2, 3}});
  const PartitionFillOptions o = PartitionFillOptions_clamped(nullptr);
  PartitionDomain d;
  ASSERT_TRUE(PartitionDomain_build(g.get(), &o, &d));
  EXPECT_EQ(d.nx * d.ny, 64u);
  // Asks for the smaller count because either grid axis may run along the strip.
  EXPECT_EQ(std::min(d.nx, d.ny), 1u);
  PartitionDomain_free(&d);
}

TEST(PartitionDomain, BoxTestAcceptsSplitFacesAndRejectsOthers) {
  Mesh cube;
  Mesh_unit_cube(cube.get());
  const Bounds b{{0, 0, 0}, {1, 1, 1}};
  // A box qualifies by its surface and not by its face count: six quads pass here, and so must the
  // version with one side split in two.
  EXPECT_TRUE(Geometry_is_bounds_box(cube.get(), b));
  // The top quad of PolyMesh_cube (4, 5, 6, 7) split into two triangles.
  PolyMesh split = PolyMesh_cube(0.0f, 1.0f);
  FaceList faces;
  for (const auto& f : split.faces) {
    // The top is recognised by its first index 4 and cut along one diagonal into (0, 1, 2) and (0,
    // 2, 3) of its corners.
    if (f.size() == 4 && f[0] == 4) {
      faces.push_back({f[0], f[1], f[2]});
      faces.push_back({f[0], f[2], f[3]});
    } else {
      faces.push_back(f);
    }
  }
  Mesh s;
  Mesh_set(s.get(), split.points, faces);
  EXPECT_TRUE(Geometry_is_bounds_box(s.get(), b));
  // Without its top the sides do not add up.
  faces.pop_back();
  Mesh open;
  Mesh_set(open.get(), split.points, faces);
  // The faces that are left still lie on the planes of the box, so a test of positions alone would
  // accept them.
  EXPECT_FALSE(Geometry_is_bounds_box(open.get(), b));
  Mesh sphere;
  Mesh_set(sphere.get(), TriMesh_icosphere(2, 1.0f));
  // The bounds fit the sphere, but its faces do not lie on their planes.
  EXPECT_FALSE(Geometry_is_bounds_box(sphere.get(), {{-1, -1, -1}, {1, 1, 1}}));
}

TEST(PartitionDomain, CubeIsSolidAndSphereIsVoxelised) {
  const PartitionFillOptions o = PartitionFillOptions_clamped(nullptr);
  Mesh cube;
  Mesh_unit_cube(cube.get());
  PartitionDomain d;
  ASSERT_TRUE(PartitionDomain_build(cube.get(), &o, &d));
  EXPECT_EQ(d.solid, 1u);
  // A solid domain keeps no cell array and counts as filled throughout, so code that reads cells
  // must check solid first.
  EXPECT_EQ(d.cells, nullptr);
  EXPECT_EQ(d.nx * d.ny * d.nz, 64u * 64u * 64u);
  PartitionDomain_free(&d);
  Mesh sphere;
  Mesh_set(sphere.get(), TriMesh_icosphere(3, 1.0f));
  ASSERT_TRUE(PartitionDomain_build(sphere.get(), &o, &d));
  EXPECT_EQ(d.solid, 0u);
  EXPECT_EQ(d.planar, 0u);
  EXPECT_NE(d.cells, nullptr);
  PartitionDomain_free(&d);
  // A flat mesh as a volume has nothing inside: no fallback to the plane.
  PartitionFillOptions v = o;
  // Mode 2 asks for a volume outright.
  v.mode = 2;
  Mesh quad;
  Mesh_grid(quad.get(), 1, 1, false);
  EXPECT_FALSE(PartitionDomain_build(quad.get(), &v, &d));
}

// Three checks together show that the boxes tile the cube: none leaves it, no two overlap, and
// their volumes add up to 1. The first two alone would let holes pass.
TEST(PartitionFill, DefaultCubeGives512DisjointBoxesInsideTheDomain) {
  Mesh cube;
  Mesh_unit_cube(cube.get());
  PartitionFillOptions o = Defaults();
  // Without turns and with no gap, the scale of an instance is exactly the extent of its box.
  o.rotation_mode = 0;
  o.gap = 0.0f;
  Result r;
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &o, &r.inst));
  ASSERT_EQ(r.inst.points.count, 512u);
  double volume = 0;
  const float cell = 1.0f / 64.0f;
  for (uint64_t i = 0; i < 512; ++i) {
    const Bounds a = Box_of(r.inst, i);
    volume += double(a.max.x - a.min.x) * (a.max.y - a.min.y) * (a.max.z - a.min.z);
    for (float v : {a.min.x, a.min.y, a.min.z, a.max.x, a.max.y, a.max.z}) {
      EXPECT_GE(v, -1e-5f);
      EXPECT_LE(v, 1.0f + 1e-5f);
      // Cuts fall between cells, so each face should lie at a multiple of 1/64.
      EXPECT_NEAR(v / cell, std::round(v / cell), 1e-3f);  // on cell boundaries
    }
    // Compares each box with all earlier ones, 130816 pairs. Neighbours share a face, where the
    // overlap along one axis is about 0, so only a real overlap along all three axes counts.
    for (uint64_t j = 0; j < i; ++j) {
      const Bounds b = Box_of(r.inst, j);
      const float ox = std::fmin(a.max.x, b.max.x) - std::fmax(a.min.x, b.min.x);
      const float oy = std::fmin(a.max.y, b.max.y) - std::fmax(a.min.y, b.min.y);
      const float oz = std::fmin(a.max.z, b.max.z) - std::fmax(a.min.z, b.min.z);
      EXPECT_FALSE(ox > 1e-4f && oy > 1e-4f && oz > 1e-4f) << i << " overlaps " << j;
    }
    // No objects were passed in, so no instance has a source.
    EXPECT_EQ(r.inst.source_index.data[i], -1);
  }
  EXPECT_NEAR(volume, 1.0, 1e-4);
  // With turns and tilts on, the count is the same.
  Result turned;
  // Turning and tilting happen after the cutting, so they must not change how many boxes there
  // are.
  PartitionFillOptions d = Defaults();
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &d, &turned.inst));
  EXPECT_EQ(turned.inst.points.count, 512u);
}

// The ids are compared index by index, so the order of the boxes must repeat as well as their
// keys. An id of 0 is ruled out for every box.
TEST(PartitionFill, SameSeedRepeatsKeysAndOrderAndAnotherChangesThem) {
  Mesh cube;
  Mesh_unit_cube(cube.get());
  PartitionFillOptions o = Defaults();
  Result a, b, c;
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &o, &a.inst));
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &o, &b.inst));
  o.seed = 99;
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &o, &c.inst));
  ASSERT_EQ(a.inst.points.count, b.inst.points.count);
  for (uint64_t i = 0; i < a.inst.points.count; ++i) {
    EXPECT_EQ(a.inst.points.placement_ids.data[i], b.inst.points.placement_ids.data[i]);
    EXPECT_NE(a.inst.points.placement_ids.data[i], 0u);
  }
  EXPECT_EQ(Instancing_content_signature(&a.inst), Instancing_content_signature(&b.inst));
  EXPECT_NE(Instancing_content_signature(&a.inst), Instancing_content_signature(&c.inst));
}

TEST(PartitionFill, TargetOneIsTheWholeDomainLessGap) {
  Mesh g;
  TriMesh m = TriMesh_cube(0.0f, 1.0f);
  // Stretches the unit cube to 4 by 2 by 1 and lifts it by 3 along z, so each axis has its own
  // size and centre: (2, 1, 3.5).
  for (Vec3& p : m.points) p = Vec3{p.x * 4.0f, p.y * 2.0f, p.z + 3.0f};
  Mesh_set(g.get(), m);
  PartitionFillOptions o = Defaults();
  o.target_count = 1;
  o.rotation_mode = 0;
  Result r;
  ASSERT_TRUE(Instancing_partition_fill(g.get(), nullptr, 0, &o, &r.inst));
  ASSERT_EQ(r.inst.points.count, 1u);
  const Vec3 p = VectorArray_get(&r.inst.points.positions, 0), s = VectorArray_get(&r.inst.points.scales, 0);
  EXPECT_NEAR(p.x, 2.0f, 1e-5f);
  EXPECT_NEAR(p.y, 1.0f, 1e-5f);
  EXPECT_NEAR(p.z, 3.5f, 1e-5f);
  // The gap of 0.03 comes off once per axis, not once per side, and the centre stays where it was.
  EXPECT_NEAR(s.x, 4.0f - 0.03f, 1e-5f);
  EXPECT_NEAR(s.y, 2.0f - 0.03f, 1e-5f);
  EXPECT_NEAR(s.z, 1.0f - 0.03f, 1e-5f);
  // The normal is the local Y axis, which is world Y when nothing is turned.
  EXPECT_EQ(VectorArray_get(&r.inst.points.normals, 0).y, 1.0f);
}

TEST(PartitionFill, MinSizeAboveHalfTheResolutionActsAsHalf) {
  Mesh cube;
  Mesh_unit_cube(cube.get());
  PartitionFillOptions o = Defaults();
  // Acts as 32, half of the 64 cells. Each part of a cut must keep at least 32 cells, so an axis
  // can be cut once and the run ends at 2 x 2 x 2 boxes, far below the target of 512.
  o.min_size = 1000;
  o.rotation_mode = 0;
  o.gap = 0.0f;
  Result r;
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &o, &r.inst));
  // Only 64-cell extents can be cut, always in the middle: the eight octants.
  ASSERT_EQ(r.inst.points.count, 8u);
  for (uint64_t i = 0; i < 8; ++i) {
    const Vec3 s = VectorArray_get(&r.inst.points.scales, i);
    EXPECT_NEAR(s.x, 0.5f, 1e-6f);
    EXPECT_NEAR(s.y, 0.5f, 1e-6f);
    EXPECT_NEAR(s.z, 0.5f, 1e-6f);
  }
}

TEST(PartitionFill, FillRuleZeroOnASphereAcceptsOnlyFullBoxes) {
  Mesh sphere;
  Mesh_set(sphere.get(), TriMesh_icosphere(3, 1.0f));
  PartitionFillOptions o = Defaults();
  o.fill_rule = 0;
  o.rotation_mode = 0;
  // Needed for the cell lookup below: a gap would pull the box faces away from the cell
  // boundaries.
  o.gap = 0.0f;
  o.resolution = 32;
  o.target_count = 200;
  Result r;
  ASSERT_TRUE(Instancing_partition_fill(sphere.get(), nullptr, 0, &o, &r.inst));
  // A cut can carry the count one past the target.
  EXPECT_LE(r.inst.points.count, 201u);
  // The same grid as the domain's volume form.
  Mesh copy;
  Mesh_set(copy.get(), TriMesh_icosphere(3, 1.0f));
  // Clamped the same way as in the fill call, so that origin, cell size and cell counts agree with
  // the grid the boxes were cut from.
  const PartitionFillOptions c = PartitionFillOptions_clamped(&o);
  PartitionDomain d;
  ASSERT_TRUE(PartitionDomain_build(copy.get(), &c, &d));
  for (uint64_t i = 0; i < r.inst.points.count; ++i) {
    const Bounds b = Box_of(r.inst, i);
    // Turns world positions back into cell indices, with x1, y1 and z1 exclusive. Rounding
    // matters, as an edge that comes back as 4.9999 would be cut to 4 by a plain conversion.
    const int x0 = int(std::lround((b.min.x - d.origin.x) / d.cell)), x1 = int(std::lround((b.max.x - d.origin.x) / d.cell));
    const int y0 = int(std::lround((b.min.y - d.origin.y) / d.cell)), y1 = int(std::lround((b.max.y - d.origin.y) / d.cell));
    const int z0 = int(std::lround((b.min.z - d.origin.z) / d.cell)), z1 = int(std::lround((b.max.z - d.origin.z) / d.cell));
    // Under this fill rule each cell of each box must be inside. Cells are stored with x running
    // fastest, then y, then z.
    for (int z = z0; z < z1; ++z)
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) ASSERT_EQ(d.cells[(uint64_t(z) * d.ny + y) * d.nx + x], 1) << i;
  }
  PartitionDomain_free(&d);
}

TEST(PartitionFill, InstancesEqualAtAnyWorkerCount) {
  Mesh cube;
  Mesh_unit_cube(cube.get());
  PartitionFillOptions o = Defaults();
  o.target_count = 6000;
  Result many, one;
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &o, &many.inst));
  ASSERT_GE(many.inst.points.count, 4096u);
  // The call returns the setting it replaces, which is put back after the serial run so that later
  // tests are not affected.
  const int32_t serial = Parallel_set_serial(1);
  ASSERT_TRUE(Instancing_partition_fill(cube.get(), nullptr, 0, &o, &one.inst));
  Parallel_set_serial(serial);
  // Equal signatures mean that the split of the work among threads leaves no trace in the result.
  EXPECT_EQ(Instancing_content_signature(&many.inst), Instancing_content_signature(&one.inst));
}

TEST(PartitionFill, FailuresLeaveTheResult) {
  Result r;
  Mesh tri;
  // The only face has two corners and spans no area, so no domain can be built from it.
  Mesh_set(tri.get(), std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, FaceList{{0, 1}});
  EXPECT_FALSE(Instancing_partition_fill(tri.get(), nullptr, 0, nullptr, &r.inst));
  EXPECT_FALSE(Instancing_partition_fill(nullptr, nullptr, 0, nullptr, &r.inst));
  PartitionFillOptions o = Defaults();
  o.mode = 1;  // a sphere forced planar still rasterises
  Mesh sphere;
  Mesh_set(sphere.get(), TriMesh_icosphere(2, 1.0f));
  EXPECT_TRUE(Instancing_partition_fill(sphere.get(), nullptr, 0, &o, &r.inst));
  EXPECT_GE(r.inst.points.count, 512u);
  EXPECT_LE(r.inst.points.count, 513u);
  // A failing call leaves that result alone.
  const uint64_t signature = Instancing_content_signature(&r.inst);
  EXPECT_FALSE(Instancing_partition_fill(tri.get(), nullptr, 0, nullptr, &r.inst));
  EXPECT_EQ(Instancing_content_signature(&r.inst), signature);
}

// ------------------------------------------------------------ placement

// Rotation columns of Euler degrees by the engine's own matrix.
void Columns_of(Vec3 e, float out[9]) {
  // The factor turns degrees into radians. The output holds the local X, Y and Z axes in world
  // space, three numbers each, so out[3] to out[5] are the local Y axis.
  const Mat4 m = Mat4_euler(e.x * 0.017453292f, e.y * 0.017453292f, e.z * 0.017453292f);
  const float c[9] = {m.m[0], m.m[1], m.m[2], m.m[4], m.m[5], m.m[6], m.m[8], m.m[9], m.m[10]};
  std::copy(c, c + 9, out);
}

// Compares matrices and not angles, because different triples can describe one rotation: (0, 180,
// 0) is the same turn as (180, 0, 180).
TEST(PartitionPlace, EulerAnglesRoundTripThroughTheEngineMatrix) {
  const Vec3 cases[] = {{10, 20, 30}, {-45, 100, -170}, {0, 0, 90}, {0, 180, 0}, {80, -30, 5}};
  for (Vec3 e : cases) {
    float c[9];
    Columns_of(e, c);
    const Vec3 back = Partition_euler_of(c);
    float d[9];
    Columns_of(back, d);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(c[k], d[k], 1e-5f) << e.x << " " << e.y << " " << e.z;
  }
}

struct Writer {
  PartitionDomain domain{};
  PartitionWriter w{};
  explicit Writer(PartitionFillOptions o) {
    // A plain grid of 8 cells per axis, each of size 1, with its axes along the world axes, so
    // that cell counts and world units are the same numbers.
    domain.cell = 1.0f;
    domain.nx = domain.ny = domain.nz = 8;
    domain.axis0 = {1, 0, 0};
    domain.axis1 = {0, 1, 0};
    domain.axis2 = {0, 0, 1};
    // Points into this same object, so a copied or moved Writer would refer to the old one's
    // domain.
    w.domain = &domain;
    w.options = PartitionFillOptions_clamped(&o);
  }
};

TEST(PartitionPlace, QuarterTurnAboutZSwapsTheExtents) {
  PartitionFillOptions o = Defaults();
  o.rotation_mode = 1;
  // With a chance of 1 no box stays unturned, which the half-turn branch below relies on.
  o.rotation_chance = 1.0f;
  Writer wr(o);
  int found[2] = {0, 0};  // odd turns, the half turn
  // The turn is derived from the key alone, so the loop tries many keys and sorts the outcomes by
  // the rotation it finds.
  for (uint64_t key = 1; key < 2000; ++key) {
    PartitionBox b{};
    b.key = key;
    // Three different extents, so that any exchange of axes shows.
    const float size[3] = {4, 2, 1};
    float out[3];
    Vec3 e, n;
    PartitionBox_orient(wr.w, b, size, out, &e, &n);
    float c[9];
    Columns_of(e, c);
    // Only turns about Z keep local +Z on +Z.
    if (std::fabs(c[8] - 1.0f) > 1e-5f) continue;
    if (std::fabs(std::fabs(e.z) - 90.0f) < 1e-3f) {
      ++found[0];
      // After a quarter turn local X lies along world Y, where the box is only 2 wide, so the
      // local X extent must be 2 and the local Y extent 4.
      EXPECT_NEAR(out[0], 2.0f, 1e-5f);
      EXPECT_NEAR(out[1], 4.0f, 1e-5f);
      EXPECT_NEAR(out[2], 1.0f, 1e-5f);
      EXPECT_NEAR(e.x, 0.0f, 1e-4f);
      EXPECT_NEAR(e.y, 0.0f, 1e-4f);
    } else {
      ++found[1];
      // Local Z is upright and the turn is not a quarter, so only the half turn is left. Its sign
      // may be either, and it keeps the extents.
      EXPECT_NEAR(std::fabs(e.z), 180.0f, 1e-3f);
      EXPECT_NEAR(out[0], 4.0f, 1e-5f);
      EXPECT_NEAR(out[1], 2.0f, 1e-5f);
    }
  }
  // Without these two counts the loop would also pass if neither kind of turn ever came up.
  EXPECT_GT(found[0], 0);
  EXPECT_GT(found[1], 0);
}

// With fit_tilt the turned and tilted extents stay within the box; without
// it some leave it.
TEST(PartitionPlace, FitTiltKeepsEveryExtentInsideItsBox) {
  // The run without fitting shows that the test can fail: tilting does push some boxes out when
  // nothing shrinks them.
  for (int fit = 1; fit >= 0; --fit) {
    PartitionFillOptions o = Defaults();
    o.rotation_chance = 1.0f;
    o.max_tilt = 10.0f;
    o.fit_tilt = fit;
    Writer wr(o);
    int beyond = 0;
    for (uint64_t key = 1; key < 500; ++key) {
      PartitionBox b{};
      // Multiplying by a large odd constant spreads the small counter over all 64 bits of the key.
      b.key = key * 0x9e3779b97f4a7c15ull;
      const float size[3] = {3, 2, 1};
      float out[3];
      Vec3 e, n;
      PartitionBox_orient(wr.w, b, size, out, &e, &n);
      float c[9];
      Columns_of(e, c);
      for (int r = 0; r < 3; ++r) {
        // Reach of the turned box along world axis r: each local extent times the size of its
        // axis' r component, summed. For size 3 by 2 and a tilt of 10 degrees about z, x needs 3 x
        // 0.985 + 2 x 0.174 = 3.30, more than the 3 available.
        const float ext = std::fabs(c[r]) * out[0] + std::fabs(c[3 + r]) * out[1] + std::fabs(c[6 + r]) * out[2];
        if (fit) EXPECT_LE(ext, size[r] * (1.0f + 1e-5f)) << key;
        beyond += ext > size[r] * (1.0f + 1e-5f);
      }
      // The returned normal must be the local Y axis of the rotation that was returned with it.
      EXPECT_NEAR(n.x, c[3], 1e-6f);
      EXPECT_NEAR(n.y, c[4], 1e-6f);
    }
    if (!fit) EXPECT_GT(beyond, 0);
  }
}

TEST(PartitionPlace, GapAboveAnExtentGivesScaleZero) {
  PartitionFillOptions o = Defaults();
  o.rotation_mode = 0;
  o.gap = 1.5f;
  Writer wr(o);
  Instancing inst;
  Instancing_init(&inst);
  ASSERT_TRUE(Instancing_resize(&inst, 1));
  // The ids have to exist before the write, which stores each box's key in them.
  ASSERT_TRUE(Points_ensure_placement_ids(&inst.points));
  PartitionBox box{0, 0, 0, 4, 1, 2, 8, 0, 1.0f, 1};
  // Lists the boxes to write by index, so instance 0 is made from box 0.
  const uint32_t list[1] = {0};
  wr.w.instancing = &inst;
  wr.w.boxes = &box;
  wr.w.result = list;
  Instancing_partition_write(wr.w, 0, 1);
  const Vec3 s = VectorArray_get(&inst.points.scales, 0);
  // The box measures 4 by 1 by 2, and the gap of 1.5 leaves 2.5, -0.5 and 0.5; the negative extent
  // is held at 0.
  EXPECT_FLOAT_EQ(s.x, 2.5f);
  EXPECT_EQ(s.y, 0.0f);
  EXPECT_FLOAT_EQ(s.z, 0.5f);
  EXPECT_EQ(inst.points.placement_ids.data[0], 1u);  // key 0 reads as 1
  const Vec3 p = VectorArray_get(&inst.points.positions, 0);
  // The position is the centre of the whole box and does not depend on the gap.
  EXPECT_FLOAT_EQ(p.x, 2.0f);
  EXPECT_FLOAT_EQ(p.y, 0.5f);
  EXPECT_FLOAT_EQ(p.z, 1.0f);
  Instancing_free(&inst);
}

TEST(PartitionPlace, PlanarInstancesStandOnThePlaneNormal) {
  Mesh g;
  Mesh_grid(g.get(), 4, 4, true);
  PartitionFillOptions o = Defaults();
  // Turns are off, yet the rotations are not zero: each instance is still stood up so that its
  // local Y follows the plane's normal.
  o.rotation_mode = 0;
  o.target_count = 16;
  Result r;
  ASSERT_TRUE(Instancing_partition_fill(g.get(), nullptr, 0, &o, &r.inst));
  ASSERT_GE(r.inst.points.count, 16u);
  for (uint64_t i = 0; i < r.inst.points.count; ++i) {
    float c[9];
    Columns_of(VectorArray_get(&r.inst.points.rotations, i), c);
    EXPECT_NEAR(c[5], 1.0f, 1e-5f);  // local Y along +z
    EXPECT_NEAR(VectorArray_get(&r.inst.points.normals, i).z, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(VectorArray_get(&r.inst.points.scales, i).y, 0.1f);  // the slab, not less gap
  }
}

}  // namespace
}  // namespace brim
