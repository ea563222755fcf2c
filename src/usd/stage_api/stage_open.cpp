/*
 * Opens a stage from a path, fills its metadata and tears it down again. An open loads the root
 * layer, and BrimUsdStage_finish_open then prefetches, composes, decodes arrays if asked and reads
 * the metadata. Once a stage exists, success and failure both leave through hand_out, after which
 * this code no longer touches it. Failure text is kept per thread as well as in the stage. Closing
 * frees the stage in place or passes it to a background release, depending on its options and
 * mapped size.
 */
#include <atomic>
#include <cstdio>
#include <string>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "usd/compose/compose.h"
#include "usd/crate_values/crate_values.h"
#include "usd/open/open.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

enum : uint32_t {
  kFieldDefaultPrim = 15,
  kFieldUpAxis = 16,
  kFieldMetersPerUnit = 17,
  kFieldKilogramsPerUnit = 18,
  kFieldTimeCodesPerSecond = 34,
  kFieldFramesPerSecond = 35,
  kFieldStartTimeCode = 36,
  kFieldEndTimeCode = 37,
};

// 33,554,432 bytes. The test in BrimUsdStage_close is strictly greater, so a stage mapping exactly
// this much is freed in place.
constexpr uint64_t kAsyncCloseBytes = uint64_t(32) << 20;
constexpr uint64_t kEagerGrain = 256;

struct OpenError {
  std::string text;
};

// One string per thread, so opens running on different threads do not overwrite each other's
// message.
std::string& open_error() { return OsThreadObject<OpenError>::get()->text; }

// With a null out_stage the stage is closed here and may be gone on return. Callers therefore copy
// its error text first and do not use the stage afterwards.
void hand_out(brimusd::Stage* stage, brimusd::Stage** out_stage) {
  if (out_stage) *out_stage = stage;
  else BrimUsdStage_close(stage);
}

// Decodes every deferred crate array of fields [lo, hi) into the layer's cache.
void decode_fields(BrimUsdLayer* layer, uint64_t lo, uint64_t hi) {
  // Scratch for the out-parameter: its contents are not used, and the next read may overwrite
  // them.
  BrimUsdArrayView view;
  for (uint64_t i = lo; i < hi; ++i) {
    const BrimUsdFieldValue& v = layer->fields[i].value;
    if (v.kind == kBrimUsdValueCrateArray) {
      (void)BrimUsdLayer_read_crate_array(layer, &v, &view);
    } else if (v.kind == kBrimUsdValueTimeSamples && v.payload.pointer) {
      // Samples sit in a separate array of v.count entries, and each may itself be a deferred
      // array, so one field with 3 samples can need 3 decodes.
      const BrimUsdTimeSample* s = static_cast<const BrimUsdTimeSample*>(v.payload.pointer);
      for (uint32_t k = 0; k < v.count; ++k) {
        if (s[k].value.kind == kBrimUsdValueCrateArray) (void)BrimUsdLayer_read_crate_array(layer, &s[k].value, &view);
      }
    }
  }
}

void decode_eager_arrays(brimusd::Stage* stage) {
  const uint32_t n = stage->layer_count();
  for (uint32_t i = 0; i < n; ++i) {
    BrimUsdLayer* layer = stage->layer(i);
    const uint64_t count = layer->fields.size();
    // A layer of 256 fields is decoded on this thread; one of 257 goes to Parallel_for unless the
    // stage is serial. Layers are taken one after another, and only the fields within a layer are
    // split.
    if (stage->tables->serial || count <= kEagerGrain) {
      decode_fields(layer, 0, count);
      continue;
    }
    Parallel_for(0, count, kEagerGrain, [layer](uint32_t, uint64_t lo, uint64_t hi) { decode_fields(layer, lo, hi); });
  }
}

bool read_number(const BrimUsdLayer* layer, uint32_t field, double* out) {
  return BrimUsdFieldValue_as_double(BrimUsdLayer_find_field(layer, layer->pseudo_root, field), out);
}

// Adds up only layers and packages that are mapped and hold data, so contents kept in ordinary
// memory do not push a stage toward the background close.
uint64_t mapped_bytes(brimusd::Stage* stage) {
  uint64_t sum = 0;
  const uint32_t n = stage->layer_count();
  for (uint32_t i = 0; i < n; ++i) {
    const BrimUsdLayer* layer = stage->layer(i);
    if (layer->mapping.mapped && layer->mapping.data) sum += layer->mapping.size;
  }
  for (const auto& package : stage->packages) {
    if (package->map.mapped && package->map.data) sum += package->map.size;
  }
  return sum;
}

void destroy(brimusd::Stage* stage) { delete stage; }

}  // namespace

int BrimUsdStage_open(const char* path, const BrimUsdStageOptions* options, brimusd::Stage** out_stage) {
  if (out_stage) *out_stage = nullptr;
  if (!path || !*path) {
    open_error() = "empty path";
    return 0;
  }
  auto* stage = new brimusd::Stage();
  if (!stage->tables_ready) {
    // Without its well-known tokens a layer would read under other names
    // (the units among them).
    open_error() = "out of memory";
    BrimUsdStage_add_error(stage, open_error());
    hand_out(stage, out_stage);
    return 0;
  }
  BrimUsdStage_apply_options(stage, options);
  stage->root_layer_path = BrimUsdPath_normalize(path);
  const double start = BrimUsdProfile_now_ms();
  const int32_t root = BrimUsdLayer_open(stage, stage->root_layer_path, stage->tables->serial);
  BrimUsdProfile_log("root layer", start, nullptr);
  // Only index 0 counts as success, because the prefetch and the metadata both take layer 0 as the
  // root.
  if (root == 0) return BrimUsdStage_finish_open(stage, out_stage);
  // Set before hand_out, which may free the stage and its text.
  open_error() = !stage->error_text.empty() ? stage->error_text : "cannot open " + stage->root_layer_path;
  BrimUsdStage_read_metadata(stage);
  hand_out(stage, out_stage);
  return 0;
}

int BrimUsdStage_finish_open(brimusd::Stage* stage, brimusd::Stage** out_stage) {
  int result = 0;
  // Without layers result stays 0, so the open ends as a failure, though the metadata is still
  // filled and the stage handed out.
  if (stage->layer_count() > 0) {
    double start = BrimUsdProfile_now_ms();
    BrimUsdStage_prefetch_layers(stage, 0);
    BrimUsdProfile_log("prefetch layers", start, nullptr);
    start = BrimUsdProfile_now_ms();
    result = BrimUsdCompose_run(stage) ? 1 : 0;
    char note[48];
    std::snprintf(note, sizeof note, "prims=%zu", stage->prims.size());
    BrimUsdProfile_log("compose", start, note);
    if (result && (stage->options.flags & kBrimUsdStageEagerArrays)) {
      start = BrimUsdProfile_now_ms();
      decode_eager_arrays(stage);
      BrimUsdProfile_log("eager arrays", start, nullptr);
    }
  }
  // Has to follow composition, since the prim, prototype and layer counts are taken from the stage
  // as it stands now. It also runs after a failure, for callers who keep the stage.
  BrimUsdStage_read_metadata(stage);
  if (!result) {
    open_error() = !stage->error_text.empty() ? stage->error_text : "failed to open stage";
    // Cancellation replaces whatever text the stage gathered, so a caller can tell it from other
    // failures.
    if (stage->is_cancelled()) open_error() = "cancelled";
  }
  hand_out(stage, out_stage);
  return result;
}

void BrimUsdStage_read_metadata(brimusd::Stage* stage) {
  BrimUsdStageMetadata& m = stage->metadata;
  m = BrimUsdStageMetadata{};
  // Defaults go in before the reads, which count on a failed read leaving its target as it was.
  m.meters_per_unit = 0.01;
  m.kilograms_per_unit = 1.0;
  m.time_codes_per_second = 24.0;
  m.frames_per_second = 24.0;
  if (stage->layer_count() > 0) {
    const BrimUsdLayer* root = stage->layer(0);
    m.meters_per_unit_authored = read_number(root, kFieldMetersPerUnit, &m.meters_per_unit) ? 1 : 0;
    read_number(root, kFieldKilogramsPerUnit, &m.kilograms_per_unit);
    // Time codes follow the frame rate only when that is authored: frames 30 alone gives 30 for
    // both, frames 30 with time codes 48 keeps both, and neither gives 24 for both.
    const bool fps = read_number(root, kFieldFramesPerSecond, &m.frames_per_second);
    if (!read_number(root, kFieldTimeCodesPerSecond, &m.time_codes_per_second) && fps)
      m.time_codes_per_second = m.frames_per_second;
    read_number(root, kFieldStartTimeCode, &m.start_time_code);
    read_number(root, kFieldEndTimeCode, &m.end_time_code);
    BrimUsdFieldValue_as_token(BrimUsdLayer_find_field(root, root->pseudo_root, kFieldUpAxis), &m.up_axis);
    BrimUsdFieldValue_as_token(BrimUsdLayer_find_field(root, root->pseudo_root, kFieldDefaultPrim), &m.default_prim);
  }
  m.prim_count = uint32_t(stage->prims.size());
  m.stage_tree_prim_count = stage->stage_tree_prim_count;
  m.prototype_count = uint32_t(stage->prototypes.size());
  m.layer_count = stage->layer_count();
  m.root_layer_path = stage->root_layer_path.c_str();
}

void BrimUsdStage_metadata(const brimusd::Stage* stage, BrimUsdStageMetadata* out) {
  if (stage && out) *out = stage->metadata;
}

const char* BrimUsdStage_error(const brimusd::Stage* stage) { return stage ? stage->error_text.c_str() : ""; }

// Points into this thread's string, so the next failed open on the thread can invalidate it; copy
// the text to keep it.
const char* BrimUsdStage_last_error() { return open_error().c_str(); }

void BrimUsdStage_close_thread(void* stage) { destroy(static_cast<brimusd::Stage*>(stage)); }

void BrimUsdStage_close(brimusd::Stage* stage) {
  if (!stage) return;
  const double start = BrimUsdProfile_now_ms();
  // Counted with the engine's other background releases, which process exit
  // and library unload wait for.
  if (!(stage->options.flags & kBrimUsdStageNoAsyncClose) && mapped_bytes(stage) > kAsyncCloseBytes &&
      Os_background_release_start(&BrimUsdStage_close_thread, stage)) {
    // The release now owns the stage and may already have freed it, so nothing here may read it
    // any more.
    BrimUsdProfile_log("close (async)", start, nullptr);
    return;
  }
  // Reached when the stage is small, when its options forbid a background close, or when the
  // release could not be started; in that last case ownership has stayed here.
  destroy(stage);
  BrimUsdProfile_log("close", start, nullptr);
}

uint32_t BrimUsdStage_background_closes() { return Os_background_releases(); }

void BrimUsdStage_wait_background_closes() { Os_wait_background_releases(); }

}  // namespace brim
