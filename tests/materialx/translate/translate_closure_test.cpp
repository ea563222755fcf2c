// BSDF graphs flattened into the output slots, against the weighted means
// worked by hand from each lobe's weights, Fresnel energies and colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "materialx/translate/translate.h"
#include "translate/translate_test_util.h"

using namespace brim_mtlx;

using Fixture = brim_test::TranslateFixture;
using brim_test::Lit;

namespace {

int32_t Bsdf(Fixture* f, const std::string& name, const char* category, const std::vector<Lit>& inputs) {
  const int32_t k = f->Node(name, category, "BSDF");
  f->Inputs(k, inputs);
  return k;
}

// A surface node over the closure; translates the material.
void Surface_over(Fixture* f, int32_t bsdf) {
  const int32_t s = f->Node("surf", "surface", "surfaceshader");
  f->Link(s, "bsdf", "BSDF", bsdf);
  f->m.surface = s;
  Mtlx_translate_surface(&f->ctx);
}

float Slot(Fixture* f, int32_t slot, int32_t channel = 0) {
  return f->At(f->o.slots[slot].value, 0.3f, 0.6f)[channel];
}

float Value(Fixture* f, const MtlxClosure& c, int32_t i, int32_t channel = 0) {
  return f->At(c.values[i], 0.3f, 0.6f)[channel];
}

const std::vector<Lit> kDielectric = {{"weight", "float", "1"},
                                      {"ior", "float", "1.5"},
                                      {"tint", "color3", "1, 1, 1"},
                                      {"roughness", "vector2", "0.04, 0.04"},
                                      {"scatter_mode", "string", "R"}};

}  // namespace

TEST(MtlxClosure, LoneDielectric) {
  // F0 = (0.5 / 2.5)^2 = 0.04 and r = sqrt(0.04) = 0.2.
  Fixture f;
  Surface_over(&f, Bsdf(&f, "d", "dielectric_bsdf", kDielectric));
  EXPECT_FLOAT_EQ(Slot(&f, 4), 1.0f);
  EXPECT_EQ(f.b.instrs[f.o.slots[8].value].op, OP_CONST);  // from the uniform track
  EXPECT_FLOAT_EQ(Slot(&f, 8), 1.5f);
  EXPECT_FLOAT_EQ(Slot(&f, 5, 2), 1.0f);
  EXPECT_NEAR(Slot(&f, 6), (0.04 * 0.2 + 0.004) / (0.04 + 0.004), 1e-6);
  EXPECT_NEAR(Slot(&f, 6), 0.2727, 1e-4);
  for (int32_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(Slot(&f, 1, c), 1.0f);
  EXPECT_EQ(f.o.model, "BSDF graph");
  EXPECT_EQ(f.o.unsupported_count, 0);
}

TEST(MtlxClosure, ScatterModes) {
  struct Case {
    const char* mode;
    bool reflects, transmits;
  } cases[] = {{"RT", true, true}, {"T", false, true}, {"", true, false}, {"R", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Fixture f;
    std::vector<Lit> in = kDielectric;
    in.back().value = c.mode;
    Surface_over(&f, Bsdf(&f, "d", "dielectric_bsdf", in));
    EXPECT_FLOAT_EQ(Slot(&f, 4), c.reflects ? 1.0f : 0.0f);
    if (c.transmits) {
      EXPECT_FLOAT_EQ(Slot(&f, 9), 1.0f);
      EXPECT_TRUE(f.o.slots[9].set);
    } else {
      EXPECT_EQ(f.o.slots[9].value, -1);
    }
  }
  // the transmission-only old name
  Fixture f;
  Surface_over(&f, Bsdf(&f, "d", "dielectric_btdf", {{"weight", "float", "1"}, {"ior", "float", "1.5"}}));
  EXPECT_FLOAT_EQ(Slot(&f, 9), 1.0f);
  EXPECT_FLOAT_EQ(Slot(&f, 4), 0.0f);
}

TEST(MtlxClosure, LayerDielectricOverDiffuse) {
  Fixture f;
  const int32_t top = Bsdf(&f, "d", "dielectric_bsdf", kDielectric);
  const int32_t base = Bsdf(&f, "o", "oren_nayar_diffuse_bsdf", {{"weight", "float", "1"}, {"color", "color3", "0.5, 0.2, 0.1"}});
  const int32_t layer = f.Node("l", "layer", "BSDF");
  f.Link(layer, "top", "BSDF", top);
  f.Link(layer, "base", "BSDF", base);
  Surface_over(&f, layer);
  EXPECT_FLOAT_EQ(Slot(&f, 21), 1.0f);
  EXPECT_FLOAT_EQ(Slot(&f, 25), 1.5f);
  EXPECT_NEAR(Slot(&f, 23), 0.2f, 1e-6f);
  EXPECT_FLOAT_EQ(Slot(&f, 4), 0.0f);
  EXPECT_NEAR(Slot(&f, 1, 0), 0.5f, 1e-6f);  // the base keeps its full weight
  EXPECT_NEAR(Slot(&f, 1, 1), 0.2f, 1e-6f);
  EXPECT_NEAR(Slot(&f, 1, 2), 0.1f, 1e-6f);
  // over an empty base the top stays a specular lobe
  Fixture g;
  const int32_t top2 = Bsdf(&g, "d", "dielectric_bsdf", kDielectric);
  const int32_t layer2 = g.Node("l", "layer", "BSDF");
  g.Link(layer2, "top", "BSDF", top2);
  Surface_over(&g, layer2);
  EXPECT_FLOAT_EQ(Slot(&g, 4), 1.0f);
  EXPECT_EQ(g.o.slots[21].value, -1);
}

TEST(MtlxClosure, MixMultiplyAdd) {
  // mix 0.25 of a conductor with F0 = ((2-1)^2 + 1) / ((2+1)^2 + 1) = 0.2 and a grey diffuse
  Fixture f;
  const int32_t metal = Bsdf(&f, "m", "conductor_bsdf", {{"weight", "float", "1"}, {"ior", "color3", "2, 2, 2"}, {"extinction", "color3", "1, 1, 1"}});
  const int32_t diffuse = Bsdf(&f, "o", "oren_nayar_diffuse_bsdf", {{"weight", "float", "1"}, {"color", "color3", "0.5, 0.5, 0.5"}});
  const int32_t mix = f.Node("x", "mix", "BSDF");
  f.Link(mix, "fg", "BSDF", metal);
  f.Link(mix, "bg", "BSDF", diffuse);
  f.Input(mix, "mix", "float", "0.25");
  Surface_over(&f, mix);
  EXPECT_NEAR(Slot(&f, 2), 0.25f, 1e-6f);
  EXPECT_NEAR(Slot(&f, 1), 0.25f * 0.2f + 0.75f * 0.5f, 1e-6f);
  EXPECT_NEAR(Slot(&f, 4), 0.25f, 1e-6f);

  // multiply by red: colours tinted, weights kept, energies times 0.2126
  Fixture g;
  const int32_t d = Bsdf(&g, "o", "oren_nayar_diffuse_bsdf", {{"weight", "float", "1"}, {"color", "color3", "0.5, 0.5, 0.5"}});
  const int32_t mul = g.Node("mul", "multiply", "BSDF");
  g.Link(mul, "in1", "BSDF", d);
  g.Input(mul, "in2", "color3", "1, 0, 0");
  const MtlxClosure c = Mtlx_translate_closure(&g.ctx, mul, "");
  EXPECT_NEAR(Value(&g, c, 0), 0.2126f, 1e-6f);
  EXPECT_FLOAT_EQ(Value(&g, c, 1), 1.0f);
  EXPECT_FLOAT_EQ(Value(&g, c, 2, 0), 0.5f);
  EXPECT_FLOAT_EQ(Value(&g, c, 2, 1), 0.0f);

  // two diffuse lobes of weight 0.8: albedo 1, colour their weighted mean
  Fixture h;
  const int32_t a = Bsdf(&h, "a", "oren_nayar_diffuse_bsdf", {{"weight", "float", "0.8"}, {"color", "color3", "1, 0, 0"}});
  const int32_t b = Bsdf(&h, "b", "oren_nayar_diffuse_bsdf", {{"weight", "float", "0.8"}, {"color", "color3", "0, 0, 1"}});
  const int32_t add = h.Node("add", "add", "BSDF");
  h.Link(add, "in1", "BSDF", a);
  h.Link(add, "in2", "BSDF", b);
  EXPECT_FLOAT_EQ(Value(&h, Mtlx_translate_closure(&h.ctx, add, ""), 0), 1.0f);
  Surface_over(&h, add);
  EXPECT_NEAR(Slot(&h, 1, 0), 0.5f, 1e-6f);
  EXPECT_NEAR(Slot(&h, 1, 1), 0.0f, 1e-6f);
  EXPECT_NEAR(Slot(&h, 1, 2), 0.5f, 1e-6f);
}

TEST(MtlxClosure, DiffuseRoughnessUniformOrMean) {
  struct Case {
    const char* r1;
    const char* r2;
    float expect;
    int32_t track_kind;
  } cases[] = {{"0.5", "0.5", 0.5f, 1}, {"0.5", "0.7", 0.6f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r2);
    Fixture f;
    const int32_t a = Bsdf(&f, "a", "oren_nayar_diffuse_bsdf", {{"weight", "float", "1"}, {"roughness", "float", c.r1}});
    const int32_t b = Bsdf(&f, "b", "oren_nayar_diffuse_bsdf", {{"weight", "float", "1"}, {"roughness", "float", c.r2}});
    const int32_t add = f.Node("add", "add", "BSDF");
    f.Link(add, "in1", "BSDF", a);
    f.Link(add, "in2", "BSDF", b);
    EXPECT_EQ(Mtlx_translate_closure(&f.ctx, add, "").tracks[0].kind, c.track_kind);
    Surface_over(&f, add);
    EXPECT_NEAR(Slot(&f, 3), c.expect, 1e-6f);
  }
}

TEST(MtlxClosure, WeightsNamesAndGuards) {
  // a constant zero weight adds nothing, and the empty result is remembered
  Fixture f;
  const int32_t zero = Bsdf(&f, "z", "oren_nayar_diffuse_bsdf", {{"weight", "float", "0"}});
  const MtlxClosure c = Mtlx_translate_closure(&f.ctx, zero, "");
  for (int32_t v : c.values) EXPECT_EQ(v, -1);
  EXPECT_EQ(f.ctx.closure_memo.count(std::to_string(zero) + "|"), 1u);
  // a weight read from a pattern contributes
  const int32_t ramp = f.Node("ramp", "ramplr", "float");
  f.Input(ramp, "valuel", "float", "0.5");
  f.Input(ramp, "valuer", "float", "1");
  const int32_t tex = f.Node("t", "oren_nayar_diffuse_bsdf", "BSDF");
  f.Link(tex, "weight", "float", ramp);
  EXPECT_GE(Mtlx_translate_closure(&f.ctx, tex, "").values[1], 0);

  // an old name with a connected base is layered over it
  Fixture g;
  const int32_t under = Bsdf(&g, "u", "oren_nayar_diffuse_bsdf", {{"weight", "float", "1"}, {"color", "color3", "0, 0, 1"}});
  const int32_t old = Bsdf(&g, "old", "diffuse_brdf", {{"weight", "float", "1"}, {"color", "color3", "1, 0, 0"}});
  g.Link(old, "base", "BSDF", under);
  Surface_over(&g, old);
  EXPECT_NEAR(Slot(&g, 1, 0), 1.0f, 1e-6f);  // the top's albedo 1 hides the base
  EXPECT_NEAR(Slot(&g, 1, 2), 0.0f, 1e-6f);

  // an unsupported closure notes and counts; a nested surface shader only notes
  Fixture h;
  const int32_t odd = Bsdf(&h, "odd", "mystery_bsdf", {});
  const int32_t nested = h.Node("inner", "standard_surface", "surfaceshader");
  const int32_t add = h.Node("add", "add", "BSDF");
  h.Link(add, "in1", "BSDF", odd);
  h.Link(add, "in2", "surfaceshader", nested);
  Surface_over(&h, add);
  EXPECT_EQ(h.o.unsupported_count, 1);
  EXPECT_EQ(h.o.notes, (std::vector<std::string>{"unsupported closure 'mystery_bsdf' (odd) contributes nothing",
                                                 "nested surface shader 'inner' ignored inside a BSDF graph"}));
  // as for no closure at all: a white base colour and no specular weight
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    EXPECT_EQ(h.o.slots[s].set, s == 1 || s == 4) << MtlxOutput_name(s);
  }

  // a cyclic closure graph stops at the nesting limit
  Fixture k;
  const int32_t d = Bsdf(&k, "d", "oren_nayar_diffuse_bsdf", {{"weight", "float", "0.5"}});
  const int32_t a = k.Node("A", "add", "BSDF");
  const int32_t b = k.Node("B", "add", "BSDF");
  k.Link(a, "in1", "BSDF", b);
  k.Link(a, "in2", "BSDF", d);
  k.Link(b, "in1", "BSDF", a);
  k.Link(b, "in2", "BSDF", d);
  const MtlxClosure cyc = Mtlx_translate_closure(&k.ctx, a, "");
  EXPECT_EQ(k.ctx.closure_depth, 0);
  EXPECT_FLOAT_EQ(Value(&k, cyc, 0), 1.0f);  // 200 diffuse halves, albedo capped at 1
}

TEST(MtlxClosure, SchlickThinFilmEmissionAndMemo) {
  // color0 white: all metal (m = clamp((1 - 0.1) / 0.3) = 1)
  Fixture f;
  Surface_over(&f, Bsdf(&f, "g", "generalized_schlick_bsdf", {{"weight", "float", "1"}, {"color0", "color3", "1, 1, 1"}}));
  EXPECT_FLOAT_EQ(Slot(&f, 2), 1.0f);
  EXPECT_EQ(f.o.notes.back(),
            "generalized_schlick_bsdf split into conductor/dielectric by color0 (m = clamp((max(color0)-0.1)/0.3))");
  // color0 0.04: all dielectric, ior (1 + 0.2) / (1 - 0.2) = 1.5
  Fixture g;
  Surface_over(&g, Bsdf(&g, "g", "generalized_schlick_bsdf", {{"weight", "float", "1"}, {"color0", "color3", "0.04, 0.04, 0.04"}}));
  EXPECT_FLOAT_EQ(Slot(&g, 2), 0.0f);
  EXPECT_NEAR(Slot(&g, 8), 1.5f, 1e-5f);

  // thin film: weight 1, 500 nm as 0.5 um, its ior
  Fixture t;
  Surface_over(&t, Bsdf(&t, "tf", "thin_film_bsdf", {{"thickness", "float", "500"}, {"ior", "float", "1.3"}}));
  EXPECT_FLOAT_EQ(Slot(&t, 32), 1.0f);
  EXPECT_FLOAT_EQ(Slot(&t, 33), 0.5f);
  EXPECT_FLOAT_EQ(Slot(&t, 34), 1.3f);

  // the surface node's edf adds its emission
  Fixture e;
  const int32_t edf = e.Node("light", "uniform_edf", "EDF");
  e.Input(edf, "color", "color3", "2, 1, 0.5");
  const int32_t s = e.Node("surf", "surface", "surfaceshader");
  e.Link(s, "edf", "EDF", edf);
  e.m.surface = s;
  Mtlx_translate_surface(&e.ctx);
  EXPECT_FLOAT_EQ(Slot(&e, 31, 0), 2.0f);
  EXPECT_FLOAT_EQ(Slot(&e, 31, 2), 0.5f);
  EXPECT_FLOAT_EQ(Slot(&e, 30), 1000.0f);

  // one node under two inputs is translated once: an unsupported one counts once
  Fixture m;
  const int32_t odd = Bsdf(&m, "odd", "mystery_bsdf", {});
  const int32_t add = m.Node("add", "add", "BSDF");
  m.Link(add, "in1", "BSDF", odd);
  m.Link(add, "in2", "BSDF", odd);
  Surface_over(&m, add);
  EXPECT_EQ(m.o.unsupported_count, 1);
}
