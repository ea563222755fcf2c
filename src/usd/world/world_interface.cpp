// The world's flat interface: accessors, the per-thread build error, bake
// jobs handed over to the caller, and the release of a world.
#include <cstring>
#include <string>

#include "runtime/heap/heap.h"
#include "usd/world/world.h"

namespace brim {

namespace {

// Hands a finished world out as counts paired with pointers to its own arrays, so the records a
// caller reads stay owned by the world and end with BrimUsdWorld_destroy. A null world reads as an
// empty one. Bake jobs are different: BrimUsdWorld_take_bake_job copies the texts and keys to the
// heap and moves the material handle out of the world, after which BrimUsdBakeJob_free releases
// them. The build error sits in a per-thread object, so it has to be read on the thread that set
// it.
struct WorldBuildError {
  std::string text;
};
std::string& thread_error() { return OsThreadObject<WorldBuildError>::get()->text; }

template <class T>
const T* first_or_null(const std::vector<T>& list) {
  // data() of an empty vector need not be null, so the empty case is given one fixed answer.
  return list.empty() ? nullptr : list.data();
}

}  // namespace

// The pointer goes into the thread's string and may dangle once the same thread sets another
// error.
const char* BrimUsdWorld_last_error() { return thread_error().c_str(); }
// A null text clears the error.
void BrimUsdWorld_set_last_error(const char* text) { thread_error() = text ? text : ""; }

void BrimUsdWorld_info(const BrimUsdWorld* world, BrimUsdWorldInfo* out) {
  if (world && out) *out = world->info;
}

// In each pair below the count bounds the array that the matching accessor returns.
uint64_t BrimUsdWorld_node_count(const BrimUsdWorld* w) { return w ? w->nodes.size() : 0; }
const BrimUsdWorldNode* BrimUsdWorld_nodes(const BrimUsdWorld* w) { return w ? first_or_null(w->nodes) : nullptr; }
uint64_t BrimUsdWorld_mesh_count(const BrimUsdWorld* w) { return w ? w->meshes.size() : 0; }
const BrimUsdMeshRecord* BrimUsdWorld_meshes(const BrimUsdWorld* w) { return w ? first_or_null(w->meshes) : nullptr; }
uint64_t BrimUsdWorld_instance_count(const BrimUsdWorld* w) { return w ? w->instances.size() : 0; }
const BrimUsdMeshInstance* BrimUsdWorld_instances(const BrimUsdWorld* w) {
  return w ? first_or_null(w->instances) : nullptr;
}
uint64_t BrimUsdWorld_material_count(const BrimUsdWorld* w) { return w ? w->materials.size() : 0; }
const BrimUsdWorldMaterial* BrimUsdWorld_materials(const BrimUsdWorld* w) {
  return w ? first_or_null(w->materials) : nullptr;
}
uint64_t BrimUsdWorld_light_count(const BrimUsdWorld* w) { return w ? w->lights.size() : 0; }
const BrimUsdLightRecord* BrimUsdWorld_lights(const BrimUsdWorld* w) { return w ? first_or_null(w->lights) : nullptr; }
uint64_t BrimUsdWorld_curves_count(const BrimUsdWorld* w) { return w ? w->curves.size() : 0; }
const BrimUsdCurveSet* BrimUsdWorld_curves(const BrimUsdWorld* w) { return w ? first_or_null(w->curves) : nullptr; }

// Asks the stage for the path by the node's prim index, so the stage must still be open; an index
// past the last node gives 0.
uint64_t BrimUsdWorld_node_path(const BrimUsdWorld* world, uint64_t node, char* buffer, uint64_t capacity) {
  if (!world || node >= world->nodes.size()) return 0;
  return BrimUsdStage_prim_path(world->stage, int32_t(world->nodes[size_t(node)].prim), buffer, capacity);
}

BrimUsdBakeJob* BrimUsdWorld_take_bake_job(BrimUsdWorld* world, uint64_t material) {
  if (!world || material >= world->material_works.size()) return nullptr;
  BrimUsdMaterialWork& work = world->material_works[size_t(material)];
  // The handle is nulled when a job is taken, so a second call for the same material returns null
  // even though bake_pending stays set.
  if (!work.bake_pending || !work.mtlx) return nullptr;
  BrimUsdBakeJob* job = static_cast<BrimUsdBakeJob*>(Heap_alloc(sizeof(BrimUsdBakeJob)));
  if (!job) return nullptr;
  // Zeroing first lets BrimUsdBakeJob_free run on a half-filled job, whose unset pointers are then
  // null.
  std::memset(job, 0, sizeof *job);
  job->material_name = BrimUsdWorld_heap_string(work.name);
  job->cache_folder = BrimUsdWorld_heap_string(work.cache_folder);
  const uint64_t keys = work.variant_keys.size();
  job->variant_keys = keys ? static_cast<int32_t*>(Heap_alloc_array(keys, sizeof(int32_t))) : nullptr;
  if (!job->material_name || !job->cache_folder || (keys && !job->variant_keys)) {
    BrimUsdBakeJob_free(job);  // the material stays with the world
    return nullptr;
  }
  if (keys) std::memcpy(job->variant_keys, work.variant_keys.data(), keys * sizeof(int32_t));
  job->variant_key_count = keys;
  job->scale = work.scale;
  // Set after the last step that can fail. Any earlier and the failure path above would free a
  // material that the world still holds.
  job->material = work.mtlx;
  // Ends the world's ownership; otherwise BrimUsdWorld_destroy and BrimUsdBakeJob_free would both
  // free the material.
  work.mtlx = nullptr;
  return job;
}

void BrimUsdBakeJob_free(BrimUsdBakeJob* job) {
  if (!job) return;
  Mtlx_material_free(job->material);
  Heap_free(job->variant_keys);
  Heap_free(job->material_name);
  Heap_free(job->cache_folder);
  Heap_free(job);
}

void BrimUsdWorld_destroy(BrimUsdWorld* world) {
  if (!world) return;
  for (BrimUsdMaterialWork& work : world->material_works) {
    // The entries hold resources that need this explicit clear before the world's vectors go.
    for (ObjectsIOAssetMaterial& entry : work.variants) ObjectsIOAssetMaterial_clear(&entry);
    Mtlx_material_free(work.mtlx);
    work.mtlx = nullptr;
  }
  for (MtlxDocument* document : world->documents) Mtlx_document_free(document);
  delete world;
}

void BrimUsdWorld_free(BrimUsdWorld* world) { BrimUsdWorld_destroy(world); }

}  // namespace brim
