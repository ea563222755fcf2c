// The six shading models mapped input by input onto the output slots, with
// each model's conventions turned into the slots' own, and the displacement
// shader's map. Everything stays an expression; the baker decides later.
#include <cmath>
#include <cstdio>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

constexpr float kEmissionLuminance = 1000.0f;
constexpr float kNanometresToMicrometres = 0.001f;
constexpr float kThirdOfOne = 0.33333334f;
constexpr float kAbbeAmountLimit = 10.0f, kAbbeBase = 20.0f, kAbbeMax = 100.0f;
constexpr float kSpecularF0 = 0.04f, kMetalF0Low = 0.08f, kMetalF0Span = 0.42f;
constexpr float kNormalDecodeTolerance = 1e-4f;

struct Map {
  MtlxTranslateContext* ctx;
  const brim::MtlxMaterialNode& s;
  ProgramBuilder* b;
  int32_t In(const char* name, int32_t channels) const { return Mtlx_input_value(ctx, s, name, channels, ctx->uv); }
  int32_t K(float v) const { return ProgramBuilder_scalar(b, v); }
  int32_t K3(float x, float y, float z) const {
    const float v[3] = {x, y, z};
    return ProgramBuilder_const(b, v, 3);
  }
  // Overwrites the slot even with a missing value, which turns set off; a later Set on the same
  // slot replaces an earlier one.
  void Set(int32_t slot, int32_t v) const { ctx->outputs->slots[slot] = {v, v >= 0}; }
  bool Const(int32_t v) const { return v >= 0 && b->instrs[v].op == OP_CONST; }
  float First(int32_t v) const { return b->instrs[v].params[0]; }
  bool Zero(int32_t v) const { return ProgramBuilder_is_const_value(b, v, 0.0f); }
  // A constant above 0, or a connection: the lobe is in use.
  bool Used(const char* name) const {
    // A connection counts as use even when it folds to a constant 0, while an unconnected input
    // counts only above 0.
    const int32_t v = In(name, 1);
    return (Const(v) && First(v) > 0.0f) || Mtlx_input_is_connected(s, name);
  }
  int32_t Mul(int32_t x, int32_t y) const { return ProgramBuilder_mul(b, x, y); }
  int32_t Mix(int32_t x, int32_t y, int32_t t) const { return ProgramBuilder_mix(b, x, y, t); }
  int32_t Clamp01(int32_t x) const { return ProgramBuilder_clamp(b, x, K(0.0f), K(1.0f)); }
  int32_t Max(int32_t x, float y) const { return ProgramBuilder_binary(b, OP_MAX, x, K(y)); }
  void Dir(int32_t slot, const char* name) const { Mtlx_map_direction_input(ctx, s, slot, name); }
  // A constant black leaves both slots alone; anything else puts the colour in slot 31 and the
  // fixed 1000 in slot 30, since any strength is already multiplied into e.
  void Emission(int32_t e) const {
    if (Zero(e)) return;
    Set(31, e);
    Set(30, K(kEmissionLuminance));
  }
  void Coat_ior_darkening() const {
    Set(25, K(1.5f));
    Set(26, K(0.0f));
  }
};

// Accepts two readings of the one input. Below 10 it is an amount, held to 1 and turned into 20 /
// a with a top of 100: 0.5 gives 40, 0.1 gives 200 and so 100, 5 gives 20. From 10 up it is the
// Abbe number itself.
void Standard_dispersion(const Map& m) {
  const int32_t dv = m.In("transmission_dispersion", 1);
  const float d = m.Const(dv) ? m.First(dv) : 0.0f;
  if (!(d > 0.0f)) return;
  float abbe = d;
  if (d < kAbbeAmountLimit) {
    const float a = std::min(d, 1.0f);
    abbe = std::min(kAbbeBase / a, kAbbeMax);
    char text[160];
    std::snprintf(text, sizeof(text), "transmission_dispersion %f read as a dispersion amount (Abbe %d)", a,
                  Mtlx_saturate_i32(abbe));
    Mtlx_add_note(m.ctx, text);
  }
  m.Set(14, m.K(1.0f));
  m.Set(15, m.K(abbe));
}

}  // namespace

// Maps a direction only when it is connected; a literal or a table default leaves the slot
// untouched. The value is normalised, as an interpolated or mixed vector may have any length.
void Mtlx_map_direction_input(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, int32_t slot,
                              const std::string& name) {
  if (!Mtlx_input_is_connected(node, name)) return;
  const int32_t v = ProgramBuilder_normalize(ctx->program, Mtlx_input_value(ctx, node, name, 3, ctx->uv));
  ctx->outputs->slots[slot] = {v, v >= 0};
}

// Most inputs go straight across through three slot tables read in order. The lines between and
// after them handle what needs arithmetic, a condition or a note, such as specular, dispersion,
// thin film and opacity.
void Mtlx_map_standard_surface(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  const Map m{ctx, s, ctx->program};
  struct Row {
    int32_t slot;
    const char* input;
    int32_t channels;
  };
  static constexpr Row kHead[] = {{0, "base", 1}, {1, "base_color", 3}, {3, "diffuse_roughness", 1},
                                  {2, "metalness", 1}};
  static constexpr Row kMiddle[] = {{5, "specular_color", 3},
                                    {6, "specular_roughness", 1},
                                    {8, "specular_IOR", 1},
                                    {7, "specular_anisotropy", 1},
                                    {9, "transmission", 1},
                                    {10, "transmission_color", 3},
                                    {11, "transmission_depth", 1},
                                    {12, "transmission_scatter", 3},
                                    {13, "transmission_scatter_anisotropy", 1}};
  static constexpr Row kTail[] = {{16, "subsurface", 1},      {17, "subsurface_color", 3},
                                  {18, "subsurface_scale", 1}, {19, "subsurface_radius", 3},
                                  {20, "subsurface_anisotropy", 1}, {27, "sheen", 1},
                                  {28, "sheen_color", 3},     {29, "sheen_roughness", 1},
                                  {21, "coat", 1},            {22, "coat_color", 3},
                                  {23, "coat_roughness", 1},  {24, "coat_anisotropy", 1},
                                  {25, "coat_IOR", 1},        {26, "coat_affect_color", 1}};
  for (const Row& r : kHead) m.Set(r.slot, m.In(r.input, r.channels));
  // Raises specular towards 1 with metalness, so a full metal keeps its reflection even at
  // specular 0: specular 0.4 and metalness 0.5 give 0.4 + 0.6 * 0.5 = 0.7.
  m.Set(4, m.Mix(m.In("specular", 1), m.K(1.0f), m.In("metalness", 1)));
  for (const Row& r : kMiddle) m.Set(r.slot, m.In(r.input, r.channels));
  Standard_dispersion(m);
  for (const Row& r : kTail) m.Set(r.slot, m.In(r.input, r.channels));
  const int32_t extra = m.In("transmission_extra_roughness", 1);
  if (m.Const(extra) && !m.Zero(extra))
    Mtlx_add_note(ctx, "transmission_extra_roughness has no OpenPBR equivalent (ignored)");
  const int32_t affect = m.In("coat_affect_roughness", 1);
  if (m.Const(affect) && !m.Zero(affect))
    Mtlx_add_note(ctx, "coat_affect_roughness has no OpenPBR equivalent (ignored)");
  if (m.Used("thin_film_thickness")) {
    m.Set(32, m.K(1.0f));
    m.Set(33, m.Mul(m.In("thin_film_thickness", 1), m.K(kNanometresToMicrometres)));
    m.Set(34, m.In("thin_film_IOR", 1));
  }
  m.Set(30, m.Mul(m.In("emission", 1), m.K(kEmissionLuminance)));
  m.Set(31, m.In("emission_color", 3));
  const int32_t o = m.In("opacity", 3);
  ProgramBuilder* b = ctx->program;
  // Slot 35 holds one number, so the three opacity channels are averaged: (1, 0.5, 0) gives 0.5.
  const int32_t sum = ProgramBuilder_add(b, ProgramBuilder_add(b, ProgramBuilder_swizzle(b, o, "x"),
                                                               ProgramBuilder_swizzle(b, o, "y")),
                                         ProgramBuilder_swizzle(b, o, "z"));
  m.Set(35, m.Mul(sum, m.K(kThirdOfOne)));
  m.Set(36, m.In("thin_walled", 1));
  m.Dir(37, "normal");
  m.Dir(38, "coat_normal");
  m.Dir(39, "tangent");
}

// Relies on the input names being the same as the slot names. A slot whose name is in neither the
// node nor the standard table is skipped, which leaves it as it was. MtlxOutput_default is called
// only for its channel count, and the values it writes are dropped.
void Mtlx_map_open_pbr_surface(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  const Map m{ctx, s, ctx->program};
  float unused[3];
  for (int32_t slot = 0; slot <= 36; ++slot) {
    const char* name = MtlxOutput_name(slot);
    if (Mtlx_find_input(s, name) || brim::Mtlx_stdlib_default(s.category, name, nullptr))
      m.Set(slot, m.In(name, MtlxOutput_default(slot, unused)));
  }
  for (int32_t slot : {37, 38, 39, 42}) m.Dir(slot, MtlxOutput_name(slot));
}

void Mtlx_map_gltf_pbr(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  const Map m{ctx, s, ctx->program};
  MtlxSurfaceOutputs& o = *ctx->outputs;
  m.Set(1, m.In("base_color", 3));
  m.Set(2, m.In("metallic", 1));
  m.Set(6, m.In("roughness", 1));
  m.Dir(37, "normal");
  m.Set(41, m.In("occlusion", 1));
  m.Set(9, m.In("transmission", 1));
  m.Set(4, m.In("specular", 1));
  m.Set(5, m.In("specular_color", 3));
  m.Set(8, m.In("ior", 1));
  m.Set(21, m.In("clearcoat", 1));
  m.Set(23, m.In("clearcoat_roughness", 1));
  m.Coat_ior_darkening();
  m.Dir(38, "clearcoat_normal");
  m.Set(7, m.In("anisotropy_strength", 1));
  const int32_t mode = m.In("alpha_mode", 1), cutoff = m.In("alpha_cutoff", 1);
  // A mode that is not constant reads as 0, and then alpha is not mapped at all, so an opaque
  // material cannot pick up a stray opacity. A cutoff that is not constant becomes 0.5.
  o.alpha_mode = m.Const(mode) ? Mtlx_saturate_i32(m.First(mode)) : 0;
  o.alpha_cutoff = m.Const(cutoff) ? m.First(cutoff) : 0.5f;
  if (o.alpha_mode != 0) m.Set(35, m.In("alpha", 1));
  const int32_t sheen = m.In("sheen_color", 3);
  // No sheen weight is read from this model, so any colour but a constant black sets the weight to
  // 1 and leaves the strength to the colour.
  if (!m.Zero(sheen)) {
    m.Set(27, m.K(1.0f));
    m.Set(28, sheen);
    m.Set(29, m.In("sheen_roughness", 1));
  }
  m.Emission(m.Mul(m.In("emissive", 3), m.In("emissive_strength", 1)));
  if (m.Used("thickness")) {
    m.Set(10, m.In("attenuation_color", 3));
    m.Set(11, m.In("attenuation_distance", 1));
  }
  if (m.Used("iridescence")) {
    m.Set(32, m.In("iridescence", 1));
    m.Set(34, m.In("iridescence_ior", 1));
    m.Set(33, m.Mul(m.In("iridescence_thickness", 1), m.K(kNanometresToMicrometres)));
  }
  const int32_t d = m.In("dispersion", 1);
  if (m.Const(d) && m.First(d) > 0.0f) {
    m.Set(14, m.K(1.0f));
    m.Set(15, m.K(kAbbeBase / m.First(d)));
  }
}

// Looks for a normal input fed by a UsdUVTexture whose scale and bias do the usual decode from [0,
// 1] to [-1, 1]. If so, it reads the raw texels through a copy of the node and emits OP_NORMAL_MAP
// in place of the arithmetic; otherwise it returns the plain expression.
int32_t Mtlx_usd_preview_normal(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  ProgramBuilder* b = ctx->program;
  const int32_t plain = Mtlx_input_value(ctx, s, "normal", 3, ctx->uv);
  const brim::MtlxMaterialInput* in = Mtlx_find_input(s, "normal");
  if (!in || in->source < 0 || in->source >= static_cast<int32_t>(ctx->material->nodes.size())) return plain;
  const brim::MtlxMaterialNode& t = ctx->material->nodes[in->source];
  if (t.category != "UsdUVTexture") return plain;
  const int32_t sc = Mtlx_input_value(ctx, t, "scale", 4, ctx->uv), bi = Mtlx_input_value(ctx, t, "bias", 4, ctx->uv);
  if (sc < 0 || bi < 0 || b->instrs[sc].op != OP_CONST || b->instrs[bi].op != OP_CONST) return plain;
  const float* scale = b->instrs[sc].params;
  const float* bias = b->instrs[bi].params;
  // The x bias must cancel half the x scale, and the z scale must be 2: scale 2 with bias -1 fits,
  // as 0.5 * 2 - 1 = 0. The tests are negated comparisons, so a NaN also falls back to plain.
  if (!(scale[0] > 0.0f) || !(std::fabs(0.5f * scale[0] + bias[0]) < kNormalDecodeTolerance) ||
      !(std::fabs(scale[2] - 2.0f) < kNormalDecodeTolerance))
    return plain;
  brim::MtlxMaterialNode copy = Mtlx_node_copy(t);
  // Clearing source matters as much as the text, since Mtlx_input_value prefers a connection to a
  // literal. An input the copy lacks is added.
  auto set_literal = [&](const char* name, const char* text) {
    for (brim::MtlxMaterialInput& i : copy.inputs)
      if (i.name == name) {
        i.value = text;
        i.source = -1;
        return;
      }
    brim::MtlxMaterialInput add;
    add.name = name;
    add.type = "vector4";
    add.value = text;
    copy.inputs.push_back(add);
  };
  // Scale 1 and bias 0 make the copy give undecoded texels, so the decode is left to
  // OP_NORMAL_MAP.
  set_literal("scale", "1, 1, 1, 1");
  set_literal("bias", "0, 0, 0, 0");
  ProgramInstr nm;
  nm.op = OP_NORMAL_MAP;
  nm.channels = 3;
  // Translating the record directly avoids the memo of Mtlx_translate_connection, whose key is the
  // node index and could return the unedited texture's value.
  nm.src[0] = Mtlx_translate_node_record(ctx, copy, "rgb", ctx->uv);
  nm.src[1] = ProgramBuilder_scalar(b, 0.5f * scale[0]);
  if (nm.src[0] < 0) return plain;
  return ProgramBuilder_emit(b, nm);
}

// Sets the metallic workflow's colour and metalness first; a constant useSpecularWorkflow above
// 0.5 then overwrites slots 1 and 2 and adds 4 and 5. A switch that is not constant keeps the
// metallic reading.
void Mtlx_map_usd_preview_surface(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  const Map m{ctx, s, ctx->program};
  ProgramBuilder* b = ctx->program;
  MtlxSurfaceOutputs& o = *ctx->outputs;
  m.Set(1, m.In("diffuseColor", 3));
  m.Set(2, m.In("metallic", 1));
  const int32_t workflow = m.In("useSpecularWorkflow", 1);
  if (m.Const(workflow) && m.First(workflow) > 0.5f) {
    const int32_t specular = m.In("specularColor", 3);
    const int32_t p = ProgramBuilder_max_component(b, specular);
    // A largest channel of 0.29 gives (0.29 - 0.08) / 0.42 = 0.5; up to 0.08 gives 0 and from 0.5
    // gives 1.
    const int32_t metal = m.Clamp01(ProgramBuilder_div(b, ProgramBuilder_sub(b, p, m.K(kMetalF0Low)), m.K(kMetalF0Span)));
    const int32_t pf = m.Max(p, 1e-6f);
    m.Set(1, m.Mix(m.In("diffuseColor", 3), specular, metal));
    m.Set(2, metal);
    m.Set(5, ProgramBuilder_div(b, specular, pf));
    // Full weight is reached at 0.04, so 0.02 gives 0.5 and brighter colours stay at 1.
    m.Set(4, m.Clamp01(ProgramBuilder_div(b, pf, m.K(kSpecularF0))));
    Mtlx_add_note(ctx, "UsdPreviewSurface specular workflow: metalness from the specular colour's largest "
                       "channel c as (c - 0.08) / 0.42 clamped to [0, 1], specular colour divided by c");
  }
  m.Set(6, m.In("roughness", 1));
  m.Set(8, m.In("ior", 1));
  if (Mtlx_input_is_connected(s, "normal")) m.Set(37, ProgramBuilder_normalize(b, Mtlx_usd_preview_normal(ctx, s)));
  m.Emission(m.In("emissiveColor", 3));
  m.Set(35, m.In("opacity", 1));
  const int32_t threshold = m.In("opacityThreshold", 1);
  // Only a constant threshold above 0 asks for cut-out alpha; otherwise mode and cutoff stay as
  // they were.
  if (m.Const(threshold) && m.First(threshold) > 0.0f) {
    o.alpha_mode = 1;
    o.alpha_cutoff = m.First(threshold);
  }
  m.Set(41, m.In("occlusion", 1));
  m.Set(21, m.In("clearcoat", 1));
  m.Set(23, m.In("clearcoatRoughness", 1));
  m.Coat_ior_darkening();
  const int32_t disp = m.In("displacement", 1);
  if (Mtlx_input_is_connected(s, "displacement") || (m.Const(disp) && !m.Zero(disp))) m.Set(40, disp);
}

void Mtlx_map_disney_principled(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  const Map m{ctx, s, ctx->program};
  ProgramBuilder* b = ctx->program;
  m.Set(1, m.In("basecolor", 3));
  m.Set(2, m.In("metallic", 1));
  m.Set(6, m.In("roughness", 1));
  m.Set(4, m.Mul(m.In("specular", 1), m.K(2.0f)));
  const int32_t tint = m.In("specularTint", 1);
  if (!m.Zero(tint)) {
    const int32_t c = m.In("basecolor", 3);
    // Dividing by luminance leaves the hue at even brightness, with 1e-4 guarding against black;
    // tint then mixes from white towards it.
    const int32_t chroma = ProgramBuilder_div(b, c, m.Max(ProgramBuilder_luminance(b, c), 1e-4f));
    m.Set(5, m.Mix(m.K3(1, 1, 1), chroma, tint));
  }
  m.Set(7, m.In("anisotropic", 1));
  m.Set(16, m.In("subsurface", 1));
  m.Set(27, m.In("sheen", 1));
  m.Set(28, m.Mix(m.K3(1, 1, 1), m.In("basecolor", 3), m.In("sheenTint", 1)));
  m.Set(21, m.Mul(m.In("clearcoat", 1), m.K(0.25f)));
  // Gloss runs against roughness: 0 gives 0.1, 1 gives 0.001 and 0.5 about 0.05.
  m.Set(23, m.Mix(m.K(0.1f), m.K(0.001f), m.In("clearcoatGloss", 1)));
  m.Coat_ior_darkening();
  m.Dir(37, "normal");
}

// Base and specular weights go to 0 so that reflection adds nothing to the emission. The strength
// is multiplied into the colour, while slot 30 stays at 1000.
void Mtlx_map_surface_unlit(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& s) {
  const Map m{ctx, s, ctx->program};
  m.Set(0, m.K(0.0f));
  m.Set(4, m.K(0.0f));
  m.Set(31, m.Mul(m.In("emission_color", 3), m.In("emission", 1)));
  m.Set(30, m.K(kEmissionLuminance));
  m.Set(9, m.In("transmission", 1));
  m.Set(10, m.In("transmission_color", 3));
  m.Set(35, m.In("opacity", 1));
  Mtlx_add_note(ctx, "surface_unlit mapped to base_weight 0 + specular_weight 0 + emission");
}

// Fills slot 40 with the height and slot 43 with its scale. A node index out of range is ignored
// silently, while a shader of another category leaves a note.
void Mtlx_map_displacement(MtlxTranslateContext* ctx, int32_t node) {
  if (node < 0 || node >= static_cast<int32_t>(ctx->material->nodes.size())) return;
  const brim::MtlxMaterialNode& d = ctx->material->nodes[node];
  if (d.category != "displacement") {
    Mtlx_add_note(ctx, "displacement shader '" + d.category + "' ignored");
    return;
  }
  const brim::MtlxMaterialInput* in = Mtlx_find_input(d, "displacement");
  if (in && in->type == "vector3") Mtlx_add_note(ctx, "vector displacement reduced to its z (height) component");
  int32_t v = Mtlx_input_value(ctx, d, "displacement", 0, ctx->uv);
  if (ProgramBuilder_channels(ctx->program, v) > 1) v = ProgramBuilder_swizzle(ctx->program, v, "z");
  if (v >= 0) ctx->outputs->slots[40] = {v, true};
  const int32_t scale = Mtlx_input_value(ctx, d, "scale", 1, ctx->uv);
  ctx->outputs->slots[43] = {scale, scale >= 0};
}

}  // namespace brim_mtlx
