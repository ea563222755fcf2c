// Maths, logic, colour, blending and channel nodes. The arithmetic nodes
// emit their op as it stands (constants still fold); remap, range and
// the colour rules go through the simplifying helpers.
#include <algorithm>
#include <cstring>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate_nodes_internal.h"

namespace brim_mtlx {

namespace {

struct OpRow {
  const char* category;
  ProgramOp op;
};

constexpr OpRow kBinary[] = {{"add", OP_ADD},       {"subtract", OP_SUB}, {"multiply", OP_MUL},
                             {"divide", OP_DIV},    {"modulo", OP_MOD},   {"power", OP_POW},
                             {"safepower", OP_POW}, {"min", OP_MIN},      {"max", OP_MAX}};
constexpr OpRow kUnary[] = {{"absval", OP_ABS}, {"sign", OP_SIGN}, {"floor", OP_FLOOR}, {"ceil", OP_CEIL},
                            {"round", OP_ROUND}, {"sin", OP_SIN},   {"cos", OP_COS},     {"tan", OP_TAN},
                            {"asin", OP_ASIN},   {"acos", OP_ACOS}, {"sqrt", OP_SQRT},   {"exp", OP_EXP},
                            {"ln", OP_LN}};
constexpr OpRow kConditionals[] = {
    {"ifgreater", OP_IF_GREATER}, {"ifgreatereq", OP_IF_GREATER_EQ}, {"ifequal", OP_IF_EQUAL}};

constexpr float kBlendEpsilon = 1e-6f;

struct Math : NodeOps {
  // Emits an instruction without the simplifying helpers. Missing operands are filled in: 0 for
  // the first two and 1 for the third, the upper edge of a smoothstep. OP_LENGTH takes a single
  // operand, so its second stays unset.
  int32_t Direct(ProgramOp op, int32_t channels, int32_t a, int32_t x, int32_t y) const {
    ProgramInstr in;
    in.op = op;
    in.channels = static_cast<uint8_t>(channels);
    in.src[0] = a < 0 ? K(0.0f) : a;
    if (op != OP_LENGTH) in.src[1] = x < 0 ? K(0.0f) : x;
    if (op == OP_SMOOTHSTEP) in.src[2] = y < 0 ? K(1.0f) : y;
    return ProgramBuilder_emit(b, in);
  }
};

// Builds overlay, burn or dodge for one channel; whatever is neither overlay nor burn is treated
// as dodge, so the caller must have checked the category.
int32_t Blend_channel(const Math& m, const std::string& cat, int32_t fg, int32_t bg) {
  ProgramBuilder* b = m.b;
  if (cat == "overlay") {
    // Overlay switches on fg. For bg 0.5, an fg of 0.75 takes hi, 1 - 2 * 0.25 * 0.5 = 0.75, and
    // an fg of 0.25 takes lo, 2 * 0.25 * 0.5 = 0.25.
    const int32_t hi = m.Sub(m.K(1.0f), m.Mul(m.Mul(m.K(2.0f), m.Sub(m.K(1.0f), fg)), m.Sub(m.K(1.0f), bg)));
    const int32_t lo = m.Mul(m.Mul(m.K(2.0f), fg), bg);
    return ProgramBuilder_select(b, OP_IF_GREATER_EQ, fg, m.K(0.5f), hi, lo);
  }
  if (cat == "burn") {
    // Burn is 1 - (1 - bg) / fg: bg 0.75 with fg 0.5 gives 0.5. An fg within 1e-6 of zero selects
    // 0 in place of the quotient.
    const int32_t v = m.Sub(m.K(1.0f), m.Div(m.Sub(m.K(1.0f), bg), fg));
    return ProgramBuilder_select(b, OP_IF_GREATER_EQ, ProgramBuilder_unary(b, OP_ABS, fg), m.K(kBlendEpsilon), v,
                                 m.K(0.0f));
  }
  // Dodge is bg / (1 - fg): bg 0.25 with fg 0.5 gives 0.5. As fg reaches 1 the denominator
  // vanishes and the select gives 0.
  const int32_t den = m.Sub(m.K(1.0f), fg);
  return ProgramBuilder_select(b, OP_IF_GREATER_EQ, ProgramBuilder_unary(b, OP_ABS, den), m.K(kBlendEpsilon),
                               m.Div(bg, den), m.K(0.0f));
}

// Computes the full-strength blend first and then mixes it over bg by the mix input, so 0 leaves
// bg and 1 gives the blend. Returns false with out untouched for a category it does not own.
bool Blend_node(const Math& m, const std::string& cat, int32_t* out) {
  static constexpr const char* kBlends[] = {"mix",    "plus",    "minus", "difference",
                                            "screen", "overlay", "burn",  "dodge"};
  if (std::none_of(std::begin(kBlends), std::end(kBlends), [&](const char* c) { return cat == c; })) return false;
  ProgramBuilder* b = m.b;
  const int32_t fg = m.In("fg", m.n), bg = m.In("bg", m.n), t = m.In("mix", 0);
  int32_t blend;
  if (cat == "mix") {
    blend = fg;
  } else if (cat == "plus") {
    blend = m.Add(fg, bg);
  } else if (cat == "minus") {
    blend = m.Sub(bg, fg);
  } else if (cat == "difference") {
    blend = ProgramBuilder_unary(b, OP_ABS, m.Sub(bg, fg));
  } else if (cat == "screen") {
    blend = m.Sub(m.K(1.0f), m.Mul(m.Sub(m.K(1.0f), fg), m.Sub(m.K(1.0f), bg)));
  } else if (m.n == 1) {
    blend = Blend_channel(m, cat, fg, bg);
  } else {
    int32_t ch[4] = {-1, -1, -1, -1};
    // The select in Blend_channel must decide for each channel alone: in an overlay, an fg of
    // (0.2, 0.8) needs lo for the first channel and hi for the second.
    for (int32_t c = 0; c < m.n; ++c) ch[c] = Blend_channel(m, cat, m.Pick(fg, c), m.Pick(bg, c));
    blend = ProgramBuilder_combine(b, ch[0], ch[1], ch[2], ch[3]);
  }
  *out = ProgramBuilder_mix(b, bg, blend, t);
  return true;
}

// Normalises in against inlow and inhigh, bends it by gamma and stretches it to outlow and
// outhigh. The clamp is optional and applies to the result, after the stretch.
int32_t Range(const Math& m) {
  ProgramBuilder* b = m.b;
  const int32_t in = m.In("in", m.n), inlow = m.In("inlow", m.n), inhigh = m.In("inhigh", m.n);
  const int32_t gamma = m.In("gamma", m.n), outlow = m.In("outlow", m.n), outhigh = m.In("outhigh", m.n);
  int32_t s = m.Div(m.Sub(in, inlow), m.Sub(inhigh, inlow));
  // The power works on the magnitude and the sign is put back after, so values below inlow stay
  // defined: s = -0.25 with gamma 2 gives -0.5. A constant gamma of 1 skips it all.
  if (!ProgramBuilder_is_const_value(b, gamma, 1.0f)) {
    const int32_t p = ProgramBuilder_binary(b, OP_POW, ProgramBuilder_unary(b, OP_ABS, s), m.Div(m.K(1.0f), gamma));
    s = m.Mul(ProgramBuilder_unary(b, OP_SIGN, s), p);
  }
  int32_t r = m.Add(outlow, m.Mul(s, m.Sub(outhigh, outlow)));
  // The lower output end may exceed the upper one in an inverted range, so the bounds are sorted
  // first; a doclamp that is not constant counts as off.
  if (Mtlx_input_constant(m.ctx, m.node, "doclamp", 0.0f) > 0.5f)
    r = ProgramBuilder_clamp(b, r, ProgramBuilder_binary(b, OP_MIN, outlow, outhigh),
                             ProgramBuilder_binary(b, OP_MAX, outlow, outhigh));
  return r;
}

bool Colour_node(const Math& m, const std::string& cat, int32_t* out) {
  ProgramBuilder* b = m.b;
  if (cat == "luminance") {
    const int32_t l = ProgramBuilder_dot(b, ProgramBuilder_widen(b, m.In("in", 0), 3), m.In("lumacoeffs", 3));
    *out = ProgramBuilder_widen(b, l, m.n);
  } else if (cat == "rgbtohsv") {
    *out = ProgramBuilder_unary(b, OP_RGB_TO_HSV, m.In("in", m.n));
  } else if (cat == "hsvtorgb") {
    *out = ProgramBuilder_unary(b, OP_HSV_TO_RGB, m.In("in", m.n));
  } else if (cat == "hsvadjust") {
    const int32_t h = ProgramBuilder_unary(b, OP_RGB_TO_HSV, m.In("in", m.n));
    const int32_t a = m.In("amount", 3);
    // The amount is added to the hue but multiplies saturation and value, so (0, 1, 1) changes
    // nothing.
    const int32_t c = ProgramBuilder_combine(b, m.Add(m.Pick(h, 0), m.Pick(a, 0)), m.Mul(m.Pick(h, 1), m.Pick(a, 1)),
                                             m.Mul(m.Pick(h, 2), m.Pick(a, 2)), -1);
    *out = ProgramBuilder_widen(b, ProgramBuilder_unary(b, OP_HSV_TO_RGB, c), m.n);
  } else if (cat == "saturate") {
    const int32_t in = m.In("in", m.n);
    // Mixes from the grey of the input towards the input itself: amount 0 gives grey and 1 gives
    // the input back.
    const int32_t l = ProgramBuilder_dot(b, ProgramBuilder_widen(b, in, 3), m.In("lumacoeffs", 3));
    *out = ProgramBuilder_mix(b, ProgramBuilder_widen(b, l, m.n), in, m.In("amount", 1));
  } else if (cat == "contrast") {
    const int32_t pivot = m.In("pivot", m.n);
    *out = m.Add(m.Mul(m.Sub(m.In("in", m.n), pivot), m.In("amount", m.n)), pivot);
  } else if (cat == "premult" || cat == "unpremult") {
    const int32_t in = m.In("in", 4);
    const int32_t a = m.Pick(in, 3);
    int32_t c[3];
    for (int32_t k = 0; k < 3; ++k) c[k] = cat == "premult" ? m.Mul(m.Pick(in, k), a) : m.Div(m.Pick(in, k), a);
    *out = ProgramBuilder_combine(b, c[0], c[1], c[2], a);
  } else {
    return false;
  }
  return true;
}

// Only the last letter counts, so "outg" and "outy" both give channel 1; an empty name or any
// unlisted ending gives channel 0.
int32_t Separate_channel(const std::string& output) {
  const char last = output.empty() ? 'x' : output.back();
  if (last == 'a' || last == 'w') return 3;
  if (last == 'b' || last == 'z') return 2;
  if (last == 'g' || last == 'y') return 1;
  return 0;
}

// Multiplies the input as a row vector by a literal 3x3 or 4x4 matrix. A connected matrix, or one
// without exactly 9 or 16 numbers, is counted as unsupported and the input is handed on at the
// node's width.
int32_t Transform_matrix(const Math& m) {
  ProgramBuilder* b = m.b;
  const brim::MtlxMaterialInput* mat = Mtlx_find_input(m.node, "mat");
  float values[16] = {0};
  size_t count = 0;
  if (mat && mat->source < 0) brim::Mtlx_parse_floats(mat->value.c_str(), values, 16, &count);
  if (count != 9 && count != 16) {
    ++m.ctx->outputs->unsupported_count;
    Mtlx_add_note(m.ctx, "transformmatrix with a connected or malformed matrix passes its input through");
    return m.In("in", m.n);
  }
  const int32_t rows = count == 9 ? 3 : 4;
  const int32_t v = m.In("in", 0);
  const int32_t c = ProgramBuilder_channels(b, v);
  int32_t x[4], o[4] = {-1, -1, -1, -1};
  // Missing components are 1, which lets the last row act as a translation: input (2, 3) with the
  // matrix 1 0 0, 0 1 0, 5 0 1 gives x = 2 + 1 * 5 = 7 and y = 3.
  for (int32_t i = 0; i < rows; ++i) x[i] = i < c ? m.Pick(v, i) : m.K(1.0f);
  for (int32_t j = 0; j < rows; ++j) {
    // Here -1 stands for no term yet. Zero coefficients add no instructions, and a column of zeros
    // becomes a constant 0.
    int32_t sum = -1;
    for (int32_t i = 0; i < rows; ++i)
      if (values[i * rows + j] != 0.0f) sum = m.Add(sum, m.Mul(x[i], m.K(values[i * rows + j])));
    o[j] = sum < 0 ? m.K(0.0f) : sum;
  }
  if (m.n == 2) return ProgramBuilder_combine(b, o[0], o[1], -1, -1);
  if (m.n == 3) return ProgramBuilder_combine(b, o[0], o[1], o[2], -1);
  return ProgramBuilder_combine(b, o[0], o[1], o[2], rows == 4 ? o[3] : -1);
}

bool Channel_node(const Math& m, const std::string& cat, const std::string& output, int32_t* out) {
  ProgramBuilder* b = m.b;
  if (cat == "convert") {
    *out = ProgramBuilder_widen(b, m.In("in", 0), m.n);
  } else if (cat == "swizzle") {
    std::string channels = Mtlx_input_string(m.ctx, m.node, "channels");
    // No channel list means the first n channels in order, "xy" for a two-channel node.
    if (channels.empty()) channels = std::string("xyzw").substr(0, static_cast<size_t>(m.n));
    *out = ProgramBuilder_swizzle(b, m.In("in", 0), channels.c_str());
  } else if (cat == "extract") {
    // The mask keeps the index within 0 to 3, so 5 reads channel 1. An index that is not constant
    // reads as 0.
    const int32_t index = Mtlx_saturate_i32(Mtlx_input_constant(m.ctx, m.node, "index", 0.0f));
    *out = m.Pick(m.In("in", 0), index & 3);
  } else if (cat == "separate2" || cat == "separate3" || cat == "separate4") {
    *out = m.Pick(m.In("in", 0), Separate_channel(output));
  } else if (cat == "combine2") {
    *out = ProgramBuilder_combine(b, m.In("in1", 1), m.In("in2", 1), -1, -1);
  } else if (cat == "combine3") {
    *out = ProgramBuilder_combine(b, m.In("in1", 1), m.In("in2", 1), m.In("in3", 1), -1);
  } else if (cat == "combine4") {
    *out = ProgramBuilder_combine(b, m.In("in1", 1), m.In("in2", 1), m.In("in3", 1), m.In("in4", 1));
  } else if (cat == "transformmatrix") {
    *out = Transform_matrix(m);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Tries the op tables first, then the single categories, and last the blend, colour and channel
// helpers in turn. False means the category belongs to none of them, and out is not written.
bool Mtlx_translate_math_node(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                              const std::string& output, int32_t uv, int32_t* out) {
  const Math m{{ctx, node, uv, ctx->program, Mtlx_node_channels(node)}};
  ProgramBuilder* b = m.b;
  const std::string& cat = node.category;
  for (const OpRow& r : kBinary)
    if (cat == r.category) {
      // Reading in2 into a local first fixes the order in which the two inputs add their
      // instructions, as C++ leaves the order of call arguments open.
      const int32_t in2 = m.In("in2", m.n);
      *out = ProgramBuilder_binary(b, r.op, m.In("in1", m.n), in2);
      return true;
    }
  if (cat == "atan2") {
    if (Mtlx_input_is_set(node, "iny") || Mtlx_input_is_set(node, "inx")) {
      const int32_t iny = m.In("iny", m.n);
      *out = ProgramBuilder_binary(b, OP_ATAN2, iny, m.In("inx", m.n));
    } else {
      const int32_t in2 = m.In("in2", m.n);
      *out = ProgramBuilder_binary(b, OP_ATAN2, m.In("in1", m.n), in2);
    }
    return true;
  }
  for (const OpRow& r : kUnary)
    if (cat == r.category) {
      *out = ProgramBuilder_unary(b, r.op, m.In("in", m.n));
      return true;
    }
  for (const OpRow& r : kConditionals)
    if (cat == r.category) {
      const int32_t v1 = m.In("value1", 1), v2 = m.In("value2", 1);
      const int32_t in1 = m.In("in1", m.n);
      *out = ProgramBuilder_select(b, r.op, v1, v2, in1, m.In("in2", m.n));
      return true;
    }
  if (cat == "switch") {
    const int32_t w = m.In("which", 1);
    int32_t r = m.In("in1", m.n);
    // Each select wraps the one before, so the highest input whose threshold k - 1 is reached
    // wins: which = 2.5 gives in3. An unset input is skipped and the next lower one that is set
    // covers its range, down to in1.
    for (int32_t k = 2; k <= 10; ++k) {
      const std::string name = "in" + std::to_string(k);
      if (Mtlx_input_is_set(node, name))
        r = ProgramBuilder_select(b, OP_IF_GREATER_EQ, w, m.K(static_cast<float>(k - 1)), m.In(name, m.n), r);
    }
    *out = r;
    return true;
  }
  if (cat == "invert") {
    const int32_t in = m.In("in", m.n);
    *out = m.Sub(m.In("amount", m.n), in);
  } else if (cat == "clamp") {
    const int32_t in = m.In("in", m.n), low = m.In("low", m.n);
    *out = ProgramBuilder_clamp(b, in, low, m.In("high", m.n));
  } else if (cat == "normalize") {
    *out = ProgramBuilder_normalize(b, m.In("in", m.n));
  } else if (cat == "magnitude") {
    *out = m.Direct(OP_LENGTH, 1, m.In("in", 0), -1, -1);
  } else if (cat == "distance") {
    const int32_t in1 = m.In("in1", 0);
    *out = m.Direct(OP_LENGTH, 1, m.Sub(in1, m.In("in2", 0)), -1, -1);
  } else if (cat == "dotproduct") {
    const int32_t in1 = m.In("in1", 0);
    *out = ProgramBuilder_dot(b, in1, m.In("in2", 0));
  } else if (cat == "crossproduct") {
    const int32_t in1 = m.In("in1", 3);
    *out = m.Direct(OP_CROSS, 3, in1, m.In("in2", 3), -1);
  } else if (cat == "remap") {
    const int32_t in = m.In("in", m.n), inlow = m.In("inlow", m.n), inhigh = m.In("inhigh", m.n);
    const int32_t outlow = m.In("outlow", m.n), outhigh = m.In("outhigh", m.n);
    *out = m.Add(outlow, m.Mul(m.Div(m.Sub(in, inlow), m.Sub(inhigh, inlow)), m.Sub(outhigh, outlow)));
  } else if (cat == "range") {
    *out = Range(m);
  } else if (cat == "smoothstep") {
    const int32_t in = m.In("in", m.n), low = m.In("low", m.n);
    *out = m.Direct(OP_SMOOTHSTEP, m.n, in, low, m.In("high", m.n));
  } else if (!Blend_node(m, cat, out) && !Colour_node(m, cat, out) && !Channel_node(m, cat, output, out)) {
    return false;
  }
  return true;
}

}  // namespace brim_mtlx
