// Material prims: the 42-slot resolved material that both shading networks
// read, the choice of network, and the preview-surface shader with its
// inputs as values or reader connections.
#include <algorithm>
#include <cmath>

#include "geometry/material/material_params.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_materials.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {

namespace {

// Kind of input each slot becomes in a MaterialX network: 0 float, 1 colour, 2 bool, 3 normal map,
// 4 no plain surface input. The OpenPBR loop takes its USD types from this table, so an entry in
// the wrong position gives a slot the wrong type.
constexpr int32_t kSlotKinds[kBrimUsdMaterialSlots] = {
    0, 1, 0, 0, 0, 1, 0, 0, 0, 0,  // slots 0-9
    1, 0, 1, 0, 0, 0, 0, 1, 0, 1,  // 10-19
    0, 0, 1, 0, 0, 0, 0, 0, 1, 0,  // 20-29
    0, 1, 0, 0, 0, 0, 2, 3, 3, 4,  // 30-39
    4, 4,                          // 40-41
};
// Slots that do not by themselves call for a MaterialX network. Slot 0 is listed although the
// preview shader has no input for it, because a constant base weight is multiplied into
// diffuseColor.
constexpr int32_t kPreviewSlots[] = {0, 1, 2, 6, 8, 21, 23, 30, 31, 35, 37, 40, 41};
// Parameter blocks give emission in nits; the preview and 1.38 surfaces
// take a unitless weight.
constexpr float kNitsPerEmissionUnit = 1000.0f;

// Positions in the slot array. They have to agree with kSlotKinds, kPreviewSlots and the enum of
// the same name in materialx_network.cpp.
enum Slot : int32_t {
  kBaseWeight = 0, kBaseColor = 1, kMetalness = 2, kRoughness = 6, kIor = 8, kCoat = 21, kCoatRoughness = 23,
  kEmissionLuminance = 30, kEmissionColor = 31, kOpacity = 35, kNormal = 37, kDisplacement = 40, kOcclusion = 41,
};

const char* const kComponentOutputs[4] = {"r", "g", "b", "a"};

// Leaves the texture fields alone, as set_texture leaves the value alone, so the two can be called
// in either order.
void Fill(MaterialSlot* s, float x, float y = 0, float z = 0) {
  s->set = 1;
  s->value[0] = x;
  s->value[1] = y;
  s->value[2] = z;
}

}  // namespace

// An unset slot comes back as a fresh one without a texture, holding the default for that slot
// number. The index is not range-checked.
MaterialSlot MaterialSlots::value_of(int32_t slot) const {
  if (slots[slot].set) return slots[slot];
  MaterialSlot s;
  brim::MaterialParams_default(slot, s.value);
  return s;
}

MaterialSlot MaterialSlot_valued(float x, float y, float z) {
  MaterialSlot s;
  Fill(&s, x, y, z);
  return s;
}

// Puts the coordinate and strength settings back to their defaults. The value stays and acts as a
// multiplier on the texel, which is why callers fill it with 1 when the texture alone should
// decide. A channel of -1 means the whole colour.
void MaterialSlot::set_texture(const std::string& path, int32_t c, int32_t kind) {
  const MaterialSlot fresh;
  texture = path;
  channel = c;
  texture_kind = kind;
  uv_set = fresh.uv_set;
  scale[0] = scale[1] = 1;
  offset[0] = offset[1] = 0;
  rotation = fresh.rotation;
  strength = fresh.strength;
  bias = fresh.bias;
}

// Numbers outside the table count as kind 4, which the OpenPBR loop skips.
int32_t BrimUsdWriter_slot_kind(int32_t slot) {
  return slot >= 0 && slot < kBrimUsdMaterialSlots ? kSlotKinds[slot] : 4;
}

bool BrimUsdWriter_slot_preview_expressible(int32_t slot) {
  return std::find(std::begin(kPreviewSlots), std::end(kPreviewSlots), slot) != std::end(kPreviewSlots);
}

// Parameter blocks are copied slot by slot and return early; otherwise the simple description is
// translated into the same slots. Slots nobody supplied stay unset, and both networks rely on that
// to choose between a default and no input at all.
MaterialSlots BrimUsdWriter_resolve_material_slots(const BrimUsdWriterMaterialRecord& m) {
  MaterialSlots t;
  if (m.has_params) {
    const BrimUsdMaterialParams& p = m.params;
    t.from_parameters = 1;
    for (int s = 0; s < kBrimUsdMaterialSlots; ++s) {
      // Bit s of the mask stands for slot s, so opacity is bit 35.
      if (!(p.set_mask >> s & 1)) continue;
      const BrimUsdMaterialSlotDesc& d = p.slots[s];
      MaterialSlot& x = t.slots[s];
      Fill(&x, d.value[0], d.value[1], d.value[2]);
      if (m.param_textures[s].empty()) continue;
      x.texture = m.param_textures[s];
      x.channel = d.channel;
      x.texture_kind = d.texture_kind;
      x.uv_set = std::max(0, d.uv_set);
      // A scale of (0, 0) is read as not given and becomes (1, 1). A single zero, as in (0, 2), is
      // kept.
      const bool no_scale = d.scale[0] == 0 && d.scale[1] == 0;
      x.scale[0] = no_scale ? 1 : d.scale[0];
      x.scale[1] = no_scale ? 1 : d.scale[1];
      x.offset[0] = d.offset[0];
      x.offset[1] = d.offset[1];
      x.rotation = d.rotation;
      // Zero strength likewise means not given; the texel would otherwise be multiplied away to
      // nothing.
      x.strength = d.strength == 0 ? 1 : d.strength;
      x.bias = d.bias;
    }
    t.opacity_mode = p.opacity_mode;
    t.alpha_cutoff = p.alpha_cutoff;
    return t;
  }
  const BrimUsdMaterialDesc& d = m.desc;
  const std::string& base_tex = m.textures[0];
  const std::string& metal_tex = m.textures[1];
  const std::string& rough_tex = m.textures[2];
  // One file for both metalness and roughness is taken as a packed map. Without explicit channels
  // metalness then reads channel 2 and roughness channel 1; separate files both read channel 0.
  const bool packed = !metal_tex.empty() && metal_tex == rough_tex;
  Fill(&t.slots[kBaseColor], d.base_color[0], d.base_color[1], d.base_color[2]);
  if (!base_tex.empty()) {
    // White replaces the constant colour, so base_color does not tint the texture.
    Fill(&t.slots[kBaseColor], 1, 1, 1);
    t.slots[kBaseColor].set_texture(base_tex, -1, 1);
  }
  Fill(&t.slots[kMetalness], d.metallic);
  if (!metal_tex.empty()) {
    Fill(&t.slots[kMetalness], 1);
    t.slots[kMetalness].set_texture(metal_tex, d.metallic_channel >= 0 ? d.metallic_channel : packed ? 2 : 0, 2);
  }
  Fill(&t.slots[kRoughness], d.roughness);
  if (!rough_tex.empty()) {
    Fill(&t.slots[kRoughness], 1);
    t.slots[kRoughness].set_texture(rough_tex, d.roughness_channel >= 0 ? d.roughness_channel : packed ? 1 : 0, 2);
  }
  if (!m.textures[3].empty()) {
    Fill(&t.slots[kNormal], d.normal_scale > 0 ? d.normal_scale : 1);
    t.slots[kNormal].set_texture(m.textures[3], -1, 3);
  }
  // The texture wins over the constant. A black constant leaves the slot unset, and no emissive
  // input is written.
  if (!m.textures[4].empty()) {
    Fill(&t.slots[kEmissionColor], 1, 1, 1);
    t.slots[kEmissionColor].set_texture(m.textures[4], -1, 1);
  } else if (d.emission_color[0] > 0 || d.emission_color[1] > 0 || d.emission_color[2] > 0) {
    Fill(&t.slots[kEmissionColor], d.emission_color[0], d.emission_color[1], d.emission_color[2]);
  }
  // First match wins: an opacity texture, then channel 3 of the base colour texture, then a
  // constant below 1, clamped at 0. A fully opaque material leaves the slot unset.
  if (!m.textures[5].empty()) {
    Fill(&t.slots[kOpacity], 1);
    t.slots[kOpacity].set_texture(m.textures[5], d.opacity_channel >= 0 ? d.opacity_channel : 0, 2);
  } else if (d.opacity_from_base_alpha && !base_tex.empty()) {
    Fill(&t.slots[kOpacity], 1);
    t.slots[kOpacity].set_texture(base_tex, 3, 2);
  } else if (d.opacity < 1) {
    Fill(&t.slots[kOpacity], std::max(d.opacity, 0.0f));
  }
  if (!m.occlusion_texture.empty()) {
    Fill(&t.slots[kOcclusion], 1);
    t.slots[kOcclusion].set_texture(m.occlusion_texture, d.occlusion_channel >= 0 ? d.occlusion_channel : 0, 2);
  }
  if (d.ior > 0) Fill(&t.slots[kIor], d.ior);
  if (d.clearcoat > 0) {
    Fill(&t.slots[kCoat], d.clearcoat);
    Fill(&t.slots[kCoatRoughness], d.clearcoat_roughness);
  }
  // A cutoff of 0 or more selects mode 1, masked, and a negative one means no cutoff. Without it,
  // a set opacity selects mode 2; mode 0 makes both networks leave opacity out.
  if (d.alpha_cutoff >= 0) {
    t.opacity_mode = 1;
    t.alpha_cutoff = d.alpha_cutoff;
    // The threshold is written only together with a set opacity slot, so a masked material needs
    // one even when it is opaque.
    if (!t.slots[kOpacity].set) Fill(&t.slots[kOpacity], 1);
  } else if (t.slots[kOpacity].set) {
    t.opacity_mode = 2;
  }
  return t;
}

// Returns 0 for preview only, 1 for standard_surface and 2 for OpenPBR. The restricted flag
// overrides the other options.
int32_t BrimUsdWriter_material_network_kind(const Lowering& l, const MaterialSlots& t) {
  if (l.restricted) return 0;
  const int32_t full = l.writer->options.materialx_version == 138 ? 1 : 2;
  // The simple description fills only slots from kPreviewSlots, so this can become true for
  // parameter blocks alone.
  bool needs = false;
  for (int s = 0; s < kBrimUsdMaterialSlots; ++s)
    needs = needs || (t.slots[s].set && !BrimUsdWriter_slot_preview_expressible(s));
  if (l.materialx_always) return full;
  // Asking for both networks gives standard_surface, unless a parameter block sets something the
  // preview cannot show; then the configured version decides.
  if (l.preview_and_materialx) return t.from_parameters && needs ? full : 1;
  return needs && l.materialx_when_needed ? full : 0;
}

// Connects the input to a texture reader, or writes value times f as a constant when there is no
// texture or no reader output comes back.
void BrimUsdWriter_preview_input(PreviewBuilder* b, int32_t shader, MaterialSlot slot, const char* input, bool color,
                                 float f, const char* reader_name) {
  const float* v = slot.value;
  if (!slot.texture.empty()) {
    const char* space = color && (slot.texture_kind == 0 || slot.texture_kind == 1) ? "sRGB" : "raw";
    std::string out;
    if (!color || slot.channel >= 0) {
      const int c = std::max(slot.channel, 0);
      // The factors are multiplied into the reader's scale and bias, giving v * f * (texel *
      // strength + bias). With v 1, strength 1, bias 0 and f 0.5, the scale is 0.5 and the bias 0.
      const float s = v[0] * slot.strength * f, o = v[0] * slot.bias * f;
      out = BrimUsdWriter_texture_reader_output(b, slot, space, c, c + 1, &s, &o, c < 4 ? kComponentOutputs[c] : "r",
                                                reader_name);
    } else {
      float s[3], o[3];
      for (int i = 0; i < 3; ++i) {
        s[i] = slot.strength * v[i] * f;
        o[i] = slot.bias * v[i] * f;
      }
      out = BrimUsdWriter_texture_reader_output(b, slot, space, 0, 3, s, o, "rgb", reader_name);
    }
    if (!out.empty()) {
      b->layer->prims[static_cast<size_t>(shader)].add_connection(input, color ? "color3f" : "float", out);
      return;
    }
  }
  PrimSpec& p = b->layer->prims[static_cast<size_t>(shader)];
  if (color) {
    const float c[3] = {v[0] * f, v[1] * f, v[2] * f};
    p.add_tuple_property(input, "color3f", 24, c, 3);
  } else {
    p.add_float_property(input, v[0] * f, "float");
  }
}

// The number counts from 1 and must not be 0. A material is built once per layer: later calls
// return the prim index remembered in material_prims, where -1 means not built yet.
int32_t BrimUsdWriter_lower_material(Lowering* l, Layer* layer, uint32_t number) {
  const size_t n = number - 1;
  if (layer->material_prims.size() < l->writer->materials.size())
    layer->material_prims.resize(l->writer->materials.size(), -1);
  if (layer->material_prims[n] >= 0) return layer->material_prims[n];
  // The scope is created with the first material, so a layer without materials gets none.
  if (layer->materials_index < 0) {
    layer->materials_index = layer->add_prim_spec(layer->root_index, "Materials", "Scope", 0);
    layer->materials_path = layer->prims[static_cast<size_t>(layer->materials_index)].path;
  }
  const BrimUsdWriterMaterialRecord& m = *l->writer->materials[n];
  const MaterialSlots t = BrimUsdWriter_resolve_material_slots(m);
  const int32_t mi = layer->add_prim_spec(layer->materials_index, m.name, "Material", 0);
  layer->material_prims[n] = mi;
  const std::string path = layer->prims[static_cast<size_t>(mi)].path;
  const int32_t kind = BrimUsdWriter_material_network_kind(*l, t);
  // The target is named before the shader exists, so the text must match the prim name added
  // below.
  layer->prims[static_cast<size_t>(mi)].add_connection("outputs:surface", "token", path + "/PreviewSurface.outputs:surface");
  // Provisional target: build_mtlx_network replaces it with the path of the surface node it really
  // creates.
  if (kind != 0)
    layer->prims[static_cast<size_t>(mi)].add_connection("outputs:mtlx:surface", "token", path + "/MtlxSurface.outputs:out");

  PreviewBuilder b;
  b.lowering = l;
  b.layer = layer;
  b.material = &m;
  b.material_index = mi;
  b.material_path = path;
  const int32_t sh = layer->add_prim_spec(mi, "PreviewSurface", "Shader", 0);
  layer->prims[static_cast<size_t>(sh)].add_token_property("info:id", "UsdPreviewSurface", true);
  const MaterialSlot& base_weight = t.slots[kBaseWeight];
  // A textured base weight counts as 1 here; only a constant one scales the diffuse colour.
  const float diffuse_factor = base_weight.set && base_weight.texture.empty() ? base_weight.value[0] : 1.0f;
  BrimUsdWriter_preview_input(&b, sh, t.value_of(kBaseColor), "inputs:diffuseColor", true, diffuse_factor,
                              "BaseColorTex");
  const MaterialSlot& luminance = t.slots[kEmissionLuminance];
  if (t.slots[kEmissionColor].set || luminance.set) {
    float factor = 1;
    // For a parameter block 500 nits become a factor of 0.5. If luminance is set without a colour,
    // white is used.
    if (luminance.set) factor = t.from_parameters ? luminance.value[0] / kNitsPerEmissionUnit : luminance.value[0];
    BrimUsdWriter_preview_input(&b, sh, t.slots[kEmissionColor].set ? t.slots[kEmissionColor] : MaterialSlot_valued(1, 1, 1),
                                "inputs:emissiveColor", true, factor, "EmissiveTex");
  }
  BrimUsdWriter_preview_input(&b, sh, t.slots[kMetalness].set ? t.slots[kMetalness] : MaterialSlot_valued(0, 0, 0),
                              "inputs:metallic", false, 1, "MetallicTex");
  // Written even when unset, because UsdPreviewSurface itself falls back to 0.5 rather than 0.3.
  BrimUsdWriter_preview_input(&b, sh, t.slots[kRoughness].set ? t.slots[kRoughness] : MaterialSlot_valued(0.3f, 0, 0),
                              "inputs:roughness", false, 1, "RoughnessTex");
  if (t.slots[kIor].set) BrimUsdWriter_preview_input(&b, sh, t.slots[kIor], "inputs:ior", false, 1, "IorTex");
  if (t.slots[kCoat].set) {
    BrimUsdWriter_preview_input(&b, sh, t.slots[kCoat], "inputs:clearcoat", false, 1, "CoatTex");
    BrimUsdWriter_preview_input(&b, sh, t.slots[kCoatRoughness].set ? t.slots[kCoatRoughness] : MaterialSlot_valued(0, 0, 0),
                                "inputs:clearcoatRoughness", false, 1, "CoatRoughnessTex");
  }
  if (t.slots[kOpacity].set && t.opacity_mode != 0) {
    BrimUsdWriter_preview_input(&b, sh, t.slots[kOpacity], "inputs:opacity", false, 1, "OpacityTex");
    // UsdPreviewSurface treats a threshold above 0 as a cutout and 0 as blending, so mode 2 leaves
    // the input out.
    if (t.opacity_mode == 1)
      layer->prims[static_cast<size_t>(sh)].add_float_property("inputs:opacityThreshold", t.alpha_cutoff, "float");
  }
  const MaterialSlot& normal = t.slots[kNormal];
  if (normal.set && !normal.texture.empty()) {
    // Maps stored texels from 0..1 to -1..1: 0.5 becomes 0 and 1 stays 1.
    const float s[3] = {2, 2, 2}, o[3] = {-1, -1, -1};
    const std::string out = BrimUsdWriter_texture_reader_output(&b, normal, "raw", 0, 3, s, o, "rgb", "NormalTex");
    if (!out.empty()) layer->prims[static_cast<size_t>(sh)].add_connection("inputs:normal", "normal3f", out);
  }
  const MaterialSlot& occlusion = t.slots[kOcclusion];
  if (occlusion.set && !occlusion.texture.empty()) {
    const int c = std::max(occlusion.channel, 0);
    const float vx = occlusion.value[0];
    // Blends from 1 (unoccluded) towards the texel by vx. With vx 0.5, strength 1 and bias 0, a
    // texel of 0.4 gives 0.2 + 0.5 = 0.7.
    const float s = vx * occlusion.strength, o = vx * occlusion.bias + (1 - vx);
    const std::string out = BrimUsdWriter_texture_reader_output(&b, occlusion, "raw", c, c + 1, &s, &o,
                                                                c < 4 ? kComponentOutputs[c] : "r", "OcclusionTex");
    if (!out.empty()) layer->prims[static_cast<size_t>(sh)].add_connection("inputs:occlusion", "float", out);
  }
  const MaterialSlot& displacement = t.slots[kDisplacement];
  if (displacement.set && !displacement.texture.empty()) {
    const int c = std::max(displacement.channel, 0);
    const float vx = displacement.value[0], vy = displacement.value[1];
    // value[0] is the height and value[1] the texel level that means no displacement. With 0.1 and
    // 0.5, strength 1 and bias 0, the scale is 0.1 and the bias -0.05, so a texel of 0.75 gives
    // 0.025.
    const float s = vx * displacement.strength, o = (displacement.bias - vy) * vx;
    const std::string out = BrimUsdWriter_texture_reader_output(&b, displacement, "raw", c, c + 1, &s, &o,
                                                                c < 4 ? kComponentOutputs[c] : "r", "DisplacementTex");
    if (!out.empty()) layer->prims[static_cast<size_t>(sh)].add_connection("inputs:displacement", "float", out);
  }
  // 0 selects the metallic workflow, which makes the shader use inputs:metallic.
  layer->prims[static_cast<size_t>(sh)].add_int_property("inputs:useSpecularWorkflow", 0);
  layer->prims[static_cast<size_t>(sh)].add_declaration("outputs:surface", "token");
  // Has to follow the inputs above, which request the readers, and precede build_mtlx_network,
  // which collects the names already present under the material.
  BrimUsdWriter_write_texture_readers(&b);
  if (kind != 0) BrimUsdWriter_build_mtlx_network(l, layer, m, mi, t, kind);
  return mi;
}

}  // namespace brim_usdw
