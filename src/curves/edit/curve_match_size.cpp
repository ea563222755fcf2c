// Fitting a curve set's box to a target: the shared solver and transform
// of the match-size operations, and what a scale makes stale.
#include "curves/edit/curve_edit.h"

namespace brim {

int Curves_match_size(Curves* c, const MatchSizeOptions* options) {
  if (!c || !options || !MatchSize_points_valid(&c->positions)) return 0;
  Vec3 lo{0, 0, 0}, hi{0, 0, 0};
  Curves_bounds(c, &lo, &hi);
  const float mn[3] = {lo.x, lo.y, lo.z}, mx[3] = {hi.x, hi.y, hi.z};
  MatchSizeResult fit{};
  if (!MatchSize_solve(options, mn, mx, &fit)) return 0;
  if (!MatchSize_apply(&c->positions, fit.scale, fit.translate)) return 0;
  if (Curves_point_count(c) == 0) return 1;
  // Stored frames hold unit directions of the old shape; a scale other than
  // one would leave them describing curves that are no longer there.
  if (fit.scale[0] != 1.0f || fit.scale[1] != 1.0f || fit.scale[2] != 1.0f) {
    VectorArray_free(&c->frame_tangents);
    VectorArray_free(&c->frame_normals);
    VectorArray_free(&c->frame_binormals);
  }
  Curves_free_caches(c);
  return 1;
}

}  // namespace brim
