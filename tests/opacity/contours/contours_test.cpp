// The contour record and its edge grid.
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "opacity/contours/contours.h"

namespace brim {
namespace {

// Flattens the loops into one point list with start offsets. closed needs one flag per loop. The
// index is built last because it depends on the points, offsets and flags, and it also fills
// point_contour.
Contours Make(const std::vector<std::vector<std::pair<double, double>>>& loops, const std::vector<uint8_t>& closed) {
  Contours c;
  Contours_init(&c);
  c.contour_start = {0};
  for (const auto& loop : loops) {
    for (const auto& [x, y] : loop) c.x.push_back(x), c.y.push_back(y);
    c.contour_start.push_back(uint32_t(c.x.size()));
  }
  c.contour_closed = closed;
  Contours_build_index(&c);
  return c;
}

// Cells are numbered row by row, and the items of cell k lie between grid_start[k] and
// grid_start[k + 1]. The column and row must be within the grid, so this cannot be called on a
// record without one.
std::vector<uint32_t> Cell(const Contours& c, uint64_t col, uint64_t row) {
  const uint64_t k = col + row * c.grid_nx;
  return std::vector<uint32_t>(c.grid_items.begin() + c.grid_start[k], c.grid_items.begin() + c.grid_start[k + 1]);
}

TEST(OpacityContours, EmptyRecordHasNoGrid) {
  Contours c = Make({}, {});
  EXPECT_EQ(c.contour_start, std::vector<uint32_t>{0});
  EXPECT_TRUE(c.point_contour.empty());
  EXPECT_TRUE(c.grid_start.empty());
  EXPECT_TRUE(c.grid_items.empty());
  EXPECT_EQ(c.grid_nx, 0u);
  EXPECT_EQ(c.grid_ny, 0u);
  EXPECT_EQ(c.grid_cell, 8.0);
  const std::shared_ptr<Contours> made = Contours_make();
  EXPECT_EQ(made->grid_cell, 8.0);
  EXPECT_TRUE(made->x.empty());
}

TEST(OpacityContours, SquareEdgesAreFiledInTheCellsTheyCross) {
  const Contours c = Make({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, {1});
  EXPECT_EQ(c.grid_cell, 8.0);
  // An extent of 10 with cells of 8 gives floor(1.25) + 1 = 2 columns.
  EXPECT_EQ(c.grid_nx, 2u);
  EXPECT_EQ(c.grid_ny, 2u);
  EXPECT_EQ(c.grid_start.size(), 5u);
  // Edge i starts at point i: 0 is the bottom side, 1 the right, 2 the top and 3 the left. This
  // cell spans 0 to 8 on both axes and meets only the bottom and the left.
  EXPECT_EQ(Cell(c, 0, 0), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(Cell(c, 1, 0), (std::vector<uint32_t>{0, 1}));  // x = 10 falls into the last column
  EXPECT_EQ(Cell(c, 0, 1), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(Cell(c, 1, 1), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(c.point_contour, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(OpacityContours, OpenContourLastPointStartsNoEdge) {
  const Contours c = Make({{{0, 0}, {4, 0}, {4, 4}}, {{20, 20}, {30, 20}, {30, 30}}}, {0, 1});
  // An edge is filed once for each cell it is listed in, so the items can repeat. Their numbers
  // are point numbers over the whole record, not within one contour.
  std::multiset<uint32_t> filed(c.grid_items.begin(), c.grid_items.end());
  EXPECT_EQ(filed.count(2), 0u) << "the open contour ends at point 2";
  EXPECT_GT(filed.count(5), 0u) << "the closed one's last point joins its first";
  EXPECT_EQ(c.point_contour, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));
}

TEST(OpacityContours, GridStaysLinearInThePointCount) {
  // 1001 x 1001 cells of 8 would be far above 2 * 2 + 4096: the cell doubles
  // to 128, the first power-of-two multiple of 8 whose grid fits.
  const Contours c = Make({{{0, 0}, {8000, 8000}}}, {0});
  // At 64 there are 126 x 126 = 15876 cells, still above the limit of 4100; at 128 there are 63 x
  // 63 = 3969, which fits.
  uint64_t want = 8;
  while ((8000 / want + 1) * (8000 / want + 1) > 2 * 2 + 4096) want *= 2;
  EXPECT_EQ(c.grid_cell, double(want));
  EXPECT_EQ(c.grid_cell, 128.0);
  EXPECT_EQ(c.grid_nx, 8000 / 128 + 1);
  EXPECT_LE(c.grid_nx * c.grid_ny, 2u * 2u + 4096u);
}

TEST(OpacityContours, EveryCellASegmentPassesThroughListsIt) {
  // A ring of 200 points: sample each edge finely, and every cell a sample
  // lies in must list the edge; items rise within each cell.
  std::vector<std::pair<double, double>> ring;
  for (int i = 0; i < 200; ++i) {
    const double a = 2 * M_PI * i / 200;
    ring.emplace_back(300 + 250 * std::cos(a), 200 + 150 * std::sin(3 * a) * std::cos(a));
  }
  const Contours c = Make({ring}, {1});
  for (uint64_t k = 0; k + 1 < c.grid_start.size(); ++k)
    EXPECT_TRUE(std::is_sorted(c.grid_items.begin() + c.grid_start[k], c.grid_items.begin() + c.grid_start[k + 1]));
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t j = (i + 1) % 200;
    // Both ends are sampled too. Edges are shorter than 17 units, so samples lie about a quarter
    // unit apart, far finer than a cell of at least 8.
    for (int s = 0; s <= 64; ++s) {
      const double t = s / 64.0;
      const double x = c.x[i] + t * (c.x[j] - c.x[i]), y = c.y[i] + t * (c.y[j] - c.y[i]);
      // The minimum keeps a sample on the far border in the last column.
      const uint64_t col = std::min(uint64_t((x - c.grid_min_x) / c.grid_cell), c.grid_nx - 1);
      const uint64_t row = std::min(uint64_t((y - c.grid_min_y) / c.grid_cell), c.grid_ny - 1);
      const std::vector<uint32_t> items = Cell(c, col, row);
      EXPECT_TRUE(std::find(items.begin(), items.end(), i) != items.end()) << "edge " << i << " at t " << t;
    }
  }
}

TEST(OpacityContours, CopyKeepsEveryField) {
  const Contours c = Make({{{0, 0}, {10, 0}, {10, 10}}}, {1});
  Contours d;
  Contours_init(&d);
  Contours_copy(&d, c);
  EXPECT_EQ(d.x, c.x);
  EXPECT_EQ(d.grid_items, c.grid_items);
  EXPECT_EQ(d.grid_start, c.grid_start);
  EXPECT_EQ(d.grid_nx, c.grid_nx);
  // Copying a record onto itself must leave it intact, which an implementation that clears the
  // target first would break.
  Contours_copy(&d, d);
  EXPECT_EQ(d.x, c.x);
}

}  // namespace
}  // namespace brim
