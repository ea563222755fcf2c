/*
 * Reads light, camera, collection and modifier blocks into scene records, and walks layer and
 * collection trees to gather the objects they show. Lights and cameras are plain records, while a
 * collection also imports its objects and child collections, which may lead back to it. The layer
 * walk imports collections as it meets them; the two collection walks use only indices already in
 * the scene. Cycles can remain in the stored child lists, so each walk keeps a set of what it has
 * visited. Objects are recorded once, under the first collection that yields them.
 */
#include <cmath>

#include "blend/data_blocks/data_blocks.h"
#include "blend/lists/lists.h"
#include "blend/scene/scene.h"  // collections import their objects
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

// Inclusive bound shared by the collection import and the gather walks: depth 64 is handled, 65 is
// dropped.
constexpr int32_t kMaxCollectionDepth = 64;

// The layout has to belong to the same file as v, because the member is located through it.
int64_t read_int(const View& v, const DnaLayout& layout, DnaF f, int64_t fallback, uint64_t i = 0) {
  return BlendFile_read_int(v.file, v, layout.field(f), i, fallback);
}

float read_float(const View& v, const DnaLayout& layout, DnaF f, double fallback, uint64_t i = 0) {
  return static_cast<float>(BlendFile_read_float(v.file, v, layout.field(f), i, fallback));
}

// A negative offset marks a member that the file's struct does not have.
bool has(const DnaLayout& layout, DnaF f) { return layout.field(f).offset >= 0; }

// A struct unknown to the layout has a negative index and never matches, whatever number the block
// carries.
bool block_is(const View& view, const DnaLayout& layout, DnaS s) {
  const int32_t want = layout.struct_index(s);
  return want >= 0 && BlendFile_block_struct(view.file, view.block) == want;
}

}  // namespace

bool BlendImport_enter(BlendImporter* importer, const View& view) {
  // With nesting at 1023 the call succeeds and makes it 1024; the next one is refused. A refusal
  // leaves the counter alone, so the caller must not call BlendImport_leave after it.
  if (importer->nesting >= kBlendMaxImportNesting) {
    BlendImport_warn(importer, "import nesting too deep at '" + BlendImporter_id_key(importer, view) + "'");
    return false;
  }
  ++importer->nesting;
  return true;
}

void BlendImport_leave(BlendImporter* importer) { --importer->nesting; }

int32_t BlendImporter_light(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->lights, view, &index)) return index;
  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  BlendLight light;
  light.name = BlendImporter_id_name(importer, view);
  light.type = static_cast<uint32_t>(read_int(view, L, DnaF::Lamp_type, 0));
  light.area_shape = static_cast<uint32_t>(read_int(view, L, DnaF::Lamp_area_shape, 0));
  light.color[0] = read_float(view, L, DnaF::Lamp_r, 1);
  light.color[1] = read_float(view, L, DnaF::Lamp_g, 1);
  light.color[2] = read_float(view, L, DnaF::Lamp_b, 1);
  // The newer energy member wins when the layout has it, even if its value is 0; the older one is
  // read only in its absence.
  light.energy = has(L, DnaF::Lamp_energy_new) ? read_float(view, L, DnaF::Lamp_energy_new, 10)
                                                : read_float(view, L, DnaF::Lamp_energy, 10);
  // Exposure scales energy by a power of two: energy 10 becomes 40 at exposure 2 and 5 at exposure
  // -1.
  if (has(L, DnaF::Lamp_exposure))
    light.energy = static_cast<float>(light.energy * std::exp2(double(read_float(view, L, DnaF::Lamp_exposure, 0))));
  light.radius = read_float(view, L, DnaF::Lamp_radius, 0);
  light.spot_size = read_float(view, L, DnaF::Lamp_spotsize, 0.785398);
  light.spot_blend = read_float(view, L, DnaF::Lamp_spotblend, 0.15);
  light.area_size = read_float(view, L, DnaF::Lamp_area_size, 0.25);
  light.area_size_y = read_float(view, L, DnaF::Lamp_area_sizey, 0.25);
  light.sun_angle = read_float(view, L, DnaF::Lamp_sun_angle, 0);
  // Keeps bit 0 alone, so a mode of 5 gives 1 and a mode of 4 gives 0.
  light.shadow = static_cast<uint32_t>(read_int(view, L, DnaF::Lamp_mode, 0) & 1);
  index = static_cast<int32_t>(importer->scene->lights.size());
  importer->scene->lights.push_back(std::move(light));
  // Nothing above imports another block, so the cache entry can wait until the record is complete,
  // unlike in the collection reader.
  BlendImporter_cache_insert(&importer->lights, view, index);
  return index;
}

// Works like the light reader: look in the cache, fill a local record, append it, cache its index.
// A struct that lacks the lens and sensor members yields 50, 36 and 24.
int32_t BlendImporter_camera(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->cameras, view, &index)) return index;
  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  BlendCamera camera;
  camera.name = BlendImporter_id_name(importer, view);
  camera.type = static_cast<uint32_t>(read_int(view, L, DnaF::Camera_type, 0));
  camera.lens = read_float(view, L, DnaF::Camera_lens, 50);
  camera.sensor_x = read_float(view, L, DnaF::Camera_sensor_x, 36);
  camera.sensor_y = read_float(view, L, DnaF::Camera_sensor_y, 24);
  camera.clip_start = read_float(view, L, DnaF::Camera_clip_start, 0.1);
  camera.clip_end = read_float(view, L, DnaF::Camera_clip_end, 100);
  camera.ortho_scale = read_float(view, L, DnaF::Camera_ortho_scale, 6);
  camera.shift_x = read_float(view, L, DnaF::Camera_shiftx, 0);
  camera.shift_y = read_float(view, L, DnaF::Camera_shifty, 0);
  camera.sensor_fit = static_cast<uint32_t>(read_int(view, L, DnaF::Camera_sensor_fit, 0));
  index = static_cast<int32_t>(importer->scene->cameras.size());
  importer->scene->cameras.push_back(std::move(camera));
  BlendImporter_cache_insert(&importer->cameras, view, index);
  return index;
}

int32_t BlendImporter_collection(BlendImporter* importer, const View& view, int32_t depth) {
  if (!view.valid() || !importer->scene || depth > kMaxCollectionDepth) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->collections, view, &index)) return index;
  // Entered after the cache lookup, so a known collection costs no nesting. There is no return
  // between here and BlendImport_leave, and one added there would leave the counter too high.
  if (!BlendImport_enter(importer, view)) return -1;
  // Refers to the vector itself, which stays put when it grows. A reference to one of its elements
  // would not survive the imports below.
  std::vector<BlendCollection>& list = importer->scene->collections;
  index = static_cast<int32_t>(list.size());
  list.emplace_back();
  BlendImporter_cache_insert(&importer->collections, view, index);

  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  BlendCollection record;
  record.file = view.file;
  record.block = view.block;
  record.name = BlendImporter_id_name(importer, view);
  record.key = BlendImporter_id_key(importer, view);
  // A Group takes its offset and object list from different members, keeps the default hide flags
  // and has no children read.
  const bool group = block_is(view, L, DnaS::Group);
  if (!group) {
    const int64_t flag = read_int(view, L, DnaF::Collection_flag, 0);
    // The two bits are independent: a flag of 9 hides in both render and viewport, 8 in render
    // alone.
    record.hide_render = (flag & 8) != 0;
    record.hide_viewport = (flag & 1) != 0;
  }
  const DnaF offset = group ? DnaF::Group_dupli_ofs : DnaF::Collection_instance_offset;
  for (int k = 0; k < 3; ++k) record.instance_offset[k] = read_float(view, L, offset, 0, static_cast<uint64_t>(k));
  std::vector<View> objects, children;
  BlendImporter_collection_objects(importer, view, L.field(group ? DnaF::Group_gobject : DnaF::Collection_gobject),
                                   group, &objects);
  if (!group) BlendImporter_child_collections(importer, view, L.field(DnaF::Collection_children), &children);
  // Must come before the loops below. They append to the stored record, which a later move would
  // overwrite, and an import that returns to this collection through the cache already finds its
  // name and flags.
  list[static_cast<size_t>(index)] = std::move(record);

  for (const View& o : objects) {
    const int32_t i = BlendImport_object(importer, o);
    // The element is looked up again each time because importing an object can append collections
    // and move the list.
    if (i >= 0) importer->scene->collections[static_cast<size_t>(index)].objects.push_back(i);
  }
  for (const View& c : children) {
    const int32_t i = BlendImporter_collection(importer, c, depth + 1);
    // Drops a collection listed as its own child. Longer cycles stay: if A lists B and B lists A,
    // reading B gets A's index from the cache and stores it as a child.
    if (i >= 0 && i != index) importer->scene->collections[static_cast<size_t>(index)].children.push_back(i);
  }
  BlendImport_leave(importer);
  return index;
}

// Keeps no cache, so each call appends a record. The common members are read for every type, and
// only mirror and array modifiers get further ones.
bool BlendImport_modifier(BlendImporter* importer, BlendObjectRecord* object, const View& view) {
  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  BlendModifier m;
  m.type = static_cast<uint32_t>(read_int(view, L, DnaF::ModifierData_type, 0));
  m.mode = static_cast<uint32_t>(read_int(view, L, DnaF::ModifierData_mode, 0));
  m.name = std::string(BlendFile_read_string(view.file, view, L.field(DnaF::ModifierData_name)));
  // Bit 1 decides: modes 2 and 3 are enabled, mode 1 is not.
  m.enabled = ((m.mode >> 1) & 1) != 0;
  m.type_name = Blend_modifier_type_name(m.type);
  // The type number and the block's struct must both agree, because the members below are located
  // in that struct. On a mismatch the mirror values keep their defaults.
  if (m.type == 5 && block_is(view, L, DnaS::MirrorModifierData)) {
    m.mirror_axis = static_cast<uint32_t>(read_int(view, L, DnaF::MirrorModifierData_axis, 0));
    m.mirror_flag = static_cast<uint32_t>(read_int(view, L, DnaF::MirrorModifierData_flag, 0));
    m.mirror_tolerance = read_float(view, L, DnaF::MirrorModifierData_tolerance, 0.001);
    // Records only that a pointer is set; the object is neither resolved nor imported.
    m.has_mirror_object = BlendFile_read_pointer(view.file, view, L.field(DnaF::MirrorModifierData_mirror_ob), 0) != 0;
  }
  if (m.type == 12 && block_is(view, L, DnaS::ArrayModifierData)) {
    m.count = static_cast<uint32_t>(read_int(view, L, DnaF::ArrayModifierData_count, 0));
    m.fit_type = static_cast<uint32_t>(read_int(view, L, DnaF::ArrayModifierData_fit_type, 0));
    m.offset_type = static_cast<uint32_t>(read_int(view, L, DnaF::ArrayModifierData_offset_type, 0));
    for (uint64_t k = 0; k < 3; ++k) {
      m.constant_offset[k] = read_float(view, L, DnaF::ArrayModifierData_offset, 0, k);
      m.relative_offset[k] = read_float(view, L, DnaF::ArrayModifierData_scale, 0, k);
    }
    m.merge_distance = read_float(view, L, DnaF::ArrayModifierData_merge_dist, 0);
    auto ptr = [&](DnaF f) { return BlendFile_read_pointer(view.file, view, L.field(f), 0) != 0; };
    m.has_offset_object = ptr(DnaF::ArrayModifierData_offset_ob);
    // A curve object pointer sets this as well, not just the two caps.
    m.has_caps = ptr(DnaF::ArrayModifierData_start_cap) || ptr(DnaF::ArrayModifierData_end_cap) ||
                 ptr(DnaF::ArrayModifierData_curve_ob);
  }
  object->modifiers.push_back(std::move(m));
  return true;
}

void BlendImport_gather_layer_collection(BlendImporter* importer, const View& layer_collection, bool parent_visible,
                                         int32_t depth, BlendVisibleObjects* out) {
  if (depth > kMaxCollectionDepth || !layer_collection.valid()) return;
  // The data address identifies the layer collection and is marked before its children are walked,
  // which ends cycles.
  if (!out->layers_seen.insert(layer_collection.data).second) return;
  const DnaLayout& L = BlendImporter_layout(importer, layer_collection.file);
  const View cv = BlendImporter_resolve_id(
      importer, layer_collection,
      BlendFile_read_pointer(layer_collection.file, layer_collection, L.field(DnaF::LayerCollection_collection), 0), 0);
  // A layer collection without a resolvable collection ends the branch, so its children are not
  // walked either.
  if (!cv.valid()) return;
  // Starts at depth 0 because collection nesting is counted apart from layer nesting.
  const int32_t c = BlendImporter_collection(importer, cv, 0);
  if (c < 0) return;
  const BlendScene& scene = *importer->scene;
  const bool excluded = (read_int(layer_collection, L, DnaF::LayerCollection_flag, 0) & 0x10) != 0;
  const bool visible = parent_visible && !excluded && !scene.collections[static_cast<size_t>(c)].hide_render;
  if (visible) {
    for (const int32_t o : scene.collections[static_cast<size_t>(c)].objects) {
      if (scene.objects[static_cast<size_t>(o)].hide_render) continue;
      // An object in collections 2 and 4 is paired with whichever is met first. One hidden in
      // render was skipped above and never enters the taken set.
      if (out->taken.insert(o).second) out->pairs.push_back({o, c});
    }
  }
  // Children are walked even below an excluded or hidden layer, so their collections still get
  // imported. The flag carries visibility down, and a 0 keeps everything beneath from adding
  // objects.
  BlendImporter_for_each_in_list(
      importer, layer_collection, L.field(DnaF::LayerCollection_layer_collections),
      [&](const View& child, uint32_t flag, int32_t d) {
        BlendImport_gather_layer_collection(importer, child, flag != 0, d, out);
      },
      visible ? 1u : 0u, depth);
}

namespace {

void gather_objects(const BlendScene& scene, int32_t c, int32_t depth, std::vector<int32_t>* out,
                    std::unordered_set<int32_t>* taken, std::unordered_set<int32_t>* seen) {
  if (depth > kMaxCollectionDepth || c < 0 || static_cast<size_t>(c) >= scene.collections.size()) return;
  const BlendCollection& col = scene.collections[static_cast<size_t>(c)];
  // A collection hidden in render ends the walk here, children included. An object's own hide flag
  // is not consulted.
  if (col.hide_render || !seen->insert(c).second) return;
  for (const int32_t o : col.objects)
    if (taken->insert(o).second) out->push_back(o);
  for (const int32_t child : col.children) gather_objects(scene, child, depth + 1, out, taken, seen);
}

}  // namespace

void BlendImport_gather_collection_objects(BlendImporter* importer, int32_t c, int32_t depth,
                                           std::vector<int32_t>* out, std::unordered_set<int32_t>* taken) {
  // The visited set is new for each call while taken belongs to the caller, so a second call walks
  // the collections again but adds only objects not yet taken.
  std::unordered_set<int32_t> seen;
  gather_objects(*importer->scene, c, depth, out, taken, &seen);
}

void BlendImport_gather_collection_pairs(BlendImporter* importer, int32_t c, int32_t depth, BlendVisibleObjects* out) {
  const BlendScene& scene = *importer->scene;
  if (depth > kMaxCollectionDepth || c < 0 || static_cast<size_t>(c) >= scene.collections.size()) return;
  const BlendCollection& col = scene.collections[static_cast<size_t>(c)];
  // Here the visited set lives in out, so a collection walked by an earlier call with the same out
  // is not walked again.
  if (col.hide_render || !out->collections_seen.insert(c).second) return;
  for (const int32_t o : col.objects) {
    if (scene.objects[static_cast<size_t>(o)].hide_render) continue;
    if (out->taken.insert(o).second) out->pairs.push_back({o, c});
  }
  // Children come after the collection's own objects, so an object listed in both is paired with
  // the parent.
  for (const int32_t child : col.children) BlendImport_gather_collection_pairs(importer, child, depth + 1, out);
}

}  // namespace brim_blend
