// The volume scatter and the partition fill.
#include <cstdlib>

#include "api/api_geometry_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/partition_fill/partition_fill.h"
#include "instancing/volume_scatter/volume_scatter.h"

// Both sizes are pinned to the number 40, not just to each other, so growing the two structs
// together also stops the build until this line is updated.
static_assert(sizeof(::VolumeScatterOptions) == 40 && sizeof(brim::VolumeScatterOptions) == 40,
              "the caller's options are the engine's");
// Swapping two fields of equal width would keep the total at 40; the offsets of up and max_cells
// catch such a move where it touches them.
static_assert(offsetof(::VolumeScatterOptions, up) == offsetof(brim::VolumeScatterOptions, up));
static_assert(offsetof(::VolumeScatterOptions, max_cells) == offsetof(brim::VolumeScatterOptions, max_cells));

// The same double check at 104 bytes, for the type that the partition fill reads through its cast.
static_assert(sizeof(::PartitionFillOptions) == 104 && sizeof(brim::PartitionFillOptions) == 104,
              "the caller's options are the engine's");
static_assert(offsetof(::PartitionFillOptions, gap) == offsetof(brim::PartitionFillOptions, gap));
static_assert(offsetof(::PartitionFillOptions, max_cells) == offsetof(brim::PartitionFillOptions, max_cells));

Instancing* Vevuvez_Instancing_volume_scatter(const Geometry* geometry, const ObjectPair* objects, uint64_t object_count,
                                              const VolumeScatterOptions* options) {
  // No conversion takes place, so a null options pointer remains null on its way to the engine.
  const auto* o = reinterpret_cast<const brim::VolumeScatterOptions*>(options);
  return brim::Api_new_scatter(geometry, objects, object_count,
                               [&](const brim::Geometry* g, const brim::ObjectPair* pairs, brim::Instancing* out) {
                                 // object_count comes from the enclosing call; the callback's own
                                 // arguments carry no length for pairs.
                                 return brim::Instancing_volume_scatter(g, pairs, object_count, o, out);
                               });
}

Instancing* Vevuvez_Instancing_partition_fill(const Geometry* geometry, const ObjectPair* objects, uint64_t object_count,
                                              const PartitionFillOptions* options) {
  const auto* o = reinterpret_cast<const brim::PartitionFillOptions*>(options);
  return brim::Api_new_scatter(geometry, objects, object_count,
                               [&](const brim::Geometry* g, const brim::ObjectPair* pairs, brim::Instancing* out) {
                                 // Differs from the volume scatter only in the options type and
                                 // the engine function; the geometry is const in both.
                                 return brim::Instancing_partition_fill(g, pairs, object_count, o, out);
                               });
}
