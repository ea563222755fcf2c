// Axis-aligned bounds and the boxes derived from them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geometry/measure/geometry_measure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void Expect_vec(Vec3 got, Vec3 want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.z, want.z);
}

void Expect_same_box(const Bounds& a, const Bounds& b) {
  Expect_vec(a.min, b.min);
  Expect_vec(a.max, b.max);
}

TEST(GeometryBounds, OfAMesh) {
  Mesh m;
  Mesh_set(m.get(), {{1, -2, 3}, {-4, 5, 0.5f}, {2, 2, 2}}, {});
  const Bounds b = Geometry_bounds(m.get());
  Expect_vec(b.min, {-4, -2, 0.5f});
  Expect_vec(b.max, {2, 5, 3});
  Expect_vec(Geometry_min(m.get()), {-4, -2, 0.5f});
  Expect_vec(Geometry_max(m.get()), {2, 5, 3});
  Expect_vec(Geometry_center(m.get()), {-1, 1.5f, 1.75f});
  Expect_vec(Geometry_extent(m.get()), {6, 7, 2.5f});
}

TEST(GeometryBounds, EmptyMeshGivesTheEmptyBox) {
  Mesh m;
  Expect_vec(Geometry_min(m.get()), {kInf, kInf, kInf});
  Expect_vec(Geometry_max(m.get()), {-kInf, -kInf, -kInf});
  Expect_vec(Geometry_extent(m.get()), {0, 0, 0});
  EXPECT_TRUE(std::isnan(Geometry_center(m.get()).x));
  Expect_same_box(Geometry_bounds(nullptr), Bounds_empty());
  EXPECT_FALSE(Bounds_is_valid(Bounds_empty()));
}

// A NaN that enters the running box makes it invalid; the next point
// restarts it.
TEST(GeometryBounds, NaNRestartsTheRunningBox) {
  const float x[] = {1, kNaN, 5, 2, -1};
  const float y[] = {1, 0, 5, 2, 9};
  const float z[] = {1, 0, 5, 2, 3};
  Bounds b = Geometry_bounds_range(x, y, z, 0, 4);
  Expect_vec(b.min, {2, 2, 2});
  Expect_vec(b.max, {5, 5, 5});
  b = Geometry_bounds_range(x, y, z, 2, 5);
  Expect_vec(b.min, {-1, 2, 2});
  Expect_vec(b.max, {5, 9, 5});
  Expect_same_box(Geometry_bounds_range(x, y, z, 3, 3), Bounds_empty());
}

struct UnionCase {
  const char* name;
  Bounds a, b, want;
};

class BoundsUnion : public ::testing::TestWithParam<UnionCase> {};

TEST_P(BoundsUnion, TakesTheValidSide) {
  const UnionCase& c = GetParam();
  Expect_same_box(Bounds_union(c.a, c.b), c.want);
}

const Bounds kA = {{0, 0, 0}, {1, 1, 1}};
const Bounds kB = {{-1, 0.5f, 2}, {0.5f, 3, 4}};
const Bounds kBad = {{0, 0, 0}, {1, -1, 1}};
const Bounds kNaNBox = {{0, kNaN, 0}, {1, 1, 1}};

INSTANTIATE_TEST_SUITE_P(Cases, BoundsUnion,
                         ::testing::Values(UnionCase{"BothValid", kA, kB, {{-1, 0, 0}, {1, 3, 4}}},
                                           UnionCase{"FirstInvalid", kBad, kB, kB},
                                           UnionCase{"SecondInvalid", kA, kBad, kA},
                                           UnionCase{"NaNIsInvalid", kNaNBox, kA, kA},
                                           UnionCase{"EmptyFirst", Bounds_empty(), kB, kB}),
                         [](const auto& info) { return std::string(info.param.name); });

// Large point sets are measured in blocks on the pool; the blocks joined in
// order give the serial box.
void Expect_blocked_equals_serial(uint64_t n) {
  Mesh m;
  ASSERT_TRUE(VectorArray_random(&m->positions, n, Vec3{-10, -20, -30}, Vec3{10, 20, 30}, 7));
  VectorArray_set(&m->positions, n - 1, Vec3{11, -21, 0});
  const Bounds serial =
      Geometry_bounds_range(m->positions.x.data, m->positions.y.data, m->positions.z.data, 0, n);
  Expect_same_box(Geometry_bounds(m.get()), serial);
  EXPECT_EQ(serial.max.x, 11.0f);
  EXPECT_EQ(serial.min.y, -21.0f);
}

TEST(GeometryBounds, BlockedEqualsSerialWorkerCount) { Expect_blocked_equals_serial(100000); }

// More than 256 blocks: the block results live on the heap.
TEST(GeometryBounds, ManyBlocksEqualSerialWorkerCount) { Expect_blocked_equals_serial(257 * 32768 + 5); }

}  // namespace
}  // namespace brim::test
