// Chunk claiming, shared by broadcast and listed jobs, and the cooperative
// cancellation it hands from the issuing thread to every participant.
#include <algorithm>

#include "runtime/parallel/parallel_internal.h"

namespace brim {

void Parallel_job_run_chunks(ParallelJob* job, uint32_t index) {
  ParallelThreadState& t = t_parallel;
  const std::atomic<uint32_t>* saved_cancel = t.cancel;
  t.cancel = job->cancel;

  ThreadPool* pool = job->pool;
  const uint64_t chunks = job->chunks;
  const uint64_t spread = 2 * static_cast<uint64_t>(std::max(job->participants, 1));
  for (;;) {
    const uint64_t seen = job->claimed.load(std::memory_order_relaxed);
    if (seen >= chunks) break;
    // Batches halve as the remaining work shrinks, so the tail is shared.
    const uint64_t n = std::min(std::max<uint64_t>((chunks - seen) / spread, 1), job->batch_cap);
    const uint64_t first = job->claimed.fetch_add(n, std::memory_order_relaxed);
    if (first >= chunks) break;
    const uint64_t stop = chunks - first > n ? first + n : chunks;
    if (stop == chunks && job->listing) Parallel_close_listing(pool, job->listing);
    for (uint64_t k = first; k < stop; ++k) {
      const uint64_t lo = job->begin + k * job->grain;
      const uint64_t hi = lo + std::min(job->grain, job->end - lo);
      job->body(job->ctx, index, lo, hi);
    }
    job->finished.fetch_add(stop - first, std::memory_order_release);
    // Between batches a pool worker lets nested loops progress.
    if (t.worker_index >= 0 && pool->open_listed.load(std::memory_order_relaxed) > 0)
      Parallel_help_job(pool, t.worker_index);
  }
  t.cancel = saved_cancel;
}

int32_t Parallel_is_cancelled() {
  const std::atomic<uint32_t>* flag = t_parallel.cancel;
  return flag && flag->load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

const std::atomic<uint32_t>* Parallel_set_cancel_flag(const std::atomic<uint32_t>* flag) {
  const std::atomic<uint32_t>* prev = t_parallel.cancel;
  t_parallel.cancel = flag;
  return prev;
}

}  // namespace brim
