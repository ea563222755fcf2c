// Curve sets read off a mesh: its boundary, a plane section and a trace
// over its surface. Null for a null mesh; otherwise a new handle, empty
// when the operation found nothing.
#include "api/api_curves_frame.h"
#include "api/api_geometry_frame.h"
#include "curves/boundary/curve_boundary.h"
#include "curves/cross_section/cross_section.h"
#include "curves/trace/curve_trace.h"

using brim::Api_mesh;

Curves* Vevuvez_Curves_create_boundary(Geometry* geometry, float offset) {
  if (!geometry) return nullptr;
  // Uses the frame that watches for refused memory, so an empty result means that no boundary was
  // found and not that memory ran short.
  return brim::Api_curves_whole([&](brim::Curves* out) {
    brim::Curves_create_boundary(Api_mesh(geometry), offset, out);
    return 1;
  });
}

Curves* Vevuvez_Curves_cross_section(Geometry* mesh, float origin_x, float origin_y, float origin_z, float rotation_x,
                                     float rotation_y, float rotation_z, int32_t axis, float tolerance,
                                     float weld_distance, int32_t join) {
  if (!mesh) return nullptr;
  brim::CrossSectionOptions o;
  // Runs first so that each field has a defined value before the caller's settings replace it.
  brim::CrossSectionOptions_init(&o);
  o.origin[0] = origin_x;
  o.origin[1] = origin_y;
  o.origin[2] = origin_z;
  o.rotation[0] = rotation_x;
  o.rotation[1] = rotation_y;
  o.rotation[2] = rotation_z;
  // An axis outside 0..2 falls back to 2 and not to the nearest limit: -1 gives 2, where a clamp
  // would give 0.
  o.axis = axis < 0 || axis > 2 ? 2 : axis;
  o.tolerance = tolerance;
  o.weld_distance = weld_distance;
  o.join = join ? 1 : 0;
  // A section cut short by refused memory is released and reported as null.
  return brim::Api_curves_whole([&](brim::Curves* out) {
    brim::Curves_cross_section(Api_mesh(mesh), &o, out);
    return 1;
  });
}

Curves* Vevuvez_Curves_trace_on_geometry(Geometry* mesh, float seed_x, float seed_y, float seed_z, float direction_x,
                                         float direction_y, float direction_z, int32_t mode, float length, float step,
                                         float max_seed_distance, float offset, int32_t include_start,
                                         int32_t max_steps) {
  if (!mesh) return nullptr;
  // The fields are filled by position, with the seed and direction as nested triples, so the list
  // has to follow the record's declaration.
  const brim::TraceOptions o{{seed_x, seed_y, seed_z}, {direction_x, direction_y, direction_z}, mode, length, step,
                             max_seed_distance, offset, include_start ? 1 : 0, max_steps};
  // Unlike the other two exports, this frame does not watch for refused memory: whatever op left
  // in the set is handed out unless it throws.
  return brim::Api_curves_result([&](brim::Curves* out) { brim::Curves_trace_on_geometry(Api_mesh(mesh), &o, out); });
}
