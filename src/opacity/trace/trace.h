// Opacity tracing: the luminance of a texture's colour planes, thresholded,
// split into connected islands of opaque pixels; small islands merge into a
// large neighbour or are dropped, and every remaining island comes out as
// its simplified outline (mode 1) or the convex hull of its region's pixel
// corners (mode 0), as flat faces in the plane z = 0.
//
// Everything is a pure function of the image and the options: the mask and
// the band labelling run on the pool, but the labels are numbered by the
// first pixel of each island in row order, so the mesh never depends on the
// number of workers.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"
#include "image/record/image.h"
#include "runtime/arrays/arrays.h"

namespace brim {

struct OpacityTraceOptions {
  float threshold;          // opaque when luminance >= threshold; clamped to 0..1
  float merge_distance;     // largest box gap of a merge, pixels; >= 0
  float merge_ratio;        // a parent holds at least this many times the pixels; >= 1
  float tolerance;          // outline simplification distance, times scale; >= 0
  float scale;              // output units per pixel; <= 0 (or NaN) becomes 1
  int32_t min_island_pixels;  // compared unsigned: smaller islands are dropped first
  int32_t min_region_pixels;  // compared unsigned: smaller merged regions are dropped
  int32_t connectivity;     // 4, or 8 for any other value
  int32_t centre;           // coordinates relative to the image centre
  int32_t flip_v;           // v grows upwards
};

// threshold 0.5, merge 12 px at ratio 2, tolerance 1, scale 1, islands of
// 2 and regions of 16 pixels, connectivity 4, centred, flipped.
void OpacityTraceOptions_init(OpacityTraceOptions* options);

// The mesh and, per face, the region its island belongs to.
struct OpacityTraceResult {
  Geometry mesh;
  IntArray face_regions;
  uint32_t region_count;
  uint32_t island_count;
};

void OpacityTraceResult_init(OpacityTraceResult* result);
void OpacityTrace_result_free(OpacityTraceResult* result);

// Fills result (reset first) from the image: mode 1 outlines, mode 0 convex
// polygons. false when the image has no pixels, more than 2^32 - 1 of them,
// colour or alpha planes of another length (an alpha-only view therefore
// fails), or when memory runs out; the result then holds no faces.
bool OpacityTrace_run(const Image* image, const OpacityTraceOptions* options, OpacityTraceResult* result,
                      int32_t mode);

// Drops points of the closed loop xy (x, y pairs) while one can go with
// every original point between its current neighbours lying within
// `distance` of the segment that joins them, revisiting the neighbours of
// every point removed: first the points inside straight runs, then the rest.
// Every original point ends within `distance` of the result, whose points
// are original points in order from the lowest index kept, and no drop
// leaves a corner folding back along a line or on a neighbour; loops of 3
// points or fewer stay. The result crosses or touches itself nowhere the
// loop does not: a loop whose plain drops made it cross is simplified again
// with no drop cutting off a point of the loop. The work grows with the
// loop, not with the square of its straight runs: measured, when given,
// gets the number of points measured against chords (for the tests).
// obstacles, when given, are the corners (x, y pairs, on the integer
// lattice) of other loops that meet this one at most at shared corners: no drop then cuts off
// one of them or puts one on a side, nor lays a side over theirs, so the
// result meets those loops nowhere the loop did not.
void OpacityTrace_simplify(std::vector<double>& xy, double distance, uint64_t* measured = nullptr,
                           const std::vector<double>* obstacles = nullptr);

// ---- labelling, shared by both modes (exposed for the tests)

struct OpacityTraceLabelStats {
  uint32_t pixels;
  uint32_t min_x, min_y, max_x, max_y;
};

struct OpacityTraceLabels {
  uint32_t width = 0, height = 0;
  // The opaque pixels as runs along rows, in row-major order: row y holds
  // runs row_runs[y] .. row_runs[y + 1] - 1.
  std::vector<uint32_t> row_runs;           // per row + 1
  std::vector<uint32_t> run_x;              // per run: first and end column
  std::vector<int32_t> run_label;           // per run
  std::vector<OpacityTraceLabelStats> stats;  // per label
  std::vector<int32_t> region;              // per label, -1 dropped
  uint32_t island_count = 0;
  uint32_t region_count = 0;
};

// Mask runs, islands, labels and regions of an image already checked by
// OpacityTrace_run; options already clamped. Throws std::bad_alloc.
void OpacityTrace_label(const Image* image, const OpacityTraceOptions* options, OpacityTraceLabels* out);

}  // namespace brim
