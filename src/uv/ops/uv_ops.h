// The bodies of the UV operations on a Geometry. Each returns 1 or 0 and
// leaves the Geometry as it was on 0.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "uv/pack/uv_pack.h"

namespace brim {

// Packs the islands of g's per-corner UVs (seams also from "uv_seam") into
// the unit square. 0 for per-point or missing UVs, a chart of zero UV area
// that is not wholly degenerate, a layout the float finish cannot keep, or
// no memory.
[[nodiscard]] int Uv_pack(Geometry* g, const UvPackOptions* options);

}  // namespace brim
