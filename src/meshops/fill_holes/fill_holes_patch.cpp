// One patch job of the pipeline: project the loop, then either triangulate
// the bare rim (or keep it as one polygon) or hand it to a patch builder.
#include "meshops/fill_holes/fill_holes.h"
#include "meshops/hole_cdt/hole_cdt.h"
#include "runtime/heap/heap.h"

namespace brim {

int FillHoles_patch_hole(const Geometry* output, const BoundaryLoop* loop, const FillHolesOptions* options,
                         double mesh_scale, HoleFillRecord* record) {
  HolePatch_init(&record->patch);
  record->filled = 0;
  // The projection, the triangulation and the builders answer 0 alike for
  // a loop that cannot be closed and for a lack of memory; only the first
  // may leave the hole open.
  HeapRefusalWatch watch;
  HoleProjection projection;
  if (!HoleProjection_project(output, loop->points, loop->count, options, mesh_scale, &projection))
    return watch.refused() ? 0 : 1;
  for (int k = 0; k < 3; ++k) record->normal[k] = projection.normal[k];

  int ok = 1;
  const int32_t style = options->patch_style;
  if (style < 0 || style > 2) {
    if (!options->triangulate) {
      ok = HolePatch_add_polygon(&record->patch, projection.points, projection.count);
      record->filled = static_cast<uint32_t>(ok);
    } else {
      IntArray triangles;
      PodArray_init(AsPod(&triangles));
      if (HoleCdt_triangulate(projection.u, projection.v, projection.count, projection.area, nullptr, nullptr, 0,
                              &triangles)) {
        const uint64_t nt = triangles.count / 3;
        ok = PodArray_reserve(AsPod(&record->patch.corners), 3 * nt) &&
             PodArray_reserve(AsPod(&record->patch.face_sizes), nt);
        for (uint64_t i = 0; ok && i < 3 * nt; ++i)
          record->patch.corners.data[i] = projection.points[triangles.data[i]];
        for (uint64_t i = 0; ok && i < nt; ++i) record->patch.face_sizes.data[i] = 3;
        if (ok) {
          record->patch.corners.count = 3 * nt;
          record->patch.face_sizes.count = nt;
          record->filled = 1;
        }
      }
      PodArray_free(AsPod(&triangles));
    }
  } else {
    record->filled = static_cast<uint32_t>(
        HolePatch_build_ex(output, reinterpret_cast<const uint32_t*>(projection.points), projection.count, style, 0.0,
                           1, &record->patch));
  }
  HoleProjection_free(&projection);
  if (watch.refused()) {
    HolePatch_free(&record->patch);
    record->filled = 0;
    return 0;
  }
  return ok;
}

}  // namespace brim
