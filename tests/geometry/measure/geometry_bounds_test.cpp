// Axis-aligned bounds and the boxes derived from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

// Each axis by brute force: the smallest and largest value that is not NaN
// (an infinity counts), +-inf when there is none.
Bounds Axis_box(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& z) {
  Bounds b = {{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
  const std::vector<float>* axes[3] = {&x, &y, &z};
  float* lo[3] = {&b.min.x, &b.min.y, &b.min.z};
  float* hi[3] = {&b.max.x, &b.max.y, &b.max.z};
  for (int a = 0; a < 3; ++a) {
    for (const float v : *axes[a]) {
      if (std::isnan(v)) continue;
      *lo[a] = std::min(*lo[a], v);
      *hi[a] = std::max(*hi[a], v);
    }
  }
  return b;
}

// A NaN coordinate costs the box nothing on its axis, wherever the point
// sits (first, last, in the middle of a block); an infinity is a value.
// Point sets drawn with a fixed seed, small (serial) and large (pooled
// blocks), a tenth of their coordinates NaN or infinite.
TEST(GeometryBounds, NonFiniteCoordinatesAtDrawnPlaces) {
  std::mt19937 rng(20270106);
  for (const uint64_t n : {1ull, 2ull, 8ull, 1000ull, 100000ull}) {
    for (int draw = 0; draw < 6; ++draw) {
      SCOPED_TRACE(testing::Message() << n << " points, draw " << draw);
      std::vector<float> axis[3];
      for (auto& v : axis) {
        v.resize(n);
        for (float& c : v) {
          const uint32_t r = rng() % 40;
          c = r == 0 ? kNaN : r == 1 ? kInf : r == 2 ? -kInf : r < 5 ? kNaN : float(int32_t(rng() % 2001) - 1000) / 8;
        }
      }
      // The NaN at the ends, where the running box starts and stops.
      if (draw == 0) axis[1][0] = kNaN;
      if (draw == 1) axis[2][n - 1] = kNaN;
      if (draw == 2) std::fill(axis[0].begin(), axis[0].end(), kNaN);
      Mesh m;
      for (uint64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(VectorArray_push(&m->positions, Vec3{axis[0][i], axis[1][i], axis[2][i]}));
      }
      const Bounds want = Axis_box(axis[0], axis[1], axis[2]);
      Expect_same_box(Geometry_bounds_range(axis[0].data(), axis[1].data(), axis[2].data(), 0, n), want);
      Expect_same_box(Geometry_bounds(m.get()), want);
      Expect_vec(Geometry_min(m.get()), want.min);
      Expect_vec(Geometry_max(m.get()), want.max);
    }
  }
  const float x[] = {1, 2, 3};
  Expect_same_box(Geometry_bounds_range(x, x, x, 2, 2), Bounds_empty());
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
