// The bake entry: translation, planning, the cache and bake step, the tile
// records and the text report.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "materialx/bake/bake_context.h"
#include "materialx/bake/bake_sampling.h"
#include "materialx/material/material.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim_mtlx {

namespace {

// Text is cut at 511 characters, so a report line with a very long path loses its end.
std::string Format(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  return line;
}


// Written once by Read_profile; read it through Mtlx_profile_enabled, which makes sure that has
// happened. Later changes to the environment are not seen.
bool g_profile = false;
brim::OsOnce g_profile_once;

void Read_profile(void*) { g_profile = brim::Os_env_is_set("BRIM_MTLX_PROFILE") != 0; }

// " mean(tile0)=(...)" when the first tile's parameter slot carries a texture.
std::string Mean_suffix(const MtlxBakeContext* ctx, int32_t slot, const brim::MtlxBakeResult* result) {
  if (slot >= kMtlxParamSlots || !ctx->slots[slot].mean || result->tile_count == 0) return "";
  const brim::MaterialParams& p = result->tiles[0].material.params;
  // The value is shown only if tile 0 really has a texture in this slot. The slot test above also
  // keeps the shift within the parameter slots.
  if (!(p.texture_mask & (uint64_t{1} << slot))) return "";
  const float* v = p.slots[slot].value;
  return Format(" mean(tile0)=(%.3g, %.3g, %.3g)", v[0], v[1], v[2]);
}

// The caller skips SLOT_NONE, so the last branch means baked. Means are read from the finished
// tiles, hence these lines are made after the tiles are filled.
std::string Slot_line(const MtlxBakeContext* ctx, int32_t s, const brim::MtlxBakeResult* result) {
  const BakeSlot& slot = ctx->slots[s];
  const char* name = MtlxOutput_name(s);
  const char* uniform = (slot.mean && s < kMtlxParamSlots) ? " (uniform: mean)" : "";
  std::string line;
  if (slot.kind == SLOT_CONSTANT) {
    line = Format("  %-36s constant (%.4g, %.4g, %.4g)", name, slot.constant[0], slot.constant[1], slot.constant[2]);
  } else if (slot.kind == SLOT_TEXTURE) {
    const std::string& path = ctx->builder.images[slot.image].path;
    line = Format("  %-36s texture ch%d x(%.4g) uv[%.3g %.3g %.3g; %.3g %.3g %.3g] %s%s", name, slot.channel,
                  slot.scale[0], slot.uv[0], slot.uv[1], slot.uv[2], slot.uv[3], slot.uv[4], slot.uv[5], path.c_str(),
                  uniform);
    line += Mean_suffix(ctx, s, result);
  } else {
    // bake_image stays negative when baking is switched off, because MtlxBake_assign_jobs never
    // ran.
    std::string target = " (not written: bake disabled)";
    if (slot.bake_image >= 0) target = " -> " + ctx->images[slot.bake_image].name;
    std::string channel;
    // A single packed channel gets a letter, so baked roughness prints " -> orm.g"; channel -1,
    // the whole colour, gets none.
    if (slot.bake_image >= 0 && slot.bake_channel >= 0 && slot.bake_channel <= 3) {
      channel = std::string(".") + "rgba"[slot.bake_channel];
    }
    line = Format("  %-36s baked%s%s%s", name, target.c_str(), channel.c_str(), uniform);
    line += Mean_suffix(ctx, s, result);
  }
  return line;
}

// Empty text becomes a null pointer in the result, so readers of name, model and report must
// expect null. Otherwise the copy belongs to the result until Mtlx_bake_result_free.
char* Dup(const std::string& text) { return text.empty() ? nullptr : brim::ObjectsIO_string_dup(text.c_str()); }

}  // namespace

double Mtlx_now_ms() {
  const uint64_t counter = brim::Os_perf_counter();
  const uint64_t freq = brim::Os_perf_frequency();
  if (freq == 0) return 0.0;
  // Whole seconds and the remainder separately, so the product never overflows.
  const uint64_t ns = (counter / freq) * 1000000000ull + (counter % freq) * 1000000000ull / freq;
  // Dropping to whole microseconds first: 25,000,000 ticks at 10,000,000 per second make
  // 2,500,000,000 ns, then 2,500,000 us, then 2500.0 ms.
  return static_cast<double>(ns / 1000) / 1e3;
}

bool Mtlx_profile_enabled() {
  brim::OsOnce_run(&g_profile_once, &Read_profile, nullptr);
  return g_profile;
}

// Adds by compare-and-swap. When another thread got in between, the failed exchange reloads old
// and the sum is formed again, so no addition is lost. Relaxed order is enough because the total
// publishes no other data.
void Mtlx_atomic_add(std::atomic<double>* total, double v) {
  double old = total->load(std::memory_order_relaxed);
  while (!total->compare_exchange_weak(old, old + v, std::memory_order_relaxed)) {
  }
}

// Takes ctx->mutex, which is not recursive: calling this while already holding it would deadlock.
void Mtlx_bake_note(MtlxBakeContext* ctx, const std::string& text) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  ctx->report += text;
  ctx->report += '\n';
}

// Unset outputs are passed as -1, so a leftover value doesn't influence the tile list.
void MtlxBake_plan_tiles(MtlxBakeContext* ctx) {
  int32_t values[kMtlxOutputCount];
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    values[s] = ctx->outputs.slots[s].set ? ctx->outputs.slots[s].value : -1;
  }
  ctx->udim = MtlxBake_plan_tile_list(&ctx->builder, values, kMtlxOutputCount, &ctx->tiles);
}

TileStats* MtlxBake_tile_stats(MtlxBakeContext* ctx, int32_t tile) { return &ctx->tile_stats[tile]; }

// Resets slots, outputs and the texture-space state only. Jobs, images, tiles and report are not
// emptied, so start from a newly built context as Mtlx_bake_material does.
void MtlxBakeContext_init(MtlxBakeContext* ctx, const brim::MtlxMaterial* material,
                          const brim::MtlxBakeOptions& options) {
  ctx->material = material;
  ctx->options = options;
  for (BakeSlot& s : ctx->slots) s = BakeSlot{};
  ctx->outputs = MtlxSurfaceOutputs{};
  ctx->texture_space = false;
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  std::memcpy(ctx->texture_uv, identity, sizeof identity);
  std::memcpy(ctx->texture_uv_inverse, identity, sizeof identity);
}

}  // namespace brim_mtlx

namespace brim {

using namespace brim_mtlx;

// Returns 1 with a filled result, or 0 with text in error. Apart from the null-argument case,
// result is zeroed before any work, so a failure leaves it empty. Anything it owned earlier must
// be freed by the caller beforehand, because the zeroing drops those pointers.
int32_t Mtlx_bake_material(const MtlxMaterial* material, const MtlxBakeOptions* options, MtlxBakeResult* result,
                           char* error, uint64_t error_size) {
  if (!material || !result) {
    Mtlx_copy_text_out(error, error_size, "null argument");
    return 0;
  }
  std::memset(result, 0, sizeof *result);
  MtlxBakeOptions opts;
  if (options) {
    opts = *options;
  } else {
    Mtlx_bake_options_init(&opts);
  }
  // A zero view direction can't be used as a direction, so it falls back to -Z.
  if (opts.view_direction[0] == 0.0f && opts.view_direction[1] == 0.0f && opts.view_direction[2] == 0.0f) {
    opts.view_direction[2] = -1.0f;
  }

  const double start = Mtlx_now_ms();
  auto ctx = std::make_unique<MtlxBakeContext>();
  MtlxBakeContext_init(ctx.get(), material, opts);

  if (!Mtlx_translate_material(material, &ctx->options, &ctx->builder, &ctx->outputs, error, error_size)) return 0;

  // The order matters: slot decisions check files for the planned tiles, jobs follow from the slot
  // kinds, and the texture-space test walks the jobs.
  MtlxBake_plan_tiles(ctx.get());
  MtlxBake_decide_slots(ctx.get());
  // Without baking there are no jobs or images, yet slots keep SLOT_BAKED and the report marks
  // them as not written.
  if (opts.bake) MtlxBake_assign_jobs(ctx.get());
  MtlxBake_detect_texture_space(ctx.get());
  ctx->plan_ms = Mtlx_now_ms() - start;

  Mtlx_bake_note(ctx.get(), "material: " + material->name);
  Mtlx_bake_note(ctx.get(), "model: " + ctx->outputs.model);
  Mtlx_bake_note(ctx.get(), ctx->udim ? "tiles: " + std::to_string(ctx->tiles.size()) + " UDIM" : "tiles: single");

  // Means alone are reason enough to run: a material whose textures are all references has no jobs
  // but may still need averages.
  if (opts.bake && (!ctx->jobs.empty() || !ctx->means.empty())) {
    const double bake_start = Mtlx_now_ms();
    std::string text;
    // Nothing in result has been allocated yet, so this exit has nothing to release.
    if (!MtlxBake_cache_step(ctx.get(), &text)) {
      Mtlx_copy_text_out(error, error_size, text);
      return 0;
    }
    ctx->bake_ms = Mtlx_now_ms() - bake_start;
  }

  result->name = Dup(material->name);
  result->udim = ctx->udim ? 1 : 0;
  result->model = Dup(ctx->outputs.model);
  result->tiles = static_cast<MtlxBakeTile*>(Heap_calloc_array(ctx->tiles.size(), sizeof(MtlxBakeTile)));
  if (result->tiles) {
    // The count is set only once the array exists, so a nonzero tile_count implies valid tiles.
    result->tile_count = ctx->tiles.size();
    for (size_t i = 0; i < ctx->tiles.size(); ++i) MtlxBake_fill_tile(ctx.get(), ctx->tiles[i], &result->tiles[i]);
  }

  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    if (ctx->slots[s].kind == SLOT_NONE) continue;
    Mtlx_bake_note(ctx.get(), Slot_line(ctx.get(), s, result));
  }
  int32_t alpha_mode = 0, double_sided = 0;
  float cutoff = 0.0f;
  if (result->tile_count > 0) {
    alpha_mode = result->tiles[0].material.params.alpha_mode;
    cutoff = result->tiles[0].material.params.alpha_cutoff;
    double_sided = result->tiles[0].material.params.double_sided;
  }
  Mtlx_bake_note(ctx.get(), Format("  alpha_mode %d cutoff %.3g double_sided %d", alpha_mode, cutoff, double_sided));
  for (const std::string& note : ctx->outputs.notes) Mtlx_bake_note(ctx.get(), "note: " + note);

  // The report is copied here, so a note added later would not reach the caller.
  result->report = Dup(ctx->report);
  result->unsupported_count = ctx->outputs.unsupported_count;
  result->plan_ms = ctx->plan_ms;
  result->bake_ms = ctx->bake_ms;
  result->decode_ms = ctx->decode_ms.load();
  result->encode_ms = ctx->encode_ms.load();
  result->texel_count = ctx->texel_count.load();
  // One map per image and tile: 3 images over 4 tiles count as 12, also when they came from the
  // cache.
  result->map_count = static_cast<int32_t>(ctx->images.size() * ctx->tiles.size());
  int32_t references = 0;
  for (const BakeSlot& s : ctx->slots) references += s.kind == SLOT_TEXTURE ? 1 : 0;
  result->reference_count = references;
  result->cache_hit = ctx->cache_hit ? 1 : 0;
  result->program_steps = ctx->program_steps;
  return 1;
}

// Each tile's material is cleared before the array that holds it is freed. The final zeroing
// leaves no stale pointers; the struct itself remains the caller's.
void Mtlx_bake_result_free(MtlxBakeResult* result) {
  if (!result) return;
  Heap_free(result->name);
  Heap_free(result->report);
  Heap_free(result->model);
  for (uint64_t i = 0; result->tiles && i < result->tile_count; ++i)
    ObjectsIOAssetMaterial_clear(&result->tiles[i].material);
  Heap_free(result->tiles);
  std::memset(result, 0, sizeof *result);
}

}  // namespace brim
