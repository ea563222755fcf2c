/*
 * Composes the paths that a relationship targets or an attribute connects to, and links each path
 * to a prim on the stage where one exists. Both public queries take one route: look up the
 * property, test its flag, then fetch the list for the matching field. A list is built on first
 * request by applying the opinions' list ops, and is then kept in the stage's target_lists under
 * cache_mutex. Callers borrow a pointer into that stored list and free nothing.
 */
#include <memory>
#include <mutex>
#include <vector>

#include "usd/compose/compose.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

enum : uint32_t {
  kFieldConnectionPaths = 21,
  kFieldTargetPaths = 22,
};

const std::vector<BrimUsdTarget> kNoTargets;

// The composed path ids of the field over the opinions, weakest first, each
// opinion's items moved from its site into stage namespace.
std::vector<uint32_t> composed_paths(brimusd::Stage* stage, const BrimUsdProperty* property, uint32_t field) {
  std::vector<uint32_t> ids;
  BrimUsdPathTable* paths = &stage->tables->paths;
  for (uint32_t k = property->opinion_count; k-- > 0;) {
    const BrimUsdOpinion& o = stage->property_opinions[property->first_opinion + k];
    const BrimUsdFieldValue* v = BrimUsdLayer_find_field(stage->layer(o.layer), o.record, field);
    if (!v || v->kind != kBrimUsdValueListOp || !v->payload.pointer) continue;
    const BrimUsdListOp* op = static_cast<const BrimUsdListOp*>(v->payload.pointer);
    if (op->item_kind != kBrimUsdItemPath) continue;
    const BrimUsdNode& node = stage->nodes[o.node];
    const bool remap = node.site_prefix != node.stage_prefix;
    std::vector<uint32_t> lists[kBrimUsdListOpLists];
    // The layer's own list op must stay unchanged, so a copy keeps its counts while its item
    // pointers are redirected to the remapped vectors.
    BrimUsdListOp mapped = *op;
    for (int l = 0; l < kBrimUsdListOpLists; ++l) {
      const uint32_t* items = static_cast<const uint32_t*>(op->items[l]);
      if (!items) continue;
      lists[l].assign(items, items + op->counts[l]);
      for (uint32_t& id : lists[l]) {
        // Paths outside the site prefix keep their id. With site prefix /Model and stage prefix
        // /World/Chair, /Model/Seat becomes /World/Chair/Seat and /Other stays as it is.
        if (remap && id != kBrimUsdNoPath && BrimUsdPaths_has_prefix(paths, id, node.site_prefix))
          id = BrimUsdPaths_replace_prefix(paths, id, node.site_prefix, node.stage_prefix);
      }
      mapped.items[l] = lists[l].data();
    }
    BrimUsdListOp_apply_ids(&mapped, &ids);
  }
  return ids;
}

// When the result is 0, out is left untouched, so callers must go by the count and not by the
// pointer.
uint64_t property_targets(brimusd::Stage* stage, int32_t prim, uint32_t name, uint32_t needed_flag, uint32_t field,
                          const BrimUsdTarget** out) {
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, name);
  if (!p || !(p->flags & needed_flag)) return 0;
  const std::vector<BrimUsdTarget>* list = BrimUsdStage_connection_or_targets(stage, p, field);
  if (list->empty()) return 0;
  if (out) *out = list->data();
  return list->size();
}

}  // namespace

const std::vector<BrimUsdTarget>* BrimUsdStage_connection_or_targets(brimusd::Stage* stage,
                                                                    const BrimUsdProperty* property,
                                                                    uint32_t field_id) {
  if (!property || (field_id != kFieldConnectionPaths && field_id != kFieldTargetPaths)) return &kNoTargets;
  // Two keys per property, one for each field: the property at index 5 keeps its targets under 10
  // and its connections under 11.
  const uint64_t key = uint64_t(property - stage->properties.data()) * 2 + (field_id == kFieldConnectionPaths ? 1 : 0);
  {
    // The lock is released before composing, so two threads may build the same list at once. The
    // emplace at the end keeps the first one and returns it to both.
    std::lock_guard<std::mutex> lock(stage->cache_mutex);
    auto it = stage->target_lists.find(key);
    if (it != stage->target_lists.end()) return it->second.get();
  }
  auto list = std::make_unique<std::vector<BrimUsdTarget>>();
  BrimUsdPathTable* paths = &stage->tables->paths;
  for (uint32_t id : composed_paths(stage, property, field_id)) {
    if (id == kBrimUsdNoPath) continue;
    const BrimUsdPathNode* node = BrimUsdPaths_node(paths, id);
    // A path with no prim on the stage is still listed, with prim left at -1. For a property path
    // the prim is searched by the parent path.
    BrimUsdTarget t{-1, 0, id};
    uint32_t prim_path = id;
    if (node && node->kind == kBrimUsdPathProperty) {
      t.property = node->name;
      prim_path = node->parent;
    }
    auto hit = stage->prim_by_path.find(prim_path);
    if (hit != stage->prim_by_path.end()) t.prim = int32_t(hit->second);
    list->push_back(t);
  }
  std::lock_guard<std::mutex> lock(stage->cache_mutex);
  auto [it, inserted] = stage->target_lists.emplace(key, std::move(list));
  return it->second.get();
}

uint64_t BrimUsdStage_relationship_targets(brimusd::Stage* stage, int32_t prim, uint32_t name,
                                           const BrimUsdTarget** out) {
  return property_targets(stage, prim, name, kBrimUsdPropHasTargets, kFieldTargetPaths, out);
}

uint64_t BrimUsdStage_attribute_connections(brimusd::Stage* stage, int32_t prim, uint32_t name,
                                            const BrimUsdTarget** out) {
  return property_targets(stage, prim, name, kBrimUsdPropHasConnections, kFieldConnectionPaths, out);
}

uint64_t BrimUsdStage_target_path(const brimusd::Stage* stage, const BrimUsdTarget* target, char* buffer,
                                  uint64_t capacity) {
  return BrimUsdStage_write_path_text(stage, target->path, buffer, capacity);
}

}  // namespace brim
