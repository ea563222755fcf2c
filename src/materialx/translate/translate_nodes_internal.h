// The node families the node translator dispatches to, each in its own
// file. A family sets *out and returns true when the category is its own.
#pragma once

#include <string>

#include "materialx/translate/translate.h"

namespace brim_mtlx {

bool Mtlx_translate_math_node(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                              const std::string& output, int32_t uv, int32_t* out);
bool Mtlx_translate_pattern_node(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node,
                                 const std::string& output, int32_t uv, int32_t* out);

}  // namespace brim_mtlx
