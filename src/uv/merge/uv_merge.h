// Joins solved neighbours whose layouts already agree. B is mapped onto A by
// the similarity their common edges give; the join stands when that mapping
// is tight, texel scales match, the joined box is compact and no border runs
// over another. Candidates come off a heap, most shared border first, and a
// chart joins at most once per pass. A joined chart is solved again from the
// glued layout; if that fails, the later half of its joins is taken back.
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

// Whether B can join A. On 1, {a, b, tx, ty} maps B's layout onto A's as
// u' = a u - b v + tx, v' = b u + a v + ty, and the joined statistics are
// filled; 0 otherwise. Borders: each chart's border corners and their count.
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
