// The load entries: parse, run the deferred array work (on the caller's
// pool when one is given, else here), build the scene; every failure
// becomes the error record's description.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/fbx/fbx_kit_internal.h"

namespace brim {

// Every task of the load so far; a batch is appended only while no task runs.
struct FbxKitPoolContext {
  std::vector<fbxkit::Task> tasks;
};

// The index counts from the start of the load, not of the batch, because run_batch offsets its
// ranges by the tasks already stored. An index past the list is ignored.
void FbxKit_thread_pool_run_task(FbxKitPoolContext* context, uint32_t index) {
  if (context && index < context->tasks.size()) fbxkit::RunTask(context->tasks[index]);
}

namespace fbxkit {

[[noreturn]] void Fail(uint32_t code, std::string text) { throw KitError{code, std::move(text)}; }

constexpr uint64_t kReportBytes = uint64_t{1} << 20;

// A cancel leaves through Fail with code 3 and ends in Load's catch. Calls before next_report are
// dropped: after a report at 0, the next one passes at 1048576.
void LoadState::report(uint64_t at) {
  if (!opts || !opts->progress_fn || at < next_report) return;
  next_report = at + kReportBytes;
  const FbxKitProgress progress{at, total};
  if (opts->progress_fn(opts->progress_user, &progress) == kFbxKitProgressCancel) Fail(3, "cancelled");
}

namespace {

void SetError(FbxKitError* error, uint32_t code, const std::string& text) {
  if (!error) return;
  error->code = code;
  // Passing the text through "%s" keeps percent signs in it from being read as formats; snprintf
  // cuts it to the array and terminates it.
  std::snprintf(error->description, sizeof(error->description), "%s", text.c_str());
}

// Calls the pool's free callback once init has been called, however the
// load ends.
struct PoolGuard {
  const FbxKitThreadPool* pool = nullptr;
  ~PoolGuard() {
    if (pool && pool->free_fn) pool->free_fn(pool->user);
  }
};

}  // namespace

void RunTask(const Task& t) {
  if (t.array) RunArrayTask(t.array);
  else t.fn(t.body, t.lo, t.hi);
}

void Runner::run_batch(std::vector<Task> batch) {
  if (batch.empty()) return;
  if (!pooled_ || batch.size() == 1) {
    for (const Task& t : batch) RunTask(t);
    return;
  }
  const uint32_t first = uint32_t(context_->tasks.size());
  context_->tasks.insert(context_->tasks.end(), batch.begin(), batch.end());
  const uint32_t n = uint32_t(batch.size());
  const uint32_t groups = std::min<uint32_t>(kMaxGroups, n);
  for (uint32_t g = 0; g < groups; ++g) {
    // Cuts n tasks into contiguous ranges whose sizes differ by at most one: 10 tasks in 4 groups
    // start at 0, 2, 5 and 7. The 64-bit product keeps n * g from overflowing.
    const uint32_t begin = uint32_t(uint64_t(n) * g / groups), end = uint32_t(uint64_t(n) * (g + 1) / groups);
    opts_.thread_pool.run_fn(opts_.thread_pool.user, g, first + begin, end - begin);
  }
  // Every group must finish before the return: chunks lets tasks point at its caller's functor,
  // and the next insert may move the task list in memory.
  for (uint32_t g = 0; g < groups; ++g) opts_.thread_pool.wait_fn(opts_.thread_pool.user, g);
}

namespace {

FbxKitScene* Load(const uint8_t* data, uint64_t size, const FbxKitLoadOpts* given, FbxKitError* error) {
  static const FbxKitLoadOpts kDefaults{};
  const FbxKitLoadOpts& opts = given ? *given : kDefaults;
  if (error) {
    error->code = 0;
    error->description[0] = '\0';
  }
  FbxKitPoolContext context;
  PoolGuard guard;
  try {
    LoadState state;
    state.opts = &opts;
    state.total = size;
    state.report(0);
    const FbxKitThreadPool& pool = opts.thread_pool;
    bool pooled = false;
    if (pool.init_fn && pool.run_fn && pool.wait_fn) {
      // Set before init_fn runs, so free_fn is called even when init_fn returns false. The guard
      // is declared after the context and so is destroyed first, while the context still exists.
      guard.pool = &pool;
      pooled = pool.init_fn(pool.user, &context);
    }
    Document doc;
    if (!data && size) Fail(1, "null data");
    if (data && LooksBinary(data, size)) ParseBinary(data, size, &doc, &state);
    else ParseAscii(data ? data : reinterpret_cast<const uint8_t*>(""), size, &doc, &state);
    Runner runner(opts, &context, pooled);
    std::vector<Array*> pending;
    for (auto& a : doc.arrays) {
      if (a->pending) pending.push_back(a.get());
    }
    // Largest first, so that the last task to start is a short one.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Array* a, const Array* b) { return a->src_size > b->src_size; });
    std::vector<Task> batch(pending.size());
    for (size_t k = 0; k < pending.size(); ++k) batch[k].array = pending[k];
    runner.run_batch(std::move(batch));
    // Checked in document order once the whole batch is done, so the failure reported does not
    // depend on which task finished first.
    for (auto& a : doc.arrays) {
      if (a->failed) Fail(a->failure == "out of memory" ? 4 : 2, a->failure);
    }
    // Without the reset the closing report could be dropped: for a 300 KB file the report at 0
    // already moved next_report to 1 MiB.
    state.next_report = 0;
    state.report(size);
    return BuildScene(doc, opts, &runner);
  } catch (const KitError& e) {
    SetError(error, e.code, e.text);
  } catch (const std::bad_alloc&) {
    SetError(error, 4, "out of memory");
  } catch (const std::length_error&) {
    SetError(error, 4, "out of memory");
  }
  return nullptr;
}

}  // namespace
}  // namespace fbxkit

FbxKitScene* FbxKit_load_memory(const void* data, size_t size, const FbxKitLoadOpts* opts, FbxKitError* error) {
  return fbxkit::Load(static_cast<const uint8_t*>(data), size, opts, error);
}

FbxKitScene* FbxKit_load_file(const char* path, const FbxKitLoadOpts* opts, FbxKitError* error) {
  auto fail = [&](const char* text) -> FbxKitScene* {
    if (error) {
      error->code = 1;
      std::snprintf(error->description, sizeof(error->description), "%s", text);
    }
    return nullptr;
  };
  if (!path) return fail("null path");
  std::FILE* f = opts && opts->open_file_fn ? opts->open_file_fn(opts->open_file_user, path) : std::fopen(path, "rb");
  if (!f) return fail("cannot open file");
  std::vector<uint8_t> bytes;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
#if defined(_WIN32)
  const long long end = ok ? static_cast<long long>(_ftelli64(f)) : -1;
#else
  const long long end = ok ? static_cast<long long>(ftello(f)) : -1;
#endif
  ok = ok && end >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  try {
    // Caught here rather than in Load, so that the file is closed before returning.
    if (ok) bytes.resize(size_t(end));
  } catch (const std::exception&) {
    std::fclose(f);
    return fail("out of memory");
  }
  if (ok && end > 0) ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  if (!ok) return fail("cannot read file");
  // The bytes can go when this returns, since BuildScene copies names and mesh streams into the
  // scene's own storage.
  return FbxKit_load_memory(bytes.data(), bytes.size(), opts, error);
}

void FbxKit_free_scene(FbxKitScene* scene) {
  if (scene) fbxkit::FreeScene(scene);
}

}  // namespace brim
