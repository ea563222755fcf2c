// The import context of the native .blend reader and every record of the
// scene it fills, declared once for the readers that fill them and the
// entry that turns them into an asset. Records own what they hold except
// where a field says it points into a BlendFile; such pointers stay valid
// while the file (and the library set that owns linked files) is open.
//
// Names that two descriptions of the same thing spell differently, and the
// one used here (first):
//   BlendImporter            / BlendImportContext (the import context)
//   BlendImport_run          / BlendImport_native (the driver)
//   BlendImportOptions{load_libraries, max_instance_depth, curve_resolution, parallel, all_objects}
//                            / {resolve_libraries, max_instance_depth, default_curve_resolution,
//                               parallel, import_unreferenced}
//   DnaLayout (BlendImporter_layout) / the field table of BlendImport_fields
//   DnaArray, DnaArray_adopt / BlendSpan, BlendSpan_adopt
//   BlendImporter_resolve_id / BlendImport_resolve
//   BlendImporter_id_key, every record's `key` / BlendImport_display_name, "display name"
//   BlendMesh                / BlendMeshRecord
//   BlendCollection          / BlendCollectionRecord
//   BlendModifier            / BlendModifierRecord
//   BlendLight, BlendCamera  / the light and camera records
//   BlendScene               / BlendScene (with view_layer_name and messages from the second)
//   BlendObjectRecord        / BlendObject
//   BlendMaterialRecord      / the material record
//   BlendNodeTree            / the node-tree record
//   BlendPlacement{object, world, path, source_collection, parent_placement, depth}
//                            / {object, matrix, name, collection, instancer, depth}
//   BlendImport_warn         / BlendImporter_warn
//   BlendFile_deref          / BlendImporter_resolve_field
//   BlendImport_mesh (registers and queues a mesh) / BlendImporter_mesh
//   BlendImport_mesh_extract (reads one queued mesh) / BlendImport_mesh
//   BlendMeshJob             / the mesh job {index, view}
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blend/records/blend_records.h"

namespace brim_blend {

// Only pointers to this type appear below, so an incomplete declaration is enough here; code that
// follows BlendImporter::libraries needs the full definition.
struct BlendLibrarySet;

// ------------------------------------------------------------ catalogue

// The structs and members the importer reads, in catalogue order. A name
// with '|' lists the names one member has had across file versions, tried
// left to right. Lamp is looked up as "Light" where a file has no Lamp.
#define BRIM_DNA_STRUCTS(X) \
  X(ID) \
  X(Object) \
  X(Mesh) \
  X(CustomData) \
  X(CustomDataLayer) \
  X(Attribute) \
  X(AttributeArray) \
  X(AttributeSingle) \
  X(AttributeStorage) \
  X(ListBase) \
  X(Link) \
  X(Scene) \
  X(ViewLayer) \
  X(LayerCollection) \
  X(Collection) \
  X(CollectionObject) \
  X(CollectionChild) \
  X(Base) \
  X(Group) \
  X(GroupObject) \
  X(FileGlobal) \
  X(Lamp) \
  X(Camera) \
  X(Curve) \
  X(Nurb) \
  X(BezTriple) \
  X(BPoint) \
  X(Curves) \
  X(CurvesGeometry) \
  X(Material) \
  X(Image) \
  X(ImageTile) \
  X(PackedFile) \
  X(ImagePackedFile) \
  X(Library) \
  X(bNodeTree) \
  X(bNode) \
  X(bNodeSocket) \
  X(bNodeLink) \
  X(ModifierData) \
  X(MirrorModifierData) \
  X(ArrayModifierData) \
  X(MVert) \
  X(MEdge) \
  X(MPoly) \
  X(MLoop) \
  X(MLoopUV) \
  X(MLoopCol) \
  X(MPropCol) \
  X(UnitSettings) \
  X(ColorManagedColorspaceSettings) \
  X(NodeTexImage) \
  X(TexMapping) \
  X(ColorBand) \
  X(CBData) \
  X(NodeShaderMix) \
  X(NodeShaderUVMap) \
  X(NodeShaderNormalMap) \
  X(NodeCombSepColor) \
  X(bNodeSocketValueFloat) \
  X(bNodeSocketValueRGBA) \
  X(bNodeSocketValueVector) \
  X(bNodeSocketValueInt) \
  X(bNodeSocketValueBoolean) \
  X(bNodeSocketValueRotation) \
  X(ImageUser) \
  X(NodeTexBase)

// Each row gives an enumerator name, the struct that owns the member, and the member's spellings
// in one string. The owner is needed because spellings such as "name", "flag" and "next" occur in
// many structs. A row's position becomes its index in DnaLayout::fields, so a row inserted in the
// middle renumbers those after it and everything using DnaF must be rebuilt together. Every row
// but the last needs its trailing backslash, or the macro ends there.
#define BRIM_DNA_FIELDS(X) \
  X(ID_name, ID, "name") \
  X(ID_lib, ID, "lib") \
  X(ID_next, ID, "next") \
  X(ListBase_first, ListBase, "first") \
  X(Link_next, Link, "next") \
  X(FileGlobal_curscene, FileGlobal, "curscene") \
  X(Scene_master_collection, Scene, "master_collection") \
  X(Scene_view_layers, Scene, "view_layers") \
  X(Scene_camera, Scene, "camera") \
  X(Scene_unit, Scene, "unit") \
  X(Scene_base, Scene, "base") \
  X(Scene_lay, Scene, "lay") \
  X(UnitSettings_scale_length, UnitSettings, "scale_length") \
  X(ViewLayer_name, ViewLayer, "name") \
  X(ViewLayer_flag, ViewLayer, "flag") \
  X(ViewLayer_layer_collections, ViewLayer, "layer_collections") \
  X(ViewLayer_next, ViewLayer, "next") \
  X(LayerCollection_collection, LayerCollection, "collection") \
  X(LayerCollection_flag, LayerCollection, "flag") \
  X(LayerCollection_layer_collections, LayerCollection, "layer_collections") \
  X(Collection_gobject, Collection, "gobject") \
  X(Collection_children, Collection, "children") \
  X(Collection_flag, Collection, "flag") \
  X(Collection_instance_offset, Collection, "instance_offset|dupli_ofs") \
  X(CollectionObject_ob, CollectionObject, "ob") \
  X(CollectionChild_collection, CollectionChild, "collection") \
  X(Base_object, Base, "object") \
  X(Base_lay, Base, "lay") \
  X(Group_gobject, Group, "gobject") \
  X(Group_dupli_ofs, Group, "dupli_ofs") \
  X(GroupObject_ob, GroupObject, "ob") \
  X(Object_type, Object, "type") \
  X(Object_parent, Object, "parent") \
  X(Object_partype, Object, "partype") \
  X(Object_data, Object, "data") \
  X(Object_mat, Object, "mat") \
  X(Object_matbits, Object, "matbits") \
  X(Object_totcol, Object, "totcol") \
  X(Object_loc, Object, "loc") \
  X(Object_dloc, Object, "dloc") \
  X(Object_scale, Object, "scale|size") \
  X(Object_dscale, Object, "dscale") \
  X(Object_rot, Object, "rot") \
  X(Object_drot, Object, "drot") \
  X(Object_quat, Object, "quat") \
  X(Object_dquat, Object, "dquat") \
  X(Object_rotAxis, Object, "rotAxis") \
  X(Object_drotAxis, Object, "drotAxis") \
  X(Object_rotAngle, Object, "rotAngle") \
  X(Object_drotAngle, Object, "drotAngle") \
  X(Object_rotmode, Object, "rotmode") \
  X(Object_obmat, Object, "obmat|object_to_world") \
  X(Object_parentinv, Object, "parentinv") \
  X(Object_transflag, Object, "transflag") \
  X(Object_restrictflag, Object, "restrictflag") \
  X(Object_instance_collection, Object, "instance_collection|dup_group") \
  X(Object_modifiers, Object, "modifiers") \
  X(Object_constraints, Object, "constraints") \
  X(Object_color, Object, "color|col") \
  X(Mesh_totvert, Mesh, "totvert|verts_num") \
  X(Mesh_totedge, Mesh, "totedge|edges_num") \
  X(Mesh_totpoly, Mesh, "totpoly|faces_num") \
  X(Mesh_totloop, Mesh, "totloop|corners_num") \
  X(Mesh_poly_offset_indices, Mesh, "poly_offset_indices|face_offset_indices") \
  X(Mesh_attribute_storage, Mesh, "attribute_storage") \
  X(Mesh_vdata, Mesh, "vdata|vert_data") \
  X(Mesh_edata, Mesh, "edata|edge_data") \
  X(Mesh_pdata, Mesh, "pdata|face_data") \
  X(Mesh_ldata, Mesh, "ldata|corner_data") \
  X(Mesh_mat, Mesh, "mat") \
  X(Mesh_totcol, Mesh, "totcol") \
  X(Mesh_mvert, Mesh, "mvert") \
  X(Mesh_medge, Mesh, "medge") \
  X(Mesh_mpoly, Mesh, "mpoly") \
  X(Mesh_mloop, Mesh, "mloop") \
  X(Mesh_flag, Mesh, "flag") \
  X(Mesh_smoothresh, Mesh, "smoothresh|smoothresh_legacy") \
  X(Mesh_active_color_attribute, Mesh, "active_color_attribute") \
  X(Mesh_default_color_attribute, Mesh, "default_color_attribute") \
  X(Mesh_active_uv_map_attribute, Mesh, "active_uv_map_attribute") \
  X(Mesh_default_uv_map_attribute, Mesh, "default_uv_map_attribute") \
  X(CustomData_layers, CustomData, "layers") \
  X(CustomData_totlayer, CustomData, "totlayer") \
  X(CustomDataLayer_type, CustomDataLayer, "type") \
  X(CustomDataLayer_name, CustomDataLayer, "name") \
  X(CustomDataLayer_data, CustomDataLayer, "data") \
  X(CustomDataLayer_active, CustomDataLayer, "active") \
  X(CustomDataLayer_active_rnd, CustomDataLayer, "active_rnd") \
  X(AttributeStorage_dna_attributes, AttributeStorage, "dna_attributes") \
  X(AttributeStorage_dna_attributes_num, AttributeStorage, "dna_attributes_num") \
  X(Attribute_name, Attribute, "name") \
  X(Attribute_data_type, Attribute, "data_type") \
  X(Attribute_domain, Attribute, "domain") \
  X(Attribute_storage_type, Attribute, "storage_type") \
  X(Attribute_data, Attribute, "data") \
  X(AttributeArray_data, AttributeArray, "data") \
  X(AttributeArray_size, AttributeArray, "size") \
  X(AttributeSingle_data, AttributeSingle, "data") \
  X(MVert_co, MVert, "co") \
  X(MEdge_v1, MEdge, "v1") \
  X(MEdge_v2, MEdge, "v2") \
  X(MEdge_flag, MEdge, "flag") \
  X(MPoly_loopstart, MPoly, "loopstart") \
  X(MPoly_totloop, MPoly, "totloop") \
  X(MPoly_mat_nr, MPoly, "mat_nr") \
  X(MPoly_flag, MPoly, "flag") \
  X(MLoop_v, MLoop, "v") \
  X(MLoop_e, MLoop, "e") \
  X(MLoopUV_uv, MLoopUV, "uv") \
  X(Lamp_type, Lamp, "type") \
  X(Lamp_mode, Lamp, "mode") \
  X(Lamp_r, Lamp, "r") \
  X(Lamp_g, Lamp, "g") \
  X(Lamp_b, Lamp, "b") \
  X(Lamp_energy, Lamp, "energy") \
  X(Lamp_energy_new, Lamp, "energy_new") \
  X(Lamp_exposure, Lamp, "exposure") \
  X(Lamp_radius, Lamp, "radius|area_size_soft") \
  X(Lamp_spotsize, Lamp, "spotsize") \
  X(Lamp_spotblend, Lamp, "spotblend") \
  X(Lamp_area_shape, Lamp, "area_shape") \
  X(Lamp_area_size, Lamp, "area_size") \
  X(Lamp_area_sizey, Lamp, "area_sizey") \
  X(Lamp_sun_angle, Lamp, "sun_angle") \
  X(Camera_type, Camera, "type") \
  X(Camera_lens, Camera, "lens") \
  X(Camera_sensor_x, Camera, "sensor_x") \
  X(Camera_sensor_y, Camera, "sensor_y") \
  X(Camera_clip_start, Camera, "clip_start|clipsta") \
  X(Camera_clip_end, Camera, "clip_end|clipend") \
  X(Camera_ortho_scale, Camera, "ortho_scale") \
  X(Camera_shiftx, Camera, "shiftx") \
  X(Camera_shifty, Camera, "shifty") \
  X(Camera_sensor_fit, Camera, "sensor_fit") \
  X(Curve_nurb, Curve, "nurb") \
  X(Curve_resolu, Curve, "resolu") \
  X(Curve_width, Curve, "width") \
  X(Curve_extrude, Curve, "extrude|ext1") \
  X(Curve_bevel_radius, Curve, "bevel_radius|ext2") \
  X(Curve_bevresol, Curve, "bevresol") \
  X(Curve_mat, Curve, "mat") \
  X(Curve_totcol, Curve, "totcol") \
  X(Curve_type, Curve, "type|ob_type") \
  X(Nurb_next, Nurb, "next") \
  X(Nurb_type, Nurb, "type") \
  X(Nurb_pntsu, Nurb, "pntsu") \
  X(Nurb_resolu, Nurb, "resolu") \
  X(Nurb_orderu, Nurb, "orderu") \
  X(Nurb_flagu, Nurb, "flagu") \
  X(Nurb_knotsu, Nurb, "knotsu") \
  X(Nurb_bp, Nurb, "bp") \
  X(Nurb_bezt, Nurb, "bezt") \
  X(BezTriple_vec, BezTriple, "vec") \
  X(BezTriple_radius, BezTriple, "radius") \
  X(BPoint_vec, BPoint, "vec") \
  X(BPoint_radius, BPoint, "radius") \
  X(Curves_geometry, Curves, "geometry") \
  X(Curves_mat, Curves, "mat") \
  X(Curves_totcol, Curves, "totcol") \
  X(CurvesGeometry_curve_offsets, CurvesGeometry, "curve_offsets") \
  X(CurvesGeometry_attribute_storage, CurvesGeometry, "attribute_storage") \
  X(CurvesGeometry_point_data, CurvesGeometry, "point_data") \
  X(CurvesGeometry_curve_data, CurvesGeometry, "curve_data") \
  X(CurvesGeometry_point_num, CurvesGeometry, "point_num|point_size") \
  X(CurvesGeometry_curve_num, CurvesGeometry, "curve_num|curve_size") \
  X(Material_r, Material, "r") \
  X(Material_g, Material, "g") \
  X(Material_b, Material, "b") \
  X(Material_a, Material, "a") \
  X(Material_roughness, Material, "roughness") \
  X(Material_metallic, Material, "metallic") \
  X(Material_use_nodes, Material, "use_nodes") \
  X(Material_nodetree, Material, "nodetree") \
  X(Material_blend_method, Material, "blend_method") \
  X(Material_surface_render_method, Material, "surface_render_method") \
  X(Material_blend_flag, Material, "blend_flag") \
  X(Material_alpha_threshold, Material, "alpha_threshold") \
  X(Image_filepath, Image, "filepath|name") \
  X(Image_source, Image, "source") \
  X(Image_packedfile, Image, "packedfile") \
  X(Image_packedfiles, Image, "packedfiles") \
  X(Image_colorspace_settings, Image, "colorspace_settings") \
  X(Image_alpha_mode, Image, "alpha_mode") \
  X(Image_tiles, Image, "tiles") \
  X(Image_gen_type, Image, "gen_type") \
  X(Image_gen_x, Image, "gen_x") \
  X(Image_gen_y, Image, "gen_y") \
  X(Image_gen_color, Image, "gen_color") \
  X(ColorManagedColorspaceSettings_name, ColorManagedColorspaceSettings, "name") \
  X(ImageTile_tile_number, ImageTile, "tile_number") \
  X(PackedFile_size, PackedFile, "size") \
  X(PackedFile_data, PackedFile, "data") \
  X(ImagePackedFile_packedfile, ImagePackedFile, "packedfile") \
  X(ImagePackedFile_tile_number, ImagePackedFile, "tile_number") \
  X(ImagePackedFile_filepath, ImagePackedFile, "filepath") \
  X(ImagePackedFile_next, ImagePackedFile, "next") \
  X(Library_filepath, Library, "filepath|name") \
  X(Library_filepath_abs, Library, "filepath_abs") \
  X(bNodeTree_nodes, bNodeTree, "nodes") \
  X(bNodeTree_links, bNodeTree, "links") \
  X(bNode_next, bNode, "next") \
  X(bNode_inputs, bNode, "inputs") \
  X(bNode_outputs, bNode, "outputs") \
  X(bNode_name, bNode, "name") \
  X(bNode_idname, bNode, "idname") \
  X(bNode_type, bNode, "type|type_legacy") \
  X(bNode_custom1, bNode, "custom1") \
  X(bNode_custom2, bNode, "custom2") \
  X(bNode_custom3, bNode, "custom3") \
  X(bNode_custom4, bNode, "custom4") \
  X(bNode_id, bNode, "id") \
  X(bNode_storage, bNode, "storage") \
  X(bNode_flag, bNode, "flag") \
  X(bNodeSocket_next, bNodeSocket, "next") \
  X(bNodeSocket_identifier, bNodeSocket, "identifier") \
  X(bNodeSocket_name, bNodeSocket, "name") \
  X(bNodeSocket_type, bNodeSocket, "type") \
  X(bNodeSocket_flag, bNodeSocket, "flag") \
  X(bNodeSocket_default_value, bNodeSocket, "default_value") \
  X(bNodeLink_next, bNodeLink, "next") \
  X(bNodeLink_fromnode, bNodeLink, "fromnode") \
  X(bNodeLink_tonode, bNodeLink, "tonode") \
  X(bNodeLink_fromsock, bNodeLink, "fromsock") \
  X(bNodeLink_tosock, bNodeLink, "tosock") \
  X(bNodeLink_flag, bNodeLink, "flag") \
  X(bNodeSocketValueFloat_value, bNodeSocketValueFloat, "value") \
  X(bNodeSocketValueRGBA_value, bNodeSocketValueRGBA, "value") \
  X(bNodeSocketValueVector_value, bNodeSocketValueVector, "value") \
  X(bNodeSocketValueInt_value, bNodeSocketValueInt, "value") \
  X(bNodeSocketValueBoolean_value, bNodeSocketValueBoolean, "value") \
  X(bNodeSocketValueRotation_value_euler, bNodeSocketValueRotation, "value_euler") \
  X(NodeTexImage_base, NodeTexImage, "base") \
  X(NodeTexImage_interpolation, NodeTexImage, "interpolation") \
  X(NodeTexImage_extension, NodeTexImage, "extension") \
  X(NodeTexImage_projection, NodeTexImage, "projection") \
  X(NodeTexBase_tex_mapping, NodeTexBase, "tex_mapping") \
  X(TexMapping_loc, TexMapping, "loc") \
  X(TexMapping_rot, TexMapping, "rot") \
  X(TexMapping_size, TexMapping, "size") \
  X(ColorBand_tot, ColorBand, "tot") \
  X(ColorBand_ipotype, ColorBand, "ipotype") \
  X(ColorBand_data, ColorBand, "data") \
  X(CBData_r, CBData, "r") \
  X(CBData_g, CBData, "g") \
  X(CBData_b, CBData, "b") \
  X(CBData_a, CBData, "a") \
  X(CBData_pos, CBData, "pos") \
  X(NodeShaderMix_data_type, NodeShaderMix, "data_type") \
  X(NodeShaderMix_blend_type, NodeShaderMix, "blend_type") \
  X(NodeShaderMix_clamp_result, NodeShaderMix, "clamp_result") \
  X(NodeShaderMix_clamp_factor, NodeShaderMix, "clamp_factor") \
  X(NodeShaderMix_factor_mode, NodeShaderMix, "factor_mode") \
  X(NodeShaderUVMap_uv_map, NodeShaderUVMap, "uv_map") \
  X(NodeShaderNormalMap_space, NodeShaderNormalMap, "space") \
  X(NodeShaderNormalMap_uv_map, NodeShaderNormalMap, "uv_map") \
  X(NodeCombSepColor_mode, NodeCombSepColor, "mode") \
  X(ModifierData_next, ModifierData, "next") \
  X(ModifierData_type, ModifierData, "type") \
  X(ModifierData_mode, ModifierData, "mode") \
  X(ModifierData_name, ModifierData, "name") \
  X(MirrorModifierData_axis, MirrorModifierData, "axis") \
  X(MirrorModifierData_flag, MirrorModifierData, "flag") \
  X(MirrorModifierData_tolerance, MirrorModifierData, "tolerance") \
  X(MirrorModifierData_mirror_ob, MirrorModifierData, "mirror_ob") \
  X(ArrayModifierData_count, ArrayModifierData, "count") \
  X(ArrayModifierData_fit_type, ArrayModifierData, "fit_type") \
  X(ArrayModifierData_offset_type, ArrayModifierData, "offset_type") \
  X(ArrayModifierData_offset, ArrayModifierData, "offset") \
  X(ArrayModifierData_scale, ArrayModifierData, "scale") \
  X(ArrayModifierData_merge_dist, ArrayModifierData, "merge_dist") \
  X(ArrayModifierData_offset_ob, ArrayModifierData, "offset_ob") \
  X(ArrayModifierData_start_cap, ArrayModifierData, "start_cap") \
  X(ArrayModifierData_end_cap, ArrayModifierData, "end_cap") \
  X(ArrayModifierData_curve_ob, ArrayModifierData, "curve_ob")

// Each struct row becomes one enumerator, ID = 0, Object = 1, Mesh = 2 and so on, so the value
// doubles as the subscript of DnaLayout::structs. With a one-byte base the list can hold at most
// 255 names, since kCount takes a value too.
enum class DnaS : uint8_t {
#define BRIM_DNA_STRUCT_ENUM(name) name,
  BRIM_DNA_STRUCTS(BRIM_DNA_STRUCT_ENUM)
#undef BRIM_DNA_STRUCT_ENUM
  kCount
};

// The field list has more than 256 rows, so unlike DnaS this enum needs a 16-bit base.
enum class DnaF : uint16_t {
// Only the first argument is used here; the owner and the spellings are dropped by this expansion
// and serve other expansions of the same list. Generating the enum from the list keeps the two in
// the same order.
#define BRIM_DNA_FIELD_ENUM(ident, owner, names) ident,
  BRIM_DNA_FIELDS(BRIM_DNA_FIELD_ENUM)
#undef BRIM_DNA_FIELD_ENUM
  kCount
};

// Struct sizes the element loops step by.
enum class DnaSize : uint8_t { CustomDataLayer, Attribute, CBData, MVert, MEdge, MPoly, MLoop, MLoopUV, kCount };

// kCount follows the last real entry, so its value equals the number of entries: the arrays in
// DnaLayout grow by themselves when a row is added to a list.
constexpr size_t kDnaStructCount = static_cast<size_t>(DnaS::kCount);
constexpr size_t kDnaFieldCount = static_cast<size_t>(DnaF::kCount);
constexpr size_t kDnaSizeCount = static_cast<size_t>(DnaSize::kCount);

// One file's catalogue resolved against its struct catalogue; built once,
// then read-only. Unresolved entries read as their callers' defaults.
struct DnaLayout {
  // These plain arrays have no initialisers, so a layout created without value-initialisation
  // holds indeterminate numbers. Whoever builds one must write every entry, including those for
  // structs the file does not have.
  int32_t structs[kDnaStructCount];
  // Subscripted by DnaSize, not DnaS. The two enums share names but not values: Attribute is 1 in
  // DnaSize and 5 in DnaS.
  uint32_t sizes[kDnaSizeCount];
  // One resolved reference per row of BRIM_DNA_FIELDS, so a lookup while reading is a plain
  // subscript and no names are compared.
  DnaFieldRef fields[kDnaFieldCount];

  // The three accessors do no range check, so passing kCount would read past the array. The scoped
  // enums keep a struct id, a size id and a field id from being mixed up at compile time.
  int32_t struct_index(DnaS s) const { return structs[static_cast<size_t>(s)]; }
  uint32_t size(DnaSize s) const { return sizes[static_cast<size_t>(s)]; }
  // Returns a reference into this layout, which is good only while the layout lives.
  const DnaFieldRef& field(DnaF f) const { return fields[static_cast<size_t>(f)]; }
};

// ------------------------------------------------------------ arrays

// Elements of 1, 2 or 4 bytes read in place from a file's bytes (borrowed)
// or held in `owned` (a byte-swapped copy, or an adopted vector). `data`
// points into `owned` exactly when `owned` is not empty.
template <class T>
struct DnaArray {
  // Read elements through this pointer whether or not the array owns them. A borrowed array must
  // not outlive the file bytes it points into.
  const T* data = nullptr;
  // Counts elements of T, not bytes and not tuples: UVs for 4 corners in a DnaWords give a count
  // of 8.
  uint64_t count = 0;
  // Resizing or reassigning this vector directly can move its buffer and leave `data` dangling, so
  // `data` has to be set again after such a change.
  std::vector<T> owned;

  DnaArray() = default;
  // A memberwise copy would duplicate `owned` but leave `data` aimed at the source's buffer.
  // Deleting the copy also makes records that hold such arrays, BlendMesh and BlendUvMap among
  // them, move-only.
  DnaArray(const DnaArray&) = delete;
  DnaArray& operator=(const DnaArray&) = delete;
  // The members take their default initialisers first, so the assignment below starts from a valid
  // empty array.
  DnaArray(DnaArray&& other) noexcept { *this = std::move(other); }
  DnaArray& operator=(DnaArray&& other) noexcept {
    // Without this test a self-move would run on to the lines that empty `other` and wipe the
    // array.
    if (this == &other) return *this;
    // Ownership has to be noted before the move, because `other.owned` has given up its elements
    // afterwards and would look borrowed.
    const bool owns = !other.owned.empty();
    owned = std::move(other.owned);
    // An owning array takes its address from the vector that now holds the buffer; a borrowing one
    // copies the pointer into the file. In both cases the rule tying `data` to `owned` holds again
    // after this line.
    data = owns ? owned.data() : other.data;
    count = other.count;
    // The source is reset to a plain empty array. Left alone, its `data` would still point at
    // elements it no longer owns, and borrowed() would report true.
    other.owned.clear();
    other.data = nullptr;
    other.count = 0;
    return *this;
  }
  // Decided by `count` alone, so an array with a non-null `data` and no elements is empty as well.
  bool empty() const { return count == 0; }
  // False for an owning array and also for a default or cleared one, so a false result does not by
  // itself mean that the array owns elements.
  bool borrowed() const { return owned.empty() && data != nullptr; }
  // Resets all three members together to keep them consistent. For a borrowed array this only
  // forgets the pointer; for an owning one the vector may keep its capacity, so memory is not
  // necessarily returned.
  void clear() {
    owned.clear();
    data = nullptr;
    count = 0;
  }
};
using DnaBytes = DnaArray<uint8_t>;
using DnaShorts = DnaArray<uint16_t>;
using DnaWords = DnaArray<uint32_t>;

// ------------------------------------------------------------ attributes

// One layer of a legacy CustomData or one entry of an AttributeStorage.
struct BlendAttribute {
  std::string name;
  // The encoding leaves -1 free to mean "not set". Code 0 is stored as -2 and code 3 as -5, and
  // the same formula undoes it: -(-5) - 2 = 3. Any value below -1 therefore marks a single-value
  // entry.
  int32_t data_type = -1;  // single-value entries store -(code) - 2
  uint32_t domain = 0;     // 0 point, 1 edge, 2 face, 3 corner
  View data;
  bool legacy_uv = false;
  int32_t cd_type = -1;
  int32_t active = 0;
  int32_t active_rnd = 0;
  int32_t ordinal = 0;
};

// ------------------------------------------------------------ options

struct BlendImportOptions {
  // These defaults apply only to a value built through the initialisers. A struct cleared to zero
  // bytes instead would have a depth limit of 0 and a curve resolution of 0.
  uint32_t load_libraries = 1;
  uint32_t max_instance_depth = 16;
  uint32_t curve_resolution = 12;
  uint32_t parallel = 1;
  uint32_t all_objects = 0;
};

// ------------------------------------------------------------ scene records

struct BlendModifier {
  // One flat record serves different kinds of modifier, so `type` has to be checked before the
  // mirror or array fields are given any meaning. The initialisers keep the fields a reader leaves
  // alone at defined values.
  std::string name;
  uint32_t type = 0;
  uint32_t mode = 0;
  bool enabled = true;
  uint32_t mirror_axis = 0;
  uint32_t mirror_flag = 0;
  float mirror_tolerance = 0.001f;
  // Only the presence of a mirror object is kept, not which object it is. The same goes for
  // has_offset_object and has_caps below, so these cases can be recognised but not reproduced from
  // this record alone.
  bool has_mirror_object = false;
  uint32_t count = 0;
  uint32_t fit_type = 0;
  uint32_t offset_type = 0;
  float constant_offset[3] = {0, 0, 0};
  float relative_offset[3] = {0, 0, 0};
  float merge_distance = 0;
  bool has_offset_object = false;
  bool has_caps = false;
  std::string type_name;
};

// Relations to other records are positions in the vectors of BlendScene, with -1 for none.
// Positions stay correct when those vectors grow and reallocate, which pointers would not. `data`
// carries no tag of its own, so the object's `type` has to tell which vector it refers to.
struct BlendObjectRecord {
  const BlendFile* file = nullptr;
  // Signed with -1 for none, whereas BlendMesh, BlendCollection and BlendImage use an unsigned
  // block with kBlendNoBlock. Test for -1 before converting it to the unsigned block of a
  // BlendBlockKey.
  int32_t block = -1;
  std::string name;
  std::string key;
  int32_t type = 0;
  int32_t parent = -1;
  int32_t parent_type = 0;
  // The matrices start as all zeros, not as identity. One that is used before it is filled
  // collapses every point to the origin instead of leaving it in place.
  float local_matrix[16] = {};
  float parent_inverse[16] = {};
  float world_matrix[16] = {};
  bool world_from_file = false;  // the stored world matrix is usable
  // Meaningful only when world_from_file is true; otherwise it may still hold the zeros it started
  // with.
  float stored_world[16] = {};
  int32_t data = -1;
  // The position in this list is the slot number. In Blender a slot's material can come from the
  // object or from its data, chosen per slot, which is why the mesh and curve records have a slot
  // list too.
  std::vector<int32_t> material_slots;
  int32_t instance_collection = -1;
  int32_t instance_type = 0;  // 3 = collection instance
  bool hide_render = false;
  bool hide_viewport = false;
  std::vector<BlendModifier> modifiers;
  // Only the number is kept: enough to know that an object is constrained, not enough to evaluate
  // the constraints.
  uint32_t constraint_count = 0;
  float color[4] = {1, 1, 1, 1};
  int32_t rotation_mode = 1;
};

struct BlendUvMap {
  std::string name;
  // Holds the floats' bit patterns as 32-bit words, so they must be reinterpreted and not
  // converted: the word 0x3F800000 is 1.0f, while a numeric cast would give 1065353216. The other
  // float data kept in DnaWords works the same way.
  DnaWords uv;  // two floats per corner
};

// `is_byte` tells which of the two arrays carries the colours. The element count follows `domain`:
// the mesh's vertex_count for 0, its corner_count for 3. Eight corners give a count of 32 in
// either form, being 32 bytes or 32 words.
struct BlendColorLayer {
  std::string name;
  uint32_t domain = 0;  // 0 point or 3 corner
  uint32_t is_byte = 0;
  DnaBytes bytes;   // four u8 per element
  DnaWords floats;  // four floats per element
};

// Describes an attribute without its values: there is a name, a type and a domain here, but no
// array to read from.
struct BlendMeshAttribute {
  std::string name;
  int32_t data_type = -1;
  uint32_t domain = 0;
};

// A mesh is registered first and its geometry read later by a queued job, so a valid index into
// BlendScene::meshes does not yet mean the arrays are filled. The arrays are flat: positions take
// three words per vertex and edge_verts two per edge.
struct BlendMesh {
  const BlendFile* file = nullptr;
  uint32_t block = kBlendNoBlock;
  std::string name;
  std::string key;
  uint32_t vertex_count = 0, edge_count = 0, face_count = 0, corner_count = 0;
  DnaWords positions;
  // In Blender's offset form face f covers the corners from entry f up to, not including, entry f
  // + 1, so there is one entry more than there are faces. A quad followed by a triangle gives 0,
  // 4, 7: the triangle uses corners 4, 5 and 6.
  DnaWords face_offsets;
  DnaWords corner_verts;
  DnaWords corner_edges;
  DnaWords edge_verts;
  // A value here is a slot number, not a position in BlendScene::materials. It has to go through a
  // material slot list first, and it comes from the file, so check it against the length of that
  // list.
  DnaWords material_indices;
  DnaBytes sharp_faces;
  DnaBytes sharp_edges;
  std::vector<BlendUvMap> uv_maps;
  // Positions in uv_maps. Starting at -1 keeps "no choice made" distinct from the first map, so
  // test for a negative value before subscripting. The colour pair below follows the same pattern.
  int32_t active_uv = -1, default_uv = -1;
  std::vector<BlendColorLayer> colors;
  int32_t active_color = -1, default_color = -1;
  DnaWords custom_normals;
  // The domain decides how many normals to expect, so read it before walking custom_normals; -1
  // means no domain has been set.
  int32_t custom_normals_domain = -1;
  // Made of 16-bit elements, unlike custom_normals, so the two cannot share one reading loop.
  DnaShorts legacy_normals;
  uint32_t auto_smooth = 0;
  // Has an effect only when auto_smooth is nonzero; Blender stores this angle in radians.
  float auto_smooth_angle = 0;
  std::vector<int32_t> material_slots;
  std::vector<BlendMeshAttribute> attributes;
  // Starts false, so a mesh whose job has not run or did not complete is not mistaken for a valid
  // mesh without faces. Check it before using the arrays.
  bool ok = false;
  // Kept on the mesh itself, so a job can report a failure without touching the lists shared by
  // the whole scene.
  std::string error;
};

struct BlendLight {
  std::string name;
  uint32_t type = 0;
  uint32_t area_shape = 0;
  float color[3] = {1, 1, 1};
  float energy = 10;
  float radius = 0;
  // In radians: the default 0.785398 is pi / 4, or 45 degrees.
  float spot_size = 0.785398f;
  float spot_blend = 0.15f;
  // Blender uses the second size only for area shapes with two independent sides; for a square or
  // a disk the first size counts alone.
  float area_size = 0.25f, area_size_y = 0.25f;
  float sun_angle = 0;
  uint32_t shadow = 0;
};

struct BlendCamera {
  std::string name;
  uint32_t type = 0;
  // Focal length and sensor size are both in millimetres, so they give the field of view directly:
  // 2 * atan(36 / (2 * 50)) is about 39.6 degrees across for the defaults.
  float lens = 50;
  float sensor_x = 36, sensor_y = 24;
  float clip_start = 0.1f, clip_end = 100;
  // Takes the place of the focal length for an orthographic camera, as the width of the view in
  // scene units.
  float ortho_scale = 6;
  float shift_x = 0, shift_y = 0;
  uint32_t sensor_fit = 0;
};

// Collections form a graph rather than a strict tree: one collection may be the child of several
// parents, and its record is then shared by index. A walk over `children` can therefore reach the
// same record more than once.
struct BlendCollection {
  const BlendFile* file = nullptr;
  uint32_t block = kBlendNoBlock;
  std::string name;
  std::string key;
  std::vector<int32_t> objects;
  std::vector<int32_t> children;
  // In Blender this point of the collection lands on the instancer's origin, so it is subtracted
  // before the instancer's transform. With an offset of x = 1, an object at x = 3 and an
  // unrotated, unscaled instancer at x = 10, the object appears at x = 12.
  float instance_offset[3] = {0, 0, 0};
  bool hide_render = false;
  bool hide_viewport = false;
};

struct BlendCurves {
  std::string name;
  // The points of all splines lie end to end, and point_counts splits them again. With counts 4
  // and 3 the second spline starts at point 4, so its first x is points[12].
  std::vector<float> points;  // x, y, z per point
  std::vector<float> radii;
  std::vector<int32_t> point_counts;
  std::vector<uint8_t> cyclic;
  uint32_t is_hair = 0;
  float bevel_radius = 0;
  float extrude = 0;
  std::vector<int32_t> material_slots;
  int32_t first_type = -1;
  int32_t resolution = 0;
  int32_t bevel_resolution = 4;
};

struct BlendPackedFile {
  int32_t tile = 0;
  // Borrowed, not owned: copy the bytes if they are needed after the file closes. `size` is
  // signed, so rule out a negative value before converting it to size_t.
  const uint8_t* data = nullptr;  // inside the BlendFile
  int64_t size = 0;
  std::string path;
};

struct BlendImage {
  const BlendFile* file = nullptr;
  uint32_t block = kBlendNoBlock;
  std::string name;
  // Blender paths may begin with "//", meaning relative to the folder of the .blend file, so this
  // text is not always a path the system can open. For a linked image the folder that counts is
  // that of its own `file`.
  std::string filepath;
  std::string resolved_path;
  std::string colorspace;
  uint32_t source = 1;
  uint32_t alpha_mode = 0;
  std::vector<int32_t> tiles;
  std::vector<BlendPackedFile> packed;
  int32_t gen_type = -1;
  uint32_t gen_x = 0, gen_y = 0;
  float gen_color[4] = {0, 0, 0, 1};
};

struct BlendSocket {
  // Blender keeps identifiers distinct within one side of a node, while display names may repeat,
  // as with the several A and B inputs of the Mix node. Match sockets by identifier where it
  // matters which one is meant.
  std::string identifier;
  std::string name;
  int32_t type = -1;
  bool unavailable = false;
  // Values of every kind are held as floats, so integers are exact only up to 16777216. Read no
  // more than the first default_count entries; a count of 0 means there is no default value.
  float default_value[4] = {0, 0, 0, 0};
  uint32_t default_count = 0;
};

struct BlendRampStop {
  // No initialisers here, unlike the other records: a stop declared without braces holds
  // indeterminate values until all five floats are written.
  float pos, r, g, b, a;
};

struct BlendNode {
  std::string idname;
  std::string name;
  int32_t legacy_type = 0;
  int32_t custom1 = 0, custom2 = 0;
  float custom3 = 0, custom4 = 0;
  uint32_t flag = 0;
  bool muted = false;
  std::vector<BlendSocket> inputs, outputs;
  // Positions in BlendScene::images and, for `group`, in BlendScene::node_trees. Several nodes can
  // name the same group tree, so changing that tree through one of them changes it for all.
  int32_t image = -1;
  int32_t group = -1;
  int32_t interpolation = 0, extension = 0, projection = 0;
  float mapping_location[3] = {0, 0, 0};
  float mapping_rotation[3] = {0, 0, 0};
  // Ones, not zeros, so together with the zero location and rotation an unset mapping leaves
  // coordinates unchanged.
  float mapping_scale[3] = {1, 1, 1};
  std::string uv_map;
  // The data type starts at -1 while the rest start at usable values, so a node without mix
  // settings can be told from one whose data type is 0.
  int32_t mix_data_type = -1, mix_blend_type = 0, mix_clamp_result = 0, mix_clamp_factor = 1, mix_factor_mode = 0;
  int32_t combine_mode = 0;
  std::vector<BlendRampStop> ramp;
  int32_t ramp_interpolation = 0;
  int32_t normal_space = 0;
  int32_t output_target = 0;
};

struct BlendLink {
  // Node numbers are positions in the same tree's `nodes`. The source socket is counted among the
  // source node's outputs and the target socket among the target node's inputs, so equal socket
  // numbers do not mean the same socket. Check for -1 before following either end.
  int32_t from_node = -1, from_socket = -1, to_node = -1, to_socket = -1;
  uint8_t flag = 0;  // 8 when muted (value 16 of the link's flag in the file)
};

struct BlendNodeTree {
  std::string name;
  // Links refer to these by position, so erasing or reordering nodes without renumbering `links`
  // would connect the wrong ones.
  std::vector<BlendNode> nodes;
  std::vector<BlendLink> links;
};

struct BlendMaterialRecord {
  const BlendFile* file = nullptr;
  int32_t block = -1;
  std::string name;
  std::string key;
  float base_color[4] = {0.8f, 0.8f, 0.8f, 1.0f};
  float roughness = 0.4f;
  float metallic = 0;
  // Nonzero by default although node_tree starts at -1, so check both before following the tree;
  // the plain colour, roughness and metallic values are what remains without one.
  int32_t use_nodes = 1;
  int32_t node_tree = -1;
  int32_t blend_method = 0;
  // -1 stands for "not set", which separates a file without this member from one that stores 0 in
  // it.
  int32_t surface_render_method = -1;
  float alpha_threshold = 0.5f;
  int32_t backface_culling = 0;
};

struct BlendPlacement {
  // The same object position can occur in many placements, one for each place where it appears, so
  // per-appearance data belongs here and not on the object record.
  int32_t object = -1;
  // Row r of column c is world[c * 4 + r], which puts the translation in entries 12, 13 and 14.
  // Like the object matrices it starts as all zeros, not as identity.
  float world[16] = {};  // column by column, Z up
  std::string path;      // instancer names down to the object, joined by "/"
  int32_t source_collection = -1;
  // A position in BlendScene::placements, not in `objects`; -1 where no other placement brought
  // this one in.
  int32_t parent_placement = -1;
  int32_t depth = 0;
};

// The vectors are the storage that all the int32_t positions in the records refer to, so nothing
// may be erased or reordered once positions have been handed out. While importing, hold a position
// and not a reference across any call that may append to the same vector.
struct BlendScene {
  const BlendFile* file = nullptr;
  std::string scene_name;
  // Blender's scale_length, the number of metres in one scene unit: at 0.01 a length of 200 units
  // is 2 metres.
  float unit_scale = 1.0f;
  std::string view_layer_name;
  int32_t camera = -1;
  std::vector<BlendObjectRecord> objects;
  std::vector<BlendMesh> meshes;
  std::vector<BlendLight> lights;
  std::vector<BlendCamera> cameras;
  std::vector<BlendCurves> curves;
  std::vector<BlendMaterialRecord> materials;
  std::vector<BlendImage> images;
  std::vector<BlendNodeTree> node_trees;
  std::vector<BlendCollection> collections;
  int32_t root_collection = -1;
  std::vector<BlendPlacement> placements;
  std::vector<std::string> warnings;
  std::vector<std::string> messages;
  double objects_ms = 0, meshes_ms = 0, place_ms = 0;
};

// ------------------------------------------------------------ the context

struct BlendMeshJob {
  // A position and not a pointer, because meshes registered after this job was queued may make the
  // vector reallocate.
  int32_t index = -1;
  View view;
};

// Record caches key on (file, block index).
struct BlendBlockKey {
  // Block numbers start afresh in each file, so block 5 of the main file and block 5 of a linked
  // library are different records; the file pointer keeps them apart.
  const BlendFile* file;
  uint32_t block;
  bool operator==(const BlendBlockKey&) const = default;
};
// Shifting binds tighter than `|`, so the block number lands in both halves: block 3 becomes
// 0x0000000300000003. The multiplication carries differences upward, and the final shift folds
// high bits back into the low ones. The result depends on an address and so differs between runs;
// do not let output order follow the iteration order of a container keyed this way.
struct BlendBlockKeyHash {
  size_t operator()(const BlendBlockKey& k) const {
    const uint64_t a = reinterpret_cast<uintptr_t>(k.file);
    uint64_t h = (a ^ (uint64_t{k.block} << 32 | k.block)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};
using BlendRecordCache = std::unordered_map<BlendBlockKey, int32_t, BlendBlockKeyHash>;

// The raw pointers are not owned: the file, the library set and the scene must outlive the
// importer. The caches hold positions in this particular scene's vectors, so switching to another
// scene without clearing them would return wrong records.
struct BlendImporter {
  const BlendFile* file = nullptr;
  BlendLibrarySet* libraries = nullptr;
  BlendImportOptions options;
  BlendScene* scene = nullptr;
  // One layout per file, because a linked library may come from another Blender version with other
  // member names and sizes. Each is held by pointer, so its address stays the same when the map
  // rehashes.
  std::unordered_map<const BlendFile*, std::unique_ptr<DnaLayout>> layouts;
  // A block that is referenced twice finds its earlier position here and shares that record. The
  // kinds need separate caches because a bare position does not say which vector it belongs to.
  BlendRecordCache objects, meshes, lights, cameras, curves, materials, images, node_trees, collections;
  // Tells an object whose import has begun from one that is finished. In a parent loop from A to B
  // and back to A, the second visit can find A here instead of recursing again.
  std::unordered_set<BlendBlockKey, BlendBlockKeyHash> objects_in_progress;
  std::unordered_set<std::string> warnings_seen;
  // Filled while objects are imported and worked through afterwards. No lock guards the containers
  // of this struct, so mesh jobs that run in parallel must not insert into them.
  std::vector<BlendMeshJob> mesh_jobs;
  bool read_only = false;
  // Object and collection imports under way, one inside the other; a
  // crafted chain of parents or instances stops at a fixed bound.
  uint32_t nesting = 0;
  // Placements one import makes at most; nested instances multiply fast.
  uint64_t max_placements = 16777216;
};

}  // namespace brim_blend
