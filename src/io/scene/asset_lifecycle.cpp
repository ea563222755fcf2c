// Life cycle of the scene record: initialise, release, light defaults.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "io/scene/scene.h"
#include "runtime/heap/heap.h"

namespace brim {

// Zeroing gives null arrays with zero counts, which the release loops pass over. Curves_init has
// to follow the memset, or its settings would be wiped.
void ObjectsIO_asset_init(ObjectsIOAsset* asset) {
  if (!asset) return;
  std::memset(static_cast<void*>(asset), 0, sizeof(ObjectsIOAsset));
  Curves_init(&asset->curves);
}

// Releases what the record owns but not the record itself, which stays with the caller. Strings
// and other nested data go before the array that holds their pointers.
void ObjectsIO_asset_free(ObjectsIOAsset* asset) {
  if (!asset) return;
  for (uint64_t i = 0; i < asset->mesh_count; ++i) {
    // Prototype placements hold an empty geometry, freed all the same.
    Geometry_free(&asset->meshes[i].geometry);
    Heap_free(asset->meshes[i].name);
  }
  Heap_free(asset->meshes);

  for (uint64_t i = 0; i < asset->material_count; ++i) ObjectsIOAssetMaterial_clear(&asset->materials[i]);
  Heap_free(asset->materials);

  for (uint64_t i = 0; i < asset->light_count; ++i) Heap_free(asset->lights[i].name);
  Heap_free(asset->lights);

  Curves_free(&asset->curves);

  for (uint64_t i = 0; i < asset->group_count; ++i) Heap_free(asset->groups[i].name);
  Heap_free(asset->groups);

  Heap_free(asset->mesh_groups);
  Heap_free(asset->light_groups);

  for (uint64_t i = 0; i < asset->material_bake_count; ++i) {
    ObjectsIO_bake_holder_free(asset->material_bakes[i].holder);
  }
  Heap_free(asset->material_bakes);

  // The keys have no count of their own: when present, the array must hold mesh_count entries.
  if (asset->mesh_keys) {
    for (uint64_t i = 0; i < asset->mesh_count; ++i) Heap_free(asset->mesh_keys[i]);
    Heap_free(asset->mesh_keys);
  }

  if (asset->environment) {
    Heap_free(asset->environment->name);
    Heap_free(asset->environment->texture_file);
    Heap_free(asset->environment->texture_format);
    Heap_free(asset->environment);
  }

  // The contents go first, then the struct through std::free, unlike the Heap_free blocks around
  // it, so it must be allocated with the matching C allocator.
  if (asset->motion) {
    ObjectsIO_motion_free(asset->motion);
    std::free(asset->motion);
  }

  for (uint64_t i = 0; i < asset->warning_count; ++i) Heap_free(asset->warnings[i]);
  Heap_free(asset->warnings);

  // ObjectsIO_asset_add_curve_record raises the count only once its text copies succeed, so
  // stopping at the count covers every owned string.
  for (uint64_t i = 0; i < asset->curve_record_count; ++i) {
    Heap_free(asset->curve_records[i].name);
    Heap_free(asset->curve_records[i].path);
  }
  Heap_free(asset->curve_records);

  // Clears the stale pointers and counts. Curves_init is not run again here, so call
  // ObjectsIO_asset_init before refilling the record.
  std::memset(static_cast<void*>(asset), 0, sizeof(ObjectsIOAsset));
}

// Overwrites the whole light without freeing its name, so a name already owned must be released or
// moved out first.
void ObjectsIO_light_defaults(ObjectsIOAssetLight* light) {
  if (!light) return;
  std::memset(static_cast<void*>(light), 0, sizeof(ObjectsIOAssetLight));
  light->enabled = 1;
  light->color[0] = light->color[1] = light->color[2] = 1.0f;
  light->intensity = 12.0f;
  light->fixed_a = 50.0f;
  light->inner_cone_angle = 16.0f;
  light->outer_cone_angle = 26.0f;
  light->spot_radius = 0.06f;
  light->size[0] = 1.2f;
  light->size[1] = 0.8f;
  light->fixed_b = 0.18f;
  light->shadows = 1;
}

}  // namespace brim
