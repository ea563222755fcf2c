// Geometry handles: blending normals where two meshes (or the shells of one)
// touch.
#include "api/api_geometry_frame.h"
#include "meshops/blend_normals/blend_normals.h"

// Starts from the engine's default blend options, overrides the four the caller supplies, and
// blends mesh in place, against other when one is given.
int32_t Vevuvez_Geometry_blend_normals(Geometry* mesh, Geometry* other, float distance, float strength, float balance,
                                       const IntArray* selection) {
  if (!mesh) return 0;
  brim::BlendNormalsOptions options;
  brim::BlendNormals_defaults(&options);
  options.distance = distance;
  options.strength = strength;
  options.balance = balance;
  options.selection = brim::Api_int(selection);
  if (other) brim::GeometryHandle_mark_stale(brim::Api_geometry(other));
  brim::Api_geometry_in_place(mesh, [&](brim::Geometry* m) { brim::BlendNormals_run(m, brim::Api_mesh(other), &options); });
  // The answer says that mesh was not null; the result of the in-place run is not passed on.
  return 1;
}
