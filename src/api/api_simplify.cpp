// Geometry handles: simplification into a new mesh.
#include "api/api_geometry_frame.h"
#include "meshops/repair/repair.h"
#include "remesh/decimate/decimate.h"

Geometry* Vevuvez_Geometry_simplify(Geometry* g, float ratio, float tolerance) {
  if (!g) return nullptr;
  try {
    brim::Geometry copy;
    brim::Geometry_init(&copy);
    if (!brim::Geometry_copy(brim::Api_mesh(g), &copy)) {
      brim::Geometry_free(&copy);
      return nullptr;
    }
    brim::DecimateOptions o;
    brim::DecimateOptions_init(&o);
    o.ratio = ratio;  // the driver clamps
    o.tolerance = tolerance;
    brim::Geometry result;
    brim::Decimate_run(&result, &copy, &o);
    if (brim::Geometry_point_count(&result) > 0 && brim::Geometry_face_count(&result) > 0) {
      brim::Geometry_free(&copy);
      return brim::Api_handle(brim::CApi_wrap_geometry(&result));
    }
    // No simplified mesh: the caller gets its own mesh back, repaired.
    brim::Geometry_free(&result);
    brim::RepairStats ignored;
    (void)brim::Repair_mesh(&copy, nullptr, &ignored);
    return brim::Api_handle(brim::CApi_wrap_geometry(&copy));
  } catch (...) {
    return nullptr;
  }
}
