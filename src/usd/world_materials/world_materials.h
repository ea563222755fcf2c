// Materials of a world build: each material slot's candidates (MaterialX
// surface outputs, referenced MaterialX documents, preview, Arnold and MDL
// surfaces) turned into MaterialX materials, either from a shader network
// or from a source-asset shader's parameters, then distilled by the baker
// into engine material entries, one per UDIM tile. Whatever fails becomes a
// line of the material's note; a material that cannot be read at all gets
// one grey fallback entry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "usd/world/world.h"
#include "usd/world_shading/world_shading.h"

namespace brim {

// --- distillation --------------------------------------------------------------------

// Releases the entry's texts and parameter block and zero-fills it in place.
void BrimUsdWorld_material_entry_clear(ObjectsIOAssetMaterial* entry);
// A zero-filled entry named `name` (engine-heap copy) with the grey defaults:
// emission strength, opacity and normal scale 1, base colour 0.18,
// roughness 0.5, no mask cut-off, no parameters.
void BrimUsdWorld_fallback_entry(ObjectsIOAssetMaterial* entry, const std::string& name);
// Bakes the material into the work record's variants (textures written only
// under options flag bit 1), retrying without textures when that fails. On
// a failed textured bake followed by a good retry, `text` receives "bake
// failed (<error>), distilled without bakes"; when both fail it receives
// the second error and the variants stay as they were. True when the record
// ends with at least one entry. The record is pending when textures were
// left unwritten.
bool BrimUsdWorld_distill_material(BrimUsdWorldContext* context, const MtlxMaterial* material,
                                   BrimUsdMaterialWork* work, std::string* text, int32_t* unsupported);

// --- shader networks -----------------------------------------------------------------

// The MaterialX material of the network behind the material prim's surface
// output (and displacement output, 0 for none); null with an empty error
// when the output leads nowhere, else with MaterialX's message. uv_set gets
// the texture-coordinate set the network reads ("" when none).
MtlxMaterial* BrimUsdWorld_read_material_network(BrimUsdWorldContext* context, int32_t material, uint32_t surface,
                                                 uint32_t displacement, std::string* uv_set, std::string* error);
// The first non-empty variable name of a texture-coordinate reader, in node
// order; "" when none.
std::string BrimUsdWorld_network_uv_set(const BrimUsdShaderNetwork* network);
// An input's literal text, or the text behind up to five connection steps
// through interface inputs of the same name; "" when none.
std::string BrimUsdWorld_input_text(const BrimUsdShaderNetwork* network, const BrimMtlxInputDesc* input,
                                    uint32_t depth);

// --- source-asset shaders ------------------------------------------------------------

// The input whose name is the first of `names` that any input carries; null
// when none does.
const BrimUsdSourceInput* BrimUsdSourceInputs_find(const std::vector<BrimUsdSourceInput>& inputs,
                                                   std::initializer_list<const char*> names);
// First value above 0.5 when the input has values; else the default.
bool BrimUsdSourceInputs_flag(const std::vector<BrimUsdSourceInput>& inputs, const char* name, bool fallback);
// Appends {name, type, first n values} when the source has at least n values.
void BrimUsdSurfaceInputs_add(BrimUsdShaderNetwork* network, std::vector<BrimMtlxInputDesc>* inputs,
                              const char* name, const char* type, const BrimUsdSourceInput* source, uint32_t n);
void BrimUsdSurfaceInputs_add_values(BrimUsdShaderNetwork* network, std::vector<BrimMtlxInputDesc>* inputs,
                                     const char* name, const char* type, std::vector<float> values);
// A small graph (one standard surface node, texture nodes, an optional
// coordinate transform) re-expressing the shader's module parameters; null
// with MaterialX's message in error.
MtlxMaterial* BrimUsdWorld_read_source_asset_shader(BrimUsdWorldContext* context, int32_t material, int32_t shader,
                                                    std::string* error);

// --- the material reader -------------------------------------------------------------

using BrimUsdMtlxReferenceTable = std::unordered_map<int32_t, BrimUsdMtlxReference>;

struct BrimUsdMaterialCandidate {
  int32_t kind;
  uint32_t surface;
  uint32_t displacement;
};

// Reads the world's material work record `index` in place: every outcome,
// failures included, ends in the record.
void BrimUsdWorld_read_material(BrimUsdWorldContext* context, uint64_t index,
                                const BrimUsdMtlxReferenceTable* references);
// Parallel-loop body over material indices (ctx: the build context): the
// cancellation check before each material, then the read.
void BrimUsdWorld_read_material_range(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
// The cancelled flag, else the caller's callback (which sets the flag),
// entered by one worker at a time.
bool BrimUsdWorld_poll_cancel(BrimUsdWorldContext* context);

}  // namespace brim
