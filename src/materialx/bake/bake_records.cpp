// The material record of one tile: the parameter block from the decided
// slots, the tile's statistics and the map paths, then the simple
// glTF-style fields beside it.
#include <cmath>
#include <cstring>

#include "materialx/bake/bake_context.h"
#include "runtime/heap/heap.h"

namespace brim_mtlx {

namespace {

constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kTinyScale = 1e-12f;
constexpr float kLuminancePerStrength = 1000.0f;

bool Has_map(const MtlxBakeContext* ctx, int32_t slot) {
  return ctx->slots[slot].kind == SLOT_BAKED && ctx->slots[slot].bake_image >= 0;
}

bool Is_ref(const MtlxBakeContext* ctx, int32_t slot) { return ctx->slots[slot].kind == SLOT_TEXTURE; }

char* Dup(const std::string& s) { return s.empty() ? nullptr : brim::ObjectsIO_string_dup(s.c_str()); }

int32_t Model_code(const std::string& model) {
  if (model == "UsdPreviewSurface") return 1;
  if (model == "standard_surface") return 2;
  if (model == "open_pbr_surface") return 3;
  if (model == "gltf_pbr") return 4;
  if (model == "BSDF graph") return 5;
  return 0;
}

void Set_transform(brim::MaterialSlot* m, const float t[6]) {
  const float a = t[0], b = t[1], c = t[2], d = t[3], e = t[4], f = t[5];
  const float su = std::sqrt(a * a + d * d);
  const float sv = su > kTinyScale ? (e * a - d * b) / su : e;
  m->texture_scale[0] = su;
  m->texture_scale[1] = sv;
  m->texture_offset[0] = c;
  m->texture_offset[1] = f;
  m->texture_rotation = std::atan2(d, a) * kRadiansToDegrees;
  m->texture_strength = 1.0f;
  m->texture_bias = 0.0f;
}

// One parameter slot bound to a texture; false when nothing was delivered.
bool Deliver_texture(MtlxBakeContext* ctx, int32_t tile, int32_t i, const TileStats& stats, brim::MaterialParams* p) {
  const BakeSlot& slot = ctx->slots[i];
  const std::string path = MtlxBake_slot_path(ctx, i, tile);
  if (path.empty()) return false;
  int32_t channel, encoding;
  float transform[6] = {1, 0, 0, 0, 1, 0};
  float f, l, g;
  const bool ref = slot.kind == SLOT_TEXTURE;
  if (ref) {
    channel = slot.channel;
    encoding = slot.normal_map ? 3 : (ctx->builder.images[slot.image].transfer == 1 ? 1 : 2);
    std::memcpy(transform, slot.uv, sizeof transform);
    f = slot.scale[0];
    l = slot.scale[1];
    g = slot.scale[2];
  } else {
    channel = slot.bake_channel;
    const int32_t enc = ctx->images[slot.bake_image].encoding;
    encoding = enc == kBakeVector ? 3 : ((enc == kBakeSrgb && channel == -1) ? 1 : 2);
    if (ctx->texture_space) std::memcpy(transform, ctx->texture_uv, sizeof transform);
    f = l = g = stats.scale[i];
  }
  if (!brim::MaterialParams_set_texture(p, i, path.c_str(), 0, channel)) return false;
  brim::MaterialSlot* m = &p->slots[i];
  m->encoding = encoding;
  Set_transform(m, transform);
  if (i == kSlotNormal || i == kSlotCoatNormal || i == kSlotTangent) {
    brim::MaterialParams_set(p, i, i == kSlotTangent ? 0.0f : f, 0.0f, 0.0f);
  } else if (i == kSlotDisplacement) {
    const BakeSlot& scale = ctx->slots[kSlotDisplacementScale];
    const BakeSlot& mid = ctx->slots[kSlotDisplacementMidlevel];
    const float k = scale.kind == SLOT_CONSTANT ? scale.constant[0] : 1.0f;
    const float midlevel = mid.kind == SLOT_CONSTANT ? mid.constant[0] : 0.0f;
    brim::MaterialParams_set(p, i, f * k, midlevel, 0.0f);
  } else if (MtlxOutput_is_factor(i)) {
    if (ref && slot.offset[0] != 0.0f) {
      brim::MaterialParams_set(p, i, 1.0f, 1.0f, 1.0f);
      m->texture_strength = f;
      m->texture_bias = slot.offset[0];
    } else {
      brim::MaterialParams_set(p, i, f, l, g);
    }
  } else {
    m->texture_strength = f;
    brim::MaterialParams_set(p, i, stats.mean[i][0], stats.mean[i][1], stats.mean[i][2]);
  }
  return true;
}

}  // namespace

float MtlxBake_slot_value(const MtlxBakeContext* ctx, int32_t slot, int32_t channel) {
  if (ctx->slots[slot].kind == SLOT_CONSTANT) return ctx->slots[slot].constant[channel];
  float def[3];
  MtlxOutput_default(slot, def);
  return def[channel < 3 ? channel : 2];
}

std::string MtlxBake_slot_path(MtlxBakeContext* ctx, int32_t slot, int32_t tile) {
  const BakeSlot& s = ctx->slots[slot];
  if (s.kind == SLOT_TEXTURE) {
    const MtlxImageInput& in = ctx->builder.images[s.image];
    return MtlxBake_input_path(in, in.tiled ? tile : 0);
  }
  if (Has_map(ctx, slot)) return MtlxBake_map_path(ctx, tile, s.bake_image);
  return "";
}

std::string MtlxBake_slot_result(MtlxBakeContext* ctx, int32_t slot, int32_t tile, float* factor) {
  const BakeSlot& s = ctx->slots[slot];
  if (s.kind == SLOT_TEXTURE || Has_map(ctx, slot)) {
    *factor = (s.kind == SLOT_TEXTURE && s.offset[0] == 0.0f) ? s.scale[0] : 1.0f;
    return MtlxBake_slot_path(ctx, slot, tile);
  }
  *factor = MtlxBake_slot_value(ctx, slot, 0);
  return "";
}

void MtlxBake_fill_simple(MtlxBakeContext* ctx, int32_t tile, brim::ObjectsIOAssetMaterial* out) {
  const TileStats& stats = *MtlxBake_tile_stats(ctx, tile);
  const brim::MtlxBakeOptions& o = ctx->options;

  const float w = ctx->slots[kSlotBaseWeight].kind == SLOT_CONSTANT ? ctx->slots[kSlotBaseWeight].constant[0] : 1.0f;
  float colour[3];
  if (Is_ref(ctx, kSlotBaseColor)) {
    out->base_color_texture = Dup(MtlxBake_slot_path(ctx, kSlotBaseColor, tile));
    std::memcpy(colour, ctx->slots[kSlotBaseColor].scale, sizeof colour);
  } else if (Has_map(ctx, kSlotBaseColor)) {
    out->base_color_texture = Dup(MtlxBake_slot_path(ctx, kSlotBaseColor, tile));
    colour[0] = colour[1] = colour[2] = 1.0f;
  } else {
    for (int32_t k = 0; k < 3; ++k) colour[k] = MtlxBake_slot_value(ctx, kSlotBaseColor, k);
  }
  for (int32_t k = 0; k < 3; ++k) out->base_color_factor[k] = colour[k] * w;

  if (o.consumer_transforms) {
    out->roughness_texture = Dup(MtlxBake_slot_result(ctx, kSlotSpecularRoughness, tile, &out->roughness_factor));
    out->metalness_texture = Dup(MtlxBake_slot_result(ctx, kSlotBaseMetalness, tile, &out->metalness_factor));
  } else if (Has_map(ctx, kSlotSpecularRoughness) || Has_map(ctx, kSlotBaseMetalness)) {
    const int32_t from = Has_map(ctx, kSlotSpecularRoughness) ? kSlotSpecularRoughness : kSlotBaseMetalness;
    const std::string orm = MtlxBake_slot_path(ctx, from, tile);
    out->roughness_texture = Dup(orm);
    out->metalness_texture = Dup(orm);
    out->roughness_factor = 1.0f;
    out->metalness_factor = 1.0f;
  } else {
    const struct {
      int32_t slot;
      char** texture;
      float* factor;
    } pairs[] = {{kSlotSpecularRoughness, &out->roughness_texture, &out->roughness_factor},
                 {kSlotBaseMetalness, &out->metalness_texture, &out->metalness_factor}};
    for (const auto& pr : pairs) {
      const BakeSlot& s = ctx->slots[pr.slot];
      if (s.kind == SLOT_TEXTURE) {
        *pr.texture = Dup(MtlxBake_slot_path(ctx, pr.slot, tile));
        *pr.factor = s.offset[0] != 0.0f ? 1.0f : s.scale[0];
      } else {
        *pr.factor = MtlxBake_slot_value(ctx, pr.slot, 0);
      }
    }
  }

  if (Is_ref(ctx, kSlotNormal) || Has_map(ctx, kSlotNormal)) {
    out->normal_texture = Dup(MtlxBake_slot_path(ctx, kSlotNormal, tile));
    out->normal_scale = Is_ref(ctx, kSlotNormal) ? ctx->slots[kSlotNormal].scale[0] : 1.0f;
    out->normal_green_up = (o.normal_mode == 0 || ctx->slots[kSlotNormal].consumer_flips) ? 1 : 0;
  }

  float u = 0.0f;
  const BakeSlot& lum = ctx->slots[kSlotEmissionLuminance];
  if (lum.kind == SLOT_CONSTANT) u = lum.constant[0];
  else if (lum.kind == SLOT_TEXTURE || Has_map(ctx, kSlotEmissionLuminance)) u = stats.mean[kSlotEmissionLuminance][0];
  out->emission_strength = u > 0.0f ? u / kLuminancePerStrength : 1.0f;
  if (u > 0.0f) {
    if (Is_ref(ctx, kSlotEmissionColor)) {
      out->emission_texture = Dup(MtlxBake_slot_path(ctx, kSlotEmissionColor, tile));
      std::memcpy(out->emission_factor, ctx->slots[kSlotEmissionColor].scale, sizeof out->emission_factor);
    } else if (Has_map(ctx, kSlotEmissionColor)) {
      out->emission_texture = Dup(MtlxBake_slot_path(ctx, kSlotEmissionColor, tile));
      for (float& e : out->emission_factor) e = stats.scale[kSlotEmissionColor];
    } else {
      for (int32_t k = 0; k < 3; ++k) out->emission_factor[k] = MtlxBake_slot_value(ctx, kSlotEmissionColor, k);
    }
  }

  const BakeSlot& op = ctx->slots[kSlotGeometryOpacity];
  if (op.kind == SLOT_CONSTANT) {
    out->opacity = op.constant[0];
  } else if (op.kind == SLOT_TEXTURE) {
    out->opacity_texture = Dup(MtlxBake_slot_path(ctx, kSlotGeometryOpacity, tile));
    out->opacity_from_alpha = op.channel == 3 ? 1 : 0;
    out->opacity = op.scale[0];
  } else if (Has_map(ctx, kSlotGeometryOpacity)) {
    out->opacity_texture = Dup(MtlxBake_slot_path(ctx, kSlotGeometryOpacity, tile));
    out->opacity_from_alpha = 1;
  }

  if (ctx->outputs.alpha_mode == 1) out->mask_cutoff = ctx->outputs.alpha_cutoff;
  else if (out->opacity_texture || out->opacity < 1.0f) out->alpha_blend = 1;
  out->double_sided = out->params.double_sided;
}

void MtlxBake_fill_tile(MtlxBakeContext* ctx, int32_t tile, brim::MtlxBakeTile* out) {
  std::memset(out, 0, sizeof *out);
  out->tile_id = tile;
  brim::ObjectsIOAssetMaterial& m = out->material;
  const std::string& name = ctx->material->name;
  m.name = Dup(tile > 0 ? name + "." + std::to_string(tile) : name);
  m.emission_strength = 1.0f;
  m.opacity = 1.0f;
  m.base_color_factor[0] = m.base_color_factor[1] = m.base_color_factor[2] = 0.8f;
  m.roughness_factor = 0.3f;
  m.normal_scale = 1.0f;
  m.mask_cutoff = -1.0f;

  const TileStats stats = *MtlxBake_tile_stats(ctx, tile);
  brim::MaterialParams* p = &m.params;
  for (int32_t i = 0; i < kMtlxParamSlots; ++i) {
    const BakeSlot& slot = ctx->slots[i];
    out->slot_kinds[i] = slot.kind;
    if (slot.kind == SLOT_CONSTANT) {
      if (MtlxOutput_is_direction(i) || i == kSlotDisplacement) {
        out->slot_kinds[i] = SLOT_NONE;
        continue;
      }
      brim::MaterialParams_set(p, i, slot.constant[0], slot.constant[1], slot.constant[2]);
    } else if (slot.kind == SLOT_TEXTURE || slot.kind == SLOT_BAKED) {
      if (!Deliver_texture(ctx, tile, i, stats, p)) out->slot_kinds[i] = SLOT_NONE;
    }
  }

  const float unit = ctx->options.unit_scale;
  if (unit > 0.0f && unit != 1.0f) {
    for (int32_t i : {static_cast<int32_t>(kSlotTransmissionDepth), static_cast<int32_t>(kSlotSubsurfaceRadius),
                      static_cast<int32_t>(kSlotDisplacement)}) {
      if (brim::MaterialParams_is_set(p, i)) p->slots[i].value[0] *= unit;
    }
  }

  const int32_t alpha_mode = ctx->outputs.alpha_mode;
  if (brim::MaterialParams_is_set(p, kSlotGeometryOpacity)) {
    p->alpha_mode = alpha_mode == 1 ? 1 : (alpha_mode == 0 ? 0 : 2);
    p->alpha_cutoff = ctx->outputs.alpha_cutoff;
  } else if (alpha_mode == 1) {
    p->alpha_mode = 1;
    p->alpha_cutoff = ctx->outputs.alpha_cutoff;
  } else {
    p->alpha_mode = 0;
  }
  const BakeSlot& thin = ctx->slots[kSlotThinWalled];
  p->double_sided = (thin.kind == SLOT_CONSTANT && thin.constant[0] > 0.5f) ? 1 : 0;
  p->shading_model = Model_code(ctx->outputs.model);
  MtlxBake_fill_simple(ctx, tile, &m);
}

}  // namespace brim_mtlx
