// Match size on a mesh: points through the shared solver and transform,
// stored normals after them.
#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "meshops/match_size/match_size.h"

namespace brim {

int MeshOps_match_size(Geometry* g, const MatchSizeOptions* options) {
  if (!g || !MatchSize_points_valid(&g->positions)) return 0;
  const uint64_t n = Geometry_point_count(g);
  float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
  if (n > 0) {
    const Bounds b = Geometry_bounds(g);
    lo[0] = b.min.x, lo[1] = b.min.y, lo[2] = b.min.z;
    hi[0] = b.max.x, hi[1] = b.max.y, hi[2] = b.max.z;
  }
  MatchSizeResult r{};
  if (!MatchSize_solve(options, lo, hi, &r)) return 0;
  if (!MatchSize_apply(&g->positions, r.scale, r.translate)) return 0;
  if (n == 0) return 1;
  if (g->has_normals && !MatchSize_transform_normals(&g->normals, r.scale)) {
    // Normals that cannot follow are dropped rather than left wrong.
    VectorArray_free(&g->normals);
    VectorArray_init(&g->normals);
    g->has_normals = 0;
  }
  Geometry_release_spatial_caches(g);
  return 1;
}

}  // namespace brim
