// Tube meshes of curve sets.
#include "api/api_curves_frame.h"
#include "api/api_geometry_frame.h"
#include "curves/tubes/tubes.h"

// Builds a tube mesh around each curve of a set and returns it as a new geometry handle. The short
// form forwards to the extended one with fixed radius settings.
Geometry* Vevuvez_Curves_to_geometry_ex(const Curves* curves, int32_t sides, int32_t caps, int32_t use_point_radius,
                                        float radius, float radius_scale) {
  if (!curves) return nullptr;
  brim::TubeMeshOptions options;
  brim::TubeMeshOptions_init(&options);
  // A cross-section needs three sides to enclose an area, so 0 and 2 both become 3.
  options.sides = sides < 3 ? 3 : sides;
  options.caps = caps != 0;
  options.use_point_radius = use_point_radius != 0;
  options.uniform_radius = radius;
  options.radius_scale = radius_scale;
  const brim::Curves* c = brim::Api_curves(curves);
  return brim::Api_geometry_result([&](brim::Geometry* out) {
    // The builder starts its mesh from scratch itself.
    brim::Geometry_free(out);
    brim::TubeMesh_build(out, c, &options);
  });
}

// Point radii are switched on, and both the uniform radius and the scale are 1.
Geometry* Vevuvez_Curves_to_geometry(const Curves* curves, int32_t sides, int32_t caps) {
  return Vevuvez_Curves_to_geometry_ex(curves, sides, caps, 1, 1.0f, 1.0f);
}
