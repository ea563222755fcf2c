// A MaterialX material reduced by the baker to engine material entries, one
// per UDIM tile, with textures written now (options flag bit 1) or left
// for the consumer as a pending bake.
#include <cstring>

#include "materialx/bake/mtlx_bake.h"
#include "usd/world_materials/world_materials.h"

namespace brim {

namespace {

constexpr uint64_t kBakeErrorBytes = 512;
constexpr const char kBakeDisabled[] = "not written: bake disabled";
// The baker looks at each normal map's green channel: maps already in its
// convention are referenced, others are baked over.
constexpr int32_t kNormalModeDetect = 2;

}  // namespace

void BrimUsdWorld_material_entry_clear(ObjectsIOAssetMaterial* entry) { ObjectsIOAssetMaterial_clear(entry); }

void BrimUsdWorld_fallback_entry(ObjectsIOAssetMaterial* entry, const std::string& name) {
  std::memset(entry, 0, sizeof *entry);
  entry->name = BrimUsdWorld_heap_string(name);
  entry->emission_strength = 1.0f;
  entry->opacity = 1.0f;
  entry->base_color_factor[0] = entry->base_color_factor[1] = entry->base_color_factor[2] = 0.18f;
  entry->roughness_factor = 0.5f;
  entry->normal_scale = 1.0f;
  entry->mask_cutoff = -1.0f;
}

bool BrimUsdWorld_distill_material(BrimUsdWorldContext* context, const MtlxMaterial* material,
                                   BrimUsdMaterialWork* work, std::string* text, int32_t* unsupported) {
  MtlxBakeOptions options;
  Mtlx_bake_options_init(&options);
  options.bake = (context->options.flags & kBrimUsdWorldDistill) ? 1 : 0;
  options.normal_mode = kNormalModeDetect;
  options.consumer_flips_green = 1;
  options.unit_scale = float(context->unit_scale);
  work->scale = options.unit_scale;
  (void)BrimUsdWorld_cache_folder(context);
  work->cache_folder = context->mtlx_cache_folder;
  options.cache_dir = work->cache_folder.c_str();

  MtlxBakeResult result;
  char error[kBakeErrorBytes] = {};
  if (!Mtlx_bake_material(material, &options, &result, error, sizeof error)) {
    const std::string first = error;
    Mtlx_bake_result_free(&result);
    options.bake = 0;
    error[0] = '\0';
    if (!Mtlx_bake_material(material, &options, &result, error, sizeof error)) {
      if (text) *text = error;
      Mtlx_bake_result_free(&result);
      return false;
    }
    if (text) *text = "bake failed (" + first + "), distilled without bakes";
  }

  for (ObjectsIOAssetMaterial& entry : work->variants) BrimUsdWorld_material_entry_clear(&entry);
  work->variants.clear();
  work->variant_keys.clear();
  work->variants.reserve(size_t(result.tile_count));
  work->variant_keys.reserve(size_t(result.tile_count));
  for (uint64_t i = 0; i < result.tile_count; ++i) {
    MtlxBakeTile& tile = result.tiles[i];
    work->variants.push_back(tile.material);
    std::memset(&tile.material, 0, sizeof tile.material);  // now the work record's
    work->variant_keys.push_back(tile.tile_id);
  }
  work->note = result.report ? result.report : "";
  work->bake_pending = options.bake == 0 && work->note.find(kBakeDisabled) != std::string::npos ? 1 : 0;
  if (unsupported) *unsupported = result.unsupported_count;
  Mtlx_bake_result_free(&result);
  return !work->variants.empty();
}

}  // namespace brim
