// Parallel_for, Parallel_tasks, Parallel_memcpy and Parallel_map_u64 on the
// real pool: coverage, chunk shapes, worker indices, nesting, concurrent
// issuers and the serial switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel_test_util.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

using parallel_test::VisitCounts;
using parallel_test::WaitFor;
using parallel_test::Workers;

struct Call {
  uint32_t worker;
  uint64_t lo, hi;
  bool on_issuer;
  int32_t worker_index;  // Parallel_worker_index() inside the body
};

// issuer is the constructing thread, so the recorder must be created where the loop is issued. The
// lock guards calls, and counts is optional and not owned.
struct Recorder {
  std::mutex lock;
  std::vector<Call> calls;
  std::thread::id issuer = std::this_thread::get_id();
  VisitCounts* counts = nullptr;
};

void RecordBody(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  auto* r = static_cast<Recorder*>(ctx);
  // The visit is noted before the lock is taken, so the lock covers just the append to the shared
  // vector.
  if (r->counts) r->counts->Visit(lo, hi);
  std::lock_guard<std::mutex> g(r->lock);
  r->calls.push_back(Call{worker, lo, hi, std::this_thread::get_id() == r->issuer, Parallel_worker_index()});
}

TEST(ParallelLoop, TinyRangeRunsOnceInlineWithWorkerZero) {
  Recorder r;
  Parallel_for(5, 15, 0, RecordBody, &r);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].worker, 0u);
  EXPECT_EQ(r.calls[0].lo, 5u);
  EXPECT_EQ(r.calls[0].hi, 15u);
  EXPECT_TRUE(r.calls[0].on_issuer);

  // An empty range, a reversed one, a null body and zero tasks must all return without a call, so
  // the recorder still holds the single call from above.
  Parallel_for(7, 7, 0, RecordBody, &r);
  Parallel_for(9, 3, 0, RecordBody, &r);
  Parallel_for(0, 100000, 0, nullptr, &r);
  Parallel_tasks(0, RecordBody, &r);
  EXPECT_EQ(r.calls.size(), 1u);
}

struct LoopCase {
  uint64_t begin, count, grain;
};

// Every index once, and the calls are the planned chunks: one inline call
// with worker 0, or whole chunks with distinct participant indices where the
// issuing thread is the last participant and outside the pool.
TEST(ParallelLoop, VisitsEveryIndexOnceInPlannedChunksWorkerCount) {
  const int32_t workers = Workers();
  // The end of a range is begin + count and must not wrap: the case near the top of the type ends
  // at UINT64_MAX - 1. A grain of 0 leaves the chunk size to the planner.
  const LoopCase cases[] = {
      {0, 1, 0},       {0, 16384, 0},       {3, 100000, 8192},
      {0, 1000, 5},    {7, 1000, 9},        {0, 1 << 20, 1},
      {0, 777777, 300}, {11, 50000, 1000000}, {UINT64_MAX - 300001, 300000, 8},
      {0, 5, 1},       {0, 200000, 0},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "begin " << c.begin << " count " << c.count << " grain " << c.grain);
    VisitCounts counts(c.begin, c.count);
    Recorder r;
    r.counts = &counts;
    Parallel_for(c.begin, c.begin + c.count, c.grain, RecordBody, &r);
    EXPECT_EQ(counts.Wrong(), 0u);

    // The plan is computed again from the loop's own inputs, and the recorded calls are held
    // against it. plan.grain is used below, not c.grain, since the planner may choose another
    // size.
    const ParallelPlan plan = Parallel_plan(kParallelModeLoop, c.count, c.grain, workers);
    if (plan.run_inline) {
      ASSERT_EQ(r.calls.size(), 1u);
      EXPECT_EQ(r.calls[0].worker, 0u);
      EXPECT_EQ(r.calls[0].lo, c.begin);
      EXPECT_EQ(r.calls[0].hi, c.begin + c.count);
      continue;
    }
    EXPECT_EQ(r.calls.size(), plan.chunks);
    for (const Call& call : r.calls) {
      // Chunks are counted from begin, so a start must be a whole number of grains past it. The
      // last chunk may be shorter and is cut at the end of the range.
      EXPECT_EQ((call.lo - c.begin) % plan.grain, 0u);
      EXPECT_EQ(call.hi, std::min(c.begin + c.count, call.lo + plan.grain));
      EXPECT_LT(call.worker, static_cast<uint32_t>(plan.participants));
      if (call.on_issuer) {
        // The issuer takes the last participant index. Pool threads use their own pool index, so
        // two participants cannot share one.
        EXPECT_EQ(call.worker, static_cast<uint32_t>(plan.participants - 1));
        EXPECT_EQ(call.worker_index, -1);
      } else {
        EXPECT_EQ(static_cast<int32_t>(call.worker), call.worker_index);
      }
    }
  }
}

// A meeting point for tasks: expected is set before the loop starts, and a task returns once
// arrived reaches it or the wait gives up.
struct Rendezvous {
  uint64_t expected;
  std::atomic<uint64_t> arrived{0};
  std::atomic<uint32_t> timed_out{0};
  std::mutex lock;
  std::vector<Call> calls;
  std::thread::id issuer = std::this_thread::get_id();
};

// Each task waits until every task has started, so they must run at once.
void RendezvousTask(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  auto* r = static_cast<Rendezvous*>(ctx);
  {
    // The lock must be released before the wait below. A task waiting while it held the lock would
    // keep the others from recording themselves, and the meeting would time out.
    std::lock_guard<std::mutex> g(r->lock);
    r->calls.push_back(Call{worker, lo, hi, std::this_thread::get_id() == r->issuer, Parallel_worker_index()});
  }
  // This counts tasks, not calls, so one inline call that covers every task can meet the target
  // alone.
  r->arrived.fetch_add(hi - lo);
  if (!WaitFor([&] { return r->arrived.load() >= r->expected; })) r->timed_out.store(1);
}

TEST(ParallelLoop, TasksRunAtOnceOnEveryThreadWorkerCount) {
  // There is one task per thread and a task blocks until all have started, so no thread can take a
  // second one. Each task and each worker index must then appear once.
  const uint64_t threads = Parallel_thread_count();
  Rendezvous r;
  r.expected = threads;
  Parallel_tasks(threads, RendezvousTask, &r);
  EXPECT_EQ(r.timed_out.load(), 0u);
  // With a single thread the only task runs inline, so its range is all that is left to check.
  if (threads == 1) {
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].lo, 0u);
    EXPECT_EQ(r.calls[0].hi, 1u);
    return;
  }
  // With two processors loops run inline, yet tasks use the worker.
  ASSERT_EQ(r.calls.size(), threads);
  std::vector<int> seen_task(threads, 0), seen_worker(threads, 0);
  for (const Call& c : r.calls) {
    EXPECT_EQ(c.hi, c.lo + 1);
    ++seen_task[c.lo];
    ++seen_worker[c.worker];
    EXPECT_EQ(c.on_issuer, c.worker_index == -1);
  }
  for (uint64_t i = 0; i < threads; ++i) {
    EXPECT_EQ(seen_task[i], 1);
    EXPECT_EQ(seen_worker[i], 1);
  }
}

// The issuer wakes only two sleepers; the helpers pass the wake-up on. A
// sleeper nobody wakes leaves the rendezvous short and times it out.
TEST(ParallelLoop, TasksReachEveryWorkerAfterAllSleptWorkerCount) {
  ThreadPool* pool = Parallel_pool_get();
  ASSERT_NE(pool, nullptr);
  const int32_t workers = Workers();
  if (workers < 3) GTEST_SKIP() << "the issuer alone wakes up to two";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The round starts when every worker is asleep. A worker still awake from the last round could
    // pick up a task without being woken and hide a lost wake-up.
    ASSERT_TRUE(WaitFor([&] { return pool->sleeping.load() == workers; }));
    Rendezvous r;
    // The extra task is for the issuing thread, which takes part as well.
    r.expected = static_cast<uint64_t>(workers) + 1;
    Parallel_tasks(r.expected, RendezvousTask, &r);
    EXPECT_EQ(r.timed_out.load(), 0u);
    EXPECT_EQ(r.calls.size(), r.expected);
  }
}

TEST(ParallelLoop, ManyTasksEachRunOnceWorkerCount) {
  for (uint64_t n : {uint64_t{2}, uint64_t{3}, uint64_t{100}, uint64_t{5000}}) {
    VisitCounts counts(0, n);
    Recorder r;
    r.counts = &counts;
    Parallel_tasks(n, RecordBody, &r);
    EXPECT_EQ(counts.Wrong(), 0u) << n;
    // With more than one thread a task is a call of its own. With one thread all n tasks come as a
    // single range.
    if (Parallel_thread_count() > 1) {
      EXPECT_EQ(r.calls.size(), n);
    } else {
      ASSERT_EQ(r.calls.size(), 1u);
      EXPECT_EQ(r.calls[0].hi, n);
    }
  }
}

// State shared by all three levels. The innermost indices are numbered straight through, 16 * 64 *
// 512 = 524288 of them, so one set of counters covers the whole nest.
struct Nested {
  static constexpr uint64_t kOuter = 16, kMiddle = 64, kInner = 512;
  VisitCounts counts{0, kOuter * kMiddle * kInner};
  std::thread::id issuer = std::this_thread::get_id();
  std::atomic<uint32_t> bad_worker{0};
  std::atomic<uint32_t> nested_on_pool{0};
};

// Tells a body its depth and the number of indices that lie before its loop at that depth. It sits
// on the stack of the body that issues the loop, which works because Parallel_for returns after
// its chunks have finished.
struct NestedLevel {
  Nested* n;
  uint64_t base;
  int level;
};

// On the issuing thread a nested loop gets the worker count (it is listed);
// on a pool thread every loop gets the thread's own index.
void CheckWorker(Nested* n, uint32_t worker, int level) {
  const int32_t index = Parallel_worker_index();
  // An index of zero or more marks a pool thread, whose worker argument must match it at every
  // level. The test for other threads leaves out the top loop, whose issuer may carry another
  // index, and pools with fewer than two workers.
  if (index >= 0) {
    if (static_cast<int32_t>(worker) != index) n->bad_worker.fetch_add(1);
    if (level > 0) n->nested_on_pool.fetch_add(1);
  } else if (level > 0 && Workers() >= 2 && worker != static_cast<uint32_t>(Workers())) {
    n->bad_worker.fetch_add(1);
  }
}

void NestedBody(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  const NestedLevel* at = static_cast<const NestedLevel*>(ctx);
  CheckWorker(at->n, worker, at->level);
  for (uint64_t i = lo; i < hi; ++i) {
    if (at->level == 2) {
      // Visits are counted at the innermost level alone. The outer levels just issue more loops.
      at->n->counts.Visit(at->base + i, at->base + i + 1);
      continue;
    }
    // The base is scaled to the units of the next level. Outer index 2 gives base 128, middle
    // index 5 gives (128 + 5) * 512 = 68096, and inner index 7 then visits 68103.
    NestedLevel next{at->n, (at->base + i) * (at->level == 0 ? Nested::kMiddle : Nested::kInner), at->level + 1};
    if (at->level == 0)
      Parallel_for(0, Nested::kMiddle, 4, NestedBody, &next);
    else
      Parallel_for(0, Nested::kInner, 16, NestedBody, &next);
  }
}

TEST(ParallelLoop, ThreeNestedLevelsVisitEverythingOnceWorkerCount) {
  Nested n;
  NestedLevel top{&n, 0, 0};
  Parallel_for(0, Nested::kOuter, 1, NestedBody, &top);
  EXPECT_EQ(n.counts.Wrong(), 0u);
  EXPECT_EQ(n.bad_worker.load(), 0u);
}

void ConcurrentIssuer(int seed, std::atomic<uint64_t>* wrong) {
  for (int round = 0; round < 30; ++round) {
    // Lengths run from 1000 to 200999 and follow from the seed and the round, so each issuer
    // repeats the same loops on every run.
    const uint64_t count = 1000 + static_cast<uint64_t>(parallel_test::Mix(seed * 100 + round) % 200000);
    // The grain cycles through the planner's choice, 64 and 1000, which mixes many small chunks
    // with a few large ones.
    const uint64_t grain = (round % 3 == 0) ? 0 : (round % 3 == 1 ? 64 : 1000);
    VisitCounts counts(round, count);
    Recorder r;
    r.counts = &counts;
    Parallel_for(round, round + count, grain, RecordBody, &r);
    // Errors are added up and left for the main thread to check after the joins.
    wrong->fetch_add(counts.Wrong());
    // Every fifth round adds a nested loop, so loops issued from inside bodies compete with those
    // of the other issuers.
    if (round % 5 == 0) {
      Nested n;
      NestedLevel top{&n, 0, 0};
      Parallel_for(0, Nested::kOuter, 1, NestedBody, &top);
      wrong->fetch_add(n.counts.Wrong() + n.bad_worker.load());
    }
  }
}

TEST(ParallelLoop, LoopsFromSeveralThreadsAtOnceWorkerCount) {
  std::atomic<uint64_t> wrong{0};
  std::vector<std::thread> issuers;
  for (int t = 0; t < 4; ++t) issuers.emplace_back(ConcurrentIssuer, t, &wrong);
  // The test thread issues loops too, which makes five issuers sharing one pool.
  ConcurrentIssuer(99, &wrong);
  for (std::thread& t : issuers) t.join();
  EXPECT_EQ(wrong.load(), 0u);
}

// Lets a test keep a loop open: running tells it that a body has started, and release lets the
// bodies return.
struct Holder {
  std::atomic<uint32_t> running{0};
  std::atomic<uint32_t> release{0};
  std::atomic<uint32_t> timed_out{0};
};

void HoldingBody(void* ctx, uint32_t, uint64_t, uint64_t) {
  auto* h = static_cast<Holder*>(ctx);
  h->running.store(1);
  if (!WaitFor([&] { return h->release.load() != 0; })) h->timed_out.store(1);
}

// While one thread's loop is the broadcast job, a second outside thread's
// loop becomes a listed job: its issuer carries the worker count, and an
// idle worker joins it (the two tasks meet, so neither ran alone).
TEST(ParallelLoop, LoopIssuedWhileAnotherHoldsThePoolIsListedAndHelped) {
  const int32_t workers = Workers();
  if (workers < 3) GTEST_SKIP() << "needs an idle worker beside a 3-participant broadcast";
  Holder holder;
  std::thread a([&] { Parallel_for(0, 48, 8, HoldingBody, &holder); });  // 6 chunks, 3 participants
  // The second loop must not be issued before the first one occupies the pool, or it could take
  // the broadcast slot itself.
  ASSERT_TRUE(WaitFor([&] { return holder.running.load() != 0; }));

  Rendezvous r;
  r.expected = 2;
  Parallel_tasks(2, RendezvousTask, &r);
  // The tasks have met by now, while the first loop was still held, so the holding bodies can
  // return and the thread can be joined.
  holder.release.store(1);
  a.join();

  EXPECT_EQ(r.timed_out.load(), 0u);
  EXPECT_EQ(holder.timed_out.load(), 0u);
  ASSERT_EQ(r.calls.size(), 2u);
  int on_issuer = 0;
  for (const Call& c : r.calls) {
    if (c.on_issuer) {
      ++on_issuer;
      // An issuer of a listed job is not a pool thread, so it carries the worker count, one past
      // the last pool index. That keeps it apart from any helper.
      EXPECT_EQ(c.worker, static_cast<uint32_t>(workers));
      EXPECT_EQ(c.worker_index, -1);
    } else {
      EXPECT_GE(c.worker_index, 0);
      EXPECT_EQ(static_cast<int32_t>(c.worker), c.worker_index);
    }
  }
  EXPECT_EQ(on_issuer, 1);
}

TEST(ParallelLoop, SerialSwitchRunsEveryLoopInline) {
  const int32_t before = Parallel_set_serial(1);
  EXPECT_EQ(Parallel_is_serial(), 1);
  Recorder r;
  Parallel_for(0, 1 << 20, 0, RecordBody, &r);
  Parallel_tasks(5, RecordBody, &r);
  uint64_t sum = 0;
  // A plain counter is enough, because under the serial switch the callbacks run one after another
  // on this thread.
  int reduce_calls = 0;
  struct SumCtx {
    int* calls;
  } sum_ctx{&reduce_calls};
  // The result starts as the slot number and the body adds the length plus the worker index. A sum
  // of exactly 1 << 20 therefore means that both the slot and the worker were 0.
  Parallel_reduce(
      0, 1 << 20, 0, sizeof(uint64_t),
      [](void* ctx, uint32_t slot, void* p) {
        ++*static_cast<SumCtx*>(ctx)->calls;
        *static_cast<uint64_t*>(p) = slot;
      },
      [](void* ctx, uint32_t worker, uint64_t lo, uint64_t hi, void* p) {
        ++*static_cast<SumCtx*>(ctx)->calls;
        *static_cast<uint64_t*>(p) += hi - lo + worker;
      },
      [](void*, void*, const void*) { ADD_FAILURE() << "an inline reduction combines nothing"; }, &sum_ctx, &sum);
  // One call sets up the result and one runs the whole range. Nothing is combined, because the
  // body works directly on a single result.
  EXPECT_EQ(reduce_calls, 2);
  EXPECT_EQ(sum, uint64_t{1} << 20);
  // Setting the switch returns the value it had, here the 1 from the start of the test.
  EXPECT_EQ(Parallel_set_serial(before), 1);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].hi, uint64_t{1} << 20);
  EXPECT_EQ(r.calls[1].lo, 0u);
  EXPECT_EQ(r.calls[1].hi, 5u);
  for (const Call& c : r.calls) {
    EXPECT_EQ(c.worker, 0u);
    EXPECT_TRUE(c.on_issuer);
  }
  EXPECT_EQ(Parallel_set_serial(7), before);  // any non-zero value turns it on
  // The 7 reads back as 1, so the switch stores on or off and not the number it was given.
  EXPECT_EQ(Parallel_is_serial(), 1);
  Parallel_set_serial(before);
}

// Each participant drains its own lane and takes from another only when
// that lane's chunks are slow enough to be worth it. Here the issuer's lane
// (the last) is slow: after its first batch of four it waits, chunk by
// chunk, until another participant has run one of its chunks too, which
// only happens if the helpers come back for it.
TEST(ParallelLoop, SlowLaneIsSharedWorkerCount) {
  const int32_t workers = Workers();
  if (workers < 2) GTEST_SKIP() << "loops with fewer than three threads run inline";
  const uint64_t threads = static_cast<uint64_t>(workers) + 1, per_lane = 16;
  // Each thread's lane gets 16 chunks of one index. With 3 workers there are 4 lanes and 64
  // indices, and the issuer, participant 3, owns 48 to 63.
  const uint64_t n = threads * per_lane;
  struct Ctx {
    uint64_t slow_from;
    uint32_t issuer;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<uint64_t> others{0};
    std::atomic<uint32_t> timed_out{0};
    std::unique_ptr<std::atomic<uint32_t>[]> runners;
    VisitCounts* counts;
  } ctx;
  ctx.slow_from = n - per_lane;
  ctx.issuer = static_cast<uint32_t>(threads - 1);
  ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Counts slow chunks per participant. The elements are set to zero by hand because older
  // language standards leave a default-constructed atomic without a value.
  ctx.runners.reset(new std::atomic<uint32_t>[threads]);
  for (uint64_t i = 0; i < threads; ++i) ctx.runners[i].store(0);
  VisitCounts counts(0, n);
  ctx.counts = &counts;
  Parallel_for(0, n, 1, [](void* c, uint32_t worker, uint64_t lo, uint64_t hi) {
    auto* x = static_cast<Ctx*>(c);
    x->counts->Visit(lo, hi);
    for (uint64_t i = lo; i < hi; ++i) {
      // Indices in the other lanes return at once, so their owners finish early and are free to
      // look for more work.
      if (i < x->slow_from) continue;
      x->runners[worker].fetch_add(1);
      if (worker != x->issuer) x->others.fetch_add(1);
      // Whoever runs a slow chunk spins for 100 microseconds, which makes the lane costly enough
      // to be worth sharing.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < until) {
      }
      // Helpers do not wait, since they have already added to others. The issuer waits from the
      // fifth index of its lane on, when its first batch is behind it.
      if (worker != x->issuer || i < x->slow_from + 4) continue;
      // The wait ends when a helper has run a slow chunk or the deadline has passed. timed_out
      // stays set, so the remaining chunks do not wait again and the test fails quickly.
      while (x->others.load() == 0 && !x->timed_out.load()) {
        if (std::chrono::steady_clock::now() > x->deadline) x->timed_out.store(1);
        std::this_thread::yield();
      }
    }
  }, &ctx);
  EXPECT_EQ(counts.Wrong(), 0u);
  EXPECT_EQ(ctx.timed_out.load(), 0u) << "no helper came back for the slow lane";
  EXPECT_GT(ctx.others.load(), 0u);
}

// The issuer's way out when a lane's owner does not come: it runs whatever
// is left in every lane, with its own participant index, and counts it.
TEST(ParallelLoop, RescueRunsWhatIsLeftInEveryLane) {
  ThreadPool* pool = Parallel_pool_get();
  ASSERT_NE(pool, nullptr);
  if (!pool->lanes || Workers() < 2) GTEST_SKIP() << "no lanes";
  Recorder rec;
  VisitCounts counts(100, 40);
  rec.counts = &counts;
  // The job is filled in by hand and given to the lane functions directly, so no pool thread is
  // told about it and this thread runs whatever is left.
  ParallelJob job;
  job.begin = 100;
  job.end = 140;
  job.grain = 3;
  // 40 indices in chunks of 3 make 13 full chunks and one with the single index 139.
  job.chunks = 14;  // the last chunk is short
  job.batch_cap = 1;
  job.participants = 3;
  // A value that differs from the expected participant index, so the check at the end can tell
  // which of the two reached the body.
  job.issuer_index = 77;
  job.body = RecordBody;
  job.ctx = &rec;
  job.pool = pool;
  job.listing = nullptr;
  job.cancel = nullptr;
  job.claimed.store(0);
  job.finished.store(0);
  OsMutex_lock(&pool->dispatch_lock);  // the lanes belong to the broadcast slot
  // This shares the chunks out among the lanes and points job.lanes at them, so it has to come
  // before a lane is read or advanced.
  Parallel_broadcast_lanes(pool, &job);
  ASSERT_EQ(job.lanes, pool->lanes);
  // Lane 1 was partly taken by its owner already.
  const uint64_t taken_lo = job.lanes[1].next.load(), taken = 2;
  // Moving next forward by two claims two chunks, as the lane's owner would. Their six indices are
  // then visited by hand, so the final count finds a gap or a repeat wherever the rescue goes
  // wrong.
  job.lanes[1].next.fetch_add(taken);
  counts.Visit(100 + taken_lo * 3, 100 + (taken_lo + taken) * 3);
  Parallel_job_rescue(&job, 77);
  OsMutex_unlock(&pool->dispatch_lock);
  EXPECT_EQ(counts.Wrong(), 0u);
  // The two chunks taken by hand were not reported as finished, so the counter must show the 12
  // that the rescue ran.
  EXPECT_EQ(job.finished.load(), 14u - taken);
  for (const Call& c : rec.calls) {
    EXPECT_EQ(c.worker, 2u);  // the issuer runs as the last participant
    EXPECT_TRUE(c.on_issuer);
  }
}

TEST(ParallelPool, ThreadCountFollowsTheAffinityMaskWorkerCount) {
  ThreadPool* pool = Parallel_pool_get();
  ASSERT_NE(pool, nullptr);
  // A second request must return the same pool and not build another.
  EXPECT_EQ(Parallel_pool_get(), pool);
  EXPECT_EQ(Parallel_thread_count(), Os_active_processor_count());
  EXPECT_EQ(Parallel_worker_index(), -1);
}

TEST(ParallelMemcpy, CopiesEverySizeWorkerCount) {
  const size_t mib = kParallelMemcpyChunk;
  // The sizes lie just below, at and just above four chunks, with an empty copy, a single byte and
  // a longer copy that ends in a partial chunk.
  for (size_t size : {size_t{0}, size_t{1}, 4 * mib - 1, 4 * mib, 4 * mib + 1, 9 * mib + 123}) {
    // Source and target start one byte into their buffers, and the target has a guard byte of 0xEE
    // on both sides. A copy that runs over either end changes a guard.
    std::vector<uint8_t> src(size + 2), dst(size + 2, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(parallel_test::Mix(i));
    Parallel_memcpy(dst.data() + 1, src.data() + 1, size);
    EXPECT_EQ(dst[0], 0xEE) << size;
    EXPECT_EQ(dst[size + 1], 0xEE) << size;
    EXPECT_EQ(std::memcmp(dst.data() + 1, src.data() + 1, size), 0) << size;
  }
  std::vector<uint8_t> same(5 * mib, 7);
  // Source and target are the same memory here, and the contents must come through unchanged.
  Parallel_memcpy(same.data(), same.data(), same.size());
  EXPECT_EQ(same[5 * mib - 1], 7);
}

// The cast makes the multiplication 64-bit. The context adds an offset, so a lost context pointer
// cannot give the right result.
void SquareOf(void* ctx, int32_t i, uint64_t* out) { *out = static_cast<uint64_t>(i) * i + *static_cast<uint64_t*>(ctx); }

TEST(ParallelMap, FillsEveryOutputWorkerCount) {
  uint64_t offset = 3;
  for (int32_t n : {1, 2, 3, 4, 5, 1000}) {
    std::vector<uint64_t> out(n + 1, 0);
    // The element after the last output is a guard and must keep its value.
    out[n] = 0xDEAD;
    Parallel_map_u64(out.data(), n, SquareOf, &offset);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(out[i], static_cast<uint64_t>(i) * i + 3) << n;
    EXPECT_EQ(out[n], 0xDEADu);
  }
  // A count of zero, a negative count, a null output and a null function must each return without
  // writing.
  uint64_t untouched = 42;
  Parallel_map_u64(&untouched, 0, SquareOf, &offset);
  Parallel_map_u64(&untouched, -3, SquareOf, &offset);
  Parallel_map_u64(nullptr, 4, SquareOf, &offset);
  Parallel_map_u64(&untouched, 1, nullptr, &offset);
  EXPECT_EQ(untouched, 42u);
}

}  // namespace
}  // namespace brim
