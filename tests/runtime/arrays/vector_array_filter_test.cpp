// The distance filter against a brute-force scan, at its radius rules and
// across its serial and chunked paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_fixture.h"

namespace brim {
namespace {

using vector_test::Ints;
using vector_test::Uniform3;
using vector_test::Vecs;
using vector_test::WithSerial;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<int32_t> Filter(VectorArray* a, Vec3 c, float r1, float r2) {
  Ints out({7, 7, 7});
  EXPECT_EQ(VectorArray_distance_filter(a, c, r1, r2, out.get()), 1);
  return out.vec();
}

// Brute force in the filter's own arithmetic.
std::vector<int32_t> Reference(const std::vector<Vec3>& v, Vec3 c, float lo, float hi) {
  std::vector<int32_t> r;
  for (size_t i = 0; i < v.size(); ++i) {
    const float dx = v[i].x - c.x, dy = v[i].y - c.y, dz = v[i].z - c.z;
    const float d2 = (dx * dx + dy * dy) + dz * dz;
    if (lo * lo <= d2 && d2 <= hi * hi) r.push_back(int32_t(i));
  }
  return r;
}

// Points at distances 0, 0.5, 1, 1.5, 2, 2.5, 3 along x.
std::vector<Vec3> Line() {
  std::vector<Vec3> v;
  for (int i = 0; i <= 6; ++i) v.push_back(Vec3{0.5f * i, 0, 0});
  return v;
}

TEST(VectorArrayDistanceFilter, RadiusRules) {
  struct Case {
    float r1, r2;
    std::vector<int32_t> want;
  } cases[] = {
      {1, 2, {2, 3, 4}},           // both radii inclusive
      {2, 1, {2, 3, 4}},           // order does not matter
      {-3, 1, {0, 1, 2}},          // negative inner radius counts as 0
      {-2, -1, {}},                // both negative
      {kNaN, 1, {}},               {1, kNaN, {}},
      {0, 0, {0}},                 // a point exactly at the centre
      {3, 3, {6}},                 {10, 20, {}},
      {0, 1e30f, {0, 1, 2, 3, 4, 5, 6}},  // squared radius overflows to infinity
  };
  Vecs a(Line());
  for (const Case& c : cases) EXPECT_EQ(Filter(a.get(), Vec3{0, 0, 0}, c.r1, c.r2), c.want) << c.r1 << " " << c.r2;
  Vecs empty;
  EXPECT_TRUE(Filter(empty.get(), Vec3{0, 0, 0}, 0, 1).empty());
}

TEST(VectorArrayDistanceFilter, NaNPointsNeverPass) {
  Vecs a({Vec3{kNaN, 0, 0}, Vec3{0, 0, 0}, Vec3{0, kNaN, 0}});
  EXPECT_EQ(Filter(a.get(), Vec3{0, 0, 0}, 0, 1e30f), (std::vector<int32_t>{1}));
}

TEST(VectorArrayDistanceFilter, MatchesBruteForceAcrossPaths) {
  const Vec3 c{0.25f, -0.5f, 1.0f};
  for (uint64_t n : {uint64_t{5}, uint64_t{16383}, uint64_t{16384}, uint64_t{16385}, uint64_t{250001}}) {
    const std::vector<Vec3> v = Uniform3(n, -2.0f, 2.0f, uint32_t(n));
    Vecs a(v);
    EXPECT_EQ(Filter(a.get(), c, 0.75f, 1.5f), Reference(v, c, 0.75f, 1.5f)) << n;
  }
}

// The chunked filter over 16384 points is the serial result over the first
// 16383 followed by the last point when it passes.
TEST(VectorArrayDistanceFilter, ChunkedContinuesTheSerialResult) {
  for (float r : {0.5f, 100.0f}) {
    std::vector<Vec3> v = Uniform3(16384, -1.0f, 1.0f, 3);
    v.back() = Vec3{0.1f, 0.1f, 0.1f};
    Vecs all(v);
    std::vector<Vec3> head(v.begin(), v.end() - 1);
    Vecs first(head);
    std::vector<int32_t> want = Filter(first.get(), Vec3{0, 0, 0}, 0, r);
    want.push_back(16383);
    EXPECT_EQ(Filter(all.get(), Vec3{0, 0, 0}, 0, r), want);
  }
}

// Every chunk writes its indices eight at a time into its own stretch of
// the output; with every point passing, a spill past the stretch would land
// in the next chunk's.
TEST(VectorArrayDistanceFilter, SameResultAtAnyWorkerCount) {
  const std::vector<Vec3> v = Uniform3(1000003, -3.0f, 3.0f, 21);
  Vecs a(v);
  const float shells[][2] = {{1.0f, 2.0f}, {0.0f, 1e30f}, {5.1f, 5.2f}, {6.0f, 7.0f}};
  for (const auto& r : shells) {
    std::vector<int32_t> serial, parallel;
    WithSerial(1, [&] { serial = Filter(a.get(), Vec3{0, 0, 0}, r[0], r[1]); });
    WithSerial(0, [&] { parallel = Filter(a.get(), Vec3{0, 0, 0}, r[0], r[1]); });
    EXPECT_EQ(serial, parallel) << r[0];
    EXPECT_EQ(parallel, Reference(v, Vec3{0, 0, 0}, r[0], r[1])) << r[0];
  }
}

}  // namespace
}  // namespace brim
