// Mesh parts of a .blend import: what placed meshes become in the asset.
// A placed mesh gives one entry per (placement, used material slot, UDIM
// tile); the geometry of equal (mesh, slot, UV map, colour layer, tile,
// material) keys is built once, largest first, and shared by later entries
// as their prototype. Normals, UVs and colours are kept per point wherever
// every corner of a point agrees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blend/records/blend_scene.h"
#include "io/import/import.h"
#include "io/scene/scene.h"

namespace brim {

// The engine world matrix of a placement: Blender's column-major matrix
// with its translation scaled by `scale` and every column's (x, y, z, w)
// turned into (x, z, -y, w) (Z up to Y up).
void BlendImport_world_matrix(const float blender[16], float scale, float out[16]);

// The mean length of the first three columns' xyz parts.
float BlendImport_mean_axis_scale(const float m[16]);

// What the preparation learns about one scene mesh.
struct BlendMeshWork {
  std::vector<float> normals;  // three per point (mode 0) or per corner
  int32_t normal_mode = -1;
  std::vector<std::vector<int32_t>> slot_faces;
  bool single_slot = false;  // all faces usable and in slot 0: one part
  bool prepared = false;
};

// One distinct geometry to build.
struct BlendPartJob {
  int32_t mesh = -1, slot = 0, uv_map = -1, color_layer = -1, tile = 0, material = -1;
  uint64_t entry = 0;
  std::vector<int32_t> faces;
  bool all_faces = false;
  float u_offset = 0, v_offset = 0;
};

// What the parts need of the collected materials, per scene material:
// its first asset material (-1 not collected), its UDIM tiles (one per
// asset material from the first on) and the UV map its textures name.
struct BlendPartMaterials {
  std::vector<int32_t> first;
  std::vector<std::vector<int32_t>> tiles;
  std::vector<std::string> uv_maps;
};

// The entries made, with their source keys and source placements, in
// entry order, and the jobs that built their geometry.
struct BlendMeshParts {
  std::vector<ObjectsIOAssetMesh> entries;
  std::vector<std::string> keys;
  std::vector<int32_t> sources;
  std::vector<BlendPartJob> jobs;
};

// Usable meshes reached by a placed mesh object, each once, largest first;
// every unusable one is warned about once.
std::vector<int32_t> BlendImport_mesh_queue(const brim_blend::BlendScene& scene, std::vector<std::string>* warnings);

// Faces per material slot; the normals of a mesh of several parts are
// computed here once for all of them.
void BlendMesh_prepare(const brim_blend::BlendMesh& mesh, BlendMeshWork* work);

// Builds one part's mesh into g, which is set up here without being freed
// first (pass a freed or never-used record). False when the part
// has no point or memory runs out; out_of_memory (may be null) tells the two
// apart.
bool BlendMeshPart_fill(const brim_blend::BlendMesh& mesh, const BlendMeshWork& work, const BlendPartJob& job,
                        float scale, Geometry* g, bool* out_of_memory = nullptr);

// The entries of every placement, their geometry jobs, the cancellation
// and the compaction of empty parts. 1 on success; 0, with nothing left in
// parts, when the options' callback cancelled
// ("ObjectsIO_read_blend_asset_ex: cancelled") or memory ran out for a
// name or a part ("... allocation failed"). Modifier and constraint
// warnings go to `warnings`.
[[nodiscard]] int BlendImport_mesh_parts(const brim_blend::BlendScene& scene, const std::vector<BlendMeshWork>& work,
                                         const BlendPartMaterials& materials, float scale,
                                         const ObjectsIOReadOptions* options, BlendMeshParts* parts,
                                         std::vector<std::string>* warnings);

// Releases every entry's geometry and name.
void BlendMeshParts_release(BlendMeshParts* parts);

// The preparation, fill and in-fill normals times in microseconds, summed
// over the process, each read and reset in one exchange.
void BlendMeshParts_take_counters(uint64_t* prep, uint64_t* fill, uint64_t* normals);

}  // namespace brim
