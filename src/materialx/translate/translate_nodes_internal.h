// The node families the node translator dispatches to, each in its own
// file. A family sets *out and returns true when the category is its own.
#pragma once

#include <string>

#include "materialx/translate/translate.h"

namespace brim_mtlx {

// One node's translation: its inputs read at uv and the builder's
// arithmetic, as the family rules spell them.
struct NodeOps {
  MtlxTranslateContext* ctx;
  const brim::MtlxMaterialNode& node;
  int32_t uv;
  ProgramBuilder* b;
  int32_t n;  // the node's channel count
  int32_t In(const std::string& name, int32_t channels) const {
    return Mtlx_input_value(ctx, node, name, channels, uv);
  }
  int32_t K(float v) const { return ProgramBuilder_scalar(b, v); }
  int32_t Add(int32_t x, int32_t y) const { return ProgramBuilder_add(b, x, y); }
  int32_t Sub(int32_t x, int32_t y) const { return ProgramBuilder_sub(b, x, y); }
  int32_t Mul(int32_t x, int32_t y) const { return ProgramBuilder_mul(b, x, y); }
  int32_t Div(int32_t x, int32_t y) const { return ProgramBuilder_div(b, x, y); }
  // The one-letter swizzle of channel c (two low bits).
  int32_t Pick(int32_t v, int32_t c) const {
    static constexpr const char* kLetters[] = {"x", "y", "z", "w"};
    return ProgramBuilder_swizzle(b, v, kLetters[c & 3]);
  }
};

bool Mtlx_translate_math_node(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                              const std::string& output, int32_t uv, int32_t* out);
bool Mtlx_translate_pattern_node(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                                 const std::string& output, int32_t uv, int32_t* out);

}  // namespace brim_mtlx
