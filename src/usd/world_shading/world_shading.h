// Shading of a world build: shader prims walked into graph-description
// networks, binding targets turned into material slots, and the binding
// search (purposes, direct and collection bindings, strength, ancestors
// and the crossing out of instance prototypes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usd/world/world.h"

namespace brim {

// --- shader networks -----------------------------------------------------------------

// One collected input of a source-asset shader.
struct BrimUsdSourceInput {
  std::string name;  // lower case, without "inputs:"
  std::vector<float> values;
  std::string text;
  bool asset = false;  // text is a resolved texture file
};

// What the texture-node maker needs of a source-asset translation.
struct BrimUsdTextureContext {
  std::string shader_path;
  BrimUsdShaderNetwork* network = nullptr;
  bool texture_transform = false;
  std::string transform_node;
  std::vector<BrimMtlxNodeDesc>* texture_nodes = nullptr;
};

// Networks stop growing at this many nodes.
inline constexpr uint64_t kBrimUsdNetworkNodeLimit = 4096;
// Relationship target texts are cut to this many characters.
inline constexpr uint64_t kBrimUsdTargetTextLimit = 1023;

// The prim's node index, adding the node with its inputs and outputs on the
// first visit; prims its properties connect to go onto the worklist.
uint64_t BrimUsdWorld_read_shader_network(BrimUsdWorldContext* context, BrimUsdShaderNetwork* network, int32_t prim,
                                          std::vector<int32_t>* worklist);
// Re-expresses a few tool-specific node ids as the nodes the graph
// description knows; inputs are renamed or dropped in place.
void BrimUsdWorld_read_texture_node(BrimUsdShaderNetwork* network, const char* id, BrimMtlxNodeDesc* node,
                                    std::vector<BrimMtlxInputDesc>* inputs);
// The authored value of an input attribute into the input's value fields.
bool BrimUsdWorld_read_input_value(BrimUsdWorldContext* context, BrimUsdShaderNetwork* network, int32_t prim,
                                   uint32_t property, BrimMtlxInputDesc* input);
// A "UsdUVTexture" node for an asset source input, appended to the
// context's texture nodes; null when the input is missing or no asset.
const char* BrimUsdWorld_add_uv_texture_node(BrimUsdTextureContext* texture, const std::string& suffix,
                                             const BrimUsdSourceInput* source, const char* color_space,
                                             bool normal_map);
// The target path texts of the prim's relationship, in target order.
void BrimUsdWorld_relationship_paths(brimusd::Stage* stage, int32_t prim, const char* relationship,
                                     std::vector<std::string>* out);

// --- material slots --------------------------------------------------------------------

// Fills the context's MaterialX reference table from the stage's foreign
// references whose resolved path holds ".mtlx" (any case); the first
// reference of a prim wins.
void BrimUsdWorld_read_mtlx_references(BrimUsdWorldContext* context);
int32_t BrimUsdWorld_material_index(BrimUsdWorldContext* context, const BrimUsdTarget* target);
int32_t BrimUsdWorld_mtlx_material_index(BrimUsdWorldContext* context, const std::string& document,
                                         const std::string& material);
std::string BrimUsdWorld_path_leaf(const std::string& text);

// --- material binding ------------------------------------------------------------------

int32_t BrimUsdWorld_bound_material(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain);
// The binding of one purpose; false when none applies.
bool BrimUsdWorld_find_binding(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain,
                               uint32_t relationship, const char* purpose, BrimUsdTarget* out);
bool BrimUsdWorld_collection_binding(BrimUsdWorldContext* context, int32_t walk_prim, const char* purpose,
                                     int32_t resolved_prim, const BrimUsdInstanceChain* chain, std::string* path,
                                     bool* stronger, BrimUsdTarget* out);
bool BrimUsdWorld_collection_includes(BrimUsdWorldContext* context, int32_t collection_prim,
                                      const std::string& collection, const std::string& path);
bool BrimUsdWorld_binding_is_stronger(BrimUsdWorldContext* context, int32_t prim, uint32_t relationship);
std::string BrimUsdWorld_instance_path(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain);
std::string BrimUsdWorld_prim_path_text(const BrimUsdWorldContext* context, int32_t prim);

}  // namespace brim
