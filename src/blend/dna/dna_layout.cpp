#include "blend/dna/dna.h"
#include "blend/sdna/sdna.h"

namespace brim_blend {
namespace {

struct FieldEntry {
  DnaS owner;
  const char* names;
};

constexpr const char* kStructNames[] = {
#define BRIM_DNA_STRUCT_NAME(name) #name,
    BRIM_DNA_STRUCTS(BRIM_DNA_STRUCT_NAME)
#undef BRIM_DNA_STRUCT_NAME
};

constexpr FieldEntry kFields[] = {
#define BRIM_DNA_FIELD_ENTRY(ident, owner, names) {DnaS::owner, names},
    BRIM_DNA_FIELDS(BRIM_DNA_FIELD_ENTRY)
#undef BRIM_DNA_FIELD_ENTRY
};

constexpr DnaS kSizeStructs[] = {DnaS::CustomDataLayer, DnaS::Attribute, DnaS::CBData, DnaS::MVert,
                                 DnaS::MEdge,           DnaS::MPoly,     DnaS::MLoop,  DnaS::MLoopUV};

static_assert(std::size(kStructNames) == kDnaStructCount);
static_assert(std::size(kFields) == kDnaFieldCount);
static_assert(std::size(kSizeStructs) == kDnaSizeCount);

}  // namespace

DnaS DnaLayout_field_struct(DnaF field) { return kFields[static_cast<size_t>(field)].owner; }
const char* DnaLayout_field_names(DnaF field) { return kFields[static_cast<size_t>(field)].names; }
const char* DnaLayout_struct_name(DnaS s) { return kStructNames[static_cast<size_t>(s)]; }

void DnaLayout_init(DnaLayout* layout) {
  for (int32_t& s : layout->structs) s = -1;
  for (uint32_t& s : layout->sizes) s = 0;
  for (DnaFieldRef& f : layout->fields) f = DnaFieldRef{};
}

void DnaLayout_build(DnaLayout* layout, const BlendFile* file) {
  for (size_t i = 0; i < kDnaStructCount; ++i) layout->structs[i] = BlendFile_struct_index(file, kStructNames[i]);
  int32_t& lamp = layout->structs[static_cast<size_t>(DnaS::Lamp)];
  if (lamp < 0) lamp = BlendFile_struct_index(file, "Light");
  for (size_t i = 0; i < kDnaSizeCount; ++i) {
    const int32_t s = layout->structs[static_cast<size_t>(kSizeStructs[i])];
    layout->sizes[i] = s < 0 ? 0 : BlendFile_struct_size(file, s);
  }
  for (size_t i = 0; i < kDnaFieldCount; ++i) {
    const int32_t s = layout->structs[static_cast<size_t>(kFields[i].owner)];
    layout->fields[i] = s < 0 ? DnaFieldRef{} : BlendFile_field(file, s, kFields[i].names);
  }
}

void BlendImporter_init(BlendImporter* importer, const BlendFile* file, BlendLibrarySet* libraries,
                        const BlendImportOptions& options, BlendScene* scene) {
  importer->file = file;
  importer->libraries = libraries;
  importer->options = options;
  importer->scene = scene;
  importer->layouts.clear();
  for (BlendRecordCache* c : {&importer->objects, &importer->meshes, &importer->lights, &importer->cameras,
                              &importer->curves, &importer->materials, &importer->images, &importer->node_trees,
                              &importer->collections})
    c->clear();
  importer->objects_in_progress.clear();
  importer->warnings_seen.clear();
  importer->mesh_jobs.clear();
  importer->read_only = false;
  importer->nesting = 0;
}

void BlendImporter_release(BlendImporter* importer) {
  importer->layouts.clear();
  for (BlendRecordCache* c : {&importer->objects, &importer->meshes, &importer->lights, &importer->cameras,
                              &importer->curves, &importer->materials, &importer->images, &importer->node_trees,
                              &importer->collections})
    *c = {};
  importer->objects_in_progress = {};
  importer->warnings_seen = {};
  importer->mesh_jobs = {};
}

const DnaLayout& BlendImporter_layout(BlendImporter* importer, const BlendFile* file) {
  const auto found = importer->layouts.find(file);
  if (found != importer->layouts.end()) return *found->second;
  if (importer->read_only) {
    // Every file a mesh job reads was met by the scene walk already; this
    // only keeps workers from writing the map.
    static const DnaLayout unresolved = [] {
      DnaLayout l;
      DnaLayout_init(&l);
      return l;
    }();
    return unresolved;
  }
  auto layout = std::make_unique<DnaLayout>();
  DnaLayout_init(layout.get());
  if (file) DnaLayout_build(layout.get(), file);
  const DnaLayout& out = *layout;
  importer->layouts[file] = std::move(layout);
  return out;
}

}  // namespace brim_blend
