// Finishing of the contoured mesh. The quality measure is final; the
// clean-up passes, pinch separation and the shell filter pass the mesh on
// unchanged until they land.
#include <cmath>

#include "remesh/sdf/sdf_internal.h"

namespace brim {

double SdfMesh_triangle_quality(const float p0[3], const float p1[3], const float p2[3]) {
  const double a[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
  const double b[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
  const double c[3] = {double(p2[0]) - p1[0], double(p2[1]) - p1[1], double(p2[2]) - p1[2]};
  const double x[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0]};
  const double cross2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
  const double la = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  const double lb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  const double lc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  double l2 = la > lb ? la : lb;
  l2 = l2 > lc ? l2 : lc;
  if (!(l2 > 0.0) || !std::isfinite(l2) || !std::isfinite(cross2)) return 0.0;
  return cross2 / (l2 * l2);
}

void SdfMesh_finish(Geometry* mesh, bool any_degenerate, uint32_t degenerate_bricks, uint32_t active_bricks,
                    int profile) {
  (void)mesh, (void)any_degenerate, (void)degenerate_bricks, (void)active_bricks, (void)profile;
}

void SdfMesh_filter_shells(Geometry* mesh, const SdfMeshOptions* options) { (void)mesh, (void)options; }

}  // namespace brim
