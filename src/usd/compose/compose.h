// Composition: list-op editing, layer stacks with their sublayers, the prim
// index of every prim (references, payloads, inherits, specializes, variant
// sets and relocates in strength order), and the stage tree with its
// instancing prototypes, written into the composed records of the stage.
// Every walk over namespace, arcs and sublayers keeps its own stack on the
// heap, so the deepest path the tables accept composes on a small thread stack.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "usd/stage/stage.h"

namespace brim {

// --- list ops -------------------------------------------------------------

// The element of the lists list ops edit: a reference (all zero for the id
// kinds), an id (0 for references), and a tag the caller picks and the
// operations carry along without comparing.
struct BrimUsdListOpItem {
  BrimUsdReference reference;
  uint32_t id;
  uint32_t source;
};

// Applies the op to the list: an explicit op replaces it (equal items kept
// once), otherwise delete, add, prepend, append, then reorder. References and
// payloads compare asset, prim path, offset and scale (so a NaN offset never
// matches); other kinds compare ids. New items carry source.
void BrimUsdListOp_apply(const BrimUsdListOp* op, uint32_t source, std::vector<BrimUsdListOpItem>* list);
// The same over plain ids (source 0).
void BrimUsdListOp_apply_ids(const BrimUsdListOp* op, std::vector<uint32_t>* ids);
void BrimUsdListOp_apply_ids_entry(const BrimUsdListOp* op, std::vector<uint32_t>* ids);
// Moves each named element (order made unique first) to the result with the
// unnamed elements that follow it; what is left keeps its order at the end.
void BrimUsdListOp_reorder(std::vector<BrimUsdListOpItem>* list, const std::vector<BrimUsdListOpItem>& order,
                           uint8_t item_kind);
void BrimUsdListOp_reorder_ids(std::vector<uint32_t>* ids, const std::vector<uint32_t>& order);

// --- working records ------------------------------------------------------

// A prim index past this many arcs is not expanded further.
inline constexpr uint32_t kBrimUsdMaxArcs = 4096;

struct BrimUsdArc {
  uint32_t layer_stack;
  uint32_t site_path;  // -1: the arc reaches no path at this prim
  uint32_t site_prefix;
  uint32_t stage_prefix;
  double offset;  // stage time = offset + scale * stack root time
  double scale;
  int32_t parent;  // -1: the root arc
  uint32_t sibling;
  uint16_t depth;
  uint8_t type;  // BrimUsdArcType
  uint8_t inert;
  uint8_t phase1_done;
  uint8_t phase2_done;
  uint8_t has_records;
};

// The prim index of one prim: arc 0 is the root arc.
struct BrimUsdArcSet {
  std::vector<BrimUsdArc> arcs;
  std::vector<uint32_t> order;               // strongest first
  std::vector<uint32_t> variant_selections;  // (set, selection) pairs
  uint8_t has_payload = 0;
};

// An instance waiting for its prototype. Its key and index live in flat
// arrays of the result (the arcs, then order and variant selections as
// words), so queueing one allocates nothing of its own and no task frees
// what another one allocated.
struct BrimUsdInstanceEntry {
  uint32_t prim;
  uint32_t key_size;
  uint64_t key_first;  // in instance_keys
  uint64_t key_hash;   // taken in the task that queued the entry, off the serial walk
  uint64_t arc_first;  // in instance_arcs
  uint64_t word_first;  // in instance_words: the order, then the selection pairs
  uint32_t arc_count;
  uint32_t order_count;
  uint32_t selection_count;  // words
  uint8_t has_payload;
};

struct BrimUsdPendingForeignRef {
  uint32_t path;
  BrimUsdForeignRef ref;
};

// What one composition task writes.
struct BrimUsdComposeResult {
  std::vector<BrimUsdPrim> prims;
  std::vector<BrimUsdNode> nodes;
  std::vector<BrimUsdOpinion> prim_opinions;
  std::vector<BrimUsdProperty> properties;
  std::vector<BrimUsdOpinion> property_opinions;
  std::vector<uint32_t> api_schemas;
  std::vector<uint32_t> variant_selections;
  std::vector<BrimUsdInstanceEntry> instances;
  std::string instance_keys;
  std::vector<BrimUsdArc> instance_arcs;
  std::vector<uint32_t> instance_words;
  std::vector<BrimUsdPendingForeignRef> foreign_refs;
};

// The layer stack an asset text written in a layer leads to, for USD
// layers that opened: resolution, the layer cache and the stack map each
// take a stage-wide mutex, which many tasks referencing the same few assets
// would otherwise queue on. Sharded, read under shared locks.
inline constexpr uint32_t kBrimUsdStackCacheShards = 64;
struct BrimUsdStackCacheShard {
  std::shared_mutex mutex;
  std::unordered_map<uint64_t, uint32_t> stacks;  // (layer << 32 | asset token) -> stack
};
struct BrimUsdStackCache {
  BrimUsdStackCacheShard shards[kBrimUsdStackCacheShards];
};

struct BrimUsdComposeContext {
  BrimUsdComposeResult* result;
  brimusd::Stage* stage;
  BrimUsdPathTable* paths;
  BrimUsdTokenTable* tokens;
  // Instance key -> prototype: key hash -> prototype indexes, whose keys
  // prototype_keys holds.
  std::unordered_multimap<uint64_t, uint32_t> prototype_of_key;
  std::vector<std::string> prototype_keys;
  uint32_t root_stack = 0;
  BrimUsdStackCache* stack_cache = nullptr;  // shared by every task of one composition
};

// --- layer stacks, references and payloads --------------------------------

// The stack of a root layer, built once; any thread. -1 when the stage holds
// as many stacks as it can.
uint32_t BrimUsdCompose_layer_stack(brimusd::Stage* stage, uint32_t root_layer);
// Appends layer and its sublayer tree in pre-order (strongest first) with
// times mapped onto the stack's root; a layer already on its own branch is
// reported and left out.
void BrimUsdCompose_sublayers(brimusd::Stage* stage, BrimUsdLayerStack* stack, uint32_t layer, double offset,
                              double scale);

// The arc being expanded and where its new arcs go.
struct BrimUsdExpansion {
  BrimUsdComposeContext* context;
  BrimUsdArcSet* set;
  uint32_t arc;  // the expanding arc
  uint32_t stage_path;
  uint32_t depth;
  uint32_t* sibling;  // shared with the class arcs of the same expansion
  std::vector<uint32_t>* queue;
};
// Turns the composed references (or payloads) into arcs: resolved, opened,
// default prim, cycle check, time mapping. Non-USD assets become foreign
// references of the result.
void BrimUsdCompose_references(const BrimUsdExpansion& expansion, const std::vector<BrimUsdListOpItem>& items,
                               uint8_t arc_type);

// --- prim index -----------------------------------------------------------

// The single root arc on the root layer stack, order [0].
void BrimUsdCompose_root_arcs(const BrimUsdComposeContext* context, BrimUsdArcSet* out);
// The starting set of a child: each arc moved down by the name, arcs that
// cannot reach the child pruned unless a kept arc descends from them.
void BrimUsdCompose_child_arcs(BrimUsdComposeContext* context, const BrimUsdArcSet& parent, uint32_t name,
                               BrimUsdArcSet* out);
// Expands every arc (breadth first), then variants from the strongest arc
// down, until nothing is pending; leaves the set ordered.
void BrimUsdCompose_index_prim(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t stage_path,
                               uint32_t depth);
void BrimUsdCompose_expand_arc(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t arc,
                               uint32_t stage_path, uint32_t depth, std::vector<uint32_t>* queue);
void BrimUsdCompose_propagate_class_arc(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t arc,
                                        uint32_t class_path, uint8_t arc_type, uint32_t stage_path, uint32_t depth,
                                        std::vector<uint32_t>* queue);
void BrimUsdCompose_expand_variants(BrimUsdComposeContext* context, BrimUsdArcSet* set, uint32_t arc,
                                    uint32_t stage_path, uint32_t depth, std::vector<uint32_t>* queue);
// The selected variant of a set: stage overrides, then the arcs in strength
// order; 0 for none.
uint32_t BrimUsdCompose_variant_selection(BrimUsdComposeContext* context, const BrimUsdArcSet& set,
                                          uint32_t stage_path, uint32_t variant_set);
// Strength order: tree walk by type, depth, sibling; specializes last.
void BrimUsdCompose_order_arcs(BrimUsdComposeContext* context, BrimUsdArcSet* set);
// The finished index of any prim path, built from the root down in a loop.
bool BrimUsdCompose_arcs_for_path(BrimUsdComposeContext* context, uint32_t path, BrimUsdArcSet* out);
// The index of child name below the prim at parent_path; false when the
// child is not composed (no opinions, or relocated away). *child_path is
// the child's path when true.
bool BrimUsdCompose_child_index(BrimUsdComposeContext* context, const BrimUsdArcSet& parent, uint32_t parent_path,
                                uint32_t name, uint32_t parent_depth, BrimUsdArcSet* out, uint32_t* child_path);

// --- stage tree -----------------------------------------------------------

// Composes the stage into its records; false only when cancelled (the records
// composed so far are still stored).
bool BrimUsdCompose_run(brimusd::Stage* stage);
bool BrimUsdCompose_stage_tree(BrimUsdComposeContext* context);
// Composes the prim and its subtree; its index.
uint32_t BrimUsdCompose_prim(BrimUsdComposeContext* context, int32_t parent, int64_t parent_flags, uint32_t path,
                             uint32_t name, uint32_t depth, const BrimUsdArcSet& arcs, bool in_prototype);
// The composed child's index, or -1 when it is not composed.
int32_t BrimUsdCompose_child(BrimUsdComposeContext* context, int32_t parent, int64_t parent_flags,
                             uint32_t parent_path, uint32_t name, uint32_t parent_depth,
                             const BrimUsdArcSet& parent_arcs, bool in_prototype);
uint32_t BrimUsdCompose_merge_subtree(BrimUsdComposeResult* result, BrimUsdComposeResult* part, int32_t parent);
// 40 bytes per arc of the strength order but the root arc: type, stack, site,
// parent, inert, 0 (u32 each), offset, scale (f64), little-endian.
std::string BrimUsdCompose_instance_key(const BrimUsdArcSet& arcs);
// The same bytes appended to key.
void BrimUsdCompose_append_instance_key(const BrimUsdArcSet& arcs, std::string* key);

}  // namespace brim
