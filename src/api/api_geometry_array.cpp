// The Geometry array.
#include "api/api_geometry_frame.h"
#include "instancing/geometry_array/geometry_array.h"

// Replaces a mesh in its handle by an array of itself, with counts, spacing, rotation, scale and
// jitter set by the caller. Counts are raised to at least 1 before the array is built.
int32_t Vevuvez_Geometry_array(Geometry* g, int32_t count_x, int32_t count_y, int32_t count_z, float spacing_x,
                               float spacing_y, float spacing_z, float rotation_x, float rotation_y, float rotation_z,
                               float scale_x, float scale_y, float scale_z, int32_t center, float jitter_x,
                               float jitter_y, float jitter_z, int32_t seed) {
  int32_t built = 0;
  const int32_t ok = brim::Api_geometry_in_place(g, [&](brim::Geometry* mesh) {
    auto at_least_one = [](int32_t c) { return c < 1 ? 1 : c; };
    // Counts of 4, 0 and -2 are passed as 4, 1 and 1, so an unused axis may be left at 0.
    built = brim::MeshOps_array(mesh, at_least_one(count_x), at_least_one(count_y), at_least_one(count_z),
                                brim::Vec3{spacing_x, spacing_y, spacing_z},
                                brim::Vec3{rotation_x, rotation_y, rotation_z}, brim::Vec3{scale_x, scale_y, scale_z},
                                center != 0 ? 1 : 0, brim::Vec3{jitter_x, jitter_y, jitter_z}, seed);
  });
  // Needs both the frame's 1 and a nonzero result from the operation.
  return ok && built ? 1 : 0;
}
