// Listed jobs serve loops started from inside a loop body, or while the
// broadcast slot is taken by another thread. The issuer works on its job and
// waits for it; idle workers may join, each helping with one listed job at a
// time.
#include "runtime/parallel/parallel_internal.h"

namespace brim {

namespace {

bool DescendsFrom(const ParallelListedJob* node, const ParallelListedJob* ancestor) {
  for (const ParallelListedJob* p = node->parent; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

bool InChain(const ParallelFrame* frame, const ParallelListedJob* node) {
  for (; frame; frame = frame->prev)
    if (frame->node == node) return true;
  return false;
}

}  // namespace

void Parallel_close_listing(ThreadPool* pool, ParallelListedJob* node) {
  OsMutex_lock(&pool->listed_lock);
  if (node->open.load(std::memory_order_relaxed)) {
    node->open.store(0, std::memory_order_relaxed);
    pool->open_listed.fetch_sub(1);
  }
  OsMutex_unlock(&pool->listed_lock);
}

int32_t Parallel_help_job(ThreadPool* pool, int32_t worker_index) {
  if (!pool || worker_index < 0 || worker_index >= pool->workers.load(std::memory_order_relaxed)) return 0;
  if (pool->open_listed.load() == 0) return 0;
  ParallelThreadState& t = t_parallel;
  // A thread already inside a listed job only joins jobs nested in it:
  // wandering off to unrelated work could keep its own job's issuer waiting.
  const ParallelListedJob* mine = t.running ? t.running->node : nullptr;
  ParallelListedJob* chosen = nullptr;
  OsMutex_lock(&pool->listed_lock);
  for (ParallelListedJob* n = pool->listed; n; n = n->next) {
    if (mine && !DescendsFrom(n, mine)) continue;
    if (!n->open.load(std::memory_order_relaxed) || InChain(t.running, n)) continue;
    if (n->job->claimed.load(std::memory_order_relaxed) >= n->job->chunks) continue;
    if (n->active.load(std::memory_order_relaxed) >= n->helper_limit) continue;
    n->active.fetch_add(1);
    chosen = n;
    break;
  }
  OsMutex_unlock(&pool->listed_lock);
  if (!chosen) return 0;
  ParallelFrame frame{chosen, t.running};
  t.running = &frame;
  ++t.depth;
  Parallel_job_run_chunks(chosen->job, static_cast<uint32_t>(worker_index));
  --t.depth;
  t.running = frame.prev;
  // The node lives on its issuer's stack: not touched after this.
  chosen->active.fetch_sub(1);
  return 1;
}

void Parallel_run_listed(ThreadPool* pool, ParallelListedJob* node) {
  ParallelThreadState& t = t_parallel;
  ParallelJob* job = node->job;
  const int32_t workers = pool->workers.load(std::memory_order_relaxed);
  node->parent = t.running ? t.running->node : nullptr;
  node->open.store(1, std::memory_order_relaxed);
  node->active.store(0, std::memory_order_relaxed);

  OsMutex_lock(&pool->listed_lock);
  node->next = pool->listed;
  pool->listed = node;
  pool->open_listed.fetch_add(1);
  pool->listed_changes.fetch_add(1);
  OsMutex_unlock(&pool->listed_lock);
  Parallel_wake_workers(pool, workers, node->helper_limit);

  // The frame stays while waiting, so only work nested in this job is helped.
  ParallelFrame frame{node, t.running};
  t.running = &frame;
  ++t.depth;
  Parallel_job_run_chunks(job, static_cast<uint32_t>(t.worker_index >= 0 ? t.worker_index : workers));
  while (job->finished.load(std::memory_order_acquire) < job->chunks) {
    if (Parallel_help_job(pool, t.worker_index)) continue;
    bool done = false;
    for (int i = 0; i < kParallelPollRounds && !done; ++i) {
      done = job->finished.load(std::memory_order_acquire) >= job->chunks;
      if (!done) Os_cpu_pause();
    }
    if (!done) Os_yield();
  }
  --t.depth;
  t.running = frame.prev;

  OsMutex_lock(&pool->listed_lock);
  if (node->open.load(std::memory_order_relaxed)) {
    node->open.store(0, std::memory_order_relaxed);
    pool->open_listed.fetch_sub(1);
  }
  for (ParallelListedJob** link = &pool->listed; *link; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      break;
    }
  }
  pool->listed_changes.fetch_add(1);
  OsMutex_unlock(&pool->listed_lock);
  Parallel_wait_until([&] { return node->active.load() == 0; });
}

void Parallel_run_nested(ThreadPool* pool, int32_t mode, const ParallelPlan& plan, uint64_t begin, uint64_t end,
                         ParallelBody body, void* ctx) {
  const ParallelThreadState& t = t_parallel;
  const int32_t workers = pool->workers.load(std::memory_order_relaxed);
  ParallelJob job;
  job.begin = begin;
  job.end = end;
  job.grain = plan.grain;
  job.chunks = plan.chunks;
  job.batch_cap = Parallel_listed_batch_cap(mode, plan.grain, plan.chunks, workers);
  job.participants = workers + 1;
  job.issuer_index = static_cast<uint32_t>(t.worker_index >= 0 ? t.worker_index : workers);
  job.body = body;
  job.ctx = ctx;
  job.pool = pool;
  job.lanes = nullptr;
  job.cancel = t.cancel;
  job.refusals = Heap_refusal_sink();
  job.claimed.store(0, std::memory_order_relaxed);
  job.finished.store(0, std::memory_order_relaxed);

  ParallelListedJob node;
  node.next = nullptr;
  node.parent = nullptr;
  node.kind = kParallelListedLoop;
  node.helper_limit = Parallel_listed_helper_limit(plan.participants, workers);
  node.job = &job;
  job.listing = &node;
  Parallel_run_listed(pool, &node);
}

}  // namespace brim
