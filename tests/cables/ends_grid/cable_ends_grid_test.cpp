// The ends grid: the build's small cases as one table, candidates and
// depths against a brute-force scan of every segment, the same grid with
// and without the pool, and the entry limit met before any entry storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cables/ends_grid/cable_ends_grid.h"
#include "cables/support/cable_wrap_fixture.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::WrapSet;

struct View {
  CableWrapCurves v{};
  explicit View(Curves* c) {
    EXPECT_EQ(CableWrap_curves_init(&v, c, 2), 1);
    for (uint64_t k = 0; k < v.curve_count; ++k) v.selection[k] = 1;
  }
  ~View() { CableWrap_curves_free(&v); }
};

struct Grid {
  CableEndsGrid g{};
  ~Grid() { CableEndsGrid_free(&g); }
};

const float* px(const Curves& c) { return c.positions.x.data; }
const float* py(const Curves& c) { return c.positions.y.data; }
const float* pz(const Curves& c) { return c.positions.z.data; }

std::vector<uint32_t> point_map(const Curves& c) {
  std::vector<uint32_t> m(c.positions.count);
  for (uint64_t k = 0; k + 1 < c.offsets.count; ++k)
    for (int32_t p = c.offsets.data[k]; p < c.offsets.data[k + 1]; ++p) m[p] = uint32_t(k);
  return m;
}

// Entries of every bucket, in order, as (key, segment).
std::vector<std::vector<uint32_t>> bucket_segments(const CableEndsGrid& g) {
  std::vector<std::vector<uint32_t>> out(g.mask + 1);
  for (uint64_t b = 0; b <= g.mask; ++b)
    for (uint32_t e = g.starts[b]; e < g.starts[b + 1]; ++e) out[b].push_back(g.segments[e]);
  return out;
}

// What each case builds and what it must give.
struct BuildCase {
  const char* name;
  void (*make)(WrapSet&);
  float cell;
  bool use_mask;           // mask set at the points listed in mask_points
  std::vector<int> mask_points;
  bool deselect_all;
  uint64_t entries;
  uint64_t table;
};

void make_empty(WrapSet& s) { s.add({{0, 0, 0}}, 0.1f); }
void make_two_curves(WrapSet& s) {
  s.add({{0, 0, 0}, {1, 0, 0}}, 0.05f);
  s.add({{0, 2, 0}, {1, 2, 0}}, 0.05f);
}
// Grown by 0.1 at cells of 0.5: x 0.1 .. 0.8 spans cells 0 and 1, y 0.3 ..
// 1.2 cells 0 to 2, z 0.2 .. 0.4 cell 0.
void make_2x3x1(WrapSet& s) { s.add({{0.2f, 0.4f, 0.3f}, {0.7f, 1.1f, 0.3f}}, 0.1f); }

TEST(CableEndsGrid, BuildCases) {
  const BuildCase cases[] = {
      {"no curve of two points", make_empty, 0.5f, false, {}, false, 0, 64},
      {"no selected curve", make_two_curves, 0.5f, false, {}, true, 0, 64},
      {"a mask with no set point", make_two_curves, 0.5f, true, {}, false, 0, 64},
      {"2 x 3 x 1 cells", make_2x3x1, 0.5f, false, {}, false, 6, 64},
      // Curve 1's segment grown by 0.05 spans x cells -1, 0 and z cells -1, 0.
      {"a mask on one end takes its segment", make_two_curves, 10.0f, true, {3}, false, 4, 64},
  };
  for (const BuildCase& k : cases) {
    SCOPED_TRACE(k.name);
    WrapSet s;
    k.make(s);
    s.attrs();
    View v(&s.c);
    if (k.deselect_all)
      for (uint64_t c = 0; c < v.v.curve_count; ++c) v.v.selection[c] = 0;
    std::vector<uint8_t> mask(s.c.positions.count, 0);
    for (int p : k.mask_points) mask[p] = 1;
    Grid g;
    ASSERT_TRUE(CableEndsGrid_build(&g.g, &v.v, k.cell, k.use_mask ? mask.data() : nullptr, px(s.c), py(s.c), pz(s.c)));
    EXPECT_EQ(g.g.entry_count, k.entries);
    EXPECT_EQ(g.g.mask + 1, k.table);
    EXPECT_EQ(g.g.starts[k.table + 1], k.entries);
    for (uint64_t e = 0; e < k.entries; ++e) EXPECT_EQ(g.g.segments[e], k.use_mask ? 2u : 0u);
    // Every entry is found again under its own key.
    std::set<uint64_t> keys;
    for (uint64_t e = 0; e < k.entries; ++e) keys.insert(g.g.keys[e]);
    EXPECT_EQ(keys.size(), k.entries);
    const std::vector<uint32_t> map = point_map(s.c);
    const float far[3] = {100, 100, 100};
    EXPECT_EQ(CableEndsGrid_overlap_depth(&g.g, &s.c, map.data(), 0, 0.1f, far), 0.0f);
  }
}

TEST(CableEndsGrid, TheStatisticsLineNamesTheKindAndCount) {
  WrapSet s;
  make_2x3x1(s);
  s.attrs();
  View v(&s.c);
  setenv("BRIM_CABLE_STATS", "1", 1);
  testing::internal::CaptureStderr();
  Grid a, b;
  ASSERT_TRUE(CableEndsGrid_build(&a.g, &v.v, 0.5f, nullptr, px(s.c), py(s.c), pz(s.c)));
  const uint8_t none[2] = {0, 0};
  ASSERT_TRUE(CableEndsGrid_build(&b.g, &v.v, 0.04f, none, px(s.c), py(s.c), pz(s.c)));
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_CABLE_STATS");
  EXPECT_EQ(err, "CABLE_ENDS pieces 6 entries, cells 0.500 m\nCABLE_ENDS tails 0 entries, cells 0.040 m\n");
}

TEST(CableEndsGrid, EqualLargestRadiiPutTheLowerIndexFirstInEveryBucket) {
  WrapSet s;
  // Curve 0 is thicker; curves 1 and 2 share a radius and cells.
  s.add({{0, 0, 0}, {3, 0, 0}}, 0.3f);
  s.add({{0, 0.1f, 0}, {3, 0.1f, 0}}, 0.1f);
  s.add({{0, 0.2f, 0}, {3, 0.2f, 0}}, 0.1f);
  s.attrs();
  View v(&s.c);
  Grid g;
  ASSERT_TRUE(CableEndsGrid_build(&g.g, &v.v, 0.5f, nullptr, px(s.c), py(s.c), pz(s.c)));
  // Sorted: curve 1 (segment 2), curve 2 (segment 4), then curve 0 (segment 0).
  int shared = 0;
  for (const auto& bucket : bucket_segments(g.g)) {
    std::vector<uint32_t> order;
    for (uint32_t seg : bucket) order.push_back(seg);
    for (size_t a = 0; a + 1 < order.size(); ++a) {
      const auto rank = [](uint32_t seg) { return seg == 2 ? 0 : seg == 4 ? 1 : 2; };
      EXPECT_LE(rank(order[a]), rank(order[a + 1]));
    }
    bool has2 = false, has4 = false;
    for (uint32_t seg : order) has2 |= seg == 2, has4 |= seg == 4;
    shared += has2 && has4;
  }
  EXPECT_GT(shared, 0);
}

TEST(CableEndsGrid, PointsWithoutRadiusCountAs1cm) {
  WrapSet s;
  s.add({{0.0f, 0, 0}, {1.0f, 0, 0}}, 0.2f);
  s.add({{0.015f, 1, 0.5f}, {0.015f, 1.5f, 0.5f}}, 0.2f);
  s.attrs();
  View v(&s.c);
  s.c.radius.count = 2;  // curve 1 has no radii
  Grid g;
  ASSERT_TRUE(CableEndsGrid_build(&g.g, &v.v, 1.0f, nullptr, px(s.c), py(s.c), pz(s.c)));
  // Curve 1 grown by 0.01: x 0.005 .. 0.025, y 0.99 .. 1.51, z 0.49 ..
  // 0.51: 1 x 2 x 1 cells (grown by 0.2 it would take x cell -1 too).
  uint64_t of_curve1 = 0;
  for (uint64_t e = 0; e < g.g.entry_count; ++e) of_curve1 += g.g.segments[e] == 2;
  EXPECT_EQ(of_curve1, 2u);
  const std::vector<uint32_t> map = point_map(s.c);
  // 0.015 from curve 1's axis with radius 0.01: reach 0.02, depth 0.005.
  const float p[3] = {0.03f, 1.2f, 0.5f};
  EXPECT_NEAR(CableEndsGrid_overlap_depth(&g.g, &s.c, map.data(), 0, 0.01f, p), 0.005f, 1e-6f);
}

TEST(CableEndsGrid, DepthSkipsItsOwnCurveWithinTwoPoints) {
  WrapSet s;
  // A folded curve: points 0..3 along +x, then 4..7 back along -x 0.1 above.
  s.add({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 0.1f, 0}, {2, 0.1f, 0}, {1, 0.1f, 0}, {0, 0.1f, 0}}, 0.06f);
  s.attrs();
  View v(&s.c);
  Grid g;
  ASSERT_TRUE(CableEndsGrid_build(&g.g, &v.v, 0.25f, nullptr, px(s.c), py(s.c), pz(s.c)));
  const std::vector<uint32_t> map = point_map(s.c);
  struct Row {
    uint64_t i;
    float p[3];
    float depth;
  };
  // Point 6 at (1, 0.1): segments 0 and 1 (points 0..2) lie 0.1 below, 4+
  // points away: depth 0.06 + 0.06 - 0.1. Point 3's neighbours 1..5 are
  // skipped, and so is everything near (3, 0).
  const Row rows[] = {
      {6, {1, 0.1f, 0}, 0.02f},
      {3, {3, 0, 0}, 0.0f},
      {4, {3, 0.1f, 0}, 0.0f},
      {7, {0, 0.1f, 0}, 0.02f},  // segment 0 is seven points away
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.i);
    EXPECT_NEAR(CableEndsGrid_overlap_depth(&g.g, &s.c, map.data(), r.i, 0.06f, r.p), r.depth, 1e-5f);
  }
}

// Random tangled curves; every query's candidates against the segments
// whose cell box meets the query's, and its depth against all segments.
TEST(CableEndsGrid, CandidatesAndDepthsEqualABruteForceScan) {
  std::mt19937 rng(162);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  WrapSet s;
  for (int k = 0; k < 40; ++k) {
    std::vector<Vec3> pts;
    Vec3 at{u(rng), u(rng), u(rng)};
    const int n = 2 + int(rng() % 20);
    for (int i = 0; i < n; ++i) {
      pts.push_back(at);
      at = Vec3{at.x + 0.1f * u(rng), at.y + 0.1f * u(rng), at.z + 0.1f * u(rng)};
    }
    s.add(pts, 0.005f + 0.03f * (u(rng) + 1.0f));
  }
  s.attrs();
  View v(&s.c);
  std::vector<uint8_t> mask(s.c.positions.count);
  for (auto& m : mask) m = rng() % 3 == 0;
  const std::vector<uint32_t> map = point_map(s.c);
  for (int masked = 0; masked < 2; ++masked) {
    SCOPED_TRACE(masked);
    const float cell = 0.07f;
    Grid g;
    ASSERT_TRUE(CableEndsGrid_build(&g.g, &v.v, cell, masked ? mask.data() : nullptr, px(s.c), py(s.c), pz(s.c)));
    const float inv = 1.0f / cell;
    const auto cellf = [&](float c) { return int64_t(std::floor(double(c * inv))); };
    for (int q = 0; q < 400; ++q) {
      const uint64_t i = rng() % s.c.positions.count;
      const float p[3] = {u(rng) * 1.2f, u(rng) * 1.2f, u(rng) * 1.2f};
      const float r = 0.01f + 0.05f * (u(rng) + 1.0f);
      std::set<uint32_t> got;
      CableEndsGrid_visit(&g.g, p, r, [&](uint32_t seg) { got.insert(seg); });
      std::set<uint32_t> want;
      double depth = 0.0;
      for (uint64_t c = 0; c + 1 < s.c.offsets.count; ++c)
        for (int32_t j = s.c.offsets.data[c]; j + 1 < s.c.offsets.data[c + 1]; ++j) {
          if (masked && !mask[j] && !mask[j + 1]) continue;
          const float m = std::max(s.c.radius.data[j], s.c.radius.data[j + 1]);
          const float* ax[3] = {px(s.c), py(s.c), pz(s.c)};
          bool meets = true;
          for (int a = 0; a < 3; ++a) {
            const float lo = std::min(ax[a][j], ax[a][j + 1]) - m, hi = std::max(ax[a][j], ax[a][j + 1]) + m;
            meets = meets && cellf(lo) <= cellf(p[a] + r) && cellf(p[a] - r) <= cellf(hi);
          }
          if (meets) want.insert(uint32_t(j));
          if (map[j] == map[i] && int64_t(j) >= int64_t(i) - 2 && int64_t(j) <= int64_t(i) + 2) continue;
          // Closest point of the segment in double.
          double a[3], d[3], pp[3];
          for (int k = 0; k < 3; ++k) a[k] = ax[k][j], d[k] = double(ax[k][j + 1]) - ax[k][j], pp[k] = p[k];
          const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          double t = len2 > 1e-20 ? ((pp[0] - a[0]) * d[0] + (pp[1] - a[1]) * d[1] + (pp[2] - a[2]) * d[2]) / len2 : 0;
          t = std::clamp(t, 0.0, 1.0);
          double dist2 = 0;
          for (int k = 0; k < 3; ++k) dist2 += (pp[k] - a[k] - t * d[k]) * (pp[k] - a[k] - t * d[k]);
          const double reach = s.c.radius.data[j] + t * (s.c.radius.data[j + 1] - s.c.radius.data[j]) + r;
          depth = std::max(depth, reach - std::sqrt(dist2));
        }
      ASSERT_EQ(got, want) << "query " << q;
      EXPECT_NEAR(CableEndsGrid_overlap_depth(&g.g, &s.c, map.data(), i, r, p), depth, 2e-6) << "query " << q;
    }
  }
}

TEST(CableEndsGrid, WorkerCountLeavesTheGridAlone) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  WrapSet s;
  for (int k = 0; k < 300; ++k) {
    const Vec3 a{u(rng), u(rng), u(rng)};
    s.add({a, Vec3{a.x + 0.3f, a.y - 0.2f, a.z + 0.1f}, Vec3{a.x + 0.5f, a.y, a.z}}, 0.02f + 0.001f * float(k % 7));
  }
  s.attrs();
  View v(&s.c);
  Grid pooled, serial;
  ASSERT_TRUE(CableEndsGrid_build(&pooled.g, &v.v, 0.1f, nullptr, px(s.c), py(s.c), pz(s.c)));
  Parallel_set_serial(1);
  ASSERT_TRUE(CableEndsGrid_build(&serial.g, &v.v, 0.1f, nullptr, px(s.c), py(s.c), pz(s.c)));
  Parallel_set_serial(0);
  ASSERT_EQ(pooled.g.entry_count, serial.g.entry_count);
  ASSERT_EQ(pooled.g.mask, serial.g.mask);
  for (uint64_t b = 0; b < pooled.g.mask + 2; ++b) ASSERT_EQ(pooled.g.starts[b], serial.g.starts[b]);
  for (uint64_t e = 0; e < pooled.g.entry_count; ++e) {
    ASSERT_EQ(pooled.g.keys[e], serial.g.keys[e]);
    ASSERT_EQ(pooled.g.segments[e], serial.g.segments[e]);
  }
}

// One 200 m diagonal at 4 cm cells would need about 2.4e10 entries: the
// build must say no from its 64-bit count, before asking for them (under
// the sanitizers an attempt to allocate them aborts).
TEST(CableEndsGrid, EntriesPast32BitStartsFailBeforeAllocating) {
  const float far = 200.0f / std::sqrt(3.0f);
  struct Row {
    const char* name;
    Vec3 a, b;
    float cell;
  };
  const Row rows[] = {
      {"200 m diagonal", {0, 0, 0}, {far, far, far}, 0.04f},
      {"far coordinates", {-3e30f, -3e30f, -3e30f}, {3e30f, 3e30f, 3e30f}, 0.04f},
      {"infinite end", {0, 0, 0}, {INFINITY, 1, 1}, 0.04f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WrapSet s;
    s.add({r.a, r.b}, 0.01f);
    s.attrs();
    View v(&s.c);
    v.v.selection[0] = 1;
    Grid g;
    g.g.inv_cell = 5.0f;
    EXPECT_FALSE(CableEndsGrid_build(&g.g, &v.v, r.cell, nullptr, px(s.c), py(s.c), pz(s.c)));
    EXPECT_EQ(g.g.starts, nullptr);
    EXPECT_EQ(g.g.keys, nullptr);
    EXPECT_EQ(g.g.entry_count, 0u);
    EXPECT_EQ(g.g.inv_cell, 0.0f);
  }
}

}  // namespace
}  // namespace brim
