// Graph descriptions into resolved materials.
#include <charconv>
#include <new>

#include "materialx/graph_desc/graph_desc.h"
#include "materialx/stdlib/stdlib.h"

namespace brim {

namespace {

// Walks a node description from its surface node, and its displacement node if one is given, and
// copies what it reaches into an MtlxMaterial. Resolve and instantiate call each other: the first
// follows a connection through containers to a plain node, the second appends that node and
// resolves its inputs in turn. Both share one MtlxDescResolver, whose name index must be filled
// before the first resolve and whose memo lets several connections lead to one material node.
// Containers leave no node of their own in the result.
std::string Text(const char* t) { return t ? std::string(t) : std::string(); }

std::string Strip(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0 ? s.substr(prefix.size()) : s;
}

std::string Output_name(const char* output) { return Strip(Text(output), "outputs:"); }

// Lowers the depth counter on every way out of a resolve.
struct DepthGuard {
  int32_t* depth;
  ~DepthGuard() { --*depth; }
};

const BrimMtlxInputDesc* Container_input(const BrimMtlxNodeDesc& c, const std::string& name) {
  for (uint64_t i = 0; c.inputs && i < c.input_count; ++i) {
    if (Strip(Text(c.inputs[i].name), "inputs:") == name) return &c.inputs[i];
  }
  return nullptr;
}

// A container's interface input: its connection seen from inside, or its
// literal into *value.
int32_t Through_input(MtlxDescResolver* r, const BrimMtlxNodeDesc& c, const BrimMtlxInputDesc& in,
                      std::string* output_out, MtlxMaterialInput* value) {
  // The container's own path becomes the prefix, so a link to an enclosing container again counts
  // as coming from inside: from /m/ng, a connection to /m looks up an interface input of /m.
  if (in.node) return MtlxDescResolver_resolve(r, in.node, Output_name(in.output), Text(c.name), output_out, value);
  if (value) MtlxDescResolver_input_value(r, in, value);
  return -1;
}

}  // namespace

bool MtlxDesc_is_container(const BrimMtlxNodeDesc& n) {
  const std::string c = Text(n.category);
  if (c == "nodegraph" || c == "NodeGraph" || c == "Material" || c == "material") return true;
  // With neither id nor category, having outputs is what marks a container.
  return Text(n.id).empty() && c.empty() && n.outputs && n.output_count > 0;
}

std::string MtlxDescResolver_file(MtlxDescResolver* r, const std::string& value) {
  if (value.empty()) return {};
  std::string v = value;
  // Asset text such as @tex/a.png@ loses its marks here; a lone @ is too short to be a pair and
  // stays.
  if (v.size() > 1 && v.front() == '@' && v.back() == '@') v = v.substr(1, v.size() - 2);
  const bool relative = !v.empty() && !(v[0] == '/' || v[0] == '\\' || (v.size() >= 3 && v[1] == ':'));
  // Joined as plain text, so a directory prefix needs its own trailing slash: "maps/" and "a.png"
  // give "maps/a.png".
  if (relative) v = Text(r->desc->file_prefix) + v;
  std::string path = MtlxPath_resolve(Text(r->desc->base_dir), v);
  // The set keeps repeats out of textures, which stays in order of first use.
  if (r->files.insert(path).second) r->material->textures.push_back(path);
  return path;
}

void MtlxDescResolver_input_value(MtlxDescResolver* r, const BrimMtlxInputDesc& in, MtlxMaterialInput* out) {
  if (in.value) {
    out->value = in.value;
  } else if (in.values && in.value_count) {
    out->value.clear();
    for (uint32_t i = 0; i < in.value_count; ++i) {
      char buf[32];
      // Nine significant digits are enough to read the same float back, and to_chars ignores the
      // locale. The values 0.5 and 1 become "0.5, 1".
      const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(in.values[i]), std::chars_format::general, 9);
      if (i) out->value += ", ";
      out->value.append(buf, res.ptr);
    }
  }
  out->colorspace = Text(in.colorspace);
  const std::string type = Mtlx_normalize_type(Text(in.type));
  if (type == "filename" || (type.empty() && Text(in.name) == "file")) out->file = MtlxDescResolver_file(r, out->value);
}

int32_t MtlxDescResolver_resolve(MtlxDescResolver* r, const std::string& name, const std::string& output,
                                 const std::string& prefix, std::string* output_out, MtlxMaterialInput* value) {
  ++r->depth;
  // Set up before the limit test, so the early return below also undoes the increment.
  const DepthGuard guard{&r->depth};
  // Containers are not memoised, so container links that form a circle end only here: the 257th
  // nested resolve gives -1.
  if (r->depth > kMtlxDescDepthLimit) return -1;
  const auto it = r->index.find(name);
  if (it == r->index.end()) {
    r->material->warnings.push_back("unresolved connection to '" + name + "'");
    return -1;
  }
  const BrimMtlxNodeDesc& node = r->desc->nodes[it->second];
  if (!MtlxDesc_is_container(node)) {
    std::string out = Strip(output, "outputs:");
    // "out" and an empty name both mean the default output; storing one form keeps equal graphs
    // equal when they are hashed.
    if (out == "out") out.clear();
    *output_out = out;
    return MtlxDescResolver_instantiate(r, it->second);
  }
  // A connection from inside the container names one of its interface inputs.
  if (prefix.size() > name.size() && prefix.compare(0, name.size(), name) == 0 && prefix[name.size()] == '/') {
    if (const BrimMtlxInputDesc* in = Container_input(node, output)) return Through_input(r, node, *in, output_out, value);
  }
  const BrimMtlxOutputDesc* chosen = nullptr;
  for (uint64_t i = 0; node.outputs && i < node.output_count; ++i) {
    if (Output_name(node.outputs[i].name) == output) {
      chosen = &node.outputs[i];
      break;
    }
  }
  // An unnamed connection takes the first output, and a sole output answers to any name. With
  // several outputs an unmatched name falls through to the interface inputs.
  if (!chosen && node.outputs && node.output_count > 0 && (output.empty() || node.output_count == 1))
    chosen = &node.outputs[0];
  if (chosen) {
    if (!chosen->node) return -1;
    // The added slash makes the container count as the place the link is seen from, so an output
    // wired straight to the container's own interface input resolves as well.
    return MtlxDescResolver_resolve(r, chosen->node, Output_name(chosen->output), name + "/", output_out, value);
  }
  if (const BrimMtlxInputDesc* in = Container_input(node, output)) return Through_input(r, node, *in, output_out, value);
  return -1;
}

int32_t MtlxDescResolver_instantiate(MtlxDescResolver* r, uint64_t at) {
  const BrimMtlxNodeDesc& d = r->desc->nodes[at];
  const std::string name = Text(d.name);
  // The caller has already stored its output name, so connections sharing this node may still read
  // different outputs of it.
  if (const auto m = r->memo.find(name); m != r->memo.end()) return m->second;
  MtlxMaterialNode n;
  n.name = name;
  n.category = Text(d.category);
  n.type = Mtlx_normalize_type(Text(d.type));
  n.colorspace = Text(d.colorspace);
  const std::string id = Strip(Text(d.id), "arnold:");
  if (!id.empty()) {
    std::string category, type;
    Mtlx_parse_nodedef_name(id, &category, &type);
    // Category and type given in the description win over those parsed from the id.
    if (n.category.empty()) n.category = category;
    if (n.type.empty()) n.type = type;
    if (id.compare(0, 3, "ND_") == 0) n.nodedef = id;
  }
  n.known = Mtlx_is_known_category(n.category) ? 1 : 0;
  const int32_t index = static_cast<int32_t>(r->material->nodes.size());
  r->material->nodes.push_back(std::move(n));
  // Recorded before the inputs are resolved, so a loop of nodes finds this index instead of
  // instantiating itself again.
  r->memo[name] = index;
  // Gathered in a local list because resolving an input can append to the material's nodes and
  // move them; the node is reached again by index once that is done.
  std::vector<MtlxMaterialInput> inputs;
  for (uint64_t i = 0; d.inputs && i < d.input_count; ++i) {
    const BrimMtlxInputDesc& in = d.inputs[i];
    MtlxMaterialInput mi;
    mi.name = Strip(Text(in.name), "inputs:");
    mi.type = Mtlx_normalize_type(Text(in.type));
    if (in.node) {
      mi.source = MtlxDescResolver_resolve(r, in.node, Output_name(in.output), name, &mi.source_output, &mi);
    } else {
      MtlxDescResolver_input_value(r, in, &mi);
    }
    // A literal taken from a container keeps the colorspace set there; the connecting input's own
    // is only the fallback.
    if (mi.colorspace.empty()) mi.colorspace = Text(in.colorspace);
    inputs.push_back(std::move(mi));
  }
  r->material->nodes[static_cast<size_t>(index)].inputs = std::move(inputs);
  return index;
}

MtlxMaterial* Mtlx_material_from_graph_desc(const BrimMtlxGraphDesc* desc, char* error, uint64_t error_size) {
  if (!desc || !desc->nodes || !desc->surface_node) {
    Mtlx_copy_text_out(error, error_size, "graph desc needs nodes and surface_node");
    return nullptr;
  }
  auto* m = new (std::nothrow) MtlxMaterial();
  if (!m) return nullptr;
  m->name = desc->name ? desc->name : desc->surface_node;
  m->base_dir = desc->base_dir ? MtlxPath_resolve("", desc->base_dir) : std::string();
  m->colorspace = Text(desc->colorspace);
  MtlxDescResolver r;
  r.desc = desc;
  r.material = m;
  for (uint64_t i = 0; i < desc->node_count; ++i) {
    if (desc->nodes[i].name) r.index[desc->nodes[i].name] = i;
  }
  std::string out;
  // The empty prefix means the first hop is seen from outside any container. With no value target,
  // a container literal reached from here is dropped and the result is -1.
  m->surface = MtlxDescResolver_resolve(&r, desc->surface_node, Output_name(desc->surface_output), "", &out, nullptr);
  if (desc->displacement_node)
    m->displacement =
        MtlxDescResolver_resolve(&r, desc->displacement_node, Output_name(desc->displacement_output), "", &out, nullptr);
  // Only the surface is required: a displacement that does not resolve leaves the material valid.
  if (m->surface < 0) {
    Mtlx_copy_text_out(error, error_size,
                       std::string("surface node '") + desc->surface_node + "' did not resolve to a shader");
    delete m;
    return nullptr;
  }
  Mtlx_material_finish(m);
  return m;
}

}  // namespace brim
