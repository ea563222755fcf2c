// Curves export of the shrinkwrap projection.
#include "api/api_curves_frame.h"
#include "api/api_geometry_frame.h"
#include "curves/shrinkwrap/shrinkwrap.h"

// Projects a curve set onto a target mesh and returns the result as a new set, or null when either
// handle is missing.
Curves* Vevuvez_Curves_shrinkwrap(const Curves* curves, Geometry* target, int32_t mode, float direction_x,
                                  float direction_y, float direction_z, float offset, float max_distance) {
  if (!curves || !target) return nullptr;
  brim::CurvesShrinkwrapOptions options;
  // Defaults come first so that any field not assigned below still has a defined value.
  // ray_epsilon is fixed further down and cannot be set by the caller.
  brim::CurvesShrinkwrapOptions_init(&options);
  options.mode = mode;
  options.direction[0] = direction_x;
  options.direction[1] = direction_y;
  options.direction[2] = direction_z;
  options.offset = offset;
  options.max_distance = max_distance;
  options.ray_epsilon = 1e-5f;
  return brim::Api_curves_whole([&](brim::Curves* out) {
    brim::Curves_shrinkwrap(brim::Api_curves(curves), brim::Api_mesh(target), &options, out);
    return 1;
  });
}
