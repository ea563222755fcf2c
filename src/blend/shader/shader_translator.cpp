// The translator frame: node emission and naming, type conversion, the
// warning list and socket lookup.
#include <cstring>

#include "blend/shader/shader.h"

namespace brim_blend {

namespace {

// Every operation that needs a node goes through emit_value and emit_node, which append it to
// nodes and hand back a ShaderValue naming it; that value is then an input to later nodes. A type
// number from 1 to 4 is also the channel count, which the copies and loops here rely on. The
// socket and node lookups report a miss as -1 or null, which callers test before using the result.
const char* Type_name(int32_t type) {
  switch (type) {
    case 1: return "float";
    case 2: return "vector2";
    case 3: return "color3";
    case 4: return "color4";
    default: return "";
  }
}

}  // namespace

ShaderValue make_float(float v) {
  ShaderValue r;
  r.type = 1;
  r.value[0] = v;
  return r;
}

ShaderValue make_color3(float r, float g, float b) {
  ShaderValue v;
  v.type = 3;
  v.value[0] = r;
  v.value[1] = g;
  v.value[2] = b;
  return v;
}

// The separators keep paths distinct: tree 1, node 23 gives "1:23/", while tree 12, node 3 gives
// "12:3/".
std::string TreePath_key(const TreePath& path) {
  std::string key;
  key.reserve(path.size() * 8);
  for (const TreePathEntry& e : path) {
    key += std::to_string(e.tree);
    key += ':';
    key += std::to_string(e.group_node);
    key += '/';
  }
  return key;
}

BlendShaderTranslator::BlendShaderTranslator(const BlendScene* blend_scene, const ImagePathContext* image_context)
    : blend(blend_scene), images(image_context) {}

// Returns a reference to the last element of nodes, to be used before another node is added;
// emit_value copies the name out at once.
EmittedNode& BlendShaderTranslator::emit_node(const char* category, int32_t type, const ShaderInputs& values,
                                              const ShaderStrings& strings, const char* type_override) {
  EmittedNode n;
  n.name = "b" + std::to_string(next_node_id++);
  n.category = category;
  n.type = (type_override && type_override[0]) ? type_override : Type_name(type);
  n.inputs.reserve(values.size() + strings.size());
  for (const auto& [name, v] : values) {
    // A value without a type is left out, so the node has no such input.
    if (v.type <= 0) continue;
    EmittedInput in;
    in.name = name;
    if (v.is_constant) {
      in.type = Type_name(v.type);
      // The type doubles as the number of floats to copy: a color3 copies three.
      in.values.assign(v.value, v.value + v.type);
    } else {
      in.node = v.node;
      in.output = v.output;
    }
    n.inputs.push_back(std::move(in));
  }
  for (const auto& [name, text] : strings) {
    EmittedInput in;
    in.name = name;
    in.type = std::strcmp(name, "file") == 0 ? "filename" : "string";
    in.value = text;
    n.inputs.push_back(std::move(in));
  }
  nodes.push_back(std::move(n));
  return nodes.back();
}

ShaderValue BlendShaderTranslator::emit_value(const char* category, int32_t type, const ShaderInputs& values,
                                              const ShaderStrings& strings, const char* type_override) {
  ShaderValue r;
  r.type = type;
  r.is_constant = false;
  r.node = emit_node(category, type, values, strings, type_override).name;
  return r;
}

// Changes the channel count, folding constants and emitting a node otherwise. Narrowing to a float
// takes the first channel, not a brightness; adapt_to does the weighted forms.
ShaderValue BlendShaderTranslator::convert_to(const ShaderValue& v, int32_t type) {
  if (v.type == 0 || v.type == type) return v;
  if (v.is_constant) {
    ShaderValue r;
    r.type = type;
    for (int32_t i = 0; i < type && i < 4; ++i) {
      // A float fills every channel, alpha included: 0.5 becomes (0.5, 0.5, 0.5, 0.5). Wider
      // values keep their channels and gain 0, or 1 for alpha, so (0.2, 0.4) becomes (0.2, 0.4,
      // 0).
      if (v.type == 1) r.value[i] = v.value[0];
      else if (i < v.type) r.value[i] = v.value[i];
      else r.value[i] = i == 3 ? 1.0f : 0.0f;
    }
    return r;
  }
  if (v.type == 1) return emit_value("convert", type, {{"in", v}});
  // Must come before the swizzle test, which handles only results of two or three channels.
  if (type == 1) return emit_value("extract", 1, {{"in", v}, {"index", make_float(0)}});
  if (v.type > type) return emit_value("swizzle", type, {{"in", v}}, {{"channels", type == 2 ? "xy" : "xyz"}});
  return emit_value("convert", type, {{"in", v}});
}

void BlendShaderTranslator::warn(std::string_view text) {
  // A text already in the list is not added again, so repeated evaluations of a node do not repeat
  // its warning.
  if (warnings.find(text) != std::string::npos) return;
  warnings.append(text);
  warnings.push_back('\n');
}

int32_t BlendShaderTranslator::find_socket(const std::vector<BlendSocket>& sockets, SocketNames names,
                                           bool include_unavailable) {
  // Names are the outer loop, so an earlier name beats an earlier socket: looking for A then B in
  // sockets [B, A] returns 1. The index counts skipped sockets too.
  for (const char* name : names) {
    for (size_t i = 0; i < sockets.size(); ++i) {
      const BlendSocket& s = sockets[i];
      if (!include_unavailable && s.unavailable) continue;
      if (s.identifier == name || s.name == name) return static_cast<int32_t>(i);
    }
  }
  return -1;
}

bool BlendShaderTranslator::input_linked(const TreePath& path, int32_t node, SocketNames names) {
  const BlendNode* n = node_at(path, node);
  if (!n) return false;
  const int32_t s = find_socket(n->inputs, names, false);
  // node_at has already rejected an empty path, so back() is valid here.
  return s >= 0 && find_input_link(path.back().tree, node, s) >= 0;
}

ShaderValue BlendShaderTranslator::evaluate_input_named(const TreePath& path, int32_t node, SocketNames names,
                                                        int32_t type) {
  return evaluate_input(path, node, names, type);
}

// The last path entry names the tree that holds the node. Negative indices are rejected before the
// casts to size_t, which would turn them into huge numbers.
const BlendNode* BlendShaderTranslator::node_at(const TreePath& path, int32_t node) const {
  if (path.empty() || !blend) return nullptr;
  const int32_t tree = path.back().tree;
  if (tree < 0 || static_cast<size_t>(tree) >= blend->node_trees.size()) return nullptr;
  const auto& list = blend->node_trees[tree].nodes;
  if (node < 0 || static_cast<size_t>(node) >= list.size()) return nullptr;
  return &list[node];
}

}  // namespace brim_blend
