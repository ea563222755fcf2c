// Notes, literal constants and the clean-up of the output slots after a
// translation.
#include <algorithm>
#include <cmath>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

constexpr float kDefaultTolerance = 1e-6f;
constexpr size_t kLiteralFloats = 16;

struct Lobe {
  int32_t weight;
  int32_t dependents[7];
};
// -1 ends a list.
constexpr Lobe kLobes[] = {
    {9, {10, 11, 12, 13, 14, 15, -1}}, {16, {17, 18, 19, 20, -1}},       {27, {28, 29, -1}},
    {21, {22, 23, 24, 25, 26, 38, 42}}, {32, {33, 34, -1}},             {30, {31, -1}},
    {7, {39, -1}},                      {40, {43, 44, -1}},
};
constexpr int32_t kDirectionSlots[] = {37, 38, 39, 42};

bool Is_const(const ProgramBuilder* b, int32_t v) { return v >= 0 && b->instrs[v].op == OP_CONST; }

}  // namespace

// Each text is kept once, in order of first appearance, so a message repeated for many nodes shows
// a single time.
void Mtlx_add_note(MtlxTranslateContext* ctx, const std::string& text) {
  std::vector<std::string>& notes = ctx->outputs->notes;
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
}

// Order matters here: values are widened first, then compared with the defaults, and the later
// passes rely on the set flags this leaves. Clearing set keeps the value, so is_zero can still
// read a slot that was switched off.
void Mtlx_finalize_outputs(MtlxTranslateContext* ctx) {
  MtlxSurfaceOutputs& o = *ctx->outputs;
  ProgramBuilder* b = ctx->program;
  for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
    MtlxOutputSlot& slot = o.slots[s];
    if (slot.value < 0) {
      slot.set = false;
      continue;
    }
    float def[3];
    const int32_t n = MtlxOutput_default(s, def);
    slot.value = ProgramBuilder_widen(b, slot.value, n);
    if (Is_const(b, slot.value)) {
      bool same = true;
      for (int32_t c = 0; c < n; ++c) same = same && std::fabs(b->instrs[slot.value].params[c] - def[c]) <= kDefaultTolerance;
      if (same) slot.set = false;
    }
  }
  const auto is_zero = [&](int32_t s) { return ProgramBuilder_is_const_value(b, o.slots[s].value, 0.0f); };
  for (const Lobe& lobe : kLobes) {
    // An expression counts as a lobe in use even if it evaluates to 0 later; only a missing or
    // constant-zero weight goes on.
    if (o.slots[lobe.weight].value >= 0 && !is_zero(lobe.weight)) continue;
    for (int32_t d : lobe.dependents)
      if (d >= 0) o.slots[d].set = false;
  }
  if (o.slots[4].set && is_zero(4) && (!o.slots[2].set || is_zero(2)))
    for (int32_t s : {6, 7, 8, 5}) o.slots[s].set = false;
  // Only expressions survive as directions; a connected input that folded to a constant is dropped
  // here.
  for (int32_t s : kDirectionSlots)
    if (Is_const(b, o.slots[s].value)) o.slots[s].set = false;
  // Still -1 means that no mode has been chosen. Slot 35 is set only if it differs from its
  // default, so this must follow the first loop.
  if (o.alpha_mode == -1 && o.slots[35].set) o.alpha_mode = 2;
  if (o.alpha_mode == -1) o.alpha_mode = 0;
}

// Turns literal text into a constant. A single number fills all four channels, so "0.5" as a
// color3 starts as (0.5, 0.5, 0.5) before the colour decode. With an unknown type the count of
// numbers parsed, held to 1 to 4, sets the width.
int32_t Mtlx_constant_value(MtlxTranslateContext* ctx, const std::string& literal, const std::string& type,
                            const std::string& colorspace, int32_t requested) {
  float parsed[kLiteralFloats] = {0};
  size_t k = 0;
  brim::Mtlx_parse_floats(literal.c_str(), parsed, kLiteralFloats, &k);
  float v[4] = {0, 0, 0, 0};
  for (size_t c = 0; c < std::min<size_t>(k, 4); ++c) v[c] = parsed[c];
  if (k == 1) v[1] = v[2] = v[3] = v[0];
  int32_t n = brim::Mtlx_type_channel_count(type);
  if (n <= 0) n = std::clamp(static_cast<int32_t>(k), 1, 4);
  if (type == "color3" || type == "color4") {
    const std::string& name = colorspace.empty() && ctx->material ? ctx->material->colorspace : colorspace;
    Mtlx_colorspace_decode_literal(name, v);
  }
  int32_t value = ProgramBuilder_const(ctx->program, v, n);
  if (requested > 0 && requested != n) value = ProgramBuilder_widen(ctx->program, value, requested);
  return value;
}

}  // namespace brim_mtlx
