// The process-wide pool: lazy creation, the worker threads' main loop and
// how idle workers poll, spin and sleep.
#include <new>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel_internal.h"

namespace brim {

constinit thread_local ParallelThreadState t_parallel{0, -1, nullptr, nullptr};

namespace {

OsOnce g_create_once;
OsMutex g_create_lock;
std::atomic<ThreadPool*> g_pool{nullptr};

void InitCreateLock(void*) { new (&g_create_lock) OsMutex(); }

ThreadPool* CreatePool() {
  // The heap gives 16-byte alignment; the pool's lines want 64.
  void* raw = Heap_calloc(1, sizeof(ThreadPool) + kParallelLine);
  if (!raw) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kParallelLine - 1) & ~uintptr_t{kParallelLine - 1};
  ThreadPool* pool = new (reinterpret_cast<void*>(aligned)) ThreadPool();

  const uint32_t processors = Os_active_processor_count();
  const int32_t workers = processors > 1 ? static_cast<int32_t>(processors - 1) : 0;
  pool->spin_limit = Os_perf_frequency() / kParallelSpinDivisor;
  pool->steal_worth = Os_perf_frequency() / 1000000;
  if (workers > 0) {
    void* slots = Os_aligned_alloc(kParallelLine, sizeof(ParallelWaitSlot) * static_cast<size_t>(workers));
    if (slots) {
      pool->slots = static_cast<ParallelWaitSlot*>(slots);
      for (int32_t i = 0; i < workers; ++i) new (&pool->slots[i]) ParallelWaitSlot();
    }
    void* lanes = Os_aligned_alloc(kParallelLine, sizeof(ParallelLane) * (static_cast<size_t>(workers) + 1));
    if (lanes) {
      pool->lanes = static_cast<ParallelLane*>(lanes);
      for (int32_t i = 0; i <= workers; ++i) new (&pool->lanes[i]) ParallelLane();
    }
    const char* spin = Os_getenv("BRIM_PARALLEL_SPIN");
    pool->spin_enabled = !(spin && spin[0] == '0');
  }

  // Workers read the count only to bound their own index, so the attempted
  // count may show until the started count replaces it.
  pool->workers.store(workers, std::memory_order_relaxed);
  int32_t started = 0;
  for (int32_t i = 0; i < workers; ++i)
    if (Os_thread_start(Parallel_worker_main, pool, kParallelWorkerStackBytes)) ++started;
  pool->workers.store(started, std::memory_order_relaxed);

  OsMutex_lock(&pool->startup_lock);
  while (pool->started.load(std::memory_order_acquire) < started) OsCondVar_wait(&pool->startup_cv, &pool->startup_lock);
  OsMutex_unlock(&pool->startup_lock);
  return pool;
}

// Serves the broadcast job of generation `gen` when this worker may join it.
void ServeBroadcast(ThreadPool* pool, int32_t index, uint64_t gen) {
  if (!pool->job_open.load() || index >= pool->helper_limit.load(std::memory_order_relaxed)) return;
  std::atomic<uint32_t>* inside = pool->slots ? &pool->slots[index].inside : nullptr;
  if (inside)
    inside->store(1);
  else
    pool->active_helpers.fetch_add(1);
  // Re-test after announcing: the issuer clears the open flag before it
  // waits for helpers, so either it sees this helper or this helper sees
  // the job closed. The limit is read again because the open flag seen may
  // already be the next job's.
  if (pool->job_open.load() && pool->generation.load() == gen &&
      index < pool->helper_limit.load(std::memory_order_relaxed)) {
    ParallelJobFn fn = pool->job_fn.load(std::memory_order_relaxed);
    void* job = pool->job_ctx.load(std::memory_order_relaxed);
    ++t_parallel.depth;
    fn(job, static_cast<uint32_t>(index));
    --t_parallel.depth;
  }
  bool last;
  if (inside) {
    inside->store(0);
    last = true;  // the issuer tests every flag again when woken
  } else {
    last = pool->active_helpers.fetch_sub(1) == 1;
  }
  if (last && pool->issuer_waiting.load()) {
    OsMutex_lock(&pool->wake_lock);
    OsCondVar_notify_all(&pool->wake_cv);
    OsMutex_unlock(&pool->wake_lock);
  }
}

// Waits until there is a new broadcast generation, a recall or the listed
// jobs have changed since the worker looked. It polls first, spins when it has just
// been working, and only then sleeps.
void WorkerWait(ThreadPool* pool, int32_t index, uint64_t seen_gen, uint64_t seen_recalls, uint64_t seen_changes,
                bool worked) {
  auto changed = [&] {
    return pool->generation.load() != seen_gen || pool->recalls.load() != seen_recalls ||
           pool->listed_changes.load() != seen_changes;
  };
  const uint64_t start = Os_perf_counter();
  if (pool->broadcasts.load(std::memory_order_relaxed) > 0) {
    for (int i = 0; i < kParallelPollRounds; ++i) {
      if (changed()) return;
      Os_cpu_pause();
    }
  }
  if (pool->slots) {
    const uint64_t gap = pool->last_gap.load(std::memory_order_relaxed);
    if (worked && pool->spin_enabled && gap > 0 && gap < pool->spin_limit) {
      // Back-to-back loops: stay awake for twice the last gap, and never for
      // less than the spin limit. The gap runs from one loop's end to the
      // next one's start, so loops issued in a row have gaps of well under
      // a microsecond: twice that alone would put the workers to sleep
      // between them, and every loop would pay a wake-up per helper.
      const uint64_t until = start + (2 * gap > pool->spin_limit ? 2 * gap : pool->spin_limit);
      for (int round = 1; Os_perf_counter() < until; ++round) {
        for (int i = 0; i < kParallelSpinPauses; ++i) {
          if (changed()) return;
          Os_cpu_pause();
        }
        if (round % kParallelSpinYieldEvery == 0) Os_yield();
      }
    }
    // Counted before the slot is set, so a waker that reads no sleepers
    // knows this worker will still see its change when it re-tests.
    std::atomic<uint32_t>* slot = &pool->slots[index].sleeping;
    pool->sleeping.fetch_add(1);
    slot->exchange(1);
    if (changed()) {
      slot->store(0);
      pool->sleeping.fetch_sub(1);
      return;
    }
    Heap_idle();
    while (slot->load() == 1) Os_wait_on_address(slot, 1);
    Heap_resume();
    pool->sleeping.fetch_sub(1);
    return;
  }
  pool->sleeping.fetch_add(1);
  OsMutex_lock(&pool->wake_lock);
  if (!changed()) {
    Heap_idle();
    while (!changed()) OsCondVar_wait(&pool->wake_cv, &pool->wake_lock);
    Heap_resume();
  }
  OsMutex_unlock(&pool->wake_lock);
  pool->sleeping.fetch_sub(1);
}

}  // namespace

ThreadPool* Parallel_pool_get() {
  ThreadPool* pool = g_pool.load(std::memory_order_acquire);
  if (pool) return pool;
  OsOnce_run(&g_create_once, InitCreateLock, nullptr);
  OsMutex_lock(&g_create_lock);
  pool = g_pool.load(std::memory_order_acquire);
  if (!pool) {
    pool = CreatePool();
    if (pool) g_pool.store(pool, std::memory_order_release);
  }
  OsMutex_unlock(&g_create_lock);
  return pool;
}

uint32_t Parallel_thread_count() {
  ThreadPool* pool = Parallel_pool_get();
  return pool ? static_cast<uint32_t>(pool->workers.load(std::memory_order_relaxed)) + 1 : 1;
}

int32_t Parallel_worker_index() { return t_parallel.worker_index; }

void Parallel_wake_workers(ThreadPool* pool, int32_t slot_count, int32_t max_wakes) {
  if (pool->sleeping.load() == 0) return;
  if (pool->slots) {
    int32_t woken = 0;
    for (int32_t i = 0; i < slot_count && woken < max_wakes; ++i) {
      std::atomic<uint32_t>* slot = &pool->slots[i].sleeping;
      if (slot->load() == 1 && slot->exchange(0) == 1) {
        Os_wake_one(slot);
        ++woken;
      }
    }
    return;
  }
  OsMutex_lock(&pool->wake_lock);
  OsCondVar_notify_all(&pool->wake_cv);
  OsMutex_unlock(&pool->wake_lock);
}

void Parallel_recall_helpers(ThreadPool* pool) {
  pool->recalls.fetch_add(1);
  const int32_t limit = pool->helper_limit.load(std::memory_order_relaxed);
  Parallel_wake_workers(pool, limit, limit);
}

void Parallel_wake_helpers(ThreadPool* pool, int32_t waker, int32_t limit) {
  if (pool->sleeping.load() == 0) return;
  if (!pool->slots) {
    if (waker < 0) Parallel_wake_workers(pool, limit, limit);
    return;
  }
  // The issuer wakes two; every helper that has seen the job then wakes any
  // sleeper below the limit, starting after its own slot so that helpers
  // spread over different slots. The exchange wakes each sleeper once.
  const int32_t most = waker < 0 ? 2 : limit;
  for (int32_t k = 0, woken = 0; k < limit && woken < most; ++k) {
    const int32_t i = (waker + 1 + k) % limit;
    std::atomic<uint32_t>* slot = &pool->slots[i].sleeping;
    if (slot->load() == 1 && slot->exchange(0) == 1) {
      Os_wake_one(slot);
      ++woken;
    }
  }
}

void Parallel_worker_main(void* arg) {
  ThreadPool* pool = static_cast<ThreadPool*>(arg);
  const int32_t index = pool->started.fetch_add(1);
  t_parallel.worker_index = index;
  OsMutex_lock(&pool->startup_lock);
  OsCondVar_notify_all(&pool->startup_cv);
  OsMutex_unlock(&pool->startup_lock);

  // No broadcast precedes the pool's publication, so any other generation
  // is a job this worker has not seen, even if it was published before this
  // thread got here.
  uint64_t seen_gen = 0, seen_recalls = 0;
  bool worked = false;
  for (;;) {
    // Taken before trying to help: a job listed after this point changes
    // the count and ends the wait; one listed before it was seen by the
    // help attempt, and a listed job that could not be helped then (full,
    // or all chunks claimed) cannot become helpable later.
    const uint64_t changes = pool->listed_changes.load();
    if (Parallel_help_job(pool, index)) {
      worked = true;
      continue;
    }
    const uint64_t gen = pool->generation.load();
    if (gen != seen_gen) {
      seen_gen = gen;
      // Before serving: a lane listed as heavy after this worker left the
      // job must still bring it back.
      seen_recalls = pool->recalls.load();
      // Pass the wake-up on first; the limit read may already be a later
      // job's, which only means waking workers that job wants.
      const int32_t limit = pool->helper_limit.load(std::memory_order_relaxed);
      if (index < limit) Parallel_wake_helpers(pool, index, limit);
      ServeBroadcast(pool, index, gen);
      // A worker the latest loop asked for stays awake for the next one,
      // even when it came too late to run a chunk of this one.
      if (index < pool->last_helpers.load(std::memory_order_relaxed)) worked = true;
      continue;
    }
    const uint64_t recalls = pool->recalls.load();
    if (recalls != seen_recalls) {
      seen_recalls = recalls;
      ServeBroadcast(pool, index, gen);
      worked = true;
      continue;
    }
    WorkerWait(pool, index, seen_gen, seen_recalls, changes, worked);
    worked = false;
  }
}

}  // namespace brim
