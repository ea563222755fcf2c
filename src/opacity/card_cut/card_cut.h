// OpacityCut_cut_card: one card of the opacity cut. It finds the contour
// paths near the card, ties them to the card's mesh, marks the triangles
// they cross, and classifies every other triangle as inside or outside,
// writing only the card's own OpacityCutCardResult. Also the card's
// triangle grid, the neighbourhood index every per-card query goes
// through, and bilinear sampling of the cut's alpha view.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "opacity/cards/cards.h"
#include "opacity/index_map/index_map.h"

namespace brim {

// Uniform grid over a card's UV box: every triangle is listed in each cell
// its UV box grown by the margin touches.
struct OpacityCutTriangleGrid {
  double ou = 0.0, ov = 0.0, cell = 1.0;
  int64_t nx = 0, ny = 0;
  std::vector<uint32_t> start;  // nx * ny + 1
  std::vector<uint32_t> items;  // card-local triangles
  std::vector<double> box;      // 4 per card triangle: umin, vmin, umax, vmax (not grown)
};

// Cell range [c0, c1] of a box along each axis, clamped to the grid.
void OpacityCutTriangleGrid_cells(const OpacityCutTriangleGrid* grid, double umin, double vmin, double umax,
                                  double vmax, int64_t* cu0, int64_t* cv0, int64_t* cu1, int64_t* cv1);
// Whether some triangle listed in the box's cells has a UV box overlapping it.
bool OpacityCutTriangleGrid_any_overlap(const OpacityCutTriangleGrid* grid, double umin, double vmin, double umax,
                                        double vmax);
// Appends every item of the box's cells (repeats included).
void OpacityCutTriangleGrid_collect(const OpacityCutTriangleGrid* grid, double umin, double vmin, double umax,
                                    double vmax, std::vector<uint32_t>* out);

// The working state of one card's cut.
struct OpacityCutCardRun {
  const OpacityCutGroup* group = nullptr;
  const OpacityCutCardParams* params = nullptr;
  OpacityCutCardResult* result = nullptr;
  const Source* source = nullptr;
  OpacityCutIndexMap local;  // source triangle -> card-local index
  OpacityCutTriangleGrid grid;
  double umin = 0, vmin = 0, umax = 0, vmax = 0;  // the card's UV box
  double margin = 0.0;
  std::vector<uint8_t> border_slot;                             // 3 per card triangle
  std::vector<std::pair<uint32_t, uint32_t>> border_pairs;      // (vertex, border edge), sorted
};

// Card-local index of a source triangle, -1 when it is not in the card.
int32_t OpacityCut_local_index(const OpacityCutCardRun* run, uint32_t triangle);
// Card-local index of the triangle across slot k of card triangle t, -1 when
// none or outside the card.
int32_t OpacityCut_neighbour_in_card(const OpacityCutCardRun* run, uint32_t t, int k);
// Whether a source edge lies on the card's border.
bool OpacityCut_edge_on_card_border(const OpacityCutCardRun* run, uint32_t edge);

// x above high gives high, below low gives low.
double OpacityCut_clamp(double x, double low, double high);
// Parameter of the point of segment a-b nearest p (0 for a point segment);
// *d2 gets the squared distance.
double OpacityCut_closest_on_segment(double pu, double pv, double au, double av, double bu, double bv, double* d2);
// Length of a source UV edge.
double OpacityCut_edge_length(const Source* source, uint32_t edge);

// Steps 1-4 of the cut: result emptied and sized, the single-sliver card
// decided, the index map, UV box, margin and triangle grid built. false when
// the card is finished (a single sliver).
bool OpacityCut_card_begin(const OpacityCutGroup* group, const OpacityCutCardParams* params,
                           OpacityCutCardResult* result, OpacityCutCardRun* run);
// Fills the card's border slot flags and (vertex, edge) pairs.
void OpacityCut_card_border(OpacityCutCardRun* run);
// Classes of the triangles that are not cut: spread from the cut region's
// edge classes, then a vote of the first 64 triangles of each remaining
// component in breadth-first order.
void OpacityCut_classify_uncut(OpacityCutCardRun* run);

// Cuts one card into its result (see the file comment). Throws
// std::bad_alloc.
void OpacityCut_cut_card(const OpacityCutGroup* group, const OpacityCutCardParams* params,
                         OpacityCutCardResult* result);

// Bilinear alpha minus threshold at (u, v) pixels; >= 0 is opaque.
double OpacityCutImage_sample(const OpacityCutImage* image, double u, double v);
// One texel minus threshold, each axis wrapped by its own mode.
double OpacityCutImage_texel(const OpacityCutImage* image, int64_t x, int64_t y);

}  // namespace brim
