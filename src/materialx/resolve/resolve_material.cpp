// Resolution of ports, graph scopes, expansions and plain nodes.
#include "materialx/resolve/resolve.h"
#include "materialx/stdlib/stdlib.h"

namespace brim {

namespace {

bool Is_connected(const MtlxPort& p) { return !p.nodename.empty() || !p.nodegraph.empty() || !p.interfacename.empty(); }

// v must not be empty, as its first character is read at once; File_path returns early for empty
// values. A colon in second place marks a drive path such as C:/a.png.
bool Is_relative(const std::string& v) {
  return !(v[0] == '/' || v[0] == '\\' || (v.size() > 2 && v[1] == ':'));
}

// value with its prefix (relative values only) against dir, listed once.
std::string File_path(MtlxResolver* r, const std::string& value, const std::string& prefix, const std::string& dir) {
  if (value.empty()) return {};
  const std::string v = Is_relative(value) ? prefix + value : value;
  std::string path = MtlxPath_resolve(dir, v);
  // insert reports true only the first time a path is met, so textures keeps first-met order
  // without duplicates.
  if (r->files.insert(path).second) r->material->textures.push_back(path);
  return path;
}

// Out of line so the texts built for a warning never take room in the
// frames of the recursion.
[[gnu::noinline]] void Warn(MtlxResolver* r, const char* a, const std::string& b, const char* c = "'",
                            const std::string& d = {}, const char* e = "") {
  r->material->warnings.push_back(a + b + c + d + e);
}

// Holds one level of graph nesting for its scope: a node instantiated
// upstream of another, or a graph scope binding its inputs. Every recursion
// of the resolver passes through one of the two, so the limit bounds the
// stack; port resolution alone adds a constant number of frames per level.
struct NestingLevel {
  MtlxResolver* r;
  bool ok;
  // The count rises even when the limit is passed, because the destructor lowers it in either
  // case. Level 1024 is still ok, level 1025 is not, and the warning appears once per resolution.
  explicit NestingLevel(MtlxResolver* resolver) : r(resolver), ok(++resolver->nesting <= kMtlxNestingLimit) {
    if (!ok && !r->nesting_warned) {
      r->nesting_warned = true;
      Warn(r, "graph nesting deeper than ", std::to_string(kMtlxNestingLimit), " levels");
    }
  }
  ~NestingLevel() { --r->nesting; }
  // A copy would lower the count a second time.
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

// Turns a connection into what a scope stores for an input: the upstream node with its output
// name, or else the value met through an interface. A value can thus pass through several nested
// graphs. If neither is found, the binding stays empty with source -1.
MtlxInterfaceBinding Connection_binding(MtlxResolver* r, MtlxGraphScope* scope, const MtlxPort& port) {
  MtlxInterfaceBinding b;
  std::string out;
  const int32_t src = MtlxResolver_resolve_port(r, scope, port, &out, &b);
  if (src >= 0) {
    b = MtlxInterfaceBinding{};
    b.source = src;
    b.output = out;
  }
  return b;
}

}  // namespace

// Overwriting the whole resolver clears the memo, the call count and the scopes of an earlier
// resolution. It stores plain pointers, so doc and material must outlive its use.
void MtlxResolver_begin(MtlxResolver* r, const MtlxDocument* doc, MtlxMaterial* material) {
  *r = MtlxResolver{};
  r->doc = doc;
  r->material = material;
}

int32_t MtlxResolver_add_node(MtlxResolver* r, const std::string& name, const std::string& category,
                              const std::string& type, const std::string& nodedef) {
  MtlxMaterialNode n;
  n.name = name;
  n.category = category;
  n.type = type;
  n.nodedef = nodedef;
  n.known = Mtlx_is_known_category(category) ? 1 : 0;
  // Appending may move the nodes, so callers hold on to the returned index and not to a reference
  // across a call that can add nodes.
  r->material->nodes.push_back(std::move(n));
  return static_cast<int32_t>(r->material->nodes.size() - 1);
}

std::string MtlxResolver_input_file(MtlxResolver* r, const MtlxPort& port, const MtlxDocNode& node) {
  // The port's own prefix wins over the node's, and the node's source directory over the
  // document's. Prefix "tex/" with value "a.png" resolves "tex/a.png" against that directory.
  return File_path(r, port.value, port.fileprefix.empty() ? node.fileprefix : port.fileprefix,
                   node.source_dir.empty() ? r->doc->dir : node.source_dir);
}

int32_t MtlxResolver_resolve_port(MtlxResolver* r, MtlxGraphScope* scope, const MtlxPort& port, std::string* output,
                                  MtlxInterfaceBinding* binding) {
  // An interface name takes precedence over the port's other connections. The scope's binding
  // already holds the finished answer, so no further walk is needed.
  if (!port.interfacename.empty()) {
    const auto it = scope->bindings.find(port.interfacename);
    if (it == scope->bindings.end()) return -1;
    if (it->second.source >= 0) {
      *output = it->second.output;
      return it->second.source;
    }
    // A bound value still returns -1, since no node stands behind it; a caller that wants the
    // value must pass binding.
    if (binding) *binding = it->second;
    return -1;
  }
  // p and scope move together through the loop: once a graph is entered, its output port is read
  // against that graph's own names and bindings.
  const MtlxPort* p = &port;
  const MtlxDocument& d = *r->doc;
  for (;;) {
    if (!p->nodegraph.empty()) {
      // Graph outputs may name further graphs; each hop spends budget so
      // graphs naming each other end.
      if (++r->calls > kMtlxCallBudget) return -1;
      const auto g = d.graph_index.find(p->nodegraph);
      if (g == d.graph_index.end()) {
        Warn(r, "missing nodegraph '", p->nodegraph);
        return -1;
      }
      const MtlxNodeGraph& graph = d.graphs[static_cast<size_t>(g->second)];
      // The scope is requested before the output is chosen, because an output that names an
      // interface input looks it up in these bindings.
      MtlxGraphScope* inner = MtlxResolver_graph_scope(r, graph, scope);
      const MtlxPort* chosen = nullptr;
      // Without a requested name the first output is taken. With one, the loop runs to its end, so
      // the last output of that name counts.
      if (p->output.empty()) {
        if (!graph.outputs.empty()) chosen = &graph.outputs[0];
      } else {
        for (const MtlxPort& o : graph.outputs) {
          if (o.name == p->output) chosen = &o;
        }
      }
      if (!chosen) {
        Warn(r, "nodegraph '", graph.name, "' has no output '", p->output, "'");
        return -1;
      }
      p = chosen;
      scope = inner;
      // This adds a single frame, as the interface branch at the top returns without looping.
      if (!p->interfacename.empty()) return MtlxResolver_resolve_port(r, scope, *p, output, binding);
      continue;
    }
    if (!p->nodename.empty()) {
      // Inside a graph only its own nodes are searched, with no fallback to the document's top
      // level.
      const MtlxNameIndex& index = scope->graph ? scope->graph->node_index : d.node_index;
      const auto n = index.find(p->nodename);
      if (n == index.end()) {
        Warn(r, "missing node '", p->nodename);
        return -1;
      }
      const MtlxDocNode& node =
          scope->graph ? scope->graph->nodes[static_cast<size_t>(n->second)] : d.nodes[static_cast<size_t>(n->second)];
      *output = p->output;
      return MtlxResolver_instantiate(r, scope, node, output);
    }
    return -1;
  }
}

MtlxGraphScope* MtlxResolver_graph_scope(MtlxResolver* r, const MtlxNodeGraph& graph, MtlxGraphScope* asking) {
  const std::string prefix = graph.name + "/";
  for (const auto& s : r->scopes) {
    // A graph met again gets its existing scope, so its inputs are bound once and its nodes keep
    // one set of names.
    if (s->graph == &graph && s->prefix == prefix) return s.get();
  }
  // The scope is listed before its inputs are bound. A graph that leads back to itself then finds
  // this entry, perhaps with some bindings still absent, and does not bind again without end. The
  // pointer s stays valid as the list grows, because each scope has its own allocation.
  r->scopes.push_back(std::make_unique<MtlxGraphScope>());
  MtlxGraphScope* s = r->scopes.back().get();
  s->graph = &graph;
  s->prefix = prefix;
  s->depth = asking->depth + 1;
  // Inputs connected to further graphs recurse here without a node between.
  const NestingLevel level(r);
  for (const MtlxPort& in : graph.inputs) {
    MtlxInterfaceBinding b;
    if (!in.interfacename.empty()) {
      b = Connection_binding(r, asking, in);  // a binding lookup, no recursion
    } else if (!in.nodename.empty() || !in.nodegraph.empty()) {
      // Node and graph names on a graph's inputs are looked up at the document's top level, not in
      // the asking scope. Past the nesting limit the input keeps an empty binding.
      if (level.ok) b = Connection_binding(r, &r->root, in);
    } else {
      b.value = in.value;
      b.has_value = in.has_value;
      // The input's own colorspace wins over the graph's.
      b.colorspace = in.colorspace.empty() ? graph.colorspace : in.colorspace;
      if (in.type == "filename" && in.has_value)
        b.file = File_path(r, in.value, in.fileprefix.empty() ? graph.fileprefix : in.fileprefix,
                           graph.source_dir.empty() ? r->doc->dir : graph.source_dir);
    }
    s->bindings[in.name] = std::move(b);
  }
  return s;
}

namespace {

// The expansion of a custom node through its implementation graph.
[[gnu::noinline]] int32_t Expand(MtlxResolver* r, MtlxGraphScope* scope, const MtlxDocNode& node, const MtlxNodeDef& nd,
                                 const MtlxNodeGraph& impl, const std::string& key, std::string* output) {
  // Each requested output has its own entry: output "out" of node "n" in graph "g" is stored as
  // "g/n#out", and a request without a name as "g/n#".
  const std::string ekey = key + "#" + *output;
  if (const auto m = r->memo.find(ekey); m != r->memo.end()) {
    *output = m->second >= 0 ? r->output_names[ekey] : std::string();
    return m->second;
  }
  // Every expansion gets a scope of its own, since two nodes of one definition carry different
  // inputs. The prefix keeps inner names apart: node "mix" inside "a" becomes "a/mix". Two outputs
  // of one node build two scopes with the same prefix, and plain inner nodes are still made once
  // through the memo.
  r->scopes.push_back(std::make_unique<MtlxGraphScope>());
  MtlxGraphScope* s = r->scopes.back().get();
  s->graph = &impl;
  s->prefix = key + "/";
  s->depth = scope->depth + 1;
  // The nodedef's inputs drive the loop, so an input the node sets but the nodedef does not
  // declare gets no binding.
  for (const MtlxPort& def_in : nd.inputs) {
    const MtlxPort* in = MtlxDocNode_find_input(node, def_in.name);
    MtlxInterfaceBinding b;
    if (in && Is_connected(*in)) {
      // Connections are followed in the outer scope, where the node itself stands, and not in the
      // new one.
      b = Connection_binding(r, scope, *in);
    } else {
      // The node's own value wins, and the nodedef's default fills in when the node gives none.
      const MtlxPort& src = in && in->has_value ? *in : def_in;
      b.value = src.value;
      b.has_value = src.has_value;
      b.colorspace = src.colorspace.empty() ? node.colorspace : src.colorspace;
      if (def_in.type == "filename" && src.has_value) b.file = MtlxResolver_input_file(r, src, node);
    }
    s->bindings[def_in.name] = std::move(b);
  }
  const MtlxPort* chosen = nullptr;
  for (const MtlxPort& o : impl.outputs) {
    if (!output->empty() && o.name == *output) chosen = &o;
  }
  // An output name the graph does not have falls back to the first output, without a warning.
  if (!chosen && !impl.outputs.empty()) chosen = &impl.outputs[0];
  std::string out;
  const int32_t index = chosen ? MtlxResolver_resolve_port(r, s, *chosen, &out, nullptr) : -1;
  // Failures are stored as well, so a -1 is not worked out again. The entry is written after the
  // walk; a definition that contains itself is therefore stopped by the depth, nesting and call
  // limits, not by this memo.
  r->memo[ekey] = index;
  r->output_names[ekey] = out;
  *output = out;
  return index;
}

// Appends the material node of a plain document node, without inputs.
[[gnu::noinline]] int32_t Add_plain_node(MtlxResolver* r, const MtlxDocNode& node, const MtlxNodeDef* nd, bool listed,
                                         bool has_impl, const std::string& key) {
  std::string category = node.category;
  // An unlisted category takes the node name of its nodedef. If no nodedef was found, the name
  // parsed from the nodedef text serves, provided it gives a listed category.
  if (!listed) {
    std::string parsed;
    if (nd && !nd->node.empty()) {
      category = nd->node;
    } else if (!nd && !node.nodedef.empty() && Mtlx_parse_nodedef_name(node.nodedef, &parsed, nullptr) &&
               Mtlx_is_known_category(parsed)) {
      category = parsed;
    }
  }
  const std::string nodedef = !node.nodedef.empty() ? node.nodedef : nd ? nd->name : std::string();
  const int32_t index = MtlxResolver_add_node(r, key, category, node.type, nodedef);
  // Stored before any input is resolved: a cycle back to this node gets its index and stops there.
  r->memo[key] = index;
  // has_impl is true here only when the depth limit kept the node from being expanded; such a node
  // keeps its category.
  if (!listed && !has_impl && !Mtlx_is_known_category(category)) {
    r->material->nodes[static_cast<size_t>(index)].known = 0;
    // Unlisted colour transforms evaluate as the identity.
    if (nd && nd->nodegroup == "colortransform") r->material->nodes[static_cast<size_t>(index)].category = "colortransform_stub";
  }
  return index;
}

// Puts a swizzle node between a connected input and its source.
[[gnu::noinline]] void Insert_swizzle(MtlxResolver* r, const std::string& key, const MtlxPort& port, MtlxMaterialInput* in) {
  // The new node is named after the input it serves: input "in" of node "mul" gets
  // "mul/in_channels". Adding it may move the material's nodes, but in points into the caller's
  // own list and stays valid.
  const int32_t swz = MtlxResolver_add_node(r, key + "/" + port.name + "_channels", "swizzle", port.type, "");
  MtlxMaterialInput from;
  from.name = "in";
  from.source = in->source;
  from.source_output = in->source_output;
  MtlxMaterialInput channels;
  channels.name = "channels";
  channels.type = "string";
  channels.value = port.channels;
  r->material->nodes[static_cast<size_t>(swz)].inputs = {std::move(from), std::move(channels)};
  // The old source was copied into the swizzle above, so it can be replaced now. Clearing the
  // output name selects the swizzle's default output.
  in->source = swz;
  in->source_output.clear();
}

// Fills one input of a plain node; connections recurse from here.
[[gnu::noinline]] void Resolve_input(MtlxResolver* r, MtlxGraphScope* scope, const MtlxDocNode& node, const MtlxPort& port,
                                     const std::string& key, MtlxMaterialInput* in) {
  in->name = port.name;
  in->type = port.type;
  if (Is_connected(port)) {
    MtlxInterfaceBinding b;
    in->source = MtlxResolver_resolve_port(r, scope, port, &in->source_output, &b);
    // Without an upstream node, a value met through an interface becomes the input's literal,
    // together with its colorspace and file.
    if (in->source < 0 && (b.has_value || !b.value.empty() || !b.file.empty())) {
      in->value = std::move(b.value);
      in->colorspace = std::move(b.colorspace);
      in->file = std::move(b.file);
    }
    if (in->source >= 0 && !port.channels.empty()) Insert_swizzle(r, key, port, in);
    return;
  }
  in->value = port.value;
  in->colorspace = port.colorspace.empty() ? node.colorspace : port.colorspace;
  // A port without a type still counts as a file if it is named "file".
  if ((port.type == "filename" || (port.type.empty() && port.name == "file")) && port.has_value)
    in->file = MtlxResolver_input_file(r, port, node);
}

}  // namespace

// Kept small: its frame and Resolve_input's are what each level of a deep
// chain costs on the stack.
int32_t MtlxResolver_instantiate(MtlxResolver* r, MtlxGraphScope* scope, const MtlxDocNode& node, std::string* output) {
  // Every request counts, including those the memo answers.
  if (++r->calls > kMtlxCallBudget) return -1;
  const NestingLevel level(r);
  if (!level.ok) return -1;
  const std::string key = scope->prefix + node.name;
  const bool listed = Mtlx_is_known_category(node.category);
  const MtlxNodeDef* nd = MtlxResolver_find_nodedef(r, node);
  // A listed category is not expanded even if its nodedef has an implementation graph.
  const MtlxNodeGraph* impl = !listed && nd ? MtlxResolver_implementation_graph(r, *nd) : nullptr;
  // At the depth limit the custom node becomes a plain node instead, so the chain stays connected.
  if (impl && scope->depth < kMtlxExpansionDepth) return Expand(r, scope, node, *nd, *impl, key, output);

  // Checked after the expansion branch, because expansions are stored under keys that also name
  // the output.
  if (const auto m = r->memo.find(key); m != r->memo.end()) return m->second;
  const int32_t index = Add_plain_node(r, node, nd, listed, impl != nullptr, key);
  // Inputs are collected in a local list because resolving them adds upstream nodes, which may
  // move the material's nodes. The list has its full size from the start, so the pointers handed
  // to Resolve_input hold.
  std::vector<MtlxMaterialInput> inputs(node.inputs.size());
  for (size_t i = 0; i < node.inputs.size(); ++i) Resolve_input(r, scope, node, node.inputs[i], key, &inputs[i]);
  // Unlisted nodes also receive the nodedef defaults for inputs they leave out. This runs after
  // the loop above, as growing the list may move its elements.
  if (nd && !listed) {
    for (const MtlxPort& def_in : nd->inputs) {
      if (!def_in.has_value || MtlxDocNode_find_input(node, def_in.name)) continue;
      MtlxMaterialInput& in = inputs.emplace_back();
      in.name = def_in.name;
      in.type = def_in.type;
      in.value = def_in.value;
    }
  }
  // The reference is taken only now, when no further node can be added before it is used.
  MtlxMaterialNode& made = r->material->nodes[static_cast<size_t>(index)];
  made.inputs = std::move(inputs);
  made.colorspace = node.colorspace;
  return index;
}

}  // namespace brim
