// The contour record's lifetime and its edge grid.
#include "opacity/contours/contours.h"

#include <algorithm>
#include <cmath>

namespace brim {

namespace {

// The successor of point i in its contour, or UINT32_MAX when i starts no
// edge (the last point of an open contour).
uint32_t Edge_end(const Contours& c, uint32_t i) {
  // The lookup goes through point_contour, so that list must be filled first; Contours_build_index
  // does it before it files any edge.
  const uint32_t k = c.point_contour[i];
  const uint32_t first = c.contour_start[k], last = c.contour_start[k + 1] - 1;
  // With contour_start {0, 4}, point 1 gives 2. Point 3 is the last, so it gives 0 when the
  // contour is closed and UINT32_MAX when it is open.
  if (i < last) return i + 1;
  return c.contour_closed[k] ? first : UINT32_MAX;
}

// Both ends are inclusive, so loops over a range run with <= and visit at least one cell.
struct CellRange {
  uint64_t c0, c1, r0, r1;
};

// The range covers the edge's bounding box, not just the cells the segment crosses. A diagonal
// edge is therefore also filed in cells it only passes near.
CellRange Edge_cells(const Contours& c, uint32_t a, uint32_t b) {
  const double lo_x = std::min(c.x[a], c.x[b]), hi_x = std::max(c.x[a], c.x[b]);
  const double lo_y = std::min(c.y[a], c.y[b]), hi_y = std::max(c.y[a], c.y[b]);
  const double cell = c.grid_cell;
  auto index = [&](double v, double origin, uint64_t n) {
    // The origin is the smallest coordinate, so the offset is not negative and the unsigned cast
    // holds. The cap at n - 1 keeps the far border in the last cell.
    return std::min(uint64_t(std::trunc((v - origin) / cell)), n - 1);
  };
  return CellRange{index(lo_x, c.grid_min_x, c.grid_nx), index(hi_x, c.grid_min_x, c.grid_nx),
                   index(lo_y, c.grid_min_y, c.grid_ny), index(hi_y, c.grid_min_y, c.grid_ny)};
}

}  // namespace

void Contours_init(Contours* c) { *c = Contours{}; }

void Contours_copy(Contours* to, const Contours& from) {
  if (to != &from) *to = from;
}

std::shared_ptr<Contours> Contours_make() { return std::make_shared<Contours>(); }

void Contours_grid_add_edge(Contours* c, uint32_t point, std::vector<uint32_t>& cursor) {
  const uint32_t end = Edge_end(*c, point);
  if (end == UINT32_MAX) return;
  const CellRange r = Edge_cells(*c, point, end);
  for (uint64_t row = r.r0; row <= r.r1; ++row)
    for (uint64_t col = r.c0; col <= r.c1; ++col) c->grid_items[cursor[col + row * c->grid_nx]++] = point;
}

void Contours_build_index(Contours* c) {
  const uint64_t points = c->x.size();
  const uint64_t contours = c->contour_start.empty() ? 0 : c->contour_start.size() - 1;
  c->point_contour.assign(points, 0);
  for (uint64_t k = 0; k < contours; ++k)
    for (uint32_t i = c->contour_start[k]; i < c->contour_start[k + 1]; ++i) c->point_contour[i] = uint32_t(k);
  c->grid_start.clear();
  c->grid_items.clear();
  if (points == 0) return;
  const auto [min_x, max_x] = std::minmax_element(c->x.begin(), c->x.end());
  const auto [min_y, max_y] = std::minmax_element(c->y.begin(), c->y.end());
  double cell = kContoursFirstCell;
  // A span of 20 with cell 8 gives 2 + 1 = 3 cells; a span of 0 still gives one.
  auto cells = [&](double lo, double hi) { return uint64_t(std::trunc((hi - lo) / cell)) + 1; };
  uint64_t nx = cells(*min_x, *max_x), ny = cells(*min_y, *max_y);
  // With 100 points the limit is 4296. A 1000 by 1000 box needs 126 * 126 = 15876 cells at size 8,
  // but 63 * 63 = 3969 at size 16, where doubling stops.
  while (nx * ny > 2 * points + kContoursGridSlack) {
    cell *= 2.0;
    nx = cells(*min_x, *max_x);
    ny = cells(*min_y, *max_y);
  }
  // These fields must be set before the counting pass, because Edge_cells reads them from the
  // record.
  c->grid_min_x = *min_x;
  c->grid_min_y = *min_y;
  c->grid_cell = cell;
  c->grid_nx = nx;
  c->grid_ny = ny;
  // Count, scan, fill: one offset list and one item list for every cell.
  c->grid_start.assign(nx * ny + 1, 0);
  for (uint32_t i = 0; i < points; ++i) {
    const uint32_t end = Edge_end(*c, i);
    if (end == UINT32_MAX) continue;
    const CellRange r = Edge_cells(*c, i, end);
    // Counts go one slot past their cell so that the running sum turns them into start offsets:
    // counts 2, 0, 1 are stored as 0, 2, 0, 1 and become 0, 2, 2, 3.
    for (uint64_t row = r.r0; row <= r.r1; ++row)
      for (uint64_t col = r.c0; col <= r.c1; ++col) ++c->grid_start[col + row * nx + 1];
  }
  for (uint64_t k = 1; k <= nx * ny; ++k) c->grid_start[k] += c->grid_start[k - 1];
  c->grid_items.assign(c->grid_start.back(), 0);
  // Filling advances this copy, which leaves grid_start intact. The final offset is dropped
  // because it starts no cell.
  std::vector<uint32_t> cursor(c->grid_start.begin(), c->grid_start.end() - 1);
  // This pass must visit exactly the edges and cells that were counted, or a cell's run would
  // spill into the next. Going through the points in order keeps the items rising within each
  // cell.
  for (uint32_t i = 0; i < points; ++i) Contours_grid_add_edge(c, i, cursor);
}

}  // namespace brim
