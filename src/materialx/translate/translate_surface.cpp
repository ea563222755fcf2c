// The translation entry: the shading-model dispatch on the surface
// shader's category, graph warnings as notes, and the clean-up. The model
// maps, the closure path and the displacement map write no slot yet; the
// dispatch, labels and notes around them are complete.
#include <cstring>
#include <string>

#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

constexpr const char* kModelMaps[] = {"standard_surface", "open_pbr_surface", "gltf_pbr", "UsdPreviewSurface",
                                      "disney_principled", "surface_unlit"};

// Stand-ins for the per-model maps and the closure flattening.
void Map_model(MtlxTranslateContext*, const brim::MtlxMaterialNode&) {}
void Translate_and_apply_closure(MtlxTranslateContext*, const brim::MtlxMaterialNode&) {}
void Map_displacement(MtlxTranslateContext*, const brim::MtlxMaterialNode&) {}

}  // namespace

void Mtlx_translate_surface(MtlxTranslateContext* ctx) {
  const brim::MtlxMaterial& m = *ctx->material;
  MtlxSurfaceOutputs& o = *ctx->outputs;
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  ctx->uv = ProgramBuilder_emit(ctx->program, tc);
  if (m.surface < 0 || m.surface >= static_cast<int32_t>(m.nodes.size())) {
    Mtlx_add_note(ctx, "material has no surface shader: OpenPBR defaults");
    o.model = "none";
    Mtlx_finalize_outputs(ctx);
    return;
  }
  const brim::MtlxMaterialNode& s = m.nodes[m.surface];
  o.model = s.category;
  bool mapped = false;
  for (const char* name : kModelMaps)
    if (s.category == name) mapped = true;
  if (mapped) {
    Map_model(ctx, s);
  } else if (s.category == "surface") {
    Translate_and_apply_closure(ctx, s);
    o.model = "BSDF graph";
  } else if (s.type == "BSDF") {
    Translate_and_apply_closure(ctx, s);
    o.model = "BSDF graph";
  } else {
    ++o.unsupported_count;
    Mtlx_add_note(ctx, "unsupported surface shader '" + s.category + "': OpenPBR defaults");
  }
  if (m.displacement >= 0 && m.displacement < static_cast<int32_t>(m.nodes.size()))
    Map_displacement(ctx, m.nodes[m.displacement]);
  for (const std::string& w : m.warnings) Mtlx_add_note(ctx, "graph: " + w);
  Mtlx_finalize_outputs(ctx);
}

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
