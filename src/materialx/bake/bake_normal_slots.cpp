// The normal-map convention decisions of one bake: the file a normal input
// stands for, the memo under the bake's cache root, and the report lines.
#include "materialx/bake/bake_context.h"
#include "materialx/bake/bake_normal.h"

namespace brim_mtlx {

// Connects the convention test and its decisions to a bake context. An image index is resolved to
// a file, whose convention comes from the memo under the bake's cache root; the two decision
// functions then pass on any report line as a note.
int32_t MtlxBake_normal_convention(MtlxBakeContext* ctx, int32_t image) {
  if (image < 0 || image >= static_cast<int32_t>(ctx->builder.images.size())) return kNormalUndecided;
  const MtlxImageInput& in = ctx->builder.images[image];
  // The first tile's file speaks for the whole tiled set: with tiles 1001 and 1002, only 1001 is
  // tested.
  const int32_t first = ctx->tiles.empty() ? 0 : ctx->tiles[0];
  const std::string file = MtlxBake_input_path(in, in.tiled && first > 0 ? first : 0);
  return MtlxBake_normal_convention_file(MtlxBake_cache_root(ctx), file);
}

// True means the texture can be referenced as it is, false that the slot must be baked.
bool MtlxBake_normal_reference(MtlxBakeContext* ctx, int32_t slot, const TextureRef& ref) {
  const int32_t mode = ctx->options.normal_mode;
  // Looked up in mode 2 alone, so other modes do not pay for a decode.
  const int32_t convention = mode == 2 ? MtlxBake_normal_convention(ctx, ref.image) : kNormalUndecided;
  std::string line;
  const MtlxNormalReference d = MtlxBake_normal_reference(MtlxOutput_name(slot), mode, convention,
                                                          ctx->options.consumer_flips_green != 0,
                                                          slot == kSlotNormal, &line);
  if (!line.empty()) Mtlx_bake_note(ctx, line);
  // Records on the slot that its green is still unflipped.
  if (d == kNormalRefConsumerFlips) ctx->slots[slot].consumer_flips = 1;
  return d != kNormalRefBake;
}

bool MtlxBake_flip_decision(MtlxBakeContext* ctx, int32_t slot, int32_t value) {
  std::string line;
  // The callback resolves conventions lazily, only for images the walk reaches.
  const bool flip = MtlxBake_flip_decision_value(
      &ctx->builder, MtlxOutput_name(slot), value, ctx->options.normal_mode,
      [ctx](int32_t image) { return MtlxBake_normal_convention(ctx, image); }, &line);
  if (!line.empty()) Mtlx_bake_note(ctx, line);
  return flip;
}

}  // namespace brim_mtlx
