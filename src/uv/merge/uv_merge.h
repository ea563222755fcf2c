// Gluing neighbouring solved charts back together where their layouts
// already fit: chart B is turned, scaled and shifted onto chart A along
// their shared edges, and the pair becomes one chart when the fit is close,
// the texel density stays even, the merged box stays compact and no borders
// cross. Greedy from a heap of the best-connected pairs, each chart merging
// at most once per pass; merged charts are then re-solved from the glued
// layout, and a failed re-solve undoes the later half of its merges.
#pragma once

#include <cstdint>

#include "uv/charts/uv_charts.h"
#include "uv/segment/uv_segment.h"

namespace brim {

// Merges among the charts of status 0 (the segmenter's chart count),
// changing face_chart, seam, u and v of its mesh view and the status
// bytes. chart_offsets and chart_faces group every face by chart. A
// face_limit of 0 sets no limit. 1, or 0 when memory runs out.
[[nodiscard]] int UvCharts_merge_parts(UvSegmenter* s, const uint32_t* chart_offsets, const uint32_t* chart_faces,
                                       uint8_t* status, uint32_t* union_find, uint32_t* index_map,
                                       uint32_t face_limit);

// The fit of B onto A: 1 with the similarity {a, b, tx, ty} (u' = a u - b v
// + tx, v' = a v + b u + ty) and the merged statistics, else 0. border
// lists: per chart, corners (border_offsets into border_corners).
struct UvMergeBorders {
  const uint32_t* const* corners;  // per chart
  const uint32_t* counts;          // per chart
};
[[nodiscard]] int UvCharts_try_merge(const UvMesh* view, const uint8_t* edge_class, int size_test,
                                     const UvMergeBorders* borders, uint32_t a, uint32_t b,
                                     const UvChartStats* stats, double similarity[4], UvChartStats* merged);

// The face limit of the final merge: max_chart_faces, or for 0 the larger
// of 8000 and faces / 64.
uint32_t UvCharts_merge_limit(uint32_t max_chart_faces, uint32_t faces);

}  // namespace brim
