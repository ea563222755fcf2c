// Shader nodes as OpenPBR surface inputs: the walk through reroutes and
// groups, its bounds, the simple BSDF table and the unsupported fallback.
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

// `tree` is the index of the tree in the scene. Scenes that add their groups first need the index
// of the material tree here, not the default 0.
TreePath Root(int32_t tree = 0) { return TreePath{{tree, -1}}; }

// Returns the node's index in `t`. Normal is input 2 and holds zeros, which must not reach the
// surface while the socket is unlinked.
int32_t Diffuse(Tree& t, std::vector<float> color = {0.2f, 0.4f, 0.6f, 1}) {
  return t.node("ShaderNodeBsdfDiffuse",
                {Sock("Color", kColor, color), Sock("Roughness", kFloat, {0.25f}), Sock("Normal", kVector, {0, 0, 0})},
                {Sock("BSDF", kShader)});
}

int32_t Output(Tree& t) { return t.node("ShaderNodeOutputMaterial", {Sock("Surface", kShader)}, {}); }

// Keeps the iteration order of the inputs, so the expected lists in these tests have to be written
// in that order, which is alphabetical.
std::vector<std::string> Names(const SurfaceResult& r) {
  std::vector<std::string> n;
  for (const auto& [name, v] : r.inputs) n.push_back(name);
  return n;
}

TEST(BlendSurface, RerouteChainEqualsDirectLink) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t d = Diffuse(t);
  const int32_t r1 = t.node("NodeReroute", {Sock("Input", kShader)}, {Sock("Output", kShader)});
  const int32_t r2 = t.node("NodeReroute", {Sock("Input", kShader)}, {Sock("Output", kShader)});
  const int32_t out = Output(t);
  t.link(d, 0, r1, 0);
  t.link(r1, 0, r2, 0);
  t.link(r2, 0, out, 0);
  BlendShaderTranslator tr(&s, nullptr);
  const SurfaceResult r = tr.surface_from_input(Root(), out, 0);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.model, "diffuse");
  // The list is exact: the unlinked Normal adds no geometry_normal, while specular_weight is
  // written although the node has no such socket.
  EXPECT_EQ(Names(r), (std::vector<std::string>{"base_color", "base_diffuse_roughness", "specular_weight"}));
  EXPECT_FLOAT_EQ(r.inputs.at("base_color").value[1], 0.4f);
  EXPECT_FLOAT_EQ(r.inputs.at("base_diffuse_roughness").value[0], 0.25f);
  // The walk has to undo each level it enters, or a reused translator would reach its depth limit
  // too early.
  EXPECT_EQ(tr.depth, 0);
  // A negative socket index gives an invalid result and is not used to index the inputs.
  EXPECT_FALSE(tr.surface_from_input(Root(), out, -1).valid);
  EXPECT_FALSE(tr.surface_from_input(Root(), d, 0).valid);  // unlinked socket
}

// Group i holds a group node of group i+1 wired to its Group Output; the
// innermost holds a Diffuse BSDF.
int32_t Nested_groups(BlendScene& s, int32_t levels) {
  // All group trees are added before any is filled, so group i sits at index i and can refer to
  // tree i + 1.
  for (int32_t i = 0; i < levels; ++i) test::Add_tree(&s, ("g" + std::to_string(i)).c_str());
  for (int32_t i = 0; i < levels; ++i) {
    Tree g{&s, i};
    int32_t src;
    if (i + 1 < levels) {
      src = g.node("ShaderNodeGroup", {}, {Sock("Shader", kShader)});
      g[src].group = i + 1;
    } else {
      src = Diffuse(g);
    }
    // A Group Output without the socket first: only a matching one counts.
    (void)g.node("NodeGroupOutput", {Sock("Other", kShader)}, {});
    // This second Group Output is the one that carries the link, so a walk that stopped at the
    // first one would find no shader.
    const int32_t go = g.node("NodeGroupOutput", {Sock("Shader", kShader)}, {});
    g.link(src, 0, go, 0);
  }
  // Added after the groups, the material tree gets index `levels`; callers must pass that index to
  // Root().
  Tree m = test::Add_tree(&s, "material");
  const int32_t top = m.node("ShaderNodeGroup", {}, {Sock("Shader", kShader)});
  m[top].group = 0;
  const int32_t out = Output(m);
  m.link(top, 0, out, 0);
  // This is a node index within the material tree, not a tree index.
  return out;
}

TEST(BlendSurface, GroupLevels) {
  // Sixteen nested groups is the deepest chain that still resolves; the seventeenth makes the
  // whole surface invalid.
  for (const auto& [levels, valid] : std::vector<std::pair<int32_t, bool>>{{1, true}, {16, true}, {17, false}}) {
    BlendScene s;
    const int32_t out = Nested_groups(s, levels);
    BlendShaderTranslator tr(&s, nullptr);
    const SurfaceResult r = tr.surface_from_input(Root(levels), out, 0);
    EXPECT_EQ(r.valid, valid) << levels;
    // Going past the limit is silent: the result is invalid, but no warning is written.
    EXPECT_TRUE(tr.warnings.empty()) << levels;
    EXPECT_EQ(tr.depth, 0);
    if (valid) {
      EXPECT_EQ(r.model, "diffuse");
    }
  }
}

// The walk enters the group at its Group Output, meets the Group Input, and must then return to
// the "In" socket of the very group node it came through. The path supplies that node, which is
// why the same Group Input has no answer when translated from Root(0).
TEST(BlendSurface, GroupInputReachesTheOuterSocket) {
  BlendScene s;
  Tree g = test::Add_tree(&s, "g");
  const int32_t gi = g.node("NodeGroupInput", {}, {Sock("In", kShader)});
  const int32_t go = g.node("NodeGroupOutput", {Sock("Out", kShader)}, {});
  g.link(gi, 0, go, 0);
  Tree m = test::Add_tree(&s, "m");
  const int32_t d = Diffuse(m);
  const int32_t grp = m.node("ShaderNodeGroup", {Sock("In", kShader)}, {Sock("Out", kShader)});
  m[grp].group = 0;
  const int32_t out = Output(m);
  m.link(d, 0, grp, 0);
  m.link(grp, 0, out, 0);
  BlendShaderTranslator tr(&s, nullptr);
  // The group took index 0, so the material is tree 1.
  EXPECT_EQ(tr.surface_from_input(Root(1), out, 0).model, "diffuse");
  // A Group Input outside any group.
  EXPECT_FALSE(tr.translate_surface(Root(0), gi, 0).valid);
}

TEST(BlendSurface, MutedAndUnsupportedNodes) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t glossy = t.node("ShaderNodeBsdfGlossy", {Sock("Color", kColor, {1, 1, 1, 1})}, {Sock("BSDF", kShader)});
  t[glossy].muted = true;
  const int32_t odd = t.node("ShaderNodeBsdfHair", {}, {Sock("BSDF", kShader)});
  BlendShaderTranslator tr(&s, nullptr);
  const SurfaceResult m = tr.translate_surface(Root(), glossy, 0);
  // A muted shader yields an invalid result without a warning or a count, unlike the unsupported
  // node below. Both use one translator, whose warnings and count accumulate, so the silent case
  // has to be checked first.
  EXPECT_FALSE(m.valid);
  EXPECT_TRUE(m.inputs.empty());
  EXPECT_TRUE(tr.warnings.empty());
  EXPECT_EQ(tr.unsupported_count, 0);
  EXPECT_FALSE(tr.translate_surface(Root(), odd, 0).valid);
  EXPECT_EQ(tr.warnings, "shader node 'ShaderNodeBsdfHair' unsupported (viewport colour used)\n");
  EXPECT_EQ(tr.unsupported_count, 1);
}

// Each row gives the complete set of inputs and the complete warning text for a node type, so a
// translation that writes one more input needs its row changed too.
TEST(BlendSurface, SimpleShaderTable) {
  struct Row {
    const char* idname;
    std::vector<BlendSocket> inputs;
    const char* model;
    std::vector<std::string> names;
    const char* warning;
  };
  // Emission lists no colour among its names because its colour and strength travel in separate
  // fields of the result, checked after the table comparison.
  const std::vector<Row> rows = {
      {"ShaderNodeBsdfGlossy", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Roughness", kFloat, {0.1f}), Sock("Normal", kVector)},
       "glossy", {"base_color", "base_metalness", "specular_roughness"}, ""},
      {"ShaderNodeBsdfAnisotropic", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Roughness", kFloat, {0.1f}), Sock("Anisotropy", kFloat, {0.5f})},
       "glossy", {"base_color", "base_metalness", "specular_roughness", "specular_roughness_anisotropy"}, ""},
      {"ShaderNodeBsdfGlass", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Roughness", kFloat), Sock("IOR", kFloat, {1.45f})},
       "glass", {"base_color", "specular_ior", "specular_roughness", "transmission_color", "transmission_weight"}, ""},
      {"ShaderNodeEmission", {Sock("Color", kColor, {1, 0.5f, 0, 1}), Sock("Strength", kFloat, {2})},
       "emission", {"base_weight", "specular_weight"}, ""},
      {"ShaderNodeHoldout", {}, "holdout", {"base_weight", "specular_weight"},
       "holdout shader approximated as black (no matte/alpha cut-out)\n"},
      {"ShaderNodeBsdfTransparent", {Sock("Color", kColor, {1, 1, 1, 1})}, "transparent", {"geometry_opacity"}, ""},
      {"ShaderNodeSubsurfaceScattering", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Scale", kFloat, {1}), Sock("Radius", kVector, {1, 0.2f, 0.1f})},
       "subsurface", {"base_color", "subsurface_color", "subsurface_radius", "subsurface_radius_scale", "subsurface_weight"}, ""},
      {"ShaderNodeBsdfVelvet", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Sigma", kFloat, {0.7f})},
       "sheen", {"base_weight", "fuzz_color", "fuzz_roughness", "fuzz_weight"}, ""},
      {"ShaderNodeBsdfTranslucent", {Sock("Color", kColor, {1, 1, 1, 1})}, "translucent",
       {"base_color", "subsurface_color", "subsurface_weight"}, "translucent BSDF approximated as subsurface\n"},
  };
  for (const Row& row : rows) {
    BlendScene s;
    Tree t = test::Add_tree(&s, "m");
    const int32_t n = t.node(row.idname, row.inputs, {Sock("BSDF", kShader)});
    // A new scene and translator for each row keep warnings, counts and emitted nodes from leaking
    // into the next one.
    BlendShaderTranslator tr(&s, nullptr);
    const SurfaceResult r = tr.translate_surface(Root(), n, 0);
    EXPECT_TRUE(r.valid) << row.idname;
    EXPECT_EQ(r.model, row.model) << row.idname;
    EXPECT_EQ(Names(r), row.names) << row.idname;
    EXPECT_EQ(tr.warnings, row.warning) << row.idname;
    EXPECT_EQ(tr.unsupported_count, 0);
    EXPECT_TRUE(tr.nodes.empty()) << row.idname;  // constants only
    // A lone emission keeps colour and strength apart; it is the Add shader that folds them into
    // one radiance.
    if (std::string(row.idname) == "ShaderNodeEmission") {
      EXPECT_FLOAT_EQ(r.emission_color.value[1], 0.5f);
      EXPECT_FLOAT_EQ(r.emission_strength.value[0], 2.0f);
    }
    if (std::string(row.idname) == "ShaderNodeBsdfVelvet") {
      EXPECT_FLOAT_EQ(r.inputs.at("fuzz_roughness").value[0], 0.7f);
    }
  }
}

TEST(BlendSurface, LinkedNormalOnly) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t d = Diffuse(t);
  const int32_t tc = t.texcoord();
  // Input 2 is the Normal socket of Diffuse(). Linking it is what makes geometry_normal appear,
  // and as a reference to another node instead of a constant.
  t.link(tc, 1, d, 2);
  BlendShaderTranslator tr(&s, nullptr);
  const SurfaceResult r = tr.translate_surface(Root(), d, 0);
  ASSERT_EQ(r.inputs.count("geometry_normal"), 1u);
  EXPECT_FALSE(r.inputs.at("geometry_normal").is_constant);
}

TEST(BlendSurface, InputRowsAndHelpers) {
  EXPECT_EQ(openpbr_input_default("specular_ior").value[0], 1.5f);
  const ShaderValue sr = openpbr_input_default("subsurface_radius_scale");
  EXPECT_EQ(sr.type, 3);
  EXPECT_EQ(sr.value[2], 0.25f);
  // An unknown input name gives type 0, the same mark as an absent value.
  EXPECT_EQ(openpbr_input_default("nope").type, 0);
  EXPECT_TRUE(is_constant_equal(make_color3(1, 1, 1), 1.0f));
  // Every component has to match, so one channel at 0.999 is enough to fail.
  EXPECT_FALSE(is_constant_equal(make_color3(1, 1, 0.999f), 1.0f));
  // An absent value is not equal to zero even though its components may be; otherwise a missing
  // input could pass for a black one.
  EXPECT_FALSE(is_constant_equal(ShaderValue{}, 0.0f));
  EmittedNode n;
  // A three-component value becomes "vector3" under this input name, so the written type is not
  // fixed by the component count alone.
  add_surface_input(n, "geometry_normal", make_color3(0, 0, 1));
  ShaderValue c4;
  c4.type = 4;
  c4.value[3] = 1;
  add_surface_input(n, "base_color", c4);
  // An absent value is skipped, so the four calls leave three inputs and the linked one lands at
  // index 2.
  add_surface_input(n, "base_weight", ShaderValue{});
  ShaderValue linked;
  linked.type = 1;
  linked.is_constant = false;
  linked.node = "b3";
  linked.output = "out";
  add_surface_input(n, "coat_weight", linked);
  ASSERT_EQ(n.inputs.size(), 3u);
  EXPECT_EQ(n.inputs[0].type, "vector3");
  EXPECT_EQ(n.inputs[0].values, (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(n.inputs[1].type, "color4");
  EXPECT_EQ(n.inputs[1].values.size(), 4u);
  EXPECT_EQ(n.inputs[2].node, "b3");
  EXPECT_EQ(n.inputs[2].output, "out");
  // A linked input carries just the node and output names; its type is left empty.
  EXPECT_TRUE(n.inputs[2].type.empty());
}

}  // namespace
}  // namespace brim_blend
