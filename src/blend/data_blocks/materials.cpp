/*
 * Turns Material and node tree blocks into scene records and returns their indices. The material
 * reader stores its plain members first and then follows the tree pointer into the node tree
 * reader; the array reader calls the material reader for each slot that resolves. The node tree
 * reader passes its own address to the node context, so group nodes can come back to it. The
 * importer's caches tie these calls together, which is why a record is entered there before
 * anything it points to is read.
 */
#include "blend/data_blocks/data_blocks.h"
#include "blend/lists/lists.h"
#include "blend/nodes/nodes.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

constexpr int64_t kMaxMaterialSlots = 32767;
constexpr int32_t kMaxNodeTreeDepth = 16;

}  // namespace

int32_t BlendImport_material(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->materials, view, &index)) return index;
  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  const BlendFile* f = view.file;
  auto num = [&](DnaF field, double fallback) {
    return static_cast<float>(BlendFile_read_float(f, view, L.field(field), 0, fallback));
  };
  auto integer = [&](DnaF field, int64_t fallback) {
    return static_cast<int32_t>(BlendFile_read_int(f, view, L.field(field), 0, fallback));
  };
  BlendMaterialRecord m;
  m.file = f;
  m.block = static_cast<int32_t>(view.block);
  m.name = BlendImporter_id_name(importer, view);
  m.key = BlendImporter_id_key(importer, view);
  m.base_color[0] = num(DnaF::Material_r, 0.8);
  m.base_color[1] = num(DnaF::Material_g, 0.8);
  m.base_color[2] = num(DnaF::Material_b, 0.8);
  m.base_color[3] = num(DnaF::Material_a, 1.0);
  m.roughness = num(DnaF::Material_roughness, 0.4);
  m.metallic = num(DnaF::Material_metallic, 0);
  m.use_nodes = integer(DnaF::Material_use_nodes, 1);
  m.blend_method = integer(DnaF::Material_blend_method, 0);
  // Without the member the record holds -1, which stays distinct from a stored 0.
  m.surface_render_method = integer(DnaF::Material_surface_render_method, -1);
  m.alpha_threshold = num(DnaF::Material_alpha_threshold, 0.5);
  // Tests one bit: a flag of 6 gives 1, a flag of 3 gives 0.
  m.backface_culling = (integer(DnaF::Material_blend_flag, 0) & 4) ? 1 : 0;
  index = static_cast<int32_t>(importer->scene->materials.size());
  importer->scene->materials.push_back(std::move(m));
  // Cached before the tree is read, so a node that leads back to this material finds the index
  // instead of starting a second import.
  BlendImporter_cache_insert(&importer->materials, view, index);
  const View tree = BlendImporter_resolve_id(
      importer, view, BlendFile_read_pointer(f, view, L.field(DnaF::Material_nodetree), 0), 0);
  if (tree.valid()) {
    const int32_t t = BlendImport_node_tree(importer, tree, 0);
    // Indexed afresh after the call, since appending materials can move the vector's elements.
    importer->scene->materials[static_cast<size_t>(index)].node_tree = t;
  }
  return index;
}

std::vector<int32_t> BlendImport_material_array(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                                int64_t n) {
  std::vector<int32_t> out;
  if (n < 1 || n > kMaxMaterialSlots || !owner.valid()) return out;
  // Slots keep their positions: pointers A, null, B give the index of A, -1, the index of B. An
  // array that does not resolve still gives n entries of -1.
  out.assign(static_cast<size_t>(n), -1);
  const View array = BlendFile_deref(owner.file, owner, field, 0);
  if (!array.valid()) return out;
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t p = BlendFile_pointer_element(array.file, array, static_cast<uint64_t>(i));
    if (p == 0) continue;
    const View m = BlendImporter_resolve_id(importer, array, p, 0);
    if (m.valid()) out[static_cast<size_t>(i)] = BlendImport_material(importer, m);
  }
  return out;
}

int32_t BlendImport_node_tree(BlendImporter* importer, const View& view, int32_t depth) {
  // Depth 16 is still read and 17 is not. The test precedes the cache lookup, so even a tree
  // already imported gives -1 at 17.
  if (!view.valid() || !importer->scene || depth > kMaxNodeTreeDepth) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->node_trees, view, &index)) return index;
  index = static_cast<int32_t>(importer->scene->node_trees.size());
  // Reserves the slot and caches it first, so a group tree that contains itself gets this index
  // back. The slot stays an empty record until the finished tree is moved in.
  importer->scene->node_trees.emplace_back();
  BlendImporter_cache_insert(&importer->node_trees, view, index);
  BlendNodeTree tree;
  tree.name = BlendImporter_id_name(importer, view);
  // Nodes first (group trees are imported at depth + 1 as they are met,
  // which may grow the scene's tree list, so this record stays local until
  // the end), then the links through the sockets the nodes registered.
  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  BlendSocketTable sockets;
  std::unordered_map<const uint8_t*, int32_t> nodes;
  // The context points at locals of this call, so it must not outlive it.
  BlendNodeContext context{view.file, &L, &tree, importer, &sockets, depth, &nodes, &BlendImport_node_tree};
  BlendImporter_tree_nodes(importer, view, L.field(DnaF::bNodeTree_nodes),
                           [&](const View& node) { return BlendImport_node(&context, node); });
  BlendImporter_node_links(importer, view, L.field(DnaF::bNodeTree_links), sockets, &tree);
  importer->scene->node_trees[static_cast<size_t>(index)] = std::move(tree);
  return index;
}

}  // namespace brim_blend
