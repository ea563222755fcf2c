// Geometry handles: welding points in place.
#include "api/api_geometry_frame.h"
#include "geometry/weld/weld.h"

int32_t Vevuvez_Geometry_merge_vertices(Geometry* g, float distance, int32_t connected) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::Weld_merge_vertices(m, distance, connected != 0 ? 1 : 0, nullptr); });
}
