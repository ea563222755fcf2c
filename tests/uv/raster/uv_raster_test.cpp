// The raster packer: masks from outlines, their half turns, the fit test
// against a brute-force scan, orientation limits and greedy placement.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "uv/raster/uv_raster.h"

namespace brim {
namespace {

struct PackerScope {
  UvPacker p{};
  PackerScope(int32_t size, double margin) { EXPECT_EQ(UvPacker_init(&p, size, margin), 1); }
  ~PackerScope() { UvPacker_free(&p); }
};

bool Bit(const UvPacker& p, int32_t x, int32_t y) {
  return (p.bits[uint64_t(y) * p.row_words + (x >> 6)] >> (x & 63)) & 1;
}

std::vector<std::pair<int32_t, int32_t>> Row_spans(const UvPackMask& k, int32_t r) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t i = k.row_first_span[r]; i < k.row_first_span[r + 1]; ++i) out.emplace_back(k.spans[2 * i], k.spans[2 * i + 1]);
  return out;
}

bool Covered(const UvPackMask& k, int32_t x, int32_t r) {
  for (auto [a, b] : Row_spans(k, r)) {
    if (a <= x && x < b) return true;
  }
  return false;
}

// The outline of an L: a 12 x 12 square without its top-right 6 x 6.
std::vector<UvPackSegment> L_outline() {
  const double p[][2] = {{0, 0}, {12, 0}, {12, 6}, {6, 6}, {6, 12}, {0, 12}};
  std::vector<UvPackSegment> s;
  for (int i = 0; i < 6; ++i) s.push_back({p[i][0], p[i][1], p[(i + 1) % 6][0], p[(i + 1) % 6][1]});
  return s;
}

TEST(UvRasterMask, ClosedChartFillsItsBox) {
  PackerScope k(64, 0.5);
  ASSERT_EQ(UvPacker_rasterize(&k.p, 0, nullptr, 0, 1.0, 5.0, 3.0), 1);
  const UvPackMask& m = k.p.masks[0];
  EXPECT_EQ(m.width, 7);   // floor(5 + 1) + 1
  EXPECT_EQ(m.height, 5);  // floor(3 + 1) + 1
  for (int32_t r = 0; r < m.height; ++r) EXPECT_EQ(Row_spans(m, r), (std::vector<std::pair<int32_t, int32_t>>{{0, 7}}));
  EXPECT_EQ(m.cells, 35);
  EXPECT_EQ(m.narrowest, 7);
}

TEST(UvRasterMask, TouchingIntervalsMergeIntoOneSpan) {
  PackerScope k(64, 0.0);
  // Two horizontal pieces on row 1 whose covers meet at column 3.
  const std::vector<UvPackSegment> s = {{0, 1.5, 2, 1.5}, {3, 1.5, 5, 1.5}};
  ASSERT_EQ(UvPacker_rasterize(&k.p, 0, s.data(), 2, 1.0, 5.0, 3.0), 1);
  EXPECT_EQ(Row_spans(k.p.masks[0], 1), (std::vector<std::pair<int32_t, int32_t>>{{0, 6}}));
  // Apart by one column they stay two spans.
  const std::vector<UvPackSegment> t = {{0, 1.5, 1.5, 1.5}, {3, 1.5, 5, 1.5}};
  ASSERT_EQ(UvPacker_rasterize(&k.p, 0, t.data(), 2, 1.0, 5.0, 3.0), 1);
  EXPECT_EQ(Row_spans(k.p.masks[0], 1), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {3, 6}}));
}

TEST(UvRasterMask, LShapeLeavesItsInnerCornerFree) {
  PackerScope k(64, 0.0);
  const std::vector<UvPackSegment> s = L_outline();
  ASSERT_EQ(UvPacker_rasterize(&k.p, 0, s.data(), uint32_t(s.size()), 1.0, 12.0, 12.0), 1);
  const UvPackMask& m = k.p.masks[0];
  EXPECT_EQ(m.width, 13);
  EXPECT_EQ(m.height, 13);
  for (int32_t r = 0; r < 13; ++r) {
    for (int32_t x = 0; x < 13; ++x) {
      // Inside the L (cells touching its closed region) covered; the notch
      // beyond one cell of its outline free.
      const bool notch = x >= 7 && r >= 7;
      EXPECT_EQ(Covered(m, x, r), !notch) << x << "," << r;
    }
  }
}

TEST(UvRasterMask, HalfTurnIsThePointMirror) {
  PackerScope k(128, 1.25);
  const std::vector<UvPackSegment> s = L_outline();
  for (int32_t o : {0, 1}) {
    ASSERT_EQ(UvPacker_rasterize(&k.p, o, s.data(), uint32_t(s.size()), 1.7, 12 * 1.7, 12 * 1.7), 1);
    ASSERT_EQ(UvPacker_turn_mask(&k.p, o, o + 2), 1);
    const UvPackMask& a = k.p.masks[o];
    const UvPackMask& b = k.p.masks[o + 2];
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_EQ(a.cells, b.cells);
    for (int32_t r = 0; r < a.height; ++r) {
      for (int32_t x = 0; x < a.width; ++x) {
        EXPECT_EQ(Covered(a, x, r), Covered(b, a.width - 1 - x, a.height - 1 - r)) << o << ": " << x << "," << r;
      }
    }
    const int32_t wb = b.spans[2 * b.widest_span + 1] - b.spans[2 * b.widest_span];
    const int32_t wa = a.spans[2 * a.widest_span + 1] - a.spans[2 * a.widest_span];
    EXPECT_EQ(wa, wb);
  }
}

TEST(UvRasterFit, LeftmostColumnMatchesABruteForceScan) {
  std::mt19937 rng(7);
  PackerScope k(128, 0.0);
  UvPacker& p = k.p;
  const std::vector<UvPackSegment> s = L_outline();
  ASSERT_EQ(UvPacker_rasterize(&p, 0, s.data(), uint32_t(s.size()), 1.0, 12.0, 12.0), 1);
  const UvPackMask& m = p.masks[0];
  for (int round = 0; round < 20; ++round) {
    std::memset(p.bits, 0, sizeof(uint64_t) * 128 * p.row_words);
    for (int i = 0; i < 40; ++i) {
      const int32_t x = int32_t(rng() % 120), y = int32_t(rng() % 120), w = 1 + int32_t(rng() % 8);
      for (int32_t c = x; c < std::min(128, x + w); ++c) p.bits[uint64_t(y) * p.row_words + (c >> 6)] |= uint64_t{1} << (c & 63);
    }
    for (int32_t y = 0; y < 128; ++y) {
      int32_t best = 0, start = 0, run = 0;
      for (int32_t x = 0; x <= 128; ++x) {
        if (x < 128 && !Bit(p, x, y)) {
          if (run++ == 0) start = x;
          continue;
        }
        if (run > best) best = run, p.row_run_start[y] = start;
        run = 0;
      }
      p.row_run_length[y] = best;
    }
    for (int32_t y = 0; y + m.height <= 128; y += 5) {
      int32_t want = -1;
      for (int32_t x = 0; x + m.width <= 128 && want < 0; ++x) {
        bool ok = true;
        for (int32_t r = 0; r < m.height && ok; ++r) {
          for (auto [a, b] : Row_spans(m, r)) {
            for (int32_t c = a; c < b && ok; ++c) ok = !Bit(p, x + c, y + r);
          }
        }
        if (ok) want = x;
      }
      int32_t x = -1, skip = 0;
      const int fit = UvPacker_find_x(&p, &m, y, 16, &x, &skip);
      ASSERT_EQ(fit, want >= 0 ? 1 : 0) << "row " << y;
      if (fit) EXPECT_EQ(x, want) << "row " << y;
      else EXPECT_GE(skip, 1);
    }
  }
}

UvPackChart Box_chart(double w, double h) { return UvPackChart{0, 0, 0, 0, w, h, 1.0, w * h, w * h}; }

TEST(UvRasterPlace, TooWideChartFailsTheTrial) {
  PackerScope k(64, 1.0);
  const UvPackChart c = Box_chart(62, 4);  // 62 + 2 margins = 64 cells: not below the raster size
  const UvPackOrder o{0, 0};
  UvPackPlacement pl{};
  EXPECT_EQ(UvPacker_place_all(&k.p, &c, &o, 1, nullptr, 1.0, 4, &pl), 0);
  const UvPackChart d = Box_chart(61.5, 4);
  EXPECT_EQ(UvPacker_place_all(&k.p, &d, &o, 1, nullptr, 1.0, 4, &pl), 1);
}

// A wide chart leaves 30 free rows; a thin upright chart fits only turned.
// Below 36 cells it is tried as it is only, and the trial fails.
TEST(UvRasterPlace, SmallChartsTryFewerOrientations) {
  struct Case {
    double width;
    int placed;
  };
  for (const Case& k : {Case{1.0, 0}, Case{1.2, 1}}) {
    PackerScope pk(64, 0.0);
    const UvPackChart charts[2] = {Box_chart(63, 33), Box_chart(k.width, 30)};
    const UvPackOrder order[2] = {{0, 0}, {1, 0}};
    UvPackPlacement pl[2]{};
    ASSERT_EQ(UvPacker_place_all(&pk.p, charts, order, 2, nullptr, 1.0, 4, pl), k.placed) << k.width;
    if (k.placed) {
      EXPECT_EQ(pl[1].orientation, 1);
      EXPECT_EQ(pl[1].y, 34);
    }
  }
}

TEST(UvRasterPlace, LaterChartTakesTheInnerCornerOfAnL) {
  PackerScope k(64, 0.0);
  std::vector<UvPackSegment> s = L_outline();
  // The L, a block filling the rest of its rows, then a small square whose
  // lowest top is inside the L's notch.
  const UvPackChart charts[3] = {UvPackChart{0, uint32_t(s.size()), 0, 0, 12, 12, 1.0, 108, 108}, Box_chart(50, 30),
                                 Box_chart(4, 4)};
  const UvPackOrder order[3] = {{0, 0}, {1, 0}, {2, 0}};
  UvPackPlacement pl[3]{};
  ASSERT_EQ(UvPacker_place_all(&k.p, charts, order, 3, s.data(), 1.0, 1, pl), 1);
  EXPECT_EQ(pl[0].x, 0);
  EXPECT_EQ(pl[0].y, 0);
  EXPECT_EQ(pl[1].x, 13);
  // The square's mask is 5 x 5; the notch's free cells are x, y in 7..12.
  EXPECT_GE(pl[2].x, 7);
  EXPECT_GE(pl[2].y, 7);
  EXPECT_LE(pl[2].x + pl[2].width, 13);
  EXPECT_LE(pl[2].y + pl[2].height, 13);
}

// A large L (46 x 46 cells, arms 16 wide) after a 24 x 24 block in a 64-cell
// raster fits only turned by 180 degrees, its notch around the block;
// charts of 1024 cells and more try all four orientations.
TEST(UvRasterPlace, LargeChartsTryTheHalfTurns) {
  const double p[][2] = {{0, 0}, {46, 0}, {46, 16}, {16, 16}, {16, 46}, {0, 46}};
  std::vector<UvPackSegment> s;
  for (int i = 0; i < 6; ++i) s.push_back({p[i][0], p[i][1], p[(i + 1) % 6][0], p[(i + 1) % 6][1]});
  for (int32_t orientations : {4, 1}) {
    PackerScope k(64, 0.0);
    const UvPackChart charts[2] = {Box_chart(24, 24), UvPackChart{0, 6, 0, 0, 46, 46, 1.0, 1860, 1860}};
    const UvPackOrder order[2] = {{0, 0}, {1, 0}};
    UvPackPlacement pl[2]{};
    ASSERT_EQ(UvPacker_place_all(&k.p, charts, order, 2, s.data(), 1.0, orientations, pl), orientations == 4 ? 1 : 0);
    if (orientations == 4) {
      EXPECT_EQ(pl[1].orientation, 2);
      EXPECT_EQ(pl[1].x, 0);
      EXPECT_EQ(pl[1].y, 0);
    }
  }
}

TEST(UvRasterPlace, PlacedMasksNeverOverlap) {
  std::mt19937 rng(11);
  PackerScope k(256, 1.5);
  std::vector<UvPackChart> charts;
  std::vector<UvPackOrder> order;
  for (uint32_t i = 0; i < 60; ++i) {
    charts.push_back(Box_chart(2 + rng() % 20, 2 + rng() % 20));
    order.push_back({i, 0});
  }
  std::vector<UvPackPlacement> pl(charts.size());
  ASSERT_EQ(UvPacker_place_all(&k.p, charts.data(), order.data(), uint32_t(charts.size()), nullptr, 1.0, 4, pl.data()), 1);
  std::vector<uint8_t> used(256 * 256, 0);
  for (const UvPackPlacement& q : pl) {
    for (int32_t y = q.y; y < q.y + q.height; ++y) {
      for (int32_t x = q.x; x < q.x + q.width; ++x) {
        ASSERT_TRUE(x < 256 && y < 256);
        EXPECT_EQ(used[y * 256 + x]++, 0) << x << "," << y;
        EXPECT_TRUE(Bit(k.p, x, y));
      }
    }
  }
}

}  // namespace
}  // namespace brim
