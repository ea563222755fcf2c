// The .blend asset entry: ObjectsIO_read_blend_asset_ex (declared in
// io/import/import.h) opens the file, runs the native scene import and
// builds the asset from the scene: mesh parts, materials, lights, curves and
// groups, source keys and warnings. The Blender bridge and the material
// translation (by default the Blender bridge of blend_bridge.cpp and the
// shader translation of blend/material, with image paths from
// blend/shader_image) sit behind replaceable functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blend/records/blend_scene.h"
#include "io/import/import.h"
#include "io/scene/scene.h"

namespace brim {

// What translating one scene material gives.
struct BlendMaterialTranslation {
  std::vector<ObjectsIOAssetMaterial> materials;  // one per UDIM tile when tiled
  std::vector<int32_t> tiles;                     // tile of each entry, or empty
  std::string uv_map;                             // the UV map its textures name, or empty
  std::string report;
  std::string route;
  int32_t issue_count = 0;
  double ms = 0;
};

// Shared, read-only, by every translation of one import.
struct BlendMaterialContext {
  std::string bake_cache_override;  // BRIM_USD_MTLX_CACHE when set and not empty
  std::string bake_cache_dir;       // <file's folder>/.objects_io_cache/<hash of its path>
  float scale = 1;
  uint32_t distill_without_bakes = 1;
  // The texture path of scene image `image` (empty outside the image list),
  // resolved once per image however many translations ask.
  std::string (*image_path)(const BlendMaterialContext* context, int32_t image) = nullptr;
  void* image_table = nullptr;
};

using BlendMaterialTranslateFn = void (*)(const brim_blend::BlendScene& scene, int32_t material,
                                          const BlendMaterialContext& context, BlendMaterialTranslation* out);
using BlendImageTexturePathFn = std::string (*)(const brim_blend::BlendImage& image, const std::string& bake_cache_dir);
// The bridge: 1 when it filled the asset; 0 with its reason in error.
using ObjectsIOBlendBridgeFn = int (*)(const char* path, const ObjectsIOReadOptions* options, ObjectsIOAsset* asset,
                                       std::string* error);

// Replace the material translation, the image path resolution or the
// bridge; null restores the built-in one. Not for use while a read runs.
void ObjectsIO_set_blend_material_translate(BlendMaterialTranslateFn fn);
void ObjectsIO_set_blend_image_texture_path(BlendImageTexturePathFn fn);
void ObjectsIO_set_blend_bridge(ObjectsIOBlendBridgeFn fn);

// The built-in bridge (blend_bridge.cpp): Blender exports the evaluated
// scene to "<folder>/evaluated.usdc", cached beside the file under
// ObjectsIO_blend_bridge_folder and reused while the stamp (size, write
// time, Blender path, script hash) matches; the USD reader then fills the
// asset with the caller's options (format USD, no bridge). A link inside the
// cache is refused as "cannot write bridge script".
int ObjectsIO_blend_bridge(const char* path, const ObjectsIOReadOptions* options, ObjectsIOAsset* asset,
                           std::string* error);
// parent + "/.objects_io_cache/" + 16 hex digits of the path's hash +
// "/blender_eval", the path taken as given.
std::string ObjectsIO_blend_bridge_folder(const std::string& path);
// The script Blender runs.
const char* ObjectsIO_blend_bridge_script();
// Test hook: the export's time-out; 0 or less restores ten minutes.
void ObjectsIO_set_blend_bridge_timeout_ms(int64_t ms);

// The three translation stage counters of the profile line (microseconds),
// added to by translations and read and reset by the profile.
void BlendMaterial_add_stage_times(uint64_t translate_us, uint64_t graph_us, uint64_t distill_us);

}  // namespace brim
