// Contours_trace: the opacity of one channel, restricted to the area a set
// of pixel triangles covers, traced by marching squares on a grid coarsened
// to the pixel budget, linked into chains, smoothed, simplified, repaired
// where simplified contours would cross, and written into a Contours record.
//
// Every stage that runs on the pool writes only its own rows, bands or
// chains and is merged in index order, so the contours are bit-identical
// for any worker count. An exception thrown in a pool body (out of memory)
// is carried to the calling thread and rethrown there.
#pragma once

#include <cstdint>
#include <vector>

#include "opacity/contours/contours.h"

namespace brim {

// The channel a cut traces.
struct OpacityCutImage {
  const float* plane;  // width x height values, row-major
  int64_t width;
  int64_t height;
  int32_t wrap_u;      // 0 clamp, 2 mirror, any other value repeat
  int32_t wrap_v;
  int32_t flip_v;
  float threshold;
};

// plane null, sizes 0, wraps 1, flip 1, threshold 0.5.
void OpacityCutImage_init(OpacityCutImage* image);

struct OpacityCutTraceParams {
  const OpacityCutImage* image;
  double tolerance;      // simplification distance, pixels
  double margin;         // smallest loop area (its square) and hole width kept
  uint64_t pixel_budget; // most grid cells of one trace (held to 2^28)
  int32_t level;         // smoothing passes
  uint32_t* cancel;      // the cut's cancel flag; null for none
};

// x0, x1, x2, y0, y1, y2 in pixel-centre coordinates of the traced plane.
struct OpacityCutTraceTriangle {
  double x0, x1, x2, y0, y1, y2;
};

// The sampling grid of one trace.
struct ContourGrid {
  int64_t cell;
  int64_t origin_x, origin_y;
  int64_t nx, ny;
};

// The largest grid cell; past it the budget is no longer enforced.
constexpr int64_t kContourMaxCell = 1048576;
constexpr double kContourMaxSpan = 1e9;

// false only when the triangles span 1e9 pixels or more along an axis;
// true when cancelled or when no outline turned up, out then being empty. Throws std::bad_alloc.
bool Contours_trace(const std::vector<OpacityCutTraceTriangle>& triangles, const OpacityCutTraceParams* params,
                    Contours* out);

// ---- stages, exposed for the tests

// The grid over the triangles' box: cell 1, doubled while it has more than
// budget cells (up to kContourMaxCell).
ContourGrid Contours_grid(double min_x, double min_y, double max_x, double max_y, uint64_t budget);

// Column spans (lo, hi) of every cell row that the triangles reach, one row
// after another: row r owns spans[row_start[r] .. row_start[r + 1]).
struct ContourRowSpans {
  std::vector<uint32_t> row_start;
  std::vector<int32_t> spans;  // lo, hi pairs
};
void Contours_cover(const std::vector<OpacityCutTraceTriangle>& triangles, const ContourGrid& grid,
                    ContourRowSpans* out);

// Raw chains of marching squares, in pixels.
struct ContourChains {
  std::vector<double> x, y;
  std::vector<uint32_t> start{0};
  std::vector<uint8_t> closed;
};
// Marches the spans and links the segments; false when cancelled. Sets
// *cells to the cells examined.
bool Contours_march(const OpacityCutImage* image, const ContourGrid& grid, const ContourRowSpans& spans,
                    const uint32_t* cancel, ContourChains* chains, uint64_t* cells);

// Samples n grid points of pixel row y from column x, one every grid.cell
// pixels, each axis wrapped by the image's mode: values are the opacity less
// the threshold, inside their sign (NaN outside), with 8 extra copies of the
// last flag.
void Contours_sample_row(const OpacityCutImage* image, const ContourGrid& grid, int64_t y, int64_t x, int64_t n,
                         std::vector<float>& values, std::vector<uint8_t>& inside);

// Smoothing, simplification, crossing repair and emission into out (then
// its index).
void Contours_finish(ContourChains* chains, double tolerance, double margin, int32_t level, Contours* out);

// Keeps the points of the index list idx[first .. last] that Douglas-Peucker
// needs at `tolerance`.
void Contours_douglas_peucker(const double* x, const double* y, const uint32_t* idx, uint32_t first, uint32_t last,
                              double tolerance, uint8_t* keep, std::vector<std::pair<uint32_t, uint32_t>>& stack);

}  // namespace brim
