/*
 * Drives a whole import: BlendImport_run resets the scene, walks it on the calling thread, then
 * runs the mesh jobs queued during the walk. BlendImport_walk_scene picks the scene, collects
 * pairs of visible object and source collection, and imports the camera. It then hands each pair
 * to BlendImport_place, which appends a placement and recurses into collection instances. Objects
 * are imported before placing starts, because placements refer to them by index and use their
 * finished world matrices. The importer links these phases through the scene it fills and its job
 * list.
 */
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "blend/data_blocks/data_blocks.h"
#include "blend/libraries/libraries.h"
#include "blend/lists/lists.h"
#include "blend/mesh/mesh.h"
#include "blend/scene/scene.h"
#include "blend/views/views.h"
#include "runtime/parallel/parallel.h"

namespace brim_blend {
namespace {

constexpr uint32_t kCodeSC = Blend_code('S', 'C', 0, 0);
constexpr uint32_t kCodeOB = Blend_code('O', 'B', 0, 0);
constexpr uint32_t kCodeMA = Blend_code('M', 'A', 0, 0);
// Meshes with this many corners or points import on the whole pool.
constexpr int64_t kBlendLargeMesh = 262144;

// Follows the current-scene pointer of the first GLOB block. If that gives no valid view, the
// first scene block in file order is used; with neither, the returned view is invalid.
View find_scene(BlendImporter* importer) {
  const BlendFile* file = importer->file;
  const DnaLayout& L = BlendImporter_layout(importer, file);
  View scene;
  for (uint32_t b = 0; b < file->blocks.size(); ++b) {
    if (file->blocks[b].code != kBlendCodeGLOB) continue;
    const View glob = BlendFile_block_view(file, b);
    scene = BlendImporter_resolve_id(importer, glob,
                                     BlendFile_read_pointer(file, glob, L.field(DnaF::FileGlobal_curscene), 0), 0);
    break;
  }
  for (uint32_t b = 0; b < file->blocks.size() && !scene.valid(); ++b)
    if (file->blocks[b].code == kCodeSC) scene = BlendFile_block_view(file, b);
  return scene;
}

}  // namespace

// Works depth first: an occurrence is appended before the members below it, so parent_placement
// refers to an earlier entry. The caller must pass a valid object index, which is not checked
// here.
void BlendImport_place(BlendImporter* importer, int32_t object, const float world[16], const std::string& path,
                       int32_t source_collection, int32_t parent_placement, int32_t depth,
                       std::vector<int32_t>* instance_stack) {
  BlendScene& scene = *importer->scene;
  if (scene.placements.size() >= importer->max_placements) {
    BlendImport_warn(importer, "placement limit reached");
    return;
  }
  // The index is taken before the append and becomes the parent_placement of each member placed
  // below.
  const int32_t p = static_cast<int32_t>(scene.placements.size());
  {
    BlendPlacement placement;
    placement.object = object;
    std::copy(world, world + 16, placement.world);
    placement.path = path;
    placement.source_collection = source_collection;
    placement.parent_placement = parent_placement;
    placement.depth = depth;
    scene.placements.push_back(std::move(placement));
  }
  const BlendObjectRecord& o = scene.objects[static_cast<size_t>(object)];
  const int32_t c = o.instance_collection;
  // Anything other than a collection instance ends here, with its single placement made.
  if (o.instance_type != 3 || c < 0) return;
  const BlendCollection& col = scene.collections[static_cast<size_t>(c)];
  // A collection already on the stack would contain itself, so expansion stops, as it does at the
  // depth limit. With a limit of 1, an instance at depth 0 expands but one found among its
  // members, at depth 1, does not. The instancing object keeps its own placement in either case.
  const bool on_stack = std::find(instance_stack->begin(), instance_stack->end(), c) != instance_stack->end();
  if (depth >= static_cast<int32_t>(importer->options.max_instance_depth) || on_stack) {
    BlendImport_warn(importer, "collection instance recursion stopped at '" + col.key + "'");
    return;
  }
  instance_stack->push_back(c);
  // The collection's offset is subtracted before the instance transform applies. With no rotation
  // or scale, an instance at x = 10, an offset of 2 and a member at x = 5 place the member at 13.
  float offset[16], instance[16];
  Matrix4_identity(offset);
  for (int k = 0; k < 3; ++k) offset[12 + k] = -col.instance_offset[k];
  Blend_mat4_mul(instance, world, offset);
  // Both containers are local to this expansion, so a collection instanced twice is gathered
  // afresh each time.
  std::vector<int32_t> members;
  std::unordered_set<int32_t> taken;
  BlendImport_gather_collection_objects(importer, c, 0, &members, &taken);
  for (const int32_t m : members) {
    const BlendObjectRecord& child = scene.objects[static_cast<size_t>(m)];
    // A member hidden from rendering is skipped together with whatever it would have instanced.
    if (child.hide_render) continue;
    float w[16];
    Blend_mat4_mul(w, instance, child.world_matrix);
    // The path grows by one key per level, such as "A/B/C", and the source collection is -1 for
    // instanced members.
    BlendImport_place(importer, m, w, path + "/" + child.key, -1, p, depth + 1, instance_stack);
    if (scene.placements.size() >= importer->max_placements) {
      BlendImport_warn(importer, "placement limit reached");
      // Leaving the loop instead of returning lets the pop below run, which keeps the stack
      // matched with its pushes.
      break;
    }
  }
  instance_stack->pop_back();
}

bool BlendImport_walk_scene(BlendImporter* importer, std::string* error) {
  const double t0 = brim::Clock_now_ms();
  BlendScene& out = *importer->scene;
  const BlendFile* file = importer->file;
  const View scene = find_scene(importer);
  if (!scene.valid()) {
    if (error) *error = "blend: no scene in file";
    return false;
  }
  // The scene may have been resolved into another file, so layout and reads use the scene's own
  // file from here on.
  const DnaLayout& L = BlendImporter_layout(importer, scene.file);
  const BlendFile* sf = scene.file;
  out.scene_name = BlendImporter_id_key(importer, scene);
  const View unit = BlendFile_field_view(sf, scene, L.field(DnaF::Scene_unit), 0);
  const double scale = BlendFile_read_float(sf, unit, L.field(DnaF::UnitSettings_scale_length), 0, 1.0);
  // A scale that is zero, negative, infinite or not a number becomes 1.
  out.unit_scale = (std::isfinite(scale) && scale > 0) ? static_cast<float>(scale) : 1.0f;
  const View camera =
      BlendImporter_resolve_id(importer, scene, BlendFile_read_pointer(sf, scene, L.field(DnaF::Scene_camera), 0), 0);

  BlendVisibleObjects visible;
  // A scene struct without a master collection member takes the older path through its base list
  // and layer mask. The fallback of -1 sets all 64 bits, so a missing mask excludes no layer.
  if (L.field(DnaF::Scene_master_collection).offset < 0) {
    const int64_t mask = BlendFile_read_int(sf, scene, L.field(DnaF::Scene_lay), 0, -1);
    BlendImporter_legacy_bases(
        importer, scene, L.field(DnaF::Scene_base), static_cast<uint64_t>(mask),
        [&](const View& ob) { return BlendImport_object(importer, ob); }, &visible.taken, &visible.pairs);
  } else {
    const View master = BlendImporter_resolve_id(
        importer, scene, BlendFile_read_pointer(sf, scene, L.field(DnaF::Scene_master_collection), 0), 0);
    if (master.valid()) out.root_collection = BlendImporter_collection(importer, master, 0);
    View layer;
    View first;
    // Takes the first view layer whose flag has bit 1 set and ends the walk there; first remembers
    // the fallback for when no layer has it.
    BlendImporter_walk_list(importer, scene, L.field(DnaF::Scene_view_layers), [&](const View& v) {
      if (!first.valid()) first = v;
      if (BlendFile_read_int(sf, v, L.field(DnaF::ViewLayer_flag), 0, 0) & 1) {
        layer = v;
        return false;
      }
      return true;
    });
    if (!layer.valid()) layer = first;
    if (layer.valid()) {
      out.view_layer_name = std::string(BlendFile_read_string(sf, layer, L.field(DnaF::ViewLayer_name)));
      BlendImporter_walk_list(importer, layer, L.field(DnaF::ViewLayer_layer_collections), [&](const View& lc) {
        BlendImport_gather_layer_collection(importer, lc, true, 0, &visible);
        return true;
      });
    } else if (out.root_collection >= 0) {
      // With no view layer at all, the objects come from the root collection directly.
      BlendImport_gather_collection_pairs(importer, out.root_collection, 0, &visible);
    }
  }
  // The camera is imported even when it is not among the visible objects; if it is, the object
  // cache returns the existing index.
  if (camera.valid()) out.camera = BlendImport_object(importer, camera);
  // This adds records for the main file's remaining objects and materials but leaves visible.pairs
  // alone, so these objects gain no placements of their own.
  if (importer->options.all_objects) {
    for (uint32_t b = 0; b < file->blocks.size(); ++b) {
      const BlendBlock& block = file->blocks[b];
      if (block.owner != b) continue;
      if (block.code == kCodeOB) BlendImport_object(importer, BlendFile_block_view(file, b));
      if (block.code == kCodeMA) BlendImport_material(importer, BlendFile_block_view(file, b));
    }
  }
  const double t1 = brim::Clock_now_ms();
  out.objects_ms = t1 - t0;

  // One stack serves all top-level objects, since each call to BlendImport_place leaves it as it
  // found it.
  std::vector<int32_t> stack;
  for (const auto& [object, collection] : visible.pairs) {
    const BlendObjectRecord& o = out.objects[static_cast<size_t>(object)];
    const float* world = o.world_matrix;
    float copy[16];
    std::copy(world, world + 16, copy);
    BlendImport_place(importer, object, copy, o.key, collection, -1, 0, &stack);
    if (out.placements.size() >= importer->max_placements) break;
  }
  out.place_ms = brim::Clock_now_ms() - t1;
  return true;
}

bool BlendImport_run(const BlendFile* file, BlendLibrarySet* libraries, const BlendImportOptions& options,
                     BlendScene* scene, std::string* error) {
  // A null scene or file returns false without setting a message.
  if (!scene || !file) return false;
  *scene = BlendScene{};
  scene->file = file;
  if (libraries) libraries->main_file = file;
  BlendImporter importer;
  BlendImporter_init(&importer, file, libraries, options, scene);
  if (!BlendImport_walk_scene(&importer, error)) {
    BlendImporter_release(&importer);
    return false;
  }
  const double t0 = brim::Clock_now_ms();
  // Set after the walk, which still adds records, and held while mesh jobs run, possibly on
  // several threads at once.
  importer.read_only = true;
  const uint64_t n = importer.mesh_jobs.size();
  if (options.parallel) {
    // Large meshes first, one at a time, each spreading its element loops
    // over the pool (inside a pool task they would run on one thread);
    // then the others, one job per task. Every job writes its own record
    // only, so the order changes nothing in the result.
    std::vector<BlendMeshJob> all = std::move(importer.mesh_jobs), large, small;
    for (BlendMeshJob& job : all) {
      const DnaLayout& L = BlendImporter_layout(&importer, job.view.file);
      const int64_t corners = BlendFile_read_int(job.view.file, job.view, L.field(DnaF::Mesh_totloop), 0, 0);
      // The larger of the two counts decides: 300000 corners with 1000 points is large, while
      // 262143 of both is small.
      const int64_t points = BlendFile_read_int(job.view.file, job.view, L.field(DnaF::Mesh_totvert), 0, 0);
      (std::max(corners, points) >= kBlendLargeMesh ? large : small).push_back(std::move(job));
    }
    // BlendImport_mesh_jobs takes index ranges into the importer's own list, so each group is
    // moved in there before it runs, and the large group must be finished before the small one
    // replaces it.
    importer.mesh_jobs = std::move(large);
    BlendImport_mesh_jobs(&importer, 0, importer.mesh_jobs.size());
    importer.mesh_jobs = std::move(small);
    // Each task handles the range lo to hi of the shared list. The importer travels as the context
    // pointer because the callback captures nothing.
    brim::Parallel_for_each(0, importer.mesh_jobs.size(), [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
      BlendImport_mesh_jobs(static_cast<BlendImporter*>(ctx), lo, hi);
    }, &importer);
  } else {
    BlendImport_mesh_jobs(&importer, 0, n);
  }
  importer.read_only = false;
  importer.mesh_jobs.clear();
  scene->meshes_ms = brim::Clock_now_ms() - t0;
  // Both the failure path above and this one release the importer after its initialization.
  BlendImporter_release(&importer);
  return true;
}

}  // namespace brim_blend
