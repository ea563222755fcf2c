/*
 * Carries a stage from construction through its options to teardown, along with its logs, cancel
 * check and path normalization. The constructor builds the tables and default options;
 * BrimUsdStage_apply_options then copies what the caller passed into storage the stage owns and
 * connects the tables to its cancel check. Layers and layer stacks are appended under the stage
 * mutex, while readers without it rely on counts that are raised only after a slot is filled. The
 * destructor releases everything in order of dependence.
 */
#include "usd/stage/stage.h"

#include <cstring>
#include <string_view>

#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// The tables' cancellation hook: the stage answers through its own latch.
int stage_cancel_hook(void* user) { return static_cast<brimusd::Stage*>(user)->is_cancelled() ? 1 : 0; }

void append_capped(std::mutex* mutex, std::string* text, const std::string& message) {
  // Several threads may log at once, so the size test and the append share one lock.
  std::lock_guard<std::mutex> lock(*mutex);
  if (text->size() >= kBrimUsdLogCap) return;
  text->append(message).push_back('\n');
}

}  // namespace

void BrimUsdStageOptions_init(BrimUsdStageOptions* options) {
  if (!options) return;
  *options = BrimUsdStageOptions{};
  options->size = sizeof(BrimUsdStageOptions);
  options->load_payloads = 1;
  options->reserved_setting_a = 15;
  options->reserved_setting_d = 1;
}

int BrimUsdStage_apply_options(brimusd::Stage* stage, const BrimUsdStageOptions* options) {
  BrimUsdStageOptions_init(&stage->options);
  if (options) {
    // A size of 0 or one beyond this record counts as the full 80 bytes. With size 40 the copy
    // ends after cancel_callback, and user_data and all later fields keep their defaults.
    size_t n = options->size;
    if (n == 0 || n >= sizeof(BrimUsdStageOptions)) n = sizeof(BrimUsdStageOptions);
    std::memcpy(&stage->options, options, n);
    stage->options.size = sizeof(BrimUsdStageOptions);
  }
  BrimUsdStageOptions& o = stage->options;
  stage->override_texts.clear();
  stage->override_records.clear();
  for (uint32_t i = 0; o.overrides && i < o.override_count; ++i) {
    const BrimUsdVariantOverride& v = o.overrides[i];
    // Three texts per override, with null turned into "", so override i begins at index 3 * i.
    for (const char* t : {v.prim_path, v.variant_set, v.selection}) stage->override_texts.emplace_back(t ? t : "");
  }
  // Runs only once all texts are stored: a growing vector moves its strings, and pointers taken
  // earlier could dangle. For the same reason override_texts must not change while the records are
  // in use.
  for (size_t i = 0; i + 2 < stage->override_texts.size(); i += 3) {
    stage->override_records.push_back({stage->override_texts[i].c_str(), stage->override_texts[i + 1].c_str(),
                                       stage->override_texts[i + 2].c_str()});
  }
  o.overrides = stage->override_records.empty() ? nullptr : stage->override_records.data();
  stage->search_paths.clear();
  for (uint32_t j = 0; o.search_paths && j < o.search_path_count; ++j) {
    // Made absolute now, so a later change of the working directory does not affect the search.
    if (o.search_paths[j]) stage->search_paths.push_back(BrimUsdPath_normalize(o.search_paths[j]));
  }
  // The caller's array may be gone after this call; stage->search_paths holds the copies.
  o.search_paths = nullptr;
  stage->tables->serial = o.threading_mode == kBrimUsdThreadingSerial ? 1 : 0;
  // The tables keep pointers into the stage, so the stage must stay at its address while they are
  // used.
  stage->tables->cancel_latch = &stage->cancel_latch;
  stage->tables->cancel_callback = &stage_cancel_hook;
  stage->tables->cancel_user = stage;
  return 1;
}

std::string BrimUsdPath_normalize(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  const bool absolute = (!s.empty() && s[0] == '/') || (s.size() > 1 && s[1] == ':');
  if (!absolute) {
    char cwd[4096];
    if (BrimPath_current_directory(cwd, sizeof cwd)) {
      std::string base = cwd;
      for (char& c : base) {
        if (c == '\\') c = '/';
      }
      s = base + "/" + s;
    }
  }
  std::string out;
  size_t at = 0;
  if (s.size() > 1 && s[1] == ':') {
    out = s.substr(0, 2);
    at = 2;
  }
  std::vector<size_t> starts;  // where each collected part begins in out
  while (at <= s.size()) {
    size_t end = s.find('/', at);
    if (end == std::string::npos) end = s.size();
    const std::string_view part(s.data() + at, end - at);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // For "/a/b/../c" the starts are 0 and 2; ".." cuts the text back to "/a" and the result is
      // "/a/c". At the root there is nothing to cut, so ".." is dropped.
      if (!starts.empty()) {
        out.resize(starts.back());
        starts.pop_back();
      }
    } else {
      starts.push_back(out.size());
      out.push_back('/');
      out.append(part);
    }
    at = end + 1;
  }
  if (out.empty()) return "/";
  return out;
}

void BrimUsdStage_add_error(brimusd::Stage* stage, const std::string& message) {
  append_capped(&stage->log_mutex, &stage->error_text, message);
}

void BrimUsdStage_add_warning(brimusd::Stage* stage, const std::string& message) {
  append_capped(&stage->log_mutex, &stage->warning_text, message);
}

// No newline is added, so the text must bring its own, as the package error lines do.
void BrimUsdStage_add_error_uncapped(brimusd::Stage* stage, const std::string& text) {
  std::lock_guard<std::mutex> lock(stage->log_mutex);
  stage->error_text.append(text);
}

}  // namespace brim

namespace brimusd {

// Both arrays get their full capacity at once, so slots never move. The layer pointers start out
// uninitialized: only those below the layer count may be read.
Stage::Stage() : tables(std::make_unique<brim::BrimUsdTables>()), layers_(new brim::BrimUsdLayer*[brim::kBrimUsdMaxLayers]),
      layer_stacks_(new std::unique_ptr<brim::BrimUsdLayerStack>[brim::kBrimUsdMaxLayers]) {
  const int tokens = brim::BrimUsdTokens_init(&tables->tokens);
  const int paths = brim::BrimUsdPaths_init(&tables->paths);
  tables_ready = tokens && paths;
  brim::BrimUsdStageOptions_init(&options);
}

Stage::~Stage() {
  double start = brim::BrimUsdProfile_now_ms();
  const uint32_t n = layer_count();
  for (uint32_t i = 0; i < n; ++i) {
    // The stage owns each appended layer, both its contents and the object itself.
    brim::BrimUsdLayer_close(layers_[i]);
    delete layers_[i];
  }
  layer_count_.store(0, std::memory_order_release);
  brim::BrimUsdProfile_log("close: layers", start, nullptr);
  start = brim::BrimUsdProfile_now_ms();
  // The package type has no destructor that frees its buffers or mapping, so each one must be
  // closed explicitly.
  for (auto& package : packages) brim::BrimUsdPackage_close(package.get());
  packages.clear();
  brim::BrimUsdProfile_log("close: packages", start, nullptr);
  // Blocks in value_cache are also listed here; they are freed through this list only, and the map
  // is merely cleared.
  for (void* block : owned_buffers) brim::Heap_free(block);
  owned_buffers.clear();
  value_cache.clear();
  target_lists.clear();
  asset_path_cache.clear();
  resolve_cache.clear();
  layer_cache.clear();
  package_index.clear();
  brim::BrimUsdPaths_free(&tables->paths);
  brim::BrimUsdTokens_free(&tables->tokens);
}

// Takes no lock, so threads asking at the same moment may each call the callback before the latch
// is set.
bool Stage::is_cancelled() {
  if (cancel_latch.load(std::memory_order_relaxed)) return true;
  if (!options.cancel_callback) return false;
  if (options.cancel_callback(options.user_data) == 0) return false;
  cancel_latch.exchange(1);
  return true;
}

int32_t Stage::append_layer_stack_locked(std::unique_ptr<brim::BrimUsdLayerStack> stack) {
  // Relaxed is enough because writers hold the stage mutex, so no other append can run meanwhile.
  const uint32_t n = layer_stack_count_.load(std::memory_order_relaxed);
  if (n >= brim::kBrimUsdMaxLayers) return -1;
  layer_stacks_[n] = std::move(stack);
  // The release store pairs with the acquire load in layer_stack_count(): a reader that sees the
  // new count also sees the filled slot.
  layer_stack_count_.store(n + 1, std::memory_order_release);
  return int32_t(n);
}

std::shared_ptr<Stage::LoadSlot> Stage::make_load_slot() { return std::make_shared<LoadSlot>(); }

int32_t Stage::append_layer_locked(brim::BrimUsdLayer* layer) {
  const uint32_t n = layer_count_.load(std::memory_order_relaxed);
  // When the list is full the layer still belongs to the caller.
  if (n >= brim::kBrimUsdMaxLayers) return -1;
  // Set before the count is raised, so readers never see a published layer without its index.
  layer->index = int32_t(n);
  layers_[n] = layer;
  layer_count_.store(n + 1, std::memory_order_release);
  return int32_t(n);
}

}  // namespace brimusd
