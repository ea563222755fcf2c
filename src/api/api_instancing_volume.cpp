// The volume scatter and the partition fill.
#include <cstdlib>

#include "api/api_geometry_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/partition_fill/partition_fill.h"
#include "instancing/volume_scatter/volume_scatter.h"

static_assert(sizeof(::VolumeScatterOptions) == 40 && sizeof(brim::VolumeScatterOptions) == 40,
              "the caller's options are the engine's");
static_assert(offsetof(::VolumeScatterOptions, up) == offsetof(brim::VolumeScatterOptions, up));
static_assert(offsetof(::VolumeScatterOptions, max_cells) == offsetof(brim::VolumeScatterOptions, max_cells));

static_assert(sizeof(::PartitionFillOptions) == 104 && sizeof(brim::PartitionFillOptions) == 104,
              "the caller's options are the engine's");
static_assert(offsetof(::PartitionFillOptions, gap) == offsetof(brim::PartitionFillOptions, gap));
static_assert(offsetof(::PartitionFillOptions, max_cells) == offsetof(brim::PartitionFillOptions, max_cells));

namespace {

// A new instance set filled by body(mesh, private pair copy, result record);
// null for a null mesh, null pairs with a count, or a failed body.
template <class Body>
Instancing* New_instancing_from_mesh(const Geometry* geometry, const ObjectPair* objects, uint64_t object_count,
                                     Body body) {
  const brim::Geometry* g = brim::Api_mesh(geometry);
  if (!g || (object_count > 0 && !objects)) return nullptr;
  brim::ObjectPair* pairs = nullptr;
  if (object_count > 0) {
    pairs = brim::ObjectPairs_copy(brim::Api_pairs(objects), object_count);
    if (!pairs) return nullptr;
  }
  brim::InstancingHandle* h = brim::CApi_new_instancing();
  const int ok = h && brim::Api_try([&] { return body(g, pairs, &h->record); });
  std::free(pairs);
  if (!ok) {
    brim::InstancingHandle_release(h);
    return nullptr;
  }
  return brim::Api_handle(h);
}

}  // namespace

Instancing* Vevuvez_Instancing_volume_scatter(const Geometry* geometry, const ObjectPair* objects, uint64_t object_count,
                                              const VolumeScatterOptions* options) {
  const auto* o = reinterpret_cast<const brim::VolumeScatterOptions*>(options);
  return New_instancing_from_mesh(geometry, objects, object_count,
                                  [&](const brim::Geometry* g, const brim::ObjectPair* pairs, brim::Instancing* out) {
                                    return brim::Instancing_volume_scatter(g, pairs, object_count, o, out);
                                  });
}

Instancing* Vevuvez_Instancing_partition_fill(const Geometry* geometry, const ObjectPair* objects, uint64_t object_count,
                                              const PartitionFillOptions* options) {
  const auto* o = reinterpret_cast<const brim::PartitionFillOptions*>(options);
  return New_instancing_from_mesh(geometry, objects, object_count,
                                  [&](const brim::Geometry* g, const brim::ObjectPair* pairs, brim::Instancing* out) {
                                    return brim::Instancing_partition_fill(g, pairs, object_count, o, out);
                                  });
}
