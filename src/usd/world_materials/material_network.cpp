// A material's shader network (the prims reachable from its surface and
// displacement outputs) described as a MaterialX graph and resolved into a
// MaterialX material, with the texture-coordinate set the network reads.
#include <cstring>

#include "usd/world_materials/world_materials.h"

namespace brim {

namespace {

// Turns a material's outputs into a MaterialX graph description. The prims connected to the
// surface and displacement outputs seed a worklist, and reading each prim adds nodes to the
// network and further prims to the list. Once all nodes are known, output names are adjusted by
// node kind, the texture-coordinate set is looked up, and the description is handed to the
// MaterialX library. The description only points into the network and local strings, so these must
// outlive that call.
constexpr uint64_t kMtlxErrorBytes = 512;
// Connections through interface inputs are followed this deep (five steps).
constexpr uint32_t kInputTextDepth = 4;

std::string token_text(const brimusd::Stage* stage, uint32_t token) {
  // Token 0 and a token without text both give an empty string, so callers need no null check.
  const char* text = token ? BrimUsdStage_token_text(stage, token) : nullptr;
  return text ? text : "";
}

std::string port_name(const std::string& name) {
  // Strips one prefix at most: "inputs:file" becomes "file", and a name with neither prefix is
  // returned whole.
  for (const char* prefix : {"inputs:", "outputs:"}) {
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0) return name.substr(n);
  }
  return name;
}

bool starts_with(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Null matches nothing, not even another null, so an unset name cannot pair with an unset name.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The first connection of the material's output, when it names a prim.
bool output_target(BrimUsdWorldContext* context, int32_t material, uint32_t output, BrimUsdTarget* out) {
  if (output == 0) return false;
  const BrimUsdTarget* targets = nullptr;
  if (BrimUsdStage_attribute_connections(context->stage, material, output, &targets) == 0) return false;
  // A connection whose target is not a prim on the stage counts as no connection.
  if (targets[0].prim == -1) return false;
  *out = targets[0];
  return true;
}

}  // namespace

// A literal value wins. Otherwise the connection is followed to the named node, looking for an
// input with the same name as the connected output, and the search repeats from there. The depth
// limit also ends connections that form a loop, which then give an empty text.
std::string BrimUsdWorld_input_text(const BrimUsdShaderNetwork* network, const BrimMtlxInputDesc* input,
                                    uint32_t depth) {
  if (!input) return {};
  if (input->value) return input->value;
  if (!input->node || depth > kInputTextDepth) return {};
  for (size_t i = 0; i < network->nodes.size(); ++i) {
    const BrimMtlxNodeDesc& node = network->nodes[i];
    if (!same(node.name, input->node)) continue;
    for (uint64_t k = 0; k < node.input_count; ++k)
      if (same(node.inputs[k].name, input->output)) return BrimUsdWorld_input_text(network, &node.inputs[k], depth + 1);
  }
  return {};
}

// Nodes are tried in network order and the first non-empty name wins, so a network reading several
// sets reports just one.
std::string BrimUsdWorld_network_uv_set(const BrimUsdShaderNetwork* network) {
  for (const BrimMtlxNodeDesc& node : network->nodes) {
    // Prefix matches, so ids with a suffix after these names are accepted as well.
    if (!starts_with(node.id, "UsdPrimvarReader_float2") && !starts_with(node.id, "ND_geompropvalue_vector2"))
      continue;
    for (uint64_t k = 0; k < node.input_count; ++k) {
      const BrimMtlxInputDesc& in = node.inputs[k];
      if (!same(in.name, "varname") && !same(in.name, "geomprop")) continue;
      std::string text = BrimUsdWorld_input_text(network, &in, 0);
      if (!text.empty()) return text;
    }
  }
  return {};
}

MtlxMaterial* BrimUsdWorld_read_material_network(BrimUsdWorldContext* context, int32_t material, uint32_t surface,
                                                 uint32_t displacement, std::string* uv_set, std::string* error) {
  // Cleared up front so that early returns leave no old text behind.
  if (uv_set) uv_set->clear();
  if (error) error->clear();
  brimusd::Stage* stage = context->stage;
  BrimUsdTarget surface_target{};
  // A surface connection is required; without one the result is null and the error stays empty.
  // Displacement is optional.
  if (!output_target(context, material, surface, &surface_target)) return nullptr;

  BrimUsdShaderNetwork network;
  BrimUsdShaderNetwork_init(&network);
  std::vector<int32_t> worklist{surface_target.prim};
  // The joined strings are temporaries, so the pointers kept for the description come from the
  // network's string pool, and the network must live until the graph is built.
  const char* surface_node = BrimUsdStringPool_add(&network, BrimUsdWorld_prim_path_text(context, surface_target.prim));
  const char* surface_output = BrimUsdStringPool_add(&network, port_name(token_text(stage, surface_target.property)));
  const char* displacement_node = nullptr;
  const char* displacement_output = nullptr;
  BrimUsdTarget displacement_target{};
  if (output_target(context, material, displacement, &displacement_target)) {
    worklist.push_back(displacement_target.prim);
    displacement_node =
        BrimUsdStringPool_add(&network, BrimUsdWorld_prim_path_text(context, displacement_target.prim));
    displacement_output =
        BrimUsdStringPool_add(&network, port_name(token_text(stage, displacement_target.property)));
  }
  // Indexed because the call may append to the worklist, which would invalidate iterators. The
  // loop ends when no prims are left or the node limit is reached.
  for (size_t i = 0; i < worklist.size() && network.nodes.size() < kBrimUsdNetworkNodeLimit; ++i)
    (void)BrimUsdWorld_read_shader_network(context, &network, worklist[i], &worklist);

  // Runs after the whole network is read, since an input can name a node whose kind is recorded
  // later.
  if (!network.node_kinds.empty()) {
    auto rewrite = [&](const char* node, const char** output) {
      if (!node) return;
      auto kind = network.node_kinds.find(node);
      if (kind == network.node_kinds.end()) return;
      // A texture's "out" becomes "rgb" while its other outputs keep their names; a pass-through
      // node's output is "out" whatever was asked for.
      if (kind->second == kBrimUsdNodeKindTexture && same(*output, "out"))
        *output = BrimUsdStringPool_add(&network, "rgb");
      else if (kind->second == kBrimUsdNodeKindPassThrough)
        *output = BrimUsdStringPool_add(&network, "out");
    };
    for (std::vector<BrimMtlxInputDesc>& inputs : network.inputs)
      for (BrimMtlxInputDesc& in : inputs) rewrite(in.node, &in.output);
    for (std::vector<BrimMtlxOutputDesc>& outputs : network.outputs)
      for (BrimMtlxOutputDesc& out : outputs) rewrite(out.node, &out.output);
  }
  if (uv_set) *uv_set = BrimUsdWorld_network_uv_set(&network);

  // Kept in a local because desc.name borrows its characters until the material is built.
  const std::string name = token_text(stage, BrimUsdStage_prim_name(stage, material));
  BrimMtlxGraphDesc desc{};
  desc.name = name.c_str();
  desc.nodes = network.nodes.empty() ? nullptr : network.nodes.data();
  desc.node_count = network.nodes.size();
  desc.surface_node = surface_node;
  desc.surface_output = surface_output;
  desc.displacement_node = displacement_node;
  desc.displacement_output = displacement_output;
  desc.base_dir = context->root_folder.c_str();
  char buffer[kMtlxErrorBytes] = {};
  MtlxMaterial* out = Mtlx_material_from_graph_desc(&desc, buffer, sizeof buffer);
  // The library's message is passed on only on failure, so a non-null result comes with an empty
  // error.
  if (!out && error) *error = buffer;
  return out;
}

}  // namespace brim
