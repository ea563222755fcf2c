// Geometry handles: the triangulated copy and the render-ready optimised copy
// of a mesh.
#include "api/api_geometry_frame.h"
#include "geometry/optimize/optimize.h"
#include "geometry/triangulate/triangulate.h"

using brim::Api_geometry_result;
using brim::Api_handle;
using brim::Api_mesh;

Geometry* Vevuvez_Geometry_triangulate_mesh(Geometry* g, int32_t method) {
  if (!g) return nullptr;
  // The handle comes first, so a lack of memory costs no triangulation.
  brim::GeometryHandle* h = brim::GeometryHandle_create();
  if (!h) return nullptr;
  try {
    (void)brim::MeshOps_triangulate_mesh(Api_mesh(g), method, nullptr, &h->geometry);
  } catch (...) {
    brim::GeometryHandle_release(h);
    return nullptr;
  }
  return Api_handle(h);
}

Geometry* Vevuvez_Geometry_optimize(Geometry* g) {
  if (!g) return nullptr;
  return Api_geometry_result([&](brim::Geometry* built) {
    brim::Geometry result = brim::MeshOps_optimize(Api_mesh(g));
    brim::Geometry_move(built, &result);
    brim::Geometry_free(&result);
  });
}
