// Stand-ins for the UDIM planning and normal-map convention stages until
// their own files arrive; they keep the simplest behaviour of each.
#include <set>

#include "materialx/bake/bake_context.h"
#include "materialx/udim/udim.h"
#include "runtime/fileio/fileio.h"

namespace brim_mtlx {

std::string MtlxBake_input_path(const MtlxImageInput& input, int32_t tile) {
  if (tile > 0) {
    char buffer[brim::kBrimPathBytes];
    if (brim::Mtlx_udim_substitute(input.path.c_str(), tile, buffer, sizeof buffer)) return buffer;
  }
  return input.path;
}

void MtlxBake_plan_tiles(MtlxBakeContext* ctx) {
  std::vector<uint8_t> visited(ctx->builder.instrs.size(), 0);
  std::vector<int32_t> images;
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    const MtlxOutputSlot& o = ctx->outputs.slots[s];
    if (o.value < 0 || !o.set || ctx->builder.instrs[o.value].op == OP_CONST) continue;
    Program_collect_images(&ctx->builder, o.value, &visited, &images);
  }
  std::set<int32_t> sorted(images.begin(), images.end());
  std::set<int32_t> ids;
  ctx->udim = false;
  for (int32_t i : sorted) {
    if (!ctx->builder.images[i].tiled) continue;
    ctx->udim = true;
    int32_t found[128];
    const int32_t n = brim::Mtlx_udim_list_tiles(ctx->builder.images[i].path.c_str(), found, 128);
    for (int32_t k = 0; k < n && k < 128; ++k) ids.insert(found[k]);
  }
  ctx->tiles.assign(ids.begin(), ids.end());
  if (ctx->tiles.empty()) {
    ctx->tiles.push_back(0);
    ctx->udim = false;
  }
}

int32_t MtlxBake_normal_convention(MtlxBakeContext*, int32_t) { return 0; }

bool MtlxBake_normal_reference(MtlxBakeContext*, int32_t, const TextureRef&) { return false; }

bool MtlxBake_flip_decision(MtlxBakeContext* ctx, int32_t, int32_t) { return ctx->options.normal_mode != 2; }

}  // namespace brim_mtlx

namespace brim_mtlx {
bool MtlxBake_run_tiles(MtlxBakeContext*, std::string* error) {
  *error = "tile pipeline not built";
  return false;
}
}  // namespace brim_mtlx
