// DNA data access of the native import: the per-file layout of every struct
// and member the importer reads, arrays used in place or byte-swapped, the
// attribute lists of meshes and curves, ID names and keys, record caches,
// warnings, and the import driver. The records themselves are in
// blend/records/blend_scene.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "blend/records/blend_scene.h"

namespace brim_blend {

// Every struct index -1, every size 0, every member unresolved.
void DnaLayout_init(DnaLayout* layout);
// Resolves the catalogue against one file's struct catalogue.
void DnaLayout_build(DnaLayout* layout, const BlendFile* file);
// The catalogue's names, for tests and reports: struct of an entry, its
// '|'-separated member names, and the struct names.
DnaS DnaLayout_field_struct(DnaF field);
const char* DnaLayout_field_names(DnaF field);
const char* DnaLayout_struct_name(DnaS s);

void BlendImporter_init(BlendImporter* importer, const BlendFile* file, BlendLibrarySet* libraries,
                        const BlendImportOptions& options, BlendScene* scene);
void BlendImporter_release(BlendImporter* importer);
// The file's layout, built on first use; while the mesh jobs run (read_only)
// an unknown file gets a shared layout in which nothing resolves.
const DnaLayout& BlendImporter_layout(BlendImporter* importer, const BlendFile* file);

// n x k elements from the start of the view: borrowed on little-endian
// files, a byte-swapped owned copy on big-endian ones, an owned copy where
// the elements are not aligned to their size. False (array left as it was)
// for an empty view or one too short.
bool BlendImport_read_bytes(BlendImporter* importer, const BlendFile* file, const View& view, uint64_t n, uint64_t k,
                            DnaBytes* array);
bool BlendImport_read_shorts(BlendImporter* importer, const BlendFile* file, const View& view, uint64_t n,
                             uint64_t k, DnaShorts* array);
bool BlendImport_read_words(BlendImporter* importer, const BlendFile* file, const View& view, uint64_t n, uint64_t k,
                            DnaWords* array);
// Records that block's data was lent out with elements of `width` bytes,
// when the file's access log is on (any thread; the file's lock).
void BlendFile_note_access(const BlendFile* file, uint32_t block, uint32_t width);
// Moves the vector into the array's owned storage.
void DnaArray_adopt(DnaBytes* array, std::vector<uint8_t>&& values);
void DnaArray_adopt(DnaShorts* array, std::vector<uint16_t>&& values);
void DnaArray_adopt(DnaWords* array, std::vector<uint32_t>&& values);

// The layers of the CustomData embedded in view at field (at most 4096).
void BlendImport_customdata_layers(BlendImporter* importer, const BlendFile* file, const DnaLayout& layout,
                                   const View& view, const DnaFieldRef& field, uint32_t domain,
                                   std::vector<BlendAttribute>* list);
// The attributes of the AttributeStorage embedded in view at field (at most 65536).
void BlendImport_attribute_storage(BlendImporter* importer, const BlendFile* file, const DnaLayout& layout,
                                   const View& view, const DnaFieldRef& field, std::vector<BlendAttribute>* list);
// The first entry of that exact name and domain whose data resolves; null otherwise.
const BlendAttribute* BlendImport_find_attribute(const std::vector<BlendAttribute>& list, std::string_view name,
                                                 uint32_t domain);

// The ID name of a data-block without its two code letters.
std::string BlendImporter_id_name(BlendImporter* importer, const View& view);
// The ID name, prefixed "<library file name>|" when the block is not in the main file.
std::string BlendImporter_id_key(BlendImporter* importer, const View& view);

// The block a pointer member refers to; empty when 0 or unknown.
View BlendFile_deref(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i);
// The data-block a pointer refers to, following placeholders of linked
// data-blocks ("ID" blocks) into their library files, at most 8 deep.
// Empty when it cannot be found; a missing library or data-block warns.
View BlendImporter_resolve_id(BlendImporter* importer, const View& from, uint64_t address, int32_t depth);

// Adds the text to the scene's warnings unless it was added before.
void BlendImport_warn(BlendImporter* importer, const std::string& text);

// Record caches keyed on (view's file, view's block).
bool BlendImporter_cache_find(const BlendRecordCache& cache, const View& view, int32_t* index);
void BlendImporter_cache_insert(BlendRecordCache* cache, const View& view, int32_t index);

}  // namespace brim_blend
