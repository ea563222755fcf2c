// From a mesh to charts. Pieces bounded by the existing seams are unfolded
// whole when that works. What is left is cut at feature edges into patches;
// tiny patches go to a neighbour, big ones are cut where limbs branch off,
// and solving and splitting alternate until every chart lies flat.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"
#include "uv/segment/uv_segment.h"

namespace brim {

// The charting switches of the unwrap operations.
struct UvChartingOptions {
  float feature_angle;       // degrees; NaN acts as 66, clamped to [0, 180]
  int32_t max_chart_faces;   // compared unsigned; 0 = no fixed limit
  int32_t analytic;          // try the exact layouts first
};

// 1 when every face ended in a solved chart; u and v then hold every
// chart's layout in its own frame, seam flags mark every chart border and
// face_chart holds chart indices. Null options act as {66, 0, 1}.
[[nodiscard]] int UvUnwrap_pipeline(UvMesh* mesh, const UvChartingOptions* options);

// Joins the small patches among the listed chartless faces with their
// neighbours across feature edges. part: per face; part_area: per part.
// face_union: union-find over faces; edge_class per corner (feature edges
// may turn smooth). 1, or 0 when memory runs out.
[[nodiscard]] int UvUnwrap_absorb_scraps(const UvMesh* view, UvSegmenter* s, uint32_t* face_union,
                                         uint8_t* edge_class, const uint32_t* faces, uint32_t count,
                                         const uint32_t* part, const double* part_area, const uint32_t* face_chart);

}  // namespace brim
