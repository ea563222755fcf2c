// The surface scatter.
#include <cstdlib>

#include "api/api_geometry_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/uniform_scatter/uniform_scatter.h"

static_assert(sizeof(::ScatterOptions) == sizeof(brim::ScatterOptions), "the caller's options are the engine's");
static_assert(offsetof(::ScatterOptions, remap_weights) == offsetof(brim::ScatterOptions, remap_weights));
static_assert(offsetof(::ScatterOptions, proximity_sources) == offsetof(brim::ScatterOptions, proximity_sources));

Instancing* Vevuvez_Instancing_uniform_scatter(const Geometry* surface, const ObjectPair* objects,
                                               uint64_t object_count, const ScatterOptions* options) {
  const brim::Geometry* g = brim::Api_mesh(surface);
  if (!g || (object_count > 0 && !objects)) return nullptr;
  brim::ObjectPair* pairs = nullptr;
  if (object_count > 0) {
    pairs = brim::ObjectPairs_copy(brim::Api_pairs(objects), object_count);
    if (!pairs) return nullptr;
  }
  brim::InstancingHandle* h = brim::CApi_new_instancing();
  const auto* o = reinterpret_cast<const brim::ScatterOptions*>(options);
  const int ok = h && brim::Api_try([&] {
    return brim::Instancing_uniform_scatter(g, pairs, object_count, o, &h->record);
  });
  std::free(pairs);
  if (!ok) {
    brim::InstancingHandle_release(h);
    return nullptr;
  }
  return brim::Api_handle(h);
}
