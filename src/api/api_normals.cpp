// Geometry handles: the normal mode, normals from an array and a copy of the
// point normals.
#include "api/api_geometry_frame.h"
#include "geometry/normals/normals.h"

using brim::Api_mesh;

int32_t Vevuvez_Geometry_set_normals(Geometry* g, int32_t mode, float angle, int32_t flip) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_set_normals(m, mode, angle, flip != 0 ? 1 : 0); });
}

int32_t Vevuvez_Geometry_normal_mode(Geometry* g, int32_t mode, float angle) {
  return Vevuvez_Geometry_set_normals(g, mode, angle, 0);
}

int32_t Vevuvez_Geometry_set_normals_from_array(Geometry* g, const VectorArray* normals, int32_t normalise) {
  if (!g || !normals) return 0;
  int32_t done = 0;
  brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    done = brim::MeshOps_set_normals_from_array(m, brim::Api_vec3(normals), normalise != 0 ? 1 : 0);
  });
  return done;
}

VectorArray* Vevuvez_Geometry_copy_vertex_normals(const Geometry* g) {
  if (!g) return nullptr;
  // An empty copy is still a result and gets its handle.
  return brim::Api_make_result<brim::VectorArray>([&](brim::VectorArray* r) {
    *r = brim::MeshOps_copy_vertex_normals(Api_mesh(g));
    return true;
  });
}
