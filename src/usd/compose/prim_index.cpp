/*
 * Builds the set of arcs that contribute to a prim, starting from the finished set of its parent.
 * The parent's arcs are first moved down to the child's name, then each arc is expanded through a
 * queue: classes, references and payloads for everything queued, then variants for one arc at a
 * time, strongest first. New arcs join the same queue until nothing is left, and the strength
 * order is recomputed along the way because variant selections depend on it. Arcs refer to their
 * parents by index, and a parent must come before its children in the array.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "usd/compose/compose.h"
#include "usd/compose/compose_fields.h"

namespace brim {

namespace {

const BrimUsdLayerStack* stack_of(const BrimUsdComposeContext* ctx, uint32_t index) {
  return ctx->stage->layer_stack(index);
}

// Whether arc or one of its ancestors sits on (stack, site).
bool on_chain(const BrimUsdArcSet& set, int32_t arc, uint32_t stack, uint32_t site) {
  for (int32_t k = arc; k >= 0; k = set.arcs[k].parent) {
    if (set.arcs[k].layer_stack == stack && set.arcs[k].site_path == site) return true;
  }
  return false;
}

bool any_layer_has_spec(const BrimUsdComposeContext* ctx, uint32_t stack, uint32_t path) {
  const BrimUsdLayerStack* ls = stack_of(ctx, stack);
  if (!ls) return false;
  for (const BrimUsdLayerStackEntry& e : ls->entries) {
    if (BrimUsdLayer_spec_of_path(ctx->stage->layer(e.layer), path) != kBrimUsdNoPath) return true;
  }
  return false;
}

// May reallocate the arcs, so references into them do not survive this call.
uint32_t push_arc(BrimUsdArcSet* set, const BrimUsdArc& arc, std::vector<uint32_t>* queue) {
  const uint32_t index = uint32_t(set->arcs.size());
  set->arcs.push_back(arc);
  queue->push_back(index);
  return index;
}

}  // namespace

void BrimUsdCompose_root_arcs(const BrimUsdComposeContext* context, BrimUsdArcSet* out) {
  *out = BrimUsdArcSet{};
  BrimUsdArc a{};
  a.layer_stack = context->root_stack;
  a.offset = 0.0;
  a.scale = 1.0;
  a.parent = -1;
  a.type = kBrimUsdArcRoot;
  // Marked as done so that indexing would not expand it; the flags are cleared when the arc is
  // copied down to a child.
  a.phase1_done = a.phase2_done = a.has_records = 1;
  out->arcs.push_back(a);
  out->order.push_back(0);
}

// A copied arc keeps its type, depth, time mapping and prefixes, so it still shows where it was
// introduced; its site moves down one level and its expansion state starts again.
void BrimUsdCompose_child_arcs(BrimUsdComposeContext* context, const BrimUsdArcSet& parent, uint32_t name,
                               BrimUsdArcSet* out) {
  const size_t n = parent.arcs.size();
  // Every prim passes through here, several times over on the pool: the
  // scratch stays with the thread instead of going back to the allocator.
  thread_local std::vector<uint32_t> site;
  thread_local std::vector<uint8_t> kept;
  thread_local std::vector<int32_t> moved;
  site.resize(n);
  kept.assign(n, 0);
  moved.assign(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t s = parent.arcs[i].site_path;
    site[i] = s == kBrimUsdNoPath ? kBrimUsdNoPath : BrimUsdPaths_find_child(context->paths, s, kBrimUsdPathPrim, name, 0);
  }
  // Parents precede their arcs, so a backward pass keeps whole chains.
  for (size_t i = n; i-- > 0;) {
    // Arc 0 stays even without a site, so the child always has a root to hang arcs on. Any other
    // arc without a site survives only as a link to a kept descendant.
    if (site[i] != kBrimUsdNoPath || i == 0) kept[i] = 1;
    if (kept[i] && parent.arcs[i].parent >= 0) kept[parent.arcs[i].parent] = 1;
  }
  // Emptied in place: a reused set keeps its room.
  out->arcs.clear();
  out->order.clear();
  out->variant_selections.clear();
  out->has_payload = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!kept[i]) continue;
    BrimUsdArc a = parent.arcs[i];
    a.site_path = site[i];
    // The parent was kept by the backward pass and already has its new index. If arc 1 of three is
    // dropped, moved is [0, -1, 1].
    a.parent = a.parent < 0 ? -1 : moved[a.parent];
    a.phase1_done = a.phase2_done = a.has_records = 0;
    moved[i] = int32_t(out->arcs.size());
    out->arcs.push_back(a);
  }
}

// Rebuilds set->order from strong to weak: an arc comes before its children, and stronger children
// with their subtrees come before weaker ones. Specialize arcs and all below them go to the end.
void BrimUsdCompose_order_arcs(BrimUsdComposeContext*, BrimUsdArcSet* set) {
  const size_t n = set->arcs.size();
  // The children of each arc, in index order, as buckets of one array
  // (first[a] .. first[a + 1]); thread scratch, as this runs several times
  // for every prim.
  thread_local std::vector<uint32_t> first;
  thread_local std::vector<uint32_t> children;
  thread_local std::vector<uint32_t> specializes;
  thread_local std::vector<uint32_t> todo;
  first.assign(n + 1, 0);
  for (size_t i = 1; i < n; ++i) {
    const int32_t p = set->arcs[i].parent;
    // Counts go one slot up so that the running sum turns them into start positions. With parents
    // 0, 0, 1 for arcs 1 to 3, first becomes [0 2 3 3 3] and children [1 2 3].
    if (p >= 0 && size_t(p) < n) ++first[size_t(p) + 1];
  }
  for (size_t a = 0; a < n; ++a) first[a + 1] += first[a];
  children.resize(first[n]);
  {
    thread_local std::vector<uint32_t> fill;
    // A separate write cursor, since first must keep the bucket starts for the sort and the walk.
    fill.assign(first.begin(), first.end() - 1);
    for (size_t i = 1; i < n; ++i) {
      const int32_t p = set->arcs[i].parent;
      if (p >= 0 && size_t(p) < n) children[fill[size_t(p)]++] = uint32_t(i);
    }
  }
  const auto stronger = [&](uint32_t a, uint32_t b) {
    const BrimUsdArc& x = set->arcs[a];
    const BrimUsdArc& y = set->arcs[b];
    // The arc type decides first, by its enum value. Within a type the arc introduced deeper in
    // namespace wins, then the lower sibling number.
    if (x.type != y.type) return x.type < y.type;
    if (x.depth != y.depth) return x.depth > y.depth;
    return x.sibling < y.sibling;
  };
  for (size_t a = 0; a < n; ++a) {
    if (first[a + 1] - first[a] > 1)
      std::stable_sort(children.begin() + first[a], children.begin() + first[a + 1], stronger);
  }
  set->order.clear();
  specializes.clear();
  todo.clear();
  // Depth-first with an explicit stack; collect_specializes holds back the
  // specialize arcs of the first walk.
  const auto walk = [&](uint32_t start, bool collect_specializes) {
    todo.push_back(start);
    while (!todo.empty()) {
      const uint32_t a = todo.back();
      todo.pop_back();
      set->order.push_back(a);
      const uint32_t* c = children.data() + first[a];
      const size_t count = first[a + 1] - first[a];
      // Pushed in reverse, so the strongest child is popped next.
      for (size_t k = count; k-- > 0;) {
        if (collect_specializes && set->arcs[c[k]].type == kBrimUsdArcSpecialize) continue;
        todo.push_back(c[k]);
      }
      if (collect_specializes) {
        for (size_t k = 0; k < count; ++k)
          if (set->arcs[c[k]].type == kBrimUsdArcSpecialize) specializes.push_back(c[k]);
      }
    }
  };
  if (n) walk(0, true);
  // In order of creation. The second walks do not hold anything back, so a specialize arc nested
  // in one of these subtrees is placed there, and no arc is listed twice.
  std::sort(specializes.begin(), specializes.end());
  for (uint32_t s : specializes) walk(s, false);
}

// Repeats a class arc on the arcs above the one that authored it, so that stronger layer stacks
// can also hold opinions on the class. Each step up translates the class path into the parent's
// namespace and adds an arc there, until the root arc has been handled or a check below ends the
// climb.
void BrimUsdCompose_propagate_class_arc(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t arc,
                                        uint32_t class_path, uint8_t arc_type, uint32_t stage_path, uint32_t depth,
                                        std::vector<uint32_t>* queue) {
  BrimUsdPathTable* paths = context->paths;
  uint32_t a = arc;
  uint32_t k = class_path;
  for (;;) {
    const int32_t f = set->arcs[a].parent;
    if (f < 0 || set->arcs.size() > kBrimUsdMaxArcs) return;
    const BrimUsdArc& from = set->arcs[a];
    // From the arc's own namespace to the stage's: with site prefix /Char and stage prefix
    // /World/Hero, /Char/Rig becomes /World/Hero/Rig. A class outside /Char keeps its path.
    if (BrimUsdPaths_has_prefix(paths, k, from.site_prefix)) {
      k = BrimUsdPaths_replace_prefix(paths, k, from.site_prefix, from.stage_prefix);
      if (k == kBrimUsdNoPath) return;
    }
    const BrimUsdArc fa = set->arcs[f];
    // From the stage's namespace to the parent's: a parent that maps /World to /Set turns
    // /World/Hero/Rig into /Set/Hero/Rig.
    if (BrimUsdPaths_has_prefix(paths, k, fa.stage_prefix)) {
      k = BrimUsdPaths_replace_prefix(paths, k, fa.stage_prefix, fa.site_prefix);
      if (k == kBrimUsdNoPath) return;
    }
    for (const BrimUsdArc& x : set->arcs) {
      // An equal arc under this parent ends the whole climb, not just this step.
      if (x.parent == f && x.layer_stack == fa.layer_stack && x.site_path == k && x.type == arc_type) return;
    }
    if (on_chain(*set, f, fa.layer_stack, k)) return;
    BrimUsdArc n{};
    n.layer_stack = fa.layer_stack;
    n.site_path = n.site_prefix = k;
    n.stage_prefix = stage_path;
    n.offset = fa.offset;
    n.scale = fa.scale;
    n.parent = f;
    // The set grows with each push, so this number rises and implied arcs of equal type and depth
    // keep their order of creation.
    n.sibling = uint32_t(set->arcs.size());
    n.depth = uint16_t(depth);
    n.type = arc_type;
    n.inert = fa.inert;
    push_arc(set, n, queue);
    a = uint32_t(f);
  }
}

// Adds the class, reference and payload arcs authored at the arc's site. The edits of all layers
// in the stack are combined first, and arcs are made only from the final lists.
void BrimUsdCompose_expand_arc(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t arc,
                               uint32_t stage_path, uint32_t depth, std::vector<uint32_t>* queue) {
  // A copy, because the pushes below can move the arcs.
  const BrimUsdArc a = set->arcs[arc];
  if (a.inert || a.site_path == kBrimUsdNoPath) return;
  if (set->arcs.size() > kBrimUsdMaxArcs) {
    BrimUsdStage_add_warning(context->stage, "prim index too large at " +
                                                 BrimUsdPaths_to_string(context->paths, context->tokens, stage_path));
    return;
  }
  const BrimUsdLayerStack* ls = stack_of(context, a.layer_stack);
  std::vector<BrimUsdListOpItem> refs, payloads, inherits, specializes;
  bool has_records = false;
  // From the weakest layer to the strongest, since each list op edits what the weaker layers left.
  // The entry index p goes along as the source, from which the reference step finds the authoring
  // layer.
  for (size_t p = ls ? ls->entries.size() : 0; p-- > 0;) {
    const BrimUsdLayer* layer = context->stage->layer(ls->entries[p].layer);
    const uint32_t rec_id = BrimUsdLayer_spec_of_path(layer, a.site_path);
    if (rec_id == kBrimUsdNoPath) continue;
    has_records = true;
    const BrimUsdSpec& s = layer->recs[rec_id];
    for (uint32_t f = 0; f < s.field_count; ++f) {
      const BrimUsdField& field = BrimUsdCompose_field(layer, s, f);
      const BrimUsdListOp* op = BrimUsdCompose_list_op(field.value);
      switch (field.id) {
        case kComposeReferences:
          if (op) BrimUsdListOp_apply(op, uint32_t(p), &refs);
          break;
        case kComposePayload:
          if (op) {
            BrimUsdListOp_apply(op, uint32_t(p), &payloads);
          } else if (field.value.kind == kBrimUsdValuePayload && field.value.payload.pointer) {
            // A single payload value is not an edit: it replaces whatever weaker layers listed.
            BrimUsdListOpItem one{};
            one.reference = *static_cast<const BrimUsdReference*>(field.value.payload.pointer);
            one.source = uint32_t(p);
            payloads.assign(1, one);
          }
          break;
        case kComposeInheritPaths:
          if (op) BrimUsdListOp_apply(op, uint32_t(p), &inherits);
          break;
        case kComposeSpecializes:
          if (op) BrimUsdListOp_apply(op, uint32_t(p), &specializes);
          break;
        default:
          break;
      }
    }
  }
  set->arcs[arc].has_records = has_records ? 1 : 0;
  if (!has_records) return;
  // One counter for classes, references and payloads, so siblings of one type keep the order of
  // their list.
  uint32_t sibling = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t type = pass == 0 ? kBrimUsdArcInherit : kBrimUsdArcSpecialize;
    for (const BrimUsdListOpItem& item : pass == 0 ? inherits : specializes) {
      // A class that is already on the chain at the same stack and path is skipped, as it would
      // expand without end.
      if (item.id == kBrimUsdNoPath || on_chain(*set, int32_t(arc), a.layer_stack, item.id)) continue;
      BrimUsdArc n{};
      n.layer_stack = a.layer_stack;
      n.site_path = n.site_prefix = item.id;
      n.stage_prefix = stage_path;
      n.offset = a.offset;
      n.scale = a.scale;
      n.parent = int32_t(arc);
      n.sibling = sibling++;
      n.depth = uint16_t(depth);
      n.type = type;
      n.inert = a.inert;
      push_arc(set, n, queue);
      // The implied arcs start above the arc that authored the class.
      BrimUsdCompose_propagate_class_arc(context, set, arc, item.id, type, stage_path, depth, queue);
    }
  }
  const BrimUsdExpansion x{context, set, arc, stage_path, depth, &sibling, queue};
  BrimUsdCompose_references(x, refs, kBrimUsdArcReference);
  if (!payloads.empty()) {
    // Set even when payloads are not loaded, so the set still tells that the prim has one.
    set->has_payload = 1;
    if (context->stage->options.load_payloads) BrimUsdCompose_references(x, payloads, kBrimUsdArcPayload);
  }
}

// Stage overrides come first, then the authored selections in strength order; the first match wins
// and 0 means no selection. The search follows set.order, so the arcs must be ordered before the
// call.
uint32_t BrimUsdCompose_variant_selection(BrimUsdComposeContext* context, const BrimUsdArcSet& set,
                                          uint32_t stage_path, uint32_t variant_set) {
  uint32_t set_length = 0;
  const char* set_text = BrimUsdTokens_text(context->tokens, variant_set, &set_length);
  const brimusd::Stage* stage = context->stage;
  for (const BrimUsdVariantOverride& o : stage->override_records) {
    if (std::string_view(o.variant_set) != std::string_view(set_text, set_length)) continue;
    // An override without a prim path applies to every prim.
    if (o.prim_path[0] != '\0' &&
        BrimUsdPaths_find_absolute(context->paths, context->tokens, o.prim_path) != stage_path)
      continue;
    const size_t n = std::strlen(o.selection);
    // An empty override selects no variant and also hides the authored selections.
    if (n == 0) return 0;
    const uint32_t token = BrimUsdTokens_intern(context->tokens, o.selection, n);
    return token == kBrimUsdTokenFailed ? 0 : token;
  }
  for (uint32_t index : set.order) {
    const BrimUsdArc& a = set.arcs[index];
    if (a.site_path == kBrimUsdNoPath || a.inert) continue;
    const BrimUsdLayerStack* ls = stack_of(context, a.layer_stack);
    if (!ls) continue;
    for (const BrimUsdLayerStackEntry& e : ls->entries) {
      const BrimUsdLayer* layer = stage->layer(e.layer);
      const uint32_t rec_id = BrimUsdLayer_spec_of_path(layer, a.site_path);
      const BrimUsdFieldValue* v = BrimUsdLayer_find_field(layer, rec_id, kComposeVariantSelection);
      if (!v || v->kind != kBrimUsdValueVariantSelections || !v->payload.pointer) continue;
      const auto* pairs = static_cast<const uint32_t*>(v->payload.pointer);
      for (uint32_t k = 0; k < v->count; ++k) {
        if (pairs[2 * k] == variant_set) return pairs[2 * k + 1];
      }
    }
  }
  return 0;
}

// Adds an arc for the selected variant of each variant set named at the arc's site. Set names are
// combined from weak to strong layers, like the other list edits.
void BrimUsdCompose_expand_variants(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t arc,
                                    uint32_t stage_path, uint32_t depth, std::vector<uint32_t>* queue) {
  const BrimUsdArc a = set->arcs[arc];
  if (a.inert || a.site_path == kBrimUsdNoPath) return;
  const BrimUsdLayerStack* ls = stack_of(context, a.layer_stack);
  if (!ls) return;
  std::vector<uint32_t> names;
  for (size_t p = ls->entries.size(); p-- > 0;) {
    const BrimUsdLayer* layer = context->stage->layer(ls->entries[p].layer);
    const uint32_t rec_id = BrimUsdLayer_spec_of_path(layer, a.site_path);
    const BrimUsdFieldValue* v = BrimUsdLayer_find_field(layer, rec_id, kComposeVariantSetNames);
    if (v) BrimUsdListOp_apply_ids(BrimUsdCompose_list_op(*v), &names);
  }
  uint32_t sibling = 1000;
  for (uint32_t name : names) {
    // Ordered again for each name, because the variant arc added for one set may carry the
    // selection for the next.
    BrimUsdCompose_order_arcs(context, set);
    const uint32_t v = BrimUsdCompose_variant_selection(context, *set, stage_path, name);
    bool recorded = false;
    // The first selection recorded for a set name stays, including a recorded 0.
    for (size_t k = 0; k + 1 < set->variant_selections.size(); k += 2)
      if (set->variant_selections[k] == name) recorded = true;
    if (!recorded) {
      set->variant_selections.push_back(name);
      set->variant_selections.push_back(v);
    }
    if (v == 0) continue;
    const uint32_t site = BrimUsdPaths_append(context->paths, a.site_path, kBrimUsdPathVariantSelection, name, v);
    // Starts as a copy, since a variant lives in the same stack with the same time mapping and
    // prefixes; only its site gains the selection.
    BrimUsdArc n = a;
    n.site_path = site;
    n.parent = int32_t(arc);
    n.sibling = sibling++;
    n.depth = uint16_t(depth);
    n.type = kBrimUsdArcVariant;
    n.phase1_done = n.phase2_done = n.has_records = 0;
    // A selected variant without a spec in any layer of the stack adds no arc.
    if (site != kBrimUsdNoPath && !a.inert && any_layer_has_spec(context, a.layer_stack, site))
      push_arc(set, n, queue);
  }
}

// Alternates two phases until both run dry. Every queued arc gets its classes, references and
// payloads before a single arc gets its variants, so a selection brought in by a reference is
// known in time. The done flags let each arc through each phase once.
void BrimUsdCompose_index_prim(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t stage_path,
                               uint32_t depth) {
  // Thread scratch: nothing below comes back into this function.
  thread_local std::vector<uint32_t> queue;
  thread_local std::vector<uint32_t> pending;
  thread_local std::vector<int64_t> rank;
  queue.resize(set->arcs.size());
  for (size_t i = 0; i < queue.size(); ++i) queue[i] = uint32_t(i);
  size_t head = 0;
  pending.clear();
  for (;;) {
    while (head < queue.size()) {
      const uint32_t i = queue[head++];
      if (set->arcs[i].phase1_done) continue;
      set->arcs[i].phase1_done = 1;
      BrimUsdCompose_expand_arc(context, set, i, stage_path, depth, &queue);
      pending.push_back(i);
    }
    BrimUsdCompose_order_arcs(context, set);
    if (pending.empty()) return;
    // Arcs missing from the order keep rank -1 and are picked only when no ranked arc is pending.
    rank.assign(set->arcs.size(), -1);
    for (size_t k = 0; k < set->order.size(); ++k) rank[set->order[k]] = int64_t(k);
    size_t pick = 0;
    for (size_t k = 1; k < pending.size(); ++k) {
      const int64_t r = rank[pending[k]], best = rank[pending[pick]];
      if (r >= 0 && (best < 0 || r < best)) pick = k;
    }
    const uint32_t i = pending[pick];
    pending.erase(pending.begin() + pick);
    if (!set->arcs[i].phase2_done) {
      // Variant arcs pushed here go through the first phase on the next round, before another
      // arc's variants are chosen.
      set->arcs[i].phase2_done = 1;
      BrimUsdCompose_expand_variants(context, set, i, stage_path, depth, &queue);
    }
  }
}

// Composes the path from the root down, since each level needs the finished arcs of its parent:
// for /A/B/C the chain holds C, B, A and is read backwards. Fails if the path contains anything
// but prims; path 0 yields just the root arc.
bool BrimUsdCompose_arcs_for_path(BrimUsdComposeContext* context, uint32_t path, BrimUsdArcSet* out) {
  if (path == kBrimUsdNoPath) return false;
  std::vector<uint32_t> chain;  // the prim path and its ancestors, deepest first
  for (uint32_t p = path; p != 0;) {
    const BrimUsdPathNode* node = BrimUsdPaths_node(context->paths, p);
    if (!node || node->kind != kBrimUsdPathPrim || node->parent == kBrimUsdNoPath) return false;
    chain.push_back(p);
    p = node->parent;
  }
  BrimUsdCompose_root_arcs(context, out);
  BrimUsdArcSet next;
  for (size_t k = chain.size(); k-- > 0;) {
    const BrimUsdPathNode* node = BrimUsdPaths_node(context->paths, chain[k]);
    BrimUsdCompose_child_arcs(context, *out, node->name, &next);
    BrimUsdCompose_index_prim(context, &next, chain[k], node->depth);
    // Hands the level over without copying; the old arrays become the buffers for the next one.
    std::swap(*out, next);
  }
  return true;
}

// Indexes one child and tells whether it exists. On false, child_path is not written and the
// contents of out are not a finished index.
bool BrimUsdCompose_child_index(BrimUsdComposeContext* context, const BrimUsdArcSet& parent, uint32_t parent_path,
                                uint32_t name, uint32_t parent_depth, BrimUsdArcSet* out, uint32_t* child_path) {
  BrimUsdCompose_child_arcs(context, parent, name, out);
  bool has_site = false;
  for (const BrimUsdArc& a : out->arcs)
    if (a.site_path != kBrimUsdNoPath && !a.inert) has_site = true;
  uint32_t x = kBrimUsdNoPath;
  const auto& pairs = context->stage->relocations;
  if (!pairs.empty()) {
    x = BrimUsdPaths_append(context->paths, parent_path, kBrimUsdPathPrim, name, 0);
    if (x == kBrimUsdNoPath) return false;
    // A path that was relocated elsewhere no longer exists under its old name.
    for (const auto& pr : pairs)
      if (pr.first == x) return false;
    for (const auto& pr : pairs) {
      if (pr.second != x) continue;
      const uint32_t source = pr.first;
      BrimUsdArcSet moved;
      if (BrimUsdCompose_arcs_for_path(context, source, &moved)) {
        const int32_t base = int32_t(out->arcs.size());
        for (size_t k = 0; k < moved.arcs.size(); ++k) {
          BrimUsdArc a = moved.arcs[k];
          // The source's arcs are appended as a block, so parent indexes shift by base: with base
          // 3, parent 1 becomes 4. The block's root hangs on arc 0.
          a.parent = a.parent < 0 ? 0 : a.parent + base;
          // The source's root arc becomes an inert relocate arc: it adds no opinions itself but
          // carries the arcs below it.
          if (k == 0) {
            a.type = kBrimUsdArcRelocate;
            a.inert = 1;
            a.depth = uint16_t(parent_depth + 1);
            a.sibling = 0;
          }
          // Stage prefixes inside the source now point to the new place, so class paths translate
          // to where the prim ends up.
          if (BrimUsdPaths_has_prefix(context->paths, a.stage_prefix, source))
            a.stage_prefix = BrimUsdPaths_replace_prefix(context->paths, a.stage_prefix, source, x);
          // These arcs were expanded at the source path, so indexing here must not expand them
          // again.
          a.phase1_done = a.phase2_done = 1;
          if (a.has_records && !a.inert) has_site = true;
          out->arcs.push_back(a);
        }
      }
      break;
    }
  }
  // Checked before the path is appended when there are no relocations, so a missing child adds
  // nothing to the path table.
  if (!has_site) return false;
  if (x == kBrimUsdNoPath) x = BrimUsdPaths_append(context->paths, parent_path, kBrimUsdPathPrim, name, 0);
  if (x == kBrimUsdNoPath) return false;
  BrimUsdCompose_index_prim(context, out, x, parent_depth + 1);
  // A site path alone does not prove that a layer has a spec there. The child counts as existing
  // only if, after expansion, some arc that is not inert found one.
  bool speaks = false;
  for (const BrimUsdArc& a : out->arcs)
    if (a.has_records && !a.inert) speaks = true;
  if (!speaks) return false;
  *child_path = x;
  return true;
}

}  // namespace brim
