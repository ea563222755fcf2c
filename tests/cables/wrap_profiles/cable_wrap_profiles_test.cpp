// Profile toolkit: hulls against scipy's ConvexHull and loop distances
// against shapely (profile_reference.txt, made by make_profile_reference.py),
// the lone-lane 24-gon, resampling and the obstacle circles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

struct RefLine {
  std::string kind;
  std::vector<float> input;
  uint32_t result_count = 0;
  std::vector<double> result;
};

std::vector<RefLine> ReadReference(const std::string& kind, int per_result) {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/wrap_profiles/profile_reference.txt");
  std::vector<RefLine> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    RefLine r;
    uint32_t n = 0;
    std::string bar;
    s >> r.kind >> n;
    if (r.kind != kind) continue;
    r.input.resize(2 * n);
    for (float& v : r.input) s >> v;
    s >> bar >> r.result_count;
    r.result.resize(size_t(r.result_count) * per_result);
    for (double& v : r.result) s >> v;
    if (s) out.push_back(r);
  }
  return out;
}

TEST(CableWrapCircleHull, EqualsScipyHullOfThePoints) {
  const std::vector<RefLine> refs = ReadReference("hull", 2);
  ASSERT_EQ(refs.size(), 30u);
  for (size_t c = 0; c < refs.size(); ++c) {
    const RefLine& r = refs[c];
    float* hull = nullptr;
    const uint32_t k = CableWrap_circle_hull(nullptr, nullptr, nullptr, 0, r.input.data(),
                                             uint32_t(r.input.size() / 2), &hull);
    ASSERT_EQ(k, r.result_count) << "case " << c;
    // Same cycle, same orientation: rotate ours to scipy's first vertex.
    uint32_t start = k;
    for (uint32_t i = 0; i < k; ++i)
      if (hull[2 * i] == float(r.result[0]) && hull[2 * i + 1] == float(r.result[1])) start = i;
    ASSERT_LT(start, k) << "case " << c;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t j = (start + i) % k;
      EXPECT_EQ(hull[2 * j], float(r.result[2 * i])) << "case " << c << " vertex " << i;
      EXPECT_EQ(hull[2 * j + 1], float(r.result[2 * i + 1])) << "case " << c << " vertex " << i;
    }
    Heap_free(hull);
  }
}

TEST(CableWrapCircleHull, LoneLaneGivesA24Gon) {
  const float x = 0.3f, y = -0.2f, r = 0.02f;
  float* hull = nullptr;
  const uint32_t k = CableWrap_circle_hull(&x, &y, &r, 1, nullptr, 0, &hull);
  ASSERT_EQ(k, 24u);
  double area = 0.0;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t j = (i + 1) % k;
    EXPECT_NEAR(std::hypot(hull[2 * i] - x, hull[2 * i + 1] - y), r, 1e-6);
    area += double(hull[2 * i]) * hull[2 * j + 1] - double(hull[2 * j]) * hull[2 * i + 1];
  }
  // Counter-clockwise, the area of the regular 24-gon of circumradius r.
  EXPECT_NEAR(0.5 * area, 0.5 * 24 * r * r * std::sin(2 * M_PI / 24), 1e-7);
  Heap_free(hull);
}

TEST(CableWrapCircleHull, TwoPointsOrAFailedAllocationGiveNothing) {
  const float two[4] = {0, 0, 1, 1};
  float* hull = reinterpret_cast<float*>(1);
  EXPECT_EQ(CableWrap_circle_hull(nullptr, nullptr, nullptr, 0, two, 2, &hull), 0u);
  EXPECT_EQ(hull, nullptr);
  // A small section sorts on the stack and allocates only its hull; a
  // large one (30 circles, 720 points) also its point buffer.
  const float x = 0, y = 0, r = 1;
  {
    test::HeapFailScope fail(1);
    EXPECT_EQ(CableWrap_circle_hull(&x, &y, &r, 1, nullptr, 0, &hull), 0u);
    EXPECT_TRUE(fail.refused());
    EXPECT_EQ(hull, nullptr);
  }
  std::vector<float> xs(30), ys(30, 0.0f), rs(30, 0.5f);
  for (int i = 0; i < 30; ++i) xs[i] = 0.1f * float(i);
  for (uint64_t n : {1u, 2u}) {
    test::HeapFailScope fail(n);
    EXPECT_EQ(CableWrap_circle_hull(xs.data(), ys.data(), rs.data(), 30, nullptr, 0, &hull), 0u);
    EXPECT_TRUE(fail.refused());
    EXPECT_EQ(hull, nullptr);
  }
}

TEST(CableWrapLoopDistance, EqualsShapelyOnRandomPolygons) {
  const std::vector<RefLine> refs = ReadReference("loop", 4);
  ASSERT_GE(refs.size(), 20u);
  for (size_t c = 0; c < refs.size(); ++c) {
    const RefLine& r = refs[c];
    for (uint32_t q = 0; q < r.result_count; ++q) {
      const double* row = &r.result[4 * q];
      bool inside = false;
      const float d = CableWrap_loop_distance(r.input.data(), uint32_t(r.input.size() / 2), float(row[0]),
                                              float(row[1]), &inside);
      EXPECT_NEAR(d, row[2], 1e-6) << "case " << c << " query " << q;
      if (row[3] >= 0) EXPECT_EQ(inside, row[3] == 1) << "case " << c << " query " << q;
    }
  }
}

TEST(CableWrapResampleLoop, SquareStartsOnThePlusXRayAndStepsEvenly) {
  const float square[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  std::vector<float> out(80);
  CableWrap_resample_loop(square, 4, 40, out.data());
  EXPECT_NEAR(out[0], 1.0f, 1e-5);
  EXPECT_NEAR(out[1], 0.0f, 1e-5);
  // 40 points on a perimeter of 8 lie 0.2 apart, counter-clockwise.
  EXPECT_NEAR(out[2], 1.0f, 1e-5);
  EXPECT_NEAR(out[3], 0.2f, 1e-5);
  EXPECT_NEAR(out[2 * 5], 1.0f, 1e-5);
  EXPECT_NEAR(out[2 * 5 + 1], 1.0f, 1e-5);
  EXPECT_NEAR(out[2 * 6], 0.8f, 1e-5);
  EXPECT_NEAR(out[2 * 6 + 1], 1.0f, 1e-5);
  EXPECT_NEAR(out[2 * 39], 1.0f, 1e-5);
  EXPECT_NEAR(out[2 * 39 + 1], -0.2f, 1e-5);
}

TEST(CableWrapResampleLoop, DegenerateLoopsRepeatTheirFirstVertex) {
  const float one[2] = {0.5f, -0.25f};
  float out[6] = {9, 9, 9, 9, 9, 9};
  CableWrap_resample_loop(one, 1, 3, out);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(out[2 * j], 0.5f);
    EXPECT_EQ(out[2 * j + 1], -0.25f);
  }
  CableWrap_resample_loop(nullptr, 0, 3, out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // Ring-sized loops sample without the heap: a refusal changes nothing.
  const float tri[6] = {0, 0, 1, 0, 0, 1};
  float want[6];
  CableWrap_resample_loop(tri, 3, 3, want);
  {
    test::HeapFailScope fail(1);
    CableWrap_resample_loop(tri, 3, 3, out);
    EXPECT_FALSE(fail.refused());
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k], want[k]);
  // Longer ones need a buffer; refused, every point is the first vertex.
  std::vector<float> big(2 * 100, 9.0f);
  test::HeapFailScope fail(1);
  CableWrap_resample_loop(tri, 3, 100, big.data());
  EXPECT_TRUE(fail.refused());
  for (float v : big) EXPECT_EQ(v, 0.0f);
}

// A section in the z = 0 plane with the lone lane of radius 0.01 at the
// origin; the hull is its 24-gon (inner 0.01 cos 7.5 degrees, outer 0.01).
struct ObstacleSection {
  float origin[3] = {0, 0, 0}, U[3] = {1, 0, 0}, V[3] = {0, 1, 0}, A[3] = {0, 0, 1};
  float x[kCableWrapCircleCapacity] = {0}, y[kCableWrapCircleCapacity] = {0}, r[kCableWrapCircleCapacity] = {0.01f};
  float* hull = nullptr;
  uint32_t hull_count = 0;
  ObstacleSection() { hull_count = CableWrap_circle_hull(x, y, r, 1, nullptr, 0, &hull); }
  ~ObstacleSection() { Heap_free(hull); }
  uint32_t Add(std::vector<float> pos, std::vector<float> rad, bool bins, uint32_t capacity = 128) {
    CableWrapFixedPoints pts{pos.data(), rad.data(), uint32_t(rad.size()), uint32_t(rad.size())};
    return CableWrap_add_obstacles(&pts, origin, U, V, A, 0.002f, 0.001f, hull, hull_count, x, y, r, 1, capacity,
                                   bins);
  }
};

TEST(CableWrapAddObstacles, OnlyPointsStraddlingTheHullAreAdded) {
  struct Row {
    const char* what;
    float px, py, pz, radius;
    uint32_t count;
  };
  const Row rows[] = {
      {"inside the inner circle", 0.002f, 0.0f, 0.0f, 0.001f, 1},
      {"beyond the outer circle", 0.05f, 0.0f, 0.0f, 0.001f, 1},
      {"straddling the boundary", 0.0105f, 0.0f, 0.0f, 0.001f, 2},
      {"straddling, out of the slab", 0.0105f, 0.0f, 0.0031f, 0.001f, 1},
      {"straddling, at the slab's edge", 0.0105f, 0.0f, 0.0029f, 0.001f, 2},
  };
  for (const Row& row : rows) {
    ObstacleSection s;
    ASSERT_EQ(s.hull_count, 24u);
    EXPECT_EQ(s.Add({row.px, row.py, row.pz}, {row.radius}, false), row.count) << row.what;
    if (row.count == 2) {
      EXPECT_EQ(s.x[1], row.px);
      EXPECT_FLOAT_EQ(s.r[1], row.radius + 0.001f);
    }
  }
}

TEST(CableWrapAddObstacles, CoveredPointsAndAFullListAddNothing) {
  ObstacleSection s;
  // The second point lies within the first's circle less its own reach
  // plus a tenth of its radius: covered. The third is just outside.
  EXPECT_EQ(s.Add({0.0105f, 0, 0, 0.0105f, 0.0001f, 0, 0.0105f, -0.0015f, 0}, {0.001f, 0.0005f, 0.0005f}, false), 3u);
  EXPECT_FLOAT_EQ(s.y[2], -0.0015f);
  ObstacleSection full;
  EXPECT_EQ(full.Add({0.0105f, 0, 0}, {0.001f}, false, 1), 1u);
}

TEST(CableWrapAddObstacles, BinsKeepTheFarthestPointPerBin) {
  ObstacleSection s;
  // Two points in the bin of angle 0 and one on the -y side; bins are
  // appended in bin order (from angle -pi).
  EXPECT_EQ(s.Add({0.0105f, 0.0001f, 0, 0.02f, 0.0002f, 0, 0, -0.012f, 0, 0.001f, 0, 0}, {0.001f, 0.001f, 0.001f, 0.001f},
                  true),
            3u);
  EXPECT_FLOAT_EQ(s.y[1], -0.012f);
  EXPECT_FLOAT_EQ(s.x[2], 0.02f);
  EXPECT_FLOAT_EQ(s.r[2], 0.002f);
}

}  // namespace
}  // namespace brim
