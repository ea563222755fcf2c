// The pool's records and internal functions, for the pool's own files and
// its tests; everyone else includes parallel.h.
//
// Every loop takes one of three roads. It runs as one call on its thread; or
// it is the broadcast job, the single slot a thread outside the pool fills
// at depth 0 while holding the dispatch lock; or it is a listed job, a node
// living on the issuer's stack that idle workers can join while the issuer
// works on it and waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

constexpr uint64_t kParallelDefaultGrain = 8192;
constexpr uint64_t kParallelLoopInlineCap = 16384;    // loops below min(4 x grain, this) run inline
constexpr uint64_t kParallelReduceInlineCap = 4096;   // the same for reductions
constexpr uint64_t kParallelChunksPerThread = 8;      // when a grain above 256 is raised
constexpr uint64_t kParallelRaiseGrainAbove = 256;
constexpr int kParallelPollRounds = 256;               // pauses before yielding or sleeping
constexpr uint32_t kParallelRescuePolls = 128;         // issuer polls between takeovers of lanes left behind
constexpr int kParallelSpinPauses = 64;                // pauses per spin round
constexpr int kParallelSpinYieldEvery = 16;            // spin rounds between yields
constexpr uint64_t kParallelSpinDivisor = 5000;        // spin limit = frequency / 5000 (0.2 ms)
constexpr size_t kParallelMemcpySerialBelow = 4194304;
constexpr size_t kParallelMemcpyChunk = 1048576;
constexpr size_t kParallelLine = 64;
// Workers' stacks, the same on every build: deep recursions (a shader node
// tree translated on a worker) must not depend on the system's default.
constexpr uint64_t kParallelWorkerStackBytes = uint64_t{8} << 20;
constexpr uint32_t kParallelLaneWords = 4;  // lanes serve broadcast jobs of up to 256 participants
constexpr size_t kParallelReduceArea = 4096;

enum ParallelMode : int32_t {
  kParallelModeLoop = 0,
  kParallelModeTasks = 1,
  kParallelModeReduce = 2,
};

// --------------------------------------------------------------- planning

// How a loop of `count` elements runs with `workers` pool workers.
// run_inline = 1: one call over the whole range. Otherwise `chunks` chunks
// of `grain` elements shared by up to `participants` threads.
struct ParallelPlan {
  int32_t run_inline;
  int32_t participants;
  uint64_t grain;
  uint64_t chunks;
};

// Pure planning (no pool, no serial switch): grain 0 means 8192 for loops
// and reductions; tasks always use grain 1.
ParallelPlan Parallel_plan(int32_t mode, uint64_t count, uint64_t grain, int32_t workers);

// The most chunks one claim takes in a broadcast job with p participants.
uint64_t Parallel_broadcast_batch_cap(uint64_t grain, uint64_t chunks, int32_t participants);
// The same for a listed job, which every worker may join.
uint64_t Parallel_listed_batch_cap(int32_t mode, uint64_t grain, uint64_t chunks, int32_t workers);
// How many workers may join a listed job planned for p participants.
int32_t Parallel_listed_helper_limit(int32_t participants, int32_t workers);

// ---------------------------------------------------------------- records

struct ParallelListedJob;

// A broadcast participant's own run of chunks, [next, end), alone on its
// line. Its owner drains it; others take from it only when its owner lists
// it as heavy, or, for the issuer, when its owner is slow to come.
// `next` may run past `end`: a claim that starts at or past `end` is empty.
struct alignas(kParallelLine) ParallelLane {
  std::atomic<uint64_t> next;
  uint64_t end;
  std::atomic<uint64_t> pace;       // ticks per chunk, set when the owner lists the lane as heavy
  std::atomic<uint32_t> owner_in;   // the owner has come
};
static_assert(sizeof(ParallelLane) == kParallelLine);

// One loop. The pool holds the broadcast one; a listed one lives on its
// issuing thread's stack.
struct ParallelJob {
  uint64_t begin;
  uint64_t end;
  uint64_t grain;
  uint64_t chunks;
  uint64_t batch_cap;
  int32_t participants;
  uint32_t issuer_index;  // the index the issuing thread's call carries
  ParallelBody body;
  void* ctx;
  ThreadPool* pool;
  ParallelListedJob* listing;  // null for the broadcast job
  ParallelLane* lanes;         // one per participant, or null: all claim from `claimed`
  const std::atomic<uint32_t>* cancel;
  std::atomic<uint64_t>* refusals;  // the issuer's refusal watch (heap.h), or null
  // The claim counter of a job without lanes.
  alignas(kParallelLine) std::atomic<uint64_t> claimed;
  // With lanes, bit i is set once lane i's owner found the rest of its lane
  // worth sharing; the others read this instead of every lane's line.
  std::atomic<uint64_t> heavy_lanes[kParallelLaneWords];
  // Each participant adds the chunks it ran once, when it leaves the job or
  // before it turns to a listed job, not once per batch.
  alignas(kParallelLine) std::atomic<uint64_t> finished;
};

// A reduction: its range is claimed like a loop whose body accumulates the
// chunk into the participant's own slot of `partials`.
struct ParallelReduceJob {
  ParallelJob range;
  uint64_t partial_size;
  uint64_t partial_stride;
  ParallelReduceOps ops;
  void* ctx;
  unsigned char* partials;
};

enum : int32_t {
  kParallelListedLoop = 1,
  kParallelListedReduce = 2,
};

// A listed job. Nodes are linked under the pool's listed-jobs lock; `open`
// is 1 while chunks remain unclaimed.
struct ParallelListedJob {
  ParallelListedJob* next;
  ParallelListedJob* parent;  // the listed job its issuer was running, or null
  int32_t kind;
  int32_t helper_limit;
  std::atomic<uint32_t> open;
  std::atomic<int32_t> active;
  ParallelJob* job;  // beside the node on the issuing thread's stack
};

// The chain of listed jobs a thread is running, innermost first.
struct ParallelFrame {
  ParallelListedJob* node;
  ParallelFrame* prev;
};

struct ParallelThreadState {
  int32_t depth;         // above 0 while inside a loop body
  int32_t worker_index;  // -1 outside the pool
  const std::atomic<uint32_t>* cancel;
  ParallelFrame* running;
};
extern constinit thread_local ParallelThreadState t_parallel;

// Per-worker flags, alone on their cache line. `sleeping` is 1 from just
// before the worker goes to sleep until it is awake again; `inside` is 1
// while the worker is inside the broadcast job (or about to find it closed).
// The issuer reads every helper's line once to see them gone, instead of
// all helpers counting themselves in and out on one shared line.
struct alignas(kParallelLine) ParallelWaitSlot {
  std::atomic<uint32_t> sleeping;
  std::atomic<uint32_t> inside;
};
static_assert(sizeof(ParallelWaitSlot) == kParallelLine);

using ParallelJobFn = void (*)(void* job, uint32_t index);

struct ThreadPool {
  std::atomic<int32_t> workers;  // fixed once the pool is published
  OsMutex wake_lock;
  OsCondVar wake_cv;
  OsMutex dispatch_lock;  // only ever try-entered
  OsMutex listed_lock;
  OsMutex startup_lock;
  OsCondVar startup_cv;

  // Idle workers poll the generation, so it has a line of its own: the
  // issuer's stores to the job fields below do not bounce between pollers.
  // `recalls` shares it: bumped when an owner lists its lane of the open
  // broadcast job as heavy, it brings helpers that already left back in.
  alignas(kParallelLine) std::atomic<uint64_t> generation;
  std::atomic<uint64_t> recalls;

  // The broadcast job as workers see it; written only by its issuer.
  alignas(kParallelLine) std::atomic<uint32_t> job_open;
  std::atomic<int32_t> helper_limit;
  std::atomic<ParallelJobFn> job_fn;
  std::atomic<void*> job_ctx;
  std::atomic<uint64_t> broadcasts;
  std::atomic<uint64_t> last_gap;  // ticks between the latest broadcast and the one before
  std::atomic<int32_t> last_helpers;  // the latest broadcast's helper limit, left set after it ends

  alignas(kParallelLine) std::atomic<int32_t> active_helpers;  // only without wait slots
  alignas(kParallelLine) std::atomic<int32_t> started;
  alignas(kParallelLine) std::atomic<uint32_t> issuer_waiting;
  alignas(kParallelLine) std::atomic<int32_t> sleeping;

  // Listed jobs; both counters are changed under listed_lock.
  alignas(kParallelLine) std::atomic<uint64_t> listed_changes;
  std::atomic<uint32_t> open_listed;
  ParallelListedJob* listed;

  alignas(kParallelLine) ParallelWaitSlot* slots;  // null: workers sleep on wake_cv
  ParallelLane* lanes;  // workers + 1, for the broadcast job; null: it claims from one counter
  uint64_t last_end;  // ticks; under the dispatch lock
  uint64_t spin_limit;
  uint64_t steal_worth;  // ticks of work that make taking chunks from another lane pay (1 us)
  int32_t spin_enabled;

  ParallelJob loop_job;
  ParallelReduceJob reduce_job;
  alignas(kParallelLine) unsigned char reduce_area[kParallelReduceArea];
  unsigned char* reduce_buffer;  // grown, never shrunk; under the dispatch lock
  size_t reduce_capacity;
};

// The pool a run of count items may use, with its worker count in *workers:
// none (0 workers) for a single item or while runs are serial.
inline ThreadPool* Parallel_pool_for(uint64_t count, int32_t* workers) {
  *workers = 0;
  if (count <= 1 || Parallel_is_serial()) return nullptr;
  ThreadPool* pool = Parallel_pool_get();
  if (pool) *workers = pool->workers.load(std::memory_order_relaxed);
  return pool;
}

// -------------------------------------------------------------- internals

// Polls `done` with a pause between tests, yielding the processor after
// every round of 256, until it holds.
template <typename Done>
inline void Parallel_wait_until(Done done) {
  for (;;) {
    for (int i = 0; i < kParallelPollRounds; ++i) {
      if (done()) return;
      Os_cpu_pause();
    }
    if (done()) return;
    Os_yield();
  }
}

// A single body(ctx, 0, begin, end) call on this thread.
void Parallel_run_inline(uint64_t begin, uint64_t end, ParallelBody body, void* ctx);

// Plans and runs a loop (kParallelModeLoop) or tasks (kParallelModeTasks).
void Parallel_run(int32_t mode, uint64_t begin, uint64_t end, uint64_t grain, ParallelBody body, void* ctx);

// Posts the broadcast job and works on it here as the issuer (index = the
// worker count); returns when `finished` equals `chunks` and no helper is
// still inside. The caller must hold the dispatch lock.
void Parallel_pool_dispatch(ThreadPool* pool, ParallelJobFn fn, void* job, int32_t helpers,
                            const std::atomic<uint64_t>* finished, uint64_t chunks);

// Brings helpers of the open broadcast job back into it, the sleeping ones
// too: an owner has just listed its lane as heavy.
void Parallel_recall_helpers(ThreadPool* pool);

// The issuer's way out when a lane's owner is asleep or descheduled: lists
// every lane with chunks left as heavy, calls the helpers back and takes
// its share (`index` as in the issuer's job call).
void Parallel_job_rescue(ParallelJob* job, uint32_t index);

// The broadcast job function: the issuer index maps to participants - 1.
void Parallel_broadcast_job(void* job, uint32_t index);

// Splits the broadcast job's chunks into one lane per participant, in
// participant order, using the pool's lanes (none when they are missing).
void Parallel_broadcast_lanes(ThreadPool* pool, ParallelJob* job);

// Claims and runs chunks of `job` until none remain, as participant `index`.
void Parallel_job_run_chunks(ParallelJob* job, uint32_t index);

// Runs a loop or tasks as a listed job planned by `plan`.
void Parallel_run_nested(ThreadPool* pool, int32_t mode, const ParallelPlan& plan, uint64_t begin, uint64_t end,
                         ParallelBody body, void* ctx);

// Lists `node` (its job filled), runs its chunks on the calling thread,
// waits for them, unlists it and waits for its helpers to leave.
void Parallel_run_listed(ThreadPool* pool, ParallelListedJob* node);

// Marks a listed job as having no unclaimed chunks.
void Parallel_close_listing(ThreadPool* pool, ParallelListedJob* node);

// A pool worker joins one open listed job it may help; 1 when it did.
int32_t Parallel_help_job(ThreadPool* pool, int32_t worker_index);

// Wakes up to `max_wakes` sleeping workers among the first `slot_count`
// wait slots, or every sleeper of the condition variable without slots.
void Parallel_wake_workers(ThreadPool* pool, int32_t slot_count, int32_t max_wakes);

// Passes a broadcast's wake-up on: the issuer (waker -1) wakes two sleeping
// workers below `limit`, and each helper (waker = its index), before it
// starts on its chunks, wakes whichever sleepers below `limit` it finds. The
// wake-ups thus spread like a tree instead of the issuer paying one per
// helper before it can start. Without wait slots the issuer wakes every
// sleeper of the condition variable.
void Parallel_wake_helpers(ThreadPool* pool, int32_t waker, int32_t limit);

// The body of every pool thread; never returns.
void Parallel_worker_main(void* pool);

}  // namespace brim
