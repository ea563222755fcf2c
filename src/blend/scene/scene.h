// The scene side of the native .blend import: which scene and view layer,
// which objects are visible for rendering, the object records with their
// transforms and parents, and the placements of every drawn occurrence,
// collection instances expanded. Everything here runs on the caller's
// thread; only the mesh jobs of BlendImport_run go to the pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blend/dna/dna.h"

namespace brim_blend {

// Most placements one import makes (BlendImporter::max_placements);
// nested instances stop there with the warning "placement limit reached".
constexpr uint64_t kBlendMaxPlacements = 16777216;

// One Object block's record, imported once (parents first); -1 for an empty
// view, a parent cycle or an import nested too deep.
int32_t BlendImport_object(BlendImporter* importer, const View& view);

// Appends the placement of one object occurrence and, for a collection
// instance, the placements of the instanced objects below it. The stack
// holds the collections being expanded.
void BlendImport_place(BlendImporter* importer, int32_t object, const float world[16], const std::string& path,
                       int32_t source_collection, int32_t parent_placement, int32_t depth,
                       std::vector<int32_t>* instance_stack);

// Fills the importer's scene: settings, visible objects, camera, placements.
// False with "blend: no scene in file" when the file has no scene.
bool BlendImport_walk_scene(BlendImporter* importer, std::string* error);

// Resets the scene and reads the file into it: the scene walk, then the
// queued meshes (on the pool when options.parallel). False when the scene
// is null or the walk fails (its message in error).
bool BlendImport_run(const BlendFile* file, BlendLibrarySet* libraries, const BlendImportOptions& options,
                     BlendScene* scene, std::string* error);

}  // namespace brim_blend
