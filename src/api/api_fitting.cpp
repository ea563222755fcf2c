// Geometry exports of the shape fitting layer: shrinkwrap and elastic
// contact, both in place on the mesh handle.
#include "api/api_geometry_frame.h"
#include "fitting/elastic_contact/elastic_contact.h"
#include "fitting/shrinkwrap/shrinkwrap.h"

int32_t Vevuvez_Geometry_shrinkwrap(Geometry* mesh, Geometry* target, int32_t mode, float offset, float direction_x,
                                    float direction_y, float direction_z, float max_distance) {
  if (!mesh || !target) return 0;
  int32_t status = brim::kShrinkwrapDone;
  const int32_t done = brim::Api_geometry_in_place(mesh, [&](brim::Geometry* g) {
    status = brim::Shrinkwrap_apply(g, brim::Api_mesh(target), mode, offset, direction_x, direction_y, direction_z,
                                    max_distance);
  });
  return done && status == brim::kShrinkwrapDone ? 1 : 0;
}

int32_t Vevuvez_Geometry_elastic_contact(Geometry* mesh, Geometry* target, float radius, float bulge, float strength,
                                         float surface_offset, int32_t preserve_volume, const FloatArray* weights) {
  if (!mesh || !target) return 0;
  int32_t result = 0;
  const int32_t done = brim::Api_geometry_in_place(mesh, [&](brim::Geometry* g) {
    result = brim::ElasticContact_run(g, brim::Api_mesh(target), radius, bulge, strength, surface_offset,
                                      preserve_volume, brim::Api_float(weights));
  });
  return done ? result : 0;
}
