// The binding search of a prim: the full, preview and all-purpose bindings
// in that order, each over the prim and its ancestors (out of instance
// prototypes through the chain), direct relationships and collections, and
// the strength an ancestor's binding claims over its descendants.
#include <algorithm>
#include <cstring>

#include "usd/crate_values/crate_values.h"
#include "usd/world_shading/world_shading.h"

namespace brim {

namespace {

constexpr const char kBindingPrefix[] = "material:binding:";
constexpr const char kCollectionPrefix[] = "material:binding:collection:";

bool starts_with(const char* text, uint32_t length, const std::string& prefix) {
  return length >= prefix.size() && std::memcmp(text, prefix.data(), prefix.size()) == 0;
}

// Byte-wise, shorter first on a common prefix: the order of a prim's
// property names.
int compare_bytes(const char* a, uint32_t na, const char* b, uint32_t nb) {
  const int c = std::memcmp(a, b, na < nb ? na : nb);
  return c != 0 ? c : (na < nb ? -1 : na > nb ? 1 : 0);
}

const char* property_text(const brimusd::Stage* stage, int32_t prim, uint32_t i, uint32_t* length) {
  const char* text = BrimUsdStage_token_text(stage, BrimUsdStage_property_name(stage, prim, i));
  if (!text) text = "";
  *length = uint32_t(std::strlen(text));
  return text;
}

// Score of an include or exclude pattern against the path.
uint64_t pattern_score(const std::string& t, const std::string& x, bool explicit_only) {
  if (t == x) return t.size() + 1;
  if (explicit_only) return 0;
  if (t == "/") return 1;
  if (t.size() < x.size() && x.compare(0, t.size(), t) == 0 && x[t.size()] == '/') return t.size();
  return 0;
}

}  // namespace

bool BrimUsdWorld_binding_is_stronger(BrimUsdWorldContext* context, int32_t prim, uint32_t relationship) {
  const BrimUsdWorldTokens& tk = context->tokens;
  if (relationship == 0 || tk.bindMaterialAs == 0 || tk.strongerThanDescendants == 0) return false;
  BrimUsdValue v;
  if (BrimUsdStage_read_property_field(context->stage, prim, relationship, tk.bindMaterialAs, &v) != 1) return false;
  if ((v.value_type != kBrimUsdTypeToken && v.value_type != kBrimUsdTypeString) ||
      (v.flags & (kBrimUsdValueFlagArray | kBrimUsdValueFlagBlocked)) || !v.data)
    return false;
  uint32_t token = 0;
  std::memcpy(&token, v.data, sizeof token);
  return token == tk.strongerThanDescendants;
}

std::string BrimUsdWorld_instance_path(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain) {
  const std::string own = BrimUsdWorld_prim_path_text(context, prim);
  if (!chain) return own;
  const size_t second = own.size() >= 2 ? own.find('/', 1) : std::string::npos;
  const std::string suffix = second == std::string::npos ? std::string() : own.substr(second);
  return BrimUsdWorld_instance_path(context, chain->prim, chain->next) + suffix;
}

bool BrimUsdWorld_collection_includes(BrimUsdWorldContext* context, int32_t collection_prim,
                                      const std::string& collection, const std::string& path) {
  std::vector<std::string> includes, excludes;
  BrimUsdWorld_relationship_paths(context->stage, collection_prim, (collection + ":includes").c_str(), &includes);
  BrimUsdWorld_relationship_paths(context->stage, collection_prim, (collection + ":excludes").c_str(), &excludes);
  const uint32_t rule = BrimUsdWorld_read_token(
      context, collection_prim, BrimUsdStage_find_token(context->stage, (collection + ":expansionRule").c_str()));
  const char* rule_text = rule ? BrimUsdStage_token_text(context->stage, rule) : nullptr;
  const bool explicit_only = rule_text && std::strcmp(rule_text, "explicitOnly") == 0;
  float include_root = 0.0f;
  BrimUsdWorld_read_float(context, collection_prim,
                          BrimUsdStage_find_token(context->stage, (collection + ":includeRoot").c_str()), &include_root);
  uint64_t inc = include_root > 0.5f ? 1 : 0, exc = 0;
  for (const std::string& t : includes) inc = std::max(inc, pattern_score(t, path, explicit_only));
  for (const std::string& t : excludes) exc = std::max(exc, pattern_score(t, path, explicit_only));
  return inc > 0 && inc > exc;
}

bool BrimUsdWorld_collection_binding(BrimUsdWorldContext* context, int32_t walk_prim, const char* purpose,
                                     int32_t resolved_prim, const BrimUsdInstanceChain* chain, std::string* path,
                                     bool* stronger, BrimUsdTarget* out) {
  brimusd::Stage* stage = context->stage;
  const std::string p = purpose ? purpose : "";
  const std::string binding = kBindingPrefix;
  const std::string all = kCollectionPrefix;
  const std::string with_purpose_a = binding + p + ":collection:";
  const std::string with_purpose_b = all + p + ":";
  const uint32_t count = BrimUsdStage_property_count(stage, walk_prim);
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t n = 0;
    const char* t = property_text(stage, walk_prim, mid, &n);
    if (compare_bytes(t, n, binding.data(), uint32_t(binding.size())) < 0) lo = mid + 1;
    else hi = mid;
  }
  for (uint32_t i = lo; i < count; ++i) {
    uint32_t n = 0;
    const char* name = property_text(stage, walk_prim, i, &n);
    if (!starts_with(name, n, binding)) break;
    bool accept;
    if (p.empty()) {
      accept = starts_with(name, n, all);
      if (accept) {
        const char* rest = name + all.size();
        const uint32_t nr = n - uint32_t(all.size());
        accept = !starts_with(rest, nr, "full:") && !starts_with(rest, nr, "preview:");
      }
    } else {
      accept = starts_with(name, n, with_purpose_a) || starts_with(name, n, with_purpose_b);
    }
    if (!accept) continue;
    const uint32_t relationship = BrimUsdStage_property_name(stage, walk_prim, i);
    const BrimUsdTarget* targets = nullptr;
    const uint64_t nt = BrimUsdStage_relationship_targets(stage, walk_prim, relationship, &targets);
    if (nt < 2 || targets[0].prim == -1 || targets[0].property == 0) continue;
    if (path->empty()) *path = BrimUsdWorld_instance_path(context, resolved_prim, chain);
    const char* collection = BrimUsdStage_token_text(stage, targets[0].property);
    if (BrimUsdWorld_collection_includes(context, targets[0].prim, collection ? collection : "", *path)) {
      *stronger = BrimUsdWorld_binding_is_stronger(context, walk_prim, relationship);
      *out = targets[1];
      return true;
    }
  }
  return false;
}

bool BrimUsdWorld_find_binding(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain,
                               uint32_t relationship, const char* purpose, BrimUsdTarget* out) {
  brimusd::Stage* stage = context->stage;
  bool found = false;
  BrimUsdTarget result{};
  std::string path;  // the resolved prim's path, made on first need
  const BrimUsdInstanceChain* walk_chain = chain;
  int32_t c = prim;
  while (c != -1 && c != 0) {
    if ((BrimUsdStage_prim_flags(stage, c) & kBrimUsdPrimPrototypeRoot) && walk_chain) {
      c = walk_chain->prim;
      walk_chain = walk_chain->next;
      continue;
    }
    if (context->collection_bindings) {
      BrimUsdTarget target{};
      bool stronger = false;
      if (BrimUsdWorld_collection_binding(context, c, purpose, prim, chain, &path, &stronger, &target) &&
          (!found || stronger)) {
        result = target;
        found = true;
      }
    }
    if (relationship != 0) {
      const BrimUsdTarget* targets = nullptr;
      if (BrimUsdStage_relationship_targets(stage, c, relationship, &targets) > 0 &&
          (!found || BrimUsdWorld_binding_is_stronger(context, c, relationship))) {
        result = targets[0];
        found = true;
      }
    }
    c = BrimUsdStage_prim_parent(stage, c);
  }
  if (found && out) *out = result;
  return found;
}

int32_t BrimUsdWorld_bound_material(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain) {
  const BrimUsdWorldTokens& tk = context->tokens;
  BrimUsdTarget target{};
  if (BrimUsdWorld_find_binding(context, prim, chain, tk.material_binding_full, "full", &target) ||
      BrimUsdWorld_find_binding(context, prim, chain, tk.material_binding_preview, "preview", &target) ||
      BrimUsdWorld_find_binding(context, prim, chain, tk.material_binding, "", &target))
    return BrimUsdWorld_material_index(context, &target);
  return -1;
}

}  // namespace brim
