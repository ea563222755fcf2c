#include <cmath>

#include "blend/dna/dna.h"
#include "blend/libraries/libraries.h"
#include "blend/views/views.h"

namespace brim_blend {

View BlendFile_deref(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i) {
  return BlendFile_resolve(file, view, BlendFile_read_pointer(file, view, field, i));
}

View BlendImporter_resolve_id(BlendImporter* importer, const View& from, uint64_t address, int32_t depth) {
  if (address == 0 || !from.file) return View{};
  const View v = BlendFile_resolve(from.file, from, address);
  if (!v.valid() || v.block == kBlendNoBlock) return View{};
  const BlendFile* file = v.file;
  if (file->blocks[v.block].code != kBlendCodeID) return v;
  // A placeholder of a data-block linked from a library file.
  if (!importer || !importer->options.load_libraries || depth > 8 || !importer->libraries) return View{};
  const DnaLayout& layout = BlendImporter_layout(importer, file);
  const std::string name(BlendFile_read_string(file, v, layout.field(DnaF::ID_name)));
  uint32_t li = kBlendNoBlock;
  for (uint32_t b = v.block; b-- > 0;)
    if (file->blocks[b].code == kBlendCodeLI) {
      li = b;
      break;
    }
  if (li == kBlendNoBlock) return View{};
  const View library = BlendFile_block_view(file, li);
  const std::string path(BlendFile_read_string(file, library, layout.field(DnaF::Library_filepath)));
  std::string open_error;
  const BlendFile* lib = BlendLibrarySet_open(importer->libraries, file, path, &open_error);
  if (!lib) {
    const std::string shown = name.size() >= 3 ? name.substr(2) : name;
    BlendImport_warn(importer, "missing library '" + path + "' (linked '" + shown + "')");
    return View{};
  }
  const uint32_t i = BlendFile_find_id(lib, name);
  if (i == kBlendNoBlock) {
    BlendImport_warn(importer, "library '" + path + "' has no '" + name + "'");
    return View{};
  }
  const View u = BlendFile_block_view(lib, i);
  if (lib->blocks[i].code != kBlendCodeID) return u;
  return BlendImporter_resolve_id(importer, u, lib->blocks[i].old_address, depth + 1);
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

}  // namespace brim_blend
