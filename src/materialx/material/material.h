// The MaterialX entry points: read a document, resolve one of its
// materials, free both. Failures return null with one message copied into
// the caller's buffer (at most size - 1 bytes and a NUL; nothing for a null
// buffer or size 0). Problems inside a graph never fail a call; they become
// the material's warnings. A document is only read after it is made, so
// concurrent Mtlx_find_material calls on one document are safe; materials
// copy all their text and may outlive the document.
#pragma once

#include <cstdint>
#include <string>

#include "materialx/document/document.h"
#include "materialx/resolve/resolve.h"

namespace brim {

// Reads the file and its includes; null with "null path", "cannot read
// <path>", "<path>: <XML message>" or "<path>: missing <materialx> root
// element".
MtlxDocument* Mtlx_document_read(const char* path, char* error, uint64_t error_size);
void Mtlx_document_free(MtlxDocument* doc);

// The named material (a scene path ending in its name also finds it), or
// the first one when name is null or empty; a surface shader node stands in
// for a material. Null with "null document", "material '<name>' not found"
// or "document has no material". A material whose surface does not resolve
// is still returned, with surface -1.
MtlxMaterial* Mtlx_find_material(const MtlxDocument* doc, const char* name, char* error, uint64_t error_size);
void Mtlx_material_free(MtlxMaterial* material);

void Mtlx_copy_text_out(char* buffer, uint64_t size, const std::string& text);

// Normalises node and input types, then computes graph_hash, which names
// no node: materials that differ only in names hash alike.
void Mtlx_material_finish(MtlxMaterial* material);

inline constexpr uint64_t kMtlxGraphHashStart = 0x44BD44D473CD2214ull;

}  // namespace brim
