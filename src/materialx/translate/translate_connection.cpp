// Memoised translation of upstream node outputs with the cycle and depth
// guard, and the texture-coordinate input of a node.
#include <algorithm>
#include <string>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

// Keeps one result for each combination of node, output and uv, and a -1 result is stored as well.
// An index outside the material's nodes gives -1 before anything else happens.
int32_t Mtlx_translate_connection(MtlxTranslateContext* ctx, int32_t node, const std::string& output, int32_t uv) {
  if (!ctx->material || node < 0 || node >= static_cast<int32_t>(ctx->material->nodes.size())) return -1;
  const std::string key = std::to_string(node) + "|" + output + "|" + std::to_string(uv);
  if (auto it = ctx->node_memo.find(key); it != ctx->node_memo.end()) return it->second;
  std::vector<int32_t>& active = ctx->active_nodes;
  // A node already on the active stack means the graph loops back on itself. The 0 returned here
  // skips the memo, so the node's own outer call still stores its value.
  if (std::find(active.begin(), active.end(), node) != active.end() || active.size() > kMtlxMaxActiveNodes) {
    Mtlx_add_note(ctx, "cycle or excessive depth at node '" + ctx->material->nodes[node].name + "'");
    return ProgramBuilder_scalar(ctx->program, 0.0f);
  }
  active.push_back(node);
  const int32_t value = Mtlx_translate_node(ctx, node, output, uv);
  active.pop_back();
  ctx->node_memo.emplace(key, value);
  return value;
}

// Resolves the coordinate in order: connection, then literal, then default_uv. A connected node is
// itself evaluated at default_uv, and its result is widened to two channels.
int32_t Mtlx_texcoord_input(MtlxTranslateContext* ctx, const brim::MtlxMaterialNode& node, const std::string& name,
                            int32_t default_uv) {
  const auto it = std::find_if(node.inputs.begin(), node.inputs.end(),
                               [&](const brim::MtlxMaterialInput& in) { return in.name == name; });
  if (it == node.inputs.end()) return default_uv;
  if (it->source >= 0)
    return ProgramBuilder_widen(ctx->program, Mtlx_translate_connection(ctx, it->source, it->source_output, default_uv), 2);
  if (!it->value.empty()) return Mtlx_constant_value(ctx, it->value, "vector2", "", 2);
  return default_uv;
}

}  // namespace brim_mtlx
