// The shading-model maps through the translation entry, slot values read
// at a point and compared with the models' conversions worked by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "materialx/translate/translate.h"
#include "translate/translate_test_util.h"

using namespace brim_mtlx;

using Fixture = brim_test::TranslateFixture;
using brim_test::Lit;

namespace {

// Translates a material whose surface shader has these literals.
int32_t Surface(Fixture* f, const char* category, const std::vector<Lit>& inputs) {
  // The node has to be registered as m.surface, because Mtlx_translate_surface takes no node
  // argument. The returned index lets a test link further nodes to the shader afterwards.
  const int32_t k = f->Node("shader", category, "surfaceshader");
  f->Inputs(k, inputs);
  f->m.surface = k;
  return k;
}

float Slot(Fixture* f, int32_t slot, int32_t channel = 0) {
  // Meant for slots that hold an instruction. Tests that expect an unwritten slot compare its
  // value with -1 instead of evaluating it.
  return f->At(f->o.slots[slot].value, 0.25f, 0.75f)[channel];
}

bool Has_note(const Fixture& f, const std::string& text) {
  // Compares the whole text, so the numbers formatted into a note are checked as well.
  for (const std::string& n : f.o.notes)
    if (n == text) return true;
  return false;
}

int32_t File_input(Fixture* f, int32_t k, const char* path) {
  // Sets file as well as value, both to the same path, and returns k so that the call can wrap
  // f.Node directly.
  brim::MtlxMaterialInput in;
  in.name = "file";
  in.type = "filename";
  in.value = path;
  in.file = path;
  f->m.nodes[k].inputs.push_back(in);
  return k;
}

}  // namespace

TEST(MtlxModelMaps, StandardSurfaceDispersion) {
  // A null note means that no note about the dispersion may appear at all.
  struct Case {
    const char* d;
    float abbe;
    const char* note;
  } cases[] = {
      {"0.5", 40.0f, "transmission_dispersion 0.500000 read as a dispersion amount (Abbe 40)"},
      {"0.1", 100.0f, "transmission_dispersion 0.100000 read as a dispersion amount (Abbe 100)"},
      {"2", 20.0f, "transmission_dispersion 1.000000 read as a dispersion amount (Abbe 20)"},
      {"30", 30.0f, nullptr},
  };
  // The expected numbers fit 20 / amount, held to at most 100: 20 / 0.5 = 40, while 20 / 0.1 = 200
  // becomes 100. An amount of 2 is first limited to 1, which gives 20 and explains the 1.000000 in
  // its note. The literal 30 is taken as an Abbe number already and passes through unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    Fixture f;
    Surface(&f, "standard_surface", {{"transmission", "float", "1"}, {"transmission_dispersion", "float", c.d}});
    Mtlx_translate_surface(&f.ctx);
    EXPECT_EQ(Slot(&f, 14), 1.0f);
    EXPECT_TRUE(f.o.slots[14].set);
    EXPECT_FLOAT_EQ(Slot(&f, 15), c.abbe);
    size_t dispersion_notes = 0;
    // rfind with position 0 matches only at the start of the text. Counting by prefix also catches
    // a second note with other numbers, which Has_note alone would miss.
    for (const std::string& n : f.o.notes) dispersion_notes += n.rfind("transmission_dispersion", 0) == 0;
    EXPECT_EQ(dispersion_notes, c.note ? 1u : 0u);
    if (c.note) {
      EXPECT_TRUE(Has_note(f, c.note));
    }
  }
  Fixture f;
  const int32_t k = Surface(&f, "standard_surface", {{"transmission", "float", "1"}});
  // A ramp varies over the surface, so there is no single amount to convert. Both dispersion slots
  // then stay unwritten, even though the transmission is 1.
  const int32_t ramp = f.Node("r", "ramplr", "float");
  f.Input(ramp, "valuer", "float", "1");
  f.Link(k, "transmission_dispersion", "float", ramp);
  Mtlx_translate_surface(&f.ctx);
  EXPECT_EQ(f.o.slots[14].value, -1);
  EXPECT_EQ(f.o.slots[15].value, -1);
}

TEST(MtlxModelMaps, StandardSurfaceConversions) {
  // One literal setup, the slot it should reach, and the value expected in that slot's first
  // channel.
  struct Case {
    const char* label;
    std::vector<Lit> inputs;
    int32_t slot;
    float expect;
  } cases[] = {
      {"metal without specular", {{"metalness", "float", "1"}, {"specular", "float", "0"}}, 4, 1.0f},
      {"dielectric specular", {{"metalness", "float", "0"}, {"specular", "float", "0.4"}}, 4, 0.4f},
      {"opacity mean", {{"opacity", "color3", "1, 0.5, 0"}}, 35, 0.5f},
      {"emission to luminance", {{"emission", "float", "0.5"}}, 30, 500.0f},
      {"thin film weight", {{"thin_film_thickness", "float", "500"}}, 32, 1.0f},
      {"thin film micrometres", {{"thin_film_thickness", "float", "500"}}, 33, 0.5f},
  };
  // Worked by hand: the opacity is the mean (1 + 0.5 + 0) / 3 = 0.5, an emission of 0.5 times 1000
  // gives 500, and a film thickness of 500 divided by 1000 gives 0.5. With metalness 1 the
  // specular weight is 1 although specular is 0, whereas the dielectric keeps its own 0.4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    Surface(&f, "standard_surface", c.inputs);
    Mtlx_translate_surface(&f.ctx);
    EXPECT_NEAR(Slot(&f, c.slot), c.expect, 1e-5f);
  }
  // The thin film's 0.5 um equals the slot default and loses its flag; the weight keeps it.
  Fixture f;
  Surface(&f, "standard_surface", {{"thin_film_thickness", "float", "500"}});
  Mtlx_translate_surface(&f.ctx);
  EXPECT_TRUE(f.o.slots[32].set);
  EXPECT_FALSE(f.o.slots[33].set);
  EXPECT_EQ(f.o.alpha_mode, 0);  // opacity 1 equals the default
}

TEST(MtlxModelMaps, GltfAlphaEmissionDispersion) {
  // opacity tells whether slot 35 is written for this mode.
  struct Case {
    const char* mode;
    int32_t expect_mode;
    bool opacity;
  } cases[] = {{"1", 1, true}, {"0", 0, false}, {"2", 2, true}, {"1.9", 1, true}, {"3e38", INT32_MAX, true},
               {"-3e38", INT32_MIN, true}};
  // The mode arrives as text and is read as a number before it becomes an integer. 1.9 truncates
  // to 1, and ±3e38 stops at the int32 limits, since casting an out-of-range float to an integer
  // is undefined in C++.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Fixture f;
    Surface(&f, "gltf_pbr", {{"alpha_mode", "integer", c.mode}, {"alpha_cutoff", "float", "0.3"}, {"alpha", "float", "0.7"}});
    Mtlx_translate_surface(&f.ctx);
    EXPECT_EQ(f.o.alpha_mode, c.expect_mode);
    // The cutoff is stored for every mode in the table, including 0, where the opacity itself is
    // dropped.
    EXPECT_FLOAT_EQ(f.o.alpha_cutoff, 0.3f);
    if (c.opacity) {
      EXPECT_FLOAT_EQ(Slot(&f, 35), 0.7f);
    } else {
      // Mode 0 ignores the alpha of 0.7, and the slot is left unwritten instead of receiving a
      // constant 1.
      EXPECT_EQ(f.o.slots[35].value, -1);
    }
  }
  Fixture f;
  Surface(&f, "gltf_pbr", {{"emissive", "color3", "1, 1, 1"}, {"emissive_strength", "float", "0"}, {"dispersion", "float", "0.5"}});
  Mtlx_translate_surface(&f.ctx);
  // A strength of 0 removes the emission altogether: the colour slot stays unwritten although
  // emissive is white.
  EXPECT_EQ(f.o.slots[31].value, -1);
  // The same conversion as for standard_surface: 20 / 0.5 = 40.
  EXPECT_FLOAT_EQ(Slot(&f, 15), 40.0f);
  Fixture g;
  Surface(&g, "gltf_pbr", {{"emissive", "color3", "1, 0.5, 0"}, {"emissive_strength", "float", "2"}});
  Mtlx_translate_surface(&g.ctx);
  // The strength is folded into the colour, 0.5 * 2 = 1 in green, so the luminance in slot 30 is
  // 1000 and not 2000.
  EXPECT_FLOAT_EQ(Slot(&g, 31, 1), 1.0f);
  EXPECT_FLOAT_EQ(Slot(&g, 30), 1000.0f);
  EXPECT_FLOAT_EQ(Slot(&g, 25), 1.5f);
}

TEST(MtlxModelMaps, UsdPreviewSpecularWorkflow) {
  // The expected values belong to slots 2, 5, 4 and 1 in that order. Only the first channel is
  // read, which is enough because the colours are grey.
  struct Case {
    const char* specular;
    float metal, specular_color, specular_weight, base;
  } cases[] = {{"0.04, 0.04, 0.04", 0.0f, 1.0f, 1.0f, 0.2f}, {"0.5, 0.5, 0.5", 1.0f, 1.0f, 1.0f, 0.5f},
               {"0.02, 0.02, 0.02", 0.0f, 1.0f, 0.5f, 0.2f}};
  // At a specular colour of 0.04 the surface is a dielectric with full specular weight and keeps
  // its diffuse 0.2 as base. A darker 0.02 halves the weight, 0.02 / 0.04 = 0.5. A bright 0.5
  // turns it into a metal, and the base then comes from the specular colour, not from the diffuse
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specular);
    Fixture f;
    Surface(&f, "UsdPreviewSurface",
            {{"useSpecularWorkflow", "integer", "1"}, {"specularColor", "color3", c.specular}, {"diffuseColor", "color3", "0.2, 0.2, 0.2"}});
    Mtlx_translate_surface(&f.ctx);
    EXPECT_NEAR(Slot(&f, 2), c.metal, 1e-6f);
    EXPECT_NEAR(Slot(&f, 5), c.specular_color, 1e-6f);
    EXPECT_NEAR(Slot(&f, 4), c.specular_weight, 1e-6f);
    EXPECT_NEAR(Slot(&f, 1), c.base, 1e-6f);
  }
  Fixture f;
  // A threshold above 0 selects the cutout mode 1 and becomes the cutoff. The same opacity without
  // a threshold selects mode 2 further down.
  Surface(&f, "UsdPreviewSurface", {{"opacityThreshold", "float", "0.5"}, {"opacity", "float", "0.5"}});
  Mtlx_translate_surface(&f.ctx);
  EXPECT_EQ(f.o.alpha_mode, 1);
  EXPECT_FLOAT_EQ(f.o.alpha_cutoff, 0.5f);
  Fixture g;
  Surface(&g, "UsdPreviewSurface", {{"opacity", "float", "0.5"}});
  Mtlx_translate_surface(&g.ctx);
  EXPECT_EQ(g.o.alpha_mode, 2);
}

TEST(MtlxModelMaps, UsdPreviewNormalDecode) {
  // decoded tells whether the texture's scale and bias are recognised as the usual normal-map
  // decode.
  struct Case {
    const char* scale;
    const char* bias;
    bool decoded;
  } cases[] = {{"2, 2, 2, 2", "-1, -1, -1, -1", true}, {"2, 2, 1, 1", "-1, -1, -1, -1", false},
               {"1, 1, 1, 1", "0, 0, 0, 0", false}};
  // Scale 2 with bias -1 maps a texel from [0, 1] to [-1, 1], which is what OP_NORMAL_MAP does by
  // itself, so the pair must be dropped or the decode would run twice. In the second row z has
  // scale 1, so the pattern does not match and the scaled value is only normalised.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    Fixture f;
    const int32_t s = Surface(&f, "UsdPreviewSurface", {});
    // The path does not exist, so the test looks at the instructions and never at a sampled
    // colour.
    const int32_t t = File_input(&f, f.Node("nrm", "UsdUVTexture", "color3"), "/nonexistent/n.png");
    f.Input(t, "scale", "vector4", c.scale);
    f.Input(t, "bias", "vector4", c.bias);
    f.Link(s, "normal", "normal3f", t, "rgb");
    Mtlx_translate_surface(&f.ctx);
    const int32_t v = f.o.slots[37].value;
    // Has to stop the test here, because v indexes the instruction list on the next line.
    ASSERT_GE(v, 0);
    const ProgramInstr& in = f.b.instrs[v];
    if (c.decoded) {
      ASSERT_EQ(in.op, OP_NORMAL_MAP);
      EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, in.src[1], 1.0f));
      // the raw texel: an xyz pick of the sample, with no scale or bias left
      const ProgramInstr& raw = f.b.instrs[in.src[0]];
      ASSERT_EQ(raw.op, OP_SWIZZLE);
      EXPECT_EQ(f.b.instrs[raw.src[0]].op, OP_IMAGE);
    } else {
      EXPECT_EQ(in.op, OP_NORMALIZE);
    }
  }
}

TEST(MtlxModelMaps, DisneyUnlitDisplacementOpenPbr) {
  Fixture f;
  // A full clearcoat arrives as a weight of only 0.25, and a gloss of 1 becomes the small
  // roughness 0.001, not 0.
  Surface(&f, "disney_principled", {{"clearcoat", "float", "1"}, {"clearcoatGloss", "float", "1"}});
  Mtlx_translate_surface(&f.ctx);
  EXPECT_FLOAT_EQ(Slot(&f, 21), 0.25f);
  EXPECT_FLOAT_EQ(Slot(&f, 23), 0.001f);

  Fixture u;
  Surface(&u, "surface_unlit", {{"emission_color", "color3", "1, 0.5, 0.25"}, {"emission", "float", "2"}});
  Mtlx_translate_surface(&u.ctx);
  // The third channel is 0.25 * 2 = 0.5: colour times emission.
  EXPECT_FLOAT_EQ(Slot(&u, 31, 2), 0.5f);
  EXPECT_EQ(Slot(&u, 0), 0.0f);
  EXPECT_TRUE(Has_note(u, "surface_unlit mapped to base_weight 0 + specular_weight 0 + emission"));

  // a vector displacement fed by a node: its z, and a note
  Fixture d;
  Surface(&d, "standard_surface", {});
  // Feeding the vector through a constant node makes it a connection, and its three different
  // components show which one is kept.
  const int32_t src = d.Node("vec", "constant", "vector3");
  d.Input(src, "value", "vector3", "1, 2, 3");
  const int32_t disp = d.Node("disp", "displacement", "displacementshader");
  d.Link(disp, "displacement", "vector3", src);
  d.Input(disp, "scale", "float", "0.5");
  d.m.displacement = disp;
  Mtlx_translate_surface(&d.ctx);
  // The height is the plain z of 3. The scale of 0.5 is not multiplied in but handed on in its own
  // slot.
  EXPECT_EQ(Slot(&d, 40), 3.0f);
  EXPECT_EQ(Slot(&d, 43), 0.5f);
  EXPECT_TRUE(d.o.slots[43].set);
  EXPECT_TRUE(Has_note(d, "vector displacement reduced to its z (height) component"));
  Fixture x;
  Surface(&x, "standard_surface", {});
  // This category is not read at all, so even the height slot stays unwritten and only the note
  // tells the user.
  x.m.displacement = x.Node("vd", "vector_displacement", "displacementshader");
  Mtlx_translate_surface(&x.ctx);
  EXPECT_EQ(x.o.slots[40].value, -1);
  EXPECT_TRUE(Has_note(x, "displacement shader 'vector_displacement' ignored"));

  // open_pbr: literal normals are never used, connected ones are normalised
  Fixture o;
  Surface(&o, "open_pbr_surface", {{"geometry_normal", "vector3", "0, 1, 0"}});
  Mtlx_translate_surface(&o.ctx);
  EXPECT_EQ(o.o.slots[37].value, -1);
  Fixture c;
  const int32_t cs = Surface(&c, "open_pbr_surface", {});
  const int32_t n = c.Node("n", "constant", "vector3");
  c.Input(n, "value", "vector3", "0, 3, 4");
  c.Link(cs, "geometry_normal", "vector3", n);
  Mtlx_translate_surface(&c.ctx);
  // (0, 3, 4) has length 5, so the unit normal is (0, 0.6, 0.8).
  EXPECT_NEAR(Slot(&c, 37, 1), 0.6f, 1e-6f);
  EXPECT_NEAR(Slot(&c, 37, 2), 0.8f, 1e-6f);
}

TEST(MtlxModelMaps, OpenPbrDefaultsLeaveSlotsUnset) {
  Fixture f;
  Surface(&f, "open_pbr_surface", {{"base_color", "color3", "0.8, 0.8, 0.8"}});
  Mtlx_translate_surface(&f.ctx);
  // The set flag marks a departure from the default and not the mere presence of an input, so a
  // literal equal to the default raises none of the flags.
  for (int32_t k = 0; k < kMtlxOutputCount; ++k) EXPECT_FALSE(f.o.slots[k].set) << MtlxOutput_name(k);
  Fixture g;
  // A difference of 0.00001 in one channel is enough to raise the flag, so the comparison has no
  // wide tolerance and covers more than the first channel.
  Surface(&g, "open_pbr_surface", {{"base_color", "color3", "0.8, 0.8, 0.80001"}});
  Mtlx_translate_surface(&g.ctx);
  EXPECT_TRUE(g.o.slots[1].set);
}

TEST(MtlxModelMaps, CycleAndNestingThroughRealGraphs) {
  // A's input reads B and B's reads A: the second visit of A is cut with one note and 0.
  Fixture f;
  const int32_t s = Surface(&f, "standard_surface", {});
  const int32_t a = f.Node("A", "multiply", "color3");
  const int32_t b = f.Node("B", "multiply", "color3");
  f.Link(a, "in1", "color3", b);
  f.Link(b, "in1", "color3", a);
  f.Link(s, "base_color", "color3", a);
  Mtlx_translate_surface(&f.ctx);
  // Counts equal notes rather than asking whether one exists, so a repeated note would fail.
  size_t cycle_notes = 0;
  for (const std::string& n : f.o.notes) cycle_notes += n == "cycle or excessive depth at node 'A'";
  EXPECT_EQ(cycle_notes, 1u);
  // The cut visit of A supplies 0 to B. The product in B is then 0, and so is the one in A.
  EXPECT_EQ(Slot(&f, 1), 0.0f);

  // A chain of k nodes nests k translations: 401 pass, 402 are cut at the last.
  for (int32_t k : {401, 402}) {
    SCOPED_TRACE(k);
    Fixture g;
    const int32_t gs = Surface(&g, "standard_surface", {});
    int32_t prev = -1;
    // Builds the chain from the surface downwards: c0 feeds "base", and each later node feeds in1
    // of the one before it. The last node has no in1 connection and contributes just its own
    // 0.001.
    for (int32_t i = 0; i < k; ++i) {
      const int32_t node = g.Node("c" + std::to_string(i), "add", "float");
      if (prev >= 0) {
        g.Link(prev, "in1", "float", node);
      } else {
        g.Link(gs, "base", "float", node);
      }
      g.Input(node, "in2", "float", "0.001");
      prev = node;
    }
    Mtlx_translate_surface(&g.ctx);
    const std::string cut = "cycle or excessive depth at node 'c" + std::to_string(k - 1) + "'";
    EXPECT_EQ(Has_note(g, cut), k == 402);
    // Every translated node adds 0.001. With 402 nodes the last one counts as 0, so both lengths
    // give about 0.401. The tolerance of 0.0001 is a tenth of one step, so a single node lost or
    // gained would show.
    EXPECT_NEAR(Slot(&g, 0), 0.001f * (k == 402 ? k - 1 : k), 1e-4f);
  }
}
