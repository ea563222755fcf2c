// Geometry handles: filling holes into a new mesh.
#include "api/api_geometry_frame.h"
#include "meshops/fill_holes/fill_holes.h"

namespace {

// Statuses 2 (no input) and 4 (resources) give no mesh; the others hand
// the result's mesh over in a new handle. Status 3 (an invalid boundary)
// therefore looks like success from outside: the mesh is the unfilled copy.
Geometry* Filled_handle(brim::FillHolesResult* r) {
  if (r->status == 2 || r->status == 4) {
    brim::FillHoles_result_free(r);
    return nullptr;
  }
  brim::Geometry built = r->geometry;
  brim::Geometry_init(&r->geometry);
  brim::FillHoles_result_free(r);
  return brim::Api_handle(brim::CApi_wrap_geometry(&built));
}

brim::FillHolesOptions Export_options(int32_t triangulate, int32_t recompute_normals) {
  brim::FillHolesOptions o;
  brim::FillHolesOptions_init(&o);
  o.triangulate = triangulate != 0;
  o.recompute_normals = recompute_normals != 0;
  return o;
}

}  // namespace

Geometry* Vevuvez_Geometry_fill_holes(Geometry* g, int32_t triangulate, int32_t recompute_normals) {
  if (!g) return nullptr;
  try {
    const brim::FillHolesOptions o = Export_options(triangulate, recompute_normals);
    brim::FillHolesResult r;
    brim::FillHoles_run(&r, brim::Api_mesh(g), &o);
    return Filled_handle(&r);
  } catch (...) {
    return nullptr;
  }
}

Geometry* Vevuvez_Geometry_fill_holes_from_edges(Geometry* g, IntArray* edges, int32_t triangulate,
                                                 int32_t recompute_normals) {
  if (!g || !edges) return nullptr;
  try {
    const brim::FillHolesOptions o = Export_options(triangulate, recompute_normals);
    brim::FillHolesResult r;
    brim::FillHoles_run_from_edges(&r, brim::Api_mesh(g), brim::Api_int(edges), &o);
    return Filled_handle(&r);
  } catch (...) {
    return nullptr;
  }
}
