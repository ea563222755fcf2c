#include <cmath>

#include "blend/dna/dna.h"
#include "blend/libraries/libraries.h"
#include "blend/views/views.h"
#include "runtime/parallel/parallel.h"

namespace brim_blend {

View BlendFile_deref(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i) {
  return BlendFile_resolve(file, view, BlendFile_read_pointer(file, view, field, i));
}

View BlendImporter_resolve_id(BlendImporter*, const View& from, uint64_t address, int32_t depth) {
  if (!from.file || depth > 8) return View{};
  return BlendFile_resolve(from.file, from, address);
}

std::string BlendImporter_id_name(BlendImporter* importer, const View& view) {
  if (!view.valid()) return std::string();
  const DnaLayout& layout = BlendImporter_layout(importer, view.file);
  const std::string_view name = BlendFile_read_string(view.file, view, layout.field(DnaF::ID_name));
  return std::string(name.size() >= 2 ? name.substr(2) : name);
}

std::string BlendImporter_id_key(BlendImporter* importer, const View& view) {
  std::string key = BlendImporter_id_name(importer, view);
  if (view.file && view.file != importer->file) {
    const std::string& path = view.file->path;
    const size_t cut = path.find_last_of("/\\");
    key = (cut == std::string::npos ? path : path.substr(cut + 1)) + "|" + key;
  }
  return key;
}

void BlendImport_warn(BlendImporter* importer, const std::string& text) {
  if (!importer->warnings_seen.insert(text).second) return;
  if (importer->scene) importer->scene->warnings.push_back(text);
}

bool BlendImporter_cache_find(const BlendRecordCache& cache, const View& view, int32_t* index) {
  const auto it = cache.find(BlendBlockKey{view.file, view.block});
  if (it == cache.end()) return false;
  *index = it->second;
  return true;
}

void BlendImporter_cache_insert(BlendRecordCache* cache, const View& view, int32_t index) {
  (*cache)[BlendBlockKey{view.file, view.block}] = index;
}

int32_t BlendImport_mesh(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->meshes, view, &index)) return index;
  BlendMesh mesh;
  mesh.file = view.file;
  mesh.block = view.block;
  mesh.name = BlendImporter_id_name(importer, view);
  mesh.key = BlendImporter_id_key(importer, view);
  index = static_cast<int32_t>(importer->scene->meshes.size());
  importer->scene->meshes.push_back(std::move(mesh));
  BlendImporter_cache_insert(&importer->meshes, view, index);
  importer->mesh_jobs.push_back({index, view});
  return index;
}

void BlendImport_mesh_extract(BlendImporter* importer, const BlendMeshJob& job) {
  BlendMesh& mesh = importer->scene->meshes[static_cast<size_t>(job.index)];
  mesh.ok = false;
  mesh.error = "mesh data is not read yet";
}

void BlendImport_mesh_jobs(BlendImporter* importer, uint64_t first, uint64_t last) {
  for (uint64_t j = first; j < last && j < importer->mesh_jobs.size(); ++j) {
    const BlendMeshJob& job = importer->mesh_jobs[j];
    BlendMesh& mesh = importer->scene->meshes[static_cast<size_t>(job.index)];
    // The scene walk owns the slots; the import must leave them as they are.
    std::vector<int32_t> slots = std::move(mesh.material_slots);
    BlendImport_mesh_extract(importer, job);
    mesh.material_slots = std::move(slots);
  }
}

bool BlendImporter_walk_scene(BlendImporter* importer, std::string* error) {
  const BlendFile* file = importer->file;
  const DnaLayout& layout = BlendImporter_layout(importer, file);
  View scene;
  for (uint32_t b = 0; b < file->blocks.size() && !scene.valid(); ++b) {
    if (file->blocks[b].code != kBlendCodeGLOB) continue;
    const View glob = BlendFile_block_view(file, b);
    scene = BlendImporter_resolve_id(importer, glob,
                                     BlendFile_read_pointer(file, glob, layout.field(DnaF::FileGlobal_curscene), 0), 0);
    break;
  }
  for (uint32_t b = 0; b < file->blocks.size() && !scene.valid(); ++b)
    if (file->blocks[b].code == Blend_code('S', 'C', 0, 0)) scene = BlendFile_block_view(file, b);
  if (!scene.valid()) {
    if (error) *error = "blend: no scene in file";
    return false;
  }
  importer->scene->scene_name = BlendImporter_id_key(importer, scene);
  const View unit = BlendFile_field_view(file, scene, layout.field(DnaF::Scene_unit), 0);
  const double scale = BlendFile_read_float(file, unit, layout.field(DnaF::UnitSettings_scale_length), 0, 1.0);
  importer->scene->unit_scale = (std::isfinite(scale) && scale > 0) ? static_cast<float>(scale) : 1.0f;
  return true;
}

bool BlendImport_run(const BlendFile* file, BlendLibrarySet* libraries, const BlendImportOptions& options,
                     BlendScene* scene, std::string* error) {
  if (!scene || !file) return false;
  *scene = BlendScene{};
  scene->file = file;
  if (libraries) libraries->main_file = file;
  BlendImporter importer;
  BlendImporter_init(&importer, file, libraries, options, scene);
  if (!BlendImporter_walk_scene(&importer, error)) {
    BlendImporter_release(&importer);
    return false;
  }
  const double t0 = brim::Clock_now_ms();
  importer.read_only = true;
  const uint64_t n = importer.mesh_jobs.size();
  if (options.parallel) {
    brim::Parallel_for_each(0, n, [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
      BlendImport_mesh_jobs(static_cast<BlendImporter*>(ctx), lo, hi);
    }, &importer);
  } else {
    BlendImport_mesh_jobs(&importer, 0, n);
  }
  importer.read_only = false;
  importer.mesh_jobs.clear();
  scene->meshes_ms = brim::Clock_now_ms() - t0;
  BlendImporter_release(&importer);
  return true;
}

}  // namespace brim_blend
