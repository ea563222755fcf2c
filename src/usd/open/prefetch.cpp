/*
 * Opens the layers reachable from a root layer, breadth first. Each round collects the asset paths
 * authored in the frontier's layers, resolves them and opens the USD files not met before, in
 * parallel unless the stage is serial. The layer indexes that come back form the next frontier,
 * and the walk ends when a round yields none or the stage is cancelled. Assets that do not resolve
 * and layers that fail to open are passed over.
 */
#include <algorithm>
#include <unordered_set>

#include "runtime/parallel/parallel.h"
#include "usd/open/open.h"

namespace brim {

namespace {

constexpr uint32_t kFieldReferences = 5;
constexpr uint32_t kFieldPayload = 6;
constexpr uint32_t kFieldSubLayers = 13;

void list_op_assets(const BrimUsdFieldValue& v, uint8_t is_payload, std::vector<BrimUsdAssetRef>* out) {
  // The payload pointer is untyped, so the value kind and then the item kind must be checked
  // before each cast.
  if (v.kind != kBrimUsdValueListOp || !v.payload.pointer) return;
  const auto* op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
  if (op->item_kind != kBrimUsdItemReference && op->item_kind != kBrimUsdItemPayload) return;
  constexpr int kDeleted = 4;
  for (int list = 0; list < kBrimUsdListOpLists; ++list) {
    // Deleted entries take arcs away, so their assets give no reason to load anything.
    if (list == kDeleted || !op->items[list]) continue;
    const auto* refs = static_cast<const BrimUsdReference*>(op->items[list]);
    for (uint32_t i = 0; i < op->counts[list]; ++i) {
      if (refs[i].asset_path != 0) out->push_back({refs[i].asset_path, is_payload});
    }
  }
}

bool is_usd_extension(const std::string& ext) {
  // The comparison is case-sensitive and relies on BrimUsdPath_extension having lowered the
  // letters.
  return ext == "usd" || ext == "usda" || ext == "usdc" || ext == "usdz";
}

}  // namespace

void BrimUsdLayer_asset_refs(const BrimUsdLayer* layer, bool include_payloads, std::vector<BrimUsdAssetRef>* out) {
  for (const BrimUsdField& f : layer->fields) {
    const BrimUsdFieldValue& v = f.value;
    if (f.id == kFieldSubLayers && v.kind == kBrimUsdValueArray && v.payload.pointer) {
      const auto* tokens = static_cast<const uint32_t*>(v.payload.pointer);
      for (uint32_t i = 0; i < v.count; ++i) out->push_back({tokens[i], 0});
    } else if (f.id == kFieldReferences) {
      list_op_assets(v, 0, out);
    } else if (f.id == kFieldPayload && include_payloads) {
      // A payload field holds either one payload or a list op of them; both forms end up marked
      // with 1.
      if (v.kind == kBrimUsdValuePayload && v.payload.pointer) {
        const auto* ref = static_cast<const BrimUsdReference*>(v.payload.pointer);
        if (ref->asset_path != 0) out->push_back({ref->asset_path, 1});
      } else {
        list_op_assets(v, 1, out);
      }
    }
  }
}

void BrimUsdStage_prefetch_layers(brimusd::Stage* stage, int32_t root_layer) {
  if (stage->options.flags & kBrimUsdStageSkipPrefetch) return;
  std::vector<int32_t> frontier{root_layer};
  std::unordered_set<std::string> visited;
  std::vector<BrimUsdAssetRef> refs;
  std::string resolved;
  while (!frontier.empty() && !stage->is_cancelled()) {
    std::vector<std::string> loads;
    for (const int32_t index : frontier) {
      const BrimUsdLayer* layer = index >= 0 ? stage->layer(uint32_t(index)) : nullptr;
      if (!layer) continue;
      refs.clear();
      BrimUsdLayer_asset_refs(layer, stage->options.load_payloads != 0, &refs);
      // std::unique only drops equal neighbours, hence the sort; it spares resolving the same
      // asset twice for one layer.
      std::sort(refs.begin(), refs.end());
      refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
      for (const BrimUsdAssetRef& ref : refs) {
        uint32_t length = 0;
        const char* text = BrimUsdTokens_text(&stage->tables->tokens, ref.asset, &length);
        if (!BrimUsdLayer_resolve_asset(stage, layer, std::string(text, length), &resolved)) continue;
        if (!is_usd_extension(BrimUsdPath_extension(resolved))) continue;
        // Keyed by the resolved path, so different spellings of one file load once and reference
        // cycles come to an end.
        if (visited.insert(resolved).second) loads.push_back(resolved);
      }
    }
    // Sized before the tasks start: each task writes only its own slots, so no lock is needed, and
    // -1 stands for a failed load.
    std::vector<int32_t> results(loads.size(), -1);
    auto open = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) results[i] = BrimUsdLayer_open(stage, loads[i], 0);
    };
    if (stage->tables->serial || loads.size() == 1) open(0, 0, loads.size());
    else Parallel_tasks(loads.size(), open);
    frontier.clear();
    for (const int32_t r : results) {
      if (r != -1) frontier.push_back(r);
    }
  }
}

}  // namespace brim
