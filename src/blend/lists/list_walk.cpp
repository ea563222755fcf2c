#include "blend/lists/lists.h"
#include "blend/views/views.h"

namespace brim_blend {

void BlendImporter_walk_list(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                             const std::function<bool(const View&)>& action) {
  if (!owner.valid() || field.offset < 0) return;
  const BlendFile* file = owner.file;
  const DnaLayout& layout = BlendImporter_layout(importer, file);
  const View header = BlendFile_field_view(file, owner, field, 0);
  uint64_t address = BlendFile_read_pointer(file, header, layout.field(DnaF::ListBase_first), 0);
  std::unordered_set<uint64_t> visited;
  for (uint64_t processed = 0; address != 0 && processed < kBlendMaxListElements; ++processed) {
    if (!visited.insert(address).second) break;  // a cycle
    const View element = BlendFile_resolve(file, owner, address);
    if (!element.valid()) break;
    if (!action(element)) break;
    address = BlendFile_pointer_at(file, element, 0);
  }
}

void BlendImporter_child_collections(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                     std::vector<View>* out) {
  if (!owner.valid()) return;
  const DnaLayout& layout = BlendImporter_layout(importer, owner.file);
  BlendImporter_walk_list(importer, owner, field, [&](const View& e) {
    const uint64_t p = BlendFile_read_pointer(e.file, e, layout.field(DnaF::CollectionChild_collection), 0);
    const View v = BlendImporter_resolve_id(importer, e, p, 0);
    if (v.valid()) out->push_back(v);
    return true;
  });
}

void BlendImporter_collection_objects(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                      bool old_file, std::vector<View>* out) {
  if (!owner.valid()) return;
  const DnaLayout& layout = BlendImporter_layout(importer, owner.file);
  const DnaFieldRef& ob = layout.field(old_file ? DnaF::GroupObject_ob : DnaF::CollectionObject_ob);
  BlendImporter_walk_list(importer, owner, field, [&](const View& e) {
    const View v = BlendImporter_resolve_id(importer, e, BlendFile_read_pointer(e.file, e, ob, 0), 0);
    if (v.valid()) out->push_back(v);
    return true;
  });
}

void BlendImporter_for_each_in_list(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                    const std::function<void(const View&, uint32_t, int32_t)>& fn, uint32_t flag,
                                    int32_t depth) {
  BlendImporter_walk_list(importer, owner, field, [&](const View& e) {
    fn(e, flag, depth + 1);
    return true;
  });
}

void BlendImporter_node_links(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                              const BlendSocketTable& sockets, BlendNodeTree* tree) {
  if (!owner.valid()) return;
  const BlendFile* file = owner.file;
  const DnaLayout& layout = BlendImporter_layout(importer, file);
  BlendImporter_walk_list(importer, owner, field, [&](const View& e) {
    const View from_node = BlendFile_deref(file, e, layout.field(DnaF::bNodeLink_fromnode), 0);
    const View to_node = BlendFile_deref(file, e, layout.field(DnaF::bNodeLink_tonode), 0);
    const View from_sock = BlendFile_deref(file, e, layout.field(DnaF::bNodeLink_fromsock), 0);
    const View to_sock = BlendFile_deref(file, e, layout.field(DnaF::bNodeLink_tosock), 0);
    const auto from = sockets.find(from_sock.data);
    const auto to = sockets.find(to_sock.data);
    if (!from_node.valid() || !to_node.valid() || !from_sock.valid() || !to_sock.valid() || from == sockets.end() ||
        to == sockets.end())
      return true;
    BlendLink link;
    link.from_node = from->second.node;
    link.from_socket = from->second.code < 0 ? ~from->second.code : from->second.code;
    link.to_node = to->second.node;
    link.to_socket = to->second.code < 0 ? ~to->second.code : to->second.code;
    // Blender marks a muted link with value 16 of the link's flag (8 is a
    // drawing highlight); the record keeps its own muted value 8.
    link.flag = (BlendFile_read_int(file, e, layout.field(DnaF::bNodeLink_flag), 0, 0) & 16) ? 8 : 0;
    tree->links.push_back(link);
    return true;
  });
}

void BlendImporter_curve_nurbs(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                               const std::function<bool(const View&)>& nurb) {
  BlendImporter_walk_list(importer, owner, field, nurb);
}

void BlendImporter_tree_nodes(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                              const std::function<bool(const View&)>& node) {
  BlendImporter_walk_list(importer, owner, field, node);
}

void BlendImporter_packed_files(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                const std::function<void(const View&, int32_t, const std::string&)>& packed) {
  if (!owner.valid()) return;
  const BlendFile* file = owner.file;
  const DnaLayout& layout = BlendImporter_layout(importer, file);
  BlendImporter_walk_list(importer, owner, field, [&](const View& e) {
    const std::string path(BlendFile_read_string(file, e, layout.field(DnaF::ImagePackedFile_filepath)));
    const int32_t tile =
        static_cast<int32_t>(BlendFile_read_int(file, e, layout.field(DnaF::ImagePackedFile_tile_number), 0, 0));
    const View data = BlendFile_deref(file, e, layout.field(DnaF::ImagePackedFile_packedfile), 0);
    packed(data, tile, path);
    return true;
  });
}

void BlendImporter_legacy_bases(BlendImporter* importer, const View& owner, const DnaFieldRef& field, uint64_t mask,
                                const std::function<int32_t(const View&)>& object, std::unordered_set<int32_t>* seen,
                                std::vector<std::pair<int32_t, int32_t>>* placements) {
  if (!owner.valid()) return;
  const BlendFile* file = owner.file;
  const DnaLayout& layout = BlendImporter_layout(importer, file);
  BlendImporter_walk_list(importer, owner, field, [&](const View& e) {
    const View ob =
        BlendImporter_resolve_id(importer, e, BlendFile_read_pointer(file, e, layout.field(DnaF::Base_object), 0), 0);
    const int64_t lay = BlendFile_read_int(file, e, layout.field(DnaF::Base_lay), 0, -1);
    if (!ob.valid() || (static_cast<uint64_t>(lay) & mask) == 0) return true;
    const int32_t index = object(ob);
    if (index < 0) return true;
    const std::vector<BlendObjectRecord>& objects = importer->scene->objects;
    if (static_cast<size_t>(index) < objects.size() && objects[static_cast<size_t>(index)].hide_render) return true;
    if (seen->insert(index).second) placements->push_back({index, -1});
    return true;
  });
}

}  // namespace brim_blend
