// Material graph descriptions: importers that hold a shader network in
// their own scene format describe it in these plain records, which the
// description resolver turns into the same resolved material a document
// gives. Every text is a borrowed NUL-terminated UTF-8 pointer that may be
// null (read as empty unless a field says otherwise); the records are only
// read. Set fields by name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "materialx/material/material.h"

namespace brim {

struct BrimMtlxInputDesc {
  const char* name;        // optionally "inputs:"-prefixed
  const char* type;        // USD or MaterialX type name
  const char* value;       // literal text; when null, values is used
  const float* values;     // literal components
  uint32_t value_count;
  const char* node;        // connected node; null for a literal
  const char* output;      // output on that node, optionally "outputs:"-prefixed
  const char* colorspace;
};

// An output of a container node: the inner node that drives it.
struct BrimMtlxOutputDesc {
  const char* name;
  const char* type;  // carried, not consulted
  const char* node;
  const char* output;
};

struct BrimMtlxNodeDesc {
  const char* name;      // scene path; a null name cannot be referred to
  const char* id;        // a nodedef name, a category, either optionally "arnold:"-prefixed
  const char* category;  // "nodegraph", "NodeGraph", "Material", "material": a container
  const char* type;
  const char* colorspace;
  const BrimMtlxInputDesc* inputs;
  uint64_t input_count;
  const BrimMtlxOutputDesc* outputs;  // containers only
  uint64_t output_count;
};

struct BrimMtlxGraphDesc {
  const char* name;  // null: the surface node's name
  const BrimMtlxNodeDesc* nodes;  // required
  uint64_t node_count;
  const char* surface_node;    // required: the node whose output is the surface shader
  const char* surface_output;
  const char* displacement_node;
  const char* displacement_output;
  const char* base_dir;     // relative file values resolve against it
  const char* file_prefix;  // prepended to relative file values
  const char* colorspace;
};

// Description arrays over an importer's own list of emitted nodes, each
// with the texts name, category, type and inputs, each input with the texts
// name, type, value, node, output, colorspace and the float list values.
// Empty texts go out as absent (null). The holder owns the arrays; the
// texts and floats stay borrowed from the node list, which must outlive the
// holder unchanged. desc gets the node array; its other fields are the
// caller's.
struct MtlxGraphDescHolder {
  std::vector<BrimMtlxNodeDesc> nodes;
  std::vector<BrimMtlxInputDesc> inputs;
  BrimMtlxGraphDesc desc{};
};

inline const char* MtlxGraphDesc_text(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

template <class NodeList>
void MtlxGraphDesc_fill(MtlxGraphDescHolder* h, const NodeList& list) {
  size_t input_total = 0;
  for (const auto& n : list) input_total += n.inputs.size();
  h->nodes.assign(list.size(), BrimMtlxNodeDesc{});
  h->inputs.assign(input_total, BrimMtlxInputDesc{});
  size_t next = 0, i = 0;
  for (const auto& n : list) {
    BrimMtlxNodeDesc& d = h->nodes[i++];
    d.name = MtlxGraphDesc_text(n.name);
    d.category = MtlxGraphDesc_text(n.category);
    d.type = MtlxGraphDesc_text(n.type);
    d.inputs = n.inputs.empty() ? nullptr : &h->inputs[next];
    d.input_count = n.inputs.size();
    for (const auto& in : n.inputs) {
      BrimMtlxInputDesc& o = h->inputs[next++];
      o.name = MtlxGraphDesc_text(in.name);
      o.type = MtlxGraphDesc_text(in.type);
      o.value = MtlxGraphDesc_text(in.value);
      o.values = in.values.empty() ? nullptr : in.values.data();
      o.value_count = static_cast<uint32_t>(in.values.size());
      o.node = MtlxGraphDesc_text(in.node);
      o.output = MtlxGraphDesc_text(in.output);
      o.colorspace = MtlxGraphDesc_text(in.colorspace);
    }
  }
  h->desc.nodes = h->nodes.empty() ? nullptr : h->nodes.data();
  h->desc.node_count = h->nodes.size();
}

inline constexpr int32_t kMtlxDescDepthLimit = 256;

// Alive for one call of Mtlx_material_from_graph_desc.
struct MtlxDescResolver {
  const BrimMtlxGraphDesc* desc = nullptr;
  MtlxMaterial* material = nullptr;
  std::unordered_map<std::string, uint64_t> index;  // node name -> desc index, later wins
  std::unordered_map<std::string, int32_t> memo;    // node name -> material node
  std::unordered_set<std::string> files;
  int32_t depth = 0;
};

// The material the description's surface (and displacement) nodes lead
// to, or null with "graph desc needs nodes and surface_node" or "surface
// node '<name>' did not resolve to a shader". Free with Mtlx_material_free.
MtlxMaterial* Mtlx_material_from_graph_desc(const BrimMtlxGraphDesc* desc, char* error, uint64_t error_size);

// The material node a connection to (name, output) leads to, seen from a
// node whose path is prefix; -1, with a container's literal interface
// input copied into *value when given.
int32_t MtlxDescResolver_resolve(MtlxDescResolver* r, const std::string& name, const std::string& output,
                                 const std::string& prefix, std::string* output_out, MtlxMaterialInput* value);
int32_t MtlxDescResolver_instantiate(MtlxDescResolver* r, uint64_t node);
void MtlxDescResolver_input_value(MtlxDescResolver* r, const BrimMtlxInputDesc& in, MtlxMaterialInput* out);
std::string MtlxDescResolver_file(MtlxDescResolver* r, const std::string& value);
bool MtlxDesc_is_container(const BrimMtlxNodeDesc& node);

}  // namespace brim
