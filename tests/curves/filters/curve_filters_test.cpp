// Bend-angle, boundary and neighbour-count filters, through the exports
// and on a large set filtered on the pool and inline.
#include "curves/filters/curve_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "api/shapeforge.h"
#include "curves/edit/curve_edit_fixtures.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::CurveSpec;
using test::OwnedCurves;
using test::UnitSquare;

::Curves* H(Curves* c) { return reinterpret_cast<::Curves*>(c); }

std::vector<int> Bits(::BitArray* h) {
  const BitArray* b = reinterpret_cast<const BitArray*>(h);
  std::vector<int> v;
  for (uint64_t i = 0; i < b->bit_count; ++i) v.push_back(BitArray_get(b, i));
  return v;
}

// An export's result as a bit list, its handle released.
std::vector<int> Take(::BitArray* h) {
  EXPECT_NE(h, nullptr);
  std::vector<int> v = Bits(h);
  Vevuvez_release_bit_array(h);
  return v;
}
std::vector<int> Bend(Curves* c, float angle, int32_t mode) {
  return Take(Vevuvez_Curves_filter_bend_angle(H(c), angle, mode));
}
std::vector<int> Ends(Curves* c) { return Take(Vevuvez_Curves_filter_boundary(H(c))); }
std::vector<int> Neighbours(Curves* c, int32_t count, int32_t mode) {
  return Take(Vevuvez_Curves_filter_neighbor_count(H(c), count, mode));
}

TEST(CurveFilterCompare, ModesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value, threshold;
    int expect[6];
  } cases[] = {
      {1, 1, {1, 0, 0, 0, 1, 1}},
      {2, 1, {0, 1, 1, 0, 1, 0}},
      {0, 1, {0, 1, 0, 1, 0, 1}},
      {nan, 1, {0, 1, 0, 0, 0, 0}},
      {1, nan, {0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    for (int m = 0; m < 6; ++m) EXPECT_EQ(CurveFilter_compare(c.value, c.threshold, m), c.expect[m]) << m;
}

TEST(CurveFilterBend, CornersOfSquaresAndModeClamping) {
  OwnedCurves closed{UnitSquare(1)};
  EXPECT_EQ(Bend(closed.get(), 90.0f, 0), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Bend(closed.get(), 90.0f, -3), (std::vector<int>{1, 1, 1, 1}));  // acts as mode 0
  EXPECT_EQ(Bend(closed.get(), 89.0f, 9), (std::vector<int>{0, 0, 0, 0}));   // acts as mode 5
  OwnedCurves open{UnitSquare(0)};
  EXPECT_EQ(Bend(open.get(), 45.0f, 4), (std::vector<int>{0, 1, 1, 0}));
  // A closed pair turns back on itself at both points.
  OwnedCurves pair{{{{0, 0, 0}, {1, 0, 0}}, 1}};
  EXPECT_EQ(Bend(pair.get(), 180.0f, 0), (std::vector<int>{1, 1}));
}

TEST(CurveFilterBend, PointsBesideAZeroLengthSegmentAreNeverSelected) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}}};
  for (int mode = 0; mode < 6; ++mode) {
    const std::vector<int> v = Bend(c.get(), 90.0f, mode);
    EXPECT_EQ(v[1], 0) << mode;
    EXPECT_EQ(v[2], 0) << mode;
  }
  EXPECT_EQ(Bend(c.get(), 90.0f, 0)[3], 1);
}

TEST(CurveFilterBoundary, EndsOfOpenCurvesOnly) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 1}, {{{4, 4, 4}}}};
  EXPECT_EQ(Ends(c.get()), (std::vector<int>{1, 1, 0, 0, 0, 0}));
  OwnedCurves empty;
  ::BitArray* h = Vevuvez_Curves_filter_boundary(H(empty.get()));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<BitArray*>(h)->bit_count, 0u);
  Vevuvez_release_bit_array(h);
}

TEST(CurveFilterNeighbours, CountsWithinCurvesAndAcrossSharedIds) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, {{{2, 0, 0}, {3, 0, 0}}}, {{{9, 9, 9}}}};
  EXPECT_EQ(Neighbours(c.get(), 1, 0), (std::vector<int>{1, 0, 1, 1, 1, 0}));
  EXPECT_EQ(Neighbours(c.get(), 0, 0), (std::vector<int>{0, 0, 0, 0, 0, 1}));
  // The first curve's end and the second's start share an id: a junction
  // of two neighbours, like an inner point.
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  c->point_ids.data[3] = c->point_ids.data[2];
  EXPECT_EQ(Neighbours(c.get(), 1, 0), (std::vector<int>{1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(Neighbours(c.get(), 2, 0), (std::vector<int>{0, 1, 1, 1, 0, 0}));
}

// Many short curves whose points share 16-bit words across curve borders:
// the pooled filters set exactly the bits a per-point brute force does, and
// the same as when run inline.
TEST(CurveFilterWorkerCount, PooledFiltersEqualInlineAndBruteForce) {
  OwnedCurves c;
  uint64_t s = 7;
  VectorArray pts;
  VectorArray_init(&pts);
  constexpr int kCurves = 40000;
  for (int k = 0; k < kCurves; ++k) {
    VectorArray_clear(&pts);
    const int n = 1 + int(SplitMix64_next(&s) % 5);
    // Axis steps (or none), so every bend is exactly 0, 90 or 180 degrees.
    const Vec3 steps[5] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 0}};
    Vec3 at{0, 0, float(k)};
    for (int i = 0; i < n; ++i) {
      VectorArray_push(&pts, at);
      at = Vec3_add(at, steps[SplitMix64_next(&s) % 5]);
    }
    Curves_append_curve(c.get(), &pts, int((s >> 13) & 1));
  }
  VectorArray_free(&pts);

  auto all = [&] {
    std::vector<std::vector<int>> v;
    v.push_back(Bend(c.get(), 90.0f, 0));
    v.push_back(Bend(c.get(), 45.0f, 3));
    v.push_back(Ends(c.get()));
    v.push_back(Neighbours(c.get(), 2, 0));
    return v;
  };
  const auto pooled = all();
  const int32_t old = Parallel_set_serial(1);
  const auto inline_run = all();
  Parallel_set_serial(old);
  EXPECT_EQ(pooled, inline_run);

  // Brute force: the bend at every candidate from its two neighbours.
  std::vector<int> bend90(Curves_point_count(c.get()), 0), ends(Curves_point_count(c.get()), 0);
  for (uint64_t i = 0; i < Curves_curve_count(c.get()); ++i) {
    uint64_t f = 0, e = 0;
    Curves_point_range(c.get(), i, &f, &e);
    const uint64_t n = e - f;
    const bool closed = Curves_is_closed(c.get(), i);
    if (!closed && n >= 2) ends[f] = ends[e - 1] = 1;
    for (uint64_t j = 0; j < n; ++j) {
      if (!closed && (n <= 2 || j == 0 || j + 1 == n)) continue;
      const Vec3 a = VectorArray_get(&c->positions, f + (j + n - 1) % n), p = VectorArray_get(&c->positions, f + j),
                 b = VectorArray_get(&c->positions, f + (j + 1) % n);
      const double ux = p.x - a.x, uy = p.y - a.y, vx = b.x - p.x, vy = b.y - p.y;
      if ((ux == 0 && uy == 0) || (vx == 0 && vy == 0)) continue;
      const double cosang = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
      bend90[f + j] = std::fabs(cosang) < 1e-9 ? 1 : 0;
    }
  }
  EXPECT_EQ(pooled[0], bend90);
  EXPECT_EQ(pooled[2], ends);
}

}  // namespace
}  // namespace brim
