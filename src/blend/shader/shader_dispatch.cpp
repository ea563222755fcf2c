// Lazy evaluation of a node tree from its consumers backwards: link lookup,
// stored socket values, memoised output evaluation with its cycle, depth
// and budget guards, node groups, and the dispatch by node type name.
//
// Input and output evaluation recurse into each other once per nested
// node, up to kShaderMaxDepth levels on a pool worker's stack, so the
// frames on that path stay small: every node family sits in a function of
// its own that is never inlined into the dispatch.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "blend/shader/shader.h"

#if defined(__GNUC__)
#define BRIM_SHADER_NOINLINE __attribute__((noinline))
#else
#define BRIM_SHADER_NOINLINE
#endif

namespace brim_blend {

namespace {

constexpr uint32_t kLinkMuted = 8;
constexpr uint32_t kNodeActiveOutput = 0x40;
// Socket type codes as stored in the scene. They are not the channel counts of ShaderValue::type:
// a colour socket is 2 here, while a color3 value is type 3.
constexpr int32_t kSocketShader = 3;
constexpr int32_t kSocketColor = 2;
constexpr int32_t kSocketVector = 1;

// Families the dispatch tells apart. Several type names can share one kind, so a handler that
// needs the difference compares idname again, as the mix and separate branches do.
enum class NodeKind : uint8_t {
  Group, GroupInput, TexImage, UVMap, TexCoord, Mapping, RGB, Value, Math, Invert, Mix, ColorRamp,
  Separate, Combine, Gamma, BrightContrast, HueSaturation, NormalMap, Bump, VectorMath, Attribute,
  Fresnel, AmbientOcclusion, Curve, Other
};

// Maps a type name to its family; an unlisted name gives Other, which ends in a warning or a
// placeholder. The table is built once and then only read, so translators on different threads can
// share it. Its keys view string literals, which live as long as the program.
NodeKind Kind_of(const std::string& idname) {
  static const std::unordered_map<std::string_view, NodeKind> table = {
      {"ShaderNodeGroup", NodeKind::Group}, {"NodeCustomGroup", NodeKind::Group},
      {"NodeGroupInput", NodeKind::GroupInput}, {"ShaderNodeTexImage", NodeKind::TexImage},
      {"ShaderNodeUVMap", NodeKind::UVMap}, {"ShaderNodeTexCoord", NodeKind::TexCoord},
      {"ShaderNodeMapping", NodeKind::Mapping}, {"ShaderNodeRGB", NodeKind::RGB},
      {"ShaderNodeValue", NodeKind::Value}, {"ShaderNodeMath", NodeKind::Math},
      {"ShaderNodeInvert", NodeKind::Invert}, {"ShaderNodeMixRGB", NodeKind::Mix},
      {"ShaderNodeMix", NodeKind::Mix}, {"ShaderNodeValToRGB", NodeKind::ColorRamp},
      {"ShaderNodeSeparateColor", NodeKind::Separate}, {"ShaderNodeSeparateRGB", NodeKind::Separate},
      {"ShaderNodeSeparateXYZ", NodeKind::Separate}, {"ShaderNodeCombineColor", NodeKind::Combine},
      {"ShaderNodeCombineRGB", NodeKind::Combine}, {"ShaderNodeCombineXYZ", NodeKind::Combine},
      {"ShaderNodeGamma", NodeKind::Gamma}, {"ShaderNodeBrightContrast", NodeKind::BrightContrast},
      {"ShaderNodeHueSaturation", NodeKind::HueSaturation}, {"ShaderNodeNormalMap", NodeKind::NormalMap},
      {"ShaderNodeBump", NodeKind::Bump}, {"ShaderNodeVectorMath", NodeKind::VectorMath},
      {"ShaderNodeAttribute", NodeKind::Attribute}, {"ShaderNodeVertexColor", NodeKind::Attribute},
      {"ShaderNodeFresnel", NodeKind::Fresnel}, {"ShaderNodeLayerWeight", NodeKind::Fresnel},
      {"ShaderNodeAmbientOcclusion", NodeKind::AmbientOcclusion}, {"ShaderNodeRGBCurve", NodeKind::Curve},
      {"ShaderNodeVectorCurve", NodeKind::Curve}, {"ShaderNodeFloatCurve", NodeKind::Curve},
  };
  const auto it = table.find(idname);
  return it == table.end() ? NodeKind::Other : it->second;
}

// Packs both indices into one key: node 2, socket 1 gives 0x200000001. The casts through uint32_t
// keep a negative socket from sign-extending over the node bits.
uint64_t Link_key(int32_t node, int32_t socket) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(node)) << 32) | static_cast<uint32_t>(socket);
}

}  // namespace

// Gives the index of the link that feeds an input socket, within the tree's own link list, or -1
// when there is none. The first query for a tree indexes all its links, so later queries cost one
// hash lookup instead of a scan.
int32_t BlendShaderTranslator::find_input_link(int32_t tree, int32_t node, int32_t socket) {
  if (!blend || tree < 0 || static_cast<size_t>(tree) >= blend->node_trees.size()) return -1;
  auto& map = link_index[tree];
  if (map.empty()) {
    const auto& links = blend->node_trees[tree].links;
    map.reserve(links.size() + 1);
    for (size_t i = 0; i < links.size(); ++i) {
      const BlendLink& l = links[i];
      // A muted link is left out of the index, so its target socket reads as unlinked and falls
      // back to its stored value.
      if (l.flag & kLinkMuted) continue;
      // When several links enter the same socket, the last one in the list wins.
      map[Link_key(l.to_node, l.to_socket)] = static_cast<int32_t>(i);
    }
    // The key is that of node -1, socket -1, so it cannot clash with a real socket, and looking it
    // up still answers "no link".
    map[~uint64_t{0}] = -1;  // built, even for a tree without links
  }
  const auto it = map.find(Link_key(node, socket));
  return it == map.end() ? -1 : it->second;
}

// Turns the value stored on a socket into a constant. A `type` of 0 or less keeps the socket's own
// width; otherwise the value is brought to the requested width. A socket without stored channels
// counts as float 0.
ShaderValue BlendShaderTranslator::socket_default_value(const BlendSocket& socket, int32_t type) {
  ShaderValue v = make_float(0);
  if (socket.default_count > 0) {
    // The socket type bounds the channels taken, which also keeps the copy within the four floats
    // of ShaderValue. A vector socket that stores 4 channels yields 3.
    const uint32_t cap = socket.type == kSocketColor ? 4 : (socket.type == kSocketVector ? 3 : 1);
    const uint32_t n = socket.default_count < cap ? socket.default_count : cap;
    v.type = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) v.value[i] = socket.default_value[i];
  }
  if (type <= 0 || type == v.type) return v;
  // Narrowing to one channel depends on meaning: a colour is weighted by luminance, while a vector
  // is averaged, so (0, 0.3, 0.6) becomes 0.3.
  if (type == 1) return socket.type == kSocketColor ? luminance(v) : average_to_float(v);
  return convert_to(v, type);
}

// Looks the socket up by name among the available ones and evaluates it. No matching socket gives
// the none value, which differs from an unlinked socket: that one gives its stored constant.
ShaderValue BlendShaderTranslator::evaluate_input(const TreePath& path, int32_t node, SocketNames names,
                                                  int32_t type) {
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  const int32_t s = find_socket(n->inputs, names, false);
  if (s < 0) return {};
  return evaluate_input_socket(path, node, s, type);
}

// Gives the value of an input by index: the linked output if there is one, else the stored
// constant. This is the half of the recursion that follows links; evaluate_output is the half that
// caches and guards. A `type` of 0 asks for the value in its natural width.
ShaderValue BlendShaderTranslator::evaluate_input_socket(const TreePath& path, int32_t node, int32_t socket,
                                                         int32_t type) {
  const BlendNode* n = node_at(path, node);
  if (!n || socket < 0 || static_cast<size_t>(socket) >= n->inputs.size()) return {};
  const int32_t tree = path.back().tree;
  const int32_t link = find_input_link(tree, node, socket);
  if (link < 0) return socket_default_value(n->inputs[socket], type);
  const BlendLink& l = blend->node_trees[tree].links[link];
  const BlendNode* source = node_at(path, l.from_node);
  // The declared type of the source socket goes along to adapt_to, because the channel count alone
  // cannot tell a colour from a vector. It stays 0 when the source socket cannot be found.
  int32_t source_type = 0;
  if (source && l.from_socket >= 0 && static_cast<size_t>(l.from_socket) < source->outputs.size())
    source_type = source->outputs[l.from_socket].type;
  const ShaderValue upstream = evaluate_output(path, l.from_node, l.from_socket);
  // An upstream node without a usable value, be it untranslated or cut off by a guard, leaves this
  // input as if it were unlinked.
  if (upstream.type == 0) return socket_default_value(n->inputs[socket], type);
  return adapt_to(upstream, source_type, type);
}

// Numbers a whole tree path so that cache keys stay three integers. In a scene of 10 trees a root
// path in tree 7 is number 7; the first group entered gets 10, the next new one 11. The same
// enclosing path, tree and group node give the same number again, while two instances of one group
// get different ones. An empty path gives -1.
int32_t BlendShaderTranslator::path_id(const TreePath& path) {
  if (path.empty()) return -1;
  if (path.back().path_id >= 0) return path.back().path_id;
  // Resume from the deepest entry that already has its number.
  size_t from = path.size() - 1;
  while (from > 0 && path[from].path_id < 0) --from;
  // Either the root, whose number is its tree index, or the number already held by the deepest
  // numbered entry; the loop then covers just the entries after it.
  int32_t id = from == 0 && path[0].path_id < 0 ? path[0].tree : path[from].path_id;
  for (size_t i = from + 1; i < path.size(); ++i) {
    const ShaderOutputKey k{id, path[i].tree, path[i].group_node};
    const auto it = path_ids.find(k);
    if (it != path_ids.end()) {
      id = it->second;
    } else {
      // Numbers start past the tree indices so that no group path can equal a root path. The map's
      // size must be read before the insertion, or the sequence would skip a number.
      const int32_t fresh = static_cast<int32_t>((blend ? blend->node_trees.size() : 0) + path_ids.size());
      path_ids.emplace(k, fresh);
      id = fresh;
    }
  }
  return id;
}

TreePath BlendShaderTranslator::enter_group(const TreePath& path, int32_t tree, int32_t group_node) {
  TreePath inner;
  inner.reserve(path.size() + 1);
  inner = path;
  // Pushed without a number so that path_id works it out from the enclosing entries; storing the
  // result makes later lookups on this path immediate.
  inner.push_back({tree, group_node, -1});
  inner.back().path_id = path_id(inner);
  return inner;
}

// Memoised evaluation of one output. Finished values are served before the budget is looked at, so
// they remain available once it is spent. A key found pending means the node depends on itself.
// Both that case and a spent budget give the none value, and the consumer then uses its stored
// constant.
ShaderValue BlendShaderTranslator::evaluate_output(const TreePath& path, int32_t node, int32_t output) {
  const ShaderOutputKey key{path_id(path), node, output};
  const int32_t state = socket_cache.state(key);
  if (state >= 0) return socket_cache.value(state);
  if (state == ShaderOutputTable::kPending || evaluations >= kShaderEvaluationBudget) {
    warn(kShaderCycleWarning);
    return {};
  }
  // Nothing is stored for the key that is refused here, so a later request reaching it at a
  // smaller depth can still evaluate it. The counter is put back because this level never ran.
  if (++depth > kShaderMaxDepth) {
    warn(kShaderCycleWarning);
    --depth;
    return {};
  }
  if (depth == 1 || depth == kShaderMaxDepth) {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    (depth == 1 ? stack_at_first : stack_at_limit) = here;
  }
  // Must precede the translation: a cycle is recognised by meeting this mark again further down.
  // Without it a loop would recurse until the depth limit.
  socket_cache.mark_pending(key);
  in_progress.push_back(key);
  ShaderValue v = translate_node_output(path, node, output);
  in_progress.pop_back();
  --depth;
  // Counted on completion, so evaluations already under way when the budget runs out still finish
  // and are stored.
  ++evaluations;
  // Replaces the pending mark. Skipping it would make the next request for this output look like a
  // cycle.
  socket_cache.store(key, v);
  return v;
}

// Evaluates an output of a group node by stepping into the group's tree and reading the matching
// input of its output node. The value keeps its natural width, since conversion belongs to the
// consumer outside.
ShaderValue BlendShaderTranslator::evaluate_group_output(const TreePath& path, int32_t node, int32_t output) {
  const BlendNode* n = node_at(path, node);
  if (!n || n->group < 0 || static_cast<size_t>(n->group) >= blend->node_trees.size()) return {};
  // A path of 16 entries may still enter one more group, giving 17: the material's tree and 16
  // group levels. This also stops a group that contains itself.
  if (output < 0 || static_cast<size_t>(output) >= n->outputs.size() || path.size() > kShaderMaxGroupPath) return {};
  const BlendNodeTree& tree = blend->node_trees[n->group];
  int32_t out_node = -1;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const BlendNode& g = tree.nodes[i];
    if (g.idname != "NodeGroupOutput") continue;
    // The first output node serves as a fallback; one flagged active replaces it, and among
    // several flagged ones the last wins.
    if (out_node < 0 || (g.flag & kNodeActiveOutput)) out_node = static_cast<int32_t>(i);
  }
  if (out_node < 0) return {};
  const BlendNode& go = tree.nodes[out_node];
  const std::string& id = n->outputs[output].identifier;
  int32_t socket = -1;
  for (size_t i = 0; i < go.inputs.size(); ++i)
    if (go.inputs[i].identifier == id) socket = static_cast<int32_t>(i);
  // Without a matching identifier the sockets are paired by position, as long as the output node
  // has that many inputs.
  if (socket < 0 && static_cast<size_t>(output) < go.inputs.size()) socket = output;
  if (socket < 0) return {};
  // The node index recorded here is what evaluate_group_input uses to get back to this very
  // instance.
  const TreePath inner = enter_group(path, n->group, node);
  return evaluate_input_socket(inner, out_node, socket, 0);
}

// The way back out: a group input node takes its value from the input of the enclosing group node
// that has the same identifier. Here there is no pairing by position, so an unmatched socket gives
// the none value. A root path has one entry and no enclosing group, hence the size check.
ShaderValue BlendShaderTranslator::evaluate_group_input(const TreePath& path, int32_t node, int32_t output) {
  const BlendNode* n = node_at(path, node);
  if (!n || path.size() < 2 || output < 0 || static_cast<size_t>(output) >= n->outputs.size()) return {};
  // The input belongs to the tree around the group, so the last entry is dropped. The remaining
  // entries keep their numbers, and the evaluation shares cache entries with the outer tree.
  TreePath outer(path.begin(), path.end() - 1);
  const int32_t group_node = path.back().group_node;
  const BlendNode* g = node_at(outer, group_node);
  if (!g) return {};
  const std::string& id = n->outputs[output].identifier;
  for (size_t i = 0; i < g->inputs.size(); ++i)
    if (g->inputs[i].identifier == id) return evaluate_input_socket(outer, group_node, static_cast<int32_t>(i), 0);
  return {};
}

// Chooses the translation for one output; called from evaluate_output, which does the caching and
// guarding. Muting is tested first, so it applies to group and reroute nodes as well.
ShaderValue BlendShaderTranslator::translate_node_output(const TreePath& path, int32_t node, int32_t output) {
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  const bool has_output = output >= 0 && static_cast<size_t>(output) < n->outputs.size();
  if (n->muted) {
    if (!has_output) return {};
    const int32_t want = n->outputs[output].type;
    // A muted node passes on its first input of the same socket type as the output, linked or not.
    // With no such input the result is none.
    for (size_t i = 0; i < n->inputs.size(); ++i)
      if (n->inputs[i].type == want) return evaluate_input_socket(path, node, static_cast<int32_t>(i), 0);
    return {};
  }
  if (n->idname == "NodeReroute") return n->inputs.empty() ? ShaderValue{} : evaluate_input_socket(path, node, 0, 0);
  switch (Kind_of(n->idname)) {
    case NodeKind::Group: return evaluate_group_output(path, node, output);
    case NodeKind::GroupInput: return evaluate_group_input(path, node, output);
    case NodeKind::TexImage: return translate_image_texture(path, node, output);
    case NodeKind::Mapping: return translate_mapping(path, node);
    case NodeKind::Math: return translate_math(path, node);
    case NodeKind::Mix: return translate_mix_node(path, node, *n);
    case NodeKind::ColorRamp: return translate_color_ramp(path, node, output);
    case NodeKind::Bump:
    case NodeKind::VectorMath:
    case NodeKind::NormalMap:
    case NodeKind::HueSaturation:
    case NodeKind::BrightContrast: return translate_vector_node(path, node, *n);
    case NodeKind::Other: return translate_other_node(*n, output);
    default: return translate_misc_node(path, node, *n, output);
  }
}

// Last resort for type names outside the table. The counter rises for each output evaluated, while
// a repeated warning text is dropped, so the two need not agree.
BRIM_SHADER_NOINLINE ShaderValue BlendShaderTranslator::translate_other_node(const BlendNode& n, int32_t output) {
  const bool has_output = output >= 0 && static_cast<size_t>(output) < n.outputs.size();
  // The image texture and texture coordinate names share this prefix, but the table gives them
  // kinds of their own, so they do not arrive here.
  if (n.idname.rfind("ShaderNodeTex", 0) == 0) {
    warn("procedural texture '" + n.idname + "' not supported (mid grey)");
    ++unsupported_count;
    return make_color3(0.5f, 0.5f, 0.5f);
  }
  // A shader output carries no colour or number, so it yields none without a warning or a count.
  if (has_output && n.outputs[output].type == kSocketShader) return {};
  warn("node '" + n.idname + "' unsupported (default value)");
  ++unsupported_count;
  return has_output ? socket_default_value(n.outputs[output], 0) : ShaderValue{};
}

// Handles both mix nodes, which differ in socket names and clamping. MixRGB clamps its factor
// unconditionally and its result on bit 0 of custom2; the newer node has separate settings for the
// two.
BRIM_SHADER_NOINLINE ShaderValue BlendShaderTranslator::translate_mix_node(const TreePath& path, int32_t node,
                                                                        const BlendNode& n) {
  if (n.idname == "ShaderNodeMixRGB") {
    const ShaderValue fac = clamp01(evaluate_input(path, node, {"Fac"}, 1));
    const ShaderValue c1 = evaluate_input(path, node, {"Color1"}, 3);
    const ShaderValue c2 = evaluate_input(path, node, {"Color2"}, 3);
    const ShaderValue r = emit_mix(c1, translate_mix_blend(n.custom1, c1, c2, 3), fac, 3);
    return (n.custom2 & 1) ? clamp01(r) : r;
  }
  // A negative data type is treated as 2, the colour variant. Type 0 works on one channel, the
  // others on three.
  const int32_t d = n.mix_data_type < 0 ? 2 : n.mix_data_type;
  const int32_t width = d == 0 ? 1 : 3;
  // A per-channel factor is read just for vector data in mode 1; in the other cases one float
  // drives all channels.
  ShaderValue fac = (d == 1 && n.mix_factor_mode == 1) ? evaluate_input(path, node, {"Factor_Vector"}, 3)
                                                       : evaluate_input(path, node, {"Factor_Float", "Factor"}, 1);
  const char* a_name = d == 0 ? "A_Float" : (d == 1 ? "A_Vector" : "A_Color");
  const char* b_name = d == 0 ? "B_Float" : (d == 1 ? "B_Vector" : "B_Color");
  const ShaderValue a = evaluate_input(path, node, {a_name}, width);
  const ShaderValue b = evaluate_input(path, node, {b_name}, width);
  if (n.mix_clamp_factor != 0) fac = clamp01(fac);
  // A three-channel factor must keep its width here, or the per-channel mix would collapse to a
  // single weight.
  if (fac.type != 3) fac = convert_to(fac, 1);
  // Blend modes belong to colour data; float and vector data use mode 0 whatever the node stores.
  // The result clamp below is limited to colour in the same way.
  const int32_t blend_mode = d == 2 ? n.mix_blend_type : 0;
  const ShaderValue r = emit_mix(a, translate_mix_blend(blend_mode, a, b, width), fac, width);
  return (n.mix_clamp_result != 0 && d == 2) ? clamp01(r) : r;
}

BRIM_SHADER_NOINLINE ShaderValue BlendShaderTranslator::translate_misc_node(const TreePath& path, int32_t node,
                                                                         const BlendNode& n, int32_t output) {
  const bool has_output = output >= 0 && static_cast<size_t>(output) < n.outputs.size();
  switch (Kind_of(n.idname)) {
    case NodeKind::UVMap:
      // The emitted texcoord node does not carry the map's name, so the name is recorded for the
      // material as a whole.
      if (!n.uv_map.empty()) uv_maps.insert(n.uv_map);
      // Texture coordinates have two channels, while consumers of a vector socket expect three.
      return convert_to(emit_value("texcoord", 2, {}), 3);
    case NodeKind::TexCoord:
      if (!has_output || n.outputs[output].name != "UV")
        warn("texture coordinate '" + (has_output ? n.outputs[output].name : std::string()) + "' approximated by UV");
      return convert_to(emit_value("texcoord", 2, {}), 3);
    case NodeKind::RGB:
      // The picked colour is stored on the node's output socket, with up to four channels; alpha
      // is dropped.
      return n.outputs.empty() ? ShaderValue{} : convert_to(socket_default_value(n.outputs[0], 0), 3);
    case NodeKind::Value:
      return n.outputs.empty() ? ShaderValue{} : socket_default_value(n.outputs[0], 1);
    case NodeKind::Invert: {
      const ShaderValue col = evaluate_input(path, node, {"Color"}, 3);
      const ShaderValue fac = evaluate_input(path, node, {"Fac"}, 1);
      // Blends towards 1 - colour by the factor: 0.2 with factor 0.25 gives 0.2 * 0.75 + 0.8 *
      // 0.25 = 0.35.
      return emit_mix(col, emit_binary("subtract", make_float(1), col, 3), fac, 3);
    }
    case NodeKind::Separate: {
      if (n.idname == "ShaderNodeSeparateColor" && n.combine_mode != 0)
        warn("separate color HSV/HSL approximated as RGB");
      // The output's position is the channel index, so outputs 0, 1 and 2 give the first, second
      // and third channel; a negative output counts as 0.
      return extract_channel(evaluate_input(path, node, {"Color", "Image", "Vector"}, 3), output < 0 ? 0 : output);
    }
    case NodeKind::Combine: {
      const ShaderValue r = evaluate_input(path, node, {"Red", "R", "X"}, 1);
      const ShaderValue g = evaluate_input(path, node, {"Green", "G", "Y"}, 1);
      const ShaderValue b = evaluate_input(path, node, {"Blue", "B", "Z"}, 1);
      // emit_value would append a node even for constants, so the folding is done here. A missing
      // channel is the none value, which counts as constant 0.
      if (r.is_constant && g.is_constant && b.is_constant) return make_color3(r.value[0], g.value[0], b.value[0]);
      return emit_value("combine3", 3, {{"in1", r}, {"in2", g}, {"in3", b}});
    }
    case NodeKind::Gamma: {
      const ShaderValue gamma = evaluate_input(path, node, {"Gamma"}, 1);
      const ShaderValue col = evaluate_input(path, node, {"Color"}, 3);
      return emit_binary("power", col, gamma, 3);
    }
    case NodeKind::Attribute:
      warn("attribute/vertex colour node evaluated as white (vertex colours stay on the mesh)");
      return make_color3(1, 1, 1);
    case NodeKind::Fresnel:
      warn(n.idname + " evaluated at normal incidence");
      return make_float(0.04f);
    case NodeKind::AmbientOcclusion: return evaluate_input(path, node, {"Color"}, 3);
    case NodeKind::Curve:
      warn(n.idname + " curve mapping not evaluated (passes its input)");
      ++unsupported_count;
      // Type 0 passes the input through in its own width, since the curve nodes sharing this
      // branch differ between colour, vector and float.
      return evaluate_input(path, node, {"Color", "Vector", "Value"}, 0);
    default: return {};
  }
}

BRIM_SHADER_NOINLINE ShaderValue BlendShaderTranslator::translate_vector_node(const TreePath& path, int32_t node,
                                                                           const BlendNode& n) {
  switch (Kind_of(n.idname)) {
    case NodeKind::BrightContrast: {
      const ShaderValue col = evaluate_input(path, node, {"Color"}, 3);
      const ShaderValue bright = evaluate_input(path, node, {"Bright"}, 1);
      const ShaderValue contrast = evaluate_input(path, node, {"Contrast"}, 1);
      // The result is colour * (1 + contrast) + bright - contrast / 2, which pivots on mid grey:
      // with contrast 0.4 and bright 0, 0.5 stays 0.5 while 0.8 becomes 0.92.
      const ShaderValue gain = emit_binary("add", make_float(1), contrast, 1);
      const ShaderValue half = emit_binary("multiply", contrast, make_float(0.5f), 1);
      const ShaderValue offset = emit_binary("subtract", bright, half, 1);
      return emit_unary("absval", emit_binary("add", emit_binary("multiply", col, gain, 3), offset, 3));
    }
    case NodeKind::HueSaturation: {
      const ShaderValue col = evaluate_input(path, node, {"Color"}, 3);
      const ShaderValue hue = evaluate_input(path, node, {"Hue"}, 1);
      const ShaderValue sat = evaluate_input(path, node, {"Saturation"}, 1);
      const ShaderValue val = evaluate_input(path, node, {"Value"}, 1);
      const ShaderValue fac = evaluate_input(path, node, {"Fac"}, 1);
      // Blender's neutral hue is 0.5, but hsvadjust adds its first channel to the hue, so 0.5 is
      // subtracted. Saturation and value are multipliers in both and pass unchanged.
      const ShaderValue amount =
          emit_value("combine3", 3, {{"in1", emit_binary("subtract", hue, make_float(0.5f), 1)}, {"in2", sat}, {"in3", val}});
      const ShaderValue adjusted = emit_value("hsvadjust", 3, {{"in", col}, {"amount", amount}});
      return emit_mix(col, adjusted, fac, 3);
    }
    case NodeKind::NormalMap: {
      const ShaderValue col = evaluate_input(path, node, {"Color"}, 3);
      const ShaderValue strength = evaluate_input(path, node, {"Strength"}, 1);
      if (n.normal_space != 0)
        warn("normal map space " + std::to_string(n.normal_space) + " treated as tangent space");
      if (!n.uv_map.empty()) uv_maps.insert(n.uv_map);
      // The override names the MaterialX type, because a plain three-channel node would be
      // declared color3.
      return emit_value("normalmap", 3, {{"in", col}, {"scale", strength}}, {}, "vector3");
    }
    case NodeKind::Bump: {
      const ShaderValue height = evaluate_input(path, node, {"Height"}, 1);
      const ShaderValue strength = evaluate_input(path, node, {"Strength"}, 1);
      const ShaderValue distance = evaluate_input(path, node, {"Distance"}, 1);
      if (input_linked(path, node, {"Normal"})) warn("bump node with a linked normal: the normal input is ignored");
      // A constant height has no slope to perturb the normal, so none is returned and the consumer
      // keeps its own normal. The inputs are evaluated before this point, so the warning above
      // appears either way.
      if (height.is_constant) return {};
      ShaderValue k = emit_binary("multiply", strength, distance, 1);
      // Bit 0 of custom1 inverts the bump by negating the scale. Strength 0.5 and distance 0.1
      // give k = 0.05 and a final scale of 0.5, or -0.5 when inverted.
      if (n.custom1 & 1) k = emit_binary("multiply", k, make_float(-1), 1);
      return emit_value("heighttonormal", 3, {{"in", height}, {"scale", emit_binary("multiply", k, make_float(10), 1)}},
                        {}, "vector3");
    }
    case NodeKind::VectorMath: {
      const ShaderValue lhs = evaluate_input(path, node, {"Vector"}, 3);
      // The second operand is taken by position, because a search for "Vector" stops at the first
      // match. A node with fewer than two inputs gives none here.
      const ShaderValue rhs = n.inputs.size() >= 2 ? evaluate_input_socket(path, node, 1, 3) : ShaderValue{};
      switch (n.custom1) {
        case 0: return emit_binary("add", lhs, rhs, 3);
        case 1: return emit_binary("subtract", lhs, rhs, 3);
        case 2: return emit_binary("multiply", lhs, rhs, 3);
        case 3: return emit_binary("divide", lhs, rhs, 3);
        // Scaling multiplies by a single float from its own socket instead of the second vector.
        case 10: return emit_binary("multiply", lhs, evaluate_input(path, node, {"Scale"}, 1), 3);
        default:
          warn("vector math op " + std::to_string(n.custom1) + " unsupported");
          ++unsupported_count;
          // An operation without a translation passes its first operand through, so whatever feeds
          // the node still reaches the consumer.
          return lhs;
      }
    }
    default: return {};
  }
}

}  // namespace brim_blend
