// The second half of a material job: the bake into entries (retried without
// texture bakes), the fallback entry, and the fix-ups every entry gets from
// the .blend material.
#include <cstring>

#include "blend/material/material.h"
#include "materialx/bake/mtlx_bake.h"
#include "runtime/os/os.h"

namespace brim_blend {
namespace {

// Carries a built MaterialX material through the bake and lays the .blend record's own values over
// every entry that comes out. BlendMaterial_finish drives the order: bake, fallback when the list
// is still empty, then fix_entry, so the fallback is corrected like a baked tile. Entries and
// udim_tiles grow in step and share an index. The translator's warnings go into the message last,
// because the bake assigns the message and both the bake and the UV map check can add a warning.
constexpr int32_t kSlotBaseColor = 1, kSlotMetalness = 2, kSlotRoughness = 6, kSlotAnisotropy = 7,
                  kSlotOpacity = 35, kSlotTangent = 39, kSlotDisplacement = 40;

double ms_since(uint64_t start) {
  return static_cast<double>(brim::Os_perf_counter() - start) * 1000.0 / static_cast<double>(brim::Os_perf_frequency());
}

void bake(brim::MtlxMaterial* built, const ImagePathContext* images, BlendShaderTranslator& tr,
          BlendMaterialResult* result) {
  brim::MtlxBakeOptions options;
  brim::Mtlx_bake_options_init(&options);
  const ImagePathContext defaults;
  const ImagePathContext& c = images ? *images : defaults;
  options.cache_dir = c.bake_folder.empty() ? nullptr : c.bake_folder.c_str();
  options.bake = c.bake_textures;
  options.unit_scale = c.bake_limit;
  options.normal_mode = 2;
  options.consumer_flips_green = 1;
  brim::MtlxBakeResult baked;
  std::memset(&baked, 0, sizeof baked);
  char error[512];
  std::memset(error, 0, sizeof error);
  const uint64_t start = brim::Os_perf_counter();
  int32_t ok = brim::Mtlx_bake_material(built, &options, &baked, error, sizeof error);
  if (!ok && options.bake) {
    // The text is copied into the warning before the second attempt, which writes to the same
    // error buffer.
    tr.warn(std::string("bake failed: ") + error + " (distilled without bakes)");
    options.bake = 0;
    // Releases whatever the failed attempt left, since the retry fills the same struct.
    brim::Mtlx_bake_result_free(&baked);
    ok = brim::Mtlx_bake_material(built, &options, &baked, error, sizeof error);
  }
  // The time covers both attempts when there was a retry.
  material_distill_us.fetch_add(static_cast<uint64_t>(ms_since(start) * 1000.0), std::memory_order_relaxed);
  if (ok) {
    for (uint64_t i = 0; i < baked.tile_count; ++i) {
      result->entries.push_back(baked.tiles[i].material);
      // The entry pushed above is a shallow copy and now owns the tile's pointers. Zeroing the
      // source keeps the free at the end from releasing them a second time.
      std::memset(&baked.tiles[i].material, 0, sizeof baked.tiles[i].material);
      result->udim_tiles.push_back(baked.tiles[i].tile_id);
    }
    result->message = baked.report ? baked.report : "";
    result->issue_count = baked.unsupported_count;
  } else {
    result->message = std::string("distill failed: ") + error;
  }
  brim::Mtlx_bake_result_free(&baked);
}

// Viewport values go into both the plain factors and the parameter slots. The opacity slot stays
// unset, so fix_entry leaves the alpha settings made here alone, and the null name makes it fill
// in the record's.
brim::ObjectsIOAssetMaterial fallback_entry(const BlendMaterialRecord& m) {
  brim::ObjectsIOAssetMaterial e;
  std::memset(&e, 0, sizeof e);
  e.opacity = 1.0f;
  for (int c = 0; c < 3; ++c) e.base_color_factor[c] = m.base_color[c];
  e.metalness_factor = m.metallic;
  e.roughness_factor = m.roughness;
  e.normal_scale = 1.0f;
  e.mask_cutoff = -1.0f;
  brim::MaterialParams_set(&e.params, kSlotBaseColor, m.base_color[0], m.base_color[1], m.base_color[2]);
  brim::MaterialParams_set(&e.params, kSlotRoughness, m.roughness, 0, 0);
  brim::MaterialParams_set(&e.params, kSlotMetalness, m.metallic, 0, 0);
  return e;
}

void fix_entry(const BlendMaterialRecord& m, const BlendMaterialNotes& notes, brim::ObjectsIOAssetMaterial& e) {
  if (!e.name) e.name = brim::ObjectsIO_string_dup(m.name);
  e.params.shading_model = 5;
  e.double_sided = m.backface_culling == 0 ? 1 : 0;
  e.params.double_sided = e.double_sided;
  if (brim::MaterialParams_is_set(&e.params, kSlotOpacity)) {
    int32_t blend = m.blend_method;
    // A blend method of 0 defers to the surface render method when there is one: 1 becomes 5,
    // anything else 4. A negative render method leaves 0, which takes the same branches below as
    // 4.
    if (blend == 0 && m.surface_render_method >= 0) blend = m.surface_render_method == 1 ? 5 : 4;
    int32_t mode;
    float cutoff = 0.5f;
    if (blend == 3) {
      mode = 1;
      cutoff = m.alpha_threshold;
    } else if (blend == 5 || !(e.params.texture_mask & (uint64_t{1} << kSlotOpacity))) {
      // Blending also serves an opacity without a texture. A constant 0.3 tested against the 0.5
      // cutoff would remove the whole surface, while blended it stays partly visible.
      mode = 2;
    } else {
      mode = 1;
    }
    e.params.alpha_mode = mode;
    if (mode == 1) e.params.alpha_cutoff = cutoff;
    e.alpha_blend = mode == 2 ? 1 : 0;
    e.mask_cutoff = mode == 1 ? cutoff : -1.0f;
  }
  if (notes.aniso_rotation != 0 && brim::MaterialParams_is_set(&e.params, kSlotAnisotropy)) {
    // Writing the slot directly does not mark it as set, so the mask bit is added by hand.
    e.params.slots[kSlotTangent].value[0] = notes.aniso_rotation;
    e.params.set_mask |= uint64_t{1} << kSlotTangent;
  }
  // The slot takes a single number, so a Midlevel driven by other nodes is not carried over. It
  // goes into the second component and leaves the first as the bake set it.
  if (notes.midlevel.type != 0 && notes.midlevel.is_constant &&
      brim::MaterialParams_is_set(&e.params, kSlotDisplacement))
    e.params.slots[kSlotDisplacement].value[1] = notes.midlevel.value[0];
}

}  // namespace

void BlendMaterial_finish(const BlendScene* scene, int32_t material, const ImagePathContext* images,
                          brim::MtlxMaterial* built, const char* build_error, BlendShaderTranslator& translator,
                          const BlendMaterialNotes& notes, BlendMaterialResult* result) {
  BlendShaderTranslator& tr = translator;
  // The index is used unchecked; the caller must have tested it.
  const BlendMaterialRecord& m = scene->materials[static_cast<size_t>(material)];
  if (built) {
    bake(built, images, tr, result);
    brim::Mtlx_material_free(built);
  } else {
    result->message = std::string("graph build failed: ") + (build_error ? build_error : "");
  }
  // Catches a failed graph build, a failed bake and a bake that succeeded with no tiles.
  if (result->entries.empty()) {
    result->entries.push_back(fallback_entry(m));
    result->udim_tiles.push_back(0);
  }
  for (brim::ObjectsIOAssetMaterial& e : result->entries) fix_entry(m, notes, e);
  if (tr.uv_maps.size() == 1) {
    result->uv_map = *tr.uv_maps.begin();
  } else if (tr.uv_maps.size() > 1) {
    tr.warn("several UV maps used by one material: render UV used for all textures");
  }
  if (!tr.warnings.empty()) result->message = tr.warnings + result->message;
  // Adds to the bake's count, or to the 0 from the reset when no bake succeeded.
  result->issue_count += tr.unsupported_count;
  result->elapsed_ms = ms_since(notes.start);
}

void BlendMaterialResult_free_entries(BlendMaterialResult* result) {
  if (!result) return;
  // Entries are plain structs with owned pointers, so emptying the vector alone would leak them.
  for (brim::ObjectsIOAssetMaterial& e : result->entries) brim::ObjectsIOAssetMaterial_clear(&e);
  result->entries.clear();
}

}  // namespace brim_blend
