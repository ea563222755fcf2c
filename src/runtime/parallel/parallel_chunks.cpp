// Chunk claiming, shared by broadcast and listed jobs, and the cooperative
// cancellation it hands from the issuing thread to every participant.
#include <algorithm>

#include "runtime/parallel/parallel_internal.h"

namespace brim {

namespace {

// Runs chunks [first, stop) of `job` as participant `index`.
void RunChunks(const ParallelJob* job, uint32_t index, uint64_t first, uint64_t stop) {
  for (uint64_t k = first; k < stop; ++k) {
    const uint64_t lo = job->begin + k * job->grain;
    const uint64_t hi = lo + std::min(job->grain, job->end - lo);
    job->body(job->ctx, index, lo, hi);
  }
}

// Between batches a pool worker lets nested loops progress. What it has run
// so far is counted first: the job's issuer may be waiting for exactly that.
void HelpBetweenBatches(ThreadPool* pool, ParallelJob* job, uint64_t* ran) {
  const ParallelThreadState& t = t_parallel;
  if (t.worker_index < 0 || pool->open_listed.load(std::memory_order_relaxed) == 0) return;
  if (*ran) job->finished.fetch_add(*ran, std::memory_order_release);
  *ran = 0;
  Parallel_help_job(pool, t.worker_index);
}

// One shared counter: any thread may join at any time (listed jobs).
uint64_t RunShared(ParallelJob* job, uint32_t index) {
  const uint64_t chunks = job->chunks;
  const uint64_t spread = 2 * static_cast<uint64_t>(std::max(job->participants, 1));
  uint64_t ran = 0;
  for (;;) {
    const uint64_t seen = job->claimed.load(std::memory_order_relaxed);
    if (seen >= chunks) break;
    // Batches halve as the remaining work shrinks, so the tail is shared.
    const uint64_t n = std::min(std::max<uint64_t>((chunks - seen) / spread, 1), job->batch_cap);
    const uint64_t first = job->claimed.fetch_add(n, std::memory_order_relaxed);
    if (first >= chunks) break;
    const uint64_t stop = chunks - first > n ? first + n : chunks;
    if (stop == chunks && job->listing) Parallel_close_listing(job->pool, job->listing);
    RunChunks(job, index, first, stop);
    ran += stop - first;
    HelpBetweenBatches(job->pool, job, &ran);
  }
  return ran;
}

// Drains `lane`. The owner takes small batches from the front of its own
// line; the tail stays for others when the owner is slow.
void RunLane(ParallelJob* job, ParallelLane* lane, uint32_t index, uint64_t* ran) {
  const uint64_t end = lane->end;
  for (;;) {
    const uint64_t seen = lane->next.load(std::memory_order_relaxed);
    if (seen >= end) return;
    const uint64_t n = std::min(std::max<uint64_t>((end - seen) / 2, 1), job->batch_cap);
    const uint64_t first = lane->next.fetch_add(n, std::memory_order_relaxed);
    if (first >= end) return;
    const uint64_t stop = end - first > n ? first + n : end;
    RunChunks(job, index, first, stop);
    *ran += stop - first;
    HelpBetweenBatches(job->pool, job, ran);
  }
}

// A broadcast participant: its own lane first, then every other lane in
// turn, each drained before the next. Lanes never refill, so one round
// leaves none with work.
uint64_t RunLanes(ParallelJob* job, uint32_t index) {
  // `claimed` is not a counter here: it reaches `chunks` once some
  // participant has found every lane empty, so that helpers arriving after
  // that leave without reading every lane's line.
  if (job->claimed.load(std::memory_order_relaxed) >= job->chunks) return 0;
  const uint32_t p = static_cast<uint32_t>(job->participants);
  const uint32_t own = index < p ? index : p - 1;
  uint64_t ran = 0;
  for (uint32_t i = 0; i < p; ++i) RunLane(job, &job->lanes[(own + i) % p], index, &ran);
  if (job->claimed.load(std::memory_order_relaxed) < job->chunks)
    job->claimed.store(job->chunks, std::memory_order_relaxed);
  return ran;
}

}  // namespace

void Parallel_job_run_chunks(ParallelJob* job, uint32_t index) {
  ParallelThreadState& t = t_parallel;
  const std::atomic<uint32_t>* saved_cancel = t.cancel;
  t.cancel = job->cancel;
  const uint64_t ran = job->lanes ? RunLanes(job, index) : RunShared(job, index);
  if (ran) job->finished.fetch_add(ran, std::memory_order_release);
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
