// The height grid: table sizes, the packed key, growth that keeps every
// height, a refused growth, the 9 x 9 cut, far and non-finite points, and
// random raises and tops against a brute-force map of cells.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <random>
#include <utility>

#include "cables/surface_stack/cable_surface_stack.h"
#include "../../support/alloc_failure.h"

namespace brim {
namespace {

const float kUp[3] = {0, 1, 0};

struct Grid {
  CableHeightGrid g{};
  ~Grid() { CableHeightGrid_free(&g); }
};

TEST(CableHeightGrid, TableSizes) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 1024}, {512, 1024}, {513, 2048}, {1000, 2048}, {1u << 20, 1u << 21},
      {(1u << 25), 1u << 26}, {(1u << 25) + 1, 1u << 26}, {uint64_t(1) << 40, 1u << 26}, {UINT64_MAX, 1u << 26}};
  for (const auto& c : cases) EXPECT_EQ(CableHeightGrid_table_size(c.first), c.second) << c.first;
  Grid g;
  ASSERT_EQ(CableHeightGrid_init(&g.g, 0.5f, kUp, 600), 1);
  EXPECT_EQ(g.g.mask + 1, 2048u);
  EXPECT_EQ(g.g.count, 0u);
}

TEST(CableHeightGrid, KeyPacksSignedIndices) {
  EXPECT_EQ(CableHeightGrid_key(-1, 5), 0x7FFFFFFF80000005ull);
  EXPECT_EQ(CableHeightGrid_key(0, 0), 0x8000000080000000ull);
  EXPECT_EQ(CableHeightGrid_key(INT32_MAX, INT32_MIN + 1), 0xFFFFFFFF00000001ull);
}

TEST(CableHeightGrid, GrowthAtSeventyPercentKeepsEveryHeight) {
  Grid g;
  ASSERT_EQ(CableHeightGrid_init(&g.g, 1.0f, kUp, 0), 1);
  ASSERT_EQ(g.g.mask + 1, 1024u);
  for (int i = 0; i < 3000; ++i) {
    float* h = CableHeightGrid_cell(&g.g, CableHeightGrid_key(i, -i), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*h, -3e38f);
    *h = float(i);
    // The 718th insertion finds 717 cells, 7170 >= 0.7 x 10240, and doubles.
    if (i == 716) {
      EXPECT_EQ(g.g.mask + 1, 1024u);
    }
    if (i == 717) {
      EXPECT_EQ(g.g.mask + 1, 2048u);
    }
  }
  EXPECT_EQ(g.g.count, 3000u);
  EXPECT_EQ(g.g.mask + 1, 8192u);
  for (int i = 0; i < 3000; ++i) {
    const float* h = CableHeightGrid_cell(&g.g, CableHeightGrid_key(i, -i), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(*h, float(i));
  }
  EXPECT_EQ(CableHeightGrid_cell(&g.g, CableHeightGrid_key(1, 1), 0), nullptr);
}

TEST(CableHeightGrid, RefusedGrowthCreatesNothing) {
  Grid g;
  ASSERT_EQ(CableHeightGrid_init(&g.g, 1.0f, kUp, 0), 1);
  for (int i = 0; i < 717; ++i) *CableHeightGrid_cell(&g.g, CableHeightGrid_key(i, 0), 1) = float(i);
  {
    test::HeapFailScope fail(1);
    EXPECT_EQ(CableHeightGrid_cell(&g.g, CableHeightGrid_key(-9, -9), 1), nullptr);
    EXPECT_TRUE(fail.refused());
  }
  EXPECT_EQ(g.g.count, 717u);
  EXPECT_EQ(g.g.mask + 1, 1024u);
  EXPECT_EQ(CableHeightGrid_cell(&g.g, CableHeightGrid_key(-9, -9), 0), nullptr);
  for (int i = 0; i < 717; ++i) EXPECT_EQ(*CableHeightGrid_cell(&g.g, CableHeightGrid_key(i, 0), 0), float(i));
  // A refused init leaves the grid zeroed.
  CableHeightGrid h;
  {
    test::HeapFailScope fail(1);
    EXPECT_EQ(CableHeightGrid_init(&h, 1.0f, kUp, 0), 0);
  }
  EXPECT_EQ(h.keys, nullptr);
  EXPECT_EQ(h.heights, nullptr);
  EXPECT_EQ(h.mask, 0u);
}

// Up +y: a = (0, 0, -1), b = (1, 0, 0), so cell (i, j) spans -z and x.
TEST(CableHeightGrid, WideDiskReadsOnlyTheNineByNineRoundItsCentre) {
  Grid g;
  ASSERT_EQ(CableHeightGrid_init(&g.g, 1.0f, kUp, 0), 1);
  const float centre[3] = {0.5f, 0, -0.5f};  // cell (0, 0)
  CableHeightGrid_raise(&g.g, centre, 100.0f, 2.0f);
  EXPECT_EQ(g.g.count, 81u);
  EXPECT_NE(CableHeightGrid_cell(&g.g, CableHeightGrid_key(4, -4), 0), nullptr);
  EXPECT_EQ(CableHeightGrid_cell(&g.g, CableHeightGrid_key(5, 0), 0), nullptr);
  // A raise in cell (7, 0) is outside the 9 x 9 of a wide query at (0, 0),
  // inside that of a narrow one there.
  Grid k;
  ASSERT_EQ(CableHeightGrid_init(&k.g, 1.0f, kUp, 0), 1);
  const float far[3] = {0.5f, 0, -7.5f};
  CableHeightGrid_raise(&k.g, far, 0.1f, 5.0f);
  float top = -1;
  EXPECT_EQ(CableHeightGrid_top(&k.g, centre, 100.0f, &top), 0);
  EXPECT_EQ(top, -1.0f);
  EXPECT_EQ(CableHeightGrid_top(&k.g, far, 0.1f, &top), 1);
  EXPECT_EQ(top, 5.0f);
}

// Far, infinite and NaN points convert in range (clamped, NaN low) and
// stay in the grid's reach.
TEST(CableHeightGrid, FarAndNonFinitePoints) {
  Grid g;
  ASSERT_EQ(CableHeightGrid_init(&g.g, 1e-5f, kUp, 0), 1);
  const float pts[][3] = {{1e30f, 0, 1e30f}, {-1e30f, 0, -1e30f}, {INFINITY, 0, -INFINITY}, {NAN, 0, 1e7f},
                          {1e7f, 0, 1e7f}};
  for (const auto& p : pts) {
    CableHeightGrid_raise(&g.g, p, 1e30f, 3.0f);
    float top = 0;
    EXPECT_EQ(CableHeightGrid_top(&g.g, p, 1e30f, &top), 1);
    EXPECT_EQ(top, 3.0f);
  }
  CableHeightGrid z;
  ASSERT_EQ(CableHeightGrid_init(&z, NAN, kUp, 0), 1);
  EXPECT_EQ(z.cell, 1e-6f);
  CableHeightGrid_free(&z);
}

// Random disks on exact binary coordinates against a map of cells filled
// by the covering rule in double.
TEST(CableHeightGrid, RaisesAndTopsMatchABruteForceMap) {
  Grid g;
  const float cell = 0.25f;
  ASSERT_EQ(CableHeightGrid_init(&g.g, cell, kUp, 10), 1);
  std::map<std::pair<int64_t, int64_t>, float> cells;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-640, 640), rad(0, 128), hgt(0, 1000);
  auto span = [&](double c, double r) {
    int64_t lo = int64_t(std::floor((c - r) / cell)), hi = int64_t(std::floor((c + r) / cell));
    if (hi - lo + 1 > 9) {
      const int64_t mid = (lo + hi) / 2;
      lo = mid - 4;
      hi = mid + 4;
    }
    return std::make_pair(lo, hi);
  };
  for (int step = 0; step < 4000; ++step) {
    const float p[3] = {coord(rng) / 64.0f + 1 / 128.0f, 0, coord(rng) / 64.0f + 1 / 128.0f};
    const float r = rad(rng) / 128.0f;
    const auto si = span(-double(p[2]), r), sj = span(double(p[0]), r);
    if (step % 2 == 0) {
      const float h = float(hgt(rng));
      CableHeightGrid_raise(&g.g, p, r, h);
      for (int64_t i = si.first; i <= si.second; ++i)
        for (int64_t j = sj.first; j <= sj.second; ++j) {
          auto it = cells.find({i, j});
          if (it == cells.end()) {
            cells[{i, j}] = h;
          } else {
            it->second = std::max(it->second, h);
          }
        }
    } else {
      bool found = false;
      float best = 0;
      for (int64_t i = si.first; i <= si.second; ++i)
        for (int64_t j = sj.first; j <= sj.second; ++j) {
          auto it = cells.find({i, j});
          if (it != cells.end() && (!found || it->second > best)) {
            best = it->second;
            found = true;
          }
        }
      float top = -7;
      ASSERT_EQ(CableHeightGrid_top(&g.g, p, r, &top), found ? 1 : 0) << step;
      EXPECT_EQ(top, found ? best : -7.0f) << step;
    }
  }
  EXPECT_EQ(g.g.count, cells.size());
}

}  // namespace
}  // namespace brim
