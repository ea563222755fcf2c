// Lights and curves of a .blend import, taken from the scene's placements
// in order into the asset: Blender lights as the engine's light records,
// curve objects as world-space polylines in the asset's one curve set with
// a curve record per placed curve object. Each list of source placements
// (one per light, one per curve record) is kept for the groups.
#pragma once

#include <cstdint>
#include <vector>

#include "blend/records/blend_scene.h"
#include "io/scene/scene.h"

namespace brim {

// Appends a light per placed light object. 0 with "ObjectsIO_read_blend_asset_ex:
// allocation failed" when the light array cannot be made.
[[nodiscard]] int BlendImport_lights(const brim_blend::BlendScene& scene, float scale, ObjectsIOAsset* asset,
                                     std::vector<int32_t>* sources);

// Appends every placed curve object's curves to asset->curves and a curve
// record per placement with curves; first_material[m] is the asset material
// of scene material m (-1 none). 0 with "ObjectsIO_read_blend_asset_ex:
// allocation failed" when a reservation or an append fails: a read never
// succeeds with curves missing.
[[nodiscard]] int BlendImport_curves(const brim_blend::BlendScene& scene, float scale,
                                     const std::vector<int32_t>& first_material, ObjectsIOAsset* asset,
                                     std::vector<int32_t>* sources);

// The groups of the placements that produced something: collections, and
// the placed objects that have children (parented objects or instanced
// collection members) hang in one tree; every mesh entry (its source
// placement in mesh_sources), light and curve record names its group, and
// groups are made in that order, ancestors first. A group's kind is 1 when
// its object instances a collection. 0 with "ObjectsIO_read_blend_asset_ex:
// allocation failed" when memory runs out.
[[nodiscard]] int BlendImport_groups(const brim_blend::BlendScene& scene, float scale,
                                     const std::vector<int32_t>& mesh_sources,
                                     const std::vector<int32_t>& light_sources,
                                     const std::vector<int32_t>& curve_sources, ObjectsIOAsset* asset);

}  // namespace brim
