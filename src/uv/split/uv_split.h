// Splitting charts that did not flatten: into as many pieces as the chart's
// curvature asks for (farthest-point seeds over coarse clusters), else into
// two from two far-apart faces, else into single faces; and cutting the
// protruding limbs off large charts by a sweep over a geodesic extremity
// field. Charts are the segments of the segmenter; a face's chart is its
// face_chart entry.
#pragma once

#include <cstdint>

#include "uv/segment/uv_segment.h"

namespace brim {

// Splits every chart whose status byte is 2 (in chart order), sets their
// status to 0, appends the new charts as segments and flags the new borders
// as seams. 0 when a failed chart has fewer than two faces or memory runs
// out.
[[nodiscard]] int UvSplit_failed_charts(UvSegmenter* s, const uint32_t* chart_offsets, const uint32_t* chart_faces,
                                        uint8_t* status, uint32_t chart_count, uint32_t failed_count, uint32_t round,
                                        uint32_t* union_find, uint32_t* index_map);
// What one chart of a parallel batch made: its new segment records (owned,
// handed over) and whether the split succeeded.
struct UvSplitResult {
  UvSegment* segments;
  uint32_t count;
  uint32_t success;
};
// Range body over the batch of UvSplit_failed_charts: each chart split on a
// private copy of the labels and segments.
void UvSplit_chart_task(void* context, uint32_t worker, uint64_t first, uint64_t end);
// One chart: many pieces, two, or single faces (from round 24 on at once).
[[nodiscard]] int UvSplit_chart(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t round,
                                uint32_t* union_find, uint32_t* index_map);
[[nodiscard]] int UvSplit_many(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t pieces);
[[nodiscard]] int UvSplit_in_two(UvSegmenter* s, const uint32_t* faces, uint32_t count);
// Limbs cut off (0: not split; the caller restores the chart).
uint32_t UvSplit_limbs(UvSegmenter* s, const uint32_t* faces, uint32_t count, double min_fraction);
// Farthest-point seeds over the chart's coarse clusters: the seed count
// (0 on failure); seed faces and the per-listed-face extremity field go to
// the pointers given.
uint32_t UvSplit_sample_seeds(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t wanted,
                              uint32_t* seed_faces, double* field);
// A permutation of 0 .. count - 1 by descending value (equal values keep
// their index order); scratch holds 2 x count u32, or is null.
void UvSplit_order_by_value(const double* values, uint32_t* order, uint32_t* scratch, uint32_t count);

// A border edge between two new charts a < b: the corner on a's side.
struct UvBorderEdge {
  uint32_t a;
  uint32_t b;
  uint32_t corner;
};
struct UvPathEdge {
  uint32_t from;
  uint32_t to;
  uint32_t corner;
  double cost;
};
// Scratch of the border re-routes, sized to one mesh; stamps make clearing
// between re-routes unnecessary.
struct UvPathScratch {
  const UvSegmenter* segmenter;
  uint32_t stamp;
  uint32_t band_capacity;
  uint32_t* band_stamp;  // per face
  uint32_t* depth;       // per face: ring of the band
  uint32_t* side;        // per face: 0 none, 1 chart a, 2 chart b
  uint32_t* band;        // the band's faces
  uint32_t* new_stamp;   // per corner
  uint32_t* old_stamp;   // per corner
  uint32_t* node_stamp;  // per welded vertex (position_corner)
  uint32_t* node_of;     // per welded vertex
  uint32_t node_capacity;
  uint32_t* node_vertex;
  uint32_t* row;  // node_capacity + 1
  uint32_t* pred;
  uint32_t* heap;
  uint32_t* heap_pos;
  double* dist;
  UvPathEdge* edges;
  uint64_t edge_capacity;
};
[[nodiscard]] int UvPath_scratch_init(UvPathScratch* scratch, const UvSegmenter* s);
void UvPath_scratch_free(UvPathScratch* scratch);
// Orders records by their first u32.
int compare_u32_asc(const void* a, const void* b);

// Re-routes the border path (n edges, indices into records, from welded
// vertex start to end) between charts a and b through a band of faces
// around it: 1 re-routed (band faces relabelled), 2 the new path does not
// separate the charts inside the band, 3 no band, band of the whole mesh,
// an end off the band graph or unreachable, 0 out of memory.
int UvPath_reroute(UvPathScratch* scratch, uint32_t a, uint32_t b, const UvBorderEdge* records, const uint32_t* path,
                   uint32_t n, uint32_t start, uint32_t end);
// The re-route, or when it returns 2 and depth <= 2 with 12 edges or more,
// its two halves at depth + 1. 0 only when memory runs out.
[[nodiscard]] int UvPath_reroute_halves(UvPathScratch* scratch, uint32_t a, uint32_t b, const UvBorderEdge* records,
                                        const uint32_t* path, const uint32_t* vertices, uint32_t n, uint32_t depth);
// Straightens every border between the charts from first_new on among the
// listed faces. 0 only when memory runs out.
[[nodiscard]] int UvSplit_straighten(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first_new);

}  // namespace brim
