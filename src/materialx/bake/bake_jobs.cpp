// The images a bake writes and the per-channel work that fills them, packed
// the way glTF-style consumers read them: base colour with opacity, occlusion-roughness-
// metalness, one image per normal, tangent and emission, packed scalars.
#include "materialx/bake/bake_context.h"

namespace brim_mtlx {

namespace {

bool Baked(const MtlxBakeContext* ctx, int32_t slot) { return ctx->slots[slot].kind == SLOT_BAKED; }

// The slot's value widened to n channels.
int32_t Value_of(MtlxBakeContext* ctx, int32_t slot, int32_t n) {
  return ProgramBuilder_widen(&ctx->builder, ctx->outputs.slots[slot].value, n);
}

// A constant fill of the slot's constant (or default) channel 0.
int32_t Fill_of(MtlxBakeContext* ctx, int32_t slot) {
  float def[3];
  MtlxOutput_default(slot, def);
  // Only a constant slot supplies its own value; in any other state the output's default is used.
  const float v = ctx->slots[slot].kind == SLOT_CONSTANT ? ctx->slots[slot].constant[0] : def[0];
  return ProgramBuilder_scalar(&ctx->builder, v);
}

}  // namespace

// Names are the key: asking for an existing name returns its index and ignores the encoding and
// flag passed this time.
int32_t MtlxBake_add_image(MtlxBakeContext* ctx, const std::string& name, int32_t encoding, uint8_t flag) {
  for (size_t i = 0; i < ctx->images.size(); ++i) {
    if (ctx->images[i].name == name) return static_cast<int32_t>(i);
  }
  ctx->images.push_back(BakeImage{name, encoding, flag});
  return static_cast<int32_t>(ctx->images.size() - 1);
}

// Queues one job and, for a real slot, records where its value lands. A slot of -1 marks a
// constant fill that belongs to no slot, so nothing is recorded.
void MtlxBake_add_channel_job(MtlxBakeContext* ctx, int32_t slot, int32_t value, int32_t image, int32_t channel,
                              int32_t encoding) {
  BakeChannelJob job;
  job.slot = slot;
  job.value = value;
  job.image = image;
  job.channel = channel;
  job.encoding = encoding;
  job.normalise = (slot >= 0 && MtlxOutput_is_unbounded(slot)) ? 1 : 0;
  // Only the two normal slots can have green flipped; tangents use the same encoding but stay as
  // they are.
  if (ctx->options.normal_mode != 0 && encoding == kBakeVector && (slot == kSlotNormal || slot == kSlotCoatNormal)) {
    job.flip_green = MtlxBake_flip_decision(ctx, slot, value) ? 1 : 0;
  }
  ctx->jobs.push_back(job);
  if (slot >= 0) {
    // The report prints this target, and the loop over leftover slots in MtlxBake_assign_jobs uses
    // it to skip what already has an image.
    ctx->slots[slot].bake_image = image;
    ctx->slots[slot].bake_channel = channel;
  }
}

void MtlxBake_assign_jobs(MtlxBakeContext* ctx) {
  // Colour fills RGB (-1) and opacity alpha (3) of one image, which exists if either is baked. A
  // slot that isn't baked gets no job here.
  if (Baked(ctx, kSlotBaseColor) || Baked(ctx, kSlotGeometryOpacity)) {
    const int32_t img = MtlxBake_add_image(ctx, "base", kBakeSrgb, 1);
    if (Baked(ctx, kSlotBaseColor)) {
      MtlxBake_add_channel_job(ctx, kSlotBaseColor, Value_of(ctx, kSlotBaseColor, 3), img, -1, kBakeSrgb);
    }
    if (Baked(ctx, kSlotGeometryOpacity)) {
      MtlxBake_add_channel_job(ctx, kSlotGeometryOpacity, Value_of(ctx, kSlotGeometryOpacity, 1), img, 3, kBakeSrgb);
    }
  }
  if (Baked(ctx, kSlotSpecularRoughness) || Baked(ctx, kSlotBaseMetalness) || Baked(ctx, kSlotOcclusion)) {
    const int32_t img = MtlxBake_add_image(ctx, "orm", kBakeLinear, 0);
    if (Baked(ctx, kSlotOcclusion)) {
      MtlxBake_add_channel_job(ctx, kSlotOcclusion, Value_of(ctx, kSlotOcclusion, 1), img, 0, kBakeLinear);
    }
    // Roughness and metalness each get a job whenever the image exists. If only occlusion is baked
    // and roughness is the constant 0.4, channel 1 is filled with 0.4; an unset metalness gets its
    // default. Occlusion has no such fill.
    const int32_t packed[2][2] = {{kSlotSpecularRoughness, 1}, {kSlotBaseMetalness, 2}};
    for (const auto& p : packed) {
      if (Baked(ctx, p[0])) MtlxBake_add_channel_job(ctx, p[0], Value_of(ctx, p[0], 1), img, p[1], kBakeLinear);
      else MtlxBake_add_channel_job(ctx, -1, Fill_of(ctx, p[0]), img, p[1], kBakeLinear);
    }
  }
  const struct {
    int32_t slot;
    const char* name;
  } vectors[] = {{kSlotNormal, "normal"}, {kSlotCoatNormal, "coatnormal"}, {kSlotTangent, "tangent"}};
  for (const auto& v : vectors) {
    if (!Baked(ctx, v.slot)) continue;
    const int32_t img = MtlxBake_add_image(ctx, v.name, kBakeVector, 1);
    MtlxBake_add_channel_job(ctx, v.slot, Value_of(ctx, v.slot, 3), img, -1, kBakeVector);
  }
  if (Baked(ctx, kSlotEmissionColor)) {
    const int32_t img = MtlxBake_add_image(ctx, "emission", kBakeSrgb, 1);
    MtlxBake_add_channel_job(ctx, kSlotEmissionColor, Value_of(ctx, kSlotEmissionColor, 3), img, -1, kBakeSrgb);
  }
  int32_t scalar_image = -1, scalar_used = 0, scalar_count = 0;
  for (int32_t s = 0; s < kMtlxParamSlots; ++s) {
    if (!Baked(ctx, s) || s == kSlotBaseMetalness || s == kSlotSpecularRoughness || s == kSlotOcclusion) continue;
    // Skips slots placed above, such as opacity in the base image, which would otherwise be
    // written twice.
    if (ctx->slots[s].bake_image >= 0) continue;
    float def[3];
    if (MtlxOutput_default(s, def) == 3) {
      // Unbounded colours are stored linear, the others sRGB.
      const int32_t enc = MtlxOutput_is_unbounded(s) ? kBakeLinear : kBakeSrgb;
      const int32_t img = MtlxBake_add_image(ctx, MtlxOutput_name(s), enc, 1);
      MtlxBake_add_channel_job(ctx, s, Value_of(ctx, s, 3), img, -1, enc);
      continue;
    }
    // Scalars share images four at a time: five of them fill channels 0 to 3 of "scalars0" and
    // channel 0 of "scalars1".
    if (scalar_image < 0 || scalar_used == 4) {
      scalar_image = MtlxBake_add_image(ctx, "scalars" + std::to_string(scalar_count++), kBakeLinear, 0);
      scalar_used = 0;
    }
    MtlxBake_add_channel_job(ctx, s, Value_of(ctx, s, 1), scalar_image, scalar_used++, kBakeLinear);
  }
  // Rebuilds the list MtlxBake_decide_slots made from the same flags; without the clear every slot
  // would appear twice.
  ctx->means.clear();
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    if (ctx->slots[s].mean) ctx->means.push_back(s);
  }
}

}  // namespace brim_mtlx
