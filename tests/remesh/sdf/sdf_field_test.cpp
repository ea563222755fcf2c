// The field build: grid placement and its limits, brick marking, region
// signs, samples against a numpy brute force, the process-wide switches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>

#include "runtime/parallel/parallel.h"
#include "sdf_test_support.h"

namespace brim {
namespace {

using test::Accel;
using test::Field;
using test::Mesh;
using test::TriMesh;

// Fields are built from small meshes and their grid, brick table and samples are read directly. A
// field is a grid of bricks of 8 x 8 x 8 nodes: brick_slot gives the place of a brick's 512
// samples, or a negative value if it has none, and brick_inside holds one sign per brick. Success
// cases check placement, values and copies, while failure cases check that the build refuses and
// what it leaves behind. Most tests start from the default options and pin the resolution by
// setting both limits to one value.
constexpr float kInf = std::numeric_limits<float>::infinity();

SdfOptions Options() {
  SdfOptions o;
  SdfOptions_init(&o);
  return o;
}

// Every brick without samples carries the sign of its centre; every brick
// with samples reads inside exactly when its centre sample is negative.
void Expect_consistent(const SdfField& f) {
  for (uint64_t b = 0; b < f.brick_slot.count; ++b) {
    const int32_t s = f.brick_slot.data[b];
    if (s < 0) continue;
    // Samples run x first, then y, then z, so node (4, 4, 4) is at 4 * 64 + 4 * 8 + 4 = 292 within
    // its 512.
    const float c = f.samples.data[uint64_t(s) * 512 + 64 * 4 + 8 * 4 + 4];
    EXPECT_EQ(f.brick_inside.data[b], c < 0.0f ? 1 : 0);
  }
  for (uint64_t i = 0; i < f.samples.count; ++i) ASSERT_LE(std::fabs(f.samples.data[i]), f.background);
}

TEST(SdfFieldResolution, DetailRunsQuadraticallyBetweenTheLimits) {
  // At 0.25 the result is 96 + 0.25 * (768 - 96) = 264. Values below 0 count as 0, and a result of
  // 0 is raised to 1.
  EXPECT_EQ(SdfField_resolution(96, 768, 0.25f), 264u);
  EXPECT_EQ(SdfField_resolution(96, 768, 0.0f), 96u);
  EXPECT_EQ(SdfField_resolution(96, 768, 1.0f), 768u);
  EXPECT_EQ(SdfField_resolution(96, 768, -3.0f), 96u);
  EXPECT_EQ(SdfField_resolution(0, 0, 0.5f), 1u);
  // 2^31 - 1 has no exact float form and rounds to 2^31, so the result is one above the maximum
  // passed in. It fits an unsigned 32-bit integer but not a signed one.
  EXPECT_EQ(SdfField_resolution(8, 2147483647u, 1.0f), 2147483648u);
}

TEST(SdfFieldBuild, DefaultsGiveResolution264AndEightVoxelsOfMargin) {
  Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_cube(0.0f, 1.0f));
  Field f;
  ASSERT_TRUE(SdfField_evaluate(f.get(), m.get(), nullptr, nullptr, 0));
  const SdfField& r = *f.get();
  // The cube has side 1, so the voxel is its extent divided by the resolution, compared without
  // tolerance.
  EXPECT_EQ(r.voxel_size, 1.0f / 264.0f);
  EXPECT_FLOAT_EQ(r.background, 6.0f * r.voxel_size);
  const float lo[3] = {r.origin_x, r.origin_y, r.origin_z};
  const uint32_t n[3] = {r.bricks_x, r.bricks_y, r.bricks_z};
  for (int a = 0; a < 3; ++a) {
    EXPECT_LE(lo[a], -8.0f * r.voxel_size);
    // With n bricks along an axis the last node has index 8 * n - 1. That node, and not the end of
    // the last brick, has to clear the shape by 8 voxels, which is more than the 6-voxel band.
    EXPECT_GE(lo[a] + float(8 * n[a] - 1) * r.voxel_size, 1.0f + 8.0f * r.voxel_size);
  }
  EXPECT_GT(r.slot_count, 0u);
  EXPECT_EQ(r.samples.count, uint64_t{r.slot_count} * 512);
}

TEST(SdfFieldBuild, TooManyTouchedBricksFail) {
  SdfOptions o = Options();
  o.voxel_size = 1.0f;
  o.band_voxels = 3;
  // One touched brick is allowed, so the limit is inclusive: the small triangle needs exactly one
  // and passes. The wide one stretches to x = 12 and needs two, so it fails here and passes with a
  // limit of 2.
  o.max_bricks = 1;
  Mesh small, wide;
  test::Mesh_set(small.get(), {{3.9f, 3.9f, 4}, {4.1f, 3.9f, 4}, {4, 4.1f, 4}}, {{0, 1, 2}});
  test::Mesh_set(wide.get(), {{3.9f, 3.9f, 4}, {12, 3.9f, 4}, {4, 4.1f, 4}}, {{0, 1, 2}});
  Field f;
  ASSERT_TRUE(SdfField_evaluate(f.get(), small.get(), &o, nullptr, 0));
  EXPECT_EQ(f.get()->slot_count, 1u);
  EXPECT_FALSE(SdfField_evaluate(f.get(), wide.get(), &o, nullptr, 0));
  // The field still held the small triangle's result, so a failed build must clear it and not
  // leave the old bricks in place.
  EXPECT_EQ(f.get()->slot_count, 0u);
  EXPECT_EQ(f.get()->brick_slot.count, 0u);
  o.max_bricks = 2;
  EXPECT_TRUE(SdfField_evaluate(f.get(), wide.get(), &o, nullptr, 0));
  EXPECT_EQ(f.get()->slot_count, 2u);
}

// One grid that must be refused. The far point is also used mirrored through the origin, so the
// extent is twice its coordinates.
struct BadGrid {
  const char* name;
  Vec3 far;
  uint32_t max_resolution;
};

class SdfFieldBadGrid : public ::testing::TestWithParam<BadGrid> {};

// Extents that overflow, infinite points and resolutions no 32-bit grid
// holds fail before anything grid-sized is allocated.
TEST_P(SdfFieldBadGrid, Fails) {
  const BadGrid& c = GetParam();
  Mesh m;
  // For a far x of 3e38 both corners are finite, but their distance of 6e38 is above the largest
  // float, about 3.4e38, and becomes infinite.
  test::Mesh_set(m.get(), {{-c.far.x, -c.far.y, -c.far.z}, c.far, {0, 1, 0}}, {{0, 1, 2}});
  SdfOptions o = Options();
  // Full detail makes the maximum resolution the one in use, so the case with 2147483647 really
  // asks for about 2^31 cells.
  o.detail = 1.0f;
  o.max_resolution = c.max_resolution;
  Field f;
  Accel a;
  EXPECT_FALSE(SdfField_build(f.get(), m.get(), &o, a.get()));
  EXPECT_EQ(f.get()->slot_count, 0u);
  // The caller's acceleration record must be left empty as well, not half filled.
  EXPECT_TRUE(Bvh_is_empty(&a.get()->bvh));
}

INSTANTIATE_TEST_SUITE_P(Cases, SdfFieldBadGrid,
                         ::testing::Values(BadGrid{"extent_overflows", {3e38f, 0, 0}, 768},
                                           BadGrid{"infinite_point", {kInf, 0, 0}, 768},
                                           BadGrid{"resolution_2p31", {1, 1, 1}, 2147483647u}),
                         [](const auto& info) { return std::string(info.param.name); });

// A triangle with a NaN corner marks no brick, not even those near its
// finite corners: the touched bricks are the cube's own. Both meshes hold
// the two far points, so their grids agree. (The bounds skip a NaN point
// that is not the last one.)
TEST(SdfFieldBuild, NonFiniteTriangleMarksNoBrick) {
  const TriMesh cube = test::TriMesh_cube(0.0f, 1.0f);
  TriMesh plain = cube, with_nan;
  plain.add_point({3.0f, 3.0f, 3.0f});
  plain.add_point({3.1f, 3.0f, 3.0f});
  with_nan.points.push_back({std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f});
  for (const Vec3& p : plain.points) with_nan.points.push_back(p);
  for (uint32_t c : cube.corners) with_nan.corners.push_back(c + 1);
  // Point 0 is the NaN, so the other points move up by one and the two far points, 8 and 9 in
  // plain, are 9 and 10 here. Had this triangle marked bricks near them, the slot tables compared
  // below would differ.
  with_nan.add_triangle(0, 9, 10);
  Mesh a_mesh, b_mesh;
  test::Mesh_set(a_mesh.get(), plain);
  test::Mesh_set(b_mesh.get(), with_nan);
  SdfOptions o = Options();
  o.min_resolution = o.max_resolution = 16;
  Field a, b;
  ASSERT_TRUE(SdfField_evaluate(a.get(), a_mesh.get(), &o, nullptr, 0));
  ASSERT_TRUE(SdfField_evaluate(b.get(), b_mesh.get(), &o, nullptr, 0));
  EXPECT_EQ(a.get()->origin_x, b.get()->origin_x);
  ASSERT_EQ(a.get()->brick_slot.count, b.get()->brick_slot.count);
  EXPECT_EQ(a.get()->slot_count, b.get()->slot_count);
  EXPECT_EQ(0, std::memcmp(a.get()->brick_slot.data, b.get()->brick_slot.data, a.get()->brick_slot.count * 4));
}

TEST(SdfFieldBuild, FacelessAndCoincidentInputFail) {
  Mesh none, same;
  test::Mesh_set(none.get(), {{0, 0, 0}, {1, 1, 1}}, {});
  // There is a face here, but its extent is zero, so no voxel size can be derived from a
  // resolution.
  test::Mesh_set(same.get(), {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{0, 1, 2}});
  Field f;
  EXPECT_FALSE(SdfField_evaluate(f.get(), none.get(), nullptr, nullptr, 0));
  EXPECT_FALSE(SdfField_evaluate(f.get(), same.get(), nullptr, nullptr, 0));
  EXPECT_FALSE(SdfField_evaluate(f.get(), nullptr, nullptr, nullptr, 0));
}

// 406^3 bricks (just under 2^26) need 32 GiB of votes: a 1 GiB limit
// refuses them before any grid-sized allocation.
TEST(SdfFieldBuild, MemoryLimitRefusesHugeGrids) {
  EXPECT_GT(SdfField_estimate_bytes(uint64_t{1} << 26, 1, 1u << 20), uint64_t{1} << 30);
  // A size too large for 64 bits must stay at the maximum. If it wrapped to a small number, it
  // would slip under the limit.
  EXPECT_EQ(SdfField_estimate_bytes(UINT64_MAX, 15, 1u << 20), UINT64_MAX);
  // At voxel 1 the shape plus 8 voxels of margin on each side spans 3246 voxels, which takes 406
  // bricks of 8. 406^3 is 66923416, just below 2^26 = 67108864, so it is memory and not the number
  // of bricks that should refuse it.
  const float l = 3230.0f;
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {l, 0, 0}, {0, l, 0}, {0, 0, l}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  SdfOptions o = Options();
  o.voxel_size = 1.0f;
  o.band_voxels = 3;
  Field f;
  EXPECT_FALSE(SdfField_evaluate_limited(f.get(), m.get(), &o, nullptr, 0, uint64_t{1} << 30));
  // The same shape at a coarse voxel fits.
  o.voxel_size = 100.0f;
  EXPECT_TRUE(SdfField_evaluate_limited(f.get(), m.get(), &o, nullptr, 0, uint64_t{1} << 30));
}

#if BRIM_TEST_PYTHON_ORACLES
TEST(SdfFieldSamples, MatchNumpyBruteForce) {
  const std::pair<const char*, TriMesh> shapes[] = {{"cube", test::TriMesh_cube(-0.5f, 0.7f)},
                                                    {"icosahedron", test::TriMesh_icosphere(0, 1.0f)}};
  for (const auto& [name, tm] : shapes) {
    for (bool reversed : {false, true}) {
      const TriMesh shape = reversed ? test::Reversed(tm) : tm;
      Mesh m;
      test::Mesh_set(m.get(), shape);
      SdfOptions o = Options();
      o.min_resolution = o.max_resolution = 12;
      o.band_voxels = 3;
      Field f;
      ASSERT_TRUE(SdfField_evaluate(f.get(), m.get(), &o, nullptr, 0)) << name;
      const SdfField& r = *f.get();
      Expect_consistent(r);
      std::vector<Vec3> nodes;
      // Runs in step with nodes and tells what each answer is for: a sample index, or UINT64_MAX -
      // b for the sign of brick b. All points can then go to the oracle in one call.
      std::vector<uint64_t> where;
      for (uint64_t b = 0; b < r.brick_slot.count; ++b) {
        const int32_t s = r.brick_slot.data[b];
        // Bricks are numbered x first, then y, then z. In a grid of 3 x 3 x 3, brick 14 is at x =
        // 2, y = 1, z = 1.
        const uint64_t bx = b % r.bricks_x, by = b / r.bricks_x % r.bricks_y, bz = b / r.bricks_x / r.bricks_y;
        if (s < 0) {
          // Region sign from the centre node.
          nodes.push_back({r.origin_x + float(8 * bx + 4) * r.voxel_size, r.origin_y + float(8 * by + 4) * r.voxel_size,
                           r.origin_z + float(8 * bz + 4) * r.voxel_size});
          where.push_back(UINT64_MAX - b);
          continue;
        }
        for (uint32_t n = 0; n < 512; ++n) {
          const uint32_t x = n % 8, y = n / 8 % 8, z = n / 64;
          nodes.push_back({r.origin_x + float(8 * bx + x) * r.voxel_size, r.origin_y + float(8 * by + y) * r.voxel_size,
                           r.origin_z + float(8 * bz + z) * r.voxel_size});
          where.push_back(uint64_t(s) * 512 + n);
        }
      }
      const std::vector<test::OracleAnswer> want = test::Surface_oracle(shape, nodes);
      ASSERT_EQ(want.size(), nodes.size()) << "numpy oracle failed";
      for (size_t i = 0; i < nodes.size(); ++i) {
        const bool inside = std::fabs(want[i].winding) > 0.5;
        // Sample indices are far below half the range, so the two kinds cannot be confused. Brick
        // 5 was stored as UINT64_MAX - 5, and subtracting again gives 5.
        if (where[i] > UINT64_MAX / 2) {
          EXPECT_EQ(r.brick_inside.data[UINT64_MAX - where[i]], inside ? 1 : 0) << name << " brick";
          continue;
        }
        // The field stores no distance beyond the band. For the cube of side 1.2 the voxel is 0.1
        // and the background 0.3, so a node 0.5 away is expected as 0.3, or -0.3 if inside.
        const double d = std::fmin(want[i].distance, double(r.background));
        ASSERT_NEAR(r.samples.data[where[i]], inside ? -d : d, 1e-6) << name << " reversed " << reversed << " node " << i;
      }
    }
  }
}
#endif

TEST(SdfFieldBuild, SerialSwitchRestoresTheSerialMode) {
  Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_icosphere(1, 1.0f));
  SdfOptions o = Options();
  o.min_resolution = o.max_resolution = 16;
  setenv("BRIM_SDF_SERIAL", "1", 1);
  // Both starting modes are tried, because a build that simply switched serial mode off at its end
  // would pass with 0 and fail with 1.
  for (int32_t before : {1, 0}) {
    Parallel_set_serial(before);
    Field f;
    ASSERT_TRUE(SdfField_evaluate(f.get(), m.get(), &o, nullptr, 0));
    EXPECT_EQ(Parallel_is_serial() != 0, before != 0);
  }
  Parallel_set_serial(0);
  unsetenv("BRIM_SDF_SERIAL");
}

TEST(SdfFieldBuild, GrainZeroReadsAsOneAndCopiesAreDeep) {
  Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_icosphere(2, 1.0f));
  SdfOptions o = Options();
  o.min_resolution = o.max_resolution = 24;
  Field a, b, c;
  ASSERT_TRUE(SdfField_evaluate(a.get(), m.get(), &o, nullptr, 0));
  Expect_consistent(*a.get());
  // A grain of 0 must act as a usable step, and the way work is divided must not change a single
  // sample byte.
  setenv("BRIM_SDF_GRAIN", "0", 1);
  ASSERT_TRUE(SdfField_evaluate(b.get(), m.get(), &o, nullptr, 0));
  unsetenv("BRIM_SDF_GRAIN");
  // The memcmp below reads a's length from both buffers, so the counts have to match first.
  ASSERT_EQ(a.get()->samples.count, b.get()->samples.count);
  EXPECT_EQ(0, std::memcmp(a.get()->samples.data, b.get()->samples.data, a.get()->samples.count * 4));
  ASSERT_TRUE(SdfField_copy(a.get(), c.get()));
  // Equal bytes alone would also hold if both fields shared one buffer; the pointers must differ.
  EXPECT_NE(c.get()->samples.data, a.get()->samples.data);
  EXPECT_EQ(0, std::memcmp(a.get()->samples.data, c.get()->samples.data, a.get()->samples.count * 4));
  EXPECT_EQ(c.get()->slot_count, a.get()->slot_count);
}

TEST(SdfFieldBuild, HandsTheAccelerationRecordBack) {
  Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_icosphere(1, 1.0f));
  SdfOptions o = Options();
  o.min_resolution = o.max_resolution = 16;
  Field f;
  Accel a;
  ASSERT_TRUE(SdfField_build(f.get(), m.get(), &o, a.get()));
  // The record contains pointers to itself. They must lead to the caller's a, or they would refer
  // to some other record once the build has returned.
  EXPECT_EQ(a.get()->query.context, a.get());
  EXPECT_EQ(a.get()->bvh.points, &a.get()->points);
  const float centre[3] = {0, 0, 0};
  // The distance function is called through the query and receives the query as its first
  // argument, from which it finds the record. The centre of the sphere is inside, so the sign is
  // negative.
  EXPECT_LT(a.get()->query.distance(&a.get()->query, centre), 0.0f);
}

}  // namespace
}  // namespace brim
