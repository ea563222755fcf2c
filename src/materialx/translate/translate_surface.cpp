// The translation entry: the shading-model dispatch on the surface
// shader's category, the displacement map, graph warnings as notes, and
// the clean-up.
#include <cstring>
#include <string>

#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

using ModelMap = void (*)(MtlxTranslateContext*, const brim::MtlxMaterialNode&);
// Pairs a surface shader category with the function that maps its inputs onto the outputs. A new
// shading model needs only another row here, as long as its category is not already listed.
struct ModelRow {
  const char* category;
  ModelMap map;
};
constexpr ModelRow kModelMaps[] = {{"standard_surface", Mtlx_map_standard_surface},
                                   {"open_pbr_surface", Mtlx_map_open_pbr_surface},
                                   {"gltf_pbr", Mtlx_map_gltf_pbr},
                                   {"UsdPreviewSurface", Mtlx_map_usd_preview_surface},
                                   {"disney_principled", Mtlx_map_disney_principled},
                                   {"surface_unlit", Mtlx_map_surface_unlit}};

// The surface node: its BSDF closure with the EDF's emission added.
void Surface_closure(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  // The BSDF closure is the base result. From the EDF's closure only entry 22, the emission, is
  // taken over, so whatever else that closure holds is dropped.
  MtlxClosure r = Mtlx_closure_input(ctx, s, "bsdf");
  if (Mtlx_input_is_connected(s, "edf")) {
    const MtlxClosure e = Mtlx_closure_input(ctx, s, "edf");
    r.values[22] = ProgramBuilder_add(ctx->program, r.values[22], e.values[22]);
  }
  Mtlx_apply_closure(ctx, r);
}

}  // namespace

// Runs one material through a fixed order: texture coordinates, surface shader, displacement,
// graph warnings, finalizing. Both exits call Mtlx_finalize_outputs, so the outputs are completed
// even when no shader could be mapped.
void Mtlx_translate_surface(MtlxTranslateContext* ctx) {
  const brim::MtlxMaterial& m = *ctx->material;
  MtlxSurfaceOutputs& o = *ctx->outputs;
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  // Emitted before any input is translated, because the input lookups below take ctx->uv as their
  // coordinate.
  ctx->uv = ProgramBuilder_emit(ctx->program, tc);
  // Covers both a negative index and one past the node list. This path returns before the
  // displacement and the graph warnings are looked at.
  if (m.surface < 0 || m.surface >= static_cast<int32_t>(m.nodes.size())) {
    Mtlx_add_note(ctx, "material has no surface shader: OpenPBR defaults");
    o.model = "none";
    Mtlx_finalize_outputs(ctx);
    return;
  }
  const brim::MtlxMaterialNode& s = m.nodes[m.surface];
  o.model = s.category;
  ModelMap map = nullptr;
  for (const ModelRow& r : kModelMaps)
    if (s.category == r.category) map = r.map;
  if (map) {
    map(ctx, s);
  } else if (s.category == "surface") {
    Surface_closure(ctx, s);
    const int32_t opacity = Mtlx_input_value(ctx, s, "opacity", 1, ctx->uv);
    // A negative value index means no value was produced, so the slot's second field is set only
    // for an index of 0 or more.
    o.slots[35] = {opacity, opacity >= 0};
    // A connected input may vary, so it is taken whatever its value. An unconnected one counts
    // only above 0.5, and otherwise slot 36 is left as it was.
    if (Mtlx_input_is_connected(s, "thin_walled") || Mtlx_input_constant(ctx, s, "thin_walled", 0.0f) > 0.5f) {
      const int32_t thin = Mtlx_input_value(ctx, s, "thin_walled", 1, ctx->uv);
      o.slots[36] = {thin, thin >= 0};
    }
    o.model = "BSDF graph";
  } else if (s.type == "BSDF") {
    Mtlx_apply_closure(ctx, Mtlx_translate_closure(ctx, m.surface, ""));
    o.model = "BSDF graph";
  } else {
    // An unknown shader is not fatal: it is counted and noted, and the remaining steps still run.
    ++o.unsupported_count;
    Mtlx_add_note(ctx, "unsupported surface shader '" + s.category + "': OpenPBR defaults");
  }
  if (m.displacement >= 0) Mtlx_map_displacement(ctx, m.displacement);
  for (const std::string& w : m.warnings) Mtlx_add_note(ctx, "graph: " + w);
  Mtlx_finalize_outputs(ctx);
}

// The context lives on the stack and only borrows the caller's pointers. The result is true for
// unsupported materials too, so callers learn of those from the notes and unsupported_count in the
// outputs.
bool Mtlx_translate_material(const brim::MtlxMaterial* material, const brim::MtlxBakeOptions* options,
                             ProgramBuilder* program, MtlxSurfaceOutputs* outputs, char*, uint64_t) {
  MtlxTranslateContext ctx;
  ctx.material = material;
  ctx.options = options;
  ctx.program = program;
  ctx.outputs = outputs;
  Mtlx_translate_surface(&ctx);
  return true;
}

}  // namespace brim_mtlx
