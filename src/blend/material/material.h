// One Blender material as imported material entries: its node tree turned
// into a MaterialX graph whose surface is one OpenPBR node (or the
// material's viewport values when no shader can be read), built and baked
// by the MaterialX layer, then every entry corrected with what the .blend
// material says about names, sides, transparency, anisotropy and
// displacement. Nothing fails: every material ends with at least one entry.
// Jobs for different materials run at once; each writes only its own result.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "blend/records/blend_scene.h"
#include "blend/shader_image/shader_image.h"
#include "geometry/material/material_params.h"
#include "materialx/material/material.h"

namespace brim_blend {

struct BlendMaterialResult {
  std::vector<brim::ObjectsIOAssetMaterial> entries;  // owned; one per UDIM tile when tiled
  std::vector<int32_t> udim_tiles;                    // tile of each entry, 0 when none
  std::string uv_map;   // the one UV map the textures use, else empty
  std::string message;  // warnings first, then the bake or failure text
  std::string model;    // "principled", "mix(a,b)", ..., "viewport" or "legacy"
  int32_t issue_count = 0;
  double elapsed_ms = 0;
};

// Process-wide stage times in microseconds, summed over every material of
// every import; the importer's profile line takes them with an exchange.
extern std::atomic<uint64_t> material_translate_us;
extern std::atomic<uint64_t> material_graph_us;
extern std::atomic<uint64_t> material_distill_us;

// Translates material `material` of the scene into `result` (reset first).
// False only for an index outside the materials list, with only
// elapsed_ms set.
bool BlendMaterial_translate(const BlendScene* scene, int32_t material, const ImagePathContext* images,
                             BlendMaterialResult* result);

// Releases every entry and empties the list; the rest is left. Null is
// ignored.
void BlendMaterialResult_free_entries(BlendMaterialResult* result);

// What the surface step hands the bake and the entry fix-ups.
struct BlendMaterialNotes {
  uint64_t start = 0;        // Os_perf_counter at the start of the job
  float aniso_rotation = 0;  // the constant "_aniso_rotation", else 0
  ShaderValue midlevel;      // the Displacement node's Midlevel, type 0 when none
};

// The graph of an in-range material into the translator's nodes: the
// translated nodes, then the surface node "surface" and, for a varying
// height, "displacement". Notes what the bake needs; true when the graph
// has a displacement node.
bool BlendMaterial_emit_graph(const BlendScene* scene, int32_t material, BlendShaderTranslator& translator,
                              BlendMaterialNotes* notes, std::string* model);

// The second half of BlendMaterial_translate: bakes `built` (null after a
// failed graph build, whose text is build_error) into entries, frees it,
// then adds the fallback entry, the fix-ups and the report fields.
void BlendMaterial_finish(const BlendScene* scene, int32_t material, const ImagePathContext* images,
                          brim::MtlxMaterial* built, const char* build_error, BlendShaderTranslator& translator,
                          const BlendMaterialNotes& notes, BlendMaterialResult* result);

}  // namespace brim_blend
