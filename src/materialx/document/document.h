// The MaterialX document model and its element reader.
//
// A document is read once, with every file it includes, and then only
// read. The reader is lenient: it keeps what it understands and skips the
// rest, failing only when the main file cannot be read, is not well-formed,
// or has no <materialx> root. Includes that fail, loop or nest too deep are
// skipped silently. Colour space and file prefix are inherited at read
// time, and every element remembers its file's folder so that file names
// resolve relative to the document that wrote them. Absent attributes read
// as empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "materialx/xml/xml.h"

namespace brim {

// An input, parameter, token, output or bind* element.
struct MtlxPort {
  std::string name;
  std::string type;  // normalised
  std::string value;
  bool has_value = false;  // a value attribute is present, even empty
  std::string nodename;
  std::string nodegraph;  // falls back to the older opgraph attribute
  std::string output;
  std::string interfacename;
  std::string colorspace;  // own attribute only
  std::string defaultgeomprop;
  std::string channels;
  std::string fileprefix;  // own, else the owner's
};

struct MtlxDocNode {
  std::string category;  // the element name
  std::string name;
  std::string type;  // normalised
  std::string nodedef;
  std::string colorspace;  // own when present (even empty), else inherited
  std::string fileprefix;
  std::string source_dir;
  std::vector<MtlxPort> inputs;
  std::vector<MtlxPort> outputs;
};

struct MtlxNodeDef {
  std::string name;
  std::string node;  // the category it defines
  std::string type;  // empty type: the one output's, or "multioutput"
  std::string nodegroup;
  std::vector<MtlxPort> inputs;
  std::vector<MtlxPort> outputs;
};

using MtlxNameIndex = std::unordered_map<std::string, int32_t>;  // later entries win

struct MtlxNodeGraph {
  std::string name;
  std::string nodedef;
  std::string colorspace;
  std::string fileprefix;
  std::string source_dir;
  std::vector<MtlxDocNode> nodes;
  std::vector<MtlxPort> inputs;
  std::vector<MtlxPort> outputs;
  MtlxNameIndex node_index;
};

struct MtlxImplementation {
  std::string name, nodedef, nodegraph, target;
};

struct MtlxMaterialAssign {
  std::string material, geom, collection;
};

struct MtlxLook {
  std::string name;
  std::vector<MtlxMaterialAssign> assigns;
};

struct MtlxDocument {
  std::string version;  // as written on the main file's root
  int32_t version_major = 1;
  int32_t version_minor = 38;
  std::string colorspace;
  std::string fileprefix;
  std::string dir;   // folder of the main file
  std::string path;  // the main file, normalised
  std::vector<MtlxDocNode> nodes;  // top-level nodes of all files, reading order
  MtlxNameIndex node_index;
  std::vector<MtlxNodeGraph> graphs;
  MtlxNameIndex graph_index;
  std::vector<MtlxNodeDef> nodedefs;
  std::vector<MtlxImplementation> implementations;
  std::vector<MtlxLook> looks;
  std::vector<std::string> materials;  // material node names, reading order
};

inline constexpr int32_t kMtlxMaxIncludeDepth = 16;

struct MtlxReader {
  MtlxDocument* doc = nullptr;
  std::unordered_set<std::string> included;  // the main file's path goes in first
  std::string error;
};

// Reads one file at include depth `depth` (0: the main file) and adds its
// elements; false with reader->error set on failure.
bool MtlxReader_read_file(MtlxReader* reader, const std::string& path, int32_t depth);
// Parses a text (length bytes and a NUL) from a file in folder `dir`.
bool MtlxReader_read_text(MtlxReader* reader, const char* text, size_t length, const std::string& dir, int32_t depth);
// Reads the elements of one parsed file.
bool MtlxReader_read_elements(MtlxReader* reader, const std::vector<MtlxXmlNode>& elements, const std::string& dir,
                              int32_t depth);
void MtlxReader_read_node(MtlxReader* reader, const std::vector<MtlxXmlNode>& elements, int32_t element,
                          MtlxDocNode* node, const std::string& colorspace, const std::string& fileprefix,
                          const std::string& dir);
void MtlxReader_read_port(const MtlxXmlNode& element, MtlxPort* port, const std::string& fileprefix);

// The part before the last '/' or '\\'; empty without one, or when the only
// one is the first byte.
std::string MtlxPath_dirname(const std::string& path);
// path against base (absolute paths and an empty base ignore it), normalised.
std::string MtlxPath_resolve(const std::string& base, const std::string& path);
// Forward slashes, drive and root kept, "." and empty segments dropped,
// ".." folded (kept at the front of a relative path).
std::string MtlxPath_normalize(const std::string& path);

// The first input port of that name, or null.
const MtlxPort* MtlxDocNode_find_input(const MtlxDocNode& node, const std::string& name);

}  // namespace brim
