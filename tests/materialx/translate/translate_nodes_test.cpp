// The node families evaluated at chosen texture coordinates against values
// worked out by hand from the nodes' closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "materialx/translate/translate.h"
#include "translate/translate_test_util.h"

using namespace brim_mtlx;

using Fixture = brim_test::TranslateFixture;
using brim_test::Lit;

namespace {

// One row of the table: a single node, the output asked for and the point where it is read. An
// empty output means the node's default one. The length of expect is also the required channel
// count, and a tol of 0 demands exact equality.
struct NodeCase {
  const char* label;
  const char* category;
  const char* type;
  std::vector<Lit> inputs;
  const char* output;
  float u, v;
  std::vector<float> expect;
  float tol;
};

// A node whose value is u on [0, 1].
int32_t Ramp_u(Fixture* f, const char* name) {
  // Serves as a varying source: an input linked to it cannot be reduced to a constant, which
  // several tests rely on. Outside [0, 1] the ramp holds its end values.
  const int32_t k = f->Node(name, "ramplr", "float");
  f->Input(k, "valuel", "float", "0");
  f->Input(k, "valuer", "float", "1");
  return k;
}

int32_t Build(Fixture* f, const NodeCase& c) {
  // All inputs are literals and the node is translated directly, so a row depends on nothing but
  // the node itself and the texture coordinate.
  const int32_t k = f->Node("n", c.category, c.type);
  f->Inputs(k, c.inputs);
  return Mtlx_translate_node(&f->ctx, k, c.output, f->uv);
}

// This is sqrt(1 - anisotropy) for an anisotropy of 0.5. The roughness 0.5 is squared to 0.25,
// then divided by kS for x (about 0.354) and multiplied by it for y (about 0.177). It must stay
// above kCases, whose initialiser reads it, because dynamic initialisation within one source file
// runs in order of definition.
const float kS = std::sqrt(0.5f);

// Channels of the Planckian-locus formula at 6500 K over the largest one,
// evaluated in double precision outside the code under test.
constexpr float kBlackbody6500G = 0.9436335f, kBlackbody6500B = 0.9925877f;

// Some rows worked through: place2d in order 0 scales first, 0.5 / 2 - 0.1 = 0.15, and in order 1
// offsets first, (0.5 - 0.1) / 2 = 0.2. Both huge orders saturate to something other than 0 and so
// act like order 1. Burn is 1 - (1 - 0.8) / 0.5 = 0.6, and a foreground of 0 gives 0 instead of
// dividing by it. Extract truncates 2.9 to 2 and holds huge indices to the first or last channel.
// The 4x4 matrix carries its translation in the last row.
const std::vector<NodeCase> kCases = {
    // texture coordinates
    {"place2d order 0", "place2d", "vector2", {{"scale", "vector2", "2, 2"}, {"offset", "vector2", "0.1, 0"}},
     "", 0.5f, 0.5f, {0.15f, 0.25f}, 1e-6f},
    {"place2d order 1", "place2d", "vector2",
     {{"scale", "vector2", "2, 2"}, {"offset", "vector2", "0.1, 0"}, {"operationorder", "integer", "1"}}, "", 0.5f,
     0.5f, {0.2f, 0.25f}, 1e-6f},
    {"place2d order 0.5 truncates", "place2d", "vector2",
     {{"scale", "vector2", "2, 2"}, {"offset", "vector2", "0.1, 0"}, {"operationorder", "integer", "0.5"}}, "",
     0.5f, 0.5f, {0.15f, 0.25f}, 1e-6f},
    {"place2d huge order saturates", "place2d", "vector2",
     {{"scale", "vector2", "2, 2"}, {"offset", "vector2", "0.1, 0"}, {"operationorder", "integer", "3e38"}}, "",
     0.5f, 0.5f, {0.2f, 0.25f}, 1e-6f},
    {"place2d -huge order saturates", "place2d", "vector2",
     {{"scale", "vector2", "2, 2"}, {"offset", "vector2", "0.1, 0"}, {"operationorder", "integer", "-3e38"}}, "",
     0.5f, 0.5f, {0.2f, 0.25f}, 1e-6f},
    {"rotate2d 90", "rotate2d", "vector2", {{"in", "vector2", "1, 0"}, {"amount", "float", "90"}}, "", 0, 0,
     {0.0f, -1.0f}, 1e-6f},
    {"UsdTransform2d 90", "UsdTransform2d", "vector2", {{"in", "vector2", "1, 0"}, {"rotation", "float", "90"}}, "",
     0, 0, {0.0f, 1.0f}, 1e-6f},
    {"UsdTransform2d scale translate", "UsdTransform2d", "vector2",
     {{"in", "vector2", "1, 2"}, {"scale", "vector2", "2, 3"}, {"translation", "vector2", "0.5, -1"}}, "", 0, 0,
     {2.5f, 5.0f}, 0},
    {"texcoord vector3", "texcoord", "vector3", {}, "", 0.3f, 0.7f, {0.3f, 0.7f, 0.0f}, 0},
    {"geompropvalue UVMap", "geompropvalue", "vector2", {{"geomprop", "string", "UVMap"}}, "", 0.3f, 0.7f,
     {0.3f, 0.7f}, 0},
    {"primvar float2 no name", "UsdPrimvarReader_float2", "vector2", {}, "", 0.3f, 0.7f, {0.3f, 0.7f}, 0},
    // ramps, splits, checkerboard
    {"ramplr mid", "ramplr", "float", {{"valuel", "float", "2"}, {"valuer", "float", "6"}}, "", 0.25f, 0, {3.0f}, 1e-6f},
    {"ramplr clamped", "ramplr", "float", {{"valuel", "float", "2"}, {"valuer", "float", "6"}}, "", 1.5f, 0, {6.0f}, 0},
    {"ramptb", "ramptb", "float", {{"valueb", "float", "2"}, {"valuet", "float", "6"}}, "", 0, 0.75f, {5.0f}, 1e-6f},
    {"ramp4 top right", "ramp4", "float",
     {{"valuetl", "float", "1"}, {"valuetr", "float", "2"}, {"valuebl", "float", "3"}, {"valuebr", "float", "4"}}, "",
     1, 1, {2.0f}, 0},
    {"ramp4 bottom left", "ramp4", "float",
     {{"valuetl", "float", "1"}, {"valuetr", "float", "2"}, {"valuebl", "float", "3"}, {"valuebr", "float", "4"}}, "",
     0, 0, {3.0f}, 0},
    {"ramp4 outside clamps to top left", "ramp4", "float",
     {{"valuetl", "float", "1"}, {"valuetr", "float", "2"}, {"valuebl", "float", "3"}, {"valuebr", "float", "4"}}, "",
     -1, 2, {1.0f}, 0},
    {"ramp4 centre", "ramp4", "float",
     {{"valuetl", "float", "1"}, {"valuetr", "float", "2"}, {"valuebl", "float", "3"}, {"valuebr", "float", "4"}}, "",
     0.5f, 0.5f, {2.5f}, 1e-6f},
    {"splitlr at centre", "splitlr", "float",
     {{"valuel", "float", "1"}, {"valuer", "float", "2"}, {"center", "float", "0.5"}}, "", 0.5f, 0, {1.0f}, 0},
    {"splitlr past centre", "splitlr", "float",
     {{"valuel", "float", "1"}, {"valuer", "float", "2"}, {"center", "float", "0.5"}}, "", 0.5001f, 0, {2.0f}, 0},
    {"splittb", "splittb", "float", {{"valueb", "float", "1"}, {"valuet", "float", "2"}, {"center", "float", "0.3"}},
     "", 0, 0.4f, {2.0f}, 0},
    {"checkerboard first cell", "checkerboard", "color3",
     {{"color1", "color3", "1, 0, 0"}, {"color2", "color3", "0, 0, 1"}}, "", 0.01f, 0.01f, {1, 0, 0}, 0},
    {"checkerboard next cell", "checkerboard", "color3",
     {{"color1", "color3", "1, 0, 0"}, {"color2", "color3", "0, 0, 1"}}, "", 0.13f, 0.01f, {0, 0, 1}, 0},
    {"checkerboard diagonal", "checkerboard", "color3",
     {{"color1", "color3", "1, 0, 0"}, {"color2", "color3", "0, 0, 1"}}, "", 0.13f, 0.13f, {1, 0, 0}, 0},
    // maths
    {"range gamma 2", "range", "float", {{"in", "float", "0.25"}, {"gamma", "float", "2"}}, "", 0, 0, {0.5f}, 1e-6f},
    {"range gamma 2 negative", "range", "float", {{"in", "float", "-0.25"}, {"gamma", "float", "2"}}, "", 0, 0,
     {-0.5f}, 1e-6f},
    {"range doclamp reversed high", "range", "float",
     {{"in", "float", "1.5"}, {"outlow", "float", "1"}, {"outhigh", "float", "0"}, {"doclamp", "boolean", "true"}},
     "", 0, 0, {0.0f}, 0},
    {"range doclamp reversed low", "range", "float",
     {{"in", "float", "-0.5"}, {"outlow", "float", "1"}, {"outhigh", "float", "0"}, {"doclamp", "boolean", "true"}},
     "", 0, 0, {1.0f}, 0},
    {"range no clamp reversed", "range", "float",
     {{"in", "float", "1.5"}, {"outlow", "float", "1"}, {"outhigh", "float", "0"}}, "", 0, 0, {-0.5f}, 1e-6f},
    {"remap", "remap", "float",
     {{"in", "float", "3"}, {"inlow", "float", "2"}, {"inhigh", "float", "4"}, {"outlow", "float", "10"},
      {"outhigh", "float", "20"}},
     "", 0, 0, {15.0f}, 1e-6f},
    {"switch 2.7", "switch", "float",
     {{"in1", "float", "1"}, {"in2", "float", "2"}, {"in4", "float", "4"}, {"which", "float", "2.7"}}, "", 0, 0,
     {2.0f}, 0},
    {"switch 3.5", "switch", "float",
     {{"in1", "float", "1"}, {"in2", "float", "2"}, {"in4", "float", "4"}, {"which", "float", "3.5"}}, "", 0, 0,
     {4.0f}, 0},
    {"switch 0.5", "switch", "float",
     {{"in1", "float", "1"}, {"in2", "float", "2"}, {"in4", "float", "4"}, {"which", "float", "0.5"}}, "", 0, 0,
     {1.0f}, 0},
    {"ifgreater", "ifgreater", "float",
     {{"value1", "float", "2"}, {"value2", "float", "1"}, {"in1", "float", "7"}, {"in2", "float", "8"}}, "", 0, 0,
     {7.0f}, 0},
    {"ifequal false", "ifequal", "float",
     {{"value1", "float", "2"}, {"value2", "float", "1"}, {"in1", "float", "7"}, {"in2", "float", "8"}}, "", 0, 0,
     {8.0f}, 0},
    {"invert", "invert", "float", {{"in", "float", "0.25"}, {"amount", "float", "1"}}, "", 0, 0, {0.75f}, 0},
    {"divide by zero", "divide", "float", {{"in1", "float", "3"}, {"in2", "float", "0"}}, "", 0, 0, {0.0f}, 0},
    {"distance", "distance", "float", {{"in1", "vector2", "0, 0"}, {"in2", "vector2", "3, 4"}}, "", 0, 0, {5.0f}, 1e-6f},
    {"crossproduct", "crossproduct", "vector3", {{"in1", "vector3", "1, 0, 0"}, {"in2", "vector3", "0, 1, 0"}}, "", 0,
     0, {0, 0, 1}, 0},
    {"transformmatrix identity", "transformmatrix", "vector3",
     {{"in", "vector3", "1, 2, 3"}, {"mat", "matrix33", "1,0,0, 0,1,0, 0,0,1"}}, "", 0, 0, {1, 2, 3}, 0},
    {"transformmatrix 4x4 point", "transformmatrix", "vector3",
     {{"in", "vector3", "1, 2, 3"}, {"mat", "matrix44", "1,0,0,0, 0,1,0,0, 0,0,1,0, 10,20,30,1"}}, "", 0, 0,
     {11, 22, 33}, 0},
    {"extract index 2.9", "extract", "float", {{"in", "vector4", "5, 6, 7, 8"}, {"index", "integer", "2.9"}}, "", 0, 0,
     {7.0f}, 0},
    {"extract huge index saturates", "extract", "float",
     {{"in", "vector4", "5, 6, 7, 8"}, {"index", "integer", "3e38"}}, "", 0, 0, {8.0f}, 0},
    {"extract -huge index saturates", "extract", "float",
     {{"in", "vector4", "5, 6, 7, 8"}, {"index", "integer", "-3e38"}}, "", 0, 0, {5.0f}, 0},
    {"separate3 outb", "separate3", "float", {{"in", "color3", "0.1, 0.2, 0.3"}}, "outb", 0, 0, {0.3f}, 1e-6f},
    {"separate3 default", "separate3", "float", {{"in", "color3", "0.1, 0.2, 0.3"}}, "", 0, 0, {0.1f}, 1e-6f},
    {"swizzle empty on color3", "swizzle", "color3", {{"in", "color4", "0.1, 0.2, 0.3, 0.4"}}, "", 0, 0,
     {0.1f, 0.2f, 0.3f}, 1e-6f},
    {"swizzle zyx", "swizzle", "vector3", {{"in", "vector3", "1, 2, 3"}, {"channels", "string", "zyx"}}, "", 0, 0,
     {3, 2, 1}, 0},
    {"combine3", "combine3", "vector3", {{"in1", "float", "1"}, {"in2", "float", "2"}, {"in3", "float", "3"}}, "", 0,
     0, {1, 2, 3}, 0},
    // colour and blending
    {"luminance color4", "luminance", "color4",
     {{"in", "color4", "1, 0.5, 0.25, 0.9"}, {"lumacoeffs", "color3", "0.2126, 0.7152, 0.0722"}}, "", 0, 0,
     {0.58825f, 0.58825f, 0.58825f, 0.58825f}, 1e-6f},
    {"overlay high", "overlay", "float", {{"fg", "float", "0.6"}, {"bg", "float", "0.5"}}, "", 0, 0, {0.6f}, 1e-6f},
    {"overlay low", "overlay", "float", {{"fg", "float", "0.25"}, {"bg", "float", "0.5"}}, "", 0, 0, {0.25f}, 1e-6f},
    {"overlay per channel", "overlay", "color3", {{"fg", "color3", "0.6, 0.25, 1"}, {"bg", "color3", "0.5, 0.5, 0.2"}},
     "", 0, 0, {0.6f, 0.25f, 1.0f}, 1e-6f},
    {"burn", "burn", "float", {{"fg", "float", "0.5"}, {"bg", "float", "0.8"}}, "", 0, 0, {0.6f}, 1e-6f},
    {"burn fg 0", "burn", "float", {{"fg", "float", "0"}, {"bg", "float", "0.8"}}, "", 0, 0, {0.0f}, 0},
    {"burn fg 0 half mix", "burn", "float", {{"fg", "float", "0"}, {"bg", "float", "0.4"}, {"mix", "float", "0.5"}},
     "", 0, 0, {0.2f}, 1e-6f},
    {"dodge", "dodge", "float", {{"fg", "float", "0.5"}, {"bg", "float", "0.3"}}, "", 0, 0, {0.6f}, 1e-6f},
    {"dodge fg 1", "dodge", "float", {{"fg", "float", "1"}, {"bg", "float", "0.3"}}, "", 0, 0, {0.0f}, 0},
    {"screen", "screen", "float", {{"fg", "float", "0.5"}, {"bg", "float", "0.5"}}, "", 0, 0, {0.75f}, 1e-6f},
    {"mix quarter", "mix", "float", {{"fg", "float", "1"}, {"bg", "float", "0"}, {"mix", "float", "0.25"}}, "", 0, 0,
     {0.25f}, 1e-6f},
    {"contrast", "contrast", "float", {{"in", "float", "0.75"}, {"amount", "float", "2"}, {"pivot", "float", "0.5"}},
     "", 0, 0, {1.0f}, 1e-6f},
    {"premult", "premult", "color4", {{"in", "color4", "1, 0.5, 0.2, 0.5"}}, "", 0, 0, {0.5f, 0.25f, 0.1f, 0.5f},
     1e-6f},
    {"unpremult alpha 0", "unpremult", "color4", {{"in", "color4", "1, 0.5, 0.2, 0"}}, "", 0, 0, {0, 0, 0, 0}, 0},
    // utilities
    {"blackbody 6500", "blackbody", "color3", {{"temperature", "float", "6500"}}, "", 0, 0,
     {1.0f, kBlackbody6500G, kBlackbody6500B}, 1e-4f},
    {"artistic_ior reflectivity 0", "artistic_ior", "vector3",
     {{"reflectivity", "color3", "0, 0, 0"}, {"edge_color", "color3", "0.3, 0.6, 0.9"}}, "ior", 0, 0, {1, 1, 1}, 1e-6f},
    {"artistic_ior extinction 0", "artistic_ior", "vector3",
     {{"reflectivity", "color3", "0, 0, 0"}, {"edge_color", "color3", "0.3, 0.6, 0.9"}}, "extinction", 0, 0,
     {0, 0, 0}, 1e-6f},
    {"roughness_anisotropy 0", "roughness_anisotropy", "vector2", {{"roughness", "float", "0"}}, "", 0, 0,
     {1e-6f, 1e-6f}, 1e-12f},
    {"roughness_anisotropy 0.5", "roughness_anisotropy", "vector2",
     {{"roughness", "float", "0.5"}, {"anisotropy", "float", "0.5"}}, "", 0, 0, {0.25f / kS, 0.25f * kS}, 1e-6f},
    {"roughness_dual", "roughness_dual", "vector2", {{"roughness", "vector2", "0.5, 0.1"}}, "", 0, 0, {0.25f, 0.01f},
     1e-6f},
    {"normalmap flat", "normalmap", "vector3", {{"in", "vector3", "0.5, 0.5, 1"}}, "", 0, 0, {0, 0, 1}, 1e-6f},
    {"heighttonormal literal height ignored", "heighttonormal", "vector3", {{"in", "float", "0.7"}}, "", 0, 0,
     {0, 0, 1}, 0},
    {"UsdUVTexture no file g", "UsdUVTexture", "color3", {{"fallback", "vector4", "0.2, 0.4, 0.6, 1"}}, "g", 0, 0,
     {0.4f}, 1e-6f},
    {"image no file default", "image", "color3", {{"default", "color3", "1, 0, 0"}}, "", 0, 0, {1, 0, 0}, 0},
    {"geomcolor", "geomcolor", "color3", {}, "", 0, 0, {1, 1, 1}, 0},
    {"position", "position", "vector3", {}, "", 0.3f, 0.6f, {0.3f, 0.6f, 0}, 0},
};

}  // namespace

TEST(MtlxTranslateNodes, TableAtChosenPoints) {
  // A fresh fixture for every row keeps notes, counts and instructions of one node from reaching
  // the next.
  for (const NodeCase& c : kCases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    const int32_t v = Build(&f, c);
    // A failure here leaves the whole test, so the rows after it are not run. Continuing would
    // read the program at a negative index.
    ASSERT_GE(v, 0);
    // Checked separately because the loop below only visits the expected channels and would not
    // notice a surplus one.
    EXPECT_EQ(ProgramBuilder_channels(&f.b, v), static_cast<int32_t>(c.expect.size()));
    const auto got = f.At(v, c.u, c.v);
    for (size_t k = 0; k < c.expect.size(); ++k) EXPECT_NEAR(got[k], c.expect[k], c.tol) << "channel " << k;
    // A category that fell through to the unsupported path would yield zeros, which some rows
    // expect anyway. The counter tells the two apart.
    EXPECT_EQ(f.o.unsupported_count, 0);
  }
}

TEST(MtlxTranslateNodes, BlackbodyLargestChannelIsExactlyOne) {
  // The temperatures cover both ends of the range and the neighbours 4000 and 4001, so a change of
  // formula between them could not go unnoticed.
  for (const char* t : {"6500", "1000", "1667", "4000", "4001", "30000"}) {
    SCOPED_TRACE(t);
    Fixture f;
    const int32_t k = f.Node("bb", "blackbody", "color3");
    f.Input(k, "temperature", "float", t);
    const auto c = f.At(Mtlx_translate_node(&f.ctx, k, "", f.uv), 0, 0);
    // Exact equality is justified: the colour is divided by its own largest channel, and x / x is
    // exactly 1 for a finite nonzero x.
    EXPECT_EQ(std::max(c[0], std::max(c[1], c[2])), 1.0f);
    // Converting the chromaticity of a very warm light to RGB can turn blue negative, so a low
    // temperature such as 1000 needs a lower bound of 0.
    for (int32_t i = 0; i < 3; ++i) EXPECT_GE(c[i], 0.0f);
  }
  // A connected temperature counts as the default 5000 K, as does the absent one.
  Fixture f;
  const int32_t ramp = Ramp_u(&f, "r");
  const int32_t a = f.Node("a", "blackbody", "color3");
  f.Link(a, "temperature", "float", ramp);
  const int32_t b = f.Node("b", "blackbody", "color3");
  // Compares instruction indices, not values. Two separate nodes can only return the same index
  // because equal constants share one instruction.
  EXPECT_EQ(Mtlx_translate_node(&f.ctx, a, "", f.uv), Mtlx_translate_node(&f.ctx, b, "", f.uv));
}

// Draws the line between two things: an operation on constants alone is folded, but an operation
// with a varying operand is kept even when it changes nothing.
TEST(MtlxTranslateNodes, ArithmeticIsNotSimplified) {
  Fixture f;
  const int32_t ramp = Ramp_u(&f, "r");
  const int32_t k = f.Node("m", "multiply", "float");
  f.Link(k, "in1", "float", ramp);
  f.Input(k, "in2", "float", "1");
  const int32_t v = Mtlx_translate_node(&f.ctx, k, "", f.uv);
  EXPECT_EQ(f.b.instrs[v].op, OP_MUL);  // x * 1 stays an instruction
  const int32_t c = f.Node("c", "add", "float");
  f.Input(c, "in1", "float", "2");
  f.Input(c, "in2", "float", "3");
  // Both operands are known, so 2 + 3 is stored as the constant 5 and no add instruction is
  // returned.
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, Mtlx_translate_node(&f.ctx, c, "", f.uv), 5.0f));
  // range with gamma 1 emits no pow; with a varying input and gamma 2 it does.
  const int32_t r = f.Node("g", "range", "float");
  f.Link(r, "in", "float", ramp);
  // Remembers the current end of the program so that the loop examines only what the range node
  // appended.
  const size_t before = f.b.instrs.size();
  Mtlx_translate_node(&f.ctx, r, "", f.uv);
  for (size_t i = before; i < f.b.instrs.size(); ++i) EXPECT_NE(f.b.instrs[i].op, OP_POW);
}

TEST(MtlxTranslateNodes, HeightToNormalOnALinearRamp) {
  // h = u: the central difference over 2/1024 is exact, so the slope is
  // -(2/1024) * scale * 2 before normalising.
  for (float scale : {1.0f, 10.0f}) {
    // Each scale gets its own fixture, so the ramp and the notes start afresh.
    Fixture f;
    const int32_t ramp = Ramp_u(&f, "r");
    const int32_t h = f.Node("h", "heighttonormal", "vector3");
    f.Link(h, "in", "float", ramp);
    f.Input(h, "scale", "float", std::to_string(scale));
    // The middle of the ramp keeps both neighbouring samples inside [0, 1]. At an edge one of them
    // would be clamped and the difference would shrink.
    const auto n = f.At(Mtlx_translate_node(&f.ctx, h, "", f.uv), 0.5f, 0.5f);
    // For scale 1 the slope is -0.00390625. For scale 10 it is -0.0390625 with a length of about
    // 1.00076, so the normal is near (-0.0390, 0, 0.9992).
    const double sx = -(2.0 / 1024.0) * scale * 2.0, len = std::sqrt(sx * sx + 1.0);
    // The expectation is computed in double while the program works in float, hence the small
    // tolerance.
    EXPECT_NEAR(n[0], sx / len, 1e-5);
    EXPECT_NEAR(n[1], 0.0, 1e-6);
    EXPECT_NEAR(n[2], 1.0 / len, 1e-5);
    EXPECT_EQ(f.o.notes.back(), "heighttonormal uses central differences (scale normalised to a 256-texel footprint)");
  }
}

TEST(MtlxTranslateNodes, ConnectedParametersCountAsTheirDefaults) {
  // rotation of UsdTransform2d and operationorder of place2d read a ramp:
  // they behave as 0.
  Fixture f;
  // One ramp feeds all three nodes below, each through a parameter that has to be a constant.
  const int32_t varying = Ramp_u(&f, "v");
  const int32_t t = f.Node("t", "UsdTransform2d", "vector2");
  f.Input(t, "in", "vector2", "1, 0");
  f.Link(t, "rotation", "float", varying);
  auto p = f.At(Mtlx_translate_node(&f.ctx, t, "", f.uv), 0.4f, 0.4f);
  // The vector comes out unturned. Had the ramp's 0.4 been used as degrees, the second component
  // would be about 0.007 and the next check would fail.
  EXPECT_FLOAT_EQ(p[0], 1.0f);
  EXPECT_FLOAT_EQ(p[1], 0.0f);
  const int32_t pl = f.Node("p", "place2d", "vector2");
  f.Input(pl, "scale", "vector2", "2, 2");
  f.Input(pl, "offset", "vector2", "0.1, 0");
  f.Link(pl, "operationorder", "integer", varying);
  p = f.At(Mtlx_translate_node(&f.ctx, pl, "", f.uv), 0.5f, 0.5f);
  // The result of order 0: 0.5 / 2 - 0.1 = 0.15. Order 1 would give 0.2.
  EXPECT_NEAR(p[0], 0.15f, 1e-6);
  // fractal3d with connected octaves stores 3.
  const int32_t fr = f.Node("f", "fractal3d", "float");
  f.Link(fr, "octaves", "integer", varying);
  const int32_t v = Mtlx_translate_node(&f.ctx, fr, "", f.uv);
  bool found = false;
  // Searches the whole program, because the value returned for the node need not be the fractal
  // instruction itself: later steps may be applied to its result.
  for (const ProgramInstr& in : f.b.instrs)
    if (in.op == OP_FRACTAL3D) {
      found = true;
      // Octaves are stored as a fixed parameter of the instruction and not as an operand, so a
      // varying input has nowhere to go and the default 3 is stored.
      EXPECT_EQ(in.params[1], 3.0f);
    }
  EXPECT_TRUE(found);
  EXPECT_GE(v, 0);
}

TEST(MtlxTranslateNodes, NoiseUsesItsOwnOpsAndSaysSo) {
  Fixture f;
  // "position" is given as a literal on purpose: only the default coordinate may show up in the
  // operand examined below.
  const int32_t k = f.Node("nz", "noise3d", "float");
  f.Input(k, "position", "vector3", "5, 5, 5");  // a literal position is not used
  const int32_t v = Mtlx_translate_node(&f.ctx, k, "", f.uv);
  ASSERT_GE(v, 0);
  // Stays at -1 if no noise instruction was emitted, which the assertion after the loop turns into
  // a clear failure before the index is used.
  int32_t noise = -1;
  for (size_t i = 0; i < f.b.instrs.size(); ++i)
    if (f.b.instrs[i].op == OP_NOISE3D) noise = static_cast<int32_t>(i);
  ASSERT_GE(noise, 0);
  // its position is (u, v, 0): at (0.25, 0.5) the operand reads that.
  const auto pos = f.At(f.b.instrs[noise].src[0], 0.25f, 0.5f);
  EXPECT_EQ(pos[0], 0.25f);
  EXPECT_EQ(pos[1], 0.5f);
  EXPECT_EQ(pos[2], 0.0f);
  // Compares the complete list, so any additional note would fail as well.
  EXPECT_EQ(f.o.notes,
            (std::vector<std::string>{
                "noise3d evaluated with BrimUSD's gradient/cell noise (pattern differs from MaterialX reference)"}));
  // worleynoise3d uses the same op as worleynoise2d
  const int32_t w = f.Node("w", "worleynoise3d", "float");
  // Here the returned instruction is the cell noise itself, so no search is needed.
  EXPECT_EQ(f.b.instrs[Mtlx_translate_node(&f.ctx, w, "", f.uv)].op, OP_WORLEY2D);
}

// The counter rises with every unsupported translation, whereas a note is kept once per text. Node
// a is translated twice and b once, giving a count of 3 but only two notes.
TEST(MtlxTranslateNodes, UnsupportedAndShaderNodes) {
  Fixture f;
  const int32_t a = f.Node("a", "mystery", "color3");
  const int32_t b = f.Node("b", "mystery", "color3");
  const int32_t s = f.Node("s", "oren_nayar_diffuse_bsdf", "BSDF");
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, Mtlx_translate_node(&f.ctx, a, "", f.uv), 0.0f));
  // The swapped coordinate makes this a separate evaluation of the same node.
  Mtlx_translate_node(&f.ctx, a, "", ProgramBuilder_swizzle(&f.b, f.uv, "yx"));
  Mtlx_translate_node(&f.ctx, b, "", f.uv);
  // A BSDF node carries no pattern value: it yields -1 and adds neither a count nor a note.
  EXPECT_EQ(Mtlx_translate_node(&f.ctx, s, "", f.uv), -1);
  EXPECT_EQ(f.o.unsupported_count, 3);
  EXPECT_EQ(f.o.notes, (std::vector<std::string>{"unsupported pattern node 'mystery' (a) evaluates to its default",
                                                 "unsupported pattern node 'mystery' (b) evaluates to its default"}));
  // transformmatrix with a connected matrix passes "in" through and counts.
  const int32_t t = f.Node("t", "transformmatrix", "vector3");
  f.Input(t, "in", "vector3", "1, 2, 3");
  // The matrix has to be known during translation, so a connected one cannot be applied, whatever
  // its source would yield.
  f.Link(t, "mat", "matrix33", a);
  const auto p = f.At(Mtlx_translate_node(&f.ctx, t, "", f.uv), 0, 0);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[2], 3.0f);
  // Raised by exactly one: passing the vector through is still reported as unsupported, although
  // the result looks usable.
  EXPECT_EQ(f.o.unsupported_count, 4);
}

// The fourth argument of Mtlx_input_value is the number of channels wanted, and 0 leaves the value
// with the channels it has.
TEST(MtlxTranslateNodes, InputLookup) {
  Fixture f;
  // an empty literal reads the table default of the category, "T" is the node's type
  const int32_t r = f.Node("r", "range", "color3");
  // Neither type nor value is given, so both the number 1 and the three channels must come from
  // the category's defaults and the node's own type.
  f.Input(r, "inhigh", "", "");
  const int32_t hi = Mtlx_input_value(&f.ctx, f.m.nodes[r], "inhigh", 0, f.uv);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, hi), 3);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, hi, 1.0f));
  // one number fills the requested channels
  f.Input(r, "in", "float", "0.5");
  // The literal is declared as a float, but three channels are requested, so 0.5 is repeated in
  // each.
  const auto half = f.At(Mtlx_input_value(&f.ctx, f.m.nodes[r], "in", 3, f.uv), 0, 0);
  EXPECT_EQ(half[0], 0.5f);
  EXPECT_EQ(half[2], 0.5f);
  // a 4-channel upstream: truncated to 3 on request, kept at 0
  const int32_t up = f.Node("up", "constant", "color4");
  f.Input(up, "value", "color4", "1, 2, 3, 4");
  const int32_t c = f.Node("c", "convert", "color3");
  // The link declares color4, and the reading node is a color3. The two requests that follow show
  // that the requested count decides, not the type of the reading node.
  f.Link(c, "in", "color4", up);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, Mtlx_input_value(&f.ctx, f.m.nodes[c], "in", 3, f.uv)), 3);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, Mtlx_input_value(&f.ctx, f.m.nodes[c], "in", 0, f.uv)), 4);
  // nothing at all: zero for a request, -1 for none
  EXPECT_EQ(Mtlx_input_value(&f.ctx, f.m.nodes[c], "nothing", 0, f.uv), -1);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&f.b, Mtlx_input_value(&f.ctx, f.m.nodes[c], "nothing", 2, f.uv), 0.0f));
  // a constant of a varying connection is the caller's default
  const int32_t ramp = Ramp_u(&f, "ramp");
  const int32_t k = f.Node("k", "multiply", "float");
  f.Link(k, "in1", "float", ramp);
  // 7 is not a value the ramp or the multiply node would supply, so it can only be the fallback
  // that was passed in.
  EXPECT_EQ(Mtlx_input_constant(&f.ctx, f.m.nodes[k], "in1", 7.0f), 7.0f);

  // Names are matched without regard to case and with or without the primvars prefix, but "uv1" is
  // not accepted just because it starts with "uv".
  EXPECT_TRUE(Mtlx_is_uv_set_name("UVMap"));
  EXPECT_TRUE(Mtlx_is_uv_set_name("PRIMVARS:ST"));
  EXPECT_FALSE(Mtlx_is_uv_set_name("uv1"));
  // The codes are 0 for clamp, 1 for repeat, 2 for mirror and 3 for black, again regardless of
  // case. An empty name means repeat.
  EXPECT_EQ(Mtlx_address_mode("Black"), 3);
  EXPECT_EQ(Mtlx_address_mode("repeat"), 1);
  EXPECT_EQ(Mtlx_address_mode("CLAMP"), 0);
  EXPECT_EQ(Mtlx_address_mode("mirror"), 2);
  EXPECT_EQ(Mtlx_address_mode(""), 1);
}

TEST(MtlxTranslateNodes, ImageNodes) {
  Fixture f;
  // tiledimage: (t * tiling - offset) / realworldimagesize * realworldtilesize, always periodic
  const int32_t k = f.Node("img", "tiledimage", "color3");
  // Filled in by hand because value, the text as authored, and file, the path to open, differ
  // here. The same input is reused for the second image node.
  brim::MtlxMaterialInput file;
  file.name = "file";
  file.type = "filename";
  file.value = "tex.png";
  file.file = "/nonexistent/tex.png";
  f.m.nodes[k].inputs.push_back(file);
  f.Input(k, "uvtiling", "vector2", "2, 2");
  f.Input(k, "uvoffset", "vector2", "0.5, 0");
  // Asks for clamping to show that tiledimage pays no attention to it: the modes checked below are
  // both 1.
  f.Input(k, "uaddressmode", "string", "clamp");
  const int32_t v = Mtlx_translate_node(&f.ctx, k, "", f.uv);
  ASSERT_EQ(f.b.images.size(), 1u);
  EXPECT_EQ(f.b.images[0].u_mode, 1);
  EXPECT_EQ(f.b.images[0].v_mode, 1);
  EXPECT_EQ(ProgramBuilder_channels(&f.b, v), 3);
  // The result v is not necessarily the sample itself, so the image instruction is looked up by
  // its operation.
  int32_t sample = -1;
  for (size_t i = 0; i < f.b.instrs.size(); ++i)
    if (f.b.instrs[i].op == OP_IMAGE) sample = static_cast<int32_t>(i);
  ASSERT_GE(sample, 0);
  // Evaluates the coordinate operand, which is ordinary arithmetic and can be read at a point. For
  // u it is 0.25 * 2 - 0.5 = 0 and for v 0.25 * 2 - 0 = 0.5.
  const auto t = f.At(f.b.instrs[sample].src[0], 0.25f, 0.25f);
  EXPECT_NEAR(t[0], 0.0f, 1e-6);
  EXPECT_NEAR(t[1], 0.5f, 1e-6);
  EXPECT_TRUE(std::isnan(f.At(v, 0, 0)[0]));  // an image sample has no point form here
  // image with a clamp mode keeps it, and "closest" selects nearest texels
  const int32_t im = f.Node("im", "image", "float");
  f.m.nodes[im].inputs.push_back(file);
  f.Input(im, "uaddressmode", "string", "clamp");
  f.Input(im, "vaddressmode", "string", "mirror");
  // The capital letter checks that the filter name, too, is compared without regard to case.
  f.Input(im, "filtertype", "string", "Closest");
  Mtlx_translate_node(&f.ctx, im, "", f.uv);
  // The same file gets a second entry because its addressing and filter differ. Sharing one entry
  // would force the settings of one node onto the other.
  ASSERT_EQ(f.b.images.size(), 2u);
  EXPECT_EQ(f.b.images[1].u_mode, 0);
  EXPECT_EQ(f.b.images[1].v_mode, 2);
  EXPECT_EQ(f.b.images[1].closest, 1);
}

TEST(MtlxTranslateNodes, PrimvarsFallBackWithANote) {
  Fixture f;
  const int32_t g = f.Node("g", "geompropvalue", "float");
  // UVMap normally stands for the texture coordinate, as the vector2 row of the table shows. What
  // sends it to the default here is the float type of the node.
  f.Input(g, "geomprop", "string", "UVMap");
  f.Input(g, "default", "float", "0.25");
  EXPECT_EQ(f.At(Mtlx_translate_node(&f.ctx, g, "", f.uv), 0.5f, 0.5f)[0], 0.25f);  // one channel: no uv
  const int32_t p = f.Node("p", "UsdPrimvarReader_float", "float");
  // "st" is a texture coordinate name as well, and a reader of type float falls back in the same
  // way.
  f.Input(p, "varname", "string", "st");
  f.Input(p, "fallback", "float", "0.75");
  EXPECT_EQ(f.At(Mtlx_translate_node(&f.ctx, p, "", f.uv), 0.5f, 0.5f)[0], 0.75f);
  // The two families word their notes differently, and each names the primvar so that the user can
  // find it.
  EXPECT_EQ(f.o.notes, (std::vector<std::string>{"geompropvalue 'UVMap' uses its default (no primvars while baking)",
                                                 "UsdPrimvarReader 'st' uses its fallback"}));
  // Falling back to a default is an expected result while baking, so it is noted but not counted.
  EXPECT_EQ(f.o.unsupported_count, 0);
}

TEST(MtlxTranslateNodes, NormalMapWithOnlyATangent) {
  // B = normalize(cross((0, 0, 1), T)); with T = (0, 1, 0), B = (-1, 0, 0).
  Fixture f;
  // The tangent comes from a constant node, which makes it a connection, while its value is still
  // known for the hand calculation.
  const int32_t t = f.Node("t", "constant", "vector3");
  f.Input(t, "value", "vector3", "0, 1, 0");
  const int32_t k = f.Node("nm", "normalmap", "vector3");
  // Decoding is 2 * x - 1 for each channel, so 1 becomes 1 and 0.5 becomes 0.
  f.Input(k, "in", "vector3", "1, 0.5, 0.5");  // decodes to (1, 0, 0)
  f.Link(k, "tangent", "vector3", t);
  const auto n = f.At(Mtlx_translate_node(&f.ctx, k, "", f.uv), 0, 0);
  // With x = 1 and y = z = 0 the sum x * T + y * B + z * N leaves only T.
  EXPECT_NEAR(n[0], 0.0f, 1e-6f);
  EXPECT_NEAR(n[1], 1.0f, 1e-6f);  // T x 1
  EXPECT_NEAR(n[2], 0.0f, 1e-6f);
  // The second node isolates the derived bitangent: the first result contains no part of B and
  // would look the same if B had the wrong sign.
  const int32_t k2 = f.Node("nm2", "normalmap", "vector3");
  f.Input(k2, "in", "vector3", "0.5, 1, 0.5");  // decodes to (0, 1, 0): all along B
  f.Link(k2, "tangent", "vector3", t);
  const auto b = f.At(Mtlx_translate_node(&f.ctx, k2, "", f.uv), 0, 0);
  // cross((0, 0, 1), (0, 1, 0)) = (0 * 0 - 1 * 1, 1 * 0 - 0 * 0, 0) = (-1, 0, 0). With the
  // operands swapped the sign would be positive.
  EXPECT_NEAR(b[0], -1.0f, 1e-6f);
  EXPECT_NEAR(b[1], 0.0f, 1e-6f);
}

TEST(MtlxTranslateNodes, GltfColorImageAlpha) {
  // Without a file the sample is 0: scale the structure instead with a file
  // and check the output picks channel 3 of sample x factor x color.
  Fixture f;
  const int32_t k = f.Node("g", "gltf_colorimage", "color3");
  brim::MtlxMaterialInput file;
  file.name = "file";
  file.type = "filename";
  // Only the path is filled in and value stays empty, which is enough for the node to get an
  // image.
  file.file = "/nonexistent/c.png";
  f.m.nodes[k].inputs.push_back(file);
  // Factor and colour both change alpha, so the outa result belongs to the product and not to the
  // bare sample.
  f.Input(k, "factor", "color4", "1, 1, 1, 0.5");
  f.Input(k, "color", "color4", "1, 1, 1, 0.5");
  const int32_t a = Mtlx_translate_node(&f.ctx, k, "outa", f.uv);
  ASSERT_EQ(ProgramBuilder_channels(&f.b, a), 1);
  // Refers to an element of the instruction list, so it is read before the next translation, which
  // may add instructions and move the elements.
  const ProgramInstr& pick = f.b.instrs[a];
  ASSERT_EQ(pick.op, OP_SWIZZLE);
  // Channels count from 0, so 3 is alpha.
  EXPECT_EQ(pick.swizzle[0], 3);
  // The default output is the colour and has the three channels of the node's type.
  EXPECT_EQ(ProgramBuilder_channels(&f.b, Mtlx_translate_node(&f.ctx, k, "", f.uv)), 3);
  // Both outputs were requested, yet there is one image entry: the second translation reuses the
  // first one's.
  ASSERT_EQ(f.b.images.size(), 1u);
  // The flag is present although the first request was for alpha alone.
  EXPECT_TRUE(f.b.images[0].color_output);
}
