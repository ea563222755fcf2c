// Shader node records of the native import: the nodes of one node tree with
// their sockets, socket defaults and storage settings, and the images their
// texture nodes name, with UDIM tiles and packed (embedded) files. Nothing
// here reports a message: what cannot be read keeps its default. Everything
// runs on the scene walk's thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "blend/dna/dna.h"
#include "blend/lists/lists.h"

namespace brim_blend {

// An Image block's record, cached per block; -1 for an empty view.
int32_t BlendImporter_image(BlendImporter* importer, const View& view);

struct BlendPackedContext {
  const BlendFile* file = nullptr;
  const DnaLayout* layout = nullptr;
  BlendImage* image = nullptr;
};
// Appends {tile, data, size, path} when the PackedFile's size is positive
// and its bytes lie whole inside their block.
void BlendImport_packed_file(BlendPackedContext* context, const View& packed, int32_t tile, const std::string& path);

// The node tree reader's state while it reads one tree's nodes.
struct BlendNodeContext {
  const BlendFile* file = nullptr;
  const DnaLayout* layout = nullptr;
  BlendNodeTree* tree = nullptr;
  BlendImporter* importer = nullptr;
  BlendSocketTable* sockets = nullptr;
  int32_t depth = 0;
  std::unordered_map<const uint8_t*, int32_t>* nodes = nullptr;
  // Imports a group node's tree at a depth; the tree reader passes itself.
  int32_t (*node_tree)(BlendImporter*, const View&, int32_t) = nullptr;
};

// Appends one node (its sockets, storage settings, image or group tree) to
// the tree; always true, so a list walk goes on.
bool BlendImport_node(BlendNodeContext* context, const View& node);
// The sockets of a node's inputs or outputs list, appended in list order.
void BlendImport_socket_list(BlendNodeContext* context, const View& node, const DnaFieldRef& field,
                             std::vector<BlendSocket>* sockets, bool is_output);
// Appends one socket; always true.
bool BlendImport_socket(BlendNodeContext* context, const View& socket, std::vector<BlendSocket>* sockets,
                        bool is_output);

}  // namespace brim_blend
