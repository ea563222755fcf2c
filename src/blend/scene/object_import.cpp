/*
 * Turns one Object block into a record in the importer's scene and returns the record's index.
 * BlendImport_object first recurses to the parent, because a child's world matrix is built from
 * the parent's finished one. It then appends and caches its own record, and after that imports the
 * object's data, material slots and instanced collection, whose results are written back through
 * the index. The nested calls share the importer's cache of recorded objects and its set of
 * objects in progress, which together give one record per object and end parent cycles.
 */
#include <cmath>
#include <cstring>

#include "blend/curves/curves.h"
#include "blend/data_blocks/data_blocks.h"
#include "blend/lists/lists.h"
#include "blend/mesh/mesh.h"
#include "blend/scene/scene.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

void read3(const View& v, const DnaLayout& L, DnaF f, float fallback, float out[3]) {
  for (uint64_t k = 0; k < 3; ++k) out[k] = static_cast<float>(BlendFile_read_float(v.file, v, L.field(f), k, fallback));
}

void read4(const View& v, const DnaLayout& L, DnaF f, const float fallback[4], float out[4]) {
  for (uint64_t k = 0; k < 4; ++k)
    out[k] = static_cast<float>(BlendFile_read_float(v.file, v, L.field(f), k, fallback[k]));
}

// The local matrix from location, rotation and scale with their deltas.
void local_matrix(const View& v, const DnaLayout& L, int32_t mode, float out[16]) {
  float loc[3], dloc[3], scale[3], dscale[3];
  // The fallbacks are neutral, 0 for what is added and 1 for what is multiplied, so a member the
  // file lacks does not change the matrix.
  read3(v, L, DnaF::Object_loc, 0, loc);
  read3(v, L, DnaF::Object_dloc, 0, dloc);
  read3(v, L, DnaF::Object_scale, 1, scale);
  read3(v, L, DnaF::Object_dscale, 1, dscale);
  float main[16], delta[16];
  // Mode 0 reads quaternions and -1 reads an axis with an angle; any other value is handed to
  // Euler_to_matrix as the rotation order. Each branch fills both main and delta.
  if (mode == 0) {
    const float unit[4] = {1, 0, 0, 0};
    float q[4], dq[4];
    read4(v, L, DnaF::Object_quat, unit, q);
    read4(v, L, DnaF::Object_dquat, unit, dq);
    Blend_mat4_from_quat(main, q);
    Blend_mat4_from_quat(delta, dq);
  } else if (mode == -1) {
    const float y_axis[4] = {0, 1, 0, 0};
    float axis[4], daxis[4];
    read4(v, L, DnaF::Object_rotAxis, y_axis, axis);
    read4(v, L, DnaF::Object_drotAxis, y_axis, daxis);
    const float angle = static_cast<float>(BlendFile_read_float(v.file, v, L.field(DnaF::Object_rotAngle), 0, 0));
    const float dangle = static_cast<float>(BlendFile_read_float(v.file, v, L.field(DnaF::Object_drotAngle), 0, 0));
    AxisAngle_to_matrix(main, axis, angle);
    AxisAngle_to_matrix(delta, daxis, dangle);
  } else {
    float rot[3], drot[3];
    read3(v, L, DnaF::Object_rot, 0, rot);
    read3(v, L, DnaF::Object_drot, 0, drot);
    Euler_to_matrix(main, rot, mode);
    Euler_to_matrix(delta, drot, mode);
  }
  // The delta rotation is applied after the main one. This product writes the whole matrix, so
  // scale and translation have to follow it.
  Blend_mat4_mul(out, delta, main);
  // Columns are stored one after another, so factor c stretches column c and scaling acts before
  // rotation. A scale of 2 with a delta scale of 3 multiplies that column by 6.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out[c * 4 + r] *= scale[c] * dscale[c];
  // Elements 12 to 14 hold the translation. The delta is simply added, so the delta rotation does
  // not turn loc: 1 and 2 give 3.
  for (int r = 0; r < 3; ++r) out[12 + r] = loc[r] + dloc[r];
}

// Counts by walking the whole list; the callback returns true to keep the walk going.
uint32_t count_list(BlendImporter* importer, const View& v, const DnaFieldRef& field) {
  uint32_t n = 0;
  BlendImporter_walk_list(importer, v, field, [&](const View&) {
    ++n;
    return true;
  });
  return n;
}

// Imports the object's data by its type; the data index or -1.
int32_t import_data(BlendImporter* importer, const View& data, int32_t type, const std::string& key) {
  // Type 0 has no data and gives -1 silently, while the unsupported types give -1 with a warning.
  // In both cases the object keeps its record and transform.
  switch (type) {
    case 0: return -1;
    case 1: return BlendImport_mesh(importer, data);
    case 2:
    case 27: return BlendImporter_curves(importer, data);
    case 3: BlendImport_warn(importer, "object '" + key + "': NURBS surfaces are not imported"); return -1;
    case 4: BlendImport_warn(importer, "object '" + key + "': text objects are not imported (convert to mesh)"); return -1;
    case 5: BlendImport_warn(importer, "object '" + key + "': metaballs are not imported"); return -1;
    case 10: return BlendImporter_light(importer, data);
    case 11: return BlendImporter_camera(importer, data);
    default:
      BlendImport_warn(importer, "object '" + key + "': object type " + std::to_string(type) + " not imported");
      return -1;
  }
}

}  // namespace

int32_t BlendImport_object(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  // The cache is asked before the in-progress set, so an object whose record is already stored is
  // returned even while its data is still being imported.
  if (BlendImporter_cache_find(importer->objects, view, &index)) return index;
  const BlendBlockKey key{view.file, view.block};
  // Reaching an object that is still resolving its parent means the parent chain loops. The caller
  // gets -1 and treats its object as having no parent.
  if (importer->objects_in_progress.count(key)) {
    BlendImport_warn(importer, "parent cycle at object '" + BlendImporter_id_key(importer, view) + "'");
    return -1;
  }
  // A refused enter returns before the key is inserted, so there is nothing to undo. Past this
  // point the function runs through to the matching leave at the end.
  if (!BlendImport_enter(importer, view)) return -1;
  importer->objects_in_progress.insert(key);

  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  const BlendFile* f = view.file;
  auto integer = [&](DnaF field, int64_t fallback) { return BlendFile_read_int(f, view, L.field(field), 0, fallback); };
  BlendObjectRecord o;
  o.file = f;
  o.block = static_cast<int32_t>(view.block);
  o.name = BlendImporter_id_name(importer, view);
  o.key = BlendImporter_id_key(importer, view);
  o.type = static_cast<int32_t>(integer(DnaF::Object_type, 0));
  o.parent_type = static_cast<int32_t>(integer(DnaF::Object_partype, 0));
  const int64_t restrict_flag = integer(DnaF::Object_restrictflag, 0);
  // Bit 4 hides from rendering and bit 1 from the viewport, so a flag of 5 sets both.
  o.hide_render = (restrict_flag & 4) != 0;
  o.hide_viewport = (restrict_flag & 1) != 0;
  o.rotation_mode = static_cast<int32_t>(integer(DnaF::Object_rotmode, 1));
  const float white[4] = {1, 1, 1, 1};
  read4(view, L, DnaF::Object_color, white, o.color);
  local_matrix(view, L, o.rotation_mode, o.local_matrix);
  BlendImport_read_matrix(o.parent_inverse, f, view, L.field(DnaF::Object_parentinv));
  const DnaFieldRef& obmat = L.field(DnaF::Object_obmat);
  if (obmat.offset >= 0) {
    // The stored matrix counts as usable only with 16 elements, all finite and at least one
    // nonzero; an all-zero matrix would collapse the object to a point.
    bool any = false, finite = true;
    for (uint64_t k = 0; k < 16; ++k) {
      const float x = static_cast<float>(BlendFile_read_float(f, view, obmat, k, 0));
      o.stored_world[k] = x;
      any |= x != 0;
      finite &= std::isfinite(x);
    }
    o.world_from_file = any && finite && obmat.count >= 16;
  }

  const View parent = BlendImporter_resolve_id(importer, view, BlendFile_read_pointer(f, view, L.field(DnaF::Object_parent), 0), 0);
  // The recursion finishes before this record is appended, so a parent's index is lower than its
  // child's and its world_matrix is ready to use below.
  if (parent.valid()) o.parent = BlendImport_object(importer, parent);
  if (o.parent_type != 0 && o.parent >= 0)
    BlendImport_warn(importer, "object '" + o.key + "': non-object parenting (type " + std::to_string(o.parent_type) +
                                   ") approximated as object parenting");
  // World is parent world times parent inverse times local; without a parent it is the local
  // matrix alone.
  if (o.parent >= 0) {
    float pw[16];
    Blend_mat4_mul(pw, importer->scene->objects[static_cast<size_t>(o.parent)].world_matrix, o.parent_inverse);
    Blend_mat4_mul(o.world_matrix, pw, o.local_matrix);
  } else {
    std::memcpy(o.world_matrix, o.local_matrix, sizeof(o.world_matrix));
  }
  // A usable stored matrix replaces the computed one, which then serves only as the fallback.
  // Children read whichever was kept.
  if (o.world_from_file) std::memcpy(o.world_matrix, o.stored_world, sizeof(o.world_matrix));

  o.constraint_count = count_list(importer, view, L.field(DnaF::Object_constraints));
  BlendImporter_walk_list(importer, view, L.field(DnaF::Object_modifiers),
                          [&](const View& m) { return BlendImport_modifier(importer, &o, m); });
  const int64_t transflag = integer(DnaF::Object_transflag, 0);
  // The first matching bit wins in the order 256, 16, 512: a flag of 272 (256 + 16) gives type 3,
  // not 1.
  o.instance_type = (transflag & 256) ? 3 : (transflag & 16) ? 1 : (transflag & 512) ? 2 : 0;

  std::vector<BlendObjectRecord>& objects = importer->scene->objects;
  index = static_cast<int32_t>(objects.size());
  // These values are copied out because o is moved from when it is appended, and they are still
  // needed afterwards.
  const std::string display = o.key;
  const int32_t type = o.type;
  int32_t instance_type = o.instance_type;
  objects.push_back(std::move(o));
  // The record is cached before data and collections are imported, so a nested request for this
  // same object gets its index instead of a second record or a cycle warning.
  BlendImporter_cache_insert(&importer->objects, view, index);
  importer->objects_in_progress.erase(key);

  int32_t data_index = -1;
  const View data = BlendImporter_resolve_id(importer, view, BlendFile_read_pointer(f, view, L.field(DnaF::Object_data), 0), 0);
  if (data.valid()) data_index = import_data(importer, data, type, display);

  // Slots: the object's own material where its link bit is set, else the data's.
  int64_t n = integer(DnaF::Object_totcol, 0);
  // A slot count outside 1 to 32767 is treated as no slots of the object's own; the data's slots
  // can still apply.
  if (n < 1 || n > 32767) n = 0;
  std::vector<int32_t> data_list;
  if (type == 1 && data_index >= 0) data_list = importer->scene->meshes[static_cast<size_t>(data_index)].material_slots;
  if ((type == 2 || type == 27) && data_index >= 0 && static_cast<size_t>(data_index) < importer->scene->curves.size())
    data_list = importer->scene->curves[static_cast<size_t>(data_index)].material_slots;
  const std::vector<int32_t> own = BlendImport_material_array(importer, view, L.field(DnaF::Object_mat), n);
  const View matbits = BlendFile_deref(f, view, L.field(DnaF::Object_matbits), 0);
  // The longer list sets the count. With own {5}, data {7, 8} and link bytes 1, 0 there are two
  // slots: the first takes 5 from the object, the second 8 from the data.
  const size_t slot_count = std::max(static_cast<size_t>(n), data_list.size());
  std::vector<int32_t> slots(slot_count, -1);
  for (size_t j = 0; j < slot_count; ++j) {
    const bool linked = matbits.valid() && j < matbits.size && matbits.data[j] != 0;
    const std::vector<int32_t>& from = linked ? own : data_list;
    // A slot beyond the end of its chosen list stays -1; it does not fall back to the other list.
    slots[j] = j < from.size() ? from[j] : -1;
  }

  int32_t instance_collection = -1;
  if (instance_type == 3) {
    const View c = BlendImporter_resolve_id(
        importer, view, BlendFile_read_pointer(f, view, L.field(DnaF::Object_instance_collection), 0), 0);
    if (c.valid()) instance_collection = BlendImporter_collection(importer, c, 0);
    // Without a collection to expand, the object becomes an ordinary one, so type 3 in a record
    // implies a valid collection index.
    if (instance_collection < 0) instance_type = 0;
  } else if (instance_type == 1 || instance_type == 2) {
    BlendImport_warn(importer, "object '" + display + "': vertex/face instancing is not imported");
  }
  // The record is looked up again by index, since nested imports can append objects and move the
  // vector's storage.
  BlendObjectRecord& stored = importer->scene->objects[static_cast<size_t>(index)];
  stored.data = data_index;
  stored.material_slots = std::move(slots);
  stored.instance_collection = instance_collection;
  stored.instance_type = instance_type;
  BlendImport_leave(importer);
  return index;
}

}  // namespace brim_blend
