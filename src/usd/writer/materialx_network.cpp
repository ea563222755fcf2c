// MaterialX networks as shader prims beside the preview network: the
// standard_surface (1.38) or OpenPBR surface with its inputs, and behind
// textured inputs the image, coordinate, UV transform, channel, scale/bias
// and normal-map nodes, shared within one material.
#include <algorithm>

#include "geometry/material/material_params.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_materials.h"
#include "usd/writer/writer_record.h"
#include "usd/writer/writer_textures.h"

namespace brim_usdw {

namespace {

constexpr int32_t kMaterialxVersion138 = 138;
// The tangent slot holds its angle in turns, while the rotate node takes degrees.
constexpr float kTurnDegrees = 360.0f;
// A simple material's emission colour is a unitless weight; OpenPBR wants
// a luminance, of which 1000 nits match weight 1.
constexpr float kEmissionNits = 1000.0f;

// Indexes the same MaterialSlots as the enum in material_preview.cpp, so the numbers must agree.
// Occlusion has no entry because this network does not write it.
enum Slot : int32_t {
  kBaseWeight = 0, kBaseColor = 1, kMetalness = 2, kRoughness = 6, kIor = 8, kCoat = 21, kCoatRoughness = 23,
  kEmissionLuminance = 30, kEmissionColor = 31, kOpacity = 35, kNormal = 37, kDisplacement = 40,
};

// Maps one slot to a standard_surface input. The kind uses the codes of BrimUsdWriter_slot_kind,
// and the factor converts units for constants and textures alike.
struct Extra {
  int32_t slot;
  const char* input;
  int32_t kind;
  float factor;
};

// Slots that build_mtlx_network does not already write by name for standard_surface; adding one of
// those here would write its input twice. Inputs are emitted in table order. A slot found in
// neither place, such as 14, has no input in a 1.38 network.
constexpr Extra kStandardSurfaceExtras[] = {
    {3, "diffuse_roughness", 0, 1},
    {4, "specular", 0, 1},
    {5, "specular_color", 1, 1},
    {7, "specular_anisotropy", 0, 1},
    {9, "transmission", 0, 1},
    {10, "transmission_color", 1, 1},
    {11, "transmission_depth", 0, 1},
    {12, "transmission_scatter", 1, 1},
    {13, "transmission_scatter_anisotropy", 0, 1},
    {16, "subsurface", 0, 1},
    {17, "subsurface_color", 1, 1},
    {19, "subsurface_radius", 1, 1},
    {18, "subsurface_scale", 0, 1},
    {20, "subsurface_anisotropy", 0, 1},
    {27, "sheen", 0, 1},
    {28, "sheen_color", 1, 1},
    {29, "sheen_roughness", 0, 1},
    {22, "coat_color", 1, 1},
    {24, "coat_anisotropy", 0, 1},
    {25, "coat_IOR", 0, 1},
    {33, "thin_film_thickness", 0, 1000},  // micrometres to nanometres
    {34, "thin_film_IOR", 0, 1},
    {36, "thin_walled", 2, 1},
    {38, "coat_normal", 3, 1},
};

// Nodes are passed around as indices and looked up at each use, so no reference has to survive the
// adding of another prim.
PrimSpec& Node(MtlxBuilder* b, int32_t index) { return b->layer->prims[static_cast<size_t>(index)]; }

// The returned path serves both as a connection target and as the value kept in the texcoord and
// image caches.
std::string Out(MtlxBuilder* b, int32_t index) { return Node(b, index).path + ".outputs:out"; }

// Queues a constant that has no slot behind it, or one whose value was already converted.
void PlainFloat(std::vector<MtlxSurfaceInput>* inputs, const char* name, float v) {
  MtlxSurfaceInput& in = inputs->emplace_back();
  in.name = std::string("inputs:") + name;
  in.type_name = "float";
  in.value.kind = ValueKind::Float;
  in.value.numbers[0] = v;
}

}  // namespace

// Prim names must be unique under the material, so a taken name gets a counter: Mtlx_coatTex, then
// Mtlx_coatTex_1, then Mtlx_coatTex_2. Callers must use the returned index, since the final name
// may differ from the wanted one.
int32_t BrimUsdWriter_mtlx_add_node(MtlxBuilder* b, const std::string& wanted, const char* node_definition) {
  std::string name = wanted;
  for (uint64_t n = 1; b->names.count(name); ++n) name = wanted + "_" + std::to_string(n);
  b->names.insert(name);
  const int32_t i = b->layer->add_prim_spec(b->material_index, name, "Shader", 0);
  Node(b, i).add_token_property("info:id", node_definition, true);
  return i;
}

// Returns the output that delivers the slot's transformed coordinates. One map caches two things:
// the bare reader of a UV set under "tc" plus its number, and the end of a whole chain under the
// transform key. Two different transforms of UV set 0 therefore share one texcoord node.
std::string BrimUsdWriter_mtlx_texcoord(MtlxBuilder* b, const MaterialSlot& s) {
  const std::string key = BrimUsdWriter_uv_transform_key(s);
  const auto cached = b->texcoords.find(key);
  if (cached != b->texcoords.end()) return cached->second;
  const std::string node_key = "tc" + std::to_string(s.uv_set);
  auto coords = b->texcoords.find(node_key);
  if (coords == b->texcoords.end()) {
    const int32_t n = BrimUsdWriter_mtlx_add_node(
        b, s.uv_set == 0 ? std::string("MtlxTexCoord") : "MtlxTexCoord" + std::to_string(s.uv_set), "ND_texcoord_vector2");
    // Set 0 is the node's default index, so only higher sets write it.
    if (s.uv_set > 0) Node(b, n).add_int_property("inputs:index", s.uv_set);
    Node(b, n).add_declaration("outputs:out", "float2");
    coords = b->texcoords.emplace(node_key, Out(b, n)).first;
  }
  std::string current = coords->second;
  // With no transform the bare reader is used directly. Otherwise the order is scale, rotate,
  // offset, and changing it would move the texture: with scale 2 and offset 0.5, u = 0.25 becomes
  // 0.5 and then 1.0, whereas offsetting first would give 1.5. The scale and offset nodes are both
  // written even if just one differs from its default; the rotation is left out at 0.
  if (s.scale[0] != 1 || s.scale[1] != 1 || s.offset[0] != 0 || s.offset[1] != 0 || s.rotation != 0) {
    const int32_t scale = BrimUsdWriter_mtlx_add_node(b, "MtlxUvScale", "ND_multiply_vector2");
    Node(b, scale).add_connection("inputs:in1", "float2", current);
    Node(b, scale).add_tuple_property("inputs:in2", "float2", 20, s.scale, 2);
    Node(b, scale).add_declaration("outputs:out", "float2");
    current = Out(b, scale);
    if (s.rotation != 0) {
      const int32_t rotate = BrimUsdWriter_mtlx_add_node(b, "MtlxUvRotate", "ND_rotate2d_vector2");
      Node(b, rotate).add_connection("inputs:in", "float2", current);
      Node(b, rotate).add_float_property("inputs:amount", s.rotation, "float");
      Node(b, rotate).add_declaration("outputs:out", "float2");
      current = Out(b, rotate);
    }
    const int32_t offset = BrimUsdWriter_mtlx_add_node(b, "MtlxUvOffset", "ND_add_vector2");
    Node(b, offset).add_connection("inputs:in1", "float2", current);
    Node(b, offset).add_tuple_property("inputs:in2", "float2", 20, s.offset, 2);
    Node(b, offset).add_declaration("outputs:out", "float2");
    current = Out(b, offset);
  }
  b->texcoords.emplace(key, current);
  return current;
}

// Mode 0 reads one channel as a float, 1 a colour and 2 a three-component vector. An empty result
// means no file reference was obtained, and callers then fall back or drop the input.
std::string BrimUsdWriter_mtlx_image(MtlxBuilder* b, const MaterialSlot& s, int32_t mode, const std::string& base) {
  const std::string file = BrimUsdWriter_texture_file_reference(&b->lowering->textures, *b->layer, s.texture);
  if (file.empty()) return std::string();
  const std::string tc = BrimUsdWriter_mtlx_texcoord(b, s);
  // Kind 0 leaves the choice to the use: sRGB when read as a colour, linear otherwise.
  const bool srgb = s.texture_kind == 1 || (s.texture_kind == 0 && mode == 1);
  // The key covers what affects the sampled result, but not the base name, so a shared node keeps
  // the name of its first user. Colour reads ignore the channel and store -1. A packed file read
  // at channels 1 and 2 has two keys and gets two image nodes.
  const std::string key = file + "|" + std::to_string(mode) + "|" + std::to_string(mode == 1 ? -1 : s.channel) + "|" +
                          (srgb ? "s" : "l") + "|" + tc;
  const auto cached = b->images.find(key);
  if (cached != b->images.end()) return cached->second;
  auto image = [&](const char* definition, const char* out_type) {
    const int32_t n = BrimUsdWriter_mtlx_add_node(b, base + "Tex", definition);
    Node(b, n).add_asset_property("inputs:file", file);
    // Must directly follow the file property, because back() picks whichever property was added
    // last.
    if (mode == 1) Node(b, n).properties.back().color_space = srgb ? "srgb_texture" : "lin_rec709";
    Node(b, n).add_connection("inputs:texcoord", "float2", tc);
    Node(b, n).add_declaration("outputs:out", out_type);
    return n;
  };
  std::string result;
  if (mode == 1) {
    result = Out(b, image("ND_image_color3", "color3f"));
  } else if (mode == 2) {
    result = Out(b, image("ND_image_vector3", "float3"));
  } else if (s.channel > 0) {
    // The float image node delivers just the first channel, so a higher one is read as a vector4
    // and extracted. The index is capped at 3, the last component.
    const std::string img = Out(b, image("ND_image_vector4", "float4"));
    const int32_t x = BrimUsdWriter_mtlx_add_node(b, base + "Channel", "ND_extract_vector4");
    Node(b, x).add_connection("inputs:in", "float4", img);
    Node(b, x).add_int_property("inputs:index", std::min(s.channel, 3));
    Node(b, x).add_declaration("outputs:out", "float");
    result = Out(b, x);
  } else {
    result = Out(b, image("ND_image_float", "float"));
  }
  b->images.emplace(key, result);
  return result;
}

// Applies (texel * strength + bias) * value * a after the image, multiplied out into one scale and
// one bias. With strength 2, bias -1, value 0.5 and a 1, the scale is 1 and needs no node, and the
// bias is -0.5: a texel of 0.75 gives 0.25.
std::string BrimUsdWriter_mtlx_texture_value(MtlxBuilder* b, const MaterialSlot& s, bool color,
                                             const std::string& base, float a) {
  std::string out = BrimUsdWriter_mtlx_image(b, s, color ? 1 : 0, base);
  if (out.empty()) return out;
  const int n = color ? 3 : 1;
  const char* type = color ? "color3f" : "float";
  float scales[3], biases[3];
  bool scaled = false, biased = false;
  for (int i = 0; i < n; ++i) {
    scales[i] = s.strength * s.value[i] * a;
    biases[i] = s.bias * s.value[i] * a;
    // One differing component is enough to add the node, which then carries all three values.
    scaled = scaled || scales[i] != 1;
    biased = biased || biases[i] != 0;
  }
  // Appends a node behind the current output and moves out to it, so the bias works on the scaled
  // value.
  auto step = [&](const char* suffix, const char* color_def, const char* float_def, const float* values) {
    const int32_t x = BrimUsdWriter_mtlx_add_node(b, base + suffix, color ? color_def : float_def);
    Node(b, x).add_connection("inputs:in1", type, out);
    if (color) {
      Node(b, x).add_tuple_property("inputs:in2", "color3f", 24, values, 3);
    } else {
      Node(b, x).add_float_property("inputs:in2", values[0], "float");
    }
    Node(b, x).add_declaration("outputs:out", type);
    out = Out(b, x);
  };
  if (scaled) step("Scale", "ND_multiply_color3", "ND_multiply_float", scales);
  if (biased) step("Bias", "ND_add_color3", "ND_add_float", biases);
  return out;
}

// The normal-map node expands 0..1 texels itself, so the 2 and -1 used for the preview reader are
// not applied here.
std::string BrimUsdWriter_mtlx_normal_map(MtlxBuilder* b, const MaterialSlot& s, const std::string& base) {
  const std::string img = BrimUsdWriter_mtlx_image(b, s, 2, base);
  if (img.empty()) return img;
  const bool v138 = b->lowering->writer->options.materialx_version == kMaterialxVersion138;
  // MaterialX 1.39 split this definition by the type of its scale input, hence the different name.
  const int32_t x = BrimUsdWriter_mtlx_add_node(b, base + "Map", v138 ? "ND_normalmap" : "ND_normalmap_float");
  Node(b, x).add_connection("inputs:in", "float3", img);
  // Left out for 1, the node's default, and for zero or negative values, which then also act as 1.
  if (s.value[0] > 0 && s.value[0] != 1) Node(b, x).add_float_property("inputs:scale", s.value[0], "float");
  Node(b, x).add_declaration("outputs:out", "float3");
  return Out(b, x);
}

// Queues one input for the surface node, which does not exist yet; nodes behind a texture are
// created right away. The entry ends up with either a connection or a constant.
void BrimUsdWriter_mtlx_surface_input(MtlxBuilder* b, std::vector<MtlxSurfaceInput>* inputs, const char* name,
                                      int32_t kind, const MaterialSlot& s, float a) {
  MtlxSurfaceInput in;
  in.name = std::string("inputs:") + name;
  in.type_name = kind == 1 ? "color3f" : kind == 2 ? "bool" : kind == 3 ? "float3" : "float";
  const std::string base = std::string("Mtlx_") + name;
  // A normal has no constant form, so without an image the input is dropped and the surface keeps
  // its own normal.
  if (kind == 3) {
    in.connection = BrimUsdWriter_mtlx_normal_map(b, s, base);
    if (in.connection.empty()) return;
    inputs->push_back(std::move(in));
    return;
  }
  // Bool inputs ignore textures. For floats and colours a failed texture leaves the connection
  // empty, and the constant a * value is written without strength or bias.
  if (kind != 2 && !s.texture.empty()) in.connection = BrimUsdWriter_mtlx_texture_value(b, s, kind == 1, base, a);
  if (in.connection.empty()) {
    if (kind == 1) {
      in.value.kind = ValueKind::Tuple;
      in.value.tuple_type = 24;
      in.value.tuple_count = 3;
      for (int i = 0; i < 3; ++i) in.value.numbers[i] = a * s.value[i];
    } else if (kind == 2) {
      in.value.kind = ValueKind::Bool;
      in.value.numbers[0] = s.value[0] != 0 ? 1 : 0;
    } else {
      in.value.kind = ValueKind::Float;
      in.value.numbers[0] = a * s.value[0];
    }
  }
  inputs->push_back(std::move(in));
}

void BrimUsdWriter_build_mtlx_network(Lowering* l, Layer* layer, const BrimUsdWriterMaterialRecord& m,
                                      int32_t material_index, const MaterialSlots& t, int32_t kind) {
  MtlxBuilder b;
  b.lowering = l;
  b.layer = layer;
  b.material = &m;
  b.material_index = material_index;
  // Reserves the names of the preview shader and other prims already under the material, so they
  // must have been added before this runs.
  for (const int32_t c : layer->prims[static_cast<size_t>(material_index)].children)
    b.names.insert(layer->prims[static_cast<size_t>(c)].name);
  std::vector<MtlxSurfaceInput> inputs;
  if (kind == 1) {
    const MaterialSlot& w = t.slots[kBaseWeight];
    PlainFloat(&inputs, "base", w.set && w.texture.empty() ? w.value[0] : 1.0f);
    BrimUsdWriter_mtlx_surface_input(&b, &inputs, "base_color", 1, t.value_of(kBaseColor), 1);
    BrimUsdWriter_mtlx_surface_input(&b, &inputs, "metalness", 0,
                                     t.slots[kMetalness].set ? t.slots[kMetalness] : MaterialSlot_valued(0, 0, 0), 1);
    // Written even when unset, so that standard_surface shows the same 0.3 as the preview instead
    // of its own default.
    BrimUsdWriter_mtlx_surface_input(&b, &inputs, "specular_roughness", 0,
                                     t.slots[kRoughness].set ? t.slots[kRoughness] : MaterialSlot_valued(0.3f, 0, 0), 1);
    if (t.slots[kIor].set) BrimUsdWriter_mtlx_surface_input(&b, &inputs, "specular_IOR", 0, t.slots[kIor], 1);
    if (t.slots[kCoat].set) {
      BrimUsdWriter_mtlx_surface_input(&b, &inputs, "coat", 0, t.slots[kCoat], 1);
      BrimUsdWriter_mtlx_surface_input(&b, &inputs, "coat_roughness", 0,
                                       t.slots[kCoatRoughness].set ? t.slots[kCoatRoughness] : MaterialSlot_valued(0, 0, 0), 1);
    }
    const MaterialSlot& luminance = t.slots[kEmissionLuminance];
    if (t.slots[kEmissionColor].set || luminance.set) {
      BrimUsdWriter_mtlx_surface_input(&b, &inputs, "emission_color", 1,
                                       t.slots[kEmissionColor].set ? t.slots[kEmissionColor] : MaterialSlot_valued(1, 1, 1), 1);
      // 2000 nits give a weight of 2. Without a luminance the colour is emitted at weight 1.
      PlainFloat(&inputs, "emission", luminance.set ? luminance.value[0] / kEmissionNits : 1.0f);
    }
    const MaterialSlot& opacity = t.slots[kOpacity];
    // Opacity is a colour in standard_surface, so a constant of 0.4 is repeated as (0.4, 0.4,
    // 0.4).
    if (opacity.set && t.opacity_mode != 0 && opacity.texture.empty()) {
      const float v = opacity.value[0];
      BrimUsdWriter_mtlx_surface_input(&b, &inputs, "opacity", 1, MaterialSlot_valued(v, v, v), 1);
    }
    if (t.slots[kNormal].set) BrimUsdWriter_mtlx_surface_input(&b, &inputs, "normal", 3, t.slots[kNormal], 1);
    if (t.from_parameters) {
      for (const Extra& e : kStandardSurfaceExtras)
        if (t.slots[e.slot].set) BrimUsdWriter_mtlx_surface_input(&b, &inputs, e.input, e.kind, t.slots[e.slot], e.factor);
    }
  } else {
    // OpenPBR inputs follow the slot order. Unset slots are left to the surface's own defaults,
    // unlike the 1.38 branch, which writes some fallbacks itself.
    for (int32_t s = 0; s < kBrimUsdMaterialSlots; ++s) {
      const MaterialSlot& slot = t.slots[s];
      if (!slot.set) continue;
      // A constant tangent slot is an angle: 0.25 turns the surface tangent by 90 degrees around
      // the normal. This takes three helper nodes, since the input expects a vector.
      if (s == kBrimUsdSlotGeometryTangent && slot.value[0] != 0 && slot.texture.empty()) {
        const int32_t tangent = BrimUsdWriter_mtlx_add_node(&b, "Mtlx_tangent", "ND_tangent_vector3");
        Node(&b, tangent).add_declaration("outputs:out", "float3");
        const int32_t axis = BrimUsdWriter_mtlx_add_node(&b, "Mtlx_tangentAxis", "ND_normal_vector3");
        Node(&b, axis).add_declaration("outputs:out", "float3");
        const int32_t rotate = BrimUsdWriter_mtlx_add_node(&b, "Mtlx_tangentRotate", "ND_rotate3d_vector3");
        Node(&b, rotate).add_connection("inputs:in", "float3", Out(&b, tangent));
        Node(&b, rotate).add_float_property("inputs:amount", slot.value[0] * kTurnDegrees, "float");
        Node(&b, rotate).add_connection("inputs:axis", "float3", Out(&b, axis));
        Node(&b, rotate).add_declaration("outputs:out", "float3");
        MtlxSurfaceInput& in = inputs.emplace_back();
        in.name = "inputs:geometry_tangent";
        in.type_name = "float3";
        in.connection = Out(&b, rotate);
        continue;
      }
      // Kind 4 has no input to write here. Displacement, slot 40, is one of these and gets its own
      // node after the loop.
      if (BrimUsdWriter_slot_kind(s) == 4) continue;
      if (s == kOpacity && t.opacity_mode == 0) continue;
      // Only simple materials come here. In a parameter block the luminance slot is already in
      // nits and goes through the general call below unscaled.
      if (s == kEmissionColor && !t.from_parameters && !t.slots[kEmissionLuminance].set) {
        BrimUsdWriter_mtlx_surface_input(&b, &inputs, "emission_color", 1, slot, 1);
        PlainFloat(&inputs, "emission_luminance", kEmissionNits);
        continue;
      }
      // The parameter name is used directly as the input name, so it has to match the OpenPBR
      // definition.
      BrimUsdWriter_mtlx_surface_input(&b, &inputs, brim::MaterialParams_name(s), BrimUsdWriter_slot_kind(s), slot, 1);
    }
  }
  int32_t displacement = -1;
  const MaterialSlot& d = t.slots[kDisplacement];
  // Only the OpenPBR network gets displacement, and only from a texture.
  if (kind == 2 && d.set && !d.texture.empty()) {
    MaterialSlot unit = d;
    // The height goes into the scale of the displacement node below. Leaving it in the copy would
    // multiply it in twice.
    unit.value[0] = 1;
    std::string value = BrimUsdWriter_mtlx_texture_value(&b, unit, false, "Mtlx_displacement", 1);
    if (!value.empty()) {
      // Subtracts the level that means no displacement before the height is applied. With level
      // 0.5 and height 0.1, a texel of 0.75 gives 0.25 and then 0.025, as in the preview.
      if (d.value[1] != 0) {
        const int32_t mid = BrimUsdWriter_mtlx_add_node(&b, "Mtlx_displacementMid", "ND_subtract_float");
        Node(&b, mid).add_connection("inputs:in1", "float", value);
        Node(&b, mid).add_float_property("inputs:in2", d.value[1], "float");
        Node(&b, mid).add_declaration("outputs:out", "float");
        value = Out(&b, mid);
      }
      displacement = BrimUsdWriter_mtlx_add_node(&b, "MtlxDisplacement", "ND_displacement_float");
      Node(&b, displacement).add_connection("inputs:displacement", "float", value);
      Node(&b, displacement).add_float_property("inputs:scale", d.value[0], "float");
      Node(&b, displacement).add_declaration("outputs:out", "token");
    }
  }
  const int32_t surface = BrimUsdWriter_mtlx_add_node(
      &b, "MtlxSurface", kind == 1 ? "ND_standard_surface_surfaceshader" : "ND_open_pbr_surface_surfaceshader");
  const std::string surface_out = Out(&b, surface);
  // The material was connected to a path assumed in advance. The surface node may have received a
  // counter in its name, so the connection is pointed at its real output.
  for (Property& p : layer->prims[static_cast<size_t>(material_index)].properties)
    if (p.name == "outputs:mtlx:surface" && !p.connections.empty()) p.connections[0] = surface_out;
  // Connections take precedence; the stored constant is used only when there is none.
  for (const MtlxSurfaceInput& in : inputs) {
    if (!in.connection.empty()) {
      Node(&b, surface).add_connection(in.name, in.type_name, in.connection);
    } else {
      Node(&b, surface).add_declaration(in.name, in.type_name).value = in.value;
    }
  }
  Node(&b, surface).add_declaration("outputs:out", "token");
  // Still -1 when no displacement node was made, and the material then gets no displacement
  // output.
  if (displacement >= 0)
    layer->prims[static_cast<size_t>(material_index)].add_connection("outputs:mtlx:displacement", "token",
                                                                     Out(&b, displacement));
}

}  // namespace brim_usdw
