// The mirror cut: cut a mesh at a plane, reflect the kept half across it
// and join the halves along the seam (or mirror the whole mesh).
#pragma once

#include <cstdint>

#include "cut/slice_options/slice_options.h"
#include "geometry/record/geometry.h"
#include "runtime/math/math.h"

namespace brim {

struct MirrorCutOptions {
  float normal[3];  // (1, 0, 0)
  float position;   // 0.5: relative plane position along the normal
  float origin[3];  // (0, 0, 0): a point on the plane when relative is 0
  uint32_t relative;
  uint32_t cut;
  uint32_t keep_positive;
  uint32_t weld;
  float weld_distance;  // 1e-5
  float plane_epsilon;  // 1e-6
  uint32_t recompute_normals;
};

MirrorCutOptions* MirrorCutOptions_init(MirrorCutOptions* o);

// What the reflection bodies change: three component arrays and the plane.
struct ReflectJob {
  float* x;
  float* y;
  float* z;
  float nx8[8], ny8[8], nz8[8];
  float offset8[8], twice_offset8[8];
  float offset;
  float nx, ny, nz;
  uint32_t axis;  // 1, 2, 3: the normal is +-x, +-y or +-z; 0 otherwise
};

// The result into *out (overwritten, not freed); options null: defaults.
Geometry* MirrorCut_run(Geometry* out, const Geometry* source, const MirrorCutOptions* options);
// A cap-free plane cut that records no selections; the thread's current
// list, if any, is left empty.
Geometry* MirrorCut_slice_detached(Geometry* out, const Geometry* source, float nx, float ny, float nz, float d,
                                   float snap, const SliceOptions* options);
// Parallel_for bodies over [first, end) of the job's arrays.
void MirrorCut_reflect_points(void* job, uint32_t worker, uint64_t first, uint64_t end);
void MirrorCut_reflect_normals(void* job, uint32_t worker, uint64_t first, uint64_t end);
// Appends the reflected copy to the kept part in place, sharing the points
// within tolerance of the plane when weld is set. 0 when an allocation
// fails.
[[nodiscard]] int MirrorCut_append_welded(Geometry* kept, const Geometry* copy, Vec3 n, float offset, float tolerance,
                                          uint32_t weld);

}  // namespace brim
