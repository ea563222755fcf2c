// Volume sampling and the volume scatter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/volume_scatter/volume_scatter.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "instancing/volume_fixtures.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using namespace test;

void Set_box(Geometry* g, Vec3 lo, Vec3 hi) { Mesh_set(g, TriMesh_box(lo, hi)); }

// Copying is deleted because two copies would free the same arrays in their destructors.
struct Points {
  PointsRecord r;
  Points() { Points_init(&r); }
  ~Points() { Points_free(&r); }
  Points(const Points&) = delete;
  Points& operator=(const Points&) = delete;
};

// The grid the sampler uses, from the same sizing rule.
struct GridOf {
  float h;
  uint32_t nx, ny, nz;
  Vec3 origin;
  // The bounds must equal the mesh's own bounds, and the density the one sampled with; otherwise
  // origin and h describe another grid and the centre checks mean nothing.
  GridOf(Bounds b, float density) {
    EXPECT_TRUE(VoxelGrid_dimensions(b, density, 0, &h, &nx, &ny, &nz));
    origin = b.min;
  }
  // Offset of p from the nearest cell centre, in cells, per axis.
  Vec3 off_centre(Vec3 p) const {
    // Subtracting a half puts cell centres on whole numbers. With origin 0 and h 0.25, v = 0.375
    // gives u = 1 and distance 0, while the cell wall v = 0.5 gives u = 1.5 and distance 0.5, the
    // largest possible.
    const auto d = [&](float v, float o) {
      const float u = (v - o) / h - 0.5f;
      return std::fabs(u - std::round(u));
    };
    return Vec3{d(p.x, origin.x), d(p.y, origin.y), d(p.z, origin.z)};
  }
  // The tolerance is a thousandth of a cell on each axis, enough to absorb float rounding in the
  // position and in the division by h.
  bool at_centre(Vec3 p) const {
    const Vec3 o = off_centre(p);
    return o.x < 1e-3f && o.y < 1e-3f && o.z < 1e-3f;
  }
};

VolumeSampleOptions Sample_options(float density, int32_t seed = 1) {
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  o.density = density;
  o.seed = seed;
  return o;
}

TEST(VolumeSampleExtraCount, Table) {
  struct Case {
    float tmax, t, power, boost;
    int32_t want;
  };
  const Case cases[] = {
      {4, 4, 1, 1, 0},      // the thickest spot gets none
      {4, 1, 1, 1, 3},      // (4 / 1 - 1) * 1
      {4, 2, 2, 1, 3},      // (2^2 - 1)
      {4, 1, 1, 0.5f, 1},   // trunc(1.5)
      {100, 1, 1, 1, 7},    // at most 7
      {4, 0, 1, 1, 7},      // t held at 1e-6
      {4, 1, 1, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeSample_extra_count(c.tmax, c.t, c.power, c.boost), c.want) << c.t;
}

// The slab is thinner than one cell, so each cell touches the grid's border in z and none is
// surrounded. Jitter is on by default, yet no sample may move. In x and y 12 of the 13 centres lie
// in the slab, about 144 samples.
TEST(PointsVolumeSample, OneCellSlabKeepsExactCentres) {
  Mesh g;
  Set_box(g.get(), {0, 0, 0}, {3, 3, 0.2f});
  Points p;
  const VolumeSampleOptions o = Sample_options(64.0f);
  ASSERT_TRUE(Points_volume_sample(&p.r, g.get(), &o));
  const GridOf grid({{0, 0, 0}, {3, 3, 0.2f}}, 64.0f);
  // With a second layer in z the reason for exact centres would no longer hold, so the test stops
  // here.
  ASSERT_EQ(grid.nz, 1u);
  ASSERT_GT(p.r.count, 100u);
  for (uint64_t i = 0; i < p.r.count; ++i) EXPECT_TRUE(grid.at_centre(VectorArray_get(&p.r.positions, i))) << i;
}

// Interior cells are jittered within their cell; cells on the surface or
// the border keep the centre. A new seed moves only the jittered ones.
TEST(PointsVolumeSample, SeedMovesOnlyTheJitteredSamples) {
  Mesh g;
  Set_box(g.get(), {0.1f, 0.2f, 0.3f}, {2.1f, 2.2f, 2.3f});
  // Must repeat the corners given to Set_box. The minimum is not zero, so the origin takes part in
  // each centre.
  const Bounds b{{0.1f, 0.2f, 0.3f}, {2.1f, 2.2f, 2.3f}};
  const GridOf grid(b, 64.0f);
  Points a, c;
  VolumeSampleOptions o = Sample_options(64.0f, 1);
  ASSERT_TRUE(Points_volume_sample(&a.r, g.get(), &o));
  o.seed = 2;
  ASSERT_TRUE(Points_volume_sample(&c.r, g.get(), &o));
  // The loop pairs sample i of both runs, which needs the same cells in the same order; the seed
  // may change positions but not the count.
  ASSERT_EQ(a.r.count, c.r.count);
  uint64_t jittered = 0, exact = 0;
  for (uint64_t i = 0; i < a.r.count; ++i) {
    const Vec3 pa = VectorArray_get(&a.r.positions, i), pc = VectorArray_get(&c.r.positions, i);
    // The cell of sample i: the nearest centre of the unjittered position.
    const float cx = (pa.x - b.min.x) / grid.h, cy = (pa.y - b.min.y) / grid.h, cz = (pa.z - b.min.z) / grid.h;
    // In cell units the inside cells are 0 to 7 on each axis. Below 1 is cell 0 and above 7 is
    // cell 7, the two outer layers; a jittered sample of cell 1 stays between 1 and 2 and does not
    // count as border.
    const bool border_or_surface = cx < 1.0f || cy < 1.0f || cz < 1.0f || cx > 7.0f || cy > 7.0f || cz > 7.0f;
    if (grid.at_centre(pa)) {
      ++exact;
      // Exact equality is meant: a centre does not depend on the seed, so both runs must compute
      // the same floats.
      EXPECT_EQ(pa.x, pc.x);
      EXPECT_EQ(pa.y, pc.y);
      EXPECT_EQ(pa.z, pc.z);
      continue;
    }
    EXPECT_FALSE(border_or_surface) << i;
    ++jittered;
    const Vec3 off = grid.off_centre(pa);
    EXPECT_LE(std::fmax(off.x, std::fmax(off.y, off.z)), 0.5f);
    EXPECT_FALSE(pa.x == pc.x && pa.y == pc.y && pa.z == pc.z) << i;
  }
  // 8 x 8 x 8 inside cells (the ninth layer is past the box), 6 x 6 x 6 surrounded.
  EXPECT_EQ(a.r.count, 512u);
  EXPECT_EQ(jittered, 216u);
  // The remaining 296 cells are the one-cell shell around the 6 x 6 x 6 core.
  EXPECT_EQ(exact, 512u - 216u);
}

TEST(PointsVolumeSample, RegularPutsEverySampleAtACentreAndAddsNoExtras) {
  Mesh g;
  Set_box(g.get(), {0, 0, 0}, {2, 0.5f, 2});
  Points p;
  VolumeSampleOptions o = Sample_options(64.0f);
  o.regular = 1;
  // With regular set, even this large boost must not add a sample; the count below stays 128.
  o.thickness_boost = 5.0f;
  ASSERT_TRUE(Points_volume_sample(&p.r, g.get(), &o));
  const GridOf grid({{0, 0, 0}, {2, 0.5f, 2}}, 64.0f);
  // The grid itself is 9 x 3 x 9, since the edge is slightly under 0.25, but the centres of the
  // last layer on each axis lie past the box.
  EXPECT_EQ(p.r.count, 8u * 2u * 8u);
  for (uint64_t i = 0; i < p.r.count; ++i) EXPECT_TRUE(grid.at_centre(VectorArray_get(&p.r.positions, i)));
  // The thickness is still measured.
  EXPECT_NE(AttributeTable_find(&p.r.attributes, kVolumeThicknessAttribute, kPointsDomain), nullptr);
}

// A thick block and a thin plate: the plate's cells get extra samples, each
// inside its own cell and carrying its cell's thickness.
TEST(PointsVolumeSample, ThinRegionsGetExtraSamplesInTheirCells) {
  TriMesh m = TriMesh_cube(0.0f, 1.0f);
  for (Vec3& q : m.points) q = Vec3{q.x * 2.0f, q.y * 2.0f, q.z * 2.0f};
  TriMesh plate = TriMesh_cube(0.0f, 1.0f);
  // The plate spans x 3 to 5 and is 0.5 thick; the block ends at x = 2 and is 2 thick. The gap of
  // 1 lets the checks below tell by x alone which shape a sample belongs to.
  for (Vec3& q : plate.points) q = Vec3{3.0f + q.x * 2.0f, q.y * 2.0f, q.z * 0.5f};
  m.append(plate);
  Mesh g;
  Mesh_set(g.get(), m);
  Points p;
  VolumeSampleOptions o = Sample_options(64.0f);
  o.thickness_boost = 1.0f;
  ASSERT_TRUE(Points_volume_sample(&p.r, g.get(), &o));
  Points plain;
  // Same mesh and seed without the boost, which gives the number and positions of the base
  // samples.
  VolumeSampleOptions base_o = Sample_options(64.0f);
  ASSERT_TRUE(Points_volume_sample(&plain.r, g.get(), &base_o));
  const uint64_t base = plain.r.count;
  ASSERT_GT(p.r.count, base);
  const AttributeEntry* t = AttributeTable_find(&p.r.attributes, kVolumeThicknessAttribute, kPointsDomain);
  ASSERT_NE(t, nullptr);
  // The thickness array is indexed by point below, so it must have grown along with the extras.
  ASSERT_EQ(t->count, p.r.count);
  // Extras are appended after the base samples, so the first entries must match the plain run bit
  // for bit.
  for (uint64_t i = 0; i < base; ++i) {
    const Vec3 a = VectorArray_get(&plain.r.positions, i), b = VectorArray_get(&p.r.positions, i);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
  }
  for (uint64_t i = base; i < p.r.count; ++i) {
    const Vec3 q = VectorArray_get(&p.r.positions, i);
    // One cell of slack on the plate's near side; 2.75 is still well clear of the block's end at
    // 2.
    EXPECT_GE(q.x, 3.0f - 0.25f) << "extras belong to the plate";
    EXPECT_LE(q.z, 0.75f);
    EXPECT_LT(static_cast<const float*>(t->data)[i], 1.0f);
  }
}

TEST(PointsVolumeSample, FailedExtraResizeKeepsTheBaseSamples) {
  Mesh g;
  TriMesh m = TriMesh_cube(0.0f, 1.0f);
  // Both shapes lie between y = 5 and 7, so a slot left at zero after a failed resize shows up in
  // the y > 4 check.
  for (Vec3& q : m.points) q = Vec3{5.0f + q.x * 2.0f, 5.0f + q.y * 2.0f, 5.0f + q.z * 0.5f};
  TriMesh block = TriMesh_cube(0.0f, 1.0f);
  for (Vec3& q : block.points) q = Vec3{1.0f + q.x * 2.0f, 5.0f + q.y * 2.0f, 5.0f + q.z * 2.0f};
  m.append(block);
  Mesh_set(g.get(), m);
  VolumeSampleOptions o = Sample_options(64.0f);
  o.thickness_boost = 1.0f;
  Points whole;
  ASSERT_TRUE(Points_volume_sample(&whole.r, g.get(), &o));
  VolumeSampleOptions plain = Sample_options(64.0f);
  Points base;
  ASSERT_TRUE(Points_volume_sample(&base.r, g.get(), &plain));
  ASSERT_GT(whole.r.count, base.r.count);
  // On one thread the allocations come in the same order on each run, so n walks through them one
  // by one.
  const int32_t serial = Parallel_set_serial(1);
  uint64_t base_only = 0;
  // Counting starts at 1 because 0 disarms the failure. The loop normally ends at the first n that
  // is never reached; the upper bound only stops a runaway.
  for (uint64_t n = 1; n < 100000; ++n) {
    Points p;
    Heap_fail_nth(n);
    const int ok = Points_volume_sample(&p.r, g.get(), &o);
    // Has to be read before the counter is disarmed. Still pending means the run made fewer than n
    // allocations and so met no failure: it must equal the whole result.
    const bool reached = !Heap_fail_pending();
    Heap_fail_nth(0);
    if (!reached) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(p.r.count, whole.r.count);
      break;
    }
    if (!ok) {
      EXPECT_EQ(p.r.count, 0u);
      continue;
    }
    // A successful call gives either the complete set or just the base samples, never a partly
    // filled tail.
    EXPECT_TRUE(p.r.count == base.r.count || p.r.count == whole.r.count) << n << ": " << p.r.count;
    base_only += p.r.count == base.r.count;
    for (uint64_t i = 0; i < p.r.count; ++i) EXPECT_GT(VectorArray_get(&p.r.positions, i).y, 4.0f) << n;
  }
  // Only EXPECT checks are used inside the loop, so this restore is reached even when one fails.
  Parallel_set_serial(serial);
  // At least one n must have hit the growth for the extras; otherwise the fallback was never
  // exercised.
  EXPECT_GT(base_only, 0u);
}

TEST(PointsVolumeSample, FailuresLeaveAnEmptyRecord) {
  Points p;
  Mesh sheet;
  Mesh_grid(sheet.get(), 3, 3, true);
  // An open sheet encloses no cell, so there is nothing to sample.
  EXPECT_FALSE(Points_volume_sample(&p.r, sheet.get(), nullptr));
  EXPECT_EQ(p.r.count, 0u);
  EXPECT_FALSE(Points_volume_sample(&p.r, nullptr, nullptr));
  EXPECT_FALSE(Points_volume_sample(nullptr, sheet.get(), nullptr));
  Mesh empty;
  EXPECT_FALSE(Points_volume_sample(&p.r, empty.get(), nullptr));
}

TEST(PointsVolumeSample, SamplesEqualAtAnyWorkerCount) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_icosphere(3, 1.5f));
  VolumeSampleOptions o = Sample_options(3000.0f, 7);
  o.thickness_boost = 0.5f;
  Points many;
  ASSERT_TRUE(Points_volume_sample(&many.r, g.get(), &o));
  // A sphere of radius 1.5 holds about 14.1 units of volume, so roughly 42,000 samples are
  // expected before extras.
  ASSERT_GT(many.r.count, 8192u);
  const int32_t serial = Parallel_set_serial(1);
  Points one;
  ASSERT_TRUE(Points_volume_sample(&one.r, g.get(), &o));
  Parallel_set_serial(serial);
  EXPECT_EQ(Points_hash(&many.r), Points_hash(&one.r));
}

// ------------------------------------------------------------ the scatter

struct Result {
  Instancing inst;
  Result() { Instancing_init(&inst); }
  ~Result() { Instancing_free(&inst); }
};

TEST(InstancingVolumeScatter, UpTurnsPlusZAboutTheVertical) {
  Mesh g;
  Set_box(g.get(), {0, 0, 0}, {1, 1, 1});
  struct Case {
    Vec3 up;
    Vec3 want;
  };
  // Only the horizontal part of up matters: +X needs a 90 degree turn about Y, +Z needs none, and
  // straight up has no horizontal part and falls back to no turn.
  const Case cases[] = {{{1, 0, 0}, {0, 90, 0}}, {{0, 0, 1}, {0, 0, 0}}, {{0, 1, 0}, {0, 0, 0}}};
  for (const Case& c : cases) {
    VolumeScatterOptions o;
    VolumeScatterOptions_init(&o);
    o.up[0] = c.up.x;
    o.up[1] = c.up.y;
    o.up[2] = c.up.z;
    o.scale = 0.5f;
    Result r;
    ASSERT_TRUE(Instancing_volume_scatter(g.get(), nullptr, 0, &o, &r.inst));
    ASSERT_EQ(r.inst.points.count, 64u);
    for (uint64_t i = 0; i < r.inst.points.count; ++i) {
      const Vec3 rot = VectorArray_get(&r.inst.points.rotations, i);
      EXPECT_NEAR(rot.x, c.want.x, 1e-4f);
      EXPECT_NEAR(rot.y, c.want.y, 1e-4f);
      EXPECT_NEAR(rot.z, c.want.z, 1e-4f);
      const Vec3 n = VectorArray_get(&r.inst.points.normals, i);
      EXPECT_EQ(n.y, 1.0f);
      EXPECT_EQ(VectorArray_get(&r.inst.points.scales, i).z, 0.5f);
      // Without object pairs no sample has a source, which is stored as -1.
      EXPECT_EQ(r.inst.source_index.data[i], -1);
      EXPECT_TRUE(BitArray_get(&r.inst.points.enabled, i));
    }
    EXPECT_EQ(AttributeTable_find(&r.inst.points.attributes, kVolumeThicknessAttribute, kPointsDomain), nullptr);
  }
}

TEST(InstancingVolumeScatter, ObjectsAndFailures) {
  Mesh g;
  Set_box(g.get(), {0, 0, 0}, {1, 1, 1});
  // The addresses are made up and serve only as identities; reading through them would crash.
  const ObjectPair pairs[2] = {{reinterpret_cast<void*>(0x10), nullptr}, {reinterpret_cast<void*>(0x20), nullptr}};
  Result r;
  ASSERT_TRUE(Instancing_volume_scatter(g.get(), pairs, 2, nullptr, &r.inst));
  EXPECT_EQ(r.inst.object_count, 2u);
  bool both[2] = {};
  for (uint64_t i = 0; i < r.inst.points.count; ++i) {
    const int32_t s = r.inst.source_index.data[i];
    // Also guards the index into both on the next line.
    ASSERT_TRUE(s == 0 || s == 1);
    both[s] = true;
  }
  EXPECT_TRUE(both[0] && both[1]);
  // Taken before the failing call, to show that a failure leaves the earlier result in place.
  const uint64_t hash = Instancing_content_signature(&r.inst);
  Mesh sheet;
  Mesh_grid(sheet.get(), 3, 3, true);
  EXPECT_FALSE(Instancing_volume_scatter(sheet.get(), nullptr, 0, nullptr, &r.inst));
  EXPECT_EQ(Instancing_content_signature(&r.inst), hash);
}

TEST(VevuvezInstancingVolumeScatter, OpenSheetGivesNullAndABoxGivesAnInstanceSet) {
  ::Geometry* sheet = Vevuvez_Geometry_create();
  Vevuvez_Geometry_add_point(sheet, 0, 0, 0);
  Vevuvez_Geometry_add_point(sheet, 1, 0, 0);
  Vevuvez_Geometry_add_point(sheet, 0, 1, 0);
  Vevuvez_Geometry_add_tri(sheet, 0, 1, 2);
  EXPECT_EQ(Vevuvez_Instancing_volume_scatter(sheet, nullptr, 0, nullptr), nullptr);
  Duvezaz_uravovu_didoradu(sheet);
  ::Geometry* box = Vevuvez_Geometry_create();
  const TriMesh cube = TriMesh_cube(0.0f, 1.0f);
  // Points go in in mesh order, so the cube's corner indices can be passed on unchanged.
  for (Vec3 q : cube.points) Vevuvez_Geometry_add_point(box, q.x, q.y, q.z);
  for (uint32_t t = 0; t < cube.triangles(); ++t)
    Vevuvez_Geometry_add_tri(box, cube.corners[3 * t], cube.corners[3 * t + 1], cube.corners[3 * t + 2]);
  ::Instancing* h = Vevuvez_Instancing_volume_scatter(box, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Vevuvez_Instancing_count(h), 64u);  // 4 of the 5 cells per axis lie in the cube
  Vevuvez_release_instancing(h);
  Duvezaz_uravovu_didoradu(box);
  // Callers of the C interface pass this struct by its layout, so a change in size has to break
  // the build.
  static_assert(sizeof(::VolumeScatterOptions) == 40);
}

}  // namespace
}  // namespace brim
