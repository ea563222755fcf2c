// Binding targets turned into material slots: one slot per material prim,
// and one per (document, material) for materials that live in a referenced
// MaterialX document, so that prims naming one such material share it.
#include "usd/world_shading/world_shading.h"

namespace brim {

namespace {

// The returned length can exceed what the buffer holds, so it is capped before use: a path of 1500
// characters gives a text of 1023.
std::string target_text(const brimusd::Stage* stage, const BrimUsdTarget* target) {
  char buffer[kBrimUsdTargetTextLimit + 1];
  const uint64_t n = BrimUsdStage_target_path(stage, target, buffer, sizeof buffer);
  return std::string(buffer, size_t(n < kBrimUsdTargetTextLimit ? n : kBrimUsdTargetTextLimit));
}

}  // namespace

// Must run before the first call of BrimUsdWorld_material_index, which caches its answers and
// would keep those given without the table.
void BrimUsdWorld_read_mtlx_references(BrimUsdWorldContext* context) {
  const uint32_t count = BrimUsdStage_foreign_reference_count(context->stage);
  for (uint32_t j = 0; j < count; ++j) {
    BrimUsdForeignRefInfo ref{};
    if (!BrimUsdStage_foreign_reference(context->stage, j, &ref) || ref.prim == -1) continue;
    const std::string resolved = ref.resolved ? ref.resolved : "";
    // Lower case serves the test only; the path is stored as it was spelled.
    if (resolved.empty() || BrimUsdText_to_lower(resolved).find(".mtlx") == std::string::npos) continue;
    context->mtlx_references.emplace(ref.prim, BrimUsdMtlxReference{resolved, ref.target ? ref.target : ""});
  }
}

// "/Looks/Steel" gives "Steel", a text without a slash is returned whole, and one ending in a
// slash gives the empty string.
std::string BrimUsdWorld_path_leaf(const std::string& text) {
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

int32_t BrimUsdWorld_mtlx_material_index(BrimUsdWorldContext* context, const std::string& document,
                                         const std::string& material) {
  // Document and material together form the key, so materials of one name in two documents get
  // separate slots.
  const std::string key = document + "|" + material;
  auto it = context->material_documents.find(key);
  if (it != context->material_documents.end()) return it->second;
  // Taken before the push, the size is the index of the new slot. Its prim of -1 marks a material
  // that lives in a document.
  const int32_t index = int32_t(context->material_slots.size());
  context->material_slots.push_back({-1, document, material});
  context->material_documents.emplace(key, index);
  return index;
}

// Handles three cases: a prim that references a document, a plain material prim, and a path
// without a prim. The result is cached by the target's path, -1 included, so a failed search is
// not repeated.
int32_t BrimUsdWorld_material_index(BrimUsdWorldContext* context, const BrimUsdTarget* target) {
  if (!target) return -1;
  auto cached = context->binding_cache.find(target->path);
  if (cached != context->binding_cache.end()) return cached->second;
  int32_t index = -1;
  if (target->prim != -1) {
    auto ref = context->mtlx_references.find(target->prim);
    if (ref != context->mtlx_references.end()) {
      std::string name = BrimUsdWorld_path_leaf(ref->second.target);
      // A reference that names no material falls back on the name of the prim holding it.
      if (name.empty()) {
        const char* own = BrimUsdStage_token_text(context->stage, BrimUsdStage_prim_name(context->stage, target->prim));
        name = own ? own : "";
      }
      index = BrimUsdWorld_mtlx_material_index(context, ref->second.document, name);
    } else {
      // Slots are also looked up by prim, so different target paths that lead to one prim share
      // its slot.
      auto known = context->material_prims.find(target->prim);
      if (known != context->material_prims.end()) {
        index = known->second;
      } else {
        index = int32_t(context->material_slots.size());
        context->material_slots.push_back({target->prim, std::string(), std::string()});
        context->material_prims.emplace(target->prim, index);
      }
    }
  } else if (!context->mtlx_references.empty()) {
    // No prim at the path: the material may live in a document that an
    // ancestor references. Every ancestor is asked, so the topmost decides.
    std::string path = target_text(context->stage, target);
    // The leaf is taken before the loop cuts the path. For "/World/Looks/Steel" it is "Steel", and
    // the loop then asks "/World/Looks" and "/World".
    const std::string leaf = BrimUsdWorld_path_leaf(path);
    for (;;) {
      const size_t slash = path.rfind('/');
      // A slash at position 0 means that only the root is left, and it is not asked.
      if (slash == std::string::npos || slash == 0) break;
      path.resize(slash);
      const int32_t ancestor = BrimUsdStage_find_prim(context->stage, path.c_str());
      auto ref = context->mtlx_references.find(ancestor);
      if (ancestor != -1 && ref != context->mtlx_references.end())
        index = BrimUsdWorld_mtlx_material_index(context, ref->second.document, leaf);
    }
  }
  context->binding_cache.emplace(target->path, index);
  return index;
}

}  // namespace brim
