// Text jobs: formatters printed in parallel into buffers sized up front,
// joined into the output in list order.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "geometry/io_error/io_error.h"
#include "io/export/output/output.h"
#include "io/import/import.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Text parts are queued as jobs, either finished text or a formatter with a byte capacity, and
// ObjectsIOJobList_run turns the queue into output segments. Formatters run across the pool, each
// into its own heap buffer of exactly its capacity, while results are stored by list index, so the
// output follows the order of adding whatever finishes first. The buffers pass to the output only
// when every allocation succeeded; otherwise they are freed and the list keeps its jobs.
void ObjectsIOJobList_add(ObjectsIOJobList* list, uint64_t capacity, ObjectsIOFormatter formatter) {
  if (capacity == 0) return;
  ObjectsIOWriteJob job;
  job.capacity = capacity;
  job.formatter = std::move(formatter);
  job.is_text = 0;
  job.cost = capacity;
  list->jobs.push_back(std::move(job));
}

void ObjectsIOJobList_add_text(ObjectsIOJobList* list, std::string text) {
  if (text.empty()) return;
  if (!list->jobs.empty()) {
    ObjectsIOWriteJob& last = list->jobs.back();
    // The size is tested before appending, so a merged text may pass the limit: 4000 bytes plus
    // 10000 gives one job of 14000, and the next text then starts a new job.
    if (last.is_text && last.text.size() < kObjectsIOTextMerge) {
      last.text += text;
      return;
    }
  }
  ObjectsIOWriteJob job;
  job.capacity = 0;
  job.text = std::move(text);
  job.is_text = 1;
  job.cost = 0;
  list->jobs.push_back(std::move(job));
}

void ObjectsIOJobList_free(ObjectsIOJobList* list) { list->jobs.clear(); }

bool ObjectsIOJobList_run(ObjectsIOJobList* list, ObjectsIOOutput* output) {
  const size_t n = list->jobs.size();
  std::vector<char*> buffers(n, nullptr);
  std::vector<uint64_t> lengths(n, 0);
  std::vector<uint32_t> order;
  for (size_t i = 0; i < n; ++i) {
    if (!list->jobs[i].is_text) order.push_back(static_cast<uint32_t>(i));
  }
  // Starting the large jobs first keeps one of them from beginning last and holding up the end of
  // the pass. Only the running order changes, as order holds list indices.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return list->jobs[a].cost > list->jobs[b].cost; });
  const bool profile = ObjectsIO_write_profile_enabled() != 0;
  const double start = profile ? ObjectsIO_now_ms() : 0.0;
  std::atomic<uint64_t> alloc_us{0}, format_us{0};
  std::atomic<int> failed{0};
  // Workers need no lock: each k belongs to one range, and its job touches only buffers[i] and
  // lengths[i].
  auto task = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint32_t i = order[k];
      ObjectsIOWriteJob& job = list->jobs[i];
      const double t0 = profile ? ObjectsIO_now_ms() : 0.0;
      char* buffer = static_cast<char*>(Heap_alloc(job.capacity));
      if (!buffer) {
        // This ends the current range only; other ranges go on, and the flag is read once the
        // parallel call is over.
        failed.store(1, std::memory_order_relaxed);
        return;
      }
      buffers[i] = buffer;
      const double t1 = profile ? ObjectsIO_now_ms() : 0.0;
      lengths[i] = job.formatter(buffer);
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(BRIM_SANITIZE)
      // A formatter that outran its capacity has already written past the
      // buffer; stop where the fault is visible.
      if (lengths[i] > job.capacity) {
        std::fprintf(stderr, "ObjectsIOJobList_run: job %u wrote %llu of %llu bytes\n", i,
                     static_cast<unsigned long long>(lengths[i]), static_cast<unsigned long long>(job.capacity));
        std::abort();
      }
#endif
      if (profile) {
        const double t2 = ObjectsIO_now_ms();
        // Summed over all workers in whole microseconds, so these times can exceed the elapsed
        // time printed beside them.
        alloc_us.fetch_add(static_cast<uint64_t>((t1 - t0) * 1000.0), std::memory_order_relaxed);
        format_us.fetch_add(static_cast<uint64_t>((t2 - t1) * 1000.0), std::memory_order_relaxed);
      }
    }
  };
  using Task = decltype(task);
  Parallel_for_each(
      0, order.size(),
      [](void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) { (*static_cast<Task*>(ctx))(worker, lo, hi); },
      &task);
  if (profile) {
    char detail[160];
    std::snprintf(detail, sizeof(detail), "%zu jobs, cpu alloc %.0f ms fmt %.0f ms", order.size(),
                  static_cast<double>(alloc_us.load()) / 1000.0, static_cast<double>(format_us.load()) / 1000.0);
    ObjectsIO_write_profile_line("text format", ObjectsIO_now_ms() - start, detail);
  }
  if (failed.load()) {
    ObjectsIO_set_error("ObjectsIO_write: allocation failed");
    for (char* b : buffers) Heap_free(b);
    return false;
  }
  // From here the output owns the buffers, and a formatter that printed nothing has its buffer
  // freed by ObjectsIOOutput_add_buffer.
  for (size_t i = 0; i < n; ++i) {
    ObjectsIOWriteJob& job = list->jobs[i];
    if (job.is_text) {
      ObjectsIOOutput_add_text(output, std::move(job.text));
    } else {
      ObjectsIOOutput_add_buffer(output, buffers[i], lengths[i]);
    }
  }
  list->jobs.clear();
  return true;
}

}  // namespace brim
