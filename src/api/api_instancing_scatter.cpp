// The surface scatter.
#include "api/api_geometry_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/uniform_scatter/uniform_scatter.h"

// The options are reinterpreted in place below, without a field-by-field conversion, so both
// definitions must keep one layout.
static_assert(sizeof(::ScatterOptions) == sizeof(brim::ScatterOptions), "the caller's options are the engine's");
// Equal sizes alone would miss two swapped fields of the same width; the offsets catch a shift at
// these points.
static_assert(offsetof(::ScatterOptions, remap_weights) == offsetof(brim::ScatterOptions, remap_weights));
static_assert(offsetof(::ScatterOptions, proximity_sources) == offsetof(brim::ScatterOptions, proximity_sources));

Instancing* Vevuvez_Instancing_uniform_scatter(const Geometry* surface, const ObjectPair* objects,
                                               uint64_t object_count, const ScatterOptions* options) {
  const auto* o = reinterpret_cast<const brim::ScatterOptions*>(options);
  return brim::Api_new_scatter(surface, objects, object_count,
                               [&](const brim::Geometry* g, const brim::ObjectPair* pairs, brim::Instancing* r) {
                                 // object_count is captured from the outer call because the
                                 // callback receives the pairs without their length.
                                 return brim::Instancing_uniform_scatter(g, pairs, object_count, o, r);
                               });
}
