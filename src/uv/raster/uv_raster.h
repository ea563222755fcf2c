// The raster chart packer: charts enter a square occupancy bitmap as masks
// of horizontal cell spans made from their outlines grown by the margin, in
// up to four quarter-turn orientations, and are placed greedily, lowest top
// edge first, then leftmost. One packer serves one trial at a time; several
// trials run side by side on separate packers.
//
// Ownership: the packer owns its bitmap, row arrays, masks and scratch
// (engine heap), freed by UvPacker_free. Chart records, segments and order
// are the caller's and only read.
#pragma once

#include <cstdint>

namespace brim {

// A chart as the packing driver hands it over.
struct UvPackChart {
  uint32_t first_segment;
  uint32_t segment_count;
  double min_u, min_v, max_u, max_v;
  double scale;
  double uv_area;
  double surface_area;
};

// Packing order entry: larger scaled boxes first (key = -scaled box area).
struct UvPackOrder {
  uint32_t chart;
  double key;
};

// Segments: start u, start v, end u, end v, from the chart's box minimum.
struct UvPackSegment {
  double u0, v0, u1, v1;
};

struct UvPackPlacement {
  int32_t x, y, orientation, width, height;
};

struct UvPackMask {
  int32_t width, height, narrowest, cells, widest_row, widest_span;
  int32_t* row_first_span;  // height + 1
  int32_t* spans;           // pairs [start, end)
  int32_t* row_longest;     // height
  uint64_t row_capacity, span_capacity, longest_capacity;
};

struct UvPacker {
  int32_t size;
  int32_t row_words;
  double margin;
  uint64_t* bits;
  int32_t* row_run_length;
  int32_t* row_run_start;
  UvPackMask masks[4];
  int32_t* scratch_i;  // rasterizer intervals and per-row counters
  uint64_t scratch_i_capacity;
  double* scratch_d;   // row crossings
  uint64_t scratch_d_capacity;
  int32_t* scratch_rows;
  uint64_t scratch_rows_capacity;
  int32_t* scratch_sorted;
  uint64_t scratch_sorted_capacity;
};

// A packer of size x size cells (a multiple of 64) with this margin in
// cells. 0 when memory runs out (nothing to free then).
[[nodiscard]] int UvPacker_init(UvPacker* p, int32_t size, double margin);
void UvPacker_free(UvPacker* p);

// Places every chart in `order` at `scale` cells per unit of scaled UV with
// 1 or 4 orientations. 1 when all fit, with a placement per chart index; 0
// when one does not fit, -1 when memory runs out.
[[nodiscard]] int UvPacker_place_all(UvPacker* p, const UvPackChart* charts, const UvPackOrder* order,
                                     uint32_t chart_count, const UvPackSegment* segments, double scale,
                                     int32_t orientations, UvPackPlacement* placements);
// Builds mask 0 (as is) or 1 (turned 90 degrees) of a chart whose box is
// width x height cells at `cells_per_unit`. 1 built, 0 when it cannot fit,
// -1 when memory runs out.
[[nodiscard]] int UvPacker_rasterize(UvPacker* p, int32_t orientation, const UvPackSegment* segments,
                                     uint32_t segment_count, double cells_per_unit, double width, double height);
// Mask `target` (2 or 3) as the half turn of mask `source` (0 or 1); 1, or
// -1 when memory runs out.
[[nodiscard]] int UvPacker_turn_mask(UvPacker* p, int32_t source, int32_t target);
// 1 and the leftmost column when the mask fits with its first row on raster
// row y; else 0 and how many rows the caller may skip (at least 1).
int UvPacker_find_x(const UvPacker* p, const UvPackMask* mask, int32_t y, int32_t probe_step, int32_t* x,
                    int32_t* skip);

}  // namespace brim
