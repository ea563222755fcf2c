// Chunk claiming, shared by broadcast and listed jobs, and the cooperative
// cancellation and the refusal watch it hands from the issuing thread to
// every participant.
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

// Claims and runs up to `n` chunks from the front of `lane`; 0 once it is
// empty.
uint64_t TakeFromLane(ParallelJob* job, ParallelLane* lane, uint32_t index, uint64_t n) {
  const uint64_t end = lane->end;
  const uint64_t first = lane->next.fetch_add(n, std::memory_order_relaxed);
  if (first >= end) return 0;
  const uint64_t stop = end - first > n ? first + n : end;
  RunChunks(job, index, first, stop);
  return stop - first;
}

// Lists `lane` as worth taking from at `pace` ticks per chunk and calls
// back helpers that have already left.
void ListHeavy(ParallelJob* job, uint32_t lane, uint64_t pace) {
  job->lanes[lane].pace.store(pace, std::memory_order_relaxed);
  job->heavy_lanes[lane / 64].fetch_or(uint64_t{1} << (lane % 64), std::memory_order_release);
  Parallel_recall_helpers(job->pool);
}

struct OwnLaneRun {
  uint64_t pace;   // ticks per chunk of the first batch, 0 when none ran
  uint64_t ticks;  // the whole lane
};

// The owner drains its lane in small batches from the front, so that a
// slow owner leaves a tail to others. When the first batch shows the rest
// to be worth sharing, the lane is listed as heavy.
OwnLaneRun RunOwnLane(ParallelJob* job, uint32_t own, uint32_t index, uint64_t* ran) {
  ParallelLane* lane = &job->lanes[own];
  const uint64_t end = lane->end;
  lane->owner_in.store(1, std::memory_order_relaxed);
  const uint64_t start = Os_perf_counter();
  uint64_t pace = 0;
  for (;;) {
    const uint64_t seen = lane->next.load(std::memory_order_relaxed);
    if (seen >= end) break;
    const uint64_t n = std::min(std::max<uint64_t>((end - seen) / 2, 1), job->batch_cap);
    const uint64_t got = TakeFromLane(job, lane, index, n);
    if (!got) break;
    *ran += got;
    if (!pace) {
      pace = std::max<uint64_t>((Os_perf_counter() - start) / got, 1);
      const uint64_t left = end - std::min(lane->next.load(std::memory_order_relaxed), end);
      if ((left + 1) / 2 * pace >= job->pool->steal_worth) ListHeavy(job, own, pace);
    }
    HelpBetweenBatches(job->pool, job, ran);
  }
  return OwnLaneRun{pace, pace ? Os_perf_counter() - start : 0};
}

// Takes halves of another participant's lane while half of what is left
// would take `worth` ticks at `pace`; its owner drains the rest.
void HelpLane(ParallelJob* job, ParallelLane* lane, uint32_t index, uint64_t pace, uint64_t* ran) {
  const uint64_t end = lane->end, worth = job->pool->steal_worth;
  for (;;) {
    const uint64_t seen = lane->next.load(std::memory_order_relaxed);
    if (seen >= end || (end - seen + 1) / 2 * pace < worth) break;
    const uint64_t got = TakeFromLane(job, lane, index, std::max<uint64_t>((end - seen) / 2, 1));
    if (!got) break;
    *ran += got;
    HelpBetweenBatches(job->pool, job, ran);
  }
}

// One pass over the other lanes, taking halves of whatever is left.
void SweepLanes(ParallelJob* job, uint32_t own, uint32_t index, uint64_t* ran) {
  const uint32_t p = static_cast<uint32_t>(job->participants);
  for (uint32_t k = 1; k < p; ++k)
    HelpLane(job, &job->lanes[own + k < p ? own + k : own + k - p], index, job->pool->steal_worth, ran);
}

// The issuer, done with its own lane, takes whole lanes whose owners have
// not come yet, for as long as one steal may take. Helpers wake and arrive
// a few cache-line transfers after the issuer starts: for short lanes that
// is longer than running them.
void TakeAbsentLanes(ParallelJob* job, uint32_t index, uint64_t* ran) {
  const uint32_t p = static_cast<uint32_t>(job->participants);
  const uint64_t stop = Os_perf_counter() + job->pool->steal_worth;
  for (uint32_t v = 0; v + 1 < p; ++v) {
    ParallelLane* lane = &job->lanes[v];
    if (lane->owner_in.load(std::memory_order_relaxed)) continue;
    const uint64_t seen = lane->next.load(std::memory_order_relaxed);
    if (seen < lane->end) *ran += TakeFromLane(job, lane, index, lane->end - seen);
    if (Os_perf_counter() >= stop) break;
  }
}

// A broadcast participant: its own lane, then help. Reading another lane
// costs a cache-line transfer and taking from it another, more than short
// chunks are worth: after a quick lane a participant takes only from lanes
// their owners listed as heavy (and the issuer from lanes whose owners
// have not come); after a long one it sweeps every lane. Every lane is
// drained by its owner, or by the issuer's rescue when the owner is late
// (Parallel_job_rescue), so leaving early loses no chunk.
uint64_t RunLanes(ParallelJob* job, uint32_t index) {
  const uint32_t p = static_cast<uint32_t>(job->participants);
  const uint32_t own = index < p ? index : p - 1;
  uint64_t ran = 0;
  const OwnLaneRun mine = RunOwnLane(job, own, index, &ran);
  if (mine.ticks >= 2 * job->pool->steal_worth) {
    SweepLanes(job, own, index, &ran);
    return ran;
  }
  if (own == p - 1 && ran) TakeAbsentLanes(job, index, &ran);
  for (uint32_t k = 1; k < p; ++k) {
    const uint32_t v = own + k < p ? own + k : own + k - p;
    const uint64_t word = job->heavy_lanes[v / 64].load(std::memory_order_acquire);
    if (!word) {
      // No heavy lane in this word: go on from the next word, or from lane
      // 0 when this word holds the last lane.
      k += std::min(63 - v % 64, p - 1 - v);
      continue;
    }
    if (!((word >> (v % 64)) & 1)) continue;
    ParallelLane* lane = &job->lanes[v];
    HelpLane(job, lane, index, std::max(mine.pace, lane->pace.load(std::memory_order_relaxed)), &ran);
  }
  return ran;
}

}  // namespace

void Parallel_job_run_chunks(ParallelJob* job, uint32_t index) {
  ParallelThreadState& t = t_parallel;
  const std::atomic<uint32_t>* saved_cancel = t.cancel;
  t.cancel = job->cancel;
  std::atomic<uint64_t>* saved_refusals = Heap_set_refusal_sink(job->refusals);
  const uint64_t ran = job->lanes ? RunLanes(job, index) : RunShared(job, index);
  Heap_set_refusal_sink(saved_refusals);
  if (ran) job->finished.fetch_add(ran, std::memory_order_release);
  t.cancel = saved_cancel;
}

void Parallel_job_rescue(ParallelJob* job, uint32_t index) {
  if (index == job->issuer_index) index = static_cast<uint32_t>(job->participants - 1);
  const uint32_t p = static_cast<uint32_t>(job->participants);
  // Every lane with chunks left becomes fair game for every helper, and
  // those that already left are called back.
  bool listed = false;
  for (uint32_t v = 0; v < p; ++v) {
    ParallelLane* lane = &job->lanes[v];
    if (lane->next.load(std::memory_order_relaxed) >= lane->end) continue;
    lane->pace.store(job->pool->steal_worth, std::memory_order_relaxed);
    job->heavy_lanes[v / 64].fetch_or(uint64_t{1} << (v % 64), std::memory_order_release);
    listed = true;
  }
  if (!listed) return;
  Parallel_recall_helpers(job->pool);
  ParallelThreadState& t = t_parallel;
  const std::atomic<uint32_t>* saved_cancel = t.cancel;
  t.cancel = job->cancel;
  std::atomic<uint64_t>* saved_refusals = Heap_set_refusal_sink(job->refusals);
  uint64_t ran = 0;
  SweepLanes(job, p - 1, index, &ran);
  HelpLane(job, &job->lanes[p - 1], index, job->pool->steal_worth, &ran);
  Heap_set_refusal_sink(saved_refusals);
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
