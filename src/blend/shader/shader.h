// Turns a Blender shader node tree into a flat MaterialX node list. A
// BlendShaderTranslator works on one material on one thread and only reads
// the shared BlendScene. Nothing fails here: anything without a translation
// gives the none value (or a fixed constant) and one warning per material.
// Constant operands are folded, so only values that vary at run time turn
// into nodes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blend/records/blend_scene.h"

namespace brim_blend {

// `type` counts channels: 0 none, 1 float, 2 vector2, 3 color3, 4 color4.
// Three channels mean "color3"; a "vector3" node keeps type 3 and names its
// type through an override.
struct ShaderValue {
  int32_t type = 0;
  bool is_constant = true;
  float value[4] = {0, 0, 0, 0};  // channels at or beyond `type` are 0
  std::string node;               // producing node; empty for a constant
  std::string output;             // empty: the node's default output
};

struct EmittedInput {
  std::string name;
  std::string type;  // literal type name; empty for a connection
  std::string value;  // text of a "string" or "filename" literal
  std::string node;
  std::string output;
  std::string colorspace;
  std::vector<float> values;  // numeric literal channels
};

struct EmittedNode {
  std::string name;
  std::string category;
  std::string type;
  std::vector<EmittedInput> inputs;
};

struct TreePathEntry {
  int32_t tree = -1;
  int32_t group_node = -1;  // in the previous entry's tree; -1 first
  // The translator's number for the path up to this entry; -1 until the
  // translator gives one (paths built by callers need not set it).
  int32_t path_id = -1;
};
using TreePath = std::vector<TreePathEntry>;

// "7:-1/9:4/" for the root tree 7 entered into group node 4 of tree 9.
std::string TreePath_key(const TreePath& path);

ShaderValue make_float(float v);
ShaderValue make_color3(float r, float g, float b);

// The image-path context of the image texture translation
// (blend/shader_image); the translator only borrows it.
struct ImagePathContext;
// A translated shader node (blend/shader_surface).
struct SurfaceResult;

inline constexpr int32_t kShaderMaxDepth = 512;       // nested output evaluations
inline constexpr size_t kShaderMaxGroupPath = 16;     // group levels below the material
// Completed output evaluations one material may make; group instances
// multiply tree paths, so a crafted file could otherwise run for ages.
inline constexpr uint64_t kShaderEvaluationBudget = 1048576;
inline constexpr const char* kShaderCycleWarning = "node graph cycle or excessive depth";

// An output evaluation: (path number, node, output). Equal triples share a
// cache entry; the path number stands for the whole tree path.
struct ShaderOutputKey {
  int32_t path = 0, node = 0, output = 0;
  bool operator==(const ShaderOutputKey&) const = default;
};
struct ShaderOutputKeyHash {
  size_t operator()(const ShaderOutputKey& k) const {
    uint64_t h = (uint64_t{static_cast<uint32_t>(k.path)} << 32 | static_cast<uint32_t>(k.node)) * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 31) ^ (static_cast<uint64_t>(static_cast<uint32_t>(k.output)) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Output evaluations by key, open addressing over one slot array: each slot
// holds a key and the state of its evaluation (an index into `values`, or
// kPending while it is under way). A material makes up to a million of
// them, so the table stays flat rather than a node per entry.
class ShaderOutputTable {
 public:
  static constexpr int32_t kAbsent = -1, kPending = -2;
  // The state stored for the key, kAbsent when none.
  int32_t state(const ShaderOutputKey& key) const;
  void mark_pending(const ShaderOutputKey& key);
  // Stores the finished value of a key (pending or absent before).
  void store(const ShaderOutputKey& key, const ShaderValue& value);
  const ShaderValue& value(int32_t index) const { return values_[index]; }
  size_t size() const { return values_.size(); }

 private:
  struct Slot {
    ShaderOutputKey key;
    int32_t state = kAbsent;
  };
  Slot* slot_for(const ShaderOutputKey& key);
  const Slot* find(const ShaderOutputKey& key) const;
  std::vector<Slot> slots_;
  std::vector<ShaderValue> values_;
  size_t used_ = 0;
};

using ShaderInputs = std::vector<std::pair<const char*, ShaderValue>>;
using ShaderStrings = std::vector<std::pair<const char*, std::string>>;
using SocketNames = std::initializer_list<const char*>;

class BlendShaderTranslator {
 public:
  BlendShaderTranslator(const BlendScene* blend, const ImagePathContext* images);

  const BlendScene* blend;
  const ImagePathContext* images;
  std::vector<EmittedNode> nodes;
  ShaderOutputTable socket_cache;
  std::string warnings;
  std::unordered_set<std::string> uv_maps;
  std::unordered_map<int32_t, std::unordered_map<uint64_t, int32_t>> link_index;
  int32_t next_node_id = 0;
  int32_t unsupported_count = 0;
  int32_t depth = 0;
  // The evaluations under way, innermost last (the table marks them too).
  std::vector<ShaderOutputKey> in_progress;
  // Path numbers: a root path is its tree's index; a path entered through a
  // group gets the next number after the scene's trees, once per
  // (enclosing path, group tree, group node).
  std::unordered_map<ShaderOutputKey, int32_t, ShaderOutputKeyHash> path_ids;
  uint64_t evaluations = 0;  // completed output evaluations, against the budget
  // Frame addresses of the output evaluation at depth 1 and at the deepest
  // allowed depth, kept so that the stack one level takes can be checked.
  uintptr_t stack_at_first = 0, stack_at_limit = 0;

  // ---- frame
  // Appends a node named "b<next_node_id>"; none inputs are left out, a
  // string input named "file" is a "filename". Returns the new node; the
  // reference lives until the next emission.
  EmittedNode& emit_node(const char* category, int32_t type, const ShaderInputs& values,
                         const ShaderStrings& strings = {}, const char* type_override = nullptr);
  // emit_node's result as a value of the type code.
  ShaderValue emit_value(const char* category, int32_t type, const ShaderInputs& values,
                         const ShaderStrings& strings = {}, const char* type_override = nullptr);
  ShaderValue convert_to(const ShaderValue& v, int32_t type);
  // Appends the text and a line feed unless the warnings already contain it.
  void warn(std::string_view text);
  // The first candidate that names a socket (identifier or name) wins; -1.
  static int32_t find_socket(const std::vector<BlendSocket>& sockets, SocketNames names, bool include_unavailable);
  bool input_linked(const TreePath& path, int32_t node, SocketNames names);
  ShaderValue evaluate_input_named(const TreePath& path, int32_t node, SocketNames names, int32_t type);

  // ---- value operations, folding constants
  ShaderValue emit_binary(const char* op, const ShaderValue& a, const ShaderValue& b, int32_t type);
  ShaderValue emit_unary(const char* op, const ShaderValue& v);
  ShaderValue emit_mix(const ShaderValue& bg, const ShaderValue& fg, const ShaderValue& mix, int32_t type);
  ShaderValue clamp01(const ShaderValue& v);
  ShaderValue average_to_float(const ShaderValue& v);
  ShaderValue luminance(const ShaderValue& v);
  ShaderValue adapt_to(const ShaderValue& v, int32_t source_socket_type, int32_t type);
  ShaderValue extract_channel(const ShaderValue& v, int32_t index);

  // ---- evaluation and dispatch
  int32_t find_input_link(int32_t tree, int32_t node, int32_t socket);
  ShaderValue evaluate_input(const TreePath& path, int32_t node, SocketNames names, int32_t type);
  ShaderValue evaluate_input_socket(const TreePath& path, int32_t node, int32_t socket, int32_t type);
  ShaderValue socket_default_value(const BlendSocket& socket, int32_t type);
  ShaderValue evaluate_output(const TreePath& path, int32_t node, int32_t output);
  ShaderValue translate_node_output(const TreePath& path, int32_t node, int32_t output);
  ShaderValue evaluate_group_output(const TreePath& path, int32_t node, int32_t output);
  ShaderValue evaluate_group_input(const TreePath& path, int32_t node, int32_t output);

  // ---- node families
  ShaderValue translate_math(const TreePath& path, int32_t node);
  ShaderValue translate_mix_blend(int32_t mode, const ShaderValue& a, const ShaderValue& b, int32_t type);
  ShaderValue translate_color_ramp(const TreePath& path, int32_t node, int32_t output);
  ShaderValue translate_mapping(const TreePath& path, int32_t node);
  // One "image" node per image texture node and tree path, whichever of its
  // outputs are asked for (blend/shader_image).
  ShaderValue translate_image_texture(const TreePath& path, int32_t node, int32_t output);
  // The file path of the scene's image number `image`; empty when out of
  // range or unknown.
  std::string image_file_path(int32_t image);
  // "b<next_node_id>", numbered as emit_node numbers, for nodes built by hand.
  std::string next_node_name();

  // ---- surfaces (blend/shader_surface)
  // The surface of the shader node linked into the socket; invalid when
  // the socket is unlinked.
  SurfaceResult surface_from_input(const TreePath& path, int32_t node, int32_t socket);
  SurfaceResult translate_surface(const TreePath& path, int32_t node, int32_t output);
  // The Principled BSDF and the Mix and Add shaders.
  SurfaceResult translate_principled(const TreePath& path, int32_t node);
  SurfaceResult translate_shader_mix(const TreePath& path, int32_t node, bool add);
  // A mix with one empty side: the factor (or 1 - factor) scales the
  // surface's opacity.
  SurfaceResult opacity_from_factor(SurfaceResult result, const ShaderValue& factor);
  SurfaceResult opacity_from_inverse_factor(SurfaceResult result, const ShaderValue& factor);

  // The translator's number for the whole path (see path_ids).
  int32_t path_id(const TreePath& path);
  // path with the group entry (tree, group_node) appended and numbered.
  TreePath enter_group(const TreePath& path, int32_t tree, int32_t group_node);

  // The node `node` of the path's current tree, or null.
  const BlendNode* node_at(const TreePath& path, int32_t node) const;

 private:
  // Node families the dispatch hands off; each its own frame so that one
  // level of the evaluation recursion stays small.
  ShaderValue translate_mix_node(const TreePath& path, int32_t node, const BlendNode& n);
  ShaderValue translate_misc_node(const TreePath& path, int32_t node, const BlendNode& n, int32_t output);
  ShaderValue translate_vector_node(const TreePath& path, int32_t node, const BlendNode& n);
  ShaderValue translate_other_node(const BlendNode& n, int32_t output);
};

}  // namespace brim_blend
