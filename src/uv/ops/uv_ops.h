// The bodies of the UV operations on a Geometry. Each returns 1 or 0 and
// leaves the Geometry as it was on 0.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "uv/mesh/uv_mesh.h"
#include "uv/pack/uv_pack.h"

namespace brim {

// Packs the islands of g's per-corner UVs (seams also from "uv_seam") into
// the unit square. 0 for per-point or missing UVs, a chart of zero UV area
// that is not wholly degenerate, a layout the float finish cannot keep, or
// no memory.
[[nodiscard]] int Uv_pack(Geometry* g, const UvPackOptions* options);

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
