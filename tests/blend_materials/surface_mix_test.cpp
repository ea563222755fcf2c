// Mix and Add shaders: per-input blending with OpenPBR defaults for the
// missing side, emission as radiance, and the opacity cut-out of a mix with
// one empty side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blend/shader_surface/shader_surface.h"
#include "../blend_shader/shader_trees.h"

namespace brim_blend {
namespace {

using test::kColor;
using test::kFloat;
using test::kShader;
using test::kVector;
using test::Sock;
using test::Tree;

// Each test here reads from tree 0, because a Mix starts with an empty scene and adds exactly one
// tree to it.
TreePath Root() { return TreePath{{0, -1}}; }

// Holds a scene with one tree and the Add or Mix node under test; tests hang shaders on that node
// with feed() and translate from `node`. `t` refers to the scene member by address, so build a Mix
// in place and don't copy or move it.
struct Mix {
  BlendScene s;
  Tree t{nullptr, 0};
  int32_t node = -1;
  Mix(bool add, float fac) {
    t = test::Add_tree(&s, "m");
    // The factor is ignored for an Add node. A Mix node has Fac as input 0, which moves its two
    // shader sockets to inputs 1 and 2.
    if (add)
      node = t.node("ShaderNodeAddShader", {Sock("Shader", kShader), Sock("Shader_001", kShader)}, {Sock("Shader", kShader)});
    else
      node = t.node("ShaderNodeMixShader", {Sock("Fac", kFloat, {fac}), Sock("Shader", kShader), Sock("Shader_001", kShader)},
                    {Sock("Shader", kShader)});
  }
  int32_t principled(std::vector<float> color, float alpha = 1) {
    return t.node("ShaderNodeBsdfPrincipled", {Sock("Base Color", kColor, color), Sock("Alpha", kFloat, {alpha})},
                  {Sock("BSDF", kShader)});
  }
  int32_t diffuse() {
    return t.node("ShaderNodeBsdfDiffuse", {Sock("Color", kColor, {0.5f, 0.5f, 0.5f, 1}), Sock("Roughness", kFloat, {0})},
                  {Sock("BSDF", kShader)});
  }
  int32_t glossy() {
    return t.node("ShaderNodeBsdfGlossy", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Roughness", kFloat, {0.2f})},
                  {Sock("BSDF", kShader)});
  }
  // side 0 or 1: the first or second shader socket.
  void feed(int32_t from, int32_t side) {
    // Skips the Fac socket: side 1 is input 2 on a Mix node but input 1 on an Add node.
    const bool add = t[node].idname == "ShaderNodeAddShader";
    t.link(from, 0, node, (add ? 0 : 1) + side);
  }
};

TEST(BlendShaderMix, FactorBlendsConstantsAndIsClamped) {
  // The first input weighs 1 - fac and the second fac, after clamping to 0..1. So 0.3 leaves 0.7
  // red, 1.2 acts as 1 and leaves none, and -1 acts as 0 and leaves all of it.
  for (const auto& [fac, red] : std::vector<std::pair<float, float>>{{0.3f, 0.7f}, {1.2f, 0.0f}, {-1.0f, 1.0f}}) {
    Mix m(false, fac);
    m.feed(m.principled({1, 0, 0, 1}), 0);
    m.feed(m.principled({0, 0, 1, 1}), 1);
    BlendShaderTranslator tr(&m.s, nullptr);
    const SurfaceResult r = tr.translate_surface(Root(), m.node, 0);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.model, "mix(principled,principled)");
    const ShaderValue& c = r.inputs.at("base_color");
    EXPECT_TRUE(c.is_constant);
    EXPECT_NEAR(c.value[0], red, 1e-6f) << fac;
    EXPECT_NEAR(c.value[2], 1.0f - red, 1e-6f) << fac;
    // Both colours and the factor are constants, so the blend is folded into a value and no node
    // is emitted for it.
    EXPECT_TRUE(tr.nodes.empty());
    EXPECT_TRUE(tr.warnings.empty());
  }
}

TEST(BlendShaderMix, OneEmptySideCutsOut) {
  struct Row {
    int32_t side;
    float fac, opacity;
    bool warns;
  };
  // The opacity is the weight of the connected side: fac for side 1, 1 - fac for side 0, hence
  // 0.75 for the last row. At full weight nothing is cut out, so the middle row expects no
  // warning.
  for (const Row& row : {Row{1, 0.25f, 0.25f, true}, Row{1, 1.0f, 1.0f, false}, Row{0, 0.25f, 0.75f, true}}) {
    Mix m(false, row.fac);
    m.feed(m.diffuse(), row.side);
    BlendShaderTranslator tr(&m.s, nullptr);
    const SurfaceResult r = tr.translate_surface(Root(), m.node, 0);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.model, "diffuse");
    EXPECT_NEAR(r.inputs.at("geometry_opacity").value[0], row.opacity, 1e-6f);
    EXPECT_EQ(tr.warnings == "mix shader with one empty input: factor used as opacity\n", row.warns);
    EXPECT_EQ(r.inputs.count("base_color"), 1u);
  }
  // With both sides empty there is nothing to cut out, and the result is invalid instead of a
  // fully transparent surface.
  Mix none(false, 0.5f);
  BlendShaderTranslator tr(&none.s, nullptr);
  EXPECT_FALSE(tr.translate_surface(Root(), none.node, 0).valid);
}

TEST(BlendShaderMix, TransparentOverPrincipledOpacity) {
  Mix m(false, 0.4f);
  m.feed(m.t.node("ShaderNodeBsdfTransparent", {Sock("Color", kColor, {1, 1, 1, 1})}, {Sock("BSDF", kShader)}), 0);
  m.feed(m.principled({1, 1, 1, 1}, 0.5f), 1);
  BlendShaderTranslator tr(&m.s, nullptr);
  const SurfaceResult r = tr.translate_surface(Root(), m.node, 0);
  // Transparent white counts as opacity 0, so 0.6 * 0 + 0.4 * 0.5 = 0.2.
  EXPECT_NEAR(r.inputs.at("geometry_opacity").value[0], 0.2f, 1e-6f);
}

TEST(BlendShaderAdd, EmissionAndDiffuse) {
  Mix m(true, 0);
  const int32_t e = m.t.node("ShaderNodeEmission", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Strength", kFloat, {2})},
                             {Sock("Emission", kShader)});
  m.feed(e, 0);
  m.feed(m.diffuse(), 1);
  BlendShaderTranslator tr(&m.s, nullptr);
  const SurfaceResult r = tr.translate_surface(Root(), m.node, 0);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.model, "add(emission,diffuse)");
  ASSERT_EQ(r.emission_color.type, 3);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(r.emission_color.value[i], 2.0f);
  // Strength 2 has been multiplied into the colour, so the strength left over must be 1 or the
  // light would be counted twice.
  EXPECT_FLOAT_EQ(r.emission_strength.value[0], 1.0f);
  EXPECT_TRUE(tr.warnings.empty());
  // base_weight: 0 (emission) and the default 1 (diffuse) evenly mixed.
  EXPECT_FLOAT_EQ(r.inputs.at("base_weight").value[0], 0.5f);
}

TEST(BlendShaderAdd, TwoBsdfsMixEvenlyAndSumOpacity) {
  Mix m(true, 0);
  m.feed(m.diffuse(), 0);
  m.feed(m.glossy(), 1);
  BlendShaderTranslator tr(&m.s, nullptr);
  const SurfaceResult r = tr.translate_surface(Root(), m.node, 0);
  EXPECT_EQ(tr.warnings, "add shader of two BSDFs approximated by an even mix\n");
  EXPECT_FLOAT_EQ(r.inputs.at("base_metalness").value[0], 0.5f);   // 0 default, 1 glossy
  EXPECT_FLOAT_EQ(r.inputs.at("specular_weight").value[0], 0.5f);  // 0 diffuse, 1 default
  // Even mix of the grey diffuse and the white glossy: (0.5 + 1) / 2.
  EXPECT_FLOAT_EQ(r.inputs.at("base_color").value[0], 0.75f);
  // Type 0 marks an absent value: neither side emits, so no black emission is made up.
  EXPECT_EQ(r.emission_color.type, 0);

  // Opacity is summed, unlike the other inputs; an even mix would give 0.35 here.
  Mix o(true, 0);
  o.feed(o.t.node("ShaderNodeBsdfTransparent", {}, {Sock("BSDF", kShader)}), 0);
  o.feed(o.principled({1, 1, 1, 1}, 0.7f), 1);
  BlendShaderTranslator to(&o.s, nullptr);
  EXPECT_FLOAT_EQ(to.translate_surface(Root(), o.node, 0).inputs.at("geometry_opacity").value[0], 0.7f);  // 0 + 0.7

  // An empty side of an Add node contributes nothing, so the other shader passes through without
  // the opacity cut-out that a Mix node applies.
  Mix one(true, 0);
  one.feed(one.diffuse(), 0);
  BlendShaderTranslator t1(&one.s, nullptr);
  const SurfaceResult r1 = t1.translate_surface(Root(), one.node, 0);
  EXPECT_EQ(r1.model, "diffuse");
  EXPECT_EQ(r1.inputs.count("geometry_opacity"), 0u);
}

}  // namespace
}  // namespace brim_blend
