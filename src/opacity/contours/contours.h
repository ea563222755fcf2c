// Contours: the traced opacity contours of one region, in texture pixels of
// the UV frame less the region's tile offset, with a uniform grid of their
// edges for nearby-edge lookups. Written once by the trace, then shared
// read-only (by reference count) between the pipeline, its contour cache
// and the card records of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace brim {

struct Contours {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<uint32_t> contour_start;  // contour count + 1 offsets into x and y
  std::vector<uint8_t> contour_closed;  // 1: the last point joins the first
  std::vector<uint32_t> point_contour;  // contour of each point
  double grid_min_x = 0.0;
  double grid_min_y = 0.0;
  double grid_cell = 8.0;
  uint64_t grid_nx = 0;
  uint64_t grid_ny = 0;
  std::vector<uint32_t> grid_start;  // cell c + r * nx owns grid_items[start[cell] .. start[cell + 1])
  std::vector<uint32_t> grid_items;  // edges, named by their first point, rising within a cell
  uint64_t cells_marched = 0;        // a statistic of the trace
};

// The first grid cell size; it doubles while the grid would hold more than
// twice the points plus this many cells.
constexpr double kContoursFirstCell = 8.0;
constexpr uint64_t kContoursGridSlack = 4096;

// Every list empty, every number 0, grid_cell 8.
void Contours_init(Contours* contours);
// Every field, lists by value. Throws std::bad_alloc.
void Contours_copy(Contours* to, const Contours& from);
// A cleared record and its reference counts in one allocation.
std::shared_ptr<Contours> Contours_make();

// Builds point_contour and the edge grid from the points and contour lists.
// Throws std::bad_alloc.
void Contours_build_index(Contours* contours);
// Files the edge that starts at `point` (none for an open contour's last
// point) into every cell its box touches, at cursor[cell], advancing it.
void Contours_grid_add_edge(Contours* contours, uint32_t point, std::vector<uint32_t>& cursor);

}  // namespace brim
