// Geometry handles: blurring colours and attributes.
#include "api/api_geometry_frame.h"
#include "meshops/blur/blur.h"

using brim::Api_int;

int32_t Vevuvez_Geometry_blur_colors(Geometry* g, int32_t iterations, float strength, const IntArray* points) {
  // The iteration count goes through as given here, while the attribute blur raises it to at least
  // 1.
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_blur_colors(m, iterations, strength, Api_int(points)); });
}

int32_t Vevuvez_Geometry_blur_attribute(Geometry* g, int32_t attribute, int32_t iterations, float strength,
                                        int32_t clamp, const IntArray* points) {
  // Stays 0 unless the lambda runs and stores the blur's own result, which is returned instead of
  // the frame's.
  int32_t done = 0;
  brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    const brim::BlurOptions o{iterations < 1 ? 1 : iterations, strength, clamp != 0 ? 1 : 0};
    // An attribute outside 0..3 is pulled to the nearest end, so 7 blurs attribute 3.
    done = brim::MeshOps_blur_attribute(m, brim::Api_clamp(attribute, 0, 3), &o, Api_int(points));
  });
  return done;
}
