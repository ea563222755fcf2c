/*
 * Turns a .blend file into an asset, either through the Blender bridge or by importing the scene
 * natively. The native path opens the file, extracts the scene, prepares meshes and translates
 * materials in parallel, then builds mesh parts, lights, curves, groups, keys and warnings on the
 * calling thread. Worker threads share read-only context and write into vectors sized beforehand.
 * Ownership moves in steps from translation records and mesh parts into the asset, so each failure
 * exit must release what has not moved yet. The file and scene live in one record that is released
 * last.
 */
#include "io/blend/entry.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/material/material.h"
#include "blend/normals/normals.h"
#include "blend/scene/scene.h"
#include "blend/shader_image/shader_image.h"
#include "geometry/io_error/io_error.h"
#include "io/blend/blender.h"
#include "io/blend/lights_groups.h"
#include "io/blend/mesh_parts.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using brim_blend::BlendFile;
using brim_blend::BlendLibrarySet;
using brim_blend::BlendObjectRecord;
using brim_blend::BlendScene;

// The image callback of the translation's path context: the import's
// table, each image resolved once.
void context_image_path(std::string* out, void* user_data, int32_t image) {
  const BlendMaterialContext* context = static_cast<const BlendMaterialContext*>(user_data);
  *out = context->image_path ? context->image_path(context, image) : std::string();
}

// One material through the shader translation, its bake and its fix-ups.
void blend_translate(const BlendScene& scene, int32_t material, const BlendMaterialContext& context,
                     BlendMaterialTranslation* out) {
  brim_blend::ImagePathContext images;
  // The override replaces only the folder for bakes; the cache folder stays the one beside the
  // file.
  images.bake_folder = context.bake_cache_override.empty() ? context.bake_cache_dir : context.bake_cache_override;
  images.cache_folder = context.bake_cache_dir;
  images.bake_limit = 1.0f;
  images.bake_textures = 1;
  images.resolve = context_image_path;
  // The cast only satisfies the callback's non-const pointer; context_image_path casts it back to
  // const and writes nothing through it.
  images.user_data = const_cast<BlendMaterialContext*>(&context);
  brim_blend::BlendMaterialResult r;
  brim_blend::BlendMaterial_translate(&scene, material, &images, &r);
  out->materials = std::move(r.entries);
  out->tiles = std::move(r.udim_tiles);
  out->uv_map = std::move(r.uv_map);
  out->report = std::move(r.message);
  out->route = std::move(r.model);
  out->issue_count = r.issue_count;
  out->ms = r.elapsed_ms;
}

std::string resolve_texture_path(const brim_blend::BlendImage& image, const std::string& cache_dir) {
  return brim_blend::BlendImage_resolve_path(image, cache_dir);
}

// Plain pointers without a lock, read from worker threads during a read, which is why replacing
// one has to wait until no read is running.
BlendMaterialTranslateFn g_translate = blend_translate;
BlendImageTexturePathFn g_texture_path = resolve_texture_path;
ObjectsIOBlendBridgeFn g_bridge = ObjectsIO_blend_bridge;

void set_error(const std::string& text) { ObjectsIO_set_error(("ObjectsIO_read_blend_asset_ex: " + text).c_str()); }

// Missing options or a missing callback count as not cancelled. The reader polls this on entry and
// again after the scene import.
bool cancelled(const ObjectsIOReadOptions* options) {
  return options && options->cancel && options->cancel(options->user_data) != 0;
}

// Texture paths of the scene's images, each resolved once.
struct ImageTable {
  // One path slot and one once-cell per scene image, both sized before the workers start, so no
  // slot moves while several translations use the table.
  const BlendScene* scene;
  const std::string* bake_cache_dir;
  std::vector<std::string> paths;
  std::unique_ptr<OsOnce[]> once;
};
struct ImageAsk {
  ImageTable* table;
  size_t index;
};

std::string image_path(const BlendMaterialContext* context, int32_t image) {
  ImageTable* t = static_cast<ImageTable*>(context->image_table);
  // The table pointer is null outside the translation phase, and an image index may be negative or
  // out of range; each case gives an empty path.
  if (!t || image < 0 || static_cast<size_t>(image) >= t->paths.size()) return std::string();
  ImageAsk ask{t, static_cast<size_t>(image)};
  // Materials translated at the same time may share an image. The slot is written only inside its
  // once-cell and read after the call returns, so the resolver's result is stored once and then
  // reused.
  OsOnce_run(
      &t->once[ask.index],
      [](void* arg) {
        ImageAsk* a = static_cast<ImageAsk*>(arg);
        a->table->paths[a->index] = g_texture_path(a->table->scene->images[a->index], *a->table->bake_cache_dir);
      },
      &ask);
  return t->paths[ask.index];
}

struct TranslateRun {
  const BlendScene* scene;
  const std::vector<int32_t>* used;
  const BlendMaterialContext* context;
  std::vector<BlendMaterialTranslation>* records;
};

void translate_items(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  TranslateRun& r = *static_cast<TranslateRun*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    const int32_t m = (*r.used)[i];
    // The list of used materials holds no index twice, so each worker writes records no other
    // worker touches and no lock is needed.
    g_translate(*r.scene, m, *r.context, &(*r.records)[static_cast<size_t>(m)]);
  }
}

struct PrepareRun {
  const BlendScene* scene;
  const std::vector<int32_t>* queue;
  std::vector<BlendMeshWork>* work;
};

void prepare_items(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  PrepareRun& r = *static_cast<PrepareRun*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    const size_t m = static_cast<size_t>((*r.queue)[i]);
    // Results are stored under the mesh's own index, not its place in the queue; meshes that were
    // not queued keep a default entry.
    BlendMesh_prepare(r.scene->meshes[m], &(*r.work)[m]);
  }
}

// What outlives the read: released off the caller's thread.
struct Leftovers {
  // A raw owning pointer: the file needs BlendFile_release before delete, which release_leftovers
  // takes care of.
  BlendFile* file = nullptr;
  std::unique_ptr<BlendLibrarySet> libraries;
  std::unique_ptr<BlendScene> scene;
};

void release_leftovers(void* arg) {
  Leftovers* l = static_cast<Leftovers*>(arg);
  // The library set holds a pointer to the main file, so the file goes last. The void pointer
  // signature lets the same function run inline or as a background job.
  l->scene.reset();
  l->libraries.reset();
  if (l->file) {
    brim_blend::BlendFile_release(l->file);
    delete l->file;
  }
  delete l;
}

void release_materials(std::vector<ObjectsIOAssetMaterial>* collected) {
  // Frees what the entries own before dropping them. Clearing the vector alone would leak, and
  // that is exactly what the reader relies on once it has copied the entries into the asset.
  for (ObjectsIOAssetMaterial& m : *collected) ObjectsIOAssetMaterial_clear(&m);
  collected->clear();
}

char** text_array(const std::vector<std::string>& texts, bool question_for_empty) {
  // The result is all or nothing: if one string cannot be allocated, those before it and the array
  // are freed and null is returned. The callers skip empty lists, so null means failure to them.
  char** out = static_cast<char**>(Heap_calloc(texts.size(), sizeof(char*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Both branches yield a temporary string, whose life the const reference extends to the end of
    // the loop body.
    const std::string& t = texts[i].empty() && question_for_empty ? std::string("?") : texts[i];
    out[i] = static_cast<char*>(Heap_alloc(t.size() + 1));
    if (!out[i]) {
      for (size_t k = 0; k < i; ++k) Heap_free(out[k]);
      Heap_free(out);
      return nullptr;
    }
    std::memcpy(out[i], t.c_str(), t.size() + 1);
  }
  return out;
}

double us_ms(uint64_t us) { return static_cast<double>(us) / 1000.0; }

}  // namespace

void ObjectsIO_set_blend_material_translate(BlendMaterialTranslateFn fn) { g_translate = fn ? fn : blend_translate; }
void ObjectsIO_set_blend_image_texture_path(BlendImageTexturePathFn fn) { g_texture_path = fn ? fn : resolve_texture_path; }
void ObjectsIO_set_blend_bridge(ObjectsIOBlendBridgeFn fn) { g_bridge = fn ? fn : ObjectsIO_blend_bridge; }

void BlendMaterial_add_stage_times(uint64_t translate_us, uint64_t graph_us, uint64_t distill_us) {
  // The counters are independent sums that guard no other data, so relaxed order is enough for
  // additions from several threads.
  brim_blend::material_translate_us.fetch_add(translate_us, std::memory_order_relaxed);
  brim_blend::material_graph_us.fetch_add(graph_us, std::memory_order_relaxed);
  brim_blend::material_distill_us.fetch_add(distill_us, std::memory_order_relaxed);
}

int ObjectsIO_read_blend_asset_ex(const char* path, const ObjectsIOReadOptions* options, ObjectsIOAsset* asset) {
  if (!path || !asset) {
    ObjectsIO_set_error("ObjectsIO_read_blend_asset_ex: null pointer");
    return 0;
  }
  ObjectsIO_asset_init(asset);
  if (cancelled(options)) {
    set_error("cancelled");
    return 0;
  }
  const bool profile = ObjectsIO_env_flag("BRIM_OBJ_PROFILE");
  std::string note;
  if (options && options->blend_use_bridge) {
    std::string why;
    if (g_bridge(path, options, asset, &why)) return 1;
    // A failed bridge may leave the asset partly filled, so it is emptied before the native import
    // starts. The failure is not fatal: its reason becomes the first warning.
    ObjectsIO_asset_free(asset);
    ObjectsIO_asset_init(asset);
    note = "Blender evaluation unavailable (" + why + "); imported base meshes natively";
  }

  // Everything the file and scene own is released through this record:
  // on the calling thread on failure, on a counted background thread after
  // success.
  Leftovers* left = new Leftovers();
  // A non-empty reason wins over the text, and a null text leaves the error already set untouched.
  // Either way the file and scene are gone afterwards, so callers must return at once and build
  // their message beforehand.
  auto fail_inline = [&](const char* text, const std::string& reason) {
    if (text) set_error(reason.empty() ? text : reason);
    release_leftovers(left);
    return 0;
  };

  const double t0 = ObjectsIO_now_ms();
  brim_blend::BlendReadOptions read{};
  brim_blend::BlendReadOptions_init(&read);
  read.parallel = 1;
  read.allow_mapping = 1;
  // This is 2^36 bytes, or 64 GiB. The library set below receives the same options.
  read.max_inflated_bytes = 0x1000000000ull;
  left->file = new BlendFile();
  brim_blend::BlendFile_init(left->file);
  std::string error;
  if (!brim_blend::BlendFile_open(left->file, path, read, &error)) return fail_inline("", error);
  const double t1 = ObjectsIO_now_ms();

  left->libraries = std::make_unique<BlendLibrarySet>();
  left->libraries->options = read;
  left->libraries->main_file = left->file;
  left->scene = std::make_unique<BlendScene>();
  BlendScene& scene = *left->scene;
  brim_blend::BlendImportOptions import;
  if (!brim_blend::BlendImport_run(left->file, left->libraries.get(), import, &scene, &error))
    return fail_inline("", error);
  const double t2 = ObjectsIO_now_ms();
  if (cancelled(options)) return fail_inline("", "cancelled");

  // A missing, zero or negative option scale counts as 1. The scene's unit scale is multiplied in:
  // an option of 2 with units of 0.01 gives 0.02.
  const float scale = (options && options->scale > 0 ? options->scale : 1.0f) * scene.unit_scale;
  std::vector<std::string> warnings;
  if (!note.empty()) warnings.push_back(note);
  warnings.insert(warnings.end(), scene.warnings.begin(), scene.warnings.end());

  // Materials used by a placed mesh object with a usable mesh, or by a
  // curve or hair object.
  const size_t material_count = scene.materials.size();
  // Flagging first and listing afterwards removes duplicates and gives ascending order: objects
  // with slots {3, 1} and {1} lead to the list {1, 3}, so a shared material is translated once.
  std::vector<uint8_t> flagged(material_count, 0);
  for (const brim_blend::BlendPlacement& p : scene.placements) {
    if (p.object < 0 || static_cast<size_t>(p.object) >= scene.objects.size()) continue;
    const BlendObjectRecord& o = scene.objects[static_cast<size_t>(p.object)];
    const bool mesh = o.type == 1 && o.data >= 0 && static_cast<size_t>(o.data) < scene.meshes.size() &&
                      scene.meshes[static_cast<size_t>(o.data)].ok;
    if (!mesh && o.type != 2 && o.type != 27) continue;
    for (const int32_t m : o.material_slots)
      if (m >= 0 && static_cast<size_t>(m) < material_count) flagged[static_cast<size_t>(m)] = 1;
  }
  std::vector<int32_t> used;
  for (size_t m = 0; m < material_count; ++m)
    if (flagged[m]) used.push_back(static_cast<int32_t>(m));

  // Remembers where the queue's warnings begin, so that a bridge note or scene warning is not
  // taken for the reason a mesh was skipped.
  const size_t skips_from = warnings.size();
  const std::vector<int32_t> queue = BlendImport_mesh_queue(scene, &warnings);
  // The first mesh the queue refused: the reason a scene without any other
  // content gives nothing.
  const std::string first_skip = warnings.size() > skips_from ? warnings[skips_from] : std::string();
  std::vector<BlendMeshWork> work(scene.meshes.size());
  PrepareRun prepare{&scene, &queue, &work};
  Parallel_for_each(0, queue.size(), prepare_items, &prepare);
  const double t3 = ObjectsIO_now_ms();

  BlendMaterialContext context;
  context.bake_cache_override = ObjectsIO_env_string("BRIM_USD_MTLX_CACHE");
  char hex[17];
  // Sixteen zero-padded digits and the terminator fill the 17 bytes. Hash and folder both come
  // from the path the opened file holds, not from the argument.
  std::snprintf(hex, sizeof hex, "%016" PRIx64, ObjectsIO_string_hash64(left->file->path));
  context.bake_cache_dir = ObjectsIO_parent_dir(left->file->path) + "/.objects_io_cache/" + hex;
  context.scale = scale;
  context.distill_without_bakes = 1;
  context.image_path = image_path;
  // Indexed by scene material and sized up front, so workers can fill entries without resizing;
  // unused materials keep an empty record.
  std::vector<BlendMaterialTranslation> records(material_count);
  {
    ImageTable table{&scene, &context.bake_cache_dir, std::vector<std::string>(scene.images.size()),
                     std::make_unique<OsOnce[]>(scene.images.size())};
    context.image_table = &table;
    TranslateRun run{&scene, &used, &context, &records};
    Parallel_for_each(0, used.size(), translate_items, &run);
    // The table dies with this block, so the context must not keep pointing at it; with null, a
    // later image request gets an empty path.
    context.image_table = nullptr;
  }
  const double t4 = ObjectsIO_now_ms();

  BlendPartMaterials part_materials;
  part_materials.first.assign(material_count, -1);
  part_materials.tiles.assign(material_count, {});
  part_materials.uv_maps.assign(material_count, {});
  std::vector<ObjectsIOAssetMaterial> collected;
  const bool report = ObjectsIO_env_flag("BRIM_BLEND_MATERIAL_REPORT");
  for (const int32_t m : used) {
    BlendMaterialTranslation& r = records[static_cast<size_t>(m)];
    // Records where a material's entries start in the flat list; unused materials stay at -1. If
    // the first used material gives three tiles and the next one entry, they start at 0 and 3.
    part_materials.first[static_cast<size_t>(m)] = static_cast<int32_t>(collected.size());
    for (ObjectsIOAssetMaterial& e : r.materials) {
      collected.push_back(e);
      // The copy above is bitwise, so both structs would own the same memory. Zeroing the source
      // leaves one owner; without it, releasing the records later would free that memory twice.
      std::memset(&e, 0, sizeof e);
    }
    part_materials.tiles[static_cast<size_t>(m)] = r.tiles;
    part_materials.uv_maps[static_cast<size_t>(m)] = r.uv_map;
    const std::string& name = scene.materials[static_cast<size_t>(m)].name;
    if (report)
      std::fprintf(stderr, "[blend_material] %s (%s, %.1f ms)\n%s\n", name.c_str(), r.route.c_str(), r.ms,
                   r.report.c_str());
    // Only the report's first line goes into the warning; without a line break the whole report is
    // used.
    if (r.issue_count > 0 || r.report.find("unsupported") != std::string::npos)
      warnings.push_back("material '" + name + "': " + r.report.substr(0, r.report.find('\n')));
  }
  const double t5 = ObjectsIO_now_ms();

  BlendMeshParts parts;
  if (!BlendImport_mesh_parts(scene, work, part_materials, scale, options, &parts, &warnings)) {
    release_materials(&collected);
    for (BlendMaterialTranslation& r : records) release_materials(&r.materials);
    // The null text keeps whatever error was set before, instead of replacing it with a general
    // one.
    return fail_inline(nullptr, "");
  }
  const double t6 = ObjectsIO_now_ms();

  // From here on the asset owns what it receives, so one free undoes it all.
  auto out_of_memory = [&]() {
    // Releases every place that may still own something. Entries already moved into the asset were
    // cleared from their vectors, so they are freed once, through the asset.
    BlendMeshParts_release(&parts);
    release_materials(&collected);
    for (BlendMaterialTranslation& r : records) release_materials(&r.materials);
    ObjectsIO_asset_free(asset);
    ObjectsIO_asset_init(asset);
    return fail_inline("", "allocation failed");
  };
  std::vector<int32_t> light_sources, curve_sources;
  if (!BlendImport_lights(scene, scale, asset, &light_sources)) return out_of_memory();
  if (!BlendImport_curves(scene, scale, part_materials.first, asset, &curve_sources)) return out_of_memory();
  // This check has to follow the lights and curves, because a scene without meshes is still valid
  // when it has either. The first skipped mesh, if there is one, is added to the error.
  if (parts.entries.empty() && asset->light_count == 0 && Curves_curve_count(&asset->curves) == 0) {
    release_materials(&collected);
    for (BlendMaterialTranslation& r : records) release_materials(&r.materials);
    ObjectsIO_asset_free(asset);
    ObjectsIO_asset_init(asset);
    return fail_inline("", "no render-visible meshes, lights or curves in scene '" + scene.scene_name + "'" +
                               (first_skip.empty() ? std::string() : "; " + first_skip));
  }

  if (!collected.empty()) {
    asset->materials = static_cast<ObjectsIOAssetMaterial*>(Heap_alloc(collected.size() * sizeof(ObjectsIOAssetMaterial)));
    if (!asset->materials) return out_of_memory();
    std::memcpy(asset->materials, collected.data(), collected.size() * sizeof(ObjectsIOAssetMaterial));
    asset->material_count = collected.size();
    // The asset now owns the contents through the bitwise copy. The vector is emptied without
    // release_materials, which would free what the asset holds; the mesh entries below are handed
    // over in the same way.
    collected.clear();
  }
  const size_t jobs = parts.jobs.size();
  if (!parts.entries.empty()) {
    asset->meshes = static_cast<ObjectsIOAssetMesh*>(Heap_alloc(parts.entries.size() * sizeof(ObjectsIOAssetMesh)));
    if (!asset->meshes) return out_of_memory();
    std::memcpy(asset->meshes, parts.entries.data(), parts.entries.size() * sizeof(ObjectsIOAssetMesh));
    asset->mesh_count = parts.entries.size();
    parts.entries.clear();
  }
  // Groups take the source lists of meshes, lights and curves together, so all three must be built
  // first.
  if (!BlendImport_groups(scene, scale, parts.sources, light_sources, curve_sources, asset)) return out_of_memory();
  if (asset->mesh_count > 0) {
    // An empty key is stored as "?". Keys and warnings are copied to memory of their own, so they
    // outlive the local vectors.
    asset->mesh_keys = text_array(parts.keys, true);
    if (!asset->mesh_keys) return out_of_memory();
  }
  if (!warnings.empty()) {
    asset->warnings = text_array(warnings, false);
    if (!asset->warnings) return out_of_memory();
    asset->warning_count = warnings.size();
  }
  // Clears only the materials left in the records; their times stay for the profile below.
  for (BlendMaterialTranslation& r : records) release_materials(&r.materials);

  if (profile) {
    // Taking the counters also resets them. This happens only when profiling is on, so the
    // material counters can include earlier reads that ran without it.
    uint64_t stages[brim_blend::kBlendNormalsCounters], prep = 0, fill = 0, normals = 0;
    brim_blend::BlendMeshNormals_take_counters(stages);
    BlendMeshParts_take_counters(&prep, &fill, &normals);
    std::fprintf(stderr,
                 "[blend_profile] normal stages cpu(ms): faces+angles=%.1f csr=%.1f fans=%.1f -=%.1f -=%.1f"
                 " | cpu fill=%.1f (normals %.1f) prep=%.1f\n",
                 us_ms(stages[0]), us_ms(stages[1]), us_ms(stages[2]), us_ms(stages[3]), us_ms(stages[4]),
                 us_ms(fill), us_ms(normals), us_ms(prep));
    double material_ms = 0;
    std::vector<int32_t> top = used;
    // This adds up the time of each material, so it can exceed the elapsed time when several are
    // translated in parallel.
    for (const int32_t m : used) material_ms += records[static_cast<size_t>(m)].ms;
    // Sorts a copy, slowest first; equal times keep material order. At most five are printed.
    std::stable_sort(top.begin(), top.end(), [&](int32_t a, int32_t b) {
      return records[static_cast<size_t>(a)].ms > records[static_cast<size_t>(b)].ms;
    });
    std::fprintf(stderr, "[blend_profile] materials cpu=%.1fms (translate=%.1f graph=%.1f distill=%.1f) n=%zu top:",
                 material_ms, us_ms(brim_blend::material_translate_us.exchange(0)), us_ms(brim_blend::material_graph_us.exchange(0)),
                 us_ms(brim_blend::material_distill_us.exchange(0)), used.size());
    for (size_t k = 0; k < top.size() && k < 5; ++k)
      std::fprintf(stderr, " %s=%.1f", scene.materials[static_cast<size_t>(top[k])].name.c_str(),
                   records[static_cast<size_t>(top[k])].ms);
    std::fprintf(stderr, "\n");
    size_t verts = 0;
    for (uint64_t k = 0; k < asset->mesh_count; ++k) verts += Geometry_point_count(&asset->meshes[k].geometry);
    const BlendFile& f = *left->file;
    size_t libs = 0;
    {
      std::lock_guard<std::mutex> lock(left->libraries->mutex);
      libs = left->libraries->files.size();
    }
    // The line reads the file and the scene, so it has to come before they are handed over for
    // release. The materials+prep time spans t2 to t4 and already contains the prep time shown in
    // brackets.
    std::fprintf(stderr,
                 "[blend_profile] path=%s version=%d ptr=%d %s compression=%d frames=%u mapped=%d bytes=%llu->%llu"
                 " open=%.2fms (read=%.2f inflate=%.2f scan=%.2f sdna=%.2f index=%.2f) extract=%.2fms (objects=%.2f"
                 " meshes=%.2f place=%.2f) materials+prep=%.2fms (prep=%.2f) post=%.2fms geometry=%.2fms total=%.2fms"
                 " entries=%zu protos=%zu verts=%zu blocks=%zu objects=%zu meshes=%zu mats=%zu lights=%zu curves=%zu"
                 " groups=%zu warnings=%zu libs=%zu\n",
                 path, f.version, f.pointer_size, f.big_endian ? "be" : "le", static_cast<int>(f.compression),
                 f.zstd_frames, static_cast<int>(f.mapped), static_cast<unsigned long long>(f.file_bytes),
                 static_cast<unsigned long long>(f.data_bytes), t1 - t0, f.read_ms, f.inflate_ms, f.scan_ms, f.sdna_ms,
                 f.index_ms, t2 - t1, scene.objects_ms, scene.meshes_ms, scene.place_ms, t4 - t2, t3 - t2, t5 - t4,
                 t6 - t5, ObjectsIO_now_ms() - t0, static_cast<size_t>(asset->mesh_count), jobs, verts,
                 f.blocks.size(), scene.objects.size(), scene.meshes.size(), static_cast<size_t>(asset->material_count),
                 static_cast<size_t>(asset->light_count), static_cast<size_t>(Curves_curve_count(&asset->curves)),
                 static_cast<size_t>(asset->group_count), static_cast<size_t>(asset->warning_count), libs);
  }

  // The file and scene are large; a counted background thread frees them
  // (teardown waits for it), or this thread when none can start.
  if (!Os_background_release_start(release_leftovers, left)) release_leftovers(left);
  return 1;
}

}  // namespace brim
