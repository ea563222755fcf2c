// Documents in, resolved materials out.
#include <cstring>
#include <new>

#include "materialx/material/material.h"

namespace brim {

// Loads a document through MtlxReader, and turns one of its materials, or a surface shader
// standing in for one, into a self-contained MtlxMaterial. Finding works in two stages: choose a
// document node by name or by default, then let an MtlxResolver follow its shader connections into
// the new material. Finishing comes last, since it types and hashes the nodes the resolver added.
// The caller frees both kinds of result with the matching function here.
void Mtlx_copy_text_out(char* buffer, uint64_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  // One byte is kept for the NUL: "null path" into a buffer of 5 gives "null".
  const size_t n = text.size() < size - 1 ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

MtlxDocument* Mtlx_document_read(const char* path, char* error, uint64_t error_size) {
  if (!path || !*path) {
    Mtlx_copy_text_out(error, error_size, "null path");
    return nullptr;
  }
  auto* doc = new (std::nothrow) MtlxDocument();
  if (!doc) return nullptr;
  MtlxReader reader;
  reader.doc = doc;
  doc->path = MtlxPath_resolve("", path);
  doc->dir = MtlxPath_dirname(doc->path);
  // The root goes into the included set before reading starts, in the same resolved form that the
  // reader is given.
  reader.included.insert(doc->path);
  if (!MtlxReader_read_file(&reader, doc->path, 0)) {
    Mtlx_copy_text_out(error, error_size, reader.error);
    delete doc;
    return nullptr;
  }
  return doc;
}

void Mtlx_document_free(MtlxDocument* doc) { delete doc; }

void Mtlx_material_free(MtlxMaterial* material) { delete material; }

MtlxMaterial* Mtlx_find_material(const MtlxDocument* doc, const char* name, char* error, uint64_t error_size) {
  if (!doc) {
    Mtlx_copy_text_out(error, error_size, "null document");
    return nullptr;
  }
  const std::string wanted = name ? name : "";
  const MtlxDocNode* found = nullptr;
  auto lookup = [doc](const std::string& n) -> const MtlxDocNode* {
    const auto it = doc->node_index.find(n);
    return it == doc->node_index.end() ? nullptr : &doc->nodes[static_cast<size_t>(it->second)];
  };
  if (!wanted.empty()) {
    found = lookup(wanted);
    const size_t slash = wanted.rfind('/');
    // The full text is tried first, then its last segment: "/root/mtl/Gold" falls back to "Gold".
    if (!found && slash != std::string::npos) found = lookup(wanted.substr(slash + 1));
  } else if (!doc->materials.empty()) {
    found = lookup(doc->materials[0]);
  }
  bool as_shader = false;
  if (found) {
    const bool material_node = found->category == "surfacematerial" || found->category == "volumematerial";
    // A shader node has no material ports to follow, so it is instantiated directly as the
    // surface.
    as_shader = !material_node && found->type == "surfaceshader";
  } else {
    // Reached when the lookups gave nothing; with no name wanted, the first surface shader in
    // document order is taken.
    for (const MtlxDocNode& n : doc->nodes) {
      if (n.type == "surfaceshader" && (wanted.empty() || n.name == wanted)) {
        found = &n;
        as_shader = true;
        break;
      }
    }
  }
  if (!found) {
    Mtlx_copy_text_out(error, error_size,
                       wanted.empty() ? std::string("document has no material") : "material '" + wanted + "' not found");
    return nullptr;
  }
  auto* m = new (std::nothrow) MtlxMaterial();
  if (!m) return nullptr;
  m->name = found->name;
  m->base_dir = doc->dir;
  m->colorspace = doc->colorspace;
  MtlxResolver r;
  MtlxResolver_begin(&r, doc, m);
  if (as_shader) {
    std::string out;
    m->surface = MtlxResolver_instantiate(&r, &r.root, *found, &out);
  } else {
    std::string out;
    // A port that is absent leaves its field as the new material set it.
    if (const MtlxPort* s = MtlxDocNode_find_input(*found, "surfaceshader"))
      m->surface = MtlxResolver_resolve_port(&r, &r.root, *s, &out, nullptr);
    if (const MtlxPort* d = MtlxDocNode_find_input(*found, "displacementshader"))
      m->displacement = MtlxResolver_resolve_port(&r, &r.root, *d, &out, nullptr);
    if (m->surface < 0 && found->category == "volumematerial") m->warnings.push_back("volume material: no surface");
  }
  Mtlx_material_finish(m);
  return m;
}

}  // namespace brim
