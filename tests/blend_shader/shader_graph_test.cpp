// Emitted node lists as MaterialX graph descriptions: the mapping passes
// empty texts as absent, and every graph the translation emits, feeding an
// OpenPBR surface's base colour, builds into a material whose nodes match a
// nodedef of the standard library documents in BRIM_TESTDATA_DIR.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "blend/shader/shader.h"
#include "materialx/graph_desc/graph_desc.h"
#include "materialx/xml/xml.h"
#include "shader_trees.h"

namespace brim_blend {
namespace {

using test::kColor;
using test::kFloat;
using test::kVector;
using test::Sock;
using test::Tree;

// One signature of a node category: the type of its output and the type of each input by name. A
// category such as multiply has many signatures, one per type combination, which is why DefTable
// is a multimap and a lookup yields a range.
struct NodeDef {
  std::string output;
  std::map<std::string, std::string> inputs;
};
using DefTable = std::multimap<std::string, NodeDef>;

// Adds the nodedefs of one library document to defs, so several documents can be read into the
// same table. A file that can't be opened or parsed returns false before anything is added. The
// parser gives a flat vector in which children are indices into that same vector, not nested
// objects.
bool Read_defs(const std::string& path, DefTable* defs) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  std::vector<brim::MtlxXmlNode> xml;
  if (!brim::MtlxXml_parse(text.data(), text.size(), xml, nullptr)) return false;
  for (const brim::MtlxXmlNode& e : xml) {
    if (e.name != "nodedef") continue;
    NodeDef d;
    for (int32_t c : e.children) {
      const brim::MtlxXmlNode& ch = xml[c];
      if (ch.name == "input") d.inputs[brim::MtlxXmlNode_attribute(ch, "name")] = brim::MtlxXmlNode_attribute(ch, "type");
      // Only the first output is kept. A nodedef with several outputs is matched later by the type
      // of that first one alone.
      if (ch.name == "output" && d.output.empty()) d.output = brim::MtlxXmlNode_attribute(ch, "type");
    }
    // The key is the "node" attribute, the category that emitted nodes carry, not the nodedef's
    // own unique name. All signatures of one category therefore land under one key.
    defs->emplace(brim::MtlxXmlNode_attribute(e, "node"), std::move(d));
  }
  return true;
}

// Loads the table on the first call and keeps the outcome, a failure included, for the rest of the
// process. defs has to be declared before ok, because the initializer of ok fills it. Returns null
// when either document could not be read.
const DefTable* Defs() {
  static DefTable defs;
  static const bool ok = [] {
    const std::string root = std::string(BRIM_TESTDATA_DIR) + "/materialx/libraries/";
    // Both documents are needed: the first holds the pattern nodes, the second the
    // open_pbr_surface node that Expect_accepted appends to each graph.
    return Read_defs(root + "stdlib/stdlib_defs.mtlx", &defs) && Read_defs(root + "bxdf/open_pbr_surface.mtlx", &defs);
  }();
  return ok ? &defs : nullptr;
}

// The translation types every three-channel value "color3" (a few nodes
// carry "vector3"), while MaterialX splits the two; they are one shape here.
std::string Shape(const std::string& type) { return type == "vector3" ? "color3" : type; }

// Not symmetric: a float given to an integer input fits, as for a channel index, but an integer
// given to a float input does not. Types other than vector3, color3 and that one pair must be
// equal as text.
bool Type_fits(const std::string& def_type, const std::string& given) {
  if (Shape(def_type) == Shape(given)) return true;
  // Channel indices go out as float literals.
  return def_type == "integer" && given == "float";
}

// Empty when some nodedef of the category takes the node as it stands.
std::string Check_node(const EmittedNode& n, const std::map<std::string, std::string>& node_types) {
  // Handled before the table is consulted, since no nodedef would be found. "in" is accepted with
  // any type, "channels" only as a string, and any other input is reported.
  if (n.category == "swizzle") {
    // Not in the 1.39 library; the document layer still reads the 1.38 node
    // (in: any type, channels: string).
    for (const EmittedInput& in : n.inputs)
      if (in.name != "in" && !(in.name == "channels" && in.type == "string")) return n.name + ": swizzle input " + in.name;
    return {};
  }
  // Defs() is dereferenced without a null test, so a test that reaches this line must run
  // BRIM_NEED_DEFS first.
  const auto range = Defs()->equal_range(n.category);
  if (range.first == range.second) return n.name + ": no nodedef for " + n.category;
  for (auto it = range.first; it != range.second; ++it) {
    const NodeDef& d = it->second;
    // The output type narrows the candidates first. A multiply of type vector2 skips the
    // signatures whose output is a float or a color3, and its inputs are compared only with what
    // remains.
    if (!Type_fits(d.output, n.type)) continue;
    bool fits = true;
    for (const EmittedInput& in : n.inputs) {
      const auto def_in = d.inputs.find(in.name);
      std::string given = in.type;
      // A linked input takes its type from the node it names, because the emitted input itself may
      // leave its type empty. node_types holds only the nodes that came earlier, so this also
      // checks that sources precede their users. A missing source ends the whole check, as no
      // other signature could cure it.
      if (!in.node.empty()) {
        const auto src = node_types.find(in.node);
        if (src == node_types.end()) return n.name + ": input " + in.name + " names a node not emitted before";
        given = src->second;
      }
      // Only the inputs present on the node are compared. Inputs the nodedef declares and the node
      // leaves out are no mismatch, since a nodedef can supply defaults for them.
      if (def_in == d.inputs.end() || !Type_fits(def_in->second, given)) {
        fits = false;
        break;
      }
    }
    if (fits) return {};
  }
  return n.name + ": no " + n.category + " nodedef takes type " + n.type + " with these inputs";
}

// Appends the surface, builds the material and checks every node.
void Expect_accepted(BlendShaderTranslator& t, const ShaderValue& color, const std::string& what) {
  // The value may come as a float or with another channel count, while base_color is a
  // three-channel input. The conversion can emit nodes of its own, so it has to run before the
  // surface is appended.
  const ShaderValue c = t.convert_to(color, 3);
  // Emitted last, so that the loop below has already recorded the type of the node feeding
  // base_color when it reaches the surface. Its generated name is replaced at once, before the
  // description is filled, because surface_node looks it up as "surface". No other node links to
  // it, so the renaming breaks no link.
  EmittedNode& surface = t.emit_node("open_pbr_surface", 3, {{"base_color", c}}, {}, "surfaceshader");
  surface.name = "surface";
  std::map<std::string, std::string> types;
  for (const EmittedNode& n : t.nodes) {
    const std::string problem = Check_node(n, types);
    EXPECT_TRUE(problem.empty()) << what << ": " << problem;
    // Recorded after the check, so a node that names itself as a source is reported just like one
    // that names a later node.
    types[n.name] = n.type;
  }
  brim::MtlxGraphDescHolder holder;
  brim::MtlxGraphDesc_fill(&holder, t.nodes);
  holder.desc.name = what.c_str();
  holder.desc.surface_node = "surface";
  char error[512] = {};
  brim::MtlxMaterial* m = brim::Mtlx_material_from_graph_desc(&holder.desc, error, sizeof error);
  // A fatal assertion leaves only this function. It guards the uses of m below, while the calling
  // test goes on to its next graph.
  ASSERT_NE(m, nullptr) << what << ": " << error;
  // A non-null material is not taken as enough: each node must also be marked as known, and a
  // surface must have been found, which a negative index would deny.
  for (const auto& n : m->nodes) EXPECT_EQ(n.known, 1) << what << ": " << n.name << " " << n.category;
  EXPECT_GE(m->surface, 0) << what;
  brim::Mtlx_material_free(m);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and must
// therefore expand in the test body itself. The do/while makes it a single statement.
#define BRIM_NEED_DEFS()                                                                 \
  do {                                                                                   \
    if (!Defs()) GTEST_SKIP() << "MaterialX libraries not found under " BRIM_TESTDATA_DIR; \
  } while (0)

// Compares the filled description field by field and never consults the nodedef table, so it runs
// without the MaterialX libraries.
TEST(ShaderGraph, DescriptionPassesEmptyTextsAsAbsent) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  const ShaderValue uv = t.emit_value("texcoord", 2, {});
  t.emit_node("image", 4, {{"texcoord", uv}, {"default", make_float(0.5f)}}, {{"file", "a.png"}});
  // Index 2 is the file text: the two values of the first list come first, texcoord at 0 and
  // default at 1, and the texts follow.
  t.nodes.back().inputs[2].colorspace = "srgb_texture";
  brim::MtlxGraphDescHolder h;
  brim::MtlxGraphDesc_fill(&h, t.nodes);
  ASSERT_EQ(h.desc.node_count, 2u);
  const brim::BrimMtlxNodeDesc& tc = h.desc.nodes[0];
  EXPECT_STREQ(tc.name, "b0");
  EXPECT_STREQ(tc.category, "texcoord");
  // A node without inputs has a null array along with its zero count, so readers must go by the
  // count before they touch the pointer.
  EXPECT_EQ(tc.input_count, 0u);
  EXPECT_EQ(tc.inputs, nullptr);
  EXPECT_EQ(tc.id, nullptr);
  const brim::BrimMtlxNodeDesc& img = h.desc.nodes[1];
  ASSERT_EQ(img.input_count, 3u);
  const brim::BrimMtlxInputDesc* in = img.inputs;
  EXPECT_STREQ(in[0].node, "b0");
  // A link carries only the name of its source. Type, output and values are null, not empty
  // strings or arrays, so that a reader can tell "not given" from "given as empty".
  EXPECT_EQ(in[0].type, nullptr);
  EXPECT_EQ(in[0].output, nullptr);
  EXPECT_EQ(in[0].values, nullptr);
  EXPECT_STREQ(in[1].type, "float");
  EXPECT_EQ(in[1].value_count, 1u);
  EXPECT_FLOAT_EQ(in[1].values[0], 0.5f);
  EXPECT_EQ(in[1].node, nullptr);
  EXPECT_EQ(in[1].value, nullptr);
  // Texts travel in value and numbers in values with value_count; each input fills one of the two
  // and leaves the other null, as the default input above shows.
  EXPECT_STREQ(in[2].type, "filename");
  EXPECT_STREQ(in[2].value, "a.png");
  EXPECT_STREQ(in[2].colorspace, "srgb_texture");
}

// The check itself refuses what MaterialX refuses.
TEST(ShaderGraph, CheckRefusesWrongNodes) {
  BRIM_NEED_DEFS();
  // Plays the part of nodes already emitted, so that the inputs below can link to "v2" and "f"
  // without building a graph.
  const std::map<std::string, std::string> types = {{"v2", "vector2"}, {"f", "float"}};
  const auto node = [](const char* cat, const char* type, std::vector<EmittedInput> in) {
    EmittedNode n;
    n.name = "x";
    n.category = cat;
    n.type = type;
    n.inputs = std::move(in);
    return n;
  };
  EmittedInput v2;
  v2.name = "in2";
  v2.node = "v2";
  EmittedInput f;
  f.name = "in";
  f.node = "f";
  EmittedInput bad_name;
  bad_name.name = "input";
  bad_name.type = "float";
  bad_name.values = {1};
  // Four refusals, each for a different reason: an operand type no color3 multiply takes, an
  // output type rotate2d does not have, an input name sin does not have, and a category that does
  // not exist.
  EXPECT_FALSE(Check_node(node("multiply", "color3", {v2}), types).empty());
  EXPECT_FALSE(Check_node(node("rotate2d", "float", {}), types).empty());
  EXPECT_FALSE(Check_node(node("sin", "float", {bad_name}), types).empty());
  EXPECT_FALSE(Check_node(node("frobnicate", "float", {}), types).empty());
  // The accepted cases keep the refusals meaningful, since a check that refused everything would
  // pass the four lines above. The vector2 multiply reuses the very link refused for color3, which
  // shows that the type combination was at fault and not the link.
  EXPECT_TRUE(Check_node(node("sin", "float", {f}), types).empty());
  v2.name = "in2";
  EXPECT_TRUE(Check_node(node("multiply", "vector2", {v2}), types).empty());
}

// One tree per family with linked inputs, so that nodes are emitted.
TEST(ShaderGraph, FamiliesBuildAsMaterialX) {
  BRIM_NEED_DEFS();
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "families");
  const int32_t tc = tr.texcoord(), sep = tr.separate_xyz();
  tr.link(tc, Tree::kUV, sep, 0);
  std::vector<std::pair<std::string, int32_t>> outputs;
  // Sockets 0 and 1 are linked and the third operand stays at 0.2. Clamping is on for every third
  // code (0, 3, 6 and so on), so both settings occur across the range.
  for (int32_t op = 0; op <= 40; ++op) {
    const int32_t m = tr.math(op, 0.3f, 0.6f, 0.2f, op % 3 == 0);
    tr.link(sep, 0, m, 0);
    tr.link(sep, 1, m, 1);
    outputs.push_back({"math " + std::to_string(op), m});
  }
  for (int32_t mode = 0; mode <= 18; ++mode) {
    const int32_t mx = tr.mix_rgb(mode, 0.5f, {0.2f, 0.3f, 0.4f, 1}, {0.6f, 0.5f, 0.1f, 1}, mode % 2 == 1);
    tr.link(tc, Tree::kUV, mx, 1);
    tr.link(sep, 0, mx, 0);
    outputs.push_back({"mixrgb " + std::to_string(mode), mx});
    for (int32_t d = 0; d <= 2; ++d) {
      const int32_t m = tr.mix(d, mode, 0.4f);
      // The A socket of data type d sits at 2 + 2 * d: 2 for float, 4 for vector, 6 for colour.
      // See Tree::mix for the layout.
      tr.link(tc, Tree::kUV, m, d == 0 ? 2 : (d == 1 ? 4 : 6));
      tr.link(sep, 1, m, 0);
      outputs.push_back({"mix " + std::to_string(d) + "/" + std::to_string(mode), m});
    }
  }
  for (int32_t interp = 0; interp <= 4; ++interp) {
    // Two stops share position 0.4, which makes a segment of zero width. Interpolating by the
    // distance between stops would divide by zero there, so the translation has to cope with a
    // hard step.
    const int32_t r = tr.ramp({{0, 0, 0, 0, 1}, {0.4f, 1, 0, 0, 0.5f}, {0.4f, 0, 1, 0, 0.2f}, {1, 1, 1, 1, 1}}, interp);
    tr.link(sep, 0, r, 0);
    outputs.push_back({"ramp " + std::to_string(interp), r});
  }
  for (int32_t kind = 0; kind <= 3; ++kind) {
    const int32_t m = tr.mapping(kind, {0.1f, 0.2f, 0}, {0, 0, 0.7f}, {2, 3, 1});
    // Only Z of the rotation varies; X and Y stay at the constant 0. The link replaces the 0.7
    // given above as the default.
    const int32_t rot = tr.combine_xyz();
    tr.link(sep, 0, rot, 2);
    tr.link(rot, 0, m, 2);  // a linked rotation
    outputs.push_back({"mapping " + std::to_string(kind), m});
  }
  const int32_t gamma = tr.node("ShaderNodeGamma", {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Gamma", kFloat, {2.2f})},
                                {Sock("Color", kColor, {0, 0, 0, 1})});
  tr.link(tc, Tree::kUV, gamma, 0);
  outputs.push_back({"gamma", gamma});
  const int32_t bc = tr.node("ShaderNodeBrightContrast",
                             {Sock("Color", kColor, {1, 1, 1, 1}), Sock("Bright", kFloat, {0.1f}), Sock("Contrast", kFloat, {0.2f})},
                             {Sock("Color", kColor, {0, 0, 0, 1})});
  tr.link(tc, Tree::kUV, bc, 0);
  outputs.push_back({"bright/contrast", bc});
  const int32_t inv = tr.node("ShaderNodeInvert", {Sock("Fac", kFloat, {1}), Sock("Color", kColor, {0, 0, 0, 1})},
                              {Sock("Color", kColor, {0, 0, 0, 1})});
  tr.link(tc, Tree::kUV, inv, 1);
  outputs.push_back({"invert", inv});
  const int32_t comb = tr.combine_xyz();
  tr.link(sep, 1, comb, 0);
  outputs.push_back({"combine", comb});
  // The rest of the dispatch table, each with a linked input.
  const int32_t hs = tr.node("ShaderNodeHueSaturation",
                             {Sock("Hue", kFloat, {0.5f}), Sock("Saturation", kFloat, {1}), Sock("Value", kFloat, {1}),
                              Sock("Fac", kFloat, {1}), Sock("Color", kColor, {0.8f, 0.8f, 0.8f, 1})},
                             {Sock("Color", kColor, {0, 0, 0, 1})});
  tr.link(tc, Tree::kUV, hs, 4);
  tr.link(sep, 0, hs, 0);
  outputs.push_back({"hue/saturation", hs});
  const int32_t nm = tr.node("ShaderNodeNormalMap", {Sock("Strength", kFloat, {1}), Sock("Color", kColor, {0.5f, 0.5f, 1, 1})},
                             {Sock("Normal", kVector, {0, 0, 0})});
  tr.link(tc, Tree::kUV, nm, 1);
  outputs.push_back({"normal map", nm});
  const int32_t bump = tr.node("ShaderNodeBump",
                               {Sock("Strength", kFloat, {1}), Sock("Distance", kFloat, {1}), Sock("Height", kFloat, {1}),
                                Sock("Normal", kVector, {0, 0, 0})},
                               {Sock("Normal", kVector, {0, 0, 0})});
  tr[bump].custom1 = 1;  // inverted
  tr.link(sep, 0, bump, 2);
  outputs.push_back({"bump", bump});
  for (const int32_t op : {0, 1, 2, 3, 10}) {
    const int32_t vm = tr.node("ShaderNodeVectorMath",
                               {Sock("Vector", kVector, {0, 0, 0}), Sock("Vector_001", kVector, {0.5f, 2, 3}),
                                Sock("Vector_002", kVector, {0, 0, 0}), Sock("Scale", kFloat, {2})},
                               {Sock("Vector", kVector, {0, 0, 0}), Sock("Value", kFloat, {0})});
    tr[vm].custom1 = op;
    tr.link(tc, Tree::kUV, vm, 0);
    outputs.push_back({"vector math " + std::to_string(op), vm});
  }
  const int32_t uvmap = tr.node("ShaderNodeUVMap", {}, {Sock("UV", kVector, {0, 0, 0})});
  outputs.push_back({"uv map", uvmap});
  const int32_t sepc = tr.node("ShaderNodeSeparateColor", {Sock("Color", kColor, {0.8f, 0.8f, 0.8f, 1})},
                               {Sock("Red", kFloat, {0}), Sock("Green", kFloat, {0}), Sock("Blue", kFloat, {0})});
  tr.link(tc, Tree::kUV, sepc, 0);
  outputs.push_back({"separate color", sepc});
  const int32_t curve = tr.node("ShaderNodeRGBCurve", {Sock("Fac", kFloat, {1}), Sock("Color", kColor, {0, 0, 0, 1})},
                                {Sock("Color", kColor, {0, 0, 0, 1})});
  // Linked to the hue/saturation node and not straight to UV, so the nodes emitted for that input
  // are still expected in the graph when the curve hands it through.
  tr.link(hs, 0, curve, 1);
  outputs.push_back({"curve passes its input", curve});
  // Each output gets a fresh translator, because Expect_accepted appends a surface to the node
  // list. A shared one would collect several nodes named "surface" and mix the graphs of different
  // families.
  for (const auto& [what, node] : outputs) {
    BlendShaderTranslator t(&scene, nullptr);
    const ShaderValue v = t.evaluate_output(TreePath{{tr.index, -1}}, node, 0);
    Expect_accepted(t, v, what);
  }
}

TEST(ShaderGraph, VariedTreesBuildAsMaterialX) {
  BRIM_NEED_DEFS();
  BlendScene scene;
  // Seeds run from 1000 to 1039 and target sizes from 20 to 20 + 39 * 7 = 293 nodes. The seed and
  // the size both depend on m, so the "varied" number in a failure message is enough to rebuild
  // the tree.
  for (uint64_t m = 0; m < 40; ++m) {
    const int32_t tree = test::Build_varied_tree(&scene, 1000 + m, 20 + static_cast<int32_t>(m * 7));
    BlendShaderTranslator t(&scene, nullptr);
    // Build_varied_tree adds the emission node last, so the final index is the consumer whose
    // Color input is evaluated.
    const int32_t e = static_cast<int32_t>(scene.node_trees[tree].nodes.size() - 1);
    const ShaderValue v = t.evaluate_input(TreePath{{tree, -1}}, e, {"Color"}, 3);
    Expect_accepted(t, v, "varied " + std::to_string(m));
  }
}

}  // namespace
}  // namespace brim_blend
