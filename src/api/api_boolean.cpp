// Geometry handles: booleans into a new mesh.
#include "api/api_geometry_frame.h"
#include "foundation/geometry/boolean/frontend/frontend.h"

static_assert(sizeof(BooleanApiOptions) == sizeof(brim::BooleanApiOptions), "one layout for the options record");

Geometry* Ridazed_Ozovivuv_odozude(Geometry* a, Geometry* b, int32_t operation, const BooleanApiOptions* options) {
  if (!a || !b) return nullptr;
  brim::BooleanOptions o;
  brim::Boolean_options_init(&o);
  if (options) {
    o.recompute_normals = options->recompute_normals != 0;
    o.spare_flag_a = options->spare_flag_a != 0;
    o.spare_flag_b = options->spare_flag_b != 0;
    o.tolerance = options->tolerance;
  }
  const int32_t op = brim::Api_clamp(operation, 0, 2);
  // Status and message stay behind: a failed boolean hands back its empty mesh.
  brim::Geometry built;
  try {
    brim::Boolean_run(&built, brim::Api_mesh(a), brim::Api_mesh(b), op, &o);
  } catch (...) {
    return nullptr;
  }
  return brim::Api_handle(brim::CApi_wrap_geometry(&built));
}
