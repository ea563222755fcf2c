// The FBX scene writer: the scene's geometries with their layer elements,
// the curves, one model per node, lights, materials with their "Maya|"
// rows, the texture files as video and texture objects and the connections
// among them, assembled by ObjectsIO_write_fbx into one binary document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/export/fbx_writer/fbx_writer.h"
#include "io/export/scene/scene.h"
#include "runtime/fileio/fileio.h"

namespace brim {

// Identifier bases of the scene objects.
inline constexpr int64_t kFbxGeometryId = 1000000000;
inline constexpr int64_t kFbxModelId = 2000000000;
inline constexpr int64_t kFbxMaterialId = 3000000000;
inline constexpr int64_t kFbxTextureId = 4000000000;
inline constexpr int64_t kFbxVideoId = 5000000000;
inline constexpr int64_t kFbxLightAttributeId = 6000000000;
inline constexpr int64_t kFbxLightModelId = 7000000000;
inline constexpr int64_t kFbxCurvesGeometryId = 8000000000;
inline constexpr int64_t kFbxCurvesModelId = 8000000001;
inline constexpr int64_t kFbxRigIdStart = 10000000000;

// 1, or 0 with "ObjectsIO_write_fbx: empty scene", "ObjectsIO_write_fbx:
// array too large", "ObjectsIO_write_fbx: allocation failed" (no file made
// for any of them) or the file write's message. options may be null
// (metres, no embedded textures).
[[nodiscard]] int ObjectsIO_write_fbx(const ObjectsIOScene* scene, const char* path,
                                      const ObjectsIOWriteOptions* options);

struct FbxTextureEntry {
  std::string path;  // the lookup key, as the scene gives it
  std::string relative_name;
  std::string absolute_path;
  std::string file_name;
  BrimFileMap content;  // mapped only when embedding
};

// The distinct texture files of one write in order of first use.
struct FbxTextureTable {
  std::string directory;  // of the output file
  uint8_t embed;
  std::vector<FbxTextureEntry> entries;
};

void FbxTextureTable_init(FbxTextureTable* table, const std::string& directory, uint8_t embed);
// The entry index of the path, added when new; -1 for an empty path.
int32_t FbxTextureTable_add(FbxTextureTable* table, const std::string& path);
// Unmaps the contents and empties the table.
void FbxTextureTable_free(FbxTextureTable* table);

// Per material: the six standard slots (-1 none) and further textures.
struct FbxMaterialTextures {
  int32_t slots[6];
  std::vector<std::pair<int32_t, std::string>> further;
};
std::vector<FbxMaterialTextures> FbxMaterialTextures_build(const ObjectsIOScene* scene, FbxTextureTable* table);

// The path made absolute against the current directory and folded
// lexically; the input when it cannot be.
std::string Path_absolute_normal(const std::string& path);
// "Maya|" and the slot's name in camel case, a trailing "Ior" as "IOR".
std::string fbx_maya_param_name(int32_t slot);

// The polygon vertex index of a mesh (faces below three corners left out,
// the last corner of each face complemented) and its length.
uint64_t FbxObjects_polygon_index_count(const ObjectsIOSceneMesh* mesh);
void FbxObjects_polygon_indices(const ObjectsIOSceneMesh* mesh, int32_t* out);
// The same over the mesh's shared points: each corner names its vertex's
// point (`points` of ObjectsIO_scene_mesh_points), the last one of a face
// complemented.
void FbxObjects_polygon_point_indices(const ObjectsIOSceneMesh* mesh, const ObjectsIOScenePoints* points,
                                      int32_t* out);
// The vertex of each corner the polygon vertex index keeps, in its order:
// the index of the by-polygon-vertex layers over per-vertex values.
void FbxObjects_corner_vertices(const ObjectsIOSceneMesh* mesh, int32_t* out);
// The curves' point indices (closed curves repeat their first point) and
// their length.
uint64_t FbxObjects_curve_index_count(const ObjectsIOSceneCurves* curves);
void FbxObjects_curve_indices(const ObjectsIOSceneCurves* curves, int32_t* out);

}  // namespace brim
