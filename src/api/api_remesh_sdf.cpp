// Geometry handles: remeshing through a signed distance field.
#include <cstring>

#include "api/api_geometry_frame.h"
#include "remesh/sdf/sdf.h"

Geometry* Vevuvez_Geometry_remesh_sdf(Geometry* g, float detail, float band, int32_t min_resolution,
                                      int32_t max_resolution, float iso, int32_t offset_voxels,
                                      int32_t keep_main_shells) {
  const brim::Geometry* in = brim::Api_mesh(g);
  if (!in) return nullptr;
  // Remesh_sdf initialises the record itself.
  brim::Geometry built;
  std::memset(static_cast<void*>(&built), 0, sizeof(built));
  try {
    if (!brim::Remesh_sdf(in, detail, band, min_resolution, max_resolution, iso, offset_voxels, keep_main_shells,
                          &built)) {
      brim::Geometry_free(&built);
      return nullptr;
    }
  } catch (...) {
    brim::Geometry_free(&built);
    return nullptr;
  }
  return brim::Api_handle(brim::CApi_wrap_geometry(&built));
}
