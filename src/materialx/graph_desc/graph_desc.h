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
