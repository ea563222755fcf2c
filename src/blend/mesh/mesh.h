// Mesh data-blocks: registered and queued by the scene walk, read later by
// independent jobs (one record each) from either layout Blender has written:
// named attributes with face offsets, or the legacy vertex, edge, polygon and
// corner structs, converted to offsets (corners reordered when polygons are
// not laid out one after the other). Arrays are used in place whenever the
// byte order allows.
#pragma once

#include <cstdint>
#include <string_view>

#include "blend/dna/dna.h"

namespace brim_blend {

// The first file version that stores polygons; older files keep faces only
// as tessellated faces, which the import does not read.
constexpr int32_t kFirstPolygonVersion = 263;
// The error of a mesh with points but no polygons in such a file.
inline constexpr const char* kTessellatedFacesOnly =
    "no polygons: files before Blender 2.63 keep faces only as tessellated faces, which are not read";

// Registers a Mesh block once (name, key, material indices) and queues its
// import; the cached index on a later call. -1 for an empty view.
int32_t BlendImport_mesh(BlendImporter* importer, const View& view);
// Imports the queued meshes [first, last); the records' material slots are
// left as the walk set them.
void BlendImport_mesh_jobs(BlendImporter* importer, uint64_t first, uint64_t last);
// Reads one queued Mesh block into its record: ok, or not ok with the reason.
void BlendImport_mesh_extract(BlendImporter* importer, const BlendMeshJob& job);
// Checks the topology of an extracted mesh; false with the record's error
// set when it is unusable. Drops edge data that names missing vertices and
// corner edges that do not fit.
bool BlendMesh_validate(BlendImporter* importer, BlendMesh* mesh);

// The first UV map / colour of exactly that name; -1 when none.
int32_t BlendImport_uv_map_index(const BlendMesh& mesh, std::string_view name);
int32_t BlendImport_color_index(const BlendMesh& mesh, std::string_view name);

}  // namespace brim_blend
