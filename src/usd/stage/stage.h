// The stage: its opening options, its interned tables, the layers and
// packages it holds (cached so that a file is read once), its error and
// warning texts, the cache of resolved assets, the cancel check and the
// "BRIM_USD_PROFILE" timing lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "usd/layer/layer.h"
#include "usd/package/package.h"
#include "usd/tables/tables.h"

namespace brim {

// Option flags.
inline constexpr uint32_t kBrimUsdStageNoPrototypes = 1;  // composition builds no instancing prototypes
inline constexpr uint32_t kBrimUsdStageSkipPrefetch = 2;
inline constexpr uint32_t kBrimUsdStageEagerArrays = 4;
inline constexpr uint32_t kBrimUsdStageNoAsyncClose = 8;
// Threading mode 1 keeps every internal loop on the calling thread.
inline constexpr uint32_t kBrimUsdThreadingSerial = 1;

struct BrimUsdVariantOverride {
  const char* prim_path;  // empty: every prim
  const char* variant_set;
  const char* selection;  // empty: no selection
};

// Caller-owned, size-prefixed options of a stage.
struct BrimUsdStageOptions {
  uint32_t size;  // bytes of the record the caller filled
  uint32_t flags;
  uint32_t load_payloads;
  uint32_t reserved_setting_a;  // copied, not consulted
  uint32_t reserved_b;
  uint32_t reserved_c;
  uint32_t reserved_setting_d;
  uint32_t threading_mode;
  int (*cancel_callback)(uint64_t user_data);  // non-zero: cancel
  uint64_t user_data;
  const BrimUsdVariantOverride* overrides;
  uint32_t override_count;
  const char* const* search_paths;  // null entries are skipped
  uint32_t search_path_count;
};
static_assert(sizeof(BrimUsdStageOptions) == 80);

// Size 80, flags 0, payloads loaded, reserved settings 15, 0, 0, 1,
// threading mode 0, no callback, overrides or search paths.
void BrimUsdStageOptions_init(BrimUsdStageOptions* options);

// The layer list's fixed capacity: its storage never moves, so readers index
// it without the stage mutex.
inline constexpr uint32_t kBrimUsdMaxLayers = 65536;
// Each of the two texts stops growing once it has reached this many bytes.
inline constexpr size_t kBrimUsdLogCap = size_t(1) << 20;

// --- the composed scene ---------------------------------------------------

// Prim flags.
inline constexpr uint32_t kBrimUsdPrimActive = 0x1;
inline constexpr uint32_t kBrimUsdPrimDefined = 0x2;
inline constexpr uint32_t kBrimUsdPrimAbstract = 0x4;
inline constexpr uint32_t kBrimUsdPrimInstanceable = 0x8;
inline constexpr uint32_t kBrimUsdPrimInstance = 0x10;
inline constexpr uint32_t kBrimUsdPrimInPrototype = 0x20;
inline constexpr uint32_t kBrimUsdPrimPrototypeRoot = 0x40;
inline constexpr uint32_t kBrimUsdPrimHasPayload = 0x80;
inline constexpr uint32_t kBrimUsdPrimLoaded = 0x100;
inline constexpr uint32_t kBrimUsdPrimHasArcs = 0x200;
inline constexpr uint32_t kBrimUsdPrimHidden = 0x400;
inline constexpr uint32_t kBrimUsdPrimHasVariantSelections = 0x800;

// Property flags.
inline constexpr uint32_t kBrimUsdPropAttribute = 0x1;
inline constexpr uint32_t kBrimUsdPropRelationship = 0x2;
inline constexpr uint32_t kBrimUsdPropCustom = 0x4;
inline constexpr uint32_t kBrimUsdPropUniform = 0x8;
inline constexpr uint32_t kBrimUsdPropHasDefault = 0x10;
inline constexpr uint32_t kBrimUsdPropHasTimeSamples = 0x20;
inline constexpr uint32_t kBrimUsdPropHasConnections = 0x40;
inline constexpr uint32_t kBrimUsdPropHasTargets = 0x80;

// Specifiers.
inline constexpr uint32_t kBrimUsdSpecifierDef = 0;
inline constexpr uint32_t kBrimUsdSpecifierOver = 1;
inline constexpr uint32_t kBrimUsdSpecifierClass = 2;

// Arc types; a smaller number is stronger.
enum BrimUsdArcType : uint8_t {
  kBrimUsdArcRoot = 0,
  kBrimUsdArcInherit = 1,
  kBrimUsdArcRelocate = 2,
  kBrimUsdArcVariant = 3,
  kBrimUsdArcReference = 4,
  kBrimUsdArcPayload = 5,
  kBrimUsdArcSpecialize = 6,
};

// One composed prim. Prims lie in depth-first pre-order: the subtree of
// prim i is the index range [i, i + subtree_size).
struct BrimUsdPrim {
  uint32_t path;
  uint32_t name;
  uint32_t type_name;  // 0: none
  uint32_t kind;
  uint32_t specifier;
  uint32_t flags;
  int32_t parent;  // -1: pseudo-root or prototype root
  int32_t first_child;
  int32_t next_sibling;
  uint32_t child_count;
  uint32_t subtree_size;
  uint32_t depth;
  int32_t prototype;  // instances only
  uint32_t first_opinion, opinion_count;
  uint32_t first_property, property_count;
  uint32_t first_api_schema, api_schema_count;
  uint32_t first_variant_selection, variant_selection_count;  // pairs: two entries each
};

struct BrimUsdProperty {
  uint32_t name;
  uint32_t first_opinion, opinion_count;
  uint32_t flags;
  uint32_t type_name;
  uint32_t value_type;
};

// A layer that speaks for a prim or property, strongest first; stage time t is
// layer time (t - offset) / scale.
struct BrimUsdOpinion {
  uint32_t layer;
  uint32_t record;
  uint32_t node;
  double offset;
  double scale;
};

struct BrimUsdNode {
  uint32_t layer_stack;
  uint32_t site_path;
  uint32_t site_prefix;
  uint32_t stage_prefix;
  double offset;
  double scale;
  uint8_t arc_type;  // BrimUsdArcType
};

struct BrimUsdPrototype {
  int32_t root;
  uint32_t path;
  std::vector<uint32_t> instances;
};

// A reference or payload to an asset that is not a USD layer.
struct BrimUsdForeignRef {
  int32_t prim;  // -1: no composed prim at the authoring path
  std::string asset;
  std::string resolved;
  std::string target;  // text of the arc's prim path, "" when none
  uint32_t is_payload;
};

// The stage's metadata as the interface copies it out: the root layer's
// opinions or their defaults, and the counts of the composed records.
struct BrimUsdStageMetadata {
  uint32_t up_axis;  // token; 0 when none is authored
  double meters_per_unit;
  uint32_t meters_per_unit_authored;
  double kilograms_per_unit;
  uint32_t default_prim;  // token
  double time_codes_per_second;
  double frames_per_second;
  double start_time_code;
  double end_time_code;
  uint32_t prim_count;             // prototypes included
  uint32_t stage_tree_prim_count;  // before the prototypes
  uint32_t prototype_count;
  uint32_t layer_count;
  const char* root_layer_path;  // owned by the stage
};

// A relationship or connection target: the prim (or the prim owning the
// target property; -1 when that is no composed prim), the property name
// token (0 for a prim) and the target's path id.
struct BrimUsdTarget {
  int32_t prim;
  uint32_t property;
  uint32_t path;
};

struct BrimUsdLayerStackEntry {
  uint32_t layer;
  double offset;  // root time = offset + scale * layer time
  double scale;
};

// A root layer with everything it sublayers, strongest first.
struct BrimUsdLayerStack {
  uint32_t root_layer;
  std::vector<BrimUsdLayerStackEntry> entries;
};

}  // namespace brim

namespace brimusd {

class Stage {
 public:
  // The load of one layer path: its mutex is held for the whole load; after
  // the first caller the layer index is final (-1 for a failed load).
  struct LoadSlot {
    std::mutex mutex;
    uint8_t started = 0;
    int32_t layer_index = -1;
  };

  // Builds the tables (fixed ids for the well-known tokens) and empty lists;
  // default options until BrimUsdStage_apply_options.
  Stage();
  // Layers, then packages (crate layers read package memory), then the rest.
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Latched: after the first positive answer the callback is not called again.
  bool is_cancelled();
  static std::shared_ptr<LoadSlot> make_load_slot();

  // Layers published so far; entries below it are complete and never move.
  uint32_t layer_count() const { return layer_count_.load(std::memory_order_acquire); }
  brim::BrimUsdLayer* layer(uint32_t index) const { return index < layer_count() ? layers_[index] : nullptr; }
  // Appends a finished layer under the stage mutex (which the caller holds):
  // its index, or -1 when the list is full. The stage owns it on success.
  int32_t append_layer_locked(brim::BrimUsdLayer* layer);

  brim::BrimUsdStageOptions options{};
  std::vector<std::string> override_texts;
  std::vector<brim::BrimUsdVariantOverride> override_records;
  std::vector<std::string> search_paths;
  std::atomic<int> cancel_latch{0};
  std::unique_ptr<brim::BrimUsdTables> tables;
  // Whether the constructor could build the tables; a stage without them
  // is only fit to be closed.
  bool tables_ready = false;

  // Guards the layer list's growth, the packages and their map, and the layer cache.
  std::mutex mutex;
  std::vector<std::unique_ptr<brim::BrimUsdPackage>> packages;
  std::unordered_map<std::string, uint32_t> package_index;
  std::unordered_map<std::string, std::shared_ptr<LoadSlot>> layer_cache;

  std::string root_layer_path;

  std::mutex log_mutex;
  std::string error_text;
  std::string warning_text;

  std::mutex resolve_mutex;
  std::unordered_map<std::string, std::string> resolve_cache;
  // File-existence checks made by asset resolution, so a cache can be seen to work.
  std::atomic<uint64_t> resolve_file_checks{0};

  // The composed scene, written once by composition and read-only after.
  std::vector<brim::BrimUsdPrim> prims;
  std::vector<brim::BrimUsdNode> nodes;
  std::vector<brim::BrimUsdOpinion> prim_opinions;
  std::vector<brim::BrimUsdProperty> properties;
  std::vector<brim::BrimUsdOpinion> property_opinions;
  std::vector<uint32_t> api_schemas;
  std::vector<uint32_t> variant_selections;  // (set, selection) pairs
  std::vector<uint32_t> prim_types;          // type-name token per prim
  std::vector<brim::BrimUsdPrototype> prototypes;
  std::vector<brim::BrimUsdForeignRef> foreign_refs;
  std::vector<std::pair<uint32_t, uint32_t>> relocations;  // (source, target) of the root layer stack
  std::unordered_map<uint32_t, uint32_t> prim_by_path;
  uint32_t stage_tree_prim_count = 0;
  // Taken alone: for records composition tasks hand over (foreign
  // references), then for the interface caches below once the open returned.
  std::mutex cache_mutex;

  // The interface's caches, filled on first use and kept until teardown:
  // computed results by 64-bit key (blocks of the engine heap, each also in
  // owned_buffers), target lists by property * 2 + (1 for connections), and
  // resolved asset paths by (layer << 32) | authored token.
  std::unordered_map<uint64_t, void*> value_cache;
  std::vector<void*> owned_buffers;
  std::unordered_map<uint64_t, std::unique_ptr<std::vector<brim::BrimUsdTarget>>> target_lists;
  std::unordered_map<uint64_t, uint32_t> asset_path_cache;
  brim::BrimUsdStageMetadata metadata{};

  // Layer stacks: the map is guarded by the stage mutex; the stacks themselves
  // never change once registered, and their slots never move.
  uint32_t layer_stack_count() const { return layer_stack_count_.load(std::memory_order_acquire); }
  const brim::BrimUsdLayerStack* layer_stack(uint32_t index) const {
    return index < layer_stack_count() ? layer_stacks_[index].get() : nullptr;
  }
  // Under the stage mutex (held by the caller): the new stack's index, or -1
  // when the slots are full.
  int32_t append_layer_stack_locked(std::unique_ptr<brim::BrimUsdLayerStack> stack);
  std::unordered_map<uint32_t, uint32_t> layer_stack_index;  // root layer -> stack

 private:
  std::unique_ptr<brim::BrimUsdLayer*[]> layers_;
  std::atomic<uint32_t> layer_count_{0};
  // One stack per root layer at most, so the layer capacity bounds them.
  std::unique_ptr<std::unique_ptr<brim::BrimUsdLayerStack>[]> layer_stacks_;
  std::atomic<uint32_t> layer_stack_count_{0};
};

}  // namespace brimusd

namespace brim {

// Stores a copy of the options in a fresh stage: a record shorter than 80
// bytes keeps the defaults beyond its size; the overrides' texts and the
// search paths are copied; threading mode 1 sets the tables' serial switch
// and the tables' cancellation hook asks the stage.
int BrimUsdStage_apply_options(brimusd::Stage* stage, const BrimUsdStageOptions* options);

// The absolute, lexically normal form of a path with "/" separators: a
// relative text gets the working directory in front, "." and empty parts
// go, ".." drops the part before it; a drive prefix "C:" stays; "" is the
// working directory and a bare root is "/".
std::string BrimUsdPath_normalize(const char* text);

// Appends message and "\n" to the error (warning) text while that text is
// under 1 MiB; the message that crosses the cap still goes in whole.
void BrimUsdStage_add_error(brimusd::Stage* stage, const std::string& message);
void BrimUsdStage_add_warning(brimusd::Stage* stage, const std::string& message);
// Appends to the error text without the cap (package open errors).
void BrimUsdStage_add_error_uncapped(brimusd::Stage* stage, const std::string& text);

// Whether "BRIM_USD_PROFILE" switches the timing lines on: 1 to 7
// characters not starting with '0', read once per process.
bool BrimUsdProfile_enabled();
// One "[brimusd] label ms detail" line on standard error when switched on.
void BrimUsdProfile_log(const char* label, double start_ms, const char* detail);
double BrimUsdProfile_now_ms();

}  // namespace brim
