// The neighbour-density and noise selections.
#include "api/api_instancing_frame.h"
#include "instancing/density_noise/density_noise.h"

using brim::Api_mesh;
using brim::Api_select;

IntArray* Vevuvez_Instancing_select_by_neighbor_density(const Instancing* inst, float distance, int32_t k,
                                                        int32_t select_sparse, int32_t on_surface, Geometry* surface) {
  // Only a null set is refused here. The surface is passed along with on_surface without a test of
  // its own, so the engine call sees both as the caller gave them.
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_by_neighbor_density(s, distance, k, select_sparse, on_surface, Api_mesh(surface),
                                                       out);
  });
}

IntArray* Vevuvez_Instancing_select_by_noise(const Instancing* inst, float threshold, float frequency, float detail,
                                             float warp, float scale_x, float scale_y, float scale_z, int32_t seed,
                                             int32_t invert) {
  // The set is read only and keeps its cached hash. The three scales are packed in x, y, z order,
  // and the result is a new list, or null on failure.
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_by_noise(s, threshold, frequency, detail, warp,
                                            brim::Vec3{scale_x, scale_y, scale_z}, seed, invert, out);
  });
}
