// Geometry handles: isotropic remeshing into a new mesh.
#include <cstddef>

#include "api/api_geometry_frame.h"
#include "remesh/isotropic/isotropic.h"

namespace {

static_assert(sizeof(::RemeshPoissonOptions) == 32, "the record callers pass is 32 bytes");
static_assert(sizeof(::RemeshPoissonOptions) == sizeof(brim::RemeshPoissonOptions), "one record on both sides");
static_assert(offsetof(::RemeshPoissonOptions, smoothing) == offsetof(brim::RemeshPoissonOptions, smoothing));
static_assert(offsetof(::RemeshPoissonOptions, face_limit) == offsetof(brim::RemeshPoissonOptions, face_limit));

::Geometry* Remesh(::Geometry* g, const brim::RemeshOptions& options) {
  const brim::Geometry* in = brim::Api_mesh(g);
  return brim::Api_geometry_result([&](brim::Geometry* out) {
    brim::Geometry result = brim::Remesh_isotropic_core(*in, &options);
    brim::Geometry_move(out, &result);
    brim::Geometry_free(&result);
  });
}

}  // namespace

Geometry* Vevuvez_Geometry_remesh_isotropic(Geometry* g, float resolution, int32_t target_faces, int32_t iterations,
                                            float feature_angle, int32_t weld, float weld_distance,
                                            int32_t face_limit) {
  if (!g) return nullptr;
  brim::RemeshOptions o;
  brim::Remesh_isotropic_options(&o, resolution, target_faces, iterations, feature_angle, weld, weld_distance,
                                 face_limit);
  return Remesh(g, o);
}

Geometry* Vevuvez_Geometry_remesh_poisson(Geometry* g, const RemeshPoissonOptions* options) {
  if (!g) return nullptr;
  brim::RemeshOptions o;
  brim::Remesh_poisson_options(&o, reinterpret_cast<const brim::RemeshPoissonOptions*>(options));
  return Remesh(g, o);
}
