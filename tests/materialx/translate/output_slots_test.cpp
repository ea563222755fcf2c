// Output slots: the table, and the clean-up rules after a translation.
#include <gtest/gtest.h>

#include <string>

#include "geometry/material/material_params.h"
#include "materialx/translate/translate.h"
#include "translate/translate_test_util.h"

using namespace brim_mtlx;

// Checks the fixed description of the output slots and the pass that tidies them after a
// translation. Slots are addressed by plain numbers, so the first test ties these to names,
// defaults and flags. Each finalize block fills a fresh fixture, runs the pass once and looks at
// which slots are still set, since the pass weighs slots against each other and needs them all
// written first. The remaining tests cover notes and the constants made from literal text.
TEST(MtlxOutputs, SlotTable) {
  struct Case {
    int32_t slot;
    const char* name;
    int32_t channels;
    // Only the first `channels` entries are compared; the rest are padding.
    float def[3];
    bool factor, direction, unbounded;
  } cases[] = {
      {0, "base_weight", 1, {1, 0, 0}, false, false, false},
      {1, "base_color", 3, {0.8f, 0.8f, 0.8f}, true, false, false},
      {6, "specular_roughness", 1, {0.3f, 0, 0}, true, false, false},
      {8, "specular_ior", 1, {1.5f, 0, 0}, false, false, true},
      {19, "subsurface_radius_scale", 3, {1, 0.5f, 0.25f}, false, false, true},
      {31, "emission_color", 3, {1, 1, 1}, true, false, true},
      {37, "geometry_normal", 3, {0, 0, 1}, true, true, false},
      {39, "geometry_tangent", 3, {1, 0, 0}, false, true, false},
      {40, "displacement", 1, {0, 0, 0}, true, false, true},
      {41, "occlusion", 1, {1, 0, 0}, false, false, false},
      {42, "geometry_coat_tangent", 3, {1, 0, 0}, false, true, false},
      {43, "displacement_scale", 1, {1, 0, 0}, false, false, true},
      {44, "displacement_midlevel", 1, {0, 0, 0}, false, false, false},
  };
  for (const Case& c : cases) {
    float d[3] = {-1, -1, -1};
    EXPECT_STREQ(MtlxOutput_name(c.slot), c.name);
    EXPECT_EQ(MtlxOutput_default(c.slot, d), c.channels) << c.name;
    for (int32_t k = 0; k < c.channels; ++k) EXPECT_FLOAT_EQ(d[k], c.def[k]) << c.name << " " << k;
    EXPECT_EQ(MtlxOutput_is_factor(c.slot), c.factor) << c.name;
    EXPECT_EQ(MtlxOutput_is_direction(c.slot), c.direction) << c.name;
    EXPECT_EQ(MtlxOutput_is_unbounded(c.slot), c.unbounded) << c.name;
  }
  // Slots 0-41 are the parameter block's, by name.
  for (int32_t s = 0; s < 42; ++s) EXPECT_STREQ(MtlxOutput_name(s), brim::MaterialParams_name(s)) << s;
  float d[3];
  // 45 is the first index past the table. Out-of-range slots give an empty name, no channels and
  // false flags, so callers needn't test for null.
  EXPECT_STREQ(MtlxOutput_name(45), "");
  EXPECT_STREQ(MtlxOutput_name(-1), "");
  EXPECT_EQ(MtlxOutput_default(45, d), 0);
  EXPECT_FALSE(MtlxOutput_is_factor(64));
}

using Fixture = brim_test::TranslateFixture;

TEST(MtlxOutputs, FinalizeRules) {
  {  // nothing written: all unset, opaque
    Fixture f;
    Mtlx_finalize_outputs(&f.ctx);
    for (const MtlxOutputSlot& s : f.o.slots) EXPECT_FALSE(s.set);
    EXPECT_EQ(f.o.alpha_mode, 0);
  }
  {  // defaults within 1e-6 lose their flag; a scalar widens to the slot
    Fixture f;
    f.Set(1, f.K3(0.8f, 0.8f, 0.8f));
    // This is 1e-5 away from 0.8 in one channel, ten times the tolerance, so the slot keeps its
    // flag.
    f.Set(17, f.K3(0.8f, 0.8f, 0.80001f));
    // Slots 16 and 21 are written so that the colours in 17 and 22 aren't cleared for want of a
    // lobe weight.
    f.Set(16, f.K(1));
    f.Set(22, f.K(0.5f));
    f.Set(21, f.Varying());
    Mtlx_finalize_outputs(&f.ctx);
    EXPECT_FALSE(f.o.slots[1].set);
    EXPECT_TRUE(f.o.slots[17].set);
    EXPECT_EQ(ProgramBuilder_channels(&f.b, f.o.slots[22].value), 3);
    EXPECT_TRUE(f.o.slots[22].set);
  }
  {  // lobes without weight clear their dependents
    Fixture f;
    f.Set(10, f.K3(0.2f, 0.3f, 0.4f));
    // A constant weight of 0 clears the colour in slot 10 although that colour was written and
    // isn't a default.
    f.Set(9, f.K(0));
    f.Set(28, f.K3(0.1f, 0.1f, 0.1f));  // fuzz weight never written
    f.Set(38, f.Varying());
    f.Set(39, f.Varying());
    f.Set(7, f.K(0));
    f.Set(33, f.Varying());
    // A varying weight can't be taken as zero, so slot 33 survives. It was written before its
    // weight, which is fine because the rules run only after all the writes.
    f.Set(32, f.Varying());
    Mtlx_finalize_outputs(&f.ctx);
    EXPECT_FALSE(f.o.slots[10].set);
    EXPECT_FALSE(f.o.slots[28].set);
    EXPECT_FALSE(f.o.slots[38].set);  // coat weight absent
    EXPECT_FALSE(f.o.slots[39].set);  // no anisotropy
    EXPECT_TRUE(f.o.slots[33].set);
  }
  {  // no specular lobe: specular weight 0 and no metalness
    Fixture f;
    f.Set(4, f.K(0));
    f.Set(6, f.K(1));
    f.Set(5, f.K3(0.5f, 0.5f, 0.5f));
    f.Set(8, f.K(1.3f));
    Mtlx_finalize_outputs(&f.ctx);
    for (int32_t s : {5, 6, 8}) EXPECT_FALSE(f.o.slots[s].set) << s;
    // The zero weight has to stay set, or the slot would fall back to its default and bring the
    // lobe back.
    EXPECT_TRUE(f.o.slots[4].set);
  }
  {  // metalness keeps the specular slots
    Fixture f;
    f.Set(4, f.K(0));
    // Metalness that varies may be above zero somewhere, so the roughness is still needed despite
    // the specular weight of 0.
    f.Set(2, f.Varying());
    f.Set(6, f.K(1));
    Mtlx_finalize_outputs(&f.ctx);
    EXPECT_TRUE(f.o.slots[6].set);
  }
  {  // constant directions are never baked; opacity makes blend
    Fixture f;
    f.Set(37, f.K3(0, 1, 0));
    // With this weight in place, slot 42 is cleared for being a constant direction and not for
    // lacking its lobe.
    f.Set(21, f.K(1));
    f.Set(42, f.K3(0, 1, 0));
    f.Set(35, f.Varying());
    Mtlx_finalize_outputs(&f.ctx);
    EXPECT_FALSE(f.o.slots[37].set);
    EXPECT_FALSE(f.o.slots[42].set);
    // Slot 35 is the opacity; written as varying, it turns the undecided mode 0 into 2.
    EXPECT_EQ(f.o.alpha_mode, 2);
  }
  {  // a decided alpha mode stays
    Fixture f;
    // A mode other than 0 counts as decided, so the same varying opacity doesn't change it to 2.
    f.o.alpha_mode = 1;
    f.Set(35, f.Varying());
    Mtlx_finalize_outputs(&f.ctx);
    EXPECT_EQ(f.o.alpha_mode, 1);
  }
}

TEST(MtlxOutputs, NotesAreKeptOnce) {
  Fixture f;
  Mtlx_add_note(&f.ctx, "a");
  Mtlx_add_note(&f.ctx, "b");
  Mtlx_add_note(&f.ctx, "a");
  // Repeats are dropped by text and the order of first appearance is kept.
  EXPECT_EQ(f.o.notes, (std::vector<std::string>{"a", "b"}));
}

TEST(MtlxOutputs, ConstantValuesFromLiterals) {
  Fixture f;
  brim::MtlxMaterial m;
  m.colorspace = "srgb_texture";
  // The context holds a plain pointer, so the material must outlive the calls below.
  f.ctx.material = &m;
  const auto params = [&](int32_t v) { return f.b.instrs[v].params; };
  // A single number fills all three channels of a colour. The space named here takes precedence
  // over the material's sRGB, so 0.5 stays 0.5.
  const int32_t one = Mtlx_constant_value(&f.ctx, "0.5", "color3", "lin_rec709", 0);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, one), 3);
  EXPECT_EQ(params(one)[2], 0.5f);
  const int32_t doc = Mtlx_constant_value(&f.ctx, "0.5, 0.5, 0.5", "color3", "", 0);
  EXPECT_NEAR(params(doc)[0], 0.2140f, 5e-5);  // the material's colour space
  // Text that doesn't parse as a number becomes 0 and not an error.
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, Mtlx_constant_value(&f.ctx, "none", "float", "", 0), 0.0f));
  // The last argument asks for a channel count, with 0 leaving it to the type or the text. Two
  // values widened to four get 1 in the last channel.
  const int32_t vec = Mtlx_constant_value(&f.ctx, "0.5 0.25", "vector2", "srgb_texture", 4);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, vec), 4);
  EXPECT_EQ(params(vec)[1], 0.25f);  // not a colour: no decoding
  EXPECT_EQ(params(vec)[3], 1.0f);
  // Without a type the number of values decides the channel count, here three.
  const int32_t untyped = Mtlx_constant_value(&f.ctx, "1 2 3", "", "", 0);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, untyped), 3);
  EXPECT_TRUE(f.o.notes.empty());  // unknown names give no note for literals
  // An unknown space on a literal stays silent, unlike on an image node, where it leaves a note.
  Mtlx_constant_value(&f.ctx, "0.5", "color3", "mystery", 0);
  EXPECT_TRUE(f.o.notes.empty());
}
