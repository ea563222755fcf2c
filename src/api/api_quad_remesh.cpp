// Geometry handles: quad remeshing into a new mesh.
#include <cstddef>

#include "api/api_geometry_frame.h"
#include "quad/quad_entry/quad_entry.h"

namespace {

static_assert(sizeof(::QuadRemeshApiOptions) == 32, "the record callers pass is 32 bytes");
static_assert(sizeof(::QuadRemeshApiOptions) == sizeof(brim::QuadRemeshApiOptions), "one record on both sides");
static_assert(offsetof(::QuadRemeshApiOptions, crease_angle) == offsetof(brim::QuadRemeshApiOptions, crease_angle));
static_assert(offsetof(::QuadRemeshApiOptions, keep_boundary) ==
              offsetof(brim::QuadRemeshApiOptions, keep_boundary));
static_assert(offsetof(::QuadRemeshApiOptions, max_faces) == offsetof(brim::QuadRemeshApiOptions, max_faces));

}  // namespace

Geometry* Vevuvez_Geometry_remesh_quads(Geometry* g, const QuadRemeshApiOptions* options) {
  if (!g) return nullptr;
  const brim::QuadRemeshOptions o =
      brim::QuadRemesh_map_api_options(reinterpret_cast<const brim::QuadRemeshApiOptions*>(options));
  brim::QuadRemeshResult result;
  brim::QuadRemesh_run(&result, brim::Api_mesh(g), &o);
  if (result.status != brim::kQuadOk) {
    brim::QuadRemesh_free_result(&result);
    return nullptr;
  }
  brim::Geometry mesh;
  brim::Geometry_init(&mesh);
  brim::Geometry_move(&mesh, &result.mesh);
  brim::QuadRemesh_free_result(&result);
  return brim::Api_handle(brim::CApi_wrap_geometry(&mesh));
}
