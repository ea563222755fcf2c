// Contours_trace: the grid, the coverage, marching squares and the chains'
// last stage, against closed forms (disc areas and radii) and invariants.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "opacity/contour_trace/contour_trace.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Texels are stored row by row, texel (x, y) at v[y * w + x]. Trace passes a raw pointer into v,
// so a Plane must outlive the trace that reads it.
struct Plane {
  int64_t w, h;
  std::vector<float> v;
};

// An anti-aliased disc: the 0.5 level lies at distance r from the centre.
Plane Disc(int64_t w, int64_t h, double cx, double cy, double r, bool hole = false) {
  // The alpha falls from 1 to 0 over one texel across the circle. With r = 12, a texel at d = 11.5
  // gets 1, at d = 12 gets 0.5 and at d = 12.5 gets 0. hole swaps the two sides but leaves the 0.5
  // level in place.
  Plane p{w, h, std::vector<float>(size_t(w * h))};
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const double d = std::hypot(double(x) - cx, double(y) - cy);
      const double v = std::clamp(r - d + 0.5, 0.0, 1.0);
      p.v[size_t(y * w + x)] = float(hole ? 1.0 - v : v);
    }
  return p;
}

// Two triangles cover the plane from -0.5 to w - 0.5 and h - 0.5. Each initializer lists the three
// x values first, then the three y values: the first triangle is (-0.5, -0.5), (W, -0.5), (W, H).
std::vector<OpacityCutTraceTriangle> Whole(const Plane& p) {
  const double W = double(p.w) - 0.5, H = double(p.h) - 0.5;
  return {{-0.5, W, W, -0.5, -0.5, H}, {-0.5, W, -0.5, -0.5, H, H}};
}

struct Traced {
  bool ok;
  Contours c;
};

// One wrap mode serves both axes and the alpha threshold is fixed at 0.5. A null tris traces the
// whole plane. The return value and the contours are kept apart because a trace can succeed and
// still find nothing.
Traced Trace(const Plane& p, double tolerance, double margin, int32_t level = 2, int32_t flip = 0,
             uint64_t budget = 64000000, int32_t wrap = 0, uint32_t* cancel = nullptr,
             const std::vector<OpacityCutTraceTriangle>* tris = nullptr) {
  OpacityCutImage img{p.v.data(), p.w, p.h, wrap, wrap, flip, 0.5f};
  OpacityCutTraceParams params{&img, tolerance, margin, budget, level, cancel};
  Traced t;
  t.ok = Contours_trace(tris ? *tris : Whole(p), &params, &t.c);
  return t;
}

// Twice the signed area, so callers that need the area halve it: the unit square (0,0), (1,0),
// (1,1), (0,1) gives 2. The last point is joined to the first, which makes the value meaningful
// for closed contours only.
double Shoelace(const Contours& c, size_t k) {
  double s = 0;
  const uint32_t a = c.contour_start[k], b = c.contour_start[k + 1];
  for (uint32_t i = a; i < b; ++i) {
    const uint32_t j = i + 1 == b ? a : i + 1;
    s += c.x[i] * c.y[j] - c.x[j] * c.y[i];
  }
  return s;
}

// There is one closed flag per contour, whereas contour_start holds one entry more.
size_t Count(const Contours& c) { return c.contour_closed.size(); }

TEST(OpacityContourTrace, EmptyAndHugeTriangleLists) {
  Plane p = Disc(8, 8, 4, 4, 2);
  std::vector<OpacityCutTraceTriangle> none;
  Traced t = Trace(p, 0.5, 1, 2, 0, 64000000, 0, nullptr, &none);
  EXPECT_TRUE(t.ok);
  // The leading 0 stays even without contours, so contour k can be read as the range from start[k]
  // to start[k + 1].
  EXPECT_EQ(t.c.contour_start, std::vector<uint32_t>{0});
  EXPECT_TRUE(t.c.x.empty());
  std::vector<OpacityCutTraceTriangle> huge = {{0, 1e9, 0, 0, 0, 1}};
  EXPECT_FALSE(Trace(p, 0.5, 1, 2, 0, 64000000, 0, nullptr, &huge).ok);
}

TEST(OpacityContourTrace, BudgetDoublesTheCell) {
  // 1000 x 1000 pixels at 100000 cells: cells 1 and 2 give 1004^2 and 504^2,
  // cell 4 gives 254^2 = 64516.
  const ContourGrid g = Contours_grid(0, 0, 1000, 1000, 100000);
  EXPECT_EQ(g.cell, 4);
  // The origin lies two cells of 4 before 0, and 1000 / 4 + 4 = 254 columns leave room on both
  // sides.
  EXPECT_EQ(g.origin_x, -8);
  EXPECT_EQ(g.nx, 254);
  EXPECT_LE(uint64_t(g.nx * g.ny), 100000u);
  // No cell size can meet a budget of one cell, so the doubling has to stop at its upper limit.
  EXPECT_EQ(Contours_grid(0, 0, 1000, 1000, 1).cell, kContourMaxCell);
}

TEST(OpacityContourTrace, DuplicateTrianglesAreCoveredOnce) {
  const ContourGrid g = Contours_grid(0, 0, 40, 40, 1 << 20);
  const OpacityCutTraceTriangle t{1, 30, 5, 2, 9, 35};
  // The same three corners as t, starting from its third one, (5, 35). Duplicates must be
  // recognised whatever corner comes first.
  const OpacityCutTraceTriangle permuted{5, 1, 30, 35, 2, 9};
  ContourRowSpans once, thrice;
  Contours_cover({t}, g, &once);
  Contours_cover({t, permuted, t}, g, &thrice);
  EXPECT_EQ(once.row_start, thrice.row_start);
  EXPECT_EQ(once.spans, thrice.spans);
}

TEST(OpacityContourTrace, ThinTriangleSpansReachACellBeyond) {
  const ContourGrid g = Contours_grid(0, 0, 40, 40, 1 << 20);
  ContourRowSpans s;
  Contours_cover({{10, 10.2, 10.1, 5, 5, 30}}, g, &s);
  bool any = false;
  for (size_t r = 0; r + 1 < s.row_start.size(); ++r)
    for (uint32_t k = s.row_start[r]; k < s.row_start[r + 1]; ++k) {
      any = true;
      // row_start counts spans, not numbers. Each span takes two entries, its low and high column,
      // hence the factor 2.
      const int64_t lo = s.spans[2 * k], hi = s.spans[2 * k + 1];
      EXPECT_LE(g.origin_x + lo * g.cell, 9);   // a cell left of x = 10
      EXPECT_GE(g.origin_x + hi * g.cell, 11);  // and right of 10.2
    }
  // Without this check a cover that produced no spans would pass, as the loop body would never
  // run.
  EXPECT_TRUE(any);
}

TEST(OpacityContourTrace, DiscEnclosesItsAreaAndLiesOnItsCircle) {
  for (int32_t flip : {0, 1}) {
    for (double r : {12.0, 17.5, 40.0}) {
      const Plane p = Disc(100, 100, 50, 50, r);
      const Traced t = Trace(p, 0.01, 0, 0, flip);
      ASSERT_TRUE(t.ok);
      ASSERT_EQ(Count(t.c), 1u) << r;
      EXPECT_TRUE(t.c.contour_closed[0]);
      // The area is not made absolute, so this also requires an outer contour to wind positive,
      // with the v axis flipped or not.
      const double area = Shoelace(t.c, 0) / 2;
      EXPECT_NEAR(area, M_PI * r * r, 0.01 * M_PI * r * r) << "r " << r << " flip " << flip;
      // Texel centres are at +0.5 in the contour frame; flip mirrors v.
      for (size_t i = 0; i < t.c.x.size(); ++i) {
        // The centre texel 50 has its middle at 50.5; mirrored in a height of 100 it lies at 49.5.
        const double cy = flip ? 100 - 50.5 : 50.5;
        EXPECT_NEAR(std::hypot(t.c.x[i] - 50.5, t.c.y[i] - cy), r, 0.01 + 0.5) << i;
      }
    }
  }
}

TEST(OpacityContourTrace, HoleWindsNegativeAndOpaqueTextureHasNoContour) {
  const Traced hole = Trace(Disc(60, 60, 30, 30, 12, true), 0.01, 1, 2, 0, 64000000, 1);
  ASSERT_EQ(Count(hole.c), 1u);
  EXPECT_LT(Shoelace(hole.c, 0), 0.0);
  Plane solid{16, 16, std::vector<float>(256, 1.0f)};
  for (int32_t wrap : {0, 1, 2}) EXPECT_EQ(Count(Trace(solid, 0.5, 1, 2, 0, 64000000, wrap).c), 0u) << wrap;
  Plane at_threshold{16, 16, std::vector<float>(256, 0.5f)};
  EXPECT_EQ(Count(Trace(at_threshold, 0.5, 1).c), 0u) << "a texel at the threshold is inside";
  // A comparison with NaN is false, so such a texel cannot count as reaching the threshold.
  Plane nan{16, 16, std::vector<float>(256, std::nanf(""))};
  EXPECT_EQ(Count(Trace(nan, 0.5, 1).c), 0u) << "NaN is outside";
  // A NaN texel in an opaque block is a pinhole, outside.
  Plane pin{16, 16, std::vector<float>(256, 1.0f)};
  pin.v[8 * 16 + 8] = std::nanf("");
  const Traced pinned = Trace(pin, 0.01, 0, 0, 0, 64000000, 1);
  ASSERT_EQ(Count(pinned.c), 1u);
  EXPECT_LT(Shoelace(pinned.c, 0), 0.0);
}

TEST(OpacityContourTrace, MarginDropsSmallLoopsAndThinHoles) {
  // One opaque texel: a diamond of area 0.5 around its centre.
  Plane dot{12, 12, std::vector<float>(144, 0.0f)};
  dot.v[6 * 12 + 6] = 1.0f;
  EXPECT_EQ(Count(Trace(dot, 0.01, 0, 0).c), 1u) << "margin 0 keeps it";
  EXPECT_EQ(Count(Trace(dot, 0.01, 1, 0).c), 0u) << "margin 1 drops it";
  // A faint one-texel slit in an opaque area: its 0.5 level is 0.57 px wide.
  Plane slit{24, 24, std::vector<float>(576, 1.0f)};
  // Between 1.0 and 0.3 the 0.5 level lies 0.5 / 0.7 = 0.714 of the way to the slit's centre,
  // leaving 0.286 on either side. That is less than the margin of 1.
  for (int y = 4; y < 20; ++y) slit.v[size_t(y * 24 + 12)] = 0.3f;
  const Traced kept = Trace(slit, 0.01, 0, 0, 0, 64000000, 1);
  const Traced dropped = Trace(slit, 0.01, 1, 0, 0, 64000000, 1);
  EXPECT_EQ(Count(kept.c), 1u);
  EXPECT_EQ(Count(dropped.c), 0u);
}

TEST(OpacityContourTrace, SaddlesAndCheckerboardGiveValidContours) {
  Plane checker{32, 32, std::vector<float>(1024)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) checker.v[size_t(y * 32 + x)] = ((x / 2 + y / 2) % 2) ? 0.9f : 0.2f;
  const Traced t = Trace(checker, 0.1, 0, 2, 0, 64000000, 0);
  ASSERT_TRUE(t.ok);
  EXPECT_GT(Count(t.c), 0u);
  for (size_t k = 0; k < Count(t.c); ++k) {
    const uint32_t n = t.c.contour_start[k + 1] - t.c.contour_start[k];
    EXPECT_GE(n, t.c.contour_closed[k] ? 3u : 2u);
    if (t.c.contour_closed[k]) {
      EXPECT_NE(Shoelace(t.c, k), 0.0);
    }
  }
  EXPECT_EQ(t.c.point_contour.size(), t.c.x.size());
}

TEST(OpacityContourTrace, CardTracedAloneGivesOpenChainsAtItsBorder) {
  const Plane p = Disc(80, 80, 40, 40, 30);
  const std::vector<OpacityCutTraceTriangle> card = {{30, 50, 30, 30, 30, 50}};
  const Traced t = Trace(p, 0.01, 0, 0, 0, 64000000, 0, nullptr, &card);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(Count(t.c), 0u) << "the card lies inside the disc";
  // Corners (60, 30) and (60, 50) are 22.4 from the disc's centre and thus inside, while (79, 30)
  // is 40.3 away and outside. The circle therefore enters and leaves the card, and its arc cannot
  // close.
  const std::vector<OpacityCutTraceTriangle> edge = {{60, 79, 60, 30, 30, 50}};
  const Traced e = Trace(p, 0.01, 0, 0, 0, 64000000, 0, nullptr, &edge);
  ASSERT_GT(Count(e.c), 0u);
  for (size_t k = 0; k < Count(e.c); ++k) EXPECT_EQ(e.c.contour_closed[k], 0) << k;
}

TEST(OpacityContourTrace, SampledRowsWrapEachAxisByItsMode) {
  const int64_t w = 5, h = 3;
  std::vector<float> plane(size_t(w * h));
  // The values run from 0.0 to 1.4 in steps of 0.1, so the threshold 0.65 falls between texels 6
  // and 7 and both states occur.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = float(i) / 10.0f;
  auto wrap = [](int64_t i, int64_t size, int32_t mode) -> int64_t {
    if (mode == 0) return std::min(std::max<int64_t>(i, 0), size - 1);
    if (mode == 2) {
      // Mirroring repeats after twice the size. For size 5, i = -2 gives m = 8 and then 10 - 8 - 1
      // = 1, so the border texel is read twice in a row.
      const int64_t period = 2 * size, m = ((i % period) + period) % period;
      return m < size ? m : period - m - 1;
    }
    // In C++ the remainder keeps the sign of i: -13 % 5 is -3, and adding the size before the
    // second remainder gives 2.
    return ((i % size) + size) % size;
  };
  for (int32_t mode : {0, 1, 2}) {
    const OpacityCutImage img{plane.data(), w, h, mode, mode, 0, 0.65f};
    for (int64_t cell : {1, 2, 4}) {
      const ContourGrid grid{cell, 0, 0, 0, 0};
      for (int64_t y : {-4, -1, 0, 2, 3, 7}) {
        for (int64_t x : {-13, -2, 0, 1, 4, 6}) {
          std::vector<float> values;
          std::vector<uint8_t> inside;
          Contours_sample_row(&img, grid, y, x, 9, values, inside);
          // Nine samples are followed by eight padding flags, which must repeat the last real
          // flag.
          ASSERT_EQ(inside.size(), 17u);
          for (int64_t k = 0; k < 9; ++k) {
            // y is a texel row and is not scaled, while x advances by the cell size. The expected
            // value is the same float subtraction, so exact equality is required.
            const float want = plane[size_t(wrap(y, h, mode) * w + wrap(x + k * cell, w, mode))] - 0.65f;
            EXPECT_EQ(values[size_t(k)], want) << "mode " << mode << " cell " << cell << " x " << x << " k " << k;
            EXPECT_EQ(inside[size_t(k)], want >= 0.0f);
          }
          for (size_t k = 9; k < 17; ++k) EXPECT_EQ(inside[k], inside[8]);
        }
      }
    }
  }
}

TEST(OpacityContourTrace, CancelLeavesNoContour) {
  uint32_t cancel = 1;
  const Traced t = Trace(Disc(40, 40, 20, 20, 10), 0.5, 1, 2, 0, 64000000, 0, &cancel);
  // A cancelled trace still returns true, so the return value does not tell it from a trace that
  // found no contour.
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(Count(t.c), 0u);
  EXPECT_EQ(t.c.cells_marched, 0u);
}

TEST(OpacityContourTrace, OpenChainOfTwoPointsIsEmittedUnchanged) {
  ContourChains ch;
  ch.x = {1, 5};
  ch.y = {2, 7};
  ch.start = {0, 2};
  ch.closed = {0};
  Contours out;
  Contours_init(&out);
  out.contour_start = {0};
  Contours_finish(&ch, 0.5, 1, 2, &out);
  EXPECT_EQ(out.x, (std::vector<double>{1, 5}));
  EXPECT_EQ(out.y, (std::vector<double>{2, 7}));
  // Collinear closed points keep only two and are not emitted.
  ContourChains line;
  line.x = {0, 1, 2, 3};
  line.y = {0, 0, 0, 0};
  line.start = {0, 4};
  line.closed = {1};
  Contours none;
  Contours_init(&none);
  none.contour_start = {0};
  Contours_finish(&line, 0.01, 0, 0, &none);
  EXPECT_EQ(Count(none), 0u);
}

TEST(OpacityContourTraceWorkerCount, ContoursEqualSerialAndPooled) {
  Plane p{700, 600, std::vector<float>(700 * 600, 0.0f)};
  uint64_t s = 99;
  // The fixed seed and the unsigned arithmetic, which wraps modulo 2^64, give repeatable numbers.
  // The shift keeps the upper 31 bits.
  auto next = [&] { return (s = s * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int b = 0; b < 80; ++b) {
    const Plane d = Disc(700, 600, double(next() % 700), double(next() % 600), 3 + double(next() % 40));
    for (size_t i = 0; i < p.v.size(); ++i) p.v[i] = std::max(p.v[i], d.v[i]);
  }
  const int32_t old = Parallel_set_serial(1);
  const Traced serial = Trace(p, 0.5, 1, 2, 1, 64000000, 1);
  // Restore the earlier setting before the second trace, or both would run serially and the
  // comparison would show nothing.
  Parallel_set_serial(old);
  const Traced pooled = Trace(p, 0.5, 1, 2, 1, 64000000, 1);
  ASSERT_GT(Count(serial.c), 3u);
  // Coordinates are compared exactly, so neither values nor order may depend on how the work is
  // divided among workers.
  EXPECT_EQ(serial.c.x, pooled.c.x);
  EXPECT_EQ(serial.c.y, pooled.c.y);
  EXPECT_EQ(serial.c.contour_start, pooled.c.contour_start);
  EXPECT_EQ(serial.c.grid_items, pooled.c.grid_items);
  EXPECT_EQ(serial.c.cells_marched, pooled.c.cells_marched);
}

}  // namespace
}  // namespace brim
