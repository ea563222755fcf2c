// Defaults of the OpenPBR inputs, following a socket back to the shader
// node that feeds it, and the simple shader nodes.
#include <cmath>
#include <cstring>

#include "blend/shader_surface/shader_surface.h"

namespace brim_blend {

// Values a mix assumes for an input that one side leaves out. The row count must equal
// kOpenPbrInputCount: a missing row would leave a null name, which openpbr_input_default cannot
// compare. The normals and "_aniso_rotation" have no row, so looking them up gives type 0.
const OpenPbrInputRow OpenPbrInputDefaults[kOpenPbrInputCount] = {
    {"base_weight", 1, {1.0f}},
    {"base_color", 3, {0.8f, 0.8f, 0.8f}},
    {"base_metalness", 1, {0.0f}},
    {"base_diffuse_roughness", 1, {0.0f}},
    {"specular_weight", 1, {1.0f}},
    {"specular_color", 3, {1.0f, 1.0f, 1.0f}},
    {"specular_roughness", 1, {0.3f}},
    {"specular_ior", 1, {1.5f}},
    {"specular_roughness_anisotropy", 1, {0.0f}},
    {"transmission_weight", 1, {0.0f}},
    {"transmission_color", 3, {1.0f, 1.0f, 1.0f}},
    {"subsurface_weight", 1, {0.0f}},
    {"subsurface_color", 3, {0.8f, 0.8f, 0.8f}},
    {"subsurface_radius", 1, {1.0f}},
    {"subsurface_radius_scale", 3, {1.0f, 0.5f, 0.25f}},
    {"subsurface_scatter_anisotropy", 1, {0.0f}},
    {"coat_weight", 1, {0.0f}},
    {"coat_color", 3, {1.0f, 1.0f, 1.0f}},
    {"coat_roughness", 1, {0.0f}},
    {"coat_ior", 1, {1.6f}},
    {"fuzz_weight", 1, {0.0f}},
    {"fuzz_color", 3, {1.0f, 1.0f, 1.0f}},
    {"fuzz_roughness", 1, {0.5f}},
    {"geometry_opacity", 1, {1.0f}},
    {"thin_film_weight", 1, {0.0f}},
    {"thin_film_thickness", 1, {0.5f}},
    {"thin_film_ior", 1, {1.4f}},
    {"coat_darkening", 1, {1.0f}},
};

ShaderValue openpbr_input_default(const std::string& name) {
  for (const OpenPbrInputRow& row : OpenPbrInputDefaults) {
    if (name != row.name) continue;
    ShaderValue v;
    v.type = row.channels;
    // Only the row's own channels are copied; single-channel rows leave the other two numbers of
    // the table at zero.
    for (int32_t i = 0; i < row.channels; ++i) v.value[i] = row.value[i];
    return v;
  }
  return {};
}

// A connected value never matches, whatever it would evaluate to, and neither does NaN, since the
// comparison is written to fail on it. Callers use this to drop a lobe only when its weight is
// known.
bool is_constant_equal(const ShaderValue& value, float x) {
  if (!value.is_constant || value.type == 0) return false;
  for (int32_t i = 0; i < value.type && i < 4; ++i)
    if (!(std::fabs(value.value[i] - x) <= 1e-7f)) return false;
  return true;
}

// A later call replaces an earlier value of the same name, which translate_principled relies on
// for the IOR of a transmissive older node.
void SurfaceResult_set(SurfaceResult& result, const std::string& name, const ShaderValue& value) {
  result.inputs[name] = value;
}

void add_surface_input(EmittedNode& node, const std::string& name, const ShaderValue& value) {
  if (value.type == 0) return;
  EmittedInput in;
  in.name = name;
  if (value.is_constant) {
    // A normal has three channels like a colour, so the name decides its type; as "color3" it
    // would be declared a colour instead of a direction.
    if (name == "geometry_normal" || name == "geometry_coat_normal") in.type = "vector3";
    else if (value.type == 1) in.type = "float";
    else if (value.type == 2) in.type = "vector2";
    else if (value.type == 3) in.type = "color3";
    else in.type = "color4";
    // At most four numbers are copied, whatever the type says.
    const int32_t n = value.type < 4 ? value.type : 4;
    in.values.assign(value.value, value.value + n);
  } else {
    // A connected value is written as a reference to the node and output that produce it, with no
    // numbers of its own.
    in.node = value.node;
    in.output = value.output;
  }
  node.inputs.push_back(std::move(in));
}

size_t socket_count(const std::vector<BlendSocket>& sockets) { return sockets.size(); }

// One step upstream: finds the link into the socket and translates the node at its other end. The
// last path entry names the tree that both ends are in, so the path is passed on unchanged. A
// negative socket, an empty path or a missing link gives an invalid result.
SurfaceResult BlendShaderTranslator::surface_from_input(const TreePath& path, int32_t node, int32_t socket) {
  if (socket < 0 || path.empty()) return {};
  const int32_t link = find_input_link(path.back().tree, node, socket);
  if (link < 0) return {};
  const BlendLink& l = blend->node_trees[path.back().tree].links[link];
  return translate_surface(path, l.from_node, l.from_socket);
}

namespace {

// Keeps the translator's depth as it was on every way out.
struct DepthStep {
  int32_t& depth;
  explicit DepthStep(int32_t& d) : depth(d) { ++depth; }
  ~DepthStep() { --depth; }
};

bool Is_one_of(const std::string& id, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (id == n) return true;
  return false;
}

}  // namespace

// Recurses with surface_from_input until it reaches a node that makes a surface. Reroutes and
// group nodes only pass the search on, mixes start one search per side, and the rest fill a result
// directly. An invalid result counts as an empty side in a mix.
SurfaceResult BlendShaderTranslator::translate_surface(const TreePath& path, int32_t node, int32_t output) {
  // The step is counted before the limit is tested, and its destructor takes it back on each
  // return below. A ring of links would otherwise recurse without end.
  DepthStep step(depth);
  if (depth > kSurfaceMaxDepth) return {};
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  SurfaceResult r;
  r.valid = true;
  // A muted shader node gives no surface; its inputs are not passed through.
  if (n->muted) {
    r.valid = false;
    return r;
  }
  const std::string& id = n->idname;
  const bool has_output = output >= 0 && static_cast<size_t>(output) < n->outputs.size();
  if (id == "NodeReroute") return surface_from_input(path, node, 0);
  if (id == "ShaderNodeGroup" || id == "NodeCustomGroup") {
    // The group index comes from the file and may point at no tree, and the path length is bounded
    // so that a group containing itself cannot nest for ever.
    if (n->group < 0 || static_cast<size_t>(n->group) >= blend->node_trees.size() || !has_output ||
        path.size() > kShaderMaxGroupPath)
      return {};
    // Sockets inside and outside a group are paired by identifier, not by position or label.
    const std::string& want = n->outputs[output].identifier;
    const TreePath inner = enter_group(path, n->group, node);
    const BlendNodeTree& g = blend->node_trees[n->group];
    // The search stops at the first group output node that has the wanted socket, even when
    // nothing is linked to it.
    for (size_t i = 0; i < g.nodes.size(); ++i) {
      if (g.nodes[i].idname != "NodeGroupOutput") continue;
      for (size_t s = 0; s < g.nodes[i].inputs.size(); ++s)
        if (g.nodes[i].inputs[s].identifier == want)
          return surface_from_input(inner, static_cast<int32_t>(i), static_cast<int32_t>(s));
    }
    return {};
  }
  if (id == "NodeGroupInput") {
    // A group input in the outermost tree has nothing outside it to continue from.
    if (path.size() < 2 || !has_output) return {};
    // Leaving the group drops the last path entry. That entry's group_node is the group's index in
    // the tree outside: from {material, group} the search goes on at that node in {material}.
    const TreePath outer(path.begin(), path.end() - 1);
    const int32_t group_node = path.back().group_node;
    const BlendNode* g = node_at(outer, group_node);
    if (!g) return {};
    const std::string& want = n->outputs[output].identifier;
    for (size_t s = 0; s < g->inputs.size(); ++s)
      if (g->inputs[s].identifier == want) return surface_from_input(outer, group_node, static_cast<int32_t>(s));
    return {};
  }
  if (id == "ShaderNodeBsdfPrincipled") return translate_principled(path, node);
  if (id == "ShaderNodeMixShader" || id == "ShaderNodeAddShader") return translate_shader_mix(path, node, id == "ShaderNodeAddShader");

  auto in = [&](SocketNames names, int32_t type) { return evaluate_input(path, node, names, type); };
  // An unlinked normal is left out, so that a mix can take the other side's normal.
  auto normal_if_linked = [&] {
    if (input_linked(path, node, {"Normal"})) SurfaceResult_set(r, "geometry_normal", in({"Normal"}, 3));
  };
  if (id == "ShaderNodeBsdfDiffuse") {
    r.model = "diffuse";
    SurfaceResult_set(r, "base_color", in({"Color"}, 3));
    // The default specular weight is 1, so a purely diffuse surface has to switch it off.
    SurfaceResult_set(r, "specular_weight", make_float(0));
    SurfaceResult_set(r, "base_diffuse_roughness", in({"Roughness"}, 1));
    normal_if_linked();
  } else if (Is_one_of(id, {"ShaderNodeBsdfGlossy", "ShaderNodeBsdfAnisotropic", "ShaderNodeBsdfMetallic"})) {
    r.model = "glossy";
    SurfaceResult_set(r, "base_metalness", make_float(1));
    // These node types name the colour socket differently, so both names are offered.
    SurfaceResult_set(r, "base_color", in({"Color", "Base Color"}, 3));
    SurfaceResult_set(r, "specular_roughness", in({"Roughness"}, 1));
    // Not every node handled here has this socket; without it the input stays unset.
    if (find_socket(n->inputs, {"Anisotropy"}, false) >= 0)
      SurfaceResult_set(r, "specular_roughness_anisotropy", in({"Anisotropy"}, 1));
    normal_if_linked();
  } else if (id == "ShaderNodeBsdfGlass" || id == "ShaderNodeBsdfRefraction") {
    r.model = "glass";
    // Evaluated once and used for both inputs.
    const ShaderValue c = in({"Color"}, 3);
    SurfaceResult_set(r, "transmission_weight", make_float(1));
    SurfaceResult_set(r, "transmission_color", c);
    SurfaceResult_set(r, "base_color", c);
    SurfaceResult_set(r, "specular_ior", in({"IOR"}, 1));
    SurfaceResult_set(r, "specular_roughness", in({"Roughness"}, 1));
    normal_if_linked();
  } else if (id == "ShaderNodeEmission") {
    r.model = "emission";
    // Both weights default to 1; at zero the surface reflects nothing and only its emission
    // remains.
    SurfaceResult_set(r, "base_weight", make_float(0));
    SurfaceResult_set(r, "specular_weight", make_float(0));
    r.emission_color = in({"Color"}, 3);
    r.emission_strength = in({"Strength"}, 1);
  } else if (id == "ShaderNodeHoldout") {
    r.model = "holdout";
    SurfaceResult_set(r, "base_weight", make_float(0));
    SurfaceResult_set(r, "specular_weight", make_float(0));
    // Opacity is not touched, so the result is solid black.
    warn("holdout shader approximated as black (no matte/alpha cut-out)");
  } else if (id == "ShaderNodeBsdfTransparent") {
    r.model = "transparent";
    // In a mix the other side's unset opacity counts as 1, so transparent first, an opaque shader
    // second and a factor of 0.3 give an opacity of 0.3.
    SurfaceResult_set(r, "geometry_opacity", make_float(0));
  } else if (id == "ShaderNodeSubsurfaceScattering") {
    r.model = "subsurface";
    SurfaceResult_set(r, "subsurface_weight", make_float(1));
    SurfaceResult_set(r, "subsurface_color", in({"Color"}, 3));
    // The base colour is set too, so that a mix which lowers the subsurface weight still shows the
    // same colour.
    SurfaceResult_set(r, "base_color", in({"Color"}, 3));
    SurfaceResult_set(r, "subsurface_radius_scale", in({"Radius"}, 3));
    SurfaceResult_set(r, "subsurface_radius", in({"Scale"}, 1));
  } else if (id == "ShaderNodeBsdfSheen" || id == "ShaderNodeBsdfVelvet") {
    r.model = "sheen";
    SurfaceResult_set(r, "fuzz_weight", make_float(1));
    SurfaceResult_set(r, "fuzz_color", in({"Color"}, 3));
    // The roughness socket goes by either of these names, depending on the node.
    SurfaceResult_set(r, "fuzz_roughness", in({"Roughness", "Sigma"}, 1));
    SurfaceResult_set(r, "base_weight", make_float(0));
  } else if (id == "ShaderNodeBsdfTranslucent") {
    r.model = "translucent";
    SurfaceResult_set(r, "base_color", in({"Color"}, 3));
    SurfaceResult_set(r, "subsurface_weight", make_float(1));
    SurfaceResult_set(r, "subsurface_color", in({"Color"}, 3));
    warn("translucent BSDF approximated as subsurface");
  } else {
    // Marked invalid, so no half-filled result reaches the material; the counter keeps a total
    // besides the warning.
    r.valid = false;
    warn("shader node '" + id + "' unsupported (viewport colour used)");
    ++unsupported_count;
  }
  return r;
}

}  // namespace brim_blend
