// Node-graph resolution: one material of a document becomes a flat,
// de-duplicated list of nodes whose inputs point upstream by index.
//
// Resolution follows connections from the shader inputs upstream, into
// node graphs through their interfaces, into graphs that implement custom
// nodedefs (expanded inline under a name prefix) and out again. It never
// fails as a whole: problems become warnings and -1 indices. Work is
// bounded by a call budget (instantiations and graph-output hops), an
// expansion depth and a nesting limit, so cyclic or pathological documents
// end. A resolver lives for one resolution and only reads the document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "materialx/document/document.h"

namespace brim {

struct MtlxMaterialInput {
  std::string name;
  std::string type;
  std::string value;          // literal text; empty when none
  int32_t source = -1;        // upstream node index; -1 for a literal
  std::string source_output;  // empty: the upstream node's default output
  std::string colorspace;
  std::string file;  // resolved path of a file input
};

struct MtlxMaterialNode {
  std::string name;  // scoped: graph prefixes, then the document node's name
  std::string category;
  std::string type;
  std::string nodedef;
  std::string colorspace;
  std::vector<MtlxMaterialInput> inputs;
  int32_t known = 0;  // the category is in the standard node table
};

// The same record whether a document or a graph description made it.
struct MtlxMaterial {
  std::string name;
  std::string base_dir;
  std::string colorspace;
  std::vector<MtlxMaterialNode> nodes;  // creation order
  int32_t surface = -1;       // index of the surface shader node
  int32_t displacement = -1;
  uint64_t graph_hash = 0;
  std::vector<std::string> textures;  // every resolved file path once, first-met order
  std::vector<std::string> warnings;
};

struct MtlxInterfaceBinding {
  int32_t source = -1;  // -1: the interface input carries a value
  std::string output;
  std::string value;
  std::string colorspace;
  std::string file;
  bool has_value = false;
};

struct MtlxGraphScope {
  const MtlxNodeGraph* graph = nullptr;  // null: the document's top level
  std::string prefix;
  std::unordered_map<std::string, MtlxInterfaceBinding> bindings;
  int32_t depth = 0;
};

inline constexpr uint64_t kMtlxCallBudget = 200000;
inline constexpr int32_t kMtlxExpansionDepth = 12;
// Nodes instantiated upstream of one another (and graphs binding inputs to
// further graphs) deeper than this resolve to -1.
inline constexpr int32_t kMtlxNestingLimit = 1024;

struct MtlxResolver {
  const MtlxDocument* doc = nullptr;
  MtlxMaterial* material = nullptr;
  std::unordered_map<std::string, int32_t> memo;
  std::unordered_map<std::string, std::string> output_names;  // expansion key -> output
  std::vector<std::unique_ptr<MtlxGraphScope>> scopes;
  std::unordered_set<std::string> files;
  MtlxGraphScope root;
  uint64_t calls = 0;
  int32_t nesting = 0;
  bool nesting_warned = false;
};

// Readies a resolver for one resolution of doc into material.
void MtlxResolver_begin(MtlxResolver* r, const MtlxDocument* doc, MtlxMaterial* material);

// The node a port leads to, or -1; *output receives the upstream output
// name, *binding (when given) a value binding met through an interface.
int32_t MtlxResolver_resolve_port(MtlxResolver* r, MtlxGraphScope* scope, const MtlxPort& port, std::string* output,
                                  MtlxInterfaceBinding* binding);
// The material node of a document node in a scope (created once per scope
// and node), or -1; *output is the requested output, updated for
// expansions.
int32_t MtlxResolver_instantiate(MtlxResolver* r, MtlxGraphScope* scope, const MtlxDocNode& node, std::string* output);
// The resolver's one scope of a graph, created and bound on first request.
MtlxGraphScope* MtlxResolver_graph_scope(MtlxResolver* r, const MtlxNodeGraph& graph, MtlxGraphScope* asking);
const MtlxNodeDef* MtlxResolver_find_nodedef(const MtlxResolver* r, const MtlxDocNode& node);
const MtlxNodeGraph* MtlxResolver_implementation_graph(const MtlxResolver* r, const MtlxNodeDef& nodedef);
// The resolved path of a file port of a node, listed in the textures.
std::string MtlxResolver_input_file(MtlxResolver* r, const MtlxPort& port, const MtlxDocNode& node);
int32_t MtlxResolver_add_node(MtlxResolver* r, const std::string& name, const std::string& category,
                              const std::string& type, const std::string& nodedef);

}  // namespace brim
