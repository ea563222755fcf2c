// Inside or outside for every triangle of a card's cut region. Triangles
// connected across edges that are neither contours nor borders form one
// region; the windings the contour pieces left on its edges are summed, and
// the sign decides (the alpha at the region's first triangle when the sum
// is 0). Every region triangle also learns the card triangle under its
// centroid, whose barycentric frame its vertices are later expressed in.
#pragma once

#include <cstdint>

#include "opacity/cut_region/cut_region.h"

namespace brim {

struct OpacityCutLocation {
  bool found = false;
  int32_t triangle = -1;  // card-local, -1 for an empty card
  double w1 = 0.0, w2 = 0.0;
};

// The triangle of the point's cell that contains it (cut ones first, then
// the deepest inside), else the first triangle met; -1 for an empty cell.
int32_t OpacityCutTriangleGrid_best_containing(const OpacityCutCardRun* run, double u, double v, double* best_m);
// The triangle in the box's cells nearest the point (by its sides), -1 none.
int32_t OpacityCutTriangleGrid_nearest_triangle(const OpacityCutCardRun* run, double umin, double vmin, double umax,
                                                double vmax, double u, double v);
// The card triangle holding (u, v) pixels, with its barycentric weights of
// corners 1 and 2 (not clamped); found only when the point lies within it.
OpacityCutLocation OpacityCut_locate_source(const OpacityCutCardRun* run, double u, double v);
// Whether a region triangle is degenerate by its records' UV positions.
bool OpacityCut_region_triangle_degenerate(const OpacityCutRegion* region, int32_t t);
// Fills source, region and inside of every region triangle.
void OpacityCut_classify_regions(OpacityCutRegion* region);
// After refinement: the inside triangles' sources from their centroids.
void OpacityCut_parallel_remap_sources(OpacityCutRegion* region);

}  // namespace brim
