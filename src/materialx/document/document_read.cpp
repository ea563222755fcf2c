// The element reader: files, includes, nodedefs, graphs, nodes and legacy
// materials into one document.
#include <cstdio>

#include "materialx/document/document.h"
#include "materialx/stdlib/stdlib.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

using Elements = std::vector<MtlxXmlNode>;

// The element's own attribute when present, even empty; else the inherited
// value.
std::string Own_or(const MtlxXmlNode& e, const char* name, const std::string& inherited) {
  // Testing for presence instead of emptiness lets an element cancel an inherited value by writing
  // an empty attribute.
  const std::string* v = MtlxXmlNode_find_attribute(e, name);
  return v ? *v : inherited;
}

bool Is_input_element(const std::string& n) { return n == "input" || n == "parameter" || n == "token"; }

// Documents up to 1.37 carry materials with shaderref children.
bool Is_legacy(const MtlxDocument& d) { return d.version_major == 1 && d.version_minor <= 37; }

// The index is taken from the size before the push, and the name is read before the node is moved.
// A repeated name repoints the index to the newer node, while the older one stays in the list.
void Add_top_level(MtlxDocument* doc, MtlxDocNode&& node) {
  doc->node_index[node.name] = static_cast<int32_t>(doc->nodes.size());
  doc->nodes.push_back(std::move(node));
}

// Rewrites a legacy material into the newer shape: each shaderref becomes a top-level shader node,
// and the material becomes a surfacematerial node whose inputs link to those shaders by name.
// Later stages can then follow nodename links for both styles.
void Read_legacy_material(MtlxReader* reader, const Elements& el, const MtlxXmlNode& e, const std::string& colorspace,
                          const std::string& fileprefix, const std::string& dir) {
  MtlxDocument* doc = reader->doc;
  MtlxDocNode material;
  material.category = "surfacematerial";
  material.name = MtlxXmlNode_attribute(e, "name");
  material.type = "material";
  material.source_dir = dir;
  for (int32_t c : e.children) {
    const MtlxXmlNode& ref = el[static_cast<size_t>(c)];
    if (ref.name != "shaderref") continue;
    MtlxDocNode shader;
    shader.name = MtlxXmlNode_attribute(ref, "name");
    shader.category = MtlxXmlNode_attribute(ref, "node");
    shader.nodedef = MtlxXmlNode_attribute(ref, "nodedef");
    // A shaderref may name just a nodedef; the category is then taken from the nodedef's name.
    if (shader.category.empty() && !shader.nodedef.empty())
      Mtlx_parse_nodedef_name(shader.nodedef, &shader.category, nullptr);
    shader.type = Mtlx_normalize_type(MtlxXmlNode_attribute(ref, "type"));
    if (shader.type.empty()) shader.type = "surfaceshader";
    shader.colorspace = colorspace;
    shader.fileprefix = fileprefix;
    shader.source_dir = dir;
    for (int32_t b : ref.children) {
      const MtlxXmlNode& bind = el[static_cast<size_t>(b)];
      if (bind.name != "bindinput" && bind.name != "bindparam" && bind.name != "bindtoken") continue;
      shader.inputs.emplace_back();
      MtlxReader_read_port(bind, &shader.inputs.back(), shader.fileprefix);
    }
    // An unnamed shader needs a name before the link is made, since nodename is the sole
    // connection to it. Material "M" with category "standard_surface" gives "M_standard_surface".
    if (shader.name.empty()) shader.name = material.name + "_" + shader.category;
    MtlxPort link;
    // Any type but displacementshader is linked through the surfaceshader input; link.type still
    // carries the shader's real type.
    link.name = shader.type == "displacementshader" ? "displacementshader" : "surfaceshader";
    link.type = shader.type;
    link.nodename = shader.name;
    material.inputs.push_back(std::move(link));
    Add_top_level(doc, std::move(shader));
  }
  // The name is copied here because the next line moves the node away.
  doc->materials.push_back(material.name);
  Add_top_level(doc, std::move(material));
}

void Read_nodedef(MtlxReader* reader, const Elements& el, const MtlxXmlNode& e, const std::string& fileprefix) {
  MtlxNodeDef d;
  d.name = MtlxXmlNode_attribute(e, "name");
  d.node = MtlxXmlNode_attribute(e, "node");
  d.type = MtlxXmlNode_attribute(e, "type");
  d.nodegroup = MtlxXmlNode_attribute(e, "nodegroup");
  for (int32_t c : e.children) {
    const MtlxXmlNode& p = el[static_cast<size_t>(c)];
    std::vector<MtlxPort>* list = Is_input_element(p.name) ? &d.inputs : p.name == "output" ? &d.outputs : nullptr;
    if (!list) continue;
    list->emplace_back();
    MtlxReader_read_port(p, &list->back(), fileprefix);
  }
  // Applies when the type attribute is absent or empty. One output lends its type, several give
  // "multioutput", and a definition without outputs keeps an empty type.
  if (d.type.empty() && d.outputs.size() == 1) d.type = d.outputs[0].type;
  if (d.type.empty() && d.outputs.size() > 1) d.type = "multioutput";
  reader->doc->nodedefs.push_back(std::move(d));
}

void Read_graph(MtlxReader* reader, const Elements& el, const MtlxXmlNode& e, const std::string& colorspace,
                const std::string& fileprefix, const std::string& dir) {
  MtlxNodeGraph g;
  g.name = MtlxXmlNode_attribute(e, "name");
  g.nodedef = MtlxXmlNode_attribute(e, "nodedef");
  // Both inherited values are settled before the children are read, because ports and nodes of the
  // graph take them from g and not from the file's root.
  g.colorspace = Own_or(e, "colorspace", colorspace);
  g.fileprefix = Own_or(e, "fileprefix", fileprefix);
  g.source_dir = dir;
  for (int32_t c : e.children) {
    const MtlxXmlNode& child = el[static_cast<size_t>(c)];
    if (Is_input_element(child.name)) {
      g.inputs.emplace_back();
      MtlxReader_read_port(child, &g.inputs.back(), g.fileprefix);
    } else if (child.name == "output") {
      g.outputs.emplace_back();
      MtlxReader_read_port(child, &g.outputs.back(), g.fileprefix);
    } else if (child.name != "backdrop" && child.name != "comment") {
      MtlxDocNode node;
      MtlxReader_read_node(reader, el, c, &node, g.colorspace, g.fileprefix, dir);
      // Node names are indexed per graph, so the same name may occur in two graphs or at top level
      // without a clash.
      g.node_index[node.name] = static_cast<int32_t>(g.nodes.size());
      g.nodes.push_back(std::move(node));
    }
  }
  MtlxDocument* doc = reader->doc;
  doc->graph_index[g.name] = static_cast<int32_t>(doc->graphs.size());
  doc->graphs.push_back(std::move(g));
}

// Names listed here are dropped at top level; an unlisted name that the reader has no branch for
// becomes a node. "output" is listed because outside a graph there is no owner to attach it to.
bool Is_ignored_top_level(const std::string& n) {
  static const char* const kIgnored[] = {"typedef",     "collection", "geominfo",     "propertyset",
                                         "variantset",  "backdrop",   "unittypedef",  "targetdef",
                                         "attributedef", "lookgroup", "comment",      "output"};
  for (const char* k : kIgnored) {
    if (n == k) return true;
  }
  return false;
}

}  // namespace

// Fills a port from any port-like element, including the bind* children of a shaderref.
// Connections stay as plain names; nothing is looked up here, so a port may refer to a node that
// is read later.
void MtlxReader_read_port(const MtlxXmlNode& e, MtlxPort* port, const std::string& fileprefix) {
  port->name = MtlxXmlNode_attribute(e, "name");
  port->type = Mtlx_normalize_type(MtlxXmlNode_attribute(e, "type"));
  const std::string* value = MtlxXmlNode_find_attribute(e, "value");
  // Keeps a missing value apart from an empty one, since both leave empty text in value.
  port->has_value = value != nullptr;
  port->value = value ? *value : std::string();
  port->nodename = MtlxXmlNode_attribute(e, "nodename");
  port->nodegraph = MtlxXmlNode_attribute(e, "nodegraph");
  if (port->nodegraph.empty()) port->nodegraph = MtlxXmlNode_attribute(e, "opgraph");
  port->output = MtlxXmlNode_attribute(e, "output");
  port->interfacename = MtlxXmlNode_attribute(e, "interfacename");
  // Not inherited, unlike fileprefix below: empty text means the port itself names no colour
  // space.
  port->colorspace = MtlxXmlNode_attribute(e, "colorspace");
  port->defaultgeomprop = MtlxXmlNode_attribute(e, "defaultgeomprop");
  port->channels = MtlxXmlNode_attribute(e, "channels");
  port->fileprefix = Own_or(e, "fileprefix", fileprefix);
}

void MtlxReader_read_node(MtlxReader* reader, const Elements& el, int32_t element, MtlxDocNode* node,
                          const std::string& colorspace, const std::string& fileprefix, const std::string& dir) {
  (void)reader;
  const MtlxXmlNode& e = el[static_cast<size_t>(element)];
  node->category = e.name;
  node->name = MtlxXmlNode_attribute(e, "name");
  node->type = Mtlx_normalize_type(MtlxXmlNode_attribute(e, "type"));
  node->nodedef = MtlxXmlNode_attribute(e, "nodedef");
  // Set before the child loop, which hands node->fileprefix on to the ports.
  node->colorspace = Own_or(e, "colorspace", colorspace);
  node->fileprefix = Own_or(e, "fileprefix", fileprefix);
  node->source_dir = dir;
  for (int32_t c : e.children) {
    const MtlxXmlNode& p = el[static_cast<size_t>(c)];
    std::vector<MtlxPort>* list = Is_input_element(p.name) ? &node->inputs : p.name == "output" ? &node->outputs : nullptr;
    if (!list) continue;
    list->emplace_back();
    MtlxReader_read_port(p, &list->back(), node->fileprefix);
  }
}

bool MtlxReader_read_elements(MtlxReader* reader, const Elements& el, const std::string& dir, int32_t depth) {
  MtlxDocument* doc = reader->doc;
  int32_t root_index = -1;
  // Entry 0 must be the parser's top record, whose children are the file's outermost elements.
  // With several materialx elements the last one is taken.
  for (int32_t c : el[0].children) {
    if (el[static_cast<size_t>(c)].name == "materialx") root_index = c;
  }
  // The only failure in this function, and it comes before anything is added, so a rejected file
  // leaves the document untouched.
  if (root_index < 0) {
    reader->error = "missing <materialx> root element";
    return false;
  }
  const MtlxXmlNode& root = el[static_cast<size_t>(root_index)];
  std::string colorspace;
  // Only the main file sets the version, and it does so before the element loop, because Is_legacy
  // reads it there. Included files are therefore judged by the main file's version.
  if (depth == 0) {
    doc->version = MtlxXmlNode_attribute(root, "version");
    int major = 0, minor = 0;
    // "1.37" sets both numbers, "1" sets the major and keeps minor 38, and text without a leading
    // number keeps both defaults.
    const int got = doc->version.empty() ? 0 : std::sscanf(doc->version.c_str(), "%d.%d", &major, &minor);
    if (got >= 1) doc->version_major = major;
    if (got >= 2) doc->version_minor = minor;
    doc->colorspace = MtlxXmlNode_attribute(root, "colorspace");
    doc->fileprefix = MtlxXmlNode_attribute(root, "fileprefix");
    colorspace = doc->colorspace;
  } else {
    // An included file starts from its own root's colour space, empty when absent; the including
    // file's value does not reach it.
    colorspace = MtlxXmlNode_attribute(root, "colorspace");
  }
  const std::string fileprefix = MtlxXmlNode_attribute(root, "fileprefix");
  // Elements are taken in file order and an include is read in place, so its content lands before
  // the elements that follow it. With a repeated node or graph name, the index then points to
  // whichever was read last.
  for (int32_t c : root.children) {
    const MtlxXmlNode& e = el[static_cast<size_t>(c)];
    const std::string& n = e.name;
    if (n == "xi:include" || n == "include") {
      const std::string href = MtlxXmlNode_attribute(e, "href");
      if (href.empty()) continue;
      const std::string path = MtlxPath_resolve(dir, href);
      // The path is recorded before the file is read, which breaks loops: when A includes B and B
      // includes A, the second A is skipped. It also means a file shared by two includes is added
      // once, and a failed one is not tried again.
      if (!reader->included.insert(path).second) continue;
      // A failed include leaves the document as it is and says nothing.
      const std::string kept = reader->error;
      (void)MtlxReader_read_file(reader, path, depth + 1);
      // Undoes any message the include left, so an error seen by the caller belongs to the main
      // file.
      reader->error = kept;
    } else if (n == "nodedef") {
      Read_nodedef(reader, el, e, fileprefix);
    } else if (n == "implementation") {
      doc->implementations.push_back({MtlxXmlNode_attribute(e, "name"), MtlxXmlNode_attribute(e, "nodedef"),
                                      MtlxXmlNode_attribute(e, "nodegraph"), MtlxXmlNode_attribute(e, "target")});
    } else if (n == "nodegraph" || n == "opgraph") {
      Read_graph(reader, el, e, colorspace, fileprefix, dir);
    } else if (n == "look") {
      MtlxLook look;
      look.name = MtlxXmlNode_attribute(e, "name");
      for (int32_t a : e.children) {
        const MtlxXmlNode& m = el[static_cast<size_t>(a)];
        if (m.name != "materialassign") continue;
        look.assigns.push_back({MtlxXmlNode_attribute(m, "material"), MtlxXmlNode_attribute(m, "geom"),
                                MtlxXmlNode_attribute(m, "collection")});
      }
      doc->looks.push_back(std::move(look));
    } else if (n == "material" && Is_legacy(*doc)) {
      Read_legacy_material(reader, el, e, colorspace, fileprefix, dir);
    } else if (!Is_ignored_top_level(n)) {
      MtlxDocNode node;
      MtlxReader_read_node(reader, el, c, &node, colorspace, fileprefix, dir);
      // Must precede the move into Add_top_level, which takes the name away with the node.
      if (node.category == "surfacematerial" || node.category == "volumematerial") doc->materials.push_back(node.name);
      Add_top_level(doc, std::move(node));
    }
  }
  return true;
}

// The element list lives just for this call; the document keeps its own strings, so nothing in it
// refers to the parsed tree afterwards.
bool MtlxReader_read_text(MtlxReader* reader, const char* text, size_t length, const std::string& dir, int32_t depth) {
  Elements el;
  if (!MtlxXml_parse(text, length, el, &reader->error)) return false;
  return MtlxReader_read_elements(reader, el, dir, depth);
}

bool MtlxReader_read_file(MtlxReader* reader, const std::string& path, int32_t depth) {
  // The main file is depth 0, so sixteen nested includes are read and the seventeenth is refused.
  if (depth > kMtlxMaxIncludeDepth) {
    reader->error = "include depth exceeded";
    return false;
  }
  char* text = nullptr;
  size_t length = 0;
  if (!BrimFileIO_read_text(path.c_str(), &text, &length)) {
    reader->error = "cannot read " + path;
    return false;
  }
  const bool ok = MtlxReader_read_text(reader, text, length, MtlxPath_dirname(path), depth);
  // The text buffer is owned here and released whether or not reading succeeded, after the parse
  // that needs it.
  Heap_free(text);
  // Parser and root messages do not say which file they concern, so the path is put in front, as
  // in "a.mtlx: missing <materialx> root element". A message that already contains the path is
  // left as it is.
  if (!ok && reader->error.find(path) == std::string::npos) reader->error = path + ": " + reader->error;
  return ok;
}

// With repeated names the first port wins, the opposite of the name indexes. The pointer refers
// into node.inputs, so it holds only while that list is neither changed nor destroyed.
const MtlxPort* MtlxDocNode_find_input(const MtlxDocNode& node, const std::string& name) {
  for (const MtlxPort& p : node.inputs) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace brim
