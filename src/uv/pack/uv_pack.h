// Chart packing: the charts of a working mesh scaled (optionally to one
// texel density), optionally turned, placed by the raster packer at the
// largest global scale a bracketing search finds, moved into the unit
// square, made safe for float storage and written to the Geometry.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

struct UvPackOptions {
  float margin;             // gap between charts in UV units; used as min(0.25, max(0, margin)), NaN as 0.002
  int32_t uniform_density;  // 1: every chart scaled to the same texel density
  int32_t orient_charts;    // 1: charts turned to their best angle, and quarter turns allowed when placing
};

inline constexpr float kUvPackDefaultMargin = 0.002f;

// The margin the packer uses for an option value.
double UvPack_margin(float margin);

// Packs and stores: mode 1 takes the charts from the Geometry's per-corner
// UVs (seams recomputed from the input first), mode 0 from the mesh's u
// and v. Options null: {0.002, 1, 1}. The result of UvMesh_store_uvs on
// success, else 0 with the Geometry unchanged (the mesh's u and v may have
// been overwritten).
[[nodiscard]] int UvMesh_pack(UvMesh* mesh, const UvPackOptions* options, int mode);

}  // namespace brim
