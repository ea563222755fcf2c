// The USD asset import's driver: option text, stage open and world build,
// then materials, mesh plans, entries, geometry, motion, lights, curves and
// groups in that order, publication into the asset and the profile line.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/usd_import/usd_import.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "usd/stage/stage.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world_build/world_build.h"

namespace brim {

namespace {

constexpr const char* kReader = "ObjectsIO_read_usd_asset_ex";

std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  return text.substr(a, b - a);
}

// The stage's error text ends each message with a line feed; the import's
// message is one line, so the messages run on joined by "; ".
std::string OneLine(const char* text) {
  // Runs of line breaks collapse into one separator and trailing ones vanish: "a\n\nb\n" becomes
  // "a; b". A null text gives an empty string.
  std::string out;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c != '\n' && *c != '\r') {
      out += *c;
      continue;
    }
    while (c[1] == '\n' || c[1] == '\r') ++c;
    if (c[1] && !out.empty()) out += "; ";
  }
  return out;
}

// The stage polls with a 64-bit user word; it carries the read options.
int StageCancel(uint64_t user_data) {
  // The word is the address of the caller's read options, so these must stay alive while the stage
  // can still poll.
  return ObjectsIO_cancelled(reinterpret_cast<const ObjectsIOReadOptions*>(static_cast<uintptr_t>(user_data)));
}

// Everything one call works on, released by Release whatever the outcome.
struct Working {
  std::vector<ObjectsIOAssetMaterial> materials;
  std::vector<ObjectsIOAssetBake> bakes;
  UsdMeshEntryList meshes;
  std::vector<ObjectsIOAssetLight> lights;
  std::vector<int32_t> light_nodes;
  UsdCurveList curves;
  UsdGroupResult groups;

  // May run twice, as it does when publication fails, because the bake and group lists are emptied
  // after their contents are freed. Lists handed over by Publish are already empty here, so what
  // the asset owns is not freed again.
  void Release() {
    ObjectsIO_mesh_entries_clear(&meshes);
    ObjectsIO_material_entries_clear(&materials);
    for (ObjectsIOAssetBake& b : bakes) ObjectsIO_bake_holder_free(b.holder);
    bakes.clear();
    ObjectsIO_usd_lights_clear(&lights);
    for (ObjectsIOAssetGroup& g : groups.groups) Heap_free(g.name);
    groups.groups.clear();
  }
};

// Moves a list into one heap block owned by the asset. The elements are copied byte by byte, so
// the pointers inside them change owner. An empty list succeeds with a null field and a zero
// count.
template <typename T>
bool Publish(std::vector<T>* list, T** field, uint64_t* count) {
  *field = nullptr;
  *count = 0;
  if (list->empty()) return true;
  auto* block = static_cast<T*>(Heap_alloc(list->size() * sizeof(T)));
  if (!block) return false;
  std::memcpy(static_cast<void*>(block), list->data(), list->size() * sizeof(T));
  *field = block;
  *count = list->size();
  // Dropping the elements without freeing what they point to completes the handover. On a failed
  // allocation the list is left full, and Working::Release still frees it.
  list->clear();
  return true;
}

bool PublishInts(const std::vector<int32_t>& list, int32_t** field) {
  *field = nullptr;
  if (list.empty()) return true;
  *field = static_cast<int32_t*>(Heap_alloc(list.size() * sizeof(int32_t)));
  if (!*field) return false;
  std::memcpy(*field, list.data(), list.size() * sizeof(int32_t));
  return true;
}

}  // namespace

// Splits option text into scope, key and value. "/A{shape=round}, size=2" gives ("/A", "shape",
// "round") and ("", "size", "2"). Items without an equals sign or with an empty key are dropped;
// an empty value is kept.
void ObjectsIO_usd_parse_options(const char* text, std::vector<std::string>* strings,
                                 std::vector<UsdOptionTriple>* triples) {
  if (!text) return;
  std::vector<std::string> items;
  std::string item;
  int64_t depth = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '{') ++depth;
    if (*p == '}') --depth;
    // Separators inside braces belong to the item. A stray closing brace makes the depth negative,
    // and testing for <= 0 lets later separators still split.
    if ((*p == ',' || *p == ';') && depth <= 0) {
      items.push_back(item);
      item.clear();
    } else {
      item += *p;
    }
  }
  // The last item has no separator after it, so it is added here.
  items.push_back(item);
  std::vector<std::string> parsed;
  for (const std::string& raw : items) {
    const std::string trimmed = Trim(raw);
    std::string scope, body = trimmed;
    const size_t brace = trimmed.find('{');
    if (brace != std::string::npos) {
      scope = Trim(trimmed.substr(0, brace));
      const size_t close = trimmed.find('}', brace + 1);
      // With no closing brace the body runs to the end of the item.
      body = trimmed.substr(brace + 1, close == std::string::npos ? std::string::npos : close - brace - 1);
    }
    // The first equals sign divides key from value, so "k=a=b" gives the value "a=b".
    const size_t eq = body.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(body.substr(0, eq));
    if (key.empty()) continue;
    parsed.push_back(scope);
    parsed.push_back(key);
    parsed.push_back(Trim(body.substr(eq + 1)));
  }
  // Sized before the first text goes in, so the triples' pointers hold.
  strings->reserve(strings->size() + parsed.size());
  for (size_t i = 0; i < parsed.size(); i += 3) {
    const size_t base = strings->size();
    strings->push_back(parsed[i]);
    strings->push_back(parsed[i + 1]);
    strings->push_back(parsed[i + 2]);
    triples->push_back(
        UsdOptionTriple{(*strings)[base].c_str(), (*strings)[base + 1].c_str(), (*strings)[base + 2].c_str()});
  }
}

// Returns 1 with the asset filled, or 0 with an error set. Before the world exists, failures clean
// up and return directly; afterwards they go through done, which frees the working lists, the
// world and the stage. Options may be null. The asset is initialised before the first cancellation
// test, so that failure leaves it in its initial state.
int ObjectsIO_read_usd_asset_ex(const char* path, const ObjectsIOReadOptions* options, ObjectsIOAsset* asset) {
  if (!path || !asset) {
    ObjectsIO_set_error("%s: null pointer", kReader);
    return 0;
  }
  ObjectsIO_asset_init(asset);
  if (ObjectsIO_cancelled(options)) {
    ObjectsIO_set_error("%s: cancelled", kReader);
    return 0;
  }
  const bool profile = Os_env_flag("BRIM_OBJ_PROFILE") != 0;
  const double t0 = Clock_now_ms();

  // These strings own the text the triples point to, and the stage options point to the triples,
  // so both lists stay alive for the whole read.
  std::vector<std::string> option_strings;
  std::vector<UsdOptionTriple> triples;
  ObjectsIO_usd_parse_options(options ? options->option_text : nullptr, &option_strings, &triples);
  // The triples are passed to the stage by reinterpret_cast, so the two structs must have the same
  // layout; this catches a difference in size.
  static_assert(sizeof(UsdOptionTriple) == sizeof(BrimUsdVariantOverride));
  BrimUsdStageOptions stage_options;
  BrimUsdStageOptions_init(&stage_options);
  if (options && options->cancel) {
    stage_options.cancel_callback = StageCancel;
    stage_options.user_data = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(options));
  }
  stage_options.overrides =
      triples.empty() ? nullptr : reinterpret_cast<const BrimUsdVariantOverride*>(triples.data());
  stage_options.override_count = uint32_t(triples.size());

  // Many steps of the read skip what they cannot store (a metadata value,
  // a primvar, a part's geometry) and go on; short of memory that gives
  // another scene, so memory refused anywhere in the read fails it.
  HeapRefusalWatch watch;
  brimusd::Stage* stage = nullptr;
  if (!BrimUsdStage_open(path, &stage_options, &stage)) {
    // The message is copied before the stage is closed, because the text may belong to the stage.
    // When no stage came back, the general last error is used.
    const std::string why = OneLine(stage ? BrimUsdStage_error(stage) : BrimUsdStage_last_error());
    ObjectsIO_set_error("%s: load failed: %s", kReader, why.c_str());
    if (stage) BrimUsdStage_close(stage);
    return 0;
  }
  const double t_open = Clock_now_ms();
  BrimUsdWorldOptions world_options;
  BrimUsdWorldOptions_init(&world_options);
  // A missing, zero, negative or NaN scale fails the comparison and becomes 1.
  world_options.scale = options && options->scale > 0.0f ? options->scale : 1.0f;
  world_options.cancel = options ? options->cancel : nullptr;
  world_options.user_data = options ? options->user_data : nullptr;
  if (!options || options->usd_no_texture_bake == 0) world_options.flags = kBrimUsdWorldDistill;
  const char* cache_env = Os_getenv("BRIM_USD_MTLX_CACHE");
  // Held in a local string because the world options keep a bare pointer to its text during the
  // build.
  const std::string cache = cache_env ? cache_env : "";
  if (!cache.empty()) world_options.mtlx_cache_folder = cache.c_str();
  BrimUsdWorld* world = nullptr;
  if (!BrimUsdWorld_build(stage, &world_options, &world)) {
    ObjectsIO_set_error("%s: %s", kReader, BrimUsdWorld_last_error());
    BrimUsdStage_close(stage);
    return 0;
  }
  const double t_world = Clock_now_ms();
  BrimUsdWorldInfo info{};
  BrimUsdWorld_info(world, &info);
  // From here on the world's own unit scale is used, not the caller's option.
  const float scale = info.unit_scale;

  Working w;
  int result = 0;
  UsdMaterialIndex index;
  // Materials come first: the mesh plans look up entry numbers in the index filled here, and the
  // mesh entries take the material list.
  ObjectsIO_usd_material_entries(world, &w.materials, &w.bakes, &index);
  const double t_materials = Clock_now_ms();

  std::vector<UsdMeshPlan> plans;
  UsdMeshPlan_prepare_all(world, &index, &plans);
  std::vector<std::string> material_paths(index.material_count);
  for (uint64_t m = 0; m < index.material_count; ++m)
    material_paths[m] = ObjectsIO_usd_prim_path(stage, index.materials[m].prim);
  ObjectsIO_usd_mesh_entries(world, stage, &plans, w.materials, material_paths, &w.meshes);
  const int32_t cancelled = ObjectsIO_usd_build_geometry(&plans, &w.meshes, scale, options);
  // Declared ahead of the first goto, since C++ does not allow a jump to done past an initialised
  // variable in the same scope.
  double t_geometry = 0.0;
  if (cancelled || ObjectsIO_cancelled(options)) {
    ObjectsIO_set_error("%s: cancelled", kReader);
    goto done;
  }
  // Compaction has to come before the motion refs and the groups, which work from the entry list
  // as it stands when they are called.
  ObjectsIO_usd_compact_entries(&w.meshes);
  if (!w.meshes.entries.empty() && ObjectsIO_usd_has_motion(stage)) {
    std::vector<UsdMotionMeshRef> refs;
    std::vector<std::vector<int32_t>> remaps;
    ObjectsIO_usd_motion_refs(world, plans, w.meshes, &refs, &remaps);
    asset->motion = ObjectsIO_read_usd_motion(stage, world, scale, info.z_up_converted != 0, info.time_code,
                                              info.time_codes_per_second, refs.data(), w.meshes.entries.data(),
                                              w.meshes.entries.size());
  }
  t_geometry = Clock_now_ms();

  ObjectsIO_usd_lights(world, scale, &w.lights, &w.light_nodes);
  asset->environment = ObjectsIO_usd_environment(world, info.z_up_converted != 0);
  // Curves are written straight into the asset, so failures from here on free the asset as well as
  // the working lists.
  if (!ObjectsIO_usd_curves(world, asset, &w.curves)) {
    ObjectsIO_asset_free(asset);
    ObjectsIO_set_error("%s: curve allocation failed", kReader);
    goto done;
  }
  // Checked before publication, while the working lists still hold the meshes and lights. A stage
  // with nothing but materials or an environment counts as empty.
  if (w.meshes.entries.empty() && w.lights.empty() && Curves_curve_count(&asset->curves) == 0) {
    ObjectsIO_asset_free(asset);
    ObjectsIO_set_error("%s: no meshes, lights or curves", kReader);
    goto done;
  }
  if (BrimUsdWorld_node_count(world) > 0) ObjectsIO_usd_groups(world, &w.meshes, w.light_nodes, &w.curves, &w.groups);

  {
    // The block around the publication keeps ok and keys out of the scope that the earlier jumps
    // to done cross. Once one step fails, the following steps are skipped through ok.
    bool ok = Publish(&w.materials, &asset->materials, &asset->material_count);
    // Keys run parallel to the entries and are taken out before the entries are published and
    // cleared.
    std::vector<std::string> keys = std::move(w.meshes.keys);
    w.meshes.keys.clear();
    w.meshes.nodes.clear();
    w.meshes.sources.clear();
    ok = ok && Publish(&w.meshes.entries, &asset->meshes, &asset->mesh_count);
    ok = ok && Publish(&w.lights, &asset->lights, &asset->light_count);
    ok = ok && Publish(&w.groups.groups, &asset->groups, &asset->group_count);
    ok = ok && Publish(&w.bakes, &asset->material_bakes, &asset->material_bake_count);
    ok = ok && PublishInts(w.groups.mesh_groups, &asset->mesh_groups);
    ok = ok && PublishInts(w.groups.light_groups, &asset->light_groups);
    // Keys are stored only when there is exactly one per mesh, so a key can always be found by
    // mesh number.
    if (ok && asset->mesh_count > 0 && keys.size() == asset->mesh_count) {
      // Zeroed memory leaves the unfilled slots null if a later key allocation fails and the asset
      // is freed half done.
      asset->mesh_keys = static_cast<char**>(Heap_calloc(asset->mesh_count, sizeof(char*)));
      ok = asset->mesh_keys != nullptr;
      for (uint64_t k = 0; ok && k < asset->mesh_count; ++k) {
        // An empty key becomes "?". The conditional yields a temporary string, which the const
        // reference keeps alive for the rest of the loop body.
        const std::string& key = keys[k].empty() ? std::string("?") : keys[k];
        asset->mesh_keys[k] = static_cast<char*>(Heap_alloc(key.size() + 1));
        ok = asset->mesh_keys[k] != nullptr;
        if (ok) std::memcpy(asset->mesh_keys[k], key.c_str(), key.size() + 1);
      }
    }
    for (size_t c = 0; ok && c < w.curves.records.size(); ++c) {
      // Names and paths are attached only now because the string lists no longer grow; pointers
      // taken while they were being filled could have moved. They last no longer than w.curves.
      ObjectsIOAssetCurve rec = w.curves.records[c];
      rec.name = w.curves.names[c].data();
      rec.path = w.curves.paths[c].empty() ? nullptr : w.curves.paths[c].data();
      ok = ObjectsIO_asset_add_curve_record(asset, &rec) != 0;
    }
    if (!ok) {
      // Between them the two calls free everything: Release takes the lists not yet published, and
      // ObjectsIO_asset_free takes what the asset already owns.
      w.Release();
      ObjectsIO_asset_free(asset);
      ObjectsIO_set_error("%s: allocation failed", kReader);
      goto done;
    }
  }
  result = 1;
  if (profile) {
    uint64_t udim_parts = 0, straddling = 0;
    for (const UsdMeshPlan& plan : plans) {
      for (const UsdMeshPart& part : plan.parts)
        if (part.u_offset != 0.0f || part.v_offset != 0.0f) ++udim_parts;
      straddling += plan.straddling_faces;
    }
    std::fprintf(stderr,
                 "[usd_profile] path=%s reader=brimusd open=%.2fms world=%.2fms (walk=%.2f materials=%.2f "
                 "meshes=%.2f) asset_materials=%.2fms geometry=%.2fms total=%.2fms entries=%zu unique=%u "
                 "draws=%u native_inst=%u pi_inst=%u materials=%zu (world %u, need_bake=%u deferred=%zu) "
                 "lights=%zu curves=%zu groups=%zu nodes=%u subdiv_cages=%u analytic=%u dome=%u "
                 "skipped_purpose=%u skipped_invisible=%u udim_parts=%zu straddling=%zu up=%s mpu=%g\n",
                 path, t_open - t0, t_world - t_open, info.walk_ms, info.materials_ms, info.meshes_ms,
                 t_materials - t_world, t_geometry - t_materials, Clock_now_ms() - t0, size_t(asset->mesh_count),
                 unsigned(BrimUsdWorld_mesh_count(world)), unsigned(BrimUsdWorld_instance_count(world)),
                 info.native_inst, info.pi_inst, size_t(asset->material_count), info.material_count,
                 info.need_bake, size_t(asset->material_bake_count), size_t(asset->light_count),
                 size_t(Curves_curve_count(&asset->curves)), size_t(asset->group_count), info.node_count,
                 info.subdiv_cages, info.analytic, info.dome, info.skipped_purpose, info.skipped_invisible,
                 size_t(udim_parts), size_t(straddling), info.z_up_converted ? "Z" : "Y", info.meters_per_unit);
  }

// Common exit once the world is built, on success and failure alike. The world is freed before the
// stage it was built from.
done:
  w.Release();
  BrimUsdWorld_free(world);
  BrimUsdStage_close(stage);
  // Tested last, so that refusals during the whole read count. It applies only to a read that
  // otherwise succeeded, which preserves the more specific error of an earlier failure.
  if (result && watch.refused()) {
    ObjectsIO_asset_free(asset);
    ObjectsIO_set_error("%s: allocation failed", kReader);
    result = 0;
  }
  return result;
}

}  // namespace brim
