/*
 * Composes a stage's prims into flat arrays, then composes one prototype subtree per distinct
 * instance key and moves the arrays into the stage. BrimUsdCompose_run sets up the context and
 * BrimUsdCompose_stage_tree drives both passes. BrimUsdCompose_prim builds a subtree depth first
 * with an explicit stack, and near the root splits long child lists into parallel tasks with
 * private results. Records refer to one another by index, so a private result is merged by
 * shifting its indices. A prim's own records must be complete before its children start, because
 * its spans are measured as array growth.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "runtime/parallel/parallel.h"
#include "usd/compose/compose.h"
#include "usd/compose/compose_fields.h"

namespace brim {

namespace {

// Prims with at most this namespace depth compose their children in parallel.
constexpr uint32_t kParallelDepth = 3;
// With fewer children than this a prim goes through the serial frame loop, whatever its depth.
constexpr size_t kParallelChildren = 4;
// Runs of consecutive children per parallel prim, at least (four per thread
// past that).
constexpr size_t kParallelRuns = 64;

// The lengths are compared first, so memcmp stays inside both texts and a mere prefix does not
// match.
bool token_is(const BrimUsdTokenTable* tokens, uint32_t id, const char* text) {
  uint32_t n = 0;
  const char* t = BrimUsdTokens_text(tokens, id, &n);
  return n == std::strlen(text) && std::memcmp(t, text, n) == 0;
}

// A serially composed prim whose children are still being visited.
struct Frame {
  // An index rather than a pointer, because r->prims may reallocate as descendants are appended.
  uint32_t prim;
  uint32_t path;
  uint32_t depth;
  // Held by value: the loop reuses one child_arcs from child to child, while this frame still
  // needs its own set for the names that remain.
  BrimUsdArcSet arcs;
  std::vector<uint32_t> names;
  // Position in names of the next child to open. Cancellation moves it to the end, which closes
  // the frame.
  size_t next = 0;
  // Index of the child linked last, or -1 while there is none; the tail of the sibling list.
  int32_t last = -1;
  // Counts linked children. It can end below names.size(), since a name without a child index is
  // passed over.
  uint32_t count = 0;
  bool in_prototype;
};

// Appends to the parent's sibling list in constant time, with the tail kept by the caller. Linking
// 5 and then 9 sets the parent's first_child to 5, prims[5].next_sibling to 9 and *count to 2. The
// caller still has to store the count in child_count.
void link_child(BrimUsdComposeResult* r, uint32_t parent, int32_t* last, uint32_t* count, uint32_t child) {
  if (*last < 0) {
    r->prims[parent].first_child = int32_t(child);
  } else {
    r->prims[*last].next_sibling = int32_t(child);
  }
  *last = int32_t(child);
  ++*count;
}

// The child names of a prim: primChildren weakest to strongest with each
// layer's primOrder, then relocation targets under it.
std::vector<uint32_t> child_names(BrimUsdComposeContext* ctx, uint32_t first, uint32_t count, uint32_t path) {
  std::vector<uint32_t> names;
  std::unordered_set<uint32_t> seen;
  const BrimUsdComposeResult* r = ctx->result;
  // Counts down without wrapping: count 3 visits 2, 1, 0, and count 0 visits nothing.
  for (uint32_t k = count; k-- > 0;) {
    const BrimUsdOpinion& o = r->prim_opinions[first + k];
    const BrimUsdLayer* layer = ctx->stage->layer(o.layer);
    const BrimUsdFieldValue* v = BrimUsdLayer_find_field(layer, o.record, kComposePrimChildren);
    const uint32_t* ids = v ? BrimUsdCompose_id_array(*v) : nullptr;
    if (ids) {
      if (names.empty()) names.reserve(v->count);
      // A name keeps the place given by the weakest layer that lists it, and a stronger layer adds
      // just its new names at the end. Weak [A, B] under strong [B, C] gives A, B, C.
      for (uint32_t i = 0; i < v->count; ++i)
        if (seen.insert(ids[i]).second) names.push_back(ids[i]);
    }
    const BrimUsdFieldValue* order = BrimUsdLayer_find_field(layer, o.record, kComposePrimOrder);
    const uint32_t* order_ids = order ? BrimUsdCompose_id_array(*order) : nullptr;
    if (order_ids && order->count) {
      // Applied inside the loop, so this order works on the names known so far. Names that a
      // stronger layer adds later land behind it until that layer's own order is applied.
      BrimUsdListOp_reorder_ids(&names, std::vector<uint32_t>(order_ids, order_ids + order->count));
    }
  }
  // Each pair is source and target path. A pair without a target adds no name, and neither does
  // path 0, the stage root, which is nobody's child. The seen set keeps a target that is already
  // listed from appearing twice.
  for (const auto& pr : ctx->stage->relocations) {
    if (pr.second == kBrimUsdNoPath || pr.second == 0) continue;
    const BrimUsdPathNode* node = BrimUsdPaths_node(ctx->paths, pr.second);
    if (node && node->parent == path && node->kind == kBrimUsdPathPrim && seen.insert(node->name).second)
      names.push_back(node->name);
  }
  return names;
}

// The prim fields read from its opinions, each from the strongest that
// holds it.
struct PrimFields {
  // The defaults stand when no opinion holds a usable value: an untyped, active over.
  uint32_t type = 0, kind = 0, specifier = kBrimUsdSpecifierOver;
  uint8_t active = 1, instanceable = 0, hidden = 0;
};

// Where the prim's records start in the result's arrays.
struct PrimSpans {
  // The starts are noted just before each array is appended to; the property and schema counts
  // later come from how far the arrays grew.
  uint32_t first_opinion, opinion_count, first_api, first_variant, first_property;
};

// A property record of one of the prim's opinions; position is the
// opinion's, strongest first.
struct Candidate {
  // The position breaks ties in the sort, so that equal names stay in strength order.
  uint32_t name, position;
  uint8_t spec_type;
  BrimUsdOpinion opinion;
};

// Appends the prim's record with its place in the tree; the rest is filled
// once its opinions are read. Returns its index.
uint32_t push_prim(BrimUsdComposeResult* r, int32_t parent, uint32_t path, uint32_t name, uint32_t depth) {
  // The record is appended before anything below the prim, so a parent's index is always lower
  // than its descendants' and a subtree is one contiguous range.
  const uint32_t index = uint32_t(r->prims.size());
  BrimUsdPrim p{};
  p.path = path;
  p.name = name;
  p.parent = parent;
  // -1 marks an absent link. The zero left by the initialiser would name prim 0 instead.
  p.first_child = p.next_sibling = -1;
  p.depth = depth;
  p.prototype = -1;
  r->prims.push_back(p);
  return index;
}

// The prim's opinions, strongest first: every layer of every arc's stack
// that has a spec at the arc's site. An arc with such a layer gets a node.
void gather_opinions(BrimUsdComposeContext* ctx, const BrimUsdArcSet& arcs) {
  BrimUsdComposeResult* r = ctx->result;
  brimusd::Stage* stage = ctx->stage;
  // The order lists indices into arcs.arcs from strongest to weakest, and the layer entries are
  // walked in stack order inside it. The opinion order that results is what the field readers rely
  // on.
  for (uint32_t ai : arcs.order) {
    const BrimUsdArc& a = arcs.arcs[ai];
    if (a.inert || a.site_path == kBrimUsdNoPath) continue;
    const BrimUsdLayerStack* ls = stage->layer_stack(a.layer_stack);
    if (!ls) continue;
    uint32_t node = kBrimUsdNoPath;
    for (const BrimUsdLayerStackEntry& e : ls->entries) {
      const uint32_t rec_id = BrimUsdLayer_spec_of_path(stage->layer(e.layer), a.site_path);
      if (rec_id == kBrimUsdNoPath) continue;
      // The node is made at the first layer with a spec and shared by the later layers of the same
      // arc, so an arc without specs leaves no node behind.
      if (node == kBrimUsdNoPath) {
        node = uint32_t(r->nodes.size());
        r->nodes.push_back({a.layer_stack, a.site_path, a.site_prefix, a.stage_prefix, a.offset, a.scale, a.type});
      }
      // Nests the layer's time mapping inside the arc's. An arc with offset 10 and scale 2 over a
      // layer with offset 3 and scale 0.5 gives offset 10 + 2 * 3 = 16 and scale 2 * 0.5 = 1.
      r->prim_opinions.push_back({e.layer, rec_id, node, a.offset + a.scale * e.offset, a.scale * e.scale});
    }
  }
}

// One pass over the opinions, strongest first, in which the first usable value of a field sets its
// have flag and closes it. A value that fails its conversion leaves the flag unset, so a weaker
// opinion can still supply the field.
PrimFields read_prim_fields(BrimUsdComposeContext* ctx, uint32_t first, uint32_t count) {
  const BrimUsdComposeResult* r = ctx->result;
  brimusd::Stage* stage = ctx->stage;
  PrimFields out;
  bool have_type = false, have_kind = false, have_specifier = false;
  bool have_active = false, have_instanceable = false, have_hidden = false;
  for (uint32_t k = 0; k < count; ++k) {
    const BrimUsdOpinion& o = r->prim_opinions[first + k];
    const BrimUsdLayer* layer = stage->layer(o.layer);
    const BrimUsdSpec& s = layer->recs[o.record];
    for (uint32_t f = 0; f < s.field_count; ++f) {
      const BrimUsdField& field = BrimUsdCompose_field(layer, s, f);
      const BrimUsdFieldValue& v = field.value;
      uint32_t token = 0;
      uint8_t flag = 0;
      switch (field.id) {
        // The type name __AnyType__ counts as no opinion, so a weaker layer's type shows through
        // it.
        case kComposeTypeName:
          if (!have_type && v.kind == kBrimUsdValueInline && BrimUsdFieldValue_as_token(&v, &token) &&
              !token_is(ctx->tokens, token, "__AnyType__")) {
            out.type = token;
            have_type = true;
          }
          break;
        // An over does not settle the specifier: a strong over above a weak def gives def. The
        // result stays over when no opinion says anything else.
        case kComposeSpecifier:
          if (!have_specifier && v.kind == kBrimUsdValueInline && uint32_t(v.payload.bits) != kBrimUsdSpecifierOver) {
            out.specifier = uint32_t(v.payload.bits);
            have_specifier = true;
          }
          break;
        case kComposeKind:
          if (!have_kind && v.kind == kBrimUsdValueInline && BrimUsdFieldValue_as_token(&v, &token)) {
            out.kind = token;
            have_kind = true;
          }
          break;
        // The separate flag is needed because an authored false is a value too. Strong false above
        // weak true must give 0, which out.active alone could not tell from an unset field.
        case kComposeActive:
          if (!have_active && BrimUsdFieldValue_as_bool(&v, &flag)) out.active = flag, have_active = true;
          break;
        case kComposeInstanceable:
          if (!have_instanceable && BrimUsdFieldValue_as_bool(&v, &flag)) {
            out.instanceable = flag, have_instanceable = true;
          }
          break;
        case kComposeHidden:
          if (!have_hidden && BrimUsdFieldValue_as_bool(&v, &flag)) out.hidden = flag, have_hidden = true;
          break;
        default:
          break;
      }
    }
  }
  return out;
}

// The apiSchemas list ops applied weakest first.
void append_api_schemas(BrimUsdComposeContext* ctx, uint32_t first, uint32_t count) {
  BrimUsdComposeResult* r = ctx->result;
  // The list is edited in a local vector, because a stronger op may remove or reorder what weaker
  // ones added. Only the final list reaches the shared array, as one contiguous range.
  std::vector<uint32_t> api;
  for (uint32_t k = count; k-- > 0;) {
    const BrimUsdOpinion& o = r->prim_opinions[first + k];
    const BrimUsdFieldValue* v = BrimUsdLayer_find_field(ctx->stage->layer(o.layer), o.record, kComposeApiSchemas);
    if (v) BrimUsdListOp_apply_ids(BrimUsdCompose_list_op(*v), &api);
  }
  r->api_schemas.insert(r->api_schemas.end(), api.begin(), api.end());
}

// Defined and abstract pass down from the parent; a pseudo-root or
// prototype root (parent_flags < 0) counts as defined.
uint32_t prim_flags(const brimusd::Stage* stage, const PrimFields& f, int64_t parent_flags, bool in_prototype,
                    const BrimUsdArcSet& arcs) {
  // Defined needs the prim and its parent to agree, so a single over leaves everything below it
  // undefined. Abstract works the other way: a single class makes its whole subtree abstract.
  const bool parent_defined = parent_flags < 0 || (parent_flags & kBrimUsdPrimDefined);
  const bool parent_abstract = parent_flags >= 0 && (parent_flags & kBrimUsdPrimAbstract);
  uint32_t flags = 0;
  if (f.active) flags |= kBrimUsdPrimActive;
  if (f.specifier != kBrimUsdSpecifierOver && parent_defined) flags |= kBrimUsdPrimDefined;
  if (f.specifier == kBrimUsdSpecifierClass || parent_abstract) flags |= kBrimUsdPrimAbstract;
  if (f.instanceable) flags |= kBrimUsdPrimInstanceable;
  if (f.hidden) flags |= kBrimUsdPrimHidden;
  if (in_prototype) flags |= kBrimUsdPrimInPrototype;
  // A prim without a payload always counts as loaded; one with a payload is loaded only if the
  // stage option says so.
  if (arcs.has_payload) {
    flags |= kBrimUsdPrimHasPayload;
    if (stage->options.load_payloads) flags |= kBrimUsdPrimLoaded;
  } else {
    flags |= kBrimUsdPrimLoaded;
  }
  for (uint32_t ai : arcs.order) {
    // Entry 0 does not count, as in the instance key. begin_prim makes an instanceable prim an
    // instance only when this flag is set.
    if (ai != 0 && arcs.arcs[ai].has_records && !arcs.arcs[ai].inert) flags |= kBrimUsdPrimHasArcs;
  }
  if (!arcs.variant_selections.empty()) flags |= kBrimUsdPrimHasVariantSelections;
  return flags;
}

// The attribute and relationship records under the prim's opinions, by
// name text and, for one name, strongest first.
void gather_candidates(BrimUsdComposeContext* ctx, uint32_t first, uint32_t count,
                       std::vector<Candidate>* candidates) {
  const BrimUsdComposeResult* r = ctx->result;
  brimusd::Stage* stage = ctx->stage;
  for (uint32_t k = 0; k < count; ++k) {
    const BrimUsdOpinion& o = r->prim_opinions[first + k];
    const BrimUsdLayer* layer = stage->layer(o.layer);
    const BrimUsdSpec& s = layer->recs[o.record];
    for (uint32_t c = 0; c < s.child_count; ++c) {
      const uint32_t child = layer->children[s.first_child + c];
      const BrimUsdSpec& cs = layer->recs[child];
      if (cs.type != kBrimUsdSpecAttribute && cs.type != kBrimUsdSpecRelationship) continue;
      const BrimUsdPathNode* node = BrimUsdPaths_node(ctx->paths, cs.path);
      // The opinion takes node, offset and scale from the prim's opinion, since a property has the
      // same arc and time mapping as the prim record that holds it.
      candidates->push_back({node->name, k, cs.type, {o.layer, child, o.node, o.offset, o.scale}});
    }
  }
  // Sorting brings equal names together, which compose_properties needs to find its runs. The
  // position must take part because std::sort is not stable: b at 0, a at 1, b at 1 becomes a1,
  // b0, b1.
  std::sort(candidates->begin(), candidates->end(), [&](const Candidate& a, const Candidate& b) {
    return BrimUsdTokens_less(ctx->tokens, a.name, a.position, b.name, b.position);
  });
}

// One property from the candidates [i, j) of one name: their opinions go to
// the result, and its fields come from the strongest that holds each.
BrimUsdProperty compose_property(BrimUsdComposeContext* ctx, const std::vector<Candidate>& candidates, size_t i,
                                 size_t j) {
  BrimUsdComposeResult* r = ctx->result;
  brimusd::Stage* stage = ctx->stage;
  BrimUsdProperty prop{};
  prop.name = candidates[i].name;
  prop.first_opinion = uint32_t(r->property_opinions.size());
  prop.opinion_count = uint32_t(j - i);
  // The strongest record decides between attribute and relationship, even if a weaker record of
  // the same name has the other type.
  prop.flags = candidates[i].spec_type == kBrimUsdSpecAttribute ? kBrimUsdPropAttribute : kBrimUsdPropRelationship;
  bool have_prop_type = false, have_variability = false, have_custom = false;
  uint32_t variability = 0;
  uint8_t custom = 0;
  for (size_t k = i; k < j; ++k) {
    r->property_opinions.push_back(candidates[k].opinion);
    const BrimUsdLayer* layer = stage->layer(candidates[k].opinion.layer);
    const BrimUsdSpec& s = layer->recs[candidates[k].opinion.record];
    for (uint32_t f = 0; f < s.field_count; ++f) {
      const BrimUsdField& field = BrimUsdCompose_field(layer, s, f);
      const BrimUsdFieldValue& v = field.value;
      uint32_t token = 0;
      switch (field.id) {
        case kComposeTypeName:
          if (!have_prop_type && v.kind == kBrimUsdValueInline && BrimUsdFieldValue_as_token(&v, &token)) {
            prop.type_name = token;
            have_prop_type = true;
          }
          break;
        case kComposeTimeSamples:
          // This flag, like those for default, connections and targets, gathers over all the
          // opinions instead of stopping at the strongest, so samples in a weak layer still set
          // it. An empty sample table does not.
          if (v.kind == kBrimUsdValueTimeSamples && v.count > 0) prop.flags |= kBrimUsdPropHasTimeSamples;
          break;
        case kComposeDefault:
          if (v.kind != kBrimUsdValueNone) prop.flags |= kBrimUsdPropHasDefault;
          break;
        case kComposeConnectionPaths:
          prop.flags |= kBrimUsdPropHasConnections;
          break;
        case kComposeTargetPaths:
          prop.flags |= kBrimUsdPropHasTargets;
          break;
        case kComposeVariability:
          if (!have_variability && v.kind == kBrimUsdValueInline) {
            variability = uint32_t(v.payload.bits);
            have_variability = true;
          }
          break;
        case kComposeCustom:
          if (!have_custom && BrimUsdFieldValue_as_bool(&v, &custom)) have_custom = true;
          break;
        default:
          break;
      }
    }
  }
  if (custom) prop.flags |= kBrimUsdPropCustom;
  if (variability == 1) prop.flags |= kBrimUsdPropUniform;
  // The value type is looked up once, after the strongest type name is settled. Without a type
  // name it keeps the zero value from the initialiser.
  if (have_prop_type) {
    uint32_t n = 0;
    const char* t = BrimUsdTokens_text(ctx->tokens, prop.type_name, &n);
    uint8_t is_array = 0;
    prop.value_type = BrimUsdValueType_from_name(std::string_view(t, n), &is_array);
  }
  return prop;
}

// Properties: one per name over every attribute and relationship record of
// the opinions.
void compose_properties(BrimUsdComposeContext* ctx, uint32_t first, uint32_t count) {
  thread_local std::vector<Candidate> candidates;  // no prim begins inside another's begin
  // Clearing keeps the capacity, so later prims on this thread refill the same buffer.
  candidates.clear();
  gather_candidates(ctx, first, count, &candidates);
  // Walks the sorted list in half-open runs of one name. Candidates a, b, b give the runs [0, 1)
  // and [1, 3), hence two properties.
  for (size_t i = 0; i < candidates.size();) {
    size_t j = i;
    while (j < candidates.size() && candidates[j].name == candidates[i].name) ++j;
    ctx->result->properties.push_back(compose_property(ctx, candidates, i, j));
    i = j;
  }
}

// The property and schema counts are the current array sizes less the starts, so this must run
// after those arrays are filled for the prim and before a child appends to them.
void fill_prim(BrimUsdPrim* p, const BrimUsdComposeResult& r, const PrimFields& fields, uint32_t flags,
               const PrimSpans& at, const BrimUsdArcSet& arcs) {
  p->type_name = fields.type;
  p->kind = fields.kind;
  p->specifier = fields.specifier;
  p->flags = flags;
  p->first_opinion = at.first_opinion;
  p->opinion_count = at.opinion_count;
  p->first_property = at.first_property;
  p->property_count = uint32_t(r.properties.size()) - at.first_property;
  p->first_api_schema = at.first_api;
  p->api_schema_count = uint32_t(r.api_schemas.size()) - at.first_api;
  p->first_variant_selection = at.first_variant;
  // The selections are stored as a flat list with two ids each, so 4 ids count as 2. The start
  // index beside it counts single ids, not pairs.
  p->variant_selection_count = uint32_t(arcs.variant_selections.size() / 2);
  // Covers the prim alone. It stays 1 for instances and inactive prims and is overwritten once the
  // children of other prims are done.
  p->subtree_size = 1;
}

// Queues the instance with its key and its prim index, which composes its
// prototype once the stage tree is done.
void queue_instance(BrimUsdComposeResult* r, uint32_t index, const BrimUsdArcSet& arcs) {
  BrimUsdInstanceEntry e{};
  e.prim = index;
  e.key_first = r->instance_keys.size();
  BrimUsdCompose_append_instance_key(arcs, &r->instance_keys);
  e.key_size = uint32_t(r->instance_keys.size() - e.key_first);
  // The hash only narrows the search for a prototype; BrimUsdCompose_stage_tree compares the full
  // key bytes before it shares one.
  e.key_hash = std::hash<std::string_view>{}(std::string_view(r->instance_keys).substr(e.key_first, e.key_size));
  e.arc_first = r->instance_arcs.size();
  e.arc_count = uint32_t(arcs.arcs.size());
  // The arcs are copied because the caller's set is reused for later children long before the
  // prototype pass reads this entry.
  r->instance_arcs.insert(r->instance_arcs.end(), arcs.arcs.begin(), arcs.arcs.end());
  // The order and the selections lie back to back in one word array, and the two counts tell them
  // apart. With order_count 3 and selection_count 2 the entry owns five words, the first three
  // being the order.
  e.word_first = r->instance_words.size();
  e.order_count = uint32_t(arcs.order.size());
  e.selection_count = uint32_t(arcs.variant_selections.size());
  r->instance_words.insert(r->instance_words.end(), arcs.order.begin(), arcs.order.end());
  r->instance_words.insert(r->instance_words.end(), arcs.variant_selections.begin(), arcs.variant_selections.end());
  e.has_payload = arcs.has_payload;
  r->instances.push_back(e);
}

// Composes a prim's own records (steps before its children). Returns its
// index; *children is set when its children are still to be composed, with
// their names in *names.
uint32_t begin_prim(BrimUsdComposeContext* ctx, int32_t parent, int64_t parent_flags, uint32_t path, uint32_t name,
                    uint32_t depth, const BrimUsdArcSet& arcs, bool in_prototype, bool* children,
                    std::vector<uint32_t>* names) {
  BrimUsdComposeResult* r = ctx->result;
  const uint32_t index = push_prim(r, parent, path, name, depth);
  PrimSpans at{};
  at.first_opinion = uint32_t(r->prim_opinions.size());
  gather_opinions(ctx, arcs);
  at.opinion_count = uint32_t(r->prim_opinions.size()) - at.first_opinion;
  PrimFields fields = read_prim_fields(ctx, at.first_opinion, at.opinion_count);
  // A prototype root also comes with negative parent flags, so in_prototype is what separates the
  // two.
  const bool pseudo_root = parent_flags < 0 && !in_prototype;
  // Without this an over at the root would leave the pseudo-root undefined, and with it every prim
  // below.
  if (pseudo_root) fields.specifier = kBrimUsdSpecifierDef;
  at.first_api = uint32_t(r->api_schemas.size());
  append_api_schemas(ctx, at.first_opinion, at.opinion_count);
  const uint32_t flags = prim_flags(ctx->stage, fields, parent_flags, in_prototype, arcs);
  at.first_variant = uint32_t(r->variant_selections.size());
  r->variant_selections.insert(r->variant_selections.end(), arcs.variant_selections.begin(),
                               arcs.variant_selections.end());
  at.first_property = uint32_t(r->properties.size());
  compose_properties(ctx, at.first_opinion, at.opinion_count);
  // The reference holds until the return, since nothing from here on appends to r->prims.
  BrimUsdPrim& p = r->prims[index];
  fill_prim(&p, *r, fields, flags, at, arcs);

  *children = false;
  const bool no_prototypes = (ctx->stage->options.flags & kBrimUsdStageNoPrototypes) != 0;
  // An instance keeps its own record but gets no children here; they live under its prototype. The
  // parent_flags test keeps a prototype root, which has the same fields and arcs as its instance,
  // from being queued as an instance again. With prototypes switched off the prim composes its
  // children like any other.
  if (fields.instanceable && fields.active && (flags & kBrimUsdPrimHasArcs) && parent_flags >= 0 && !no_prototypes) {
    p.flags |= kBrimUsdPrimInstance;
    queue_instance(r, index, arcs);
    return index;
  }
  // An inactive prim stays in the tree with its records, but nothing below it is composed.
  if (!fields.active) return index;
  *names = child_names(ctx, at.first_opinion, at.opinion_count, path);
  *children = true;
  return index;
}

// Where a part's records go in the merged arrays.
struct MergeBases {
  // Serves both as start positions for a part and as total sizes for resize_to.
  size_t prims, nodes, prim_opinions, properties, property_opinions, api_schemas, variant_selections, instances,
      foreign_refs, instance_keys, instance_arcs, instance_words;
};

// The braces fill the members by position and all of them are size_t, so a value out of order
// would compile unnoticed. A new array in the result needs a place here, in advance, in resize_to
// and in merge_at.
MergeBases sizes_of(const BrimUsdComposeResult& r) {
  return {r.prims.size(),         r.nodes.size(),       r.prim_opinions.size(),
          r.properties.size(),    r.property_opinions.size(), r.api_schemas.size(),
          r.variant_selections.size(), r.instances.size(), r.foreign_refs.size(),
          r.instance_keys.size(), r.instance_arcs.size(), r.instance_words.size()};
}

// Gives the position just past a part: a prim base of 10 and a part of 4 prims give 14.
MergeBases advance(MergeBases b, const BrimUsdComposeResult& part) {
  const MergeBases s = sizes_of(part);
  return {b.prims + s.prims, b.nodes + s.nodes, b.prim_opinions + s.prim_opinions, b.properties + s.properties,
          b.property_opinions + s.property_opinions, b.api_schemas + s.api_schemas,
          b.variant_selections + s.variant_selections, b.instances + s.instances, b.foreign_refs + s.foreign_refs,
          b.instance_keys + s.instance_keys, b.instance_arcs + s.instance_arcs, b.instance_words + s.instance_words};
}

// May move the arrays, so references and iterators taken before the call must not be used after
// it. The new slots hold no real records until merge_at fills them.
void resize_to(BrimUsdComposeResult* r, const MergeBases& s) {
  r->prims.resize(s.prims);
  r->nodes.resize(s.nodes);
  r->prim_opinions.resize(s.prim_opinions);
  r->properties.resize(s.properties);
  r->property_opinions.resize(s.property_opinions);
  r->api_schemas.resize(s.api_schemas);
  r->variant_selections.resize(s.variant_selections);
  r->instances.resize(s.instances);
  r->foreign_refs.resize(s.foreign_refs);
  r->instance_keys.resize(s.instance_keys);
  r->instance_arcs.resize(s.instance_arcs);
  r->instance_words.resize(s.instance_words);
}

// Writes part into r's arrays (already sized) from the bases on, its root
// under parent and every index shifted by the bases.
void merge_at(BrimUsdComposeResult* r, BrimUsdComposeResult* part, int32_t parent, const MergeBases& b) {
  // Negative links mean none and must stay so. With base 100, 3 becomes 103 and -1 remains -1.
  const auto shift = [](int32_t v, size_t base) { return v < 0 ? v : v + int32_t(base); };
  for (size_t k = 0; k < part->prims.size(); ++k) {
    BrimUsdPrim p = part->prims[k];
    // A part holds one root for each child its run composed, and all of them have parent -1 until
    // they are attached here.
    p.parent = p.parent < 0 ? parent : p.parent + int32_t(b.prims);
    p.first_child = shift(p.first_child, b.prims);
    p.next_sibling = shift(p.next_sibling, b.prims);
    // Starts into the result's arrays move with the bases. Path and token ids stay as they are,
    // because all contexts share those tables.
    p.first_opinion += uint32_t(b.prim_opinions);
    p.first_property += uint32_t(b.properties);
    p.first_api_schema += uint32_t(b.api_schemas);
    p.first_variant_selection += uint32_t(b.variant_selections);
    r->prims[b.prims + k] = p;
  }
  std::copy(part->nodes.begin(), part->nodes.end(), r->nodes.begin() + b.nodes);
  for (size_t k = 0; k < part->prim_opinions.size(); ++k) {
    BrimUsdOpinion o = part->prim_opinions[k];
    // The layer and record ids point into the stage's layers and need no shift; only the node
    // indexes the merged arrays.
    o.node += uint32_t(b.nodes);
    r->prim_opinions[b.prim_opinions + k] = o;
  }
  for (size_t k = 0; k < part->property_opinions.size(); ++k) {
    BrimUsdOpinion o = part->property_opinions[k];
    o.node += uint32_t(b.nodes);
    r->property_opinions[b.property_opinions + k] = o;
  }
  for (size_t k = 0; k < part->properties.size(); ++k) {
    BrimUsdProperty q = part->properties[k];
    q.first_opinion += uint32_t(b.property_opinions);
    r->properties[b.properties + k] = q;
  }
  std::copy(part->api_schemas.begin(), part->api_schemas.end(), r->api_schemas.begin() + b.api_schemas);
  std::copy(part->variant_selections.begin(), part->variant_selections.end(),
            r->variant_selections.begin() + b.variant_selections);
  for (size_t k = 0; k < part->instances.size(); ++k) {
    // The prim and the three starts move. The sizes, counts and hash do not depend on where the
    // entry's data lies.
    BrimUsdInstanceEntry e = part->instances[k];
    e.prim += uint32_t(b.prims);
    e.key_first += b.instance_keys;
    e.arc_first += b.instance_arcs;
    e.word_first += b.instance_words;
    r->instances[b.instances + k] = e;
  }
  std::copy(part->instance_keys.begin(), part->instance_keys.end(), r->instance_keys.begin() + b.instance_keys);
  std::copy(part->instance_arcs.begin(), part->instance_arcs.end(), r->instance_arcs.begin() + b.instance_arcs);
  std::copy(part->instance_words.begin(), part->instance_words.end(), r->instance_words.begin() + b.instance_words);
  // These carry no index to shift: they name their prim by path, which is resolved after the whole
  // stage is composed.
  for (size_t k = 0; k < part->foreign_refs.size(); ++k) r->foreign_refs[b.foreign_refs + k] = std::move(part->foreign_refs[k]);
}

// Composes the children of prim in parallel and merges them in name order.
// Consecutive children form runs, each composed on one task into one private
// result: a run's temporaries are taken and given back on its own worker,
// and the merge handles a few dozen parts instead of one per child. Runs
// concatenate exactly as single children would, so the split never shows.
void compose_children_parallel(BrimUsdComposeContext* ctx, uint32_t prim, uint32_t path, uint32_t depth,
                               const BrimUsdArcSet& arcs, bool in_prototype, const std::vector<uint32_t>& names) {
  // The names must not be empty, as runs is a divisor below; the caller asks for at least
  // kParallelChildren of them. The prim must also be the last one in the result, or its subtree
  // would not be contiguous.
  const size_t n = names.size();
  // 10 children give 10 runs. 1000 children give 64 runs on 8 threads and 128 on 32. The outer min
  // keeps every run non-empty.
  const size_t runs = std::min(n, std::max(kParallelRuns, size_t(Parallel_thread_count()) * 4));
  std::vector<BrimUsdComposeResult> parts(runs);
  // A slot is written by the one task that owns its child, so no lock is needed. It stays -1 for a
  // name that yields no child.
  std::vector<int32_t> roots(n, -1);  // the child's root in its run's part
  // Widened from unsigned flags, so it is never negative, which begin_prim would take for a root.
  const int64_t flags = ctx->result->prims[prim].flags;
  // Rounding down spreads the remainder and makes each run end where the next begins. For 100
  // names in 64 runs the starts are 0, 1, 3, 4 and so on, and run_begin(64) is 100.
  const auto run_begin = [&](size_t t) { return n * t / runs; };
  Parallel_tasks(runs, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      // The result is private to the run, while the stage, the path and token tables and the stack
      // cache are shared with the other tasks.
      BrimUsdComposeContext own{&parts[t], ctx->stage, ctx->paths, ctx->tokens, {}, {}, ctx->root_stack, ctx->stack_cache};
      BrimUsdArcSet child_arcs;  // one index for the run, its room reused child after child
      for (size_t i = run_begin(t); i < run_begin(t + 1); ++i) {
        uint32_t child_path = kBrimUsdNoPath;
        // The children are composed with parent -1, because their parent lives in another result;
        // merge_at puts in the real index.
        if (BrimUsdCompose_child_index(&own, arcs, path, names[i], depth, &child_arcs, &child_path))
          roots[i] = int32_t(
              BrimUsdCompose_prim(&own, -1, flags, child_path, names[i], depth + 1, child_arcs, in_prototype));
      }
    }
  });
  // Each part's place in the merged arrays is known from the sizes before
  // it, so the parts are copied in parallel into arrays sized once.
  BrimUsdComposeResult* r = ctx->result;
  // Running sums: with 20 prims present and parts of 5 and 3, the bases are 20 and 25 and the
  // final size is 28.
  std::vector<MergeBases> bases(runs);
  MergeBases at = sizes_of(*r);
  for (size_t t = 0; t < runs; ++t) {
    bases[t] = at;
    at = advance(at, parts[t]);
  }
  resize_to(r, at);
  // The parts' ranges do not overlap, so the tasks write without locks, but nothing may resize r
  // meanwhile.
  Parallel_tasks(runs, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      merge_at(r, &parts[t], int32_t(prim), bases[t]);
      // Gives the part's memory back as soon as it is copied, rather than when all the parts are
      // done.
      parts[t] = BrimUsdComposeResult{};
    }
  });
  // Linking waits until after the merge because siblings cross run borders. The roots are local to
  // their parts, so the run's base is added first: base 25 and root 2 link prim 27.
  int32_t last = -1;
  uint32_t count = 0;
  for (size_t t = 0; t < runs; ++t) {
    for (size_t i = run_begin(t); i < run_begin(t + 1); ++i) {
      if (roots[i] >= 0) link_child(r, prim, &last, &count, uint32_t(bases[t].prims) + uint32_t(roots[i]));
    }
  }
  BrimUsdPrim& p = ctx->result->prims[prim];
  p.child_count = count;
  // Everything behind the prim was appended for its children, so the distance to the end is the
  // subtree size, itself included.
  p.subtree_size = uint32_t(ctx->result->prims.size()) - prim;
}

}  // namespace

// Appends the whole part and returns the index of its first prim. The part's roots get parent as
// their parent, but the parent's child list, child_count and subtree_size are left to the caller.
// The part's foreign refs are moved from.
uint32_t BrimUsdCompose_merge_subtree(BrimUsdComposeResult* r, BrimUsdComposeResult* part, int32_t parent) {
  const MergeBases b = sizes_of(*r);
  resize_to(r, advance(b, *part));
  merge_at(r, part, parent, b);
  return uint32_t(b.prims);
}

// Returns the index of the subtree's root in ctx->result. The root is not linked into its parent's
// child list here; that is left to the caller. Near the stage root this recurses through the
// parallel path, while deeper levels use the frame stack, so namespace depth does not consume call
// stack.
uint32_t BrimUsdCompose_prim(BrimUsdComposeContext* ctx, int32_t parent, int64_t parent_flags, uint32_t path,
                             uint32_t name, uint32_t depth, const BrimUsdArcSet& arcs, bool in_prototype) {
  BrimUsdComposeResult* r = ctx->result;
  brimusd::Stage* stage = ctx->stage;
  const bool serial_only = stage->tables->serial != 0;
  std::vector<Frame> frames;
  // Opens a prim: its records now, its children either at once (in
  // parallel) or through a frame the loop below works through.
  const auto open = [&](int32_t p, int64_t f, uint32_t x, uint32_t n, uint32_t d, const BrimUsdArcSet& s) {
    bool children = false;
    std::vector<uint32_t> names;
    const uint32_t index = begin_prim(ctx, p, f, x, n, d, s, in_prototype, &children, &names);
    // Instances and inactive prims end here without a frame. If that happens to the root, the loop
    // below does not run at all.
    if (!children) return index;
    // Children composed in parallel come back through BrimUsdCompose_prim and may split again,
    // until their depth passes kParallelDepth.
    if (!serial_only && d <= kParallelDepth && names.size() >= kParallelChildren) {
      compose_children_parallel(ctx, index, x, d, s, in_prototype, names);
      return index;
    }
    // Copies the arc set, because s is usually the loop's child_arcs, which the next child
    // overwrites.
    Frame fr{index, x, d, s, std::move(names), 0, -1, 0, in_prototype};
    frames.push_back(std::move(fr));
    return index;
  };
  const uint32_t root = open(parent, parent_flags, path, name, depth, arcs);
  BrimUsdArcSet child_arcs;
  while (!frames.empty()) {
    const size_t top = frames.size() - 1;
    // All names are done, and by depth-first order the prims appended since this one are its
    // descendants. Prim 4 with 9 prims in the result has a subtree size of 5.
    if (frames[top].next >= frames[top].names.size()) {
      BrimUsdPrim& p = r->prims[frames[top].prim];
      p.child_count = frames[top].count;
      p.subtree_size = uint32_t(r->prims.size()) - frames[top].prim;
      frames.pop_back();
      continue;
    }
    // Cancelling marks the frame as finished instead of leaving the loop, so each open prim still
    // gets a child_count and subtree_size that match what was composed.
    if (stage->is_cancelled()) {
      frames[top].next = frames[top].names.size();
      continue;
    }
    // The position advances before the child opens, because opening may push a frame. Frames are
    // therefore reached through top each time and never held by reference.
    const uint32_t n = frames[top].names[frames[top].next++];
    uint32_t child_path = kBrimUsdNoPath;
    if (!BrimUsdCompose_child_index(ctx, frames[top].arcs, frames[top].path, n, frames[top].depth, &child_arcs,
                                    &child_path))
      continue;
    const uint32_t prim = frames[top].prim;
    const uint32_t c = open(int32_t(prim), r->prims[prim].flags, child_path, n, frames[top].depth + 1, child_arcs);
    // Even if opening the child pushed a frame, top still names the parent's. The child's index is
    // enough for the link; its own children follow in later turns of the loop.
    link_child(r, prim, &frames[top].last, &frames[top].count, c);
  }
  return root;
}

// Composes one named child together with its subtree. Returns -1 and appends no prim when the name
// yields no child index. As with BrimUsdCompose_prim, linking the child to its parent is left to
// the caller.
int32_t BrimUsdCompose_child(BrimUsdComposeContext* ctx, int32_t parent, int64_t parent_flags, uint32_t parent_path,
                             uint32_t name, uint32_t parent_depth, const BrimUsdArcSet& parent_arcs,
                             bool in_prototype) {
  BrimUsdArcSet arcs;
  uint32_t path = kBrimUsdNoPath;
  if (!BrimUsdCompose_child_index(ctx, parent_arcs, parent_path, name, parent_depth, &arcs, &path)) return -1;
  return int32_t(BrimUsdCompose_prim(ctx, parent, parent_flags, path, name, parent_depth + 1, arcs, in_prototype));
}

std::string BrimUsdCompose_instance_key(const BrimUsdArcSet& arcs) {
  std::string key;
  BrimUsdCompose_append_instance_key(arcs, &key);
  return key;
}

// Writes a fixed 40 bytes per arc in strength order: six 32-bit words and two doubles. The same
// arcs in another order therefore give another key. Existing content of *out is kept, which lets
// queue_instance pack all keys into one string.
void BrimUsdCompose_append_instance_key(const BrimUsdArcSet& arcs, std::string* out) {
  std::string& key = *out;
  key.reserve(key.size() + arcs.order.size() * 40);
  const auto put32 = [&](uint32_t v) {
    // Writes the low byte first whatever the machine's byte order: 0x0102 becomes 02 01 00 00.
    for (int b = 0; b < 4; ++b) key.push_back(char((v >> (8 * b)) & 0xFF));
  };
  const auto put64 = [&](double d) {
    uint64_t v = 0;
    // Takes the exact bits, so the comparison is bitwise: 0.0 and -0.0 give different keys.
    std::memcpy(&v, &d, 8);
    for (int b = 0; b < 8; ++b) key.push_back(char((v >> (8 * b)) & 0xFF));
  };
  for (uint32_t i : arcs.order) {
    // Entry 0 is left out because its opinions are not shared; the prototype pass turns it off as
    // well. The stage prefix is not written either, so two instances at different paths can match.
    if (i == 0) continue;
    const BrimUsdArc& a = arcs.arcs[i];
    put32(a.type);
    put32(a.layer_stack);
    put32(a.site_path);
    put32(uint32_t(a.parent));
    put32(a.inert ? 1 : 0);
    // A constant word that brings the integers to 24 bytes and the record to the 40 reserved
    // above.
    put32(0);
    put64(a.offset);
    put64(a.scale);
  }
}

bool BrimUsdCompose_stage_tree(BrimUsdComposeContext* ctx) {
  brimusd::Stage* stage = ctx->stage;
  BrimUsdComposeResult* r = ctx->result;
  // Must be set before any prim is composed, as the parallel tasks copy it into their own
  // contexts.
  ctx->root_stack = BrimUsdCompose_layer_stack(stage, 0);
  // Gathered in full before composing, since child_names reads the list, possibly from several
  // tasks at once.
  stage->relocations.clear();
  if (const BrimUsdLayerStack* root = stage->layer_stack(ctx->root_stack)) {
    for (const BrimUsdLayerStackEntry& e : root->entries) {
      const BrimUsdLayer* layer = stage->layer(e.layer);
      const BrimUsdFieldValue* v = BrimUsdLayer_find_field(layer, layer->pseudo_root, kComposeLayerRelocates);
      if (!v || v->kind != kBrimUsdValueRelocates || !v->payload.pointer) continue;
      const auto* pairs = static_cast<const uint32_t*>(v->payload.pointer);
      for (uint32_t k = 0; k < v->count; ++k) {
        // The pairs lie flat, so k = 1 reads words 2 and 3. A pair without a source is dropped,
        // but one without a target is kept.
        const uint32_t source = pairs[2 * k], target = pairs[2 * k + 1];
        if (source == kBrimUsdNoPath) continue;
        bool known = false;
        // The first pair met for a source wins, so an earlier layer in the stack's entries
        // overrides a later one.
        for (const auto& pr : stage->relocations) known = known || pr.first == source;
        if (!known) stage->relocations.emplace_back(source, target);
      }
    }
  }

  double start = BrimUsdProfile_now_ms();
  BrimUsdArcSet root_arcs;
  BrimUsdCompose_root_arcs(ctx, &root_arcs);
  // Negative parent flags together with in_prototype false mark this as the pseudo-root, at path 0
  // and depth 0.
  BrimUsdCompose_prim(ctx, -1, -1, 0, 0, 0, root_arcs, false);
  BrimUsdProfile_log("compose stage tree", start, nullptr);
  // Prims below this index belong to the stage tree, and those from it on to prototypes.
  const uint32_t tree_count = uint32_t(r->prims.size());

  start = BrimUsdProfile_now_ms();
  stage->prototypes.clear();
  // Prototype subtrees queue further instances, so the length is read anew.
  for (size_t q = 0; q < r->instances.size(); ++q) {
    if (stage->is_cancelled()) break;
    // Copied, because composing a prototype may append instances and move the array.
    const BrimUsdInstanceEntry entry = r->instances[q];
    const uint32_t instance = entry.prim;
    uint32_t j = kBrimUsdNoPath;
    const uint64_t hash = entry.key_hash;
    // Read anew each time: composing a prototype below grows the arrays.
    const std::string_view key = std::string_view(r->instance_keys).substr(entry.key_first, entry.key_size);
    // Different keys can share a hash, so every entry under it is compared in full before its
    // prototype is reused.
    for (auto [it, end] = ctx->prototype_of_key.equal_range(hash); it != end; ++it) {
      if (ctx->prototype_keys[it->second] == key) {
        j = it->second;
        break;
      }
    }
    if (j == kBrimUsdNoPath) {
      // The prototype list and prototype_keys grow by one together for each new key, so j indexes
      // both.
      j = uint32_t(stage->prototypes.size());
      ctx->prototype_of_key.emplace(hash, j);
      ctx->prototype_keys.emplace_back(key);
      const std::string text = "__Prototype_" + std::to_string(j + 1);
      const uint32_t name = BrimUsdTokens_intern(ctx->tokens, text.data(), text.size());
      const uint32_t y = BrimUsdPaths_append(ctx->paths, 0, kBrimUsdPathPrim, name, 0);
      BrimUsdArcSet arcs;
      // Rebuilds the arc set that queue_instance stored. The first instance with a given key
      // supplies it for all the others.
      arcs.arcs.assign(r->instance_arcs.begin() + entry.arc_first,
                       r->instance_arcs.begin() + entry.arc_first + entry.arc_count);
      const auto words = r->instance_words.begin() + entry.word_first;
      arcs.order.assign(words, words + entry.order_count);
      arcs.variant_selections.assign(words + entry.order_count, words + entry.order_count + entry.selection_count);
      arcs.has_payload = entry.has_payload;
      const uint32_t instance_path = r->prims[instance].path;
      // Stage prefixes at or below the instance move under the prototype: for an instance at
      // /World/Car, the prefix /World/Car becomes /__Prototype_1. Prefixes elsewhere are kept.
      for (BrimUsdArc& a : arcs.arcs) {
        if (BrimUsdPaths_has_prefix(ctx->paths, a.stage_prefix, instance_path))
          a.stage_prefix = BrimUsdPaths_replace_prefix(ctx->paths, a.stage_prefix, instance_path, y);
      }
      // Keeps the first instance's own opinions out of the shared subtree, as gather_opinions
      // skips inert arcs. Entry 0 exists here, because an instance must have a further arc to be
      // queued.
      arcs.arcs[0].inert = 1;
      stage->prototypes.push_back({-1, y, {}});
      // Negative parent flags make the root count its parent as defined and keep it from becoming
      // an instance itself. Instances nested below it join the end of the queue and are handled by
      // later turns of this loop.
      const uint32_t root = BrimUsdCompose_prim(ctx, -1, -1, y, name, 1, arcs, true);
      stage->prototypes[j].root = int32_t(root);
      r->prims[root].flags |= kBrimUsdPrimPrototypeRoot;
    }
    // An index into stage->prototypes, not a prim index. The instance that caused the prototype is
    // recorded in the same way as those that reuse it.
    r->prims[instance].prototype = int32_t(j);
    stage->prototypes[j].instances.push_back(instance);
  }
  BrimUsdProfile_log("compose prototypes", start, nullptr);

  // The records move out only now, since the prototype pass still reads and extends them. This
  // also happens after a cancel, so the stage then holds what was composed so far.
  stage->prims = std::move(r->prims);
  stage->nodes = std::move(r->nodes);
  stage->prim_opinions = std::move(r->prim_opinions);
  stage->properties = std::move(r->properties);
  stage->property_opinions = std::move(r->property_opinions);
  stage->api_schemas = std::move(r->api_schemas);
  stage->variant_selections = std::move(r->variant_selections);
  stage->stage_tree_prim_count = tree_count;
  stage->prim_by_path.clear();
  stage->prim_by_path.reserve(stage->prims.size());
  // Built once the indices are final, and over prototype prims as well as the stage tree.
  for (size_t i = 0; i < stage->prims.size(); ++i) stage->prim_by_path.emplace(stage->prims[i].path, uint32_t(i));
  stage->foreign_refs.clear();
  for (BrimUsdPendingForeignRef& f : r->foreign_refs) {
    auto it = stage->prim_by_path.find(f.path);
    // A path that has no composed prim, for instance below an inactive one, gives -1.
    f.ref.prim = it == stage->prim_by_path.end() ? -1 : int32_t(it->second);
    stage->foreign_refs.push_back(std::move(f.ref));
  }
  stage->prim_types.resize(stage->prims.size());
  for (size_t i = 0; i < stage->prims.size(); ++i) stage->prim_types[i] = stage->prims[i].type_name;
  // False means the work was cancelled, not that the stage was left untouched.
  return !stage->is_cancelled();
}

// The result and the stack cache live for this one call. The root stack 0 given here is replaced
// at the start of BrimUsdCompose_stage_tree.
bool BrimUsdCompose_run(brimusd::Stage* stage) {
  BrimUsdComposeResult result;
  auto cache = std::make_unique<BrimUsdStackCache>();
  BrimUsdComposeContext ctx{&result, stage, &stage->tables->paths, &stage->tables->tokens, {}, {}, 0, cache.get()};
  return BrimUsdCompose_stage_tree(&ctx);
}

}  // namespace brim
