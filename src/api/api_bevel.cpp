// Geometry handles: edge bevel in place.
#include <type_traits>

#include "api/api_geometry_frame.h"
#include "meshops/bevel/bevel.h"

static_assert(sizeof(BevelEdgesOptions) == sizeof(brim::BevelEdgesPublicOptions) &&
                  std::is_standard_layout_v<BevelEdgesOptions>,
              "the public bevel options must match the engine's view of them");

int32_t Vevuvez_Geometry_bevel_edges_profile(Geometry* g, const IntArray* edges, const BevelEdgesOptions* options,
                                             const Vector2Array* profile) {
  if (!g || !edges) return 0;
  const brim::BevelOptions o =
      brim::BevelOptions_from_public(reinterpret_cast<const brim::BevelEdgesPublicOptions*>(options));
  // The header's answer is 1 whatever the bevel achieved; a bevel that ran
  // short of memory leaves the mesh as it was.
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    (void)brim::Bevel_apply_profile(m, brim::Api_int(edges), &o, brim::Api_vec2(profile), nullptr);
  });
}

int32_t Vevuvez_Geometry_bevel_edges(Geometry* g, const IntArray* edges, const BevelEdgesOptions* options) {
  return Vevuvez_Geometry_bevel_edges_profile(g, edges, options, nullptr);
}
