/*
 * Reads single nodes of a shader tree into BlendNode records and appends them to the tree held by
 * the context. BlendImport_node drives the work: plain fields first, then both socket lists, the
 * storage block, and last the block its id points at, which becomes an image index or a group tree
 * index. The node is pushed only after all of that, and the sockets rely on it, because they take
 * the tree's current node count as the index of their owner. Images go to the importer's scene and
 * are found again through its cache, so nodes that share an image block share one record.
 */
#include <algorithm>

#include "blend/nodes/nodes.h"
#include "blend/paths/paths.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

constexpr uint32_t kCodeIM = Blend_code('I', 'M', 0, 0);
constexpr uint32_t kCodeNT = Blend_code('N', 'T', 0, 0);
// Upper bound on the stops read from a ramp, whatever count the file states.
constexpr uint32_t kMaxRampStops = 32;

// A negative offset marks a field that this file's layout does not have.
bool has(const DnaLayout& L, DnaF f) { return L.field(f).offset >= 0; }

// Here i selects the element of an array field, and the fallback is handed on to the file reader.
// The cast narrows its 64-bit result.
int32_t read_i32(const View& v, const DnaLayout& L, DnaF f, int64_t fallback, uint64_t i = 0) {
  return static_cast<int32_t>(BlendFile_read_int(v.file, v, L.field(f), i, fallback));
}

float read_f32(const View& v, const DnaLayout& L, DnaF f, double fallback, uint64_t i = 0) {
  return static_cast<float>(BlendFile_read_float(v.file, v, L.field(f), i, fallback));
}

std::string read_text(const View& v, const DnaLayout& L, DnaF f) {
  return std::string(BlendFile_read_string(v.file, v, L.field(f)));
}

// Matches on the struct recorded for the whole block, not on where the view starts inside it. A
// struct the layout lacks and an invalid view both give false, so callers can test a view without
// checking it first.
bool struct_is(const View& v, const DnaLayout& L, DnaS s) {
  const int32_t want = L.struct_index(s);
  return want >= 0 && v.valid() && BlendFile_block_struct(v.file, v.block) == want;
}

// The default value block read as struct s.
void read_default(const View& d, const DnaLayout& L, DnaS s, BlendSocket* socket) {
  switch (s) {
    case DnaS::bNodeSocketValueFloat:
      socket->default_value[0] = read_f32(d, L, DnaF::bNodeSocketValueFloat_value, 0);
      socket->default_count = 1;
      break;
    case DnaS::bNodeSocketValueRGBA:
      for (uint64_t i = 0; i < 4; ++i) socket->default_value[i] = read_f32(d, L, DnaF::bNodeSocketValueRGBA_value, 0, i);
      socket->default_count = 4;
      break;
    case DnaS::bNodeSocketValueVector: {
      // The stored vector's length varies with the layout, so the element count comes from the
      // field and at most 4 are read. A count of 3 gives default_count 3 and a count of 4 or more
      // gives 4. A count of 2 still gives 3, with the third value left as the socket record
      // started.
      const int32_t e = L.field(DnaF::bNodeSocketValueVector_value).count;
      for (int32_t i = 0; i < std::min(e, 4); ++i)
        socket->default_value[i] = read_f32(d, L, DnaF::bNodeSocketValueVector_value, 0, static_cast<uint64_t>(i));
      socket->default_count = e < 4 ? 3 : 4;
      break;
    }
    case DnaS::bNodeSocketValueInt:
      // Defaults of each kind share one float array, so integers and booleans are converted;
      // integers beyond 2^24 may be rounded.
      socket->default_value[0] = static_cast<float>(read_i32(d, L, DnaF::bNodeSocketValueInt_value, 0));
      socket->default_count = 1;
      break;
    case DnaS::bNodeSocketValueBoolean:
      socket->default_value[0] = static_cast<float>(read_i32(d, L, DnaF::bNodeSocketValueBoolean_value, 0));
      socket->default_count = 1;
      break;
    case DnaS::bNodeSocketValueRotation:
      for (uint64_t i = 0; i < 3; ++i)
        socket->default_value[i] = read_f32(d, L, DnaF::bNodeSocketValueRotation_value_euler, 0, i);
      socket->default_count = 3;
      break;
    default: break;
  }
}

// The branch is picked by the storage block's own struct, not by the node's idname or type number.
// A node with no storage, or with a struct not listed here, keeps the settings it was created
// with.
void read_storage(const View& storage, const DnaLayout& L, BlendNode* node) {
  const BlendFile* f = storage.file;
  if (struct_is(storage, L, DnaS::NodeTexImage)) {
    node->interpolation = read_i32(storage, L, DnaF::NodeTexImage_interpolation, 0);
    node->extension = read_i32(storage, L, DnaF::NodeTexImage_extension, 0);
    node->projection = read_i32(storage, L, DnaF::NodeTexImage_projection, 0);
    // The mapping sits two levels deep, inside the base struct that is itself embedded in the
    // storage, so each view is taken from the one before.
    const View base = BlendFile_field_view(f, storage, L.field(DnaF::NodeTexImage_base), 0);
    const View map = BlendFile_field_view(f, base, L.field(DnaF::NodeTexBase_tex_mapping), 0);
    for (uint64_t i = 0; i < 3; ++i) {
      node->mapping_location[i] = read_f32(map, L, DnaF::TexMapping_loc, 0, i);
      node->mapping_rotation[i] = read_f32(map, L, DnaF::TexMapping_rot, 0, i);
      // Scale falls back to 1 where location and rotation fall back to 0, which together make a
      // mapping that changes nothing.
      node->mapping_scale[i] = read_f32(map, L, DnaF::TexMapping_size, 1, i);
    }
  } else if (struct_is(storage, L, DnaS::ColorBand)) {
    const int32_t n = read_i32(storage, L, DnaF::ColorBand_tot, 0);
    node->ramp_interpolation = read_i32(storage, L, DnaF::ColorBand_ipotype, 0);
    // A zero or negative count reads no stops, and a count of 40 reads the first 32 in stored
    // order.
    for (int32_t i = 0; i < std::min<int32_t>(n, kMaxRampStops); ++i) {
      const View e = BlendFile_field_view(f, storage, L.field(DnaF::ColorBand_data), static_cast<uint64_t>(i));
      // The count is not trusted alone: the first element without a valid view ends the ramp, and
      // the stops already read are kept.
      if (!e.valid()) break;
      node->ramp.push_back({read_f32(e, L, DnaF::CBData_pos, 0), read_f32(e, L, DnaF::CBData_r, 0),
                            read_f32(e, L, DnaF::CBData_g, 0), read_f32(e, L, DnaF::CBData_b, 0),
                            read_f32(e, L, DnaF::CBData_a, 1)});
    }
    // Sorting comes after the cap, so it orders the kept stops and does not choose them: positions
    // 0.8, 0.2 come out as 0.2, 0.8.
    std::sort(node->ramp.begin(), node->ramp.end(),
              [](const BlendRampStop& a, const BlendRampStop& b) { return a.pos < b.pos; });
  } else if (struct_is(storage, L, DnaS::NodeShaderMix)) {
    // The fallback of -1 keeps a missing data type apart from a stored 0.
    node->mix_data_type = read_i32(storage, L, DnaF::NodeShaderMix_data_type, -1);
    node->mix_blend_type = read_i32(storage, L, DnaF::NodeShaderMix_blend_type, 0);
    node->mix_clamp_result = read_i32(storage, L, DnaF::NodeShaderMix_clamp_result, 0);
    node->mix_clamp_factor = read_i32(storage, L, DnaF::NodeShaderMix_clamp_factor, 1);
    node->mix_factor_mode = read_i32(storage, L, DnaF::NodeShaderMix_factor_mode, 0);
  } else if (struct_is(storage, L, DnaS::NodeShaderUVMap)) {
    node->uv_map = read_text(storage, L, DnaF::NodeShaderUVMap_uv_map);
  } else if (struct_is(storage, L, DnaS::NodeShaderNormalMap)) {
    node->normal_space = read_i32(storage, L, DnaF::NodeShaderNormalMap_space, 0);
    node->uv_map = read_text(storage, L, DnaF::NodeShaderNormalMap_uv_map);
  } else if (struct_is(storage, L, DnaS::NodeCombSepColor)) {
    node->combine_mode = read_i32(storage, L, DnaF::NodeCombSepColor_mode, 0);
  }
}

}  // namespace

void BlendImport_packed_file(BlendPackedContext* context, const View& packed, int32_t tile, const std::string& path) {
  if (!packed.valid()) return;
  const DnaLayout& L = *context->layout;
  const int64_t size = BlendFile_read_int(packed.file, packed, L.field(DnaF::PackedFile_size), 0, 0);
  const View data = BlendFile_deref(packed.file, packed, L.field(DnaF::PackedFile_data), 0);
  // The sign test must come before the cast, since a negative size would turn into a huge unsigned
  // one. A stated size of 100 over 80 available bytes drops the entry.
  if (size <= 0 || !data.valid() || data.size < static_cast<uint64_t>(size)) return;
  context->image->packed.push_back(BlendPackedFile{tile, data.data, size, path});
}

int32_t BlendImporter_image(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  // Looked up before anything is read, so a second node naming the same block gets the first
  // record's index and adds nothing to the scene.
  if (BlendImporter_cache_find(importer->images, view, &index)) return index;
  const BlendFile* f = view.file;
  const DnaLayout& L = BlendImporter_layout(importer, f);
  BlendImage image;
  image.file = f;
  image.block = view.block;
  image.name = BlendImporter_id_name(importer, view);
  image.filepath = read_text(view, L, DnaF::Image_filepath);
  // The path is resolved against the directory of the file that holds this block, which need not
  // be the file of the node using it.
  if (!image.filepath.empty()) image.resolved_path = BlendPath_resolve(BlendPath_directory(f->path), image.filepath);
  const View cs = BlendFile_field_view(f, view, L.field(DnaF::Image_colorspace_settings), 0);
  image.colorspace = read_text(cs, L, DnaF::ColorManagedColorspaceSettings_name);
  image.source = static_cast<uint32_t>(read_i32(view, L, DnaF::Image_source, 1));
  image.alpha_mode = static_cast<uint32_t>(read_i32(view, L, DnaF::Image_alpha_mode, 0));
  image.gen_type = read_i32(view, L, DnaF::Image_gen_type, -1);
  image.gen_x = static_cast<uint32_t>(read_i32(view, L, DnaF::Image_gen_x, 0));
  image.gen_y = static_cast<uint32_t>(read_i32(view, L, DnaF::Image_gen_y, 0));
  // The current element is its own fallback, so an unreadable colour keeps the record's initial
  // value.
  for (uint64_t i = 0; i < 4; ++i) image.gen_color[i] = read_f32(view, L, DnaF::Image_gen_color, image.gen_color[i], i);
  if (has(L, DnaF::Image_tiles))
    BlendImporter_walk_list(importer, view, L.field(DnaF::Image_tiles), [&](const View& tile) {
      image.tiles.push_back(read_i32(tile, L, DnaF::ImageTile_tile_number, 1001));
      return true;
    });
  // Holds pointers to the local image and layout, so all packed files must be added before the
  // image is moved into the scene below.
  BlendPackedContext packed{f, &L, &image};
  if (has(L, DnaF::Image_packedfiles))
    BlendImporter_packed_files(importer, view, L.field(DnaF::Image_packedfiles),
                               [&](const View& p, int32_t tile, const std::string& path) {
                                 BlendImport_packed_file(&packed, p, tile, path);
                               });
  // The single packed file is used only when the list gave no usable entry. It is stored as tile 0
  // under the image's own path.
  if (image.packed.empty() && has(L, DnaF::Image_packedfile))
    BlendImport_packed_file(&packed, BlendFile_deref(f, view, L.field(DnaF::Image_packedfile), 0), 0,
                            image.filepath);
  // Taken before the push, so it is the position the record is about to occupy; the cache then
  // stores that same index.
  index = static_cast<int32_t>(importer->scene->images.size());
  importer->scene->images.push_back(std::move(image));
  BlendImporter_cache_insert(&importer->images, view, index);
  return index;
}

bool BlendImport_socket(BlendNodeContext* context, const View& socket, std::vector<BlendSocket>* sockets,
                        bool is_output) {
  const DnaLayout& L = *context->layout;
  BlendSocket s;
  s.identifier = read_text(socket, L, DnaF::bNodeSocket_identifier);
  s.name = read_text(socket, L, DnaF::bNodeSocket_name);
  s.type = read_i32(socket, L, DnaF::bNodeSocket_type, -1);
  // Only the bit of value 8 counts: flag 12 marks the socket unavailable, flag 4 does not.
  s.unavailable = (read_i32(socket, L, DnaF::bNodeSocket_flag, 0) & 8) != 0;
  const View d = BlendFile_deref(socket.file, socket, L.field(DnaF::bNodeSocket_default_value), 0);
  if (d.valid()) {
    static constexpr DnaS kKinds[] = {DnaS::bNodeSocketValueFloat,   DnaS::bNodeSocketValueRGBA,
                                      DnaS::bNodeSocketValueVector,  DnaS::bNodeSocketValueInt,
                                      DnaS::bNodeSocketValueBoolean, DnaS::bNodeSocketValueRotation};
    DnaS kind = DnaS::kCount;
    for (DnaS k : kKinds)
      if (struct_is(d, L, k)) kind = k;
    // When the block's struct matches none of the kinds, the socket's type number decides, so type
    // 1 is read as a vector. Other numbers leave the kind at kCount and no default is read.
    if (kind == DnaS::kCount) {
      switch (s.type) {
        case 0: kind = DnaS::bNodeSocketValueFloat; break;
        case 1: kind = DnaS::bNodeSocketValueVector; break;
        case 2: kind = DnaS::bNodeSocketValueRGBA; break;
        case 4: kind = DnaS::bNodeSocketValueBoolean; break;
        case 6: kind = DnaS::bNodeSocketValueInt; break;
        default: break;
      }
      // A kind guessed from the type number is dropped if the layout has no such struct, as its
      // fields could not be located.
      if (kind != DnaS::kCount && L.struct_index(kind) < 0) kind = DnaS::kCount;
    }
    if (kind != DnaS::kCount) read_default(d, L, kind, &s);
  }
  // The owning node is not in the tree yet, so the current count is the index it will get.
  const int32_t node = static_cast<int32_t>(context->tree->nodes.size());
  const int32_t ordinal = static_cast<int32_t>(sockets->size());
  // The sign tells the two lists apart: input 2 is stored as 2, output 2 as -3. Complement is used
  // because plain negation would leave output 0 equal to input 0; applying ~ again gives the
  // ordinal back.
  if (context->sockets) (*context->sockets)[socket.data] = BlendSocketEntry{node, is_output ? ~ordinal : ordinal};
  sockets->push_back(std::move(s));
  return true;
}

void BlendImport_socket_list(BlendNodeContext* context, const View& node, const DnaFieldRef& field,
                             std::vector<BlendSocket>* sockets, bool is_output) {
  // A layout without the list field leaves the sockets empty.
  if (!node.valid() || field.offset < 0) return;
  BlendImporter_walk_list(context->importer, node, field,
                          [&](const View& s) { return BlendImport_socket(context, s, sockets, is_output); });
}

bool BlendImport_node(BlendNodeContext* context, const View& view) {
  const DnaLayout& L = *context->layout;
  const BlendFile* f = view.file;
  // Must stay equal to the node's final position, so nothing may be appended to this tree between
  // here and the push at the end.
  const int32_t index = static_cast<int32_t>(context->tree->nodes.size());
  BlendNode node;
  node.idname = read_text(view, L, DnaF::bNode_idname);
  node.name = read_text(view, L, DnaF::bNode_name);
  node.legacy_type = read_i32(view, L, DnaF::bNode_type, 0);
  node.custom1 = read_i32(view, L, DnaF::bNode_custom1, 0);
  node.custom2 = read_i32(view, L, DnaF::bNode_custom2, 0);
  node.custom3 = read_f32(view, L, DnaF::bNode_custom3, 0);
  node.custom4 = read_f32(view, L, DnaF::bNode_custom4, 0);
  node.flag = static_cast<uint32_t>(read_i32(view, L, DnaF::bNode_flag, 0));
  node.muted = (node.flag & 0x200) != 0;
  BlendImport_socket_list(context, view, L.field(DnaF::bNode_inputs), &node.inputs, false);
  BlendImport_socket_list(context, view, L.field(DnaF::bNode_outputs), &node.outputs, true);
  read_storage(BlendFile_deref(f, view, L.field(DnaF::bNode_storage), 0), L, &node);
  // custom1 is taken as the output target for this idname only; other nodes keep the default.
  if (node.idname == "ShaderNodeOutputMaterial") node.output_target = node.custom1;
  const uint64_t id = BlendFile_read_pointer(f, view, L.field(DnaF::bNode_id), 0);
  const View target = id ? BlendImporter_resolve_id(context->importer, view, id, 0) : View{};
  // The block number is checked against the target's own file, which may differ from the node's,
  // before it is used as an index.
  if (target.valid() && target.block < target.file->blocks.size()) {
    const uint32_t code = target.file->blocks[target.block].code;
    if (code == kCodeIM) {
      node.image = BlendImporter_image(context->importer, target);
    } else if (code == kCodeNT && context->node_tree) {
      // The group's tree is imported one level deeper than this one. The depth is only passed on
      // here, not tested, so any limit on nesting is up to the callback.
      node.group = context->node_tree(context->importer, target, context->depth + 1);
    }
  }
  // Keyed by the address of the node's data, the same way sockets are registered, so a view of the
  // node leads back to its index.
  if (context->nodes) (*context->nodes)[view.data] = index;
  context->tree->nodes.push_back(std::move(node));
  return true;
}

}  // namespace brim_blend
