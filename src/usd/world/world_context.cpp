// The options a build starts from and the build context set up over a stage.
#include <cmath>
#include <cstring>

#include "usd/world/world.h"

namespace brim {

// Turns a caller's options and an open stage into the context a build works from.
// BrimUsdWorld_context_init first empties the context through BrimUsdWorld_context_free, then
// resolves the options, looks up the token ids and derives time, units, axis and folders from the
// stage metadata. The options come first because the scale and flags in them decide the unit scale
// and whether the up axis is read. Stage and world are only borrowed here; neither is released.
void BrimUsdWorldOptions_init(BrimUsdWorldOptions* options) {
  if (!options) return;
  std::memset(options, 0, sizeof *options);
  options->size = kBrimUsdWorldOptionsBytes;
  options->scale = 1.0f;
  options->curve_samples = 8;
}

// Starting from the defaults lets a shorter record work: with size 40 the copy ends after
// texture_folder, so mtlx_cache_folder stays null. Text pointers are copied as pointers, so the
// caller's strings must outlive their use.
BrimUsdWorldOptions BrimUsdWorldOptions_resolve(const BrimUsdWorldOptions* options) {
  BrimUsdWorldOptions out;
  BrimUsdWorldOptions_init(&out);
  if (options) {
    uint32_t n = options->size == 0 ? kBrimUsdWorldOptionsBytes : options->size;
    if (n > kBrimUsdWorldOptionsBytes) n = kBrimUsdWorldOptionsBytes;
    std::memcpy(&out, options, n);
    // The copy overwrote size with the caller's value, which may be 0 or above 56.
    out.size = kBrimUsdWorldOptionsBytes;
  }
  // The negated comparison also catches NaN, which a plain scale <= 0 test would let through.
  if (!(out.scale > 0.0f) || std::isinf(out.scale)) out.scale = 1.0f;
  return out;
}

void BrimUsdWorld_intern_tokens(const brimusd::Stage* stage, BrimUsdWorldTokens* tokens) {
  if (!tokens) return;
// One lookup per entry of the token list, so a name added there gets its field and its lookup
// together. The ids belong to this stage alone.
#define BRIM_USD_WORLD_TOKEN_FIND(field, text) tokens->field = BrimUsdStage_find_token(stage, text);
  BRIM_USD_WORLD_TOKENS(BRIM_USD_WORLD_TOKEN_FIND)
#undef BRIM_USD_WORLD_TOKEN_FIND
}

void BrimUsdWorld_context_init(BrimUsdWorldContext* context, brimusd::Stage* stage, BrimUsdWorld* world,
                               const BrimUsdWorldOptions* options) {
  if (!context) return;
  BrimUsdWorld_context_free(context);
  context->stage = stage;
  context->world = world;
  context->options = BrimUsdWorldOptions_resolve(options);
  BrimUsdWorld_intern_tokens(stage, &context->tokens);
  context->time_code = 0.0;
  context->meters_per_unit = 0.01;
  context->unit_scale = 1.0;
  context->z_up = 0;
  context->cancelled = 0;
  context->collection_bindings = 1;
  if (!stage) return;
  BrimUsdStageMetadata meta{};
  BrimUsdStage_metadata(stage, &meta);
  context->time_code = meta.start_time_code;
  if (meta.meters_per_unit > 0.0) context->meters_per_unit = meta.meters_per_unit;
  const double scale = context->options.scale;
  // Stage units keep the file's own axes and lengths, so z_up stays 0 and only the caller's scale
  // applies. Otherwise scale 2 on a 0.01 m stage gives 0.02.
  if (context->options.flags & kBrimUsdWorldStageUnits) {
    context->unit_scale = scale;
  } else {
    const char* axis = meta.up_axis ? BrimUsdStage_token_text(stage, meta.up_axis) : "";
    context->z_up = axis && std::strcmp(axis, "Z") == 0 ? 1 : 0;
    context->unit_scale = scale * context->meters_per_unit;
  }
  context->root_path = meta.root_layer_path ? meta.root_layer_path : "";
  context->root_folder = BrimUsdPath_parent_folder(context->root_path);
  if (context->options.texture_folder && *context->options.texture_folder)
    context->texture_folder = context->options.texture_folder;
}

// Swapping with an empty temporary gives the memory back, where clear() could keep the capacity.
void BrimUsdWorld_context_free(BrimUsdWorldContext* context) {
  if (!context) return;
  std::string().swap(context->root_folder);
  std::string().swap(context->texture_folder);
  std::string().swap(context->root_path);
  std::vector<BrimUsdWalkNode>().swap(context->walk_nodes);
  std::vector<BrimUsdMeshRow>().swap(context->mesh_rows);
  decltype(context->mesh_row_keys)().swap(context->mesh_row_keys);
  std::vector<BrimUsdMeshInstanceEntry>().swap(context->mesh_instance_entries);
  std::vector<BrimUsdLightEntry>().swap(context->light_entries);
  std::vector<BrimUsdCurvesEntry>().swap(context->curves_entries);
  std::vector<BrimUsdCameraEntry>().swap(context->camera_entries);
  std::vector<BrimUsdMaterialSlot>().swap(context->material_slots);
  decltype(context->binding_cache)().swap(context->binding_cache);
  decltype(context->material_prims)().swap(context->material_prims);
  decltype(context->material_documents)().swap(context->material_documents);
  decltype(context->mtlx_references)().swap(context->mtlx_references);
  decltype(context->proxy_cache)().swap(context->proxy_cache);
  decltype(context->expanding_instancers)().swap(context->expanding_instancers);
  std::string().swap(context->cache_folder);
  std::string().swap(context->mtlx_cache_folder);
  // Reset together with the folder texts, so a reused context chooses its folders again. The
  // relaxed store orders nothing between threads, so no worker may still be using the context.
  context->cache_once.state.store(0, std::memory_order_relaxed);
  decltype(context->unpacked_textures)().swap(context->unpacked_textures);
  decltype(context->mtlx_documents)().swap(context->mtlx_documents);  // the world owns the documents
  decltype(context->binding_sites)().swap(context->binding_sites);
  decltype(context->collection_rules)().swap(context->collection_rules);
}

}  // namespace brim
