/*
 * Flattens a root layer and its sublayers into a layer stack, and turns the reference and payload
 * items authored on a site into arcs. The sublayer walk lists layers from strong to weak with the
 * time offset and scale gathered on the way down, and the finished stack is indexed by root layer
 * for reuse. The reference step finds the authoring layer through the item's source index,
 * resolves and opens the asset, gets its layer stack, picks the target prim and appends an arc to
 * the set and its index to the queue. Items that cannot be followed are skipped.
 */
#include <cctype>
#include <memory>

#include "usd/compose/compose.h"
#include "usd/compose/compose_fields.h"
#include "usd/open/open.h"

namespace brim {

namespace {

std::string token_text(brimusd::Stage* stage, uint32_t id) {
  uint32_t n = 0;
  const char* t = BrimUsdTokens_text(&stage->tables->tokens, id, &n);
  return std::string(t, n);
}

// Exact, case-sensitive match without a leading dot. A resolved asset that fails it gets no arc
// and is recorded as a foreign reference.
bool is_usd_extension(const std::string& ext) {
  return ext == "usd" || ext == "usda" || ext == "usdc" || ext == "usdz";
}

// One layer of the sublayer walk: its place in the stack and the sublayers
// it still has to visit.
struct SublayerFrame {
  uint32_t layer;
  // Already combined with the enclosing layers' values, so children multiply onto these directly.
  double offset, scale;
  const uint32_t* assets;
  uint32_t asset_count;
  const double* offsets;  // (offset, scale) pairs
  // Counts pairs, not doubles, and may be smaller than asset_count.
  uint32_t offset_count;
  uint32_t next;
};

}  // namespace

// Depth first: a layer is entered before its sublayers, and a sublayer's whole subtree before its
// next sibling, which gives the strong-to-weak order of entries.
void BrimUsdCompose_sublayers(brimusd::Stage* stage, BrimUsdLayerStack* stack, uint32_t layer, double offset,
                              double scale) {
  // The frames on the stack are the visiting list: the layers of the branch.
  std::vector<SublayerFrame> frames;
  std::string resolved;
  auto enter = [&](uint32_t l, double o, double s) {
    const BrimUsdLayer* lr = stage->layer(l);
    if (!lr) return;
    // Searches the open branch only, so a layer reached again through a sibling branch is listed
    // twice, each time with its own offset and scale.
    for (const SublayerFrame& f : frames) {
      if (f.layer == l) {
        BrimUsdStage_add_warning(stage, "sublayer cycle at " + lr->identifier);
        return;
      }
    }
    stack->entries.push_back({l, o, s});
    SublayerFrame f{l, o, s, nullptr, 0, nullptr, 0, 0};
    const BrimUsdFieldValue* subs = BrimUsdLayer_find_field(lr, lr->pseudo_root, kComposeSubLayers);
    // Without a usable array the count stays 0 and the loop simply pops the frame.
    if (subs && (f.assets = BrimUsdCompose_id_array(*subs))) f.asset_count = subs->count;
    const BrimUsdFieldValue* offs = BrimUsdLayer_find_field(lr, lr->pseudo_root, kComposeSubLayerOffsets);
    if (offs && offs->kind == kBrimUsdValueLayerOffsets && offs->payload.pointer) {
      f.offsets = static_cast<const double*>(offs->payload.pointer);
      f.offset_count = offs->count;
    }
    frames.push_back(f);
  };
  enter(layer, offset, scale);
  while (!frames.empty()) {
    SublayerFrame& f = frames.back();
    if (f.next >= f.asset_count) {
      frames.pop_back();
      continue;
    }
    const uint32_t i = f.next++;
    const BrimUsdLayer* lr = stage->layer(f.layer);
    const std::string asset = token_text(stage, f.assets[i]);
    if (!BrimUsdLayer_resolve_asset(stage, lr, asset, &resolved)) {
      BrimUsdStage_add_error(stage, "cannot resolve sublayer @" + asset + "@ in " + lr->identifier);
      continue;
    }
    const int32_t sub = BrimUsdLayer_open(stage, resolved, 1);
    if (sub < 0) continue;
    double oi = 0.0, si = 1.0;
    if (i < f.offset_count) {
      oi = f.offsets[2 * i];
      si = f.offsets[2 * i + 1];
    }
    // The child's mapping is applied first, then the parent's: a sublayer at (5, 0.5) under a
    // frame at (10, 2) gets offset 5 * 2 + 10 = 20 and scale 1.
    const double o = oi * f.scale + f.offset, s = si * f.scale;
    enter(uint32_t(sub), o, s);  // may grow frames: f is not used after this
  }
}

uint32_t BrimUsdCompose_layer_stack(brimusd::Stage* stage, uint32_t root_layer) {
  {
    std::lock_guard<std::mutex> lock(stage->mutex);
    auto it = stage->layer_stack_index.find(root_layer);
    if (it != stage->layer_stack_index.end()) return it->second;
  }
  auto stack = std::make_unique<BrimUsdLayerStack>();
  stack->root_layer = root_layer;
  // Built without holding the mutex, so two threads may build the same stack. The second lookup
  // below makes the later one drop its copy and return the indexed one.
  BrimUsdCompose_sublayers(stage, stack.get(), root_layer, 0.0, 1.0);
  std::lock_guard<std::mutex> lock(stage->mutex);
  auto it = stage->layer_stack_index.find(root_layer);
  if (it != stage->layer_stack_index.end()) return it->second;
  const int32_t index = stage->append_layer_stack_locked(std::move(stack));
  if (index < 0) return kBrimUsdNoPath;
  stage->layer_stack_index.emplace(root_layer, uint32_t(index));
  return uint32_t(index);
}

void BrimUsdCompose_references(const BrimUsdExpansion& x, const std::vector<BrimUsdListOpItem>& items,
                               uint8_t arc_type) {
  BrimUsdComposeContext* ctx = x.context;
  brimusd::Stage* stage = ctx->stage;
  std::string resolved;
  for (const BrimUsdListOpItem& item : items) {
    // Copied, because the push_back at the end of the loop can move the arcs.
    const BrimUsdArc a = x.set->arcs[x.arc];
    const BrimUsdLayerStack* from = stage->layer_stack(a.layer_stack);
    if (!from || item.source >= from->entries.size()) continue;
    const BrimUsdLayerStackEntry e = from->entries[item.source];
    const BrimUsdLayer* authoring = stage->layer(e.layer);
    const BrimUsdReference& ref = item.reference;
    // An asset path of 0 is an internal reference and stays in the stack of the arc that holds it.
    uint32_t target_stack = a.layer_stack;
    // The authoring layer is part of the key because the asset is resolved relative to it. The
    // shard is the top 6 bits of the hash, 0 to 63.
    const uint64_t cache_key = (uint64_t(e.layer) << 32) | ref.asset_path;
    BrimUsdStackCacheShard* shard =
        ctx->stack_cache ? &ctx->stack_cache->shards[(cache_key * 0x9E3779B97F4A7C15ull) >> 58] : nullptr;
    bool cached = false;
    if (ref.asset_path != 0 && shard) {
      std::shared_lock<std::shared_mutex> lock(shard->mutex);
      auto it = shard->stacks.find(cache_key);
      if (it != shard->stacks.end()) {
        target_stack = it->second;
        cached = true;
      }
    }
    if (ref.asset_path != 0 && !cached) {
      const std::string asset = token_text(stage, ref.asset_path);
      if (!BrimUsdLayer_resolve_asset(stage, authoring, asset, &resolved)) {
        BrimUsdStage_add_error(stage, "cannot resolve @" + asset + "@ (" + authoring->identifier + ")");
        continue;
      }
      if (!is_usd_extension(BrimUsdPath_extension(resolved))) {
        BrimUsdPendingForeignRef foreign{x.stage_path, {-1, asset, resolved, "", arc_type == kBrimUsdArcPayload}};
        if (ref.prim_path != kBrimUsdNoPath)
          foreign.ref.target = BrimUsdPaths_to_string(ctx->paths, ctx->tokens, ref.prim_path);
        std::lock_guard<std::mutex> lock(stage->cache_mutex);
        ctx->result->foreign_refs.push_back(std::move(foreign));
        continue;
      }
      const int32_t opened = BrimUsdLayer_open(stage, resolved, 1);
      if (opened < 0) continue;
      target_stack = BrimUsdCompose_layer_stack(stage, uint32_t(opened));
      if (target_stack == kBrimUsdNoPath) continue;
      if (shard) {
        std::unique_lock<std::shared_mutex> lock(shard->mutex);
        // If another thread got here first, emplace keeps its entry. Failures are not cached, so
        // they are tried again.
        shard->stacks.emplace(cache_key, target_stack);
      }
    }
    uint32_t target = ref.prim_path;
    if (target == kBrimUsdNoPath) {
      const BrimUsdLayer* root = stage->layer(stage->layer_stack(target_stack)->root_layer);
      const BrimUsdFieldValue* dp = BrimUsdLayer_find_field(root, root->pseudo_root, kComposeDefaultPrim);
      uint32_t token = 0;
      if (!dp || !BrimUsdFieldValue_as_token(dp, &token) || token == 0) {
        BrimUsdStage_add_warning(stage,
                                 "reference to " + root->identifier + " has no target prim and no defaultPrim");
        continue;
      }
      uint32_t len = 0;
      const char* text = BrimUsdTokens_text(ctx->tokens, token, &len);
      const std::string_view view(text, len);
      // A plain name becomes a child of the root path 0; text with a slash is parsed as a path.
      if (view.find('/') == std::string_view::npos) {
        target = BrimUsdPaths_append(ctx->paths, 0, kBrimUsdPathPrim, token, 0);
      } else {
        target = BrimUsdPaths_parse(ctx->paths, ctx->tokens, text, len, 0);
      }
      if (target == kBrimUsdNoPath) continue;
    }
    // A target that is the site itself or one of its ancestors would nest
    // the site inside itself again at every level of namespace.
    bool cycle = false;
    // Checks the whole chain up to the root arc: /A/B referencing /A in the same stack is refused,
    // while /A referencing /A/B passes.
    for (int32_t k = int32_t(x.arc); k >= 0; k = x.set->arcs[k].parent) {
      const BrimUsdArc& up = x.set->arcs[k];
      if (up.layer_stack == target_stack && BrimUsdPaths_has_prefix(ctx->paths, up.site_path, target)) {
        cycle = true;
        break;
      }
    }
    if (cycle) {
      BrimUsdStage_add_warning(stage,
                               "composition cycle at " + BrimUsdPaths_to_string(ctx->paths, ctx->tokens, target));
      continue;
    }
    BrimUsdArc n{};
    n.layer_stack = target_stack;
    n.site_path = target;
    n.site_prefix = target;
    n.stage_prefix = x.stage_path;
    // Applies the reference's offset, then the sublayer's, then the arc's. With ref (10, 2), e (5,
    // 0.5) and a (100, 2), the offset is (0.5 * 10 + 5) * 2 + 100 = 120 and the scale 0.5 * 2 * 2
    // = 2.
    n.offset = (e.scale * ref.layer_offset + e.offset) * a.scale + a.offset;
    n.scale = e.scale * a.scale * ref.layer_scale;
    n.parent = int32_t(x.arc);
    n.sibling = (*x.sibling)++;
    n.depth = uint16_t(x.depth);
    n.type = arc_type;
    n.inert = a.inert;
    // The size before the push is the new arc's index, so this line must come first.
    x.queue->push_back(uint32_t(x.set->arcs.size()));
    x.set->arcs.push_back(n);
  }
}

}  // namespace brim
