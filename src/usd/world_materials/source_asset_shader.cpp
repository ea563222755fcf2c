// A Shader prim that names an external shading module (sourceAsset) with
// its parameters as inputs: three module families recognised by name and
// re-expressed as one standard surface node with texture nodes and an
// optional texture-coordinate transform.
#include <cmath>
#include <cstring>

#include "usd/crate_values/crate_values.h"
#include "usd/world_materials/world_materials.h"

namespace brim {

namespace {

// Reads a shader's module name and inputs into plain texts and floats, builds a small node graph
// in memory and hands it to MaterialX. The identity picks one of SurfaceBuilder's three mappings,
// which fills the surface node's inputs and, through the texture context, a separate list of
// texture nodes. The descriptors point into names, values and input lists held by the network, so
// it must stay alive until the graph call returns. The texture context has to be filled before the
// mapping runs, and the coordinate nodes are added afterwards because they are needed only if a
// texture node was made.
constexpr uint64_t kMtlxErrorBytes = 512;
// Upper bound on the floats kept for one input; the list is then cut to the count really
// converted.
constexpr uint64_t kSourceFloats = 16;
constexpr const char kInputs[] = "inputs:";
// Emission intensities are authored in nits; the surface wants a factor.
constexpr float kEmissiveIntensityScale = 1.0f / 1000.0f;
// Used when emission is on but no intensity was given. It equals an authored intensity of 40, as
// 40 / 1000 = 0.04.
constexpr float kEmissiveDefaultFactor = 0.04f;

std::string token_text(const brimusd::Stage* stage, uint32_t token) {
  const char* text = token ? BrimUsdStage_token_text(stage, token) : nullptr;
  return text ? text : "";
}

// Touches A to Z only, so the result does not depend on the locale and other bytes pass through
// unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The module's identity: the source asset path as authored and the
// sub-identifier, lower case.
std::string module_identity(BrimUsdWorldContext* context, int32_t shader) {
  const BrimUsdWorldTokens& tk = context->tokens;
  std::string identity;
  BrimUsdValue v;
  if (tk.info_mdl_sourceAsset && BrimUsdWorld_has_value(context, shader, tk.info_mdl_sourceAsset, &v) &&
      v.value_type == kBrimUsdTypeAssetPath && !(v.flags & kBrimUsdValueFlagArray)) {
    uint32_t authored = 0;
    // An asset path value is two 32-bit tokens, the resolved path and then the authored one; the
    // offset of 4 picks the authored path.
    std::memcpy(&authored, static_cast<const uint8_t*>(v.data) + 4, 4);
    identity = BrimUsdText_to_lower(token_text(context->stage, authored));
  }
  if (tk.info_mdl_sourceAsset_subIdentifier) {
    const uint32_t sub = BrimUsdWorld_read_token(context, shader, tk.info_mdl_sourceAsset_subIdentifier);
    // The bar keeps the two parts from running together into a word that neither contains. If both
    // are missing the identity is empty, and the shader is treated as the general family.
    if (sub) identity += "|" + BrimUsdText_to_lower(token_text(context->stage, sub));
  }
  return identity;
}

std::vector<BrimUsdSourceInput> collect_inputs(BrimUsdWorldContext* context, int32_t shader) {
  brimusd::Stage* stage = context->stage;
  std::vector<BrimUsdSourceInput> inputs;
  const uint32_t properties = BrimUsdStage_property_count(stage, shader);
  for (uint32_t i = 0; i < properties; ++i) {
    const uint32_t property = BrimUsdStage_property_name(stage, shader, i);
    const std::string name = token_text(stage, property);
    // The prefix is compared without its terminating zero; properties outside the inputs namespace
    // are ignored.
    if (name.compare(0, sizeof kInputs - 1, kInputs) != 0) continue;
    int32_t prim = shader;
    uint32_t attribute = property;
    const BrimUsdTarget* targets = nullptr;
    // A connected input takes its value from the attribute it points to, one step away and first
    // target only, but keeps its own name. This picks up parameters that are exposed on another
    // prim, such as the material.
    if (BrimUsdStage_attribute_connections(stage, shader, property, &targets) > 0 && targets[0].prim != -1 &&
        targets[0].property != 0) {
      prim = targets[0].prim;
      attribute = targets[0].property;
    }
    BrimUsdValue v;
    // Inputs without a value and array inputs are left out altogether, so later lookups see them
    // as absent and move on to the next name or the default.
    if (!BrimUsdWorld_has_value(context, prim, attribute, &v) || (v.flags & kBrimUsdValueFlagArray)) continue;
    BrimUsdSourceInput in;
    // Lower case lets the lookups match whatever capitals the module uses; the names passed to
    // them must therefore be written in lower case.
    in.name = ascii_lower(name.substr(sizeof kInputs - 1));
    switch (v.value_type) {
      case kBrimUsdTypeAssetPath: {
        uint32_t resolved = 0, authored = 0;
        std::memcpy(&resolved, v.data, 4);
        std::memcpy(&authored, static_cast<const uint8_t*>(v.data) + 4, 4);
        in.text = BrimUsdWorld_texture_file(context, token_text(stage, resolved).c_str(),
                                            token_text(stage, authored).c_str());
        // This continue belongs to the property loop, not the switch: an asset for which no
        // texture file comes back is dropped, and a constant can take its place.
        if (in.text.empty()) continue;
        in.asset = true;
        break;
      }
      case kBrimUsdTypeString:
      case kBrimUsdTypeToken: {
        uint32_t token = 0;
        std::memcpy(&token, v.data, sizeof token);
        // Text inputs leave values empty, so a flag lookup on one returns its default and a
        // numeric lookup adds nothing.
        in.text = token_text(stage, token);
        break;
      }
      case kBrimUsdTypeBool:
        // Stored as 1 or 0 so that switches authored as bool or as a number pass the same 0.5
        // test.
        in.values = {static_cast<const uint8_t*>(v.data)[0] ? 1.0f : 0.0f};
        break;
      default: {
        in.values.resize(kSourceFloats);
        const uint64_t n = BrimUsdValue_to_floats(&v, in.values.data(), kSourceFloats);
        if (n == 0) continue;
        in.values.resize(size_t(n));
      }
    }
    inputs.push_back(std::move(in));
  }
  return inputs;
}

// The surface inputs of one family, texture nodes going to texture->texture_nodes.
struct SurfaceBuilder {
  BrimUsdShaderNetwork* network;
  BrimUsdTextureContext* texture;
  const std::vector<BrimUsdSourceInput>& in;
  std::vector<BrimMtlxInputDesc>* out;

  const BrimUsdSourceInput* find(std::initializer_list<const char*> names) const {
    return BrimUsdSourceInputs_find(in, names);
  }
  // Makes an input that reads another node's output. The node name is stored as given, not copied
  // into the pool, so it has to live as long as the descriptor.
  void connect(const char* name, const char* type, const char* node, const char* output) {
    BrimMtlxInputDesc d{};
    d.name = BrimUsdStringPool_add(network, name);
    d.type = BrimUsdStringPool_add(network, type);
    d.node = node;
    d.output = BrimUsdStringPool_add(network, output);
    out->push_back(d);
  }
  const char* texture_node(const char* suffix, const BrimUsdSourceInput* source, const char* space,
                           bool normal = false) {
    return BrimUsdWorld_add_uv_texture_node(texture, suffix, source, space, normal);
  }
  void add(const char* name, const char* type, const BrimUsdSourceInput* source, uint32_t n) {
    BrimUsdSurfaceInputs_add(network, out, name, type, source, n);
  }
  void values(const char* name, const char* type, std::vector<float> v) {
    BrimUsdSurfaceInputs_add_values(network, out, name, type, std::move(v));
  }
  // A texture into a channel or colour, else the constant source.
  void texture_or(const char* name, const char* type, const char* suffix, const BrimUsdSourceInput* tex,
                  const char* space, const char* output, const BrimUsdSourceInput* constant, uint32_t n) {
    // The constant is used only if no texture node could be made. If the constant is missing too,
    // the input is left out and the surface node's own default applies.
    if (const char* node = texture_node(suffix, tex, space)) connect(name, type, node, output);
    else add(name, type, constant, n);
  }

  void pbr() {
    texture_or("diffuseColor", "color3f", "diffuse",
               find({"diffuse_texture", "albedo_texture", "basecolor_texture", "base_color_texture"}), "sRGB", "rgb",
               find({"diffuse_color_constant", "diffuse_color", "base_color", "albedo"}), 3);
    const BrimUsdSourceInput* orm = find({"orm_texture"});
    const char* orm_node = nullptr;
    // A packed texture counts as switched on unless the switch says otherwise, so a shader that
    // has the texture but lacks the switch still uses it.
    if (BrimUsdSourceInputs_flag(in, "enable_orm_texture", orm != nullptr)) orm_node = texture_node("orm", orm, "raw");
    if (orm_node) {
      // One packed texture drives three inputs: red is occlusion, green roughness, blue metallic.
      // Without it, roughness and metallic are looked up separately and occlusion is not set.
      connect("roughness", "float", orm_node, "g");
      connect("metallic", "float", orm_node, "b");
      connect("occlusion", "float", orm_node, "r");
    } else {
      texture_or("roughness", "float", "rough", find({"reflectionroughness_texture", "roughness_texture"}), "raw", "r",
                 find({"reflection_roughness_constant", "roughness_constant", "roughness"}), 1);
      texture_or("metallic", "float", "metal", find({"metallic_texture", "metalness_texture"}), "raw", "r",
                 find({"metallic_constant", "metallic", "metalness"}), 1);
    }
    if (const char* node =
            texture_node("normal", find({"normalmap_texture", "normal_texture", "normal_map_texture"}), "raw", true))
      connect("normal", "normal3f", node, "rgb");
    // Emission is off unless switched on, so an authored emissive colour alone adds nothing.
    if (BrimUsdSourceInputs_flag(in, "enable_emission", false)) {
      if (const char* node = texture_node("emissive", find({"emissive_color_texture", "emissive_mask_texture"}), "sRGB")) {
        // With a texture, neither the constant colour nor the intensity is applied.
        connect("emissiveColor", "color3f", node, "rgb");
      } else {
        // Colour times scaled intensity, with white for a missing or short colour. Colour (1, 0.5,
        // 0) at intensity 2000 gives k = 2 and (2, 1, 0); with neither authored the result is
        // (0.04, 0.04, 0.04).
        const BrimUsdSourceInput* color = find({"emissive_color"});
        std::vector<float> c = color && color->values.size() >= 3
                                   ? std::vector<float>(color->values.begin(), color->values.begin() + 3)
                                   : std::vector<float>{1.0f, 1.0f, 1.0f};
        const BrimUsdSourceInput* intensity = find({"emissive_intensity"});
        const float k = intensity && !intensity->values.empty() ? intensity->values[0] * kEmissiveIntensityScale
                                                                 : kEmissiveDefaultFactor;
        for (float& x : c) x *= k;
        values("emissiveColor", "color3f", std::move(c));
      }
    }
    // Opacity inputs and the cut-off are read only when the switch is on; otherwise the surface
    // keeps its opaque default.
    if (BrimUsdSourceInputs_flag(in, "enable_opacity", false)) {
      texture_or("opacity", "float", "opacity", find({"opacity_texture"}), "raw", "r", find({"opacity_constant"}), 1);
      add("opacityThreshold", "float", find({"opacity_threshold"}), 1);
    }
  }

  // Maps onto standard surface inputs, whose names differ from those pbr() fills, so the surface
  // node's id must be chosen to match. Only the base colour can come from a texture here.
  void layered() {
    add("base", "float", find({"diffuse_reflection_weight"}), 1);
    texture_or("base_color", "color3f", "diffuse", find({"diffuse_reflection_color_image"}), "sRGB", "rgb",
               find({"diffuse_reflection_color"}), 3);
    add("metalness", "float", find({"metalness"}), 1);
    add("specular_roughness", "float", find({"specular_reflection_roughness"}), 1);
    add("transmission", "float", find({"specular_transmission_weight"}), 1);
    add("emission", "float", find({"emission_weight"}), 1);
    add("emission_color", "color3f", find({"emission_color"}), 3);
  }

  void glass() {
    // Base and transmission are fixed rather than read, which makes the surface purely
    // transmissive; tint, index and roughness are added only where authored.
    values("base", "float", {0.0f});
    values("transmission", "float", {1.0f});
    add("transmission_color", "color3f", find({"glass_color"}), 3);
    add("specular_IOR", "float", find({"glass_ior"}), 1);
    add("specular_roughness", "float", find({"frosting_roughness"}), 1);
    if (const char* node = texture_node("normal", find({"normal_map_texture", "normalmap_texture"}), "raw", true))
      connect("normal", "normal3f", node, "rgb");
  }
};

// True only if some part differs from the identity: scale (1, 1), translation (0, 0), rotation 0.
// Scale (2, 1) alone is enough. A missing input or one with too few values counts as identity,
// which spares the graph two needless nodes.
bool texture_transform(const std::vector<BrimUsdSourceInput>& in) {
  const BrimUsdSourceInput* scale = BrimUsdSourceInputs_find(in, {"texture_scale"});
  const BrimUsdSourceInput* translate = BrimUsdSourceInputs_find(in, {"texture_translate"});
  const BrimUsdSourceInput* rotate = BrimUsdSourceInputs_find(in, {"texture_rotate"});
  // Written as !(x == v) so that a NaN counts as a change.
  if (scale && scale->values.size() >= 2 && (!(scale->values[0] == 1.0f) || !(scale->values[1] == 1.0f)))
    return true;
  if (translate && translate->values.size() >= 2 &&
      (!(translate->values[0] == 0.0f) || !(translate->values[1] == 0.0f)))
    return true;
  return rotate && !rotate->values.empty() && !(rotate->values[0] == 0.0f);
}

}  // namespace

const BrimUsdSourceInput* BrimUsdSourceInputs_find(const std::vector<BrimUsdSourceInput>& inputs,
                                                   std::initializer_list<const char*> names) {
  // The order of names decides, not the order of inputs: asked for "diffuse_color" then "albedo",
  // a shader carrying both yields diffuse_color even if albedo comes first. The pointer refers
  // into the vector and is valid only while that is unchanged.
  for (const char* name : names)
    for (const BrimUsdSourceInput& in : inputs)
      if (in.name == name) return &in;
  return nullptr;
}

bool BrimUsdSourceInputs_flag(const std::vector<BrimUsdSourceInput>& inputs, const char* name, bool fallback) {
  const BrimUsdSourceInput* in = BrimUsdSourceInputs_find(inputs, {name});
  if (!in || in->values.empty()) return fallback;
  return in->values[0] > 0.5f;
}

void BrimUsdSurfaceInputs_add(BrimUsdShaderNetwork* network, std::vector<BrimMtlxInputDesc>* inputs,
                              const char* name, const char* type, const BrimUsdSourceInput* source, uint32_t n) {
  // Too few values means no input at all rather than a padded one; extra values are cut, so a
  // four-value colour asked for with n = 3 loses its last. A null source is accepted, which lets
  // callers pass a lookup result straight in.
  if (!source || source->values.size() < n) return;
  BrimUsdSurfaceInputs_add_values(network, inputs, name, type,
                                  std::vector<float>(source->values.begin(), source->values.begin() + n));
}

void BrimUsdSurfaceInputs_add_values(BrimUsdShaderNetwork* network, std::vector<BrimMtlxInputDesc>* inputs,
                                     const char* name, const char* type, std::vector<float> values) {
  BrimMtlxInputDesc d{};
  d.name = BrimUsdStringPool_add(network, name);
  d.type = BrimUsdStringPool_add(network, type);
  // The count must be taken before the next statement moves the vector into the pool.
  d.value_count = uint32_t(values.size());
  d.values = BrimUsdValuePool_add(network, std::move(values));
  inputs->push_back(d);
}

MtlxMaterial* BrimUsdWorld_read_source_asset_shader(BrimUsdWorldContext* context, int32_t material, int32_t shader,
                                                    std::string* error) {
  if (error) error->clear();
  const std::string path = BrimUsdWorld_prim_path_text(context, shader);
  const std::string identity = module_identity(context, shader);
  const std::vector<BrimUsdSourceInput> inputs = collect_inputs(context, shader);

  BrimUsdShaderNetwork network;
  BrimUsdShaderNetwork_init(&network);
  std::vector<BrimMtlxNodeDesc> texture_nodes;
  BrimUsdTextureContext texture;
  texture.shader_path = path;
  texture.network = &network;
  // Decided before the mapping runs, because texture nodes are made through this context during
  // the mapping. The transform node has its name by then but is built only further down.
  texture.texture_transform = texture_transform(inputs);
  texture.transform_node = path + "/__xf";
  texture.texture_nodes = &texture_nodes;

  network.inputs.emplace_back();
  std::vector<BrimMtlxInputDesc>& surface_inputs = network.inputs.back();
  SurfaceBuilder builder{&network, &texture, inputs, &surface_inputs};
  // The word may stand anywhere in the identity, path included. Glass is tested first, so an
  // identity containing both words is mapped as glass.
  const bool glass = identity.find("glass") != std::string::npos;
  const bool layered = !glass && identity.find("omnisurface") != std::string::npos;
  if (glass) builder.glass();
  else if (layered) builder.layered();
  else builder.pbr();

  BrimMtlxNodeDesc surface{};
  surface.name = BrimUsdStringPool_add(&network, path + "/__surf");
  surface.id = BrimUsdStringPool_add(&network, glass || layered ? "ND_standard_surface_surfaceshader" : "UsdPreviewSurface");
  // Takes the address of the list's storage, so it must come after the mapping has added its last
  // input; a later append could move the storage.
  surface.inputs = surface_inputs.empty() ? nullptr : surface_inputs.data();
  surface.input_count = surface_inputs.size();
  network.nodes.push_back(surface);
  for (const BrimMtlxNodeDesc& node : texture_nodes) network.nodes.push_back(node);
  // A transform without texture nodes would have no reader, so both conditions are needed. The
  // chain runs from the coordinate reader to the transform to the textures, linked by node name.
  if (texture.texture_transform && !texture_nodes.empty()) {
    const char* st = BrimUsdStringPool_add(&network, path + "/__st");
    network.inputs.emplace_back();
    std::vector<BrimMtlxInputDesc>& reader_inputs = network.inputs.back();
    BrimMtlxInputDesc varname{};
    varname.name = BrimUsdStringPool_add(&network, "varname");
    varname.type = BrimUsdStringPool_add(&network, "token");
    // Coordinates are read from the set called "st".
    varname.value = BrimUsdStringPool_add(&network, "st");
    reader_inputs.push_back(varname);
    BrimMtlxNodeDesc reader{};
    reader.name = st;
    reader.id = BrimUsdStringPool_add(&network, "UsdPrimvarReader_float2");
    reader.inputs = reader_inputs.data();
    reader.input_count = reader_inputs.size();
    network.nodes.push_back(reader);

    network.inputs.emplace_back();
    std::vector<BrimMtlxInputDesc>& xf_inputs = network.inputs.back();
    BrimMtlxInputDesc in{};
    in.name = BrimUsdStringPool_add(&network, "in");
    in.type = BrimUsdStringPool_add(&network, "float2");
    in.node = st;
    in.output = BrimUsdStringPool_add(&network, "result");
    xf_inputs.push_back(in);
    // Each part is added only when authored with enough values; the others fall back to the
    // transform node's identity defaults.
    BrimUsdSurfaceInputs_add(&network, &xf_inputs, "scale", "float2", BrimUsdSourceInputs_find(inputs, {"texture_scale"}), 2);
    BrimUsdSurfaceInputs_add(&network, &xf_inputs, "translation", "float2",
                             BrimUsdSourceInputs_find(inputs, {"texture_translate"}), 2);
    BrimUsdSurfaceInputs_add(&network, &xf_inputs, "rotation", "float",
                             BrimUsdSourceInputs_find(inputs, {"texture_rotate"}), 1);
    BrimMtlxNodeDesc xf{};
    xf.name = BrimUsdStringPool_add(&network, texture.transform_node);
    xf.id = BrimUsdStringPool_add(&network, "UsdTransform2d");
    xf.inputs = xf_inputs.data();
    xf.input_count = xf_inputs.size();
    network.nodes.push_back(xf);
  }

  // The graph is named after the material prim, not the shader. The string is a local because
  // desc.name points into it until the call below has returned.
  const std::string name = token_text(context->stage, BrimUsdStage_prim_name(context->stage, material));
  BrimMtlxGraphDesc desc{};
  desc.name = name.c_str();
  desc.nodes = network.nodes.data();
  desc.node_count = network.nodes.size();
  desc.surface_node = surface.name;
  desc.base_dir = context->root_folder.c_str();
  char buffer[kMtlxErrorBytes] = {};
  MtlxMaterial* out = Mtlx_material_from_graph_desc(&desc, buffer, sizeof buffer);
  // The message is passed on only on failure; on success error stays empty, as cleared on entry.
  if (!out && error) *error = buffer;
  return out;
}

}  // namespace brim
