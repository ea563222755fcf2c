// BSDF graphs flattened into closure records: each lobe adds weighted sums
// to its family, combinators scale and add records, and a layer turns a
// dielectric top into coat sums over an attenuated base.
#include <algorithm>
#include <cmath>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

// Flattens a graph of BSDF, EDF and combinator nodes into one MtlxClosure by recursion.
// Mtlx_translate_closure checks the memo, settles category and weight, and calls Build, which
// comes back through Mtlx_closure_input for the closures that combinators need. Lobes store
// parameter times weight beside the weight itself, so records can be added and scaled before
// anything is divided. The arithmetic goes through the ProgramBuilder, and a record holds the
// resulting value indices. closure_memo and closure_depth are shared by the whole recursion, so an
// exit after the depth increment has to undo it.
constexpr int32_t kScalarOrder[] = {0, 1, 3, 4, 6, 7, 8, 9, 10, 13, 14, 15, 17, 18, 19, 23, 25, 26, 28, 30, 31, 32};
// Together the scalar, colour and direction tables name every index from 0 to 32 exactly once. An
// index left out would keep only the first record's value in Mtlx_closure_add and go unscaled in
// Mtlx_closure_scale; a repeated one would be added or scaled twice.
constexpr int32_t kColourOrder[] = {2, 5, 12, 21, 22, 24, 27, 29};
constexpr int32_t kDirectionOrder[] = {16, 11, 20};
// These are also in kScalarOrder, so one scaling must walk one table or the other; walking both
// would apply the factor twice.
constexpr int32_t kEnergyValues[] = {0, 6, 7, 13, 14};
// Tracks whose constant is a colour or tint, which a colour factor changes; roughness, ior and
// thickness tracks stay as they are.
constexpr int32_t kColourTracks[] = {3, 6, 7, 9, 10};
constexpr float kTrackTolerance = 1e-6f;

struct Alias {
  const char* from;
  const char* to;
};
// The rewrite loses the difference between dielectric_btdf and dielectric_bsdf, so
// Mtlx_translate_closure reads that from the original category.
constexpr Alias kAliases[] = {{"diffuse_brdf", "oren_nayar_diffuse_bsdf"},
                              {"burley_diffuse_brdf", "burley_diffuse_bsdf"},
                              {"dielectric_brdf", "dielectric_bsdf"},
                              {"dielectric_btdf", "dielectric_bsdf"},
                              {"conductor_brdf", "conductor_bsdf"},
                              {"generalized_schlick_brdf", "generalized_schlick_bsdf"},
                              {"sheen_brdf", "sheen_bsdf"},
                              {"subsurface_brdf", "subsurface_bsdf"},
                              {"diffuse_btdf", "translucent_bsdf"}};
// Categories whose weight is read before Build. All others reach Build with w = -1, so a branch
// that uses w needs its category listed here.
constexpr const char* kWeighted[] = {"oren_nayar_diffuse_bsdf", "burley_diffuse_bsdf", "translucent_bsdf",
                                     "subsurface_bsdf",        "conductor_bsdf",      "dielectric_bsdf",
                                     "generalized_schlick_bsdf", "sheen_bsdf"};
constexpr const char* kSurfaces[] = {"surface",           "standard_surface",  "open_pbr_surface", "gltf_pbr",
                                     "UsdPreviewSurface", "disney_principled", "surface_unlit"};

bool In_list(const std::string& s, const char* const* list, size_t n) {
  return std::any_of(list, list + n, [&](const char* c) { return s == c; });
}

// Shorthands for one Build call. The node is held by reference, so a Lobe must not outlive it.
struct Lobe {
  MtlxTranslateContext* ctx;
  const brim::MtlxMaterialNode& node;
  ProgramBuilder* b;
  int32_t In(const char* name, int32_t channels) const {
    return Mtlx_input_value(ctx, node, name, channels, ctx->uv);
  }
  int32_t K(float v) const { return ProgramBuilder_scalar(b, v); }
  int32_t Add(int32_t x, int32_t y) const { return ProgramBuilder_add(b, x, y); }
  int32_t Sub(int32_t x, int32_t y) const { return ProgramBuilder_sub(b, x, y); }
  int32_t Mul(int32_t x, int32_t y) const { return ProgramBuilder_mul(b, x, y); }
  int32_t Div(int32_t x, int32_t y) const { return ProgramBuilder_div(b, x, y); }
};

// Capital letters are looked for anywhere in the string: "RT" reflects and transmits, "T" only
// transmits, and an empty mode counts as reflection.
bool Mode_reflects(const std::string& mode) { return mode.empty() || mode.find('R') != std::string::npos; }
bool Mode_transmits(const std::string& mode) { return mode.find('T') != std::string::npos; }

// Assigns its sums instead of adding them, so it must run before anything else writes to albedo or
// the base normal in the same record. Albedo takes the full weight, not the reflectance: a metal
// of weight 1 lets nothing through to a layer below.
void Metal_lobe(const Lobe& l, MtlxClosure* r, int32_t w, int32_t f0, int32_t rough, int32_t n, bool nf) {
  r->values[0] = w;
  r->values[4] = w;
  r->values[5] = l.Mul(f0, w);
  r->values[6] = l.Mul(ProgramBuilder_luminance(l.b, f0), w);
  r->values[7] = l.Mul(r->values[6], rough);
  r->values[15] = w;
  r->values[16] = l.Mul(n, w);
  r->base_normal_set = nf;
}

int32_t Conductor_f0(const Lobe& l) {
  const brim::MtlxMaterialInput* ior = Mtlx_find_input(l.node, "ior");
  const std::vector<brim::MtlxMaterialNode>& nodes = l.ctx->material->nodes;
  // With an artistic_ior node upstream, its reflectivity is already the wanted colour, so it is
  // used directly and extinction is not read.
  if (ior && ior->source >= 0 && ior->source < static_cast<int32_t>(nodes.size()) &&
      nodes[ior->source].category == "artistic_ior") {
    const int32_t refl = Mtlx_input_value(l.ctx, nodes[ior->source], "reflectivity", 3, l.ctx->uv);
    return ProgramBuilder_clamp(l.b, refl, l.K(0.0f), l.K(1.0f));
  }
  // Fresnel reflectance at normal incidence, ((eta-1)^2 + k^2) / ((eta+1)^2 + k^2), per channel.
  // For eta 0.2 and k 3 this is 9.64 / 10.44, about 0.92.
  const int32_t eta = l.In("ior", 3), k = l.In("extinction", 3);
  const int32_t k2 = l.Mul(k, k);
  const int32_t em = l.Sub(eta, l.K(1.0f)), ep = l.Add(eta, l.K(1.0f));
  return l.Div(l.Add(l.Mul(em, em), k2), l.Add(l.Mul(ep, ep), k2));
}

// Builds the record of one node from its resolved category; w is the weight value, or -1 for
// categories outside kWeighted. Combinator branches recurse, so the depth count and the memo are
// left to the caller.
MtlxClosure Build(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& cat, bool btdf,
                  int32_t w) {
  const Lobe l{ctx, node, ctx->program};
  ProgramBuilder* b = ctx->program;
  MtlxClosure r;
  bool nf = false;
  const int32_t n = Mtlx_closure_normal(ctx, node, &nf);
  if (cat == "oren_nayar_diffuse_bsdf" || cat == "burley_diffuse_bsdf" || cat == "subsurface_bsdf" ||
      cat == "translucent_bsdf") {
    const int32_t c = l.In("color", 3);
    // A diffuse lobe blocks by its weight whatever its colour, so a black diffuse of weight 1
    // still hides a base below it.
    r.values[0] = w;
    r.values[1] = w;
    r.values[2] = l.Mul(c, w);
    r.values[15] = w;
    r.values[16] = l.Mul(n, w);
    r.base_normal_set = nf;
    if (cat == "oren_nayar_diffuse_bsdf" || cat == "burley_diffuse_bsdf") {
      const int32_t rough = l.In("roughness", 1);
      r.values[3] = l.Mul(rough, w);
      r.tracks[0] = UniformTrack_of(b, rough);
    } else {
      // Subsurface sums come on top of the diffuse ones set above, so the same weight is present
      // in both families.
      r.values[28] = w;
      r.values[29] = l.Mul(c, w);
      r.tracks[10] = UniformTrack_of(b, c);
      if (cat == "translucent_bsdf") Mtlx_add_note(ctx, "translucent_bsdf mapped to subsurface (diffuse transmission)");
    }
  } else if (cat == "conductor_bsdf") {
    const int32_t f0 = Conductor_f0(l);
    Metal_lobe(l, &r, w, f0, Mtlx_alpha_to_roughness(b, l.In("roughness", 2)), n, nf);
  } else if (cat == "dielectric_bsdf") {
    const int32_t rough = Mtlx_alpha_to_roughness(b, l.In("roughness", 2));
    const std::string mode = btdf ? "T" : Mtlx_input_string(ctx, node, "scatter_mode");
    const int32_t tint = l.In("tint", 3), ior = l.In("ior", 1);
    Mtlx_closure_add_dielectric(b, &r, w, tint, ior, rough, n, nf, Mode_reflects(mode), Mode_transmits(mode));
  } else if (cat == "generalized_schlick_bsdf") {
    const int32_t rough = Mtlx_alpha_to_roughness(b, l.In("roughness", 2));
    const std::string mode = Mtlx_input_string(ctx, node, "scatter_mode");
    const int32_t c0 = l.In("color0", 3);
    // Share of the weight that goes to metal, by the brightest channel of color0: 0.04 gives 0,
    // 0.25 gives 0.5, and 0.4 or more gives 1.
    const int32_t m = ProgramBuilder_clamp(
        b, l.Div(l.Sub(ProgramBuilder_max_component(b, c0), l.K(0.1f)), l.K(0.3f)), l.K(0.0f), l.K(1.0f));
    const int32_t wm = l.Mul(w, m), wd = l.Mul(w, l.Sub(l.K(1.0f), m));
    // Must stay ahead of Mtlx_closure_add_dielectric, which adds to albedo; in the other order
    // Metal_lobe would overwrite that contribution.
    if (Mode_reflects(mode) && !ProgramBuilder_is_const_value(b, wm, 0.0f)) Metal_lobe(l, &r, wm, c0, rough, n, nf);
    // Inverts f0 = ((ior-1)/(ior+1))^2: a luminance of 0.04 gives s = 0.2 and ior 1.2 / 0.8 = 1.5.
    // The cap at 0.95 keeps 1 - s above zero and the ior at about 78 at most.
    const int32_t s = ProgramBuilder_unary(
        b, OP_SQRT, ProgramBuilder_clamp(b, ProgramBuilder_luminance(b, c0), l.K(0.0f), l.K(0.95f)));
    const int32_t ior = l.Div(l.Add(l.K(1.0f), s), l.Sub(l.K(1.0f), s));
    const float white[3] = {1, 1, 1};
    Mtlx_closure_add_dielectric(b, &r, wd, ProgramBuilder_const(b, white, 3), ior, rough, n, nf, Mode_reflects(mode),
                                Mode_transmits(mode));
    Mtlx_add_note(ctx, "generalized_schlick_bsdf split into conductor/dielectric by color0 "
                       "(m = clamp((max(color0)-0.1)/0.3))");
  } else if (cat == "sheen_bsdf") {
    const int32_t c = l.In("color", 3), rough = l.In("roughness", 1);
    // Albedo is left unset, so sheen as the top of a layer does not dim the base.
    r.values[23] = w;
    r.values[24] = l.Mul(c, w);
    r.values[25] = l.Mul(rough, w);
    r.tracks[7] = UniformTrack_of(b, c);
    r.tracks[8] = UniformTrack_of(b, rough);
  } else if (cat == "thin_film_bsdf") {
    // Weight is a constant 1 and albedo stays unset, so a film on top passes the base through in
    // full. Thickness is stored times 0.001, 550 becoming 0.55, and its track is taken after that
    // scaling.
    r.values[30] = l.K(1.0f);
    r.values[31] = l.Mul(l.In("thickness", 1), l.K(0.001f));
    r.values[32] = l.In("ior", 1);
    r.tracks[11] = UniformTrack_of(b, r.values[31]);
    r.tracks[12] = UniformTrack_of(b, r.values[32]);
  } else if (cat == "chiang_hair_bsdf") {
    r.values[0] = l.K(1.0f);
    r.values[1] = l.K(1.0f);
    r.values[2] = l.In("tint_R", 3);
    Mtlx_add_note(ctx, "chiang_hair_bsdf approximated as diffuse tint_R");
  } else if (cat == "uniform_edf" || cat == "conical_edf" || cat == "measured_edf") {
    r.values[22] = l.In("color", 3);
  } else if (cat == "generalized_schlick_edf") {
    const MtlxClosure base = Mtlx_closure_input(ctx, node, "base");
    const int32_t c0 = l.In("color0", 3);
    // Only the emission of the base is carried on; without one, color0 itself becomes the
    // emission.
    r.values[22] = base.values[22] >= 0 ? l.Mul(base.values[22], c0) : c0;
  } else if (cat == "layer") {
    const MtlxClosure top = Mtlx_closure_input(ctx, node, "top");
    r = Mtlx_closure_layer(b, top, Mtlx_closure_input(ctx, node, "base"));
  } else if (cat == "mix") {
    const int32_t m = l.In("mix", 1);
    const MtlxClosure fg = Mtlx_closure_input(ctx, node, "fg");
    const MtlxClosure bg = Mtlx_closure_input(ctx, node, "bg");
    // A constant 0 or 1 hands one side on whole, so the other side adds no zero-weight sums and
    // cannot turn a uniform track into a varying one.
    if (ProgramBuilder_is_const_value(b, m, 1.0f)) {
      r = fg;
    } else if (ProgramBuilder_is_const_value(b, m, 0.0f)) {
      r = bg;
    } else {
      r = Mtlx_closure_add(b, Mtlx_closure_scale(b, fg, m), Mtlx_closure_scale(b, bg, l.Sub(l.K(1.0f), m)));
    }
  } else if (cat == "add") {
    const MtlxClosure in1 = Mtlx_closure_input(ctx, node, "in1");
    r = Mtlx_closure_add(b, in1, Mtlx_closure_input(ctx, node, "in2"));
    // Albedos of 0.7 and 0.7 would sum to 1.4; the cap keeps this a fraction before an outer mix
    // or layer scales it.
    if (r.values[0] >= 0) r.values[0] = ProgramBuilder_binary(b, OP_MIN, r.values[0], l.K(1.0f));
  } else if (cat == "multiply") {
    const brim::MtlxMaterialInput* in1 = Mtlx_find_input(node, "in1");
    const std::vector<brim::MtlxMaterialNode>& nodes = ctx->material->nodes;
    // The closure may sit on either input. in1 is taken when its source is shader-typed, otherwise
    // in2, and the remaining input is the factor.
    const bool first = in1 && in1->source >= 0 && in1->source < static_cast<int32_t>(nodes.size()) &&
                       brim::Mtlx_is_shader_type(nodes[in1->source].type);
    const MtlxClosure c = Mtlx_closure_input(ctx, node, first ? "in1" : "in2");
    // Zero requested channels keeps the factor's own width, by which Mtlx_closure_scale tells a
    // colour from a scalar.
    int32_t k = Mtlx_input_value(ctx, node, first ? "in2" : "in1", 0, ctx->uv);
    if (k < 0) k = l.K(1.0f);
    r = Mtlx_closure_scale(b, c, k);
  } else if (In_list(cat, kSurfaces, std::size(kSurfaces))) {
    Mtlx_add_note(ctx, "nested surface shader '" + node.name + "' ignored inside a BSDF graph");
  } else {
    ++ctx->outputs->unsupported_count;
    Mtlx_add_note(ctx, "unsupported closure '" + cat + "' (" + node.name + ") contributes nothing");
  }
  return r;
}

}  // namespace

// A value is an index into the program's instructions, and only a literal OP_CONST there counts as
// uniform. Narrow constants repeat their last channel, so a scalar 0.3 is tracked as (0.3, 0.3,
// 0.3).
UniformTrack UniformTrack_of(const ProgramBuilder* b, int32_t value) {
  UniformTrack t;
  if (value < 0) return t;
  const ProgramInstr& in = b->instrs[value];
  if (in.op != OP_CONST) {
    t.kind = 2;
    return t;
  }
  t.kind = 1;
  for (int32_t k = 0; k < 3; ++k) t.value[k] = in.params[std::min<int32_t>(k, in.channels - 1)];
  return t;
}

// Kind 0 is neutral and varying is final. Two constants within tolerance in all three channels
// keep the first one's value, not a mean.
UniformTrack UniformTrack_merge(const UniformTrack& a, const UniformTrack& x) {
  if (a.kind == 0) return x;
  if (x.kind == 0) return a;
  if (a.kind == 1 && x.kind == 1 && std::fabs(a.value[0] - x.value[0]) <= kTrackTolerance &&
      std::fabs(a.value[1] - x.value[1]) <= kTrackTolerance && std::fabs(a.value[2] - x.value[2]) <= kTrackTolerance)
    return a;
  UniformTrack v;
  v.kind = 2;
  return v;
}

int32_t Mtlx_closure_normal(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, bool* connected) {
  *connected = Mtlx_input_is_connected(node, "normal");
  // Only a connection counts here; a literal normal is ignored and yields the default direction.
  if (*connected) return ProgramBuilder_normalize(ctx->program, Mtlx_input_value(ctx, node, "normal", 3, ctx->uv));
  const float up[3] = {0, 0, 1};
  return ProgramBuilder_const(ctx->program, up, 3);
}

// For example, the pair (0.2, 0.3) averages to 0.25 and gives 0.5.
int32_t Mtlx_alpha_to_roughness(ProgramBuilder* b, int32_t a) {
  if (ProgramBuilder_channels(b, a) > 1)
    a = ProgramBuilder_mul(b, ProgramBuilder_add(b, ProgramBuilder_swizzle(b, a, "x"), ProgramBuilder_swizzle(b, a, "y")),
                           ProgramBuilder_scalar(b, 0.5f));
  return ProgramBuilder_unary(b, OP_SQRT, ProgramBuilder_binary(b, OP_MAX, a, ProgramBuilder_scalar(b, 0.0f)));
}

void Mtlx_closure_add_dielectric(ProgramBuilder* b, MtlxClosure* r, int32_t w, int32_t tint, int32_t ior,
                                 int32_t rough, int32_t normal, bool normal_set, bool reflect, bool transmit) {
  // Leaves before the tracks are touched, so a lobe that contributes nothing cannot make a uniform
  // roughness or ior look varying.
  if (ProgramBuilder_is_const_value(b, w, 0.0f)) return;
  int32_t* v = r->values;
  if (reflect) {
    const int32_t one = ProgramBuilder_scalar(b, 1.0f);
    // Reflectance at normal incidence: ior 1.5 gives q = 0.2 and f0 = 0.04. Only this energy,
    // times weight and tint luminance, goes into albedo, so an untinted lobe of weight 1 still
    // lets 0.96 through.
    const int32_t q = ProgramBuilder_div(b, ProgramBuilder_sub(b, ior, one), ProgramBuilder_add(b, ior, one));
    const int32_t f0 = ProgramBuilder_mul(b, q, q);
    const int32_t e = ProgramBuilder_mul(b, ProgramBuilder_mul(b, w, f0), ProgramBuilder_luminance(b, tint));
    v[8] = ProgramBuilder_add(b, v[8], w);
    v[9] = ProgramBuilder_add(b, v[9], ProgramBuilder_mul(b, w, rough));
    v[10] = ProgramBuilder_add(b, v[10], ProgramBuilder_mul(b, w, ior));
    v[11] = ProgramBuilder_add(b, v[11], ProgramBuilder_mul(b, normal, w));
    v[12] = ProgramBuilder_add(b, v[12], ProgramBuilder_mul(b, tint, w));
    v[13] = ProgramBuilder_add(b, v[13], e);
    v[14] = ProgramBuilder_add(b, v[14], ProgramBuilder_mul(b, e, rough));
    v[0] = ProgramBuilder_add(b, v[0], e);
    r->dielectric_normal_set = r->dielectric_normal_set || normal_set;
    r->tracks[1] = UniformTrack_merge(r->tracks[1], UniformTrack_of(b, rough));
    r->tracks[2] = UniformTrack_merge(r->tracks[2], UniformTrack_of(b, ior));
    r->tracks[3] = UniformTrack_merge(r->tracks[3], UniformTrack_of(b, tint));
  }
  if (transmit) {
    v[26] = ProgramBuilder_add(b, v[26], w);
    v[27] = ProgramBuilder_add(b, v[27], ProgramBuilder_mul(b, tint, w));
    r->base_normal_set = r->base_normal_set || normal_set;
    r->tracks[9] = UniformTrack_merge(r->tracks[9], UniformTrack_of(b, tint));
  }
}

MtlxClosure Mtlx_closure_add(ProgramBuilder* b, const MtlxClosure& a, const MtlxClosure& x) {
  MtlxClosure r = a;
  for (const int32_t* group : {kScalarOrder, kColourOrder, kDirectionOrder}) {
    // The arrays have decayed to pointers in the loop's list, so the length is recovered by
    // comparing addresses. A new table needs a case here.
    const size_t n = group == kScalarOrder ? std::size(kScalarOrder)
                     : group == kColourOrder ? std::size(kColourOrder)
                                             : std::size(kDirectionOrder);
    for (size_t i = 0; i < n; ++i) r.values[group[i]] = ProgramBuilder_add(b, r.values[group[i]], x.values[group[i]]);
  }
  r.base_normal_set = a.base_normal_set || x.base_normal_set;
  r.dielectric_normal_set = a.dielectric_normal_set || x.dielectric_normal_set;
  r.coat_normal_set = a.coat_normal_set || x.coat_normal_set;
  for (int32_t t = 0; t < kMtlxClosureTracks; ++t) r.tracks[t] = UniformTrack_merge(a.tracks[t], x.tracks[t]);
  return r;
}

// A scalar changes weights and sums alike, so the means and tracks stay the same. A colour leaves
// the weights alone, because scaling them too would cancel part of the tint: factor (1, 0.5, 0) on
// a colour sum of 0.8 grey with weight 1 gives a mean of (0.8, 0.4, 0).
MtlxClosure Mtlx_closure_scale(ProgramBuilder* b, const MtlxClosure& a, int32_t k) {
  if (k < 0 || ProgramBuilder_is_const_value(b, k, 1.0f)) return a;
  MtlxClosure r = a;
  const bool colour = ProgramBuilder_channels(b, k) > 1;
  const int32_t ks = colour ? ProgramBuilder_luminance(b, k) : k;
  auto scale = [&](int32_t i, int32_t by) {
    if (r.values[i] >= 0) r.values[i] = ProgramBuilder_mul(b, r.values[i], by);
  };
  if (colour) {
    for (int32_t i : kEnergyValues) scale(i, ks);
  } else {
    for (int32_t i : kScalarOrder) scale(i, k);
  }
  for (int32_t i : kColourOrder) scale(i, k);
  if (!colour) {
    for (int32_t i : kDirectionOrder) scale(i, k);
    return r;
  }
  const ProgramInstr& kin = b->instrs[k];
  for (int32_t t : kColourTracks) {
    if (r.tracks[t].kind != 1) continue;
    // A constant factor keeps the track uniform with the tinted value; a computed one makes it
    // varying.
    if (kin.op == OP_CONST) {
      for (int32_t c = 0; c < 3; ++c) r.tracks[t].value[c] *= kin.params[std::min<int32_t>(c, kin.channels - 1)];
    } else {
      r.tracks[t].kind = 2;
    }
  }
  return r;
}

MtlxClosure Mtlx_closure_to_coat(ProgramBuilder* b, const MtlxClosure& a) {
  MtlxClosure r = a;
  int32_t* v = r.values;
  // Relies on indices 8-12 and 17-21 listing weight, roughness, ior, normal and colour in the same
  // order.
  for (int32_t i = 0; i < 5; ++i) v[17 + i] = ProgramBuilder_add(b, v[17 + i], v[8 + i]);
  r.coat_normal_set = r.coat_normal_set || r.dielectric_normal_set;
  // Takes the moved lobe's energy back out of albedo, so Mtlx_closure_layer does not dim the base
  // by it. It reads v[13], so it has to come before the loop that clears 8-14.
  if (v[0] >= 0 && v[13] >= 0)
    v[0] = ProgramBuilder_binary(b, OP_MAX, ProgramBuilder_sub(b, v[0], v[13]), ProgramBuilder_scalar(b, 0.0f));
  r.tracks[4] = UniformTrack_merge(r.tracks[4], r.tracks[1]);
  r.tracks[5] = UniformTrack_merge(r.tracks[5], r.tracks[2]);
  r.tracks[6] = UniformTrack_merge(r.tracks[6], r.tracks[3]);
  for (int32_t i = 8; i <= 14; ++i) v[i] = -1;
  r.dielectric_normal_set = false;
  r.tracks[1] = r.tracks[2] = r.tracks[3] = UniformTrack{};
  return r;
}

// With ior 1.5 over a diffuse of weight 1, the top becomes coat, its albedo falls from 0.04 to 0
// and the base stays whole. Over a base without albedo the top remains the dielectric lobe and the
// base is scaled by 0.96.
MtlxClosure Mtlx_closure_layer(ProgramBuilder* b, const MtlxClosure& top, const MtlxClosure& base) {
  const bool coat = base.values[0] >= 0 && !ProgramBuilder_is_const_value(b, base.values[0], 0.0f);
  MtlxClosure t = coat ? Mtlx_closure_to_coat(b, top) : top;
  // The top's own transmission sums are dropped, since the base is what shows through it.
  t.values[26] = t.values[27] = -1;
  const int32_t through =
      t.values[0] >= 0 ? ProgramBuilder_clamp(b, ProgramBuilder_sub(b, ProgramBuilder_scalar(b, 1.0f), t.values[0]),
                                              ProgramBuilder_scalar(b, 0.0f), ProgramBuilder_scalar(b, 1.0f))
                       : ProgramBuilder_scalar(b, 1.0f);
  return Mtlx_closure_add(b, t, Mtlx_closure_scale(b, base, through));
}

MtlxClosure Mtlx_closure_input(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name) {
  const brim::MtlxMaterialInput* in = Mtlx_find_input(node, name);
  if (!in || in->source < 0) return MtlxClosure{};
  return Mtlx_translate_closure(ctx, in->source, in->source_output);
}

MtlxClosure Mtlx_translate_closure(MtlxTranslateContext* ctx, int32_t node, const std::string& output) {
  if (!ctx->material || node < 0 || node >= static_cast<int32_t>(ctx->material->nodes.size())) return MtlxClosure{};
  const std::string key = std::to_string(node) + "|" + output;
  if (auto it = ctx->closure_memo.find(key); it != ctx->closure_memo.end()) return it->second;
  // The memo is filled only after a node is built, so this limit is what ends a cycle. The cut
  // result is not stored, and a shorter path to the same node can still build it.
  if (++ctx->closure_depth > kMtlxMaxClosureDepth) {
    --ctx->closure_depth;
    return MtlxClosure{};
  }
  const brim::MtlxMaterialNode& n = ctx->material->nodes[node];
  std::string cat = n.category;
  bool aliased = false;
  for (const Alias& a : kAliases)
    if (cat == a.from) {
      cat = a.to;
      aliased = true;
      break;
    }
  const bool btdf = n.category == "dielectric_btdf";
  int32_t w = -1;
  if (In_list(cat, kWeighted, std::size(kWeighted))) {
    w = Mtlx_input_value(ctx, n, "weight", 1, ctx->uv);
    // Stored as empty without calling Build, so the lobe's other inputs add no instructions and no
    // notes.
    if (ProgramBuilder_is_const_value(ctx->program, w, 0.0f)) {
      --ctx->closure_depth;
      return ctx->closure_memo.emplace(key, MtlxClosure{}).first->second;
    }
  }
  MtlxClosure r = Build(ctx, n, cat, btdf, w);
  // Older nodes can carry their own base input, so the lobe just built is treated as the top of a
  // layer over it.
  if (aliased && Mtlx_input_is_connected(n, "base"))
    r = Mtlx_closure_layer(ctx->program, r, Mtlx_closure_input(ctx, n, "base"));
  --ctx->closure_depth;
  // Assignment rather than emplace matters in a cycle: a nested visit may have stored this key
  // already, and the outermost result replaces it.
  ctx->closure_memo[key] = r;
  return r;
}

}  // namespace brim_mtlx
