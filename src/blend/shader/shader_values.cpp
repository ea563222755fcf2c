// Value operations over ShaderValues: computed on the spot when the inputs
// are constants, a MaterialX node otherwise.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blend/shader/shader.h"

namespace brim_blend {

namespace {

// Each operation first tries to finish with constants or to drop out as an identity, and only then
// emits a node through emit_value. The Fold functions hold the arithmetic for one channel; the
// emit methods convert the operands to a common width and run it over the channels. The reductions
// to one float at the end follow the same pattern. This tolerance decides when a constant counts
// as 0 or 1.
constexpr float kFoldTolerance = 1e-7f;

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// A constant of at least one channel whose channels all lie near x.
bool Constant_near(const ShaderValue& v, float x) {
  // Without the type test an empty value would skip the loop and count as near any x.
  if (!v.is_constant || v.type < 1) return false;
  for (int32_t i = 0; i < v.type; ++i)
    if (std::fabs(v.value[i] - x) > kFoldTolerance) return false;
  return true;
}

// NaN on false for an operation the folding does not know.
bool Fold_binary(const char* op, float a, float b, float* out) {
  if (Is(op, "add")) *out = a + b;
  else if (Is(op, "subtract")) *out = a - b;
  else if (Is(op, "multiply")) *out = a * b;
  else if (Is(op, "divide")) *out = b == 0.0f ? 0.0f : a / b;
  else if (Is(op, "min")) *out = std::min(a, b);
  else if (Is(op, "max")) *out = std::max(a, b);
  else if (Is(op, "power")) *out = std::pow(a, b);
  else return false;
  return true;
}

// Inputs outside a function's domain get a finite result: sqrt and ln give 0 for x <= 0, and
// asin(1.2) is taken as asin(1) = 1.5708. An unknown name returns false and leaves out untouched.
bool Fold_unary(const char* op, float x, float* out) {
  if (Is(op, "absval")) *out = std::fabs(x);
  else if (Is(op, "floor")) *out = std::floor(x);
  else if (Is(op, "ceil")) *out = std::ceil(x);
  else if (Is(op, "round")) *out = std::round(x);
  else if (Is(op, "sqrt")) *out = x > 0 ? std::sqrt(x) : 0.0f;
  else if (Is(op, "ln")) *out = x > 0 ? std::log(x) : 0.0f;
  else if (Is(op, "exp")) *out = std::exp(x);
  else if (Is(op, "sin")) *out = std::sin(x);
  else if (Is(op, "cos")) *out = std::cos(x);
  else if (Is(op, "tan")) *out = std::tan(x);
  else if (Is(op, "asin")) *out = std::asin(std::clamp(x, -1.0f, 1.0f));
  else if (Is(op, "acos")) *out = std::acos(std::clamp(x, -1.0f, 1.0f));
  else if (Is(op, "sign")) *out = x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f);
  else return false;
  return true;
}

// Asks the folding itself with harmless operands, so there is no second list of names to keep in
// step.
bool Foldable_binary(const char* op) {
  float unused;
  return Fold_binary(op, 1.0f, 1.0f, &unused);
}

bool Foldable_unary(const char* op) {
  float unused;
  return Fold_unary(op, 1.0f, &unused);
}

}  // namespace

ShaderValue BlendShaderTranslator::emit_binary(const char* op, const ShaderValue& a, const ShaderValue& b,
                                               int32_t type) {
  if (a.is_constant && b.is_constant) {
    if (Foldable_binary(op)) {
      // Converting first spreads a float over the channels: (0.2, 0.4, 0.6) times 2 gives (0.4,
      // 0.8, 1.2).
      const ShaderValue ca = convert_to(a, type), cb = convert_to(b, type);
      ShaderValue r;
      r.type = type;
      for (int32_t i = 0; i < type; ++i) Fold_binary(op, ca.value[i], cb.value[i], &r.value[i]);
      return r;
    }
    return emit_value(op, type, {{"in1", a}, {"in2", b}});
  }
  // At most one side is constant here. Multiplying by 1 or adding 0 returns the other side with no
  // arithmetic node, so a Mapping node's scale of (1, 1) costs none; every channel must match.
  if (Is(op, "multiply") || Is(op, "add")) {
    const float identity = Is(op, "multiply") ? 1.0f : 0.0f;
    if (Constant_near(a, identity)) return convert_to(b, type);
    if (Constant_near(b, identity)) return convert_to(a, type);
  }
  const ShaderValue in1 = convert_to(a, type);
  // MaterialX arithmetic accepts a float as the second operand of a wider type, which saves a
  // convert node; the first operand must have the full width.
  const ShaderValue in2 = b.type == 1 ? b : convert_to(b, type);
  return emit_value(op, type, {{"in1", in1}, {"in2", in2}});
}

ShaderValue BlendShaderTranslator::emit_unary(const char* op, const ShaderValue& v) {
  if (v.is_constant && Foldable_unary(op)) {
    // Copying v keeps its type, as there is no target width to convert to.
    ShaderValue r = v;
    for (int32_t i = 0; i < v.type; ++i) Fold_unary(op, v.value[i], &r.value[i]);
    return r;
  }
  return emit_value(op, v.type, {{"in", v}});
}

ShaderValue BlendShaderTranslator::emit_mix(const ShaderValue& bg, const ShaderValue& fg, const ShaderValue& mix,
                                            int32_t type) {
  // A factor of 0 or 1 returns one side alone, before anything is emitted for the other.
  if (Constant_near(mix, 0.0f)) return convert_to(bg, type);
  if (Constant_near(mix, 1.0f)) return convert_to(fg, type);
  // A factor of the wanted width mixes channel by channel (a non-uniform
  // vector factor); any other factor is one float for all channels.
  const bool per_channel = type > 1 && mix.type == type;
  if (bg.is_constant && fg.is_constant && mix.is_constant) {
    const ShaderValue cb = convert_to(bg, type), cf = convert_to(fg, type);
    ShaderValue r;
    r.type = type;
    for (int32_t i = 0; i < type; ++i) {
      const float m = mix.value[per_channel ? i : 0];
      // bg 0.2, fg 0.6 and factor 0.25 give 0.4 * 0.25 + 0.2 = 0.3.
      r.value[i] = (cf.value[i] - cb.value[i]) * m + cb.value[i];
    }
    return r;
  }
  const ShaderValue b = convert_to(bg, type);
  const ShaderValue f = convert_to(fg, type);
  // A factor of another width is cut to its first channel, matching value[0] in the constant case.
  const ShaderValue m = per_channel ? mix : convert_to(mix, 1);
  return emit_value("mix", type, {{"bg", b}, {"fg", f}, {"mix", m}});
}

ShaderValue BlendShaderTranslator::clamp01(const ShaderValue& v) {
  if (v.is_constant) {
    ShaderValue r = v;
    for (int32_t i = 0; i < v.type; ++i) {
      const float x = v.value[i];
      // NaN needs its own test: comparisons with it are false, so max and min would pass it
      // through.
      r.value[i] = std::isnan(x) ? 0.0f : std::min(std::max(x, 0.0f), 1.0f);
    }
    return r;
  }
  return emit_value("clamp", v.type, {{"in", v}, {"low", make_float(0)}, {"high", make_float(1)}});
}

namespace {

// Reduces a colour to one float; a float or an empty value returns unchanged. Alpha never counts:
// the constant sum stops at three channels and the node form converts to three.
ShaderValue Weighted_sum(BlendShaderTranslator* t, const ShaderValue& v, float w0, float w1, float w2) {
  if (v.type <= 1) return v;
  if (v.is_constant) return make_float(v.value[0] * w0 + v.value[1] * w1 + v.value[2] * w2);
  const ShaderValue in1 = t->convert_to(v, 3);
  return t->emit_value("dotproduct", 1, {{"in1", in1}, {"in2", make_color3(w0, w1, w2)}});
}

}  // namespace

ShaderValue BlendShaderTranslator::average_to_float(const ShaderValue& v) {
  constexpr float kThird = 1.0f / 3.0f;
  return Weighted_sum(this, v, kThird, kThird, kThird);
}

// (1, 0.5, 0) gives 0.2126 + 0.3576 = 0.5702, where average_to_float gives 0.5.
ShaderValue BlendShaderTranslator::luminance(const ShaderValue& v) {
  return Weighted_sum(this, v, 0.2126f, 0.7152f, 0.0722f);
}

ShaderValue BlendShaderTranslator::adapt_to(const ShaderValue& v, int32_t source_socket_type, int32_t type) {
  if (v.type == 0 || type <= 0 || v.type == type) return v;
  // Only socket type 2 is weighed as a colour; other sources get the plain average.
  if (type == 1) return source_socket_type == 2 ? luminance(v) : average_to_float(v);
  return convert_to(v, type);
}

ShaderValue BlendShaderTranslator::extract_channel(const ShaderValue& v, int32_t index) {
  // A float stands for all of its channels, so any index returns it.
  if (v.type <= 1) return v;
  // The index is clamped to the value's channels: index 3 on a color3 reads channel 2.
  if (v.is_constant) return make_float(v.value[std::min(std::max(index, 0), v.type - 1)]);
  return emit_value("extract", 1, {{"in", v}, {"index", make_float(static_cast<float>(index))}});
}

}  // namespace brim_blend
