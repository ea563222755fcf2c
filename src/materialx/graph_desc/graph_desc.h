// Material graph descriptions: importers that hold a shader network in
// their own scene format describe it in these plain records, which the
// description resolver turns into the same resolved material a document
// gives. Every text is a borrowed NUL-terminated UTF-8 pointer that may be
// null (read as empty unless a field says otherwise); the records are only
// read. Set fields by name.
#pragma once

#include <cstdint>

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

}  // namespace brim
