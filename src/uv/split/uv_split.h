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

}  // namespace brim
