// The bodies of the UV operations on a Geometry. Each returns 1 or 0 and
// leaves the Geometry as it was on 0.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "uv/mesh/uv_mesh.h"
#include "uv/pack/uv_pack.h"
#include "uv/pipeline/uv_pipeline.h"

namespace brim {

// Packs the islands of g's per-corner UVs (seams also from "uv_seam") into
// the unit square. 0 for per-point or missing UVs, a chart of zero UV area
// that is not wholly degenerate, a layout the float finish cannot keep, or
// no memory.
[[nodiscard]] int Uv_pack(Geometry* g, const UvPackOptions* options);

// The option record of the automatic unwrap, seven 32-bit fields. The
// exports always pass one; null stands for the defaults
// {66, 0.002, 0, 0, 1, 1, 1}, which differ from the pipeline's own
// {66, 0, 1} for a null charting record (analytic 0 here, 1 there).
// max_chart_faces is compared unsigned (-1: no limit); reserved is never
// read.
struct UvAutoUnwrapOptions {
  float feature_angle;
  float margin;
  int32_t max_chart_faces;
  int32_t analytic;
  int32_t reserved;
  int32_t uniform_density;
  int32_t orient_charts;
};
static_assert(sizeof(UvAutoUnwrapOptions) == 28, "seven 32-bit fields");

// Charts, seams ("uv_seam"), per-chart layouts and packing, on a working
// copy that replaces g only on success. An empty mesh: 1 with no UVs.
[[nodiscard]] int Uv_auto_unwrap(Geometry* g, const UvAutoUnwrapOptions* options);
// The pipeline's seams alone, written as "uv_seam"; no UV changes.
[[nodiscard]] int Uv_seam(Geometry* g, const UvChartingOptions* options);

// Flattens every chart that the input's seams ("uv_seam", else the
// discontinuities of the present UVs) bound, and stores the UVs per
// corner. relax_iterations goes to the chart solve (0 = automatic);
// analytic tries the developable, quad-grid and sphere layouts first. 0,
// with every old UV kept, when any chart fails, the float finish fails or
// memory runs out.
[[nodiscard]] int Uv_unfold(Geometry* g, int32_t relax_iterations, int32_t analytic);

// Range body over charts for the unfold: the analytic layouts when the
// switch is on, else the chart solve; one result byte per chart.
struct UvUnfoldRange {
  UvMesh* mesh;
  int32_t relax_iterations;
  int32_t analytic;
  const uint32_t* chart_faces;
  const uint32_t* chart_offsets;  // chart count + 1
  uint32_t* union_find;
  uint32_t* index_map;
  uint8_t* result;  // per chart: 1 done, 0 failed
};
void UvUnfold_chart_range(void* context, uint32_t worker, uint64_t first, uint64_t end);

}  // namespace brim
