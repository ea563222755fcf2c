// The shader translation core on node trees built by hand: the frame's
// naming, conversion, warnings and socket lookup; folding; link lookup,
// groups, cycles and the depth and evaluation bounds; Math, Mix, Color Ramp
// and Mapping nodes. Node lists are compared as (name, category, type,
// inputs) rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "blend/shader/shader.h"
#include "runtime/parallel/parallel.h"
#include "shader_trees.h"

namespace brim_blend {
namespace {

using test::kColor;
using test::kFloat;
using test::kShader;
using test::kVector;
using test::Sock;
using test::Tree;

// With %g a float prints as six significant digits and no trailing zeros, so 0.3f reads "0.3" and
// 2 reads "2". The expected rows can then be written by hand, but a difference beyond the sixth
// digit does not show in them.
std::string Num(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// "b3 multiply float in1=b2 in2=float(2)"
std::string Row(const EmittedNode& n) {
  std::string r = n.name + " " + n.category + " " + n.type;
  for (const EmittedInput& in : n.inputs) {
    r += " " + in.name + "=";
    // The link is tested first: an input with a source node prints that node, plus ".output" when
    // an output is named, and its stored values stay out of the row.
    if (!in.node.empty()) {
      r += in.node + (in.output.empty() ? "" : "." + in.output);
    } else if (in.type == "string" || in.type == "filename") {
      r += in.type + "(" + in.value + ")";
    } else {
      r += in.type + "(";
      // Constants print comma separated without spaces, so a color3 of 0, 0.5 and 1 reads
      // "color3(0,0.5,1)". Expected strings must follow that form exactly.
      for (size_t i = 0; i < in.values.size(); ++i) r += (i ? "," : "") + Num(in.values[i]);
      r += ")";
    }
  }
  return r;
}

// Rows come in emission order. Names count up from b0 in the same order, so Rows(t)[3] is the row
// of b3.
std::vector<std::string> Rows(const BlendShaderTranslator& t) {
  std::vector<std::string> rows;
  for (const EmittedNode& n : t.nodes) rows.push_back(Row(n));
  return rows;
}

// For tests where the sequence of operations matters and names or input values do not.
std::vector<std::string> Categories(const BlendShaderTranslator& t) {
  std::vector<std::string> c;
  for (const EmittedNode& n : t.nodes) c.push_back(n.category);
  return c;
}

// The search resumes one character after each hit, so overlapping matches count too. The warning
// tests use it to show that a line was kept once, or to count lines by their newline.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A path of a single entry: the tree to start in, with -1 in the node's place. Evaluation through
// groups works on longer paths, as the key at the end of GroupsTwiceInputsAndOutputs shows.
TreePath Root(int32_t tree) { return TreePath{{tree, -1}}; }

// Emits two nodes, a texcoord and an extract, so a caller that counts what its own calls add must
// take the node count after this one.
ShaderValue Linked_float(BlendShaderTranslator& t) {
  return t.convert_to(t.emit_value("texcoord", 2, {}), 1);  // some non-constant float
}

// ------------------------------------------------------------------ frame

TEST(ShaderFrame, NamesRestartPerMaterialAndNoneInputsDrop) {
  BlendScene scene;
  for (int pass = 0; pass < 2; ++pass) {
    // A second translator on the same scene must start at b0 again, so the counter belongs to the
    // translator. Were it shared, the second pass would expect b0 and get b2.
    BlendShaderTranslator t(&scene, nullptr);
    t.emit_value("texcoord", 2, {});
    // The texcoord input has type 0 (none) and must vanish from the row instead of appearing as an
    // empty input. The string parameters follow the value inputs, "file" typed as a filename and
    // "uaddressmode" as a plain string.
    t.emit_node("image", 4, {{"texcoord", ShaderValue{}}, {"default", make_float(0.5f)}}, {{"file", "a.png"}, {"uaddressmode", "periodic"}});
    EXPECT_EQ(Rows(t), (std::vector<std::string>{
                           "b0 texcoord vector2",
                           "b1 image color4 default=float(0.5) file=filename(a.png) uaddressmode=string(periodic)"}));
  }
}

TEST(ShaderFrame, ConstantConversions) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  struct Case {
    ShaderValue in;
    int32_t type;
    std::vector<float> want;
  };
  ShaderValue c4;
  c4.type = 4;
  c4.value[0] = 0.7f, c4.value[1] = 0.1f, c4.value[2] = 0.2f, c4.value[3] = 0.5f;
  ShaderValue v2;
  v2.type = 2;
  v2.value[0] = 3, v2.value[1] = 4;
  // The rules differ by direction. A float spreads to each channel, a vector2 is padded with 0,
  // and a fourth channel made from nothing is 1. Narrowing keeps the leading channels, so a color4
  // of 0.7, 0.1, 0.2, 0.5 becomes the float 0.7, not a luminance.
  const Case cases[] = {
      {make_color3(0.2f, 0.4f, 0.6f), 4, {0.2f, 0.4f, 0.6f, 1}},
      {make_float(0.5f), 3, {0.5f, 0.5f, 0.5f}},
      {c4, 1, {0.7f}},
      {v2, 3, {3, 4, 0}},
      {v2, 4, {3, 4, 0, 1}},
      {c4, 2, {0.7f, 0.1f}},
  };
  for (const Case& c : cases) {
    const ShaderValue r = t.convert_to(c.in, c.type);
    ASSERT_EQ(r.type, c.type);
    EXPECT_TRUE(r.is_constant);
    // Channels past the target type must be zero, so no stale value is left behind. The
    // conditional also keeps the index inside want, which holds just as many entries as the type
    // has channels.
    for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r.value[i], i < c.type ? c.want[i] : 0.0f) << i;
  }
  // None stays none whatever type is asked for. Callers can therefore convert first and test the
  // type afterwards.
  EXPECT_EQ(t.convert_to(ShaderValue{}, 3).type, 0);
  EXPECT_TRUE(t.nodes.empty());
}

TEST(ShaderFrame, NodeConversions) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  // The same conversions on values that come from nodes: to float is an extract of channel 0,
  // dropping channels is a swizzle, and widening is a convert. None of these can fold, so each of
  // the five calls below adds one node.
  const ShaderValue c4 = t.emit_value("image", 4, {});
  const ShaderValue v2 = t.emit_value("texcoord", 2, {});
  const ShaderValue f = t.convert_to(c4, 1);
  t.convert_to(c4, 3);
  t.convert_to(v2, 3);
  t.convert_to(f, 4);
  t.convert_to(c4, 2);
  EXPECT_EQ(Rows(t), (std::vector<std::string>{
                         "b0 image color4", "b1 texcoord vector2", "b2 extract float in=b0 index=float(0)",
                         "b3 swizzle color3 in=b0 channels=string(xyz)", "b4 convert color3 in=b1", "b5 convert color4 in=b2",
                         "b6 swizzle vector2 in=b0 channels=string(xy)"}));
}

TEST(ShaderFrame, WarningsKeptOnceBySubstring) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  t.warn("mix blend type 16 approximated as MIX");
  t.warn("mix blend type 16 approximated as MIX");
  // This works because the longer line came first: a new text is dropped when the kept text
  // already contains it.
  t.warn("type 16");  // contained in the first line: nothing new
  t.warn("math operation 37 unsupported (passes input)");
  EXPECT_EQ(t.warnings, "mix blend type 16 approximated as MIX\nmath operation 37 unsupported (passes input)\n");
}

TEST(ShaderFrame, FindSocketCandidateOrderAndUnavailable) {
  // The second socket is called "Other" but carries Factor_Float as its last argument, so a hit on
  // it shows that the lookup does not go by the displayed name alone.
  std::vector<BlendSocket> s = {Sock("Factor", kFloat, {0}), Sock("Other", kFloat, {0}, "Factor_Float"),
                                Sock("Hidden", kFloat, {0})};
  s[2].unavailable = true;
  // The order of candidates beats the order of sockets. Socket 0 would match "Factor", but
  // Factor_Float is tried first and finds socket 1.
  EXPECT_EQ(BlendShaderTranslator::find_socket(s, {"Factor_Float", "Factor"}, false), 1);
  EXPECT_EQ(BlendShaderTranslator::find_socket(s, {"Factor"}, false), 0);
  // An unavailable socket is passed over unless the last argument admits it, which the next line
  // does.
  EXPECT_EQ(BlendShaderTranslator::find_socket(s, {"Hidden"}, false), -1);
  EXPECT_EQ(BlendShaderTranslator::find_socket(s, {"Hidden"}, true), 2);
  // An empty candidate list matches nothing; it does not fall back to the first socket.
  EXPECT_EQ(BlendShaderTranslator::find_socket(s, {}, true), -1);
}

// --------------------------------------------------------------- folding

TEST(ShaderValues, FoldingTable) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  struct Case {
    const char* op;
    float a, b;
    float want;
  };
  // With two constants the result is computed at once. Division by zero gives 0, not infinity, so
  // no non-finite number gets into the emitted inputs from there.
  const Case binary[] = {{"add", 2, 3, 5},  {"subtract", 2, 3, -1}, {"multiply", 2, 3, 6}, {"divide", 1, 0, 0},
                         {"divide", 6, 3, 2}, {"min", 2, 3, 2},     {"max", 2, 3, 3},      {"power", 2, 3, 8}};
  for (const Case& c : binary) {
    const ShaderValue r = t.emit_binary(c.op, make_float(c.a), make_float(c.b), 1);
    EXPECT_TRUE(r.is_constant) << c.op;
    EXPECT_FLOAT_EQ(r.value[0], c.want) << c.op;
  }
  // Most of these rows sit at or outside the edge of a function's domain: the root of -4 and the
  // logarithm of 0 give 0, while asin of 2 and acos of -3 clamp their argument to 1 and -1. Halves
  // round away from zero, so -2.5 becomes -3.
  const Case unary[] = {{"sqrt", -4, 0, 0},       {"round", -2.5f, 0, -3},          {"asin", 2, 0, std::asin(1.0f)},
                        {"acos", -3, 0, std::acos(-1.0f)}, {"ln", 0, 0, 0},           {"sign", -0.2f, 0, -1},
                        {"absval", -2, 0, 2},     {"floor", -1.5f, 0, -2},          {"exp", 0, 0, 1}};
  for (const Case& c : unary) {
    const ShaderValue r = t.emit_unary(c.op, make_float(c.a));
    EXPECT_TRUE(r.is_constant) << c.op;
    EXPECT_FLOAT_EQ(r.value[0], c.want) << c.op;
  }
  // A NaN passes through a clamp whose comparisons are written the wrong way round; this pins the
  // result to 0.
  ShaderValue nan = make_float(std::nanf(""));
  EXPECT_EQ(t.clamp01(nan).value[0], 0.0f);
  EXPECT_FLOAT_EQ(t.luminance(make_color3(1, 0, 0)).value[0], 0.2126f);
  ShaderValue v2;
  // The mean divides by three even for a two-channel value, whose third channel counts as 0: (3 +
  // 3 + 0) / 3 = 2. The channel index 5 below is held to the last channel of a color3, which is 3.
  v2.type = 2;
  v2.value[0] = v2.value[1] = 3;
  EXPECT_NEAR(t.average_to_float(v2).value[0], 2.0f, 1e-6f);
  EXPECT_FLOAT_EQ(t.extract_channel(make_color3(1, 2, 3), 5).value[0], 3.0f);
  EXPECT_TRUE(t.nodes.empty());
}

TEST(ShaderValues, ShortcutsAndNodes) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  const ShaderValue x = t.emit_value("texcoord", 2, {});  // b0
  const ShaderValue c = t.convert_to(x, 3);               // b1
  const ShaderValue f = t.convert_to(x, 1);               // b2
  const size_t before = t.nodes.size();
  // Multiplying by 1 needs no multiply node, but the operand is a float and a color3 was asked
  // for, so one convert (b3) remains.
  const ShaderValue same = t.emit_binary("multiply", f, make_float(1), 3);  // convert only
  EXPECT_EQ(t.nodes.size(), before + 1);
  EXPECT_EQ(t.nodes.back().category, "convert");
  EXPECT_EQ(same.type, 3);
  EXPECT_FALSE(t.emit_binary("add", make_float(0), c, 3).is_constant);
  EXPECT_EQ(t.nodes.size(), before + 1);  // add of 0 is the operand itself
  // Subtracting 0 has no shortcut, unlike adding it, and still emits b4.
  t.emit_binary("subtract", c, make_float(0), 3);
  // The float factor goes into the color3 multiply as it is. Had it been converted first, in2
  // would name a further node instead of b2.
  t.emit_binary("multiply", c, f, 3);
  // Each argument is constant, so the mix leaves no node even with a factor this close to 0. The
  // final count of six, b0 to b5, depends on that.
  t.emit_mix(make_float(1), make_float(3), make_float(0.0000001f), 3);
  const ShaderValue avg = t.emit_mix(make_float(1), make_float(3), make_float(0.5f), 1);
  EXPECT_TRUE(avg.is_constant);
  EXPECT_FLOAT_EQ(avg.value[0], 2.0f);
  const auto rows = Rows(t);
  EXPECT_EQ(rows[rows.size() - 2], "b4 subtract color3 in1=b1 in2=float(0)");
  EXPECT_EQ(rows.back(), "b5 multiply color3 in1=b1 in2=b2");
  // Three nodes from the set-up, then one convert, one subtract and one multiply. The additions of
  // 0 and the two constant mixes added none.
  EXPECT_EQ(t.nodes.size(), 6u);
}

// A three-channel factor (the Mix node's non-uniform vector factor) mixes
// channel by channel, folded or as a node.
TEST(ShaderValues, NonUniformFactorMixesPerChannel) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  const ShaderValue r = t.emit_mix(make_color3(0, 0, 0), make_color3(1, 1, 1), make_color3(0.25f, 0.5f, 1), 3);
  EXPECT_FLOAT_EQ(r.value[0], 0.25f);
  EXPECT_FLOAT_EQ(r.value[1], 0.5f);
  EXPECT_FLOAT_EQ(r.value[2], 1.0f);
  // The texcoord and its convert are b0 and b1, so the factor is not constant and the mix has to
  // become a node although both colours are constants.
  const ShaderValue fac = t.convert_to(t.emit_value("texcoord", 2, {}), 3);
  t.emit_mix(make_color3(0, 0, 0), make_color3(1, 1, 1), fac, 3);
  EXPECT_EQ(Row(t.nodes.back()), "b2 mix color3 bg=color3(0,0,0) fg=color3(1,1,1) mix=b1");
  t.emit_mix(make_color3(0, 0, 0), make_color3(1, 1, 1), fac, 1);  // a float mix takes the first channel
  // The factor is cut to its first channel by an extract, b3, which is why the mix is b4. The
  // constant colours shrink to floats without a node.
  EXPECT_EQ(Row(t.nodes.back()), "b4 mix float bg=float(0) fg=float(1) mix=b3");
}

// Linked colour and vector sockets into a float input: luminance and mean.
TEST(ShaderValues, LinkedSocketReductions) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  // Pure red tells the two reductions apart from convert_to, which keeps the first channel and
  // would give 1 in both cases. The socket's own type decides: colours use luminance, vectors the
  // mean.
  const int32_t rgb = tr.node("ShaderNodeRGB", {}, {Sock("Color", kColor, {1, 0, 0, 1})});
  const int32_t vec = tr.combine_xyz(1, 0, 0);
  const int32_t m1 = tr.math(0), m2 = tr.math(0);
  tr.link(rgb, 0, m1, 0);
  tr.link(vec, 0, m2, 0);
  BlendShaderTranslator t(&scene, nullptr);
  // The Math node's other operand is 0, so the sum shows the reduced value itself.
  EXPECT_FLOAT_EQ(t.evaluate_output(Root(0), m1, 0).value[0], 0.2126f);
  EXPECT_NEAR(t.evaluate_output(Root(0), m2, 0).value[0], 1.0f / 3.0f, 1e-6f);
  // Stored values: a colour socket's four channels read as a float give the
  // luminance, a vector socket's three their mean.
  EXPECT_FLOAT_EQ(t.socket_default_value(Sock("c", kColor, {1, 0, 0, 1}), 1).value[0], 0.2126f);
  // The fourth stored number is 1 and must not count: the mean is (1 + 0 + 0) / 3, not 2 / 4.
  EXPECT_NEAR(t.socket_default_value(Sock("v", kVector, {1, 0, 0, 1}), 1).value[0], 1.0f / 3.0f, 1e-6f);
  EXPECT_TRUE(t.nodes.empty());
}

// ------------------------------------------------------------------- Math

struct MathCase {
  const char* what;
  // The operation number that the Math node keeps in custom1.
  int32_t op;
  float a, b, c;
  bool clamp;
  float want;
};

TEST(ShaderMath, ConstantTable) {
  // Some rows pin a choice between similar functions. Truncate of -2.7 is -2 where floor gives -3,
  // log takes its base from the second operand, and the clamp turns 2 + 3 into 1. With a third
  // operand of 0, smooth min and smooth max equal plain min and max. Operation 37 returns its
  // first operand untouched.
  const MathCase cases[] = {
      {"add", 0, 2, 3, 0, false, 5},          {"add clamped", 0, 2, 3, 0, true, 1},
      {"divide by zero", 3, 4, 0, 0, false, 0}, {"log base 2 of 8", 11, 8, 2, 0, false, 3},
      {"fraction", 22, 2.75f, 0, 0, false, 0.75f}, {"inverse sqrt", 24, 4, 0, 0, false, 0.5f},
      {"truncate", 32, -2.7f, 0, 0, false, -2}, {"multiply add", 36, 2, 3, 4, false, 10},
      {"to radians", 27, 180, 0, 0, false, 3.14159265f}, {"smooth min", 38, 2, 3, 0, false, 2},
      {"smooth max", 39, 2, 3, 0, false, 3},   {"ping-pong passes a", 37, 0.7f, 5, 0, false, 0.7f},
  };
  for (const MathCase& c : cases) {
    // A new scene for each case keeps the tree at index 0, which Root(0) relies on.
    BlendScene scene;
    Tree tr = test::Add_tree(&scene, "t");
    const int32_t n = tr.math(c.op, c.a, c.b, c.c, c.clamp);
    BlendShaderTranslator t(&scene, nullptr);
    const ShaderValue r = t.evaluate_output(Root(0), n, 0);
    EXPECT_TRUE(r.is_constant) << c.what;
    EXPECT_EQ(r.type, 1) << c.what;
    EXPECT_NEAR(r.value[0], c.want, 1e-5f) << c.what;
    EXPECT_TRUE(t.nodes.empty()) << c.what;
  }
}

TEST(ShaderMath, LinkedOperations) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  const int32_t tc = tr.texcoord(), sep = tr.separate_xyz();
  tr.link(tc, Tree::kUV, sep, 0);
  // The second and third operands are picked so that x * 1 and x * 1 + 0 should reduce to x, while
  // the comparison and the arctangent cannot.
  const int32_t lt = tr.math(15, 0, 0.3f), mul1 = tr.math(2, 0, 1), madd = tr.math(36, 0, 1, 0), atan = tr.math(9);
  const int32_t two = tr.node("ShaderNodeMath", {Sock("Value", kFloat, {0}), Sock("Value_001", kFloat, {1})},
                              {Sock("Value", kFloat, {0})});
  tr[two].custom1 = 36;  // multiply add without a third socket adds 0
  const int32_t ping = tr.math(37), ping2 = tr.math(37);
  // These seven nodes share one source, x, so a node that reduces to its input must return the
  // very name x has.
  for (int32_t n : {lt, mul1, madd, atan, two, ping, ping2}) tr.link(sep, 0, n, 0);
  BlendShaderTranslator t(&scene, nullptr);
  const TreePath root = Root(0);
  const ShaderValue x = t.evaluate_output(root, sep, 0);
  // Evaluating x has emitted three nodes, b0 to b2. What comes later is measured against this
  // count.
  const size_t base = t.nodes.size();
  EXPECT_EQ(Rows(t).back(), "b2 extract float in=b1 index=float(0)");
  t.evaluate_output(root, lt, 0);
  // Less-than has no node of its own here: x < 0.3 is written as 0.3 > x, with the operands
  // swapped, and selects 1 or 0.
  EXPECT_EQ(Row(t.nodes.back()), "b3 ifgreater float value1=float(0.3) value2=b2 in1=float(1) in2=float(0)");
  EXPECT_EQ(t.evaluate_output(root, mul1, 0).node, x.node);
  EXPECT_EQ(t.evaluate_output(root, madd, 0).node, x.node);
  EXPECT_EQ(t.evaluate_output(root, two, 0).node, x.node);
  // Of the four nodes evaluated so far the comparison alone added something; the other three
  // handed x through.
  EXPECT_EQ(t.nodes.size(), base + 1);
  t.evaluate_output(root, atan, 0);
  // The one-argument arctangent is written as atan2 with a second argument of 1, since atan(x / 1)
  // = atan(x).
  EXPECT_EQ(Row(t.nodes.back()), "b4 atan2 float iny=b2 inx=float(1)");
  EXPECT_EQ(t.evaluate_output(root, ping, 0).node, x.node);
  EXPECT_EQ(t.evaluate_output(root, ping2, 0).node, x.node);
  // The two counters differ on purpose. Two nodes with the same unsupported operation give one
  // warning line, but unsupported_count goes up for each.
  EXPECT_EQ(Count(t.warnings, "math operation 37"), 1u);
  EXPECT_EQ(t.unsupported_count, 2);
}

// A result used by two consumers is translated once.
TEST(ShaderMath, SharedOutputTranslatedOnce) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  const int32_t tc = tr.texcoord(), sep = tr.separate_xyz(), sin = tr.math(4);
  const int32_t a = tr.math(0, 0, 0), e = tr.emission();
  tr.link(tc, Tree::kUV, sep, 0);
  tr.link(sep, 0, sin, 0);
  // The sine feeds both operands of the addition. If results were not kept per output, the list
  // below would hold a second sin.
  tr.link(sin, 0, a, 0);
  tr.link(sin, 0, a, 1);
  tr.link(a, 0, e, 0);
  BlendShaderTranslator t(&scene, nullptr);
  // The trailing convert in the expected list comes from this request: the sum is a float and
  // three channels are wanted.
  t.evaluate_input(Root(0), e, {"Color"}, 3);
  EXPECT_EQ(Categories(t), (std::vector<std::string>{"texcoord", "convert", "extract", "sin", "add", "convert"}));
}

// ------------------------------------------------------------------- Mix

TEST(ShaderMix, BlendModes) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  // Screen is 1 - (1 - A)(1 - B), here 1 - 0.5 * 0.5 = 0.75.
  const ShaderValue screen = t.translate_mix_blend(4, make_float(0.5f), make_float(0.5f), 1);
  EXPECT_TRUE(screen.is_constant);
  EXPECT_FLOAT_EQ(screen.value[0], 0.75f);
  const ShaderValue b = make_color3(0.1f, 0.2f, 0.3f);
  const ShaderValue plain = t.translate_mix_blend(0, make_color3(1, 1, 1), b, 3);
  EXPECT_FLOAT_EQ(plain.value[2], 0.3f);
  // Modes 10 to 16 return the second colour as plain MIX does, and each adds a warning of its own.
  for (int32_t mode = 10; mode <= 16; ++mode) {
    const ShaderValue r = t.translate_mix_blend(mode, make_color3(1, 1, 1), b, 3);
    EXPECT_FLOAT_EQ(r.value[1], 0.2f) << mode;
  }
  t.translate_mix_blend(16, make_color3(1, 1, 1), b, 3);
  EXPECT_EQ(Count(t.warnings, "mix blend type 16 approximated as MIX"), 1u);
  // One line for each of the seven modes. The extra call with mode 16 added none, and an
  // approximation does not raise unsupported_count.
  EXPECT_EQ(Count(t.warnings, "\n"), 7u);
  EXPECT_EQ(t.unsupported_count, 0);
  EXPECT_TRUE(t.nodes.empty());
}

TEST(ShaderMix, OverlayBuildsBothBranches) {
  BlendScene scene;
  BlendShaderTranslator t(&scene, nullptr);
  const ShaderValue linked = Linked_float(t);
  // The two nodes of Linked_float are already there; the branches start at b2.
  const size_t base = t.nodes.size();
  const ShaderValue low = t.translate_mix_blend(9, make_float(0.25f), linked, 1);
  // low = 2 * (0.25 * B); the high branch is emitted though unused.
  EXPECT_EQ(Categories(t).size() - base, 6u);
  // The first colour is a constant 0.25, so the side is chosen during translation and no node has
  // to compare at render time.
  for (size_t i = base; i < t.nodes.size(); ++i) EXPECT_NE(t.nodes[i].category, "ifgreater");
  EXPECT_EQ(low.node, t.nodes[base + 1].name);
  EXPECT_EQ(Row(t.nodes[base]), "b2 multiply float in1=float(0.25) in2=b1");
  EXPECT_EQ(Row(t.nodes[base + 1]), "b3 multiply float in1=float(2) in2=b2");

  // Now the first colour is linked, so its brightness is unknown during translation and the choice
  // must go into the graph as an ifgreater of the full colour type.
  BlendShaderTranslator c(&scene, nullptr);
  const ShaderValue a = c.convert_to(c.emit_value("texcoord", 2, {}), 3);
  c.translate_mix_blend(9, a, make_color3(0.5f, 0.5f, 0.5f), 3);
  const EmittedNode& pick = c.nodes.back();
  ASSERT_EQ(pick.category, "ifgreater");
  EXPECT_EQ(pick.type, "color3");
  ASSERT_EQ(pick.inputs.size(), 4u);
  EXPECT_EQ(pick.inputs[0].name, "value1");
  EXPECT_EQ(pick.inputs[1].name, "value2");
  // The compared value has to come from a dotproduct, the luminance of the colour. One comparison
  // then decides for the three channels together rather than for each by itself.
  const std::string& lum = pick.inputs[1].node;
  bool dot = false;
  for (const EmittedNode& n : c.nodes) dot |= n.name == lum && n.category == "dotproduct";
  EXPECT_TRUE(dot);
}

TEST(ShaderMix, NodesFoldAndFactorSockets) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  // Blend type 4 is screen with the full factor: 1 - (1 - 0.5)(1 - 0.5) = 0.75.
  const int32_t rgb = tr.mix_rgb(4, 1, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1});
  const int32_t nodt = tr.mix(2, 1, 0.5f);
  tr[nodt].mix_data_type = -1;  // stored without a data type: colours
  const int32_t fl = tr.mix(0, 1, 0.25f);
  // Inputs 2 and 3 are the two operands of float data. The results are spread over the outputs by
  // data type as well: float is read from output 0 below, colour from output 2.
  tr[fl].inputs[2].default_value[0] = 1, tr[fl].inputs[3].default_value[0] = 3;
  BlendShaderTranslator t(&scene, nullptr);
  const ShaderValue s = t.evaluate_output(Root(0), rgb, 0);
  EXPECT_EQ(s.type, 3);
  EXPECT_FLOAT_EQ(s.value[0], 0.75f);
  const ShaderValue c = t.evaluate_output(Root(0), nodt, 2);
  EXPECT_EQ(c.type, 3);  // A + B mixed by one half: 0.5 + (1 - 0.5) / 2
  EXPECT_FLOAT_EQ(c.value[0], 0.75f);
  const ShaderValue f = t.evaluate_output(Root(0), fl, 0);
  EXPECT_EQ(f.type, 1);  // float data ignores the blend mode: lerp(1, 3, 0.25)
  EXPECT_FLOAT_EQ(f.value[0], 1.5f);
  EXPECT_TRUE(t.nodes.empty());
}

// ------------------------------------------------------------ Color Ramp

TEST(ShaderRamp, Table) {
  // Alpha falls from 1 to 0 while the colour rises, so the two outputs cannot be mistaken for each
  // other: at 0.25 the colour is 0.25 and alpha 0.75.
  const std::vector<BlendRampStop> bw = {{0, 0, 0, 0, 1}, {1, 1, 1, 1, 0}};
  struct Case {
    const char* what;
    std::vector<BlendRampStop> stops;
    int32_t interpolation;
    float fac;
    int32_t output;
    std::vector<float> want;
  };
  // A factor of 3 is held to the last stop, and a single stop gives its colour for any factor. A
  // ramp without stops gives three zeros even when output 1, the alpha, is asked for.
  const Case cases[] = {
      {"linear 0.25", bw, 0, 0.25f, 0, {0.25f, 0.25f, 0.25f}},
      {"factor clamped", bw, 0, 3, 0, {1, 1, 1}},
      {"alpha chain", bw, 0, 0.25f, 1, {0.75f}},
      {"single stop", {{0.3f, 0.2f, 0.4f, 0.6f, 1}}, 0, 0.9f, 0, {0.2f, 0.4f, 0.6f}},
      {"no stops", {}, 0, 0.5f, 1, {0, 0, 0}},
      {"b-spline as linear", bw, 2, 0.5f, 0, {0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    BlendScene scene;
    Tree tr = test::Add_tree(&scene, "t");
    const int32_t n = tr.ramp(c.stops, c.interpolation, c.fac);
    BlendShaderTranslator t(&scene, nullptr);
    const ShaderValue r = t.evaluate_output(Root(0), n, c.output);
    EXPECT_TRUE(r.is_constant) << c.what;
    // The length of want doubles as the expected type: three channels for a colour, one for alpha.
    ASSERT_EQ(r.type, static_cast<int32_t>(c.want.size())) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(r.value[i], c.want[i], 1e-6f) << c.what;
    EXPECT_TRUE(t.nodes.empty()) << c.what;
    // Interpolation 2 is treated as linear and must say so; the linear rows must stay silent.
    EXPECT_EQ(t.warnings.empty(), c.interpolation != 2) << c.what;
  }
}

TEST(ShaderRamp, StepsAndEaseEmitNodes) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  // Two stops at the same position leave a span of zero width, which linear interpolation would
  // divide by. The translation turns it into a step, 0 below 0.5 and 1 from 0.5 on.
  const int32_t hard = tr.ramp({{0.5f, 0, 0, 0, 1}, {0.5f, 1, 1, 1, 1}}, 0, 0.7f);
  // Interpolation 1 eases with a smoothstep between the positions of the two stops. The factor is
  // a constant 0.7 in both ramps, yet the step and the smoothstep are emitted as nodes, and so are
  // the mixes that read them.
  const int32_t ease = tr.ramp({{0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}}, 1, 0.7f);
  BlendShaderTranslator t(&scene, nullptr);
  t.evaluate_output(Root(0), hard, 0);
  t.evaluate_output(Root(0), ease, 0);
  EXPECT_EQ(Rows(t), (std::vector<std::string>{
                         "b0 ifgreatereq float value1=float(0.7) value2=float(0.5) in1=float(1) in2=float(0)",
                         "b1 mix color3 bg=color3(0,0,0) fg=color3(1,1,1) mix=b0",
                         "b2 smoothstep float in=float(0.7) low=float(0) high=float(1)",
                         "b3 mix color3 bg=color3(0,0,0) fg=color3(1,1,1) mix=b2"}));
}

// --------------------------------------------------------------- Mapping

TEST(ShaderMapping, Table) {
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<float> rot;
    std::vector<std::string> categories;
  };
  // A point mapping drops each step that would change nothing, while a texture mapping, which
  // undoes the transform, keeps its subtract, rotate2d and divide even at identity. The work is
  // done on x and y, hence the swizzle before and the convert after.
  const Case cases[] = {
      {"point identity", 0, {0, 0, 0}, {"texcoord", "convert", "swizzle", "convert"}},
      {"texture identity", 1, {0, 0, 0}, {"texcoord", "convert", "swizzle", "subtract", "rotate2d", "divide", "convert"}},
      {"point z rotation", 0, {0, 0, 1.5707964f}, {"texcoord", "convert", "swizzle", "rotate2d", "convert"}},
      {"x rotation ignored", 0, {0.3f, 0, 0}, {"texcoord", "convert", "swizzle", "convert"}},
  };
  for (const Case& c : cases) {
    BlendScene scene;
    Tree tr = test::Add_tree(&scene, "t");
    const int32_t n = tr.mapping(c.kind, {0, 0, 0}, c.rot);
    BlendShaderTranslator t(&scene, nullptr);
    const ShaderValue r = t.evaluate_output(Root(0), n, 0);
    EXPECT_EQ(r.type, 3) << c.what;
    EXPECT_EQ(Categories(t), c.categories) << c.what;
    // A rotation about x cannot be expressed in two dimensions. It is left out, and a warning has
    // to report it.
    EXPECT_EQ(t.warnings.empty(), c.rot[0] == 0) << c.what;
    if (c.rot[2] != 0) {
      // Index 3 follows texcoord, convert and swizzle. The node takes degrees with the opposite
      // sign: 1.5707964 radians become -90.
      const EmittedNode& rot = t.nodes[3];
      ASSERT_EQ(rot.inputs.size(), 2u);
      EXPECT_NEAR(rot.inputs[1].values.at(0), -90.0f, 1e-3f);
    }
  }
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  // The Vector input has no link, so the chain begins with a texcoord node rather than with the
  // socket's stored value.
  const int32_t pt = tr.mapping(0, {0, 0, 0});
  BlendShaderTranslator t(&scene, nullptr);
  t.evaluate_output(Root(0), pt, 0);
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"b0 texcoord vector2", "b1 convert color3 in=b0",
                                               "b2 swizzle vector2 in=b1 channels=string(xy)", "b3 convert color3 in=b2"}));
}

TEST(ShaderMapping, StoredValuesAndVectorType) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  // This node has a Vector socket and nothing for location, rotation or scale, so the values must
  // come from the mapping fields stored on the node.
  const int32_t bare = tr.node("ShaderNodeMapping", {Sock("Vector", kVector, {0, 0, 0})}, {Sock("Vector", kVector, {0, 0, 0})});
  tr[bare].mapping_location[0] = 0.5f;
  tr[bare].mapping_scale[0] = 2;
  const int32_t vec = tr.mapping(2, {0.5f, 0.5f, 0});
  BlendShaderTranslator t(&scene, nullptr);
  t.evaluate_output(Root(0), bare, 0);
  // Scale is applied before location. For x = 1 that gives 1 * 2 + 0.5 = 2.5; the other order
  // would give 3.
  EXPECT_EQ(Rows(t)[3], "b3 multiply vector2 in1=b2 in2=vector2(2,1)");
  EXPECT_EQ(Rows(t)[4], "b4 add vector2 in1=b3 in2=vector2(0.5,0)");
  BlendShaderTranslator v(&scene, nullptr);
  v.evaluate_output(Root(0), vec, 0);
  // Type 2 treats its input as a direction, so the location of 0.5, 0.5 adds no node.
  EXPECT_EQ(Categories(v), (std::vector<std::string>{"texcoord", "convert", "swizzle", "convert"}));
}

// ------------------------------------------------- evaluation and dispatch

TEST(ShaderEval, LastLinkWinsMutedIgnored) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  const int32_t v1 = tr.node("ShaderNodeValue", {}, {Sock("Value", kFloat, {1})});
  const int32_t v2 = tr.node("ShaderNodeValue", {}, {Sock("Value", kFloat, {2})});
  const int32_t v3 = tr.node("ShaderNodeValue", {}, {Sock("Value", kFloat, {3})});
  const int32_t a = tr.math(0, 0, 10), b = tr.math(0, 0, 10);
  // Of the two active links into the same input the later one wins, so a is 2 + 10 = 12. The muted
  // link comes later still and must not count.
  tr.link(v1, 0, a, 0);
  tr.link(v2, 0, a, 0);
  tr.link(v3, 0, a, 0, true);
  tr.link(v3, 0, b, 0, true);
  BlendShaderTranslator t(&scene, nullptr);
  EXPECT_FLOAT_EQ(t.evaluate_output(Root(0), a, 0).value[0], 12.0f);
  // With nothing but a muted link, the input falls back to its stored 0, and 0 + 10 = 10.
  EXPECT_FLOAT_EQ(t.evaluate_output(Root(0), b, 0).value[0], 10.0f);
  // The result is an index into the tree's links, in the order they were added, and -1 when no
  // active link exists.
  EXPECT_EQ(t.find_input_link(0, a, 0), 1);
  EXPECT_EQ(t.find_input_link(0, b, 0), -1);
}

TEST(ShaderEval, CycleWarnsOnceAndFallsBack) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  const int32_t a = tr.math(0, 1, 1), b = tr.math(0, 2, 1);
  tr.link(a, 0, b, 0);
  tr.link(b, 0, a, 0);
  BlendShaderTranslator t(&scene, nullptr);
  // a asks b, b asks a (in progress: none, so b uses its stored 2): b = 3, a = 4.
  const ShaderValue r = t.evaluate_output(Root(0), a, 0);
  EXPECT_FLOAT_EQ(r.value[0], 4.0f);
  // The whole text is compared, so a second warning on the way back up would fail here.
  EXPECT_EQ(t.warnings, std::string(kShaderCycleWarning) + "\n");
  // The bookkeeping must unwind after a cycle too. A leftover depth or in-progress entry would
  // make later evaluations by the same translator give up too early.
  EXPECT_EQ(t.depth, 0);
  EXPECT_TRUE(t.in_progress.empty());
}

TEST(ShaderEval, DispatchTable) {
  BlendScene scene;
  Tree tr = test::Add_tree(&scene, "t");
  const int32_t noise = tr.node("ShaderNodeTexNoise", {}, {Sock("Color", kColor, {0, 0, 0, 1})});
  const int32_t odd = tr.node("ShaderNodeWireframe", {}, {Sock("Fac", kFloat, {0.25f}), Sock("BSDF", kShader)});
  const int32_t comb = tr.combine_xyz(0.1f, 0.2f, 0.3f);
  const int32_t bump = tr.node("ShaderNodeBump", {Sock("Height", kFloat, {1}), Sock("Normal", kVector, {0, 0, 0})},
                               {Sock("Normal", kVector, {0, 0, 0})});
  const int32_t tc = tr.texcoord();
  // Muted, the node hands on its first input, 7; had it run, the sum would be 8.
  const int32_t muted = tr.math(0, 7, 1);
  tr[muted].muted = true;
  // The sole input is a float and the output a colour. The muted node gives none here instead of
  // passing the 2 on as a grey.
  const int32_t muted_color = tr.node("ShaderNodeGamma", {Sock("Gamma", kFloat, {2})}, {Sock("Color", kColor, {0, 0, 0, 1})});
  tr[muted_color].muted = true;
  BlendShaderTranslator t(&scene, nullptr);
  const TreePath root = Root(0);
  const ShaderValue grey = t.evaluate_output(root, noise, 0);
  EXPECT_FLOAT_EQ(grey.value[1], 0.5f);
  EXPECT_FLOAT_EQ(t.evaluate_output(root, odd, 0).value[0], 0.25f);
  // A shader output has no value to fall back to, so it gives none, whereas the float output
  // beside it returns its stored 0.25.
  EXPECT_EQ(t.evaluate_output(root, odd, 1).type, 0);
  const ShaderValue c = t.evaluate_output(root, comb, 0);
  EXPECT_TRUE(c.is_constant);
  EXPECT_FLOAT_EQ(c.value[2], 0.3f);
  EXPECT_EQ(t.evaluate_output(root, bump, 0).type, 0);
  EXPECT_FLOAT_EQ(t.evaluate_output(root, muted, 0).value[0], 7.0f);
  EXPECT_EQ(t.evaluate_output(root, muted_color, 0).type, 0);
  // This check has to come before the texture coordinate node, the first one in this test to emit
  // anything.
  EXPECT_TRUE(t.nodes.empty());
  t.evaluate_output(root, tc, 0);
  EXPECT_EQ(t.warnings, "procedural texture 'ShaderNodeTexNoise' not supported (mid grey)\n"
                        "node 'ShaderNodeWireframe' unsupported (default value)\n"
                        "texture coordinate 'Generated' approximated by UV\n");
  // The noise texture and the wireframe count. The approximated texture coordinate warns without
  // counting, and the bump node gives none without a warning.
  EXPECT_EQ(t.unsupported_count, 2);
}

// A chain of group nodes, each group tree holding the next group node; the
// innermost tree yields a value node.
void Nest_groups(BlendScene* scene, int32_t levels, int32_t* root_tree, int32_t* consumer) {
  std::vector<Tree> trees;
  // The trees are added before any is filled, because a group node in tree i stores the index of
  // tree i + 1.
  for (int32_t i = 0; i <= levels; ++i) trees.push_back(test::Add_tree(scene, ("g" + std::to_string(i)).c_str()));
  for (int32_t i = 1; i <= levels; ++i) {
    Tree& g = trees[i];
    const int32_t out = g.node("NodeGroupOutput", {Sock("Value", kFloat, {0})}, {});
    int32_t inner;
    // The last tree ends the chain with the value 5, which passes unchanged through the output of
    // each group above it.
    if (i == levels) {
      inner = g.node("ShaderNodeValue", {}, {Sock("Value", kFloat, {5})});
    } else {
      inner = g.node("ShaderNodeGroup", {}, {Sock("Value", kFloat, {0})});
      g[inner].group = trees[i + 1].index;
    }
    g.link(inner, 0, out, 0);
  }
  Tree& top = trees[0];
  const int32_t gn = top.node("ShaderNodeGroup", {}, {Sock("Value", kFloat, {0})});
  top[gn].group = trees[1].index;
  *consumer = top.math(0, 0, 1);
  top.link(gn, 0, *consumer, 0);
  *root_tree = top.index;
}

TEST(ShaderEval, GroupNestingSixteenAgainstSeventeen) {
  for (const int32_t levels : {16, 17}) {
    BlendScene scene;
    int32_t root = -1, consumer = -1;
    Nest_groups(&scene, levels, &root, &consumer);
    BlendShaderTranslator t(&scene, nullptr);
    const ShaderValue r = t.evaluate_output(Root(root), consumer, 0);
    // At sixteen levels the 5 arrives and 5 + 1 = 6. At seventeen the group yields none, the
    // consumer uses its stored 0 and gives 0 + 1 = 1.
    EXPECT_FLOAT_EQ(r.value[0], levels == 16 ? 6.0f : 1.0f) << levels;
  }
}

TEST(ShaderEval, GroupsTwiceInputsAndOutputs) {
  BlendScene scene;
  Tree top = test::Add_tree(&scene, "top");
  Tree g = test::Add_tree(&scene, "group");
  const int32_t gin = g.node("NodeGroupInput", {}, {Sock("Input_1", kFloat, {0})});
  const int32_t sin = g.math(4);
  const int32_t out1 = g.node("NodeGroupOutput", {Sock("Output_2", kFloat, {0})}, {});
  // Output_2 is the second socket of this node but the first output of the group node. A lookup by
  // position would reach "Other", which has no link; the identifier is what ties them together.
  const int32_t out2 = g.node("NodeGroupOutput", {Sock("Other", kFloat, {0}), Sock("Output_2", kFloat, {0})}, {});
  g[out2].flag = 0x40;
  g.link(gin, 0, sin, 0);
  g.link(sin, 0, out1, 0);
  g.link(sin, 0, out2, 1);
  const int32_t tc = top.texcoord(), sep = top.separate_xyz();
  top.link(tc, Tree::kUV, sep, 0);
  int32_t groups[2];
  // Two group nodes refer to the same tree and get the same input, so nothing but the path tells
  // their contents apart.
  for (int32_t& gn : groups) {
    gn = top.node("ShaderNodeGroup", {Sock("Input_1", kFloat, {0})}, {Sock("Output_2", kFloat, {0})});
    top[gn].group = g.index;
    top.link(sep, 0, gn, 0);
  }
  const int32_t add = top.math(0);
  top.link(groups[0], 0, add, 0);
  top.link(groups[1], 0, add, 1);
  const int32_t stray = top.node("NodeGroupInput", {}, {Sock("Input_1", kFloat, {0})});
  BlendShaderTranslator t(&scene, nullptr);
  t.evaluate_output(Root(top.index), add, 0);
  // Results are shared per path: the sine inside the group appears once for each instance, while
  // texcoord, convert and extract belong to the top tree and appear once.
  EXPECT_EQ(Categories(t), (std::vector<std::string>{"texcoord", "convert", "extract", "sin", "sin", "add"}));
  // A group input in the top tree has no surrounding group node to read from, so it gives none.
  EXPECT_EQ(t.evaluate_output(Root(top.index), stray, 0).type, 0);
  EXPECT_EQ(TreePath_key({{7, -1}, {9, 4}}), "7:-1/9:4/");
}

// 600 Math nodes in a chain, run on pool workers: the evaluation 513 levels
// down gives none, and the node above falls back to its stored value.
struct Chain {
  BlendScene scene;
  int32_t last = -1;
  explicit Chain(int32_t length) {
    Tree tr = test::Add_tree(&scene, "chain");
    // The first node is 1 + 1 = 2. The others store 100 where their link goes in, so a cut chain
    // cannot pass for a full one: evaluated whole, 600 nodes would give 601.
    int32_t prev = tr.math(0, 1, 1);
    for (int32_t i = 1; i < length; ++i) {
      const int32_t n = tr.math(0, 100, 1);
      tr.link(prev, 0, n, 0);
      prev = n;
    }
    last = prev;
  }
};

// Runs fn(i) for each i below n that a pool worker takes; the issuing
// thread keeps the stack its creator gave it, so it leaves its share to the
// workers (waiting a while for the first of them). Returns which ran.
template <class F>
std::vector<char> On_pool_workers(uint64_t n, F&& fn) {
  // A vector of char, not of bool: bool packs its elements into shared bytes, and workers writing
  // neighbouring entries would race.
  std::vector<char> ran(n, 0);
  std::atomic<int> started{0};
  brim::Parallel_for(0, n, 1, [&](uint32_t, uint64_t i0, uint64_t i1) {
    for (uint64_t i = i0; i < i1; ++i) {
      if (brim::Parallel_worker_index() < 0) {
        // Without the wait the issuing thread could run through the indices and skip them before a
        // worker wakes up, and nothing would be tested. The ten seconds bound the wait if no
        // worker ever comes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        // A skipped index keeps ran at 0, so callers must look at ran before they judge a result.
        continue;
      }
      started.fetch_add(1);
      fn(i);
      ran[i] = 1;
    }
  });
  return ran;
}

TEST(ShaderEval, DepthLimitOnPoolWorkers) {
  if (brim::Parallel_thread_count() < 2) GTEST_SKIP() << "no pool workers";
  const Chain chain(600);
  constexpr int kRuns = 24;
  std::vector<float> results(kRuns, -1);
  std::vector<std::string> warnings(kRuns);
  std::vector<int32_t> depths(kRuns, -1);
  std::vector<uintptr_t> level_bytes(kRuns, 0);
  const std::vector<char> ran = On_pool_workers(kRuns, [&](uint64_t i) {
    // Each run has its own translator. The chain is shared but const, so the workers only read it.
    BlendShaderTranslator t(&chain.scene, nullptr);
    results[i] = t.evaluate_output(Root(0), chain.last, 0).value[0];
    warnings[i] = t.warnings;
    depths[i] = t.depth;
    // The stack grows downwards, so the first level has the higher address. Between the first
    // level and the deepest one lie kShaderMaxDepth - 1 steps, hence the divisor.
    level_bytes[i] = (t.stack_at_first - t.stack_at_limit) / (kShaderMaxDepth - 1);
  });
  int on_workers = 0;
  // Node 88 (600 - 512) is the deepest translated: it reads its stored 100
  // and adds 1; the 511 above it add 1 each.
  for (int i = 0; i < kRuns; ++i) {
    // Entries the issuing thread skipped still hold their initial -1 and say nothing about the
    // translation.
    if (!ran[i]) continue;
    if (!on_workers++) RecordProperty("stack_bytes_per_level", std::to_string(level_bytes[i]));
    EXPECT_FLOAT_EQ(results[i], 100.0f + 512.0f) << i;
    // Reaching the depth limit is reported with the same text as a cycle, and once.
    EXPECT_EQ(warnings[i], std::string(kShaderCycleWarning) + "\n") << i;
    EXPECT_EQ(depths[i], 0) << i;
#if !defined(__SANITIZE_ADDRESS__) && defined(NDEBUG)
    EXPECT_GT(level_bytes[i], 0u);
    // At 512 levels this keeps the recursion within 1 MiB. The check is confined to optimised
    // builds without the address sanitizer, because frames are larger otherwise.
    EXPECT_LT(level_bytes[i], 2048u) << "bytes of stack per nested evaluation";
#endif
  }
  // If no worker took a task, the loop above checked nothing; the test then fails instead of
  // passing empty.
  EXPECT_GT(on_workers, 0);
}

// 64 KiB of stack per call, touched at both ends so that it is really used.
[[gnu::noinline]] uint32_t Deep_frames(int32_t levels) {
  // Volatile forces the writes and the later reads to happen, so the array cannot be optimised
  // away.
  volatile unsigned char frame[65536];
  frame[0] = static_cast<unsigned char>(levels);
  frame[sizeof frame - 1] = static_cast<unsigned char>(levels >> 1);
  const uint32_t below = levels > 1 ? Deep_frames(levels - 1) : 0;
  // The frame is read after the recursive call returns, so each frame must stay alive until then
  // and the call cannot become a loop. Deep_frames(3) is (3 + 1) + (2 + 1) + (1 + 0) = 8.
  return below + frame[0] + frame[sizeof frame - 1];
}

// Pool workers get their own 8 MiB stacks on every build, so a material's
// recursion does not hang on the system's default (2 MiB in the Windows
// build): 5 MiB of frames on each worker that takes a task.
TEST(ShaderEval, PoolWorkersCarryEightMebibyteStacks) {
  if (brim::Parallel_thread_count() < 2) GTEST_SKIP() << "no pool workers";
  constexpr int32_t kLevels = 80;  // 80 x 64 KiB = 5 MiB
  constexpr int kTasks = 32;
  uint32_t want = 0;
  // The same sum without recursion: 3240 from the levels plus 1600 from their halves, 4840 in
  // total. Levels up to 80 fit in a byte, so the casts lose nothing.
  for (int32_t l = 1; l <= kLevels; ++l) want += static_cast<unsigned char>(l) + static_cast<unsigned char>(l >> 1);
  std::vector<uint32_t> got(kTasks, 0);
  const std::vector<char> ran = On_pool_workers(kTasks, [&](uint64_t i) { got[i] = Deep_frames(kLevels); });
  int on_workers = 0;
  for (int i = 0; i < kTasks; ++i) {
    if (!ran[i]) continue;
    ++on_workers;
    // A stack that is too small would crash rather than reach this line; the sum confirms in
    // addition that the frames did not overwrite each other.
    EXPECT_EQ(got[i], want) << i;
  }
  EXPECT_GT(on_workers, 0);
}

// Sixteen levels of a group holding ten instances of the next: 10^16 tree
// paths. The evaluation budget stops the material.
TEST(ShaderEval, EvaluationBudgetStopsGroupExplosion) {
  BlendScene scene;
  // Sixteen is the deepest nesting that still evaluates, as the nesting test shows, so the nesting
  // limit does not end this walk first.
  constexpr int32_t kLevels = 16, kFan = 10;
  std::vector<Tree> trees;
  for (int32_t i = 0; i <= kLevels; ++i) trees.push_back(test::Add_tree(&scene, ("l" + std::to_string(i)).c_str()));
  for (int32_t i = 1; i <= kLevels; ++i) {
    Tree& g = trees[i];
    const int32_t out = g.node("NodeGroupOutput", {Sock("Value", kFloat, {0})}, {});
    int32_t sum = g.node("ShaderNodeValue", {}, {Sock("Value", kFloat, {1})});
    // The innermost tree has no group nodes and yields 1. Each tree above starts from 1 and adds
    // ten instances of the next, so the one just above the innermost is worth 11.
    for (int32_t k = 0; k < (i == kLevels ? 0 : kFan); ++k) {
      const int32_t gn = g.node("ShaderNodeGroup", {}, {Sock("Value", kFloat, {0})});
      g[gn].group = trees[i + 1].index;
      const int32_t add = g.math(0);
      g.link(sum, 0, add, 0);
      g.link(gn, 0, add, 1);
      sum = add;
    }
    g.link(sum, 0, out, 0);
  }
  Tree& top = trees[0];
  const int32_t gn = top.node("ShaderNodeGroup", {}, {Sock("Value", kFloat, {0})});
  top[gn].group = trees[1].index;
  // No result is shared between instances, since each has its own path; the work really multiplies
  // by ten per level.
  BlendShaderTranslator t(&scene, nullptr);
  t.evaluate_output(Root(top.index), gn, 0);
  // Evaluations under way when the budget ran out still complete.
  EXPECT_GE(t.evaluations, kShaderEvaluationBudget);
  // What can still finish after the limit is what was on the stack, at most one evaluation per
  // level of depth.
  EXPECT_LE(t.evaluations, kShaderEvaluationBudget + static_cast<uint64_t>(kShaderMaxDepth));
  // Running out of budget reuses the cycle warning, and the many evaluations refused afterwards
  // must not repeat it.
  EXPECT_EQ(t.warnings, std::string(kShaderCycleWarning) + "\n");
  EXPECT_EQ(t.depth, 0);
}

// Varied trees translated on the pool and one after the other give the
// same node lists and warnings.
TEST(ShaderEval, WorkerCountSerialAndParallelAgree) {
  BlendScene scene;
  std::vector<int32_t> roots;
  // Tree sizes run from 20 to 300 nodes, so the tasks take unequal time and the workers finish out
  // of order.
  for (uint64_t m = 0; m < 500; ++m) roots.push_back(test::Build_varied_tree(&scene, m, 20 + static_cast<int32_t>(m % 281)));
  const auto translate = [&](size_t m) {
    // One translator per material: names, warnings and kept results must not depend on which
    // thread translated what before.
    BlendShaderTranslator t(&scene, nullptr);
    // Translation starts at the last node of the tree, so the tree builder must add the node with
    // the Color input last.
    const int32_t e = static_cast<int32_t>(scene.node_trees[roots[m]].nodes.size() - 1);
    t.evaluate_input(Root(roots[m]), e, {"Color"}, 3);
    std::string out = t.warnings;
    for (const EmittedNode& n : t.nodes) out += Row(n) + "\n";
    return out;
  };
  std::vector<std::string> serial(roots.size()), parallel(roots.size());
  for (size_t m = 0; m < roots.size(); ++m) serial[m] = translate(m);
  // The results were sized beforehand and each m writes its own entry, so the tasks need no lock.
  brim::Parallel_for(0, roots.size(), 1, [&](uint32_t, uint64_t i0, uint64_t i1) {
    for (uint64_t m = i0; m < i1; ++m) parallel[m] = translate(m);
  });
  size_t emitted = 0;
  for (size_t m = 0; m < roots.size(); ++m) {
    ASSERT_EQ(serial[m], parallel[m]) << m;
    // Each row starts with b after a newline. The first row of a text without warnings has none
    // before it and is missed, which is fine for a lower bound.
    emitted += Count(serial[m], "\nb");
  }
  // Guards against agreement over nothing: if the trees folded away to constants, the comparison
  // above would pass without testing the node lists.
  EXPECT_GT(emitted, 1000u);
}

}  // namespace
}  // namespace brim_blend
