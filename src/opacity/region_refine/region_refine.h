// Refinement of a classified cut region: points along the card's polygon
// edges through the region and a regular grid inside each cut polygon, at
// a spacing that follows the contour edge lengths, kept clear of contour
// edges and of each other; then, with a minimum angle set, off-centre
// points that remove small angles (a point encroaching a constrained edge
// splits that edge instead). New triangles inherit inside and source.
#pragma once

#include <cstdint>
#include <vector>

#include "opacity/cut_region/cut_region.h"

namespace brim {

// Spatial state of the Steiner stage, all in frame units.
struct OpacityCutRefine {
  OpacityCutRegion* region = nullptr;
  double h = 0.0;                        // spacing; 0: no contour edge
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;  // box of the inside triangles
  int64_t cx0 = 0, cy0 = 0, nx = 0, ny = 0;       // cell grid
  std::vector<double> edges;             // contour edges, 4 per edge
  std::vector<uint32_t> edge_start, edge_items;
  std::vector<int32_t> head, next;       // point grid
  std::vector<double> px, py;
  int64_t ox = 0, oy = 0;                // occupancy grid size
  std::vector<uint8_t> occupied;
  OpacityCutIndexMap shared;             // UV vertex pair -> edge shared by two cut triangles
};

// Signed sine of the smallest angle of triangle (a, b, p); 0 when degenerate.
double OpacityCut_angle_sine(double ax, double ay, double bx, double by, double px, double py);
// That sine for a region triangle's corners, and its longest edge.
double OpacityCut_min_angle_sine(const OpacityCutCdt* cdt, int32_t t, double* longest);
// Linear index of a cell of the refinement grid, -1 outside it.
int64_t OpacityCutCellGrid_index(const OpacityCutRefine* refine, int64_t cx, int64_t cy);
// Whether a point keeps its distances (occupied cell, 0.5 h from contour
// edges, 0.45 h from other points).
bool OpacityCut_steiner_admissible(const OpacityCutRefine* refine, double x, double y);
// Splits the nearest crease edge at the point; false when refused.
bool OpacityCut_insert_edge_steiner(OpacityCutRefine* refine, double x, double y);
// Inserts a point strictly inside an inside triangle; false when refused.
bool OpacityCut_insert_interior_steiner(OpacityCutRefine* refine, double x, double y);
// Sets up the grids (h, box, edges, points, occupancy, shared edges).
void OpacityCut_refine_setup(OpacityCutRefine* refine, OpacityCutRegion* region);
// Both stages. Throws std::bad_alloc.
void OpacityCut_refine_region(OpacityCutRegion* region);

}  // namespace brim
