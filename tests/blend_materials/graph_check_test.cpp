// Every node the material translation emits must exist in MaterialX's own
// node definitions (testdata's stdlib_defs.mtlx, pbrlib_defs.mtlx for
// "displacement", and open_pbr_surface.mtlx, read by mtlx_nodedefs.py): its
// category with its output type, each input name, and each literal input's
// type. Two forms the graph reader accepts differ from those definitions
// and are listed below.
#include <filesystem>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blend/material/material.h"
#include "../blend_shader/shader_trees.h"

namespace brim_blend {
namespace {

using test::kColor;
using test::kFloat;
using test::kShader;
using test::kVector;
using test::Sock;
using test::Tree;

// Links address these inputs by position: 0 is Surface, 1 is Volume and 2 is Displacement. A
// socket inserted ahead of them would send the links in Scene() to the wrong input.
int32_t Output(Tree& t) {
  return t.node("ShaderNodeOutputMaterial", {Sock("Surface", kShader), Sock("Volume", kShader), Sock("Displacement", kVector)},
                {});
}

// Output 0 is Color and output 1 is Alpha. The image argument is an index into BlendScene::images
// and is stored on the node itself, not in a socket.
int32_t Image(Tree& t, int32_t image) {
  const int32_t n = t.node("ShaderNodeTexImage", {Sock("Vector", kVector, {0, 0, 0})},
                           {Sock("Color", kColor, {0, 0, 0, 1}), Sock("Alpha", kFloat, {1})});
  t[n].image = image;
  return n;
}

// Scene() links into input 0 (Base Color) and input 2 (Roughness) by position, so the order
// counts. The values count too: the last test in this file expects Anisotropic Rotation 0.1 in the
// notes and Emission Strength 1 as a luminance of 1000.
int32_t Principled(Tree& t) {
  return t.node("ShaderNodeBsdfPrincipled",
                {Sock("Base Color", kColor, {0.8f, 0.1f, 0.1f, 1}), Sock("Metallic", kFloat, {0.3f}),
                 Sock("Roughness", kFloat, {0.5f}), Sock("IOR", kFloat, {1.5f}), Sock("Alpha", kFloat, {1}),
                 Sock("Normal", kVector), Sock("Specular IOR Level", kFloat, {0.5f}), Sock("Anisotropic", kFloat, {0.4f}),
                 Sock("Anisotropic Rotation", kFloat, {0.1f}), Sock("Coat Weight", kFloat, {0.2f}),
                 Sock("Sheen Weight", kFloat, {0.3f}), Sock("Emission Color", kColor, {1, 1, 1, 1}),
                 Sock("Emission Strength", kFloat, {1}), Sock("Thin Film Thickness", kFloat, {300})},
                {Sock("BSDF", kShader)});
}

// Materials that reach every emitting family: varied value trees, textured
// Principled BSDFs mixed with Diffuse, image displacement.
BlendScene Scene() {
  BlendScene s;
  BlendImage im;
  im.name = "wood";
  im.filepath = im.resolved_path = "/textures/wood.png";
  im.colorspace = "sRGB";
  s.images.push_back(im);
  for (int32_t i = 0; i < 60; ++i) {
    // The second argument runs from 7 to 66 and the third from 5 to 15. Both depend on i alone, so
    // a failing tree can be built again from its i.
    const int32_t tree = test::Build_varied_tree(&s, static_cast<uint64_t>(i) + 7, 5 + i % 11);
    Tree t{&s, tree};
    t.link(static_cast<int32_t>(t.t().nodes.size()) - 1, 0, Output(t), 0);
  }
  {
    Tree t = test::Add_tree(&s, "textured");
    const int32_t p = Principled(t), img = Image(t, 0), out = Output(t);
    const int32_t d = t.node("ShaderNodeBsdfDiffuse", {Sock("Color", kColor, {0.2f, 0.4f, 0.6f, 1}), Sock("Roughness", kFloat, {0})},
                             {Sock("BSDF", kShader)});
    const int32_t mix = t.node("ShaderNodeMixShader", {Sock("Fac", kFloat, {0.3f}), Sock("Shader", kShader), Sock("Shader_001", kShader)},
                               {Sock("Shader", kShader)});
    const int32_t disp = t.node("ShaderNodeDisplacement",
                                {Sock("Height", kFloat, {0}), Sock("Midlevel", kFloat, {0.5f}), Sock("Scale", kFloat, {0.1f}),
                                 Sock("Normal", kVector)},
                                {Sock("Displacement", kVector)});
    t.link(img, 0, p, 0);   // Base Color
    t.link(img, 1, p, 2);   // Roughness from Alpha
    t.link(img, 1, mix, 0); // Fac
    t.link(p, 0, mix, 1);
    t.link(d, 0, mix, 2);
    t.link(mix, 0, out, 0);
    t.link(img, 1, disp, 0);
    t.link(disp, 0, out, 2);
  }
  // Record i points to tree i. Only materials grows in this loop, so the bound stays fixed.
  for (size_t i = 0; i < s.node_trees.size(); ++i) {
    BlendMaterialRecord m;
    m.name = "m" + std::to_string(i);
    m.node_tree = static_cast<int32_t>(i);
    s.materials.push_back(m);
  }
  // This record never sets node_tree, so the check also covers a material given by its plain
  // fields, with a fourth base colour component of 0.5.
  BlendMaterialRecord legacy;
  legacy.name = "legacy";
  legacy.base_color[3] = 0.5f;
  s.materials.push_back(legacy);
  return s;
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// One overload of a node category: the set of output types it can give, and the type of each input
// by name.
struct NodeDef {
  std::set<std::string> outputs;
  std::map<std::string, std::string> inputs;
};

// Runs the Python reader and parses one definition per line, written as the category, the
// comma-separated output types, then name:type pairs. "mix color3 fg:color3 mix:float" gives
// category "mix", one output type and two inputs. A multimap is needed because a category such as
// "mix" is defined once for each type it works on. An empty result means that the reader could not
// be run or failed.
std::multimap<std::string, NodeDef> Read_nodedefs() {
  const std::string lib = std::string(BRIM_TESTDATA_DIR) + "/materialx/libraries/";
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_MTLX_NODEDEFS_SCRIPT + " " + lib +
                          "stdlib/stdlib_defs.mtlx " + lib + "pbrlib/pbrlib_defs.mtlx " + lib +
                          "bxdf/open_pbr_surface.mtlx";
  FILE* p = popen(cmd.c_str(), "r");
  std::multimap<std::string, NodeDef> defs;
  if (!p) return defs;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A nonzero exit status discards whatever was printed, so a half-written list never passes for
  // the full set of definitions.
  if (pclose(p) != 0) return {};
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string category, outs, in;
    w >> category >> outs;
    NodeDef d;
    std::istringstream o(outs);
    for (std::string t; std::getline(o, t, ',');) d.outputs.insert(t);
    while (w >> in) {
      // The first colon parts name from type: "fg:color3" is stored as inputs["fg"] = "color3".
      const size_t c = in.find(':');
      d.inputs[in.substr(0, c)] = in.substr(c + 1);
    }
    defs.emplace(category, d);
  }
  return defs;
}

// True when this one overload can stand for the emitted node. Inputs that the definition has and
// the node leaves out are not reported, since only the emitted ones are looked up.
bool Matches(const NodeDef& d, const EmittedNode& n) {
  if (!d.outputs.count(n.type)) return false;
  for (const EmittedInput& in : n.inputs) {
    const auto it = d.inputs.find(in.name);
    if (it == d.inputs.end()) return false;
    // An input with an empty type is matched by name alone; only typed inputs are compared by
    // type.
    if (!in.type.empty() && it->second != in.type) return false;
  }
  return true;
}

// "extract" takes its index as a float literal, and "swizzle" (no longer in
// the standard library's definitions) picks "xy" or "xyz" of its input.
bool Accepted_exception(const EmittedNode& n) {
  if (n.category == "extract" && n.type == "float")
    return n.inputs.size() == 2 && n.inputs[0].name == "in" && n.inputs[1].name == "index" &&
           n.inputs[1].type == "float";
  if (n.category == "swizzle")
    return n.inputs.size() == 2 && n.inputs[0].name == "in" && n.inputs[1].name == "channels" &&
           (n.inputs[1].value == "xy" || n.inputs[1].value == "xyz");
  return false;
}

TEST(BlendMaterialGraph, EmittedNodesExistInTheNodeDefinitions) {
  const std::string lib = std::string(BRIM_TESTDATA_DIR) + "/materialx/libraries/stdlib/stdlib_defs.mtlx";
  if (!std::filesystem::exists(lib)) GTEST_SKIP() << "MaterialX test data not found at " << lib;
  const std::multimap<std::string, NodeDef> defs = Read_nodedefs();
  // With no definitions every node outside the two exceptions would be reported, so a reader
  // failure stops the test here with one message.
  ASSERT_FALSE(defs.empty());
  const BlendScene s = Scene();
  std::set<std::string> categories;
  for (int32_t m = 0; m < static_cast<int32_t>(s.materials.size()); ++m) {
    // A new translator for each material keeps tr.nodes down to that material's nodes, which the
    // failure message depends on.
    BlendShaderTranslator tr(&s, nullptr);
    BlendMaterialNotes notes;
    std::string model;
    BlendMaterial_emit_graph(&s, m, tr, &notes, &model);
    for (const EmittedNode& n : tr.nodes) {
      categories.insert(n.category);
      // The range holds all overloads of the category, and one match is enough. An unknown
      // category gives an empty range, so only the exception rule could still accept it.
      const auto [lo, hi] = defs.equal_range(n.category);
      bool found = Accepted_exception(n);
      for (auto it = lo; it != hi && !found; ++it) found = Matches(it->second, n);
      std::string text = n.category + " " + n.type + ":";
      for (const EmittedInput& in : n.inputs) text += " " + in.name + "(" + in.type + ")";
      EXPECT_TRUE(found) << "material " << m << ": " << text;
    }
  }
  // Guards the coverage of Scene(): if its trees stopped reaching these categories, the loop above
  // would pass while checking much less.
  for (const char* c : {"open_pbr_surface", "image", "displacement", "mix", "extract"})
    EXPECT_TRUE(categories.count(c)) << c;
}
#endif

TEST(BlendMaterialGraph, SurfaceInputsInNameOrderThenEmission) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  t.link(Principled(t), 0, Output(t), 0);
  BlendMaterialRecord m;
  m.node_tree = 0;
  s.materials.push_back(m);
  BlendShaderTranslator tr(&s, nullptr);
  BlendMaterialNotes notes;
  std::string model;
  EXPECT_FALSE(BlendMaterial_emit_graph(&s, 0, tr, &notes, &model));
  ASSERT_FALSE(tr.nodes.empty());
  // The surface node comes last, after the nodes that feed it.
  const EmittedNode& surface = tr.nodes.back();
  EXPECT_EQ(surface.name, "surface");
  EXPECT_EQ(surface.category, "open_pbr_surface");
  // Three inputs are the least that leave one before the emission pair, and they keep the n - 2
  // and n - 1 indices in range.
  ASSERT_GE(surface.inputs.size(), 3u);
  const size_t n = surface.inputs.size();
  EXPECT_EQ(surface.inputs[n - 2].name, "emission_color");
  EXPECT_EQ(surface.inputs[n - 1].name, "emission_luminance");
  ASSERT_EQ(surface.inputs[n - 1].values.size(), 1u);
  EXPECT_FLOAT_EQ(surface.inputs[n - 1].values[0], 1000.0f);
  // The strict comparison also rules out duplicate names. It stops before the emission pair: with
  // n = 6 it compares inputs 0 to 3 only.
  for (size_t i = 1; i + 2 < n; ++i) EXPECT_LT(surface.inputs[i - 1].name, surface.inputs[i].name);
  // The rotation is handed over through the notes, as the next check shows, and must not appear as
  // an input of the surface node.
  for (const EmittedInput& in : surface.inputs) EXPECT_NE(in.name, "_aniso_rotation");
  EXPECT_FLOAT_EQ(notes.aniso_rotation, 0.1f);
}

}  // namespace
}  // namespace brim_blend
