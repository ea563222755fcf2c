// A mesh replaced by an array of copies of itself: the instance array lays
// the copies out on a temporary instance set, which is merged back into
// one mesh and may be welded. The mesh operations cannot reach the
// instancing area, so the operation lives here under its mesh name.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "instancing/arrays/instancing_arrays.h"
#include "runtime/math/math.h"

namespace brim {

// The instance array's options (same meanings; only the seed defaults to
// 0) and the operation's own four.
struct GeometryArrayOptions {
  ArrayOptions array;
  int32_t pivot_mode;  // 0 none, 1 the mesh's bounds centre, else pivot_point
  Vec3 pivot_point;
  int32_t weld;
  float weld_tolerance;  // negative acts as 0
};

// Zeroes the record and writes the defaults; null is ignored.
void GeometryArrayOptions_init(GeometryArrayOptions* options);
// Replaces g by the array. An empty mesh, or one without faces, is left as
// it is and gives 1; 0 when the array cannot be built (too many instances,
// no memory), and then g is unchanged.
int MeshOps_array_build(Geometry* g, const GeometryArrayOptions* options);
// The defaults with the counts, steps, centre flag, position jitter and
// seed given; the lattice uses 3 axes when count_z >= 2, else 2 when
// count_y >= 2, else 1.
int MeshOps_array(Geometry* g, int32_t count_x, int32_t count_y, int32_t count_z, Vec3 spacing, Vec3 rotation_step,
                  Vec3 scale_step, int32_t center, Vec3 jitter, int32_t seed);

}  // namespace brim
