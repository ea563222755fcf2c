// Loops and tasks: run inline, as the pool's broadcast job, or listed; and
// the broadcast dispatch itself.
#include "runtime/parallel/parallel_internal.h"

namespace brim {

namespace {

std::atomic<int32_t> g_serial{0};

}  // namespace

int32_t Parallel_set_serial(int32_t flag) { return g_serial.exchange(flag ? 1 : 0); }

int32_t Parallel_is_serial() { return g_serial.load(std::memory_order_relaxed); }

void Parallel_run_inline(uint64_t begin, uint64_t end, ParallelBody body, void* ctx) {
  ++t_parallel.depth;
  body(ctx, 0, begin, end);
  --t_parallel.depth;
}

void Parallel_broadcast_job(void* p, uint32_t index) {
  ParallelJob* job = static_cast<ParallelJob*>(p);
  if (index == job->issuer_index) index = static_cast<uint32_t>(job->participants - 1);
  Parallel_job_run_chunks(job, index);
}

void Parallel_broadcast_lanes(ThreadPool* pool, ParallelJob* job) {
  const uint64_t p = static_cast<uint64_t>(job->participants);
  job->lanes = p <= 64 * kParallelLaneWords ? pool->lanes : nullptr;
  if (!job->lanes) return;
  // Lane i holds `base` chunks, one more for the first `extra` lanes.
  const uint64_t base = job->chunks / p, extra = job->chunks % p;
  uint64_t first = 0;
  for (uint64_t i = 0; i < p; ++i) {
    job->lanes[i].next.store(first, std::memory_order_relaxed);
    first += base + (i < extra);
    job->lanes[i].end = first;
    job->lanes[i].pace.store(0, std::memory_order_relaxed);
    job->lanes[i].owner_in.store(0, std::memory_order_relaxed);
  }
  // Left alone when clear, so that the line stays shared in every cache.
  for (uint32_t w = 0; w < kParallelLaneWords; ++w)
    if (job->heavy_lanes[w].load(std::memory_order_relaxed)) job->heavy_lanes[w].store(0, std::memory_order_relaxed);
}

void Parallel_pool_dispatch(ThreadPool* pool, ParallelJobFn fn, void* job, int32_t helpers,
                            const std::atomic<uint64_t>* finished, uint64_t chunks) {
  const uint64_t now = Os_perf_counter();
  const int32_t workers = pool->workers.load(std::memory_order_relaxed);
  const int32_t limit = helpers < 0 ? 0 : (helpers > workers ? workers : helpers);
  pool->last_gap.store(pool->last_end ? now - pool->last_end : 0, std::memory_order_relaxed);

  pool->job_ctx.store(job, std::memory_order_relaxed);
  pool->job_fn.store(fn, std::memory_order_relaxed);
  pool->helper_limit.store(limit, std::memory_order_relaxed);
  pool->last_helpers.store(limit, std::memory_order_relaxed);
  pool->job_open.store(1);
  pool->broadcasts.fetch_add(1);
  pool->generation.fetch_add(1);
  Parallel_wake_helpers(pool, -1, limit);

  fn(job, static_cast<uint32_t>(workers));
  // A lane whose owner is asleep or descheduled would hold the loop up:
  // every so often the issuer takes whatever is left in any lane.
  ParallelJob* range = static_cast<ParallelJob*>(job);
  uint32_t polls = 0;
  Parallel_wait_until([&] {
    if (finished->load(std::memory_order_acquire) >= chunks) return true;
    if (range->lanes && ++polls % kParallelRescuePolls == 0) Parallel_job_rescue(range, static_cast<uint32_t>(workers));
    return finished->load(std::memory_order_acquire) >= chunks;
  });

  // Close, then wait for every helper to leave: the job record is reused by
  // the next broadcast and the loop's context dies when this call returns.
  // Only workers below the limit ever run the job.
  pool->job_open.store(0);
  auto gone = [&] {
    if (!pool->slots) return pool->active_helpers.load() == 0;
    for (int32_t i = 0; i < limit; ++i)
      if (pool->slots[i].inside.load() != 0) return false;
    return true;
  };
  bool left = false;
  for (int i = 0; i < kParallelPollRounds && !left; ++i) {
    left = gone();
    if (!left) Os_cpu_pause();
  }
  if (!left) {
    pool->issuer_waiting.store(1);
    OsMutex_lock(&pool->wake_lock);
    while (!gone()) OsCondVar_wait(&pool->wake_cv, &pool->wake_lock);
    OsMutex_unlock(&pool->wake_lock);
    pool->issuer_waiting.store(0);
  }

  pool->job_fn.store(nullptr, std::memory_order_relaxed);
  pool->job_ctx.store(nullptr, std::memory_order_relaxed);
  pool->helper_limit.store(0, std::memory_order_relaxed);
  pool->last_end = Os_perf_counter();
}

void Parallel_run(int32_t mode, uint64_t begin, uint64_t end, uint64_t grain, ParallelBody body, void* ctx) {
  if (begin >= end || !body) return;
  const uint64_t count = end - begin;
  int32_t workers = 0;
  ThreadPool* pool = Parallel_pool_for(count, &workers);
  const ParallelPlan plan = Parallel_plan(mode, count, grain, workers);
  if (plan.run_inline) {
    Parallel_run_inline(begin, end, body, ctx);
    return;
  }
  ParallelThreadState& t = t_parallel;
  if (t.depth > 0 || !OsMutex_try_lock(&pool->dispatch_lock)) {
    Parallel_run_nested(pool, mode, plan, begin, end, body, ctx);
    return;
  }
  ParallelJob& job = pool->loop_job;
  job.begin = begin;
  job.end = end;
  job.grain = plan.grain;
  job.chunks = plan.chunks;
  job.batch_cap = Parallel_broadcast_batch_cap(plan.grain, plan.chunks, plan.participants);
  job.participants = plan.participants;
  job.issuer_index = static_cast<uint32_t>(workers);
  job.body = body;
  job.ctx = ctx;
  job.pool = pool;
  job.listing = nullptr;
  job.cancel = t.cancel;
  job.refusals = Heap_refusal_sink();
  job.claimed.store(0, std::memory_order_relaxed);
  job.finished.store(0, std::memory_order_relaxed);
  Parallel_broadcast_lanes(pool, &job);
  ++t.depth;
  Parallel_pool_dispatch(pool, Parallel_broadcast_job, &job, plan.participants - 1, &job.finished, plan.chunks);
  --t.depth;
  OsMutex_unlock(&pool->dispatch_lock);
}

void Parallel_for(uint64_t begin, uint64_t end, uint64_t grain, ParallelBody body, void* ctx) {
  Parallel_run(kParallelModeLoop, begin, end, grain, body, ctx);
}

void Parallel_tasks(uint64_t n, ParallelBody fn, void* ctx) { Parallel_run(kParallelModeTasks, 0, n, 1, fn, ctx); }

}  // namespace brim
