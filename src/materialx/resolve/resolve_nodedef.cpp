// Which nodedef describes a document node, and which graph implements it.
#include "materialx/resolve/resolve.h"

namespace brim {

namespace {

// Every typed input of the node that the nodedef declares has that type.
bool Inputs_agree(const MtlxDocNode& node, const MtlxNodeDef& nd) {
  for (const MtlxPort& in : node.inputs) {
    // An input without a stated type can't disagree, and neither can one the nodedef doesn't
    // declare.
    if (in.type.empty()) continue;
    for (const MtlxPort& d : nd.inputs) {
      if (d.name == in.name) {
        if (d.type != in.type) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace

// Tries the explicit nodedef name first; a name that matches nothing falls through to the search
// by category. There the best match has the same output type and agreeing inputs, then comes the
// last one with that type, then the first of the category whatever its type. Null means no nodedef
// has this category.
const MtlxNodeDef* MtlxResolver_find_nodedef(const MtlxResolver* r, const MtlxDocNode& node) {
  const auto& defs = r->doc->nodedefs;
  if (!node.nodedef.empty()) {
    for (const MtlxNodeDef& nd : defs) {
      if (nd.name == node.nodedef) return &nd;
    }
  }
  const MtlxNodeDef* first_of_category = nullptr;
  const MtlxNodeDef* last_of_type = nullptr;
  for (const MtlxNodeDef& nd : defs) {
    if (nd.node != node.category) continue;
    if (!first_of_category) first_of_category = &nd;
    if (nd.type != node.type) continue;
    if (Inputs_agree(node, nd)) return &nd;
    last_of_type = &nd;
  }
  return last_of_type ? last_of_type : first_of_category;
}

// A graph that names the nodedef itself beats any implementation element. An implementation
// without a graph name, or whose graph isn't in the index, is passed over and the search goes on.
const MtlxNodeGraph* MtlxResolver_implementation_graph(const MtlxResolver* r, const MtlxNodeDef& nodedef) {
  const MtlxDocument& d = *r->doc;
  for (const MtlxNodeGraph& g : d.graphs) {
    if (g.nodedef == nodedef.name) return &g;
  }
  for (const MtlxImplementation& im : d.implementations) {
    if (im.nodedef != nodedef.name || im.nodegraph.empty()) continue;
    const auto it = d.graph_index.find(im.nodegraph);
    if (it != d.graph_index.end()) return &d.graphs[static_cast<size_t>(it->second)];
  }
  return nullptr;
}

}  // namespace brim
