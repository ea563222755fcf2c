// Readers of ListBase lists: one walk from the list header's "first" member
// along the "next" pointer every element starts with, stopping at 0, at an
// address in no block, at a cycle or after 16,777,216 elements, and one
// element action per reader. The readers never fail; what was appended
// before a stop stays. Actions that belong to other readers (nurbs, nodes,
// packed files, objects) are passed in by their callers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "blend/dna/dna.h"

namespace brim_blend {

// Longest list read; longer ones are cut here.
constexpr uint64_t kBlendMaxListElements = 0x1000000;

// Socket bytes -> (node index, socket code: input index, or the bitwise
// complement of the output index). Filled by the node reader of a tree.
struct BlendSocketEntry {
  int32_t node;
  int32_t code;
};
using BlendSocketTable = std::unordered_map<const uint8_t*, BlendSocketEntry>;

// The common walk over the list member `field` of `owner`: action(element)
// per element; an action returning false ends the walk.
void BlendImporter_walk_list(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                             const std::function<bool(const View&)>& action);

// Collection "children": the resolved collection of each CollectionChild.
void BlendImporter_child_collections(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                     std::vector<View>* out);
// Collection (or, with old_file, Group) "gobject": the resolved objects.
void BlendImporter_collection_objects(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                      bool old_file, std::vector<View>* out);
// Any list: fn(element, flag, depth + 1) per element.
void BlendImporter_for_each_in_list(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                    const std::function<void(const View&, uint32_t, int32_t)>& fn, uint32_t flag,
                                    int32_t depth);
// bNodeTree "links" into the tree's link list, through the socket table.
void BlendImporter_node_links(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                              const BlendSocketTable& sockets, BlendNodeTree* tree);
// Curve "nurb": nurb(element) per Nurb; a false return ends the walk.
void BlendImporter_curve_nurbs(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                               const std::function<bool(const View&)>& nurb);
// bNodeTree "nodes": node(element) per bNode; a false return ends the walk.
void BlendImporter_tree_nodes(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                              const std::function<bool(const View&)>& node);
// Image "packedfiles": packed(PackedFile view, tile number, file path) per entry.
void BlendImporter_packed_files(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                const std::function<void(const View&, int32_t, const std::string&)>& packed);
// Scene "base": objects on a layer of the mask and visible for rendering,
// each object index once, as (index, -1) placements. object(view) gives the
// object's index in the scene (-1 when it cannot be read).
void BlendImporter_legacy_bases(BlendImporter* importer, const View& owner, const DnaFieldRef& field, uint64_t mask,
                                const std::function<int32_t(const View&)>& object, std::unordered_set<int32_t>* seen,
                                std::vector<std::pair<int32_t, int32_t>>* placements);

}  // namespace brim_blend
