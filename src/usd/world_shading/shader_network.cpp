// Shader and NodeGraph prims walked into a graph-description network: one
// node per prim with its inputs (authored values or connections) and
// outputs, tool-specific texture nodes re-expressed, and synthetic texture
// nodes for source-asset parameters.
#include <cstring>

#include "usd/crate_values/crate_values.h"
#include "usd/world_shading/world_shading.h"

namespace brim {

namespace {

// sizeof counts the terminator of these arrays, so sizeof - 1 is the prefix length wherever a name
// is cut.
constexpr const char kInputs[] = "inputs:";
constexpr const char kOutputs[] = "outputs:";
constexpr uint64_t kInputFloats = 16;

bool starts_with(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares unequal, so no length test is needed.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Token 0 stands for no token, and it gives an empty text just as a token without text does.
std::string token_text(const brimusd::Stage* stage, uint32_t token) {
  if (token == 0) return {};
  const char* text = BrimUsdStage_token_text(stage, token);
  return text ? text : "";
}

// A connected property's name without its "inputs:" or "outputs:".
std::string port_name(const std::string& name) {
  if (starts_with(name, kInputs)) return name.substr(sizeof kInputs - 1);
  if (starts_with(name, kOutputs)) return name.substr(sizeof kOutputs - 1);
  return name;
}

}  // namespace

// Most paths fit the local buffer and need a single call. The stage returns the full length even
// when the text does not fit, which sizes the second attempt.
std::string BrimUsdWorld_prim_path_text(const BrimUsdWorldContext* context, int32_t prim) {
  char buffer[512];
  const uint64_t n = BrimUsdStage_prim_path(context->stage, prim, buffer, sizeof buffer);
  // The terminator needs a place too, so 511 characters fit and 512 take the longer way.
  if (n < sizeof buffer) return std::string(buffer, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  BrimUsdStage_prim_path(context->stage, prim, out.data(), n + 1);
  // Drops the extra character that made room for the terminator.
  out.resize(size_t(n));
  return out;
}

// Numbers go to values and value_count, texts to value. False means that there is nothing usable,
// be it no value, an array or a type that does not convert to floats, and the caller then drops
// the input.
bool BrimUsdWorld_read_input_value(BrimUsdWorldContext* context, BrimUsdShaderNetwork* network, int32_t prim,
                                   uint32_t property, BrimMtlxInputDesc* input) {
  BrimUsdValue v;
  if (!BrimUsdWorld_has_value(context, prim, property, &v) || (v.flags & kBrimUsdValueFlagArray)) return false;
  const brimusd::Stage* stage = context->stage;
  switch (v.value_type) {
    case kBrimUsdTypeBool: {
      // The description carries numbers as floats, so a bool becomes 1 or 0.
      const float one = static_cast<const uint8_t*>(v.data)[0] ? 1.0f : 0.0f;
      input->values = BrimUsdValuePool_add(network, {one});
      input->value_count = 1;
      return true;
    }
    case kBrimUsdTypeString:
    case kBrimUsdTypeToken: {
      uint32_t token = 0;
      std::memcpy(&token, v.data, sizeof token);
      input->value = BrimUsdStringPool_add(network, token_text(stage, token));
      return true;
    }
    case kBrimUsdTypeAssetPath: {
      // An asset value is a pair of token numbers, the resolved path in the first four bytes and
      // the authored one in the next four. Both go to the texture lookup.
      uint32_t resolved = 0, authored = 0;
      std::memcpy(&resolved, v.data, 4);
      std::memcpy(&authored, static_cast<const uint8_t*>(v.data) + 4, 4);
      const std::string file = BrimUsdWorld_texture_file(context, token_text(stage, resolved).c_str(),
                                                         token_text(stage, authored).c_str());
      input->value = BrimUsdStringPool_add(network, file);
      // A type the attribute declares is kept; "filename" only fills a gap.
      if (!input->type) input->type = BrimUsdStringPool_add(network, "filename");
      return true;
    }
    default: {
      std::vector<float> floats(kInputFloats);
      const uint64_t n = BrimUsdValue_to_floats(&v, floats.data(), kInputFloats);
      if (n == 0) return false;
      // Cut to the count actually converted, so a color keeps three floats and not the whole
      // buffer.
      floats.resize(size_t(n));
      input->values = BrimUsdValuePool_add(network, std::move(floats));
      input->value_count = uint32_t(n);
      return true;
    }
  }
}

// Works on the finished input list and may replace its storage, so pointers into the list must be
// taken after this call.
void BrimUsdWorld_read_texture_node(BrimUsdShaderNetwork* network, const char* id, BrimMtlxNodeDesc* node,
                                    std::vector<BrimMtlxInputDesc>* inputs) {
  if (!id) return;
  // The node's name is the key of node_kinds, where later steps can look up what the node stands
  // for.
  const std::string name = node->name ? node->name : "";
  // Changes every input of the given name in place. A null type leaves the input's type alone.
  auto rename = [&](const char* from, const char* to, const char* type) {
    for (BrimMtlxInputDesc& in : *inputs) {
      if (!in.name || std::strcmp(in.name, from) != 0) continue;
      in.name = BrimUsdStringPool_add(network, to);
      if (type) in.type = BrimUsdStringPool_add(network, type);
    }
  };
  if (std::strncmp(id, "MayaND_fileTexture_", 19) == 0) {
    // Clearing the id makes the category identify the node. The id argument is a separate pointer
    // and is not affected.
    node->id = nullptr;
    node->category = BrimUsdStringPool_add(network, "dot");
    // A pass-through has one input, so everything but "inColor" is dropped. The rename must come
    // after this, since the filter looks for the old name.
    std::vector<BrimMtlxInputDesc> kept;
    for (const BrimMtlxInputDesc& in : *inputs)
      if (in.name && std::strcmp(in.name, "inColor") == 0) kept.push_back(in);
    *inputs = std::move(kept);
    rename("inColor", "in", nullptr);
    network->node_kinds[name] = kBrimUsdNodeKindPassThrough;
  } else if (std::strcmp(id, "arnold:image") == 0) {
    node->id = BrimUsdStringPool_add(network, "UsdUVTexture");
    network->node_kinds[name] = kBrimUsdNodeKindTexture;
    // The input changes its type along with its name; the color space below keeps the type it was
    // authored with.
    rename("filename", "file", "filename");
    rename("color_space", "sourceColorSpace", nullptr);
  } else if (std::strcmp(id, "arnold:normal_map") == 0) {
    node->id = nullptr;
    node->category = BrimUsdStringPool_add(network, "normalmap");
    rename("input", "in", nullptr);
    rename("strength", "scale", nullptr);
  }
}

// Adds one node and does not recurse: connected prims are only queued, and the caller keeps
// calling until the worklist is empty. A prim queued twice costs a lookup, as the second visit
// returns the known index.
uint64_t BrimUsdWorld_read_shader_network(BrimUsdWorldContext* context, BrimUsdShaderNetwork* network, int32_t prim,
                                          std::vector<int32_t>* worklist) {
  auto found = network->prim_nodes.find(prim);
  if (found != network->prim_nodes.end()) return found->second;
  const uint64_t index = network->nodes.size();
  network->prim_nodes.emplace(prim, index);  // before anything else, so cycles end here
  brimusd::Stage* stage = context->stage;
  const BrimUsdWorldTokens& tk = context->tokens;

  BrimMtlxNodeDesc node{};
  node.name = BrimUsdStringPool_add(network, BrimUsdWorld_prim_path_text(context, prim));
  const uint32_t type = BrimUsdStage_prim_type(stage, prim);
  // The test for 0 keeps an untyped prim from matching a Shader token that the stage does not
  // have, which would be 0 as well.
  if (type != 0 && type == tk.Shader) {
    // An info:id takes precedence. Only a shader without one is checked for a source asset, and
    // that marks the whole network. Every prim that is not a Shader becomes a "nodegraph".
    const uint32_t id = BrimUsdWorld_read_token(context, prim, tk.info_id);
    if (id) node.id = BrimUsdStringPool_add(network, token_text(stage, id));
    else if (tk.sourceAsset && BrimUsdWorld_read_token(context, prim, tk.info_implementationSource) == tk.sourceAsset)
      network->source_asset = 1;
  } else {
    node.category = BrimUsdStringPool_add(network, "nodegraph");
  }
  // The node goes in without its ports; they are attached at the end, once both lists have stopped
  // growing.
  network->nodes.push_back(node);
  network->inputs.emplace_back();
  network->outputs.emplace_back();
  std::vector<BrimMtlxInputDesc>& inputs = network->inputs.back();
  std::vector<BrimMtlxOutputDesc>& outputs = network->outputs.back();

  const uint32_t properties = BrimUsdStage_property_count(stage, prim);
  for (uint32_t i = 0; i < properties; ++i) {
    const uint32_t property = BrimUsdStage_property_name(stage, prim, i);
    const std::string name = token_text(stage, property);
    const bool is_input = starts_with(name, kInputs), is_output = starts_with(name, kOutputs);
    // Properties outside the two namespaces, such as info:id or bindings, are no ports.
    if (!is_input && !is_output) continue;
    BrimUsdAttributeInfo info{};
    BrimUsdStage_attribute_info(stage, prim, property, &info);
    const std::string type_text = token_text(stage, info.type_name);
    const char* connected_node = nullptr;
    const char* connected_output = nullptr;
    const BrimUsdTarget* targets = nullptr;
    // Only the first connection counts. One that leads to no prim is treated as absent, so the
    // input falls back on its authored value.
    if (BrimUsdStage_attribute_connections(stage, prim, property, &targets) > 0 && targets[0].prim != -1) {
      connected_node = BrimUsdStringPool_add(network, BrimUsdWorld_prim_path_text(context, targets[0].prim));
      // The node is named by its prim path, the same text that becomes its name when it is
      // visited. A connection to "/M/Tex.outputs:rgb" gives node "/M/Tex" and output "rgb".
      connected_output = BrimUsdStringPool_add(network, port_name(token_text(stage, targets[0].property)));
      // Output connections are queued as well, which is how the walk gets from a material or a
      // node graph to the shaders behind it.
      worklist->push_back(targets[0].prim);
    }
    const char* type_value = info.type_name ? BrimUsdStringPool_add(network, type_text) : nullptr;
    if (is_input) {
      // Array inputs such as "float[]" are left out, connected or not.
      if (type_text.size() > 2 && type_text.compare(type_text.size() - 2, 2, "[]") == 0) continue;
      BrimMtlxInputDesc in{};
      in.name = BrimUsdStringPool_add(network, name.substr(sizeof kInputs - 1));
      in.type = type_value;
      if (info.color_space) in.colorspace = BrimUsdStringPool_add(network, token_text(stage, info.color_space));
      // A connection hides the authored value, which is then not even read.
      if (connected_node) {
        in.node = connected_node;
        in.output = connected_output;
      } else if (!BrimUsdWorld_read_input_value(context, network, prim, property, &in)) {
        continue;
      }
      inputs.push_back(in);
    } else {
      // An output is kept without a connection too; its node and output are then null.
      BrimMtlxOutputDesc out{};
      out.name = BrimUsdStringPool_add(network, name.substr(sizeof kOutputs - 1));
      out.type = type_value;
      out.node = connected_node;
      out.output = connected_output;
      outputs.push_back(out);
    }
  }
  BrimMtlxNodeDesc& added = network->nodes[size_t(index)];
  // Comes before the pointers are set, because it can drop inputs and swap the list's storage.
  if (added.id) BrimUsdWorld_read_texture_node(network, added.id, &added, &inputs);
  // Adding to a list can move its elements, so the node may point at them only now. An empty list
  // is given as null with a count of 0.
  added.inputs = inputs.empty() ? nullptr : inputs.data();
  added.input_count = inputs.size();
  added.outputs = outputs.empty() ? nullptr : outputs.data();
  added.output_count = outputs.size();
  return index;
}

// Returns the new node's name for the caller to connect an input to. Shader "/M/S" with suffix
// "diffuse" gives "/M/S/__tex_diffuse". The context's network must be set, since it holds the
// strings, values and inputs.
const char* BrimUsdWorld_add_uv_texture_node(BrimUsdTextureContext* texture, const std::string& suffix,
                                             const BrimUsdSourceInput* source, const char* color_space,
                                             bool normal_map) {
  if (!texture || !source || !source->asset) return nullptr;
  BrimUsdShaderNetwork* network = texture->network;
  const char* name = BrimUsdStringPool_add(network, texture->shader_path + "/__tex_" + suffix);
  // The network owns the input list and the node merely points into it, so the network must
  // outlive the node.
  network->inputs.emplace_back();
  std::vector<BrimMtlxInputDesc>& inputs = network->inputs.back();
  auto text_input = [&](const char* input, const char* type, const std::string& value) {
    BrimMtlxInputDesc in{};
    in.name = BrimUsdStringPool_add(network, input);
    in.type = BrimUsdStringPool_add(network, type);
    in.value = BrimUsdStringPool_add(network, value);
    inputs.push_back(in);
  };
  auto float4_input = [&](const char* input, std::vector<float> values) {
    BrimMtlxInputDesc in{};
    in.name = BrimUsdStringPool_add(network, input);
    in.type = BrimUsdStringPool_add(network, "float4");
    // The count is read before the move, which leaves the vector without its elements.
    in.value_count = uint32_t(values.size());
    in.values = BrimUsdValuePool_add(network, std::move(values));
    inputs.push_back(in);
  };
  text_input("file", "asset", source->text);
  text_input("sourceColorSpace", "token", color_space ? color_space : "");
  if (normal_map) {
    // Maps stored colors from 0..1 to directions in -1..1: 0.5 becomes 2 * 0.5 - 1 = 0, and 1
    // stays 1. The fourth channel, with scale 1 and bias 0, is unchanged.
    float4_input("scale", {2.0f, 2.0f, 2.0f, 1.0f});
    float4_input("bias", {-1.0f, -1.0f, -1.0f, 0.0f});
  }
  if (texture->texture_transform) {
    BrimMtlxInputDesc st{};
    st.name = BrimUsdStringPool_add(network, "st");
    st.type = BrimUsdStringPool_add(network, "float2");
    // The coordinates come from the shared transform node by name, so the caller has to provide a
    // node called transform_node with an output "result".
    st.node = BrimUsdStringPool_add(network, texture->transform_node);
    st.output = BrimUsdStringPool_add(network, "result");
    inputs.push_back(st);
  }
  BrimMtlxNodeDesc node{};
  node.name = name;
  node.id = BrimUsdStringPool_add(network, "UsdUVTexture");
  // Set after the last input is added, for the same reason as in BrimUsdWorld_read_shader_network.
  node.inputs = inputs.data();
  node.input_count = inputs.size();
  // The node goes to the context's own list and not to the network's nodes, so no prim index
  // refers to it.
  if (texture->texture_nodes) texture->texture_nodes->push_back(node);
  return name;
}

// Appends to *out without clearing it. A name that the stage has no token for cannot be a
// relationship of any prim, so the list is then left alone.
void BrimUsdWorld_relationship_paths(brimusd::Stage* stage, int32_t prim, const char* relationship,
                                     std::vector<std::string>* out) {
  const uint32_t name = relationship ? BrimUsdStage_find_token(stage, relationship) : 0;
  if (name == 0) return;
  const BrimUsdTarget* targets = nullptr;
  const uint64_t n = BrimUsdStage_relationship_targets(stage, prim, name, &targets);
  char buffer[kBrimUsdTargetTextLimit + 1];
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t length = BrimUsdStage_target_path(stage, &targets[i], buffer, sizeof buffer);
    // The length is capped as it may exceed the buffer, whose one extra character is for the
    // terminator.
    out->emplace_back(buffer, size_t(length < kBrimUsdTargetTextLimit ? length : kBrimUsdTargetTextLimit));
  }
}

}  // namespace brim
