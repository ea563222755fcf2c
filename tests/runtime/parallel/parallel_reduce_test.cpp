// Parallel_reduce: exact combines equal the serial answer at every worker
// count; slots are initialised and combined in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel_test_util.h"

namespace brim {
namespace {

using parallel_test::Mix;
using parallel_test::Workers;

// Runs reductions through Parallel_reduce and compares them with the same callbacks applied
// serially on one thread. The callbacks use wrapping unsigned sums, xor, min and max, whose
// results do not depend on how the range is cut or which thread takes a chunk, so equality can be
// exact. Traced callbacks record which slots are initialised and combined, in what order and on
// which thread. Further tests nest reductions in loop bodies, issue them from several threads at
// once and pass arguments that must be ignored.
struct Stats {
  uint64_t sum, xr, mn, mx;
};

// Writes the identity of each operation, UINT64_MAX for the minimum and 0 for the others, so a
// slot that receives no chunk changes nothing when combined.
void StatsInit(void*, uint32_t, void* partial) { *static_cast<Stats*>(partial) = Stats{0, 0, UINT64_MAX, 0}; }

// Adds to what the partial already holds, because one slot may serve several chunks; resetting it
// here would lose the earlier ones.
void StatsBody(void*, uint32_t, uint64_t lo, uint64_t hi, void* partial) {
  Stats* s = static_cast<Stats*>(partial);
  for (uint64_t i = lo; i < hi; ++i) {
    const uint64_t v = Mix(i);
    s->sum += v;
    s->xr ^= v;
    s->mn = std::min(s->mn, v);
    s->mx = std::max(s->mx, v);
  }
}

void StatsCombine(void*, void* result, const void* partial) {
  Stats* r = static_cast<Stats*>(result);
  const Stats* p = static_cast<const Stats*>(partial);
  r->sum += p->sum;
  r->xr ^= p->xr;
  r->mn = std::min(r->mn, p->mn);
  r->mx = std::max(r->mx, p->mx);
}

// Reuses the callbacks under test on a single partial, so any difference comes from splitting or
// combining rather than from the arithmetic.
Stats Serial(uint64_t begin, uint64_t end) {
  Stats s;
  StatsInit(nullptr, 0, &s);
  StatsBody(nullptr, 0, begin, end, &s);
  return s;
}

void ExpectSame(const Stats& a, const Stats& b) {
  EXPECT_EQ(a.sum, b.sum);
  EXPECT_EQ(a.xr, b.xr);
  EXPECT_EQ(a.mn, b.mn);
  EXPECT_EQ(a.mx, b.mx);
}

TEST(ParallelReduce, IntegerSumXorMinMaxEqualSerialWorkerCount) {
  struct Case {
    uint64_t begin, count, grain;
  };
  // The cases range from 2 elements, which run inline, to 50000 chunks of one element. The last
  // range ends at UINT64_MAX - 1, where stepping a full grain past the end would wrap.
  for (const Case& c : {Case{0, 2, 0}, Case{5, 4096, 0}, Case{0, 40, 8}, Case{3, 100000, 0}, Case{0, 1 << 20, 64},
                        Case{0, 50000, 1}, Case{UINT64_MAX - 200001, 200000, 1000}}) {
    SCOPED_TRACE(testing::Message() << c.begin << " " << c.count << " " << c.grain);
    Stats r;
    std::memset(&r, 0xA5, sizeof r);  // previous contents are ignored
    Parallel_reduce(c.begin, c.begin + c.count, c.grain, sizeof(Stats), StatsInit, StatsBody, StatsCombine, nullptr,
                    &r);
    ExpectSame(r, Serial(c.begin, c.begin + c.count));
  }
}

// 125 buckets (1000 bytes, stride 1024): from 5 participants the partials
// no longer fit the pool's own area.
struct Buckets {
  // All uint64_t with no padding, which lets the test compare whole objects with memcmp.
  uint64_t b[125];
};

void BucketsInit(void*, uint32_t, void* partial) { std::memset(partial, 0, sizeof(Buckets)); }

void BucketsBody(void*, uint32_t, uint64_t lo, uint64_t hi, void* partial) {
  Buckets* b = static_cast<Buckets*>(partial);
  for (uint64_t i = lo; i < hi; ++i) b->b[i % 125] += Mix(i) >> 8;
}

void BucketsCombine(void*, void* result, const void* partial) {
  Buckets* r = static_cast<Buckets*>(result);
  const Buckets* p = static_cast<const Buckets*>(partial);
  for (int k = 0; k < 125; ++k) r->b[k] += p->b[k];
}

TEST(ParallelReduce, LargePartialsEqualSerialWorkerCount) {
  Buckets serial;
  BucketsInit(nullptr, 0, &serial);
  BucketsBody(nullptr, 0, 0, 1 << 20, &serial);
  for (int round = 0; round < 3; ++round) {  // the grown buffer is reused
    Buckets r;
    // Every byte starts as 0xFF, so a bucket the reduction fails to overwrite shows up in the
    // comparison.
    std::memset(&r, 0xFF, sizeof r);
    Parallel_reduce(0, 1 << 20, 0, sizeof(Buckets), BucketsInit, BucketsBody, BucketsCombine, nullptr, &r);
    EXPECT_EQ(std::memcmp(&r, &serial, sizeof r), 0);
  }
}

// Carries its slot number along with the sum, so the combine step can tell which partial it was
// handed.
struct Traced {
  uint32_t slot;
  uint64_t sum;
};

// The lock guards what init and body callbacks record. The issuer is captured at construction, so
// a Trace must be created on the thread that calls Parallel_reduce.
struct Trace {
  std::mutex lock;
  std::vector<uint32_t> inits;
  std::vector<uint32_t> combined;  // slot markers in combine order
  std::vector<const void*> init_ptrs;
  std::thread::id issuer = std::this_thread::get_id();
  bool init_off_issuer = false;
  int bodies = 0;
};

void TracedInit(void* ctx, uint32_t slot, void* partial) {
  auto* t = static_cast<Trace*>(ctx);
  std::lock_guard<std::mutex> g(t->lock);
  t->inits.push_back(slot);
  t->init_ptrs.push_back(partial);
  // Sticky: one init on another thread leaves it true for the rest of the run.
  t->init_off_issuer |= std::this_thread::get_id() != t->issuer;
  *static_cast<Traced*>(partial) = Traced{slot, 0};
}

void TracedBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi, void* partial) {
  auto* t = static_cast<Trace*>(ctx);
  {
    // Covers only the shared counter; the sum below goes to the participant's own partial and
    // needs no lock.
    std::lock_guard<std::mutex> g(t->lock);
    ++t->bodies;
  }
  for (uint64_t i = lo; i < hi; ++i) static_cast<Traced*>(partial)->sum += i;
}

// Appends without the lock, which is sound only because combining happens on the issuing thread,
// as the check here demands.
void TracedCombine(void* ctx, void* result, const void* partial) {
  auto* t = static_cast<Trace*>(ctx);
  const Traced* p = static_cast<const Traced*>(partial);
  EXPECT_EQ(std::this_thread::get_id(), t->issuer);
  t->combined.push_back(p->slot);
  static_cast<Traced*>(result)->sum += p->sum;
}

TEST(ParallelReduce, SmallRangeRunsInlineOnTheResult) {
  Trace t;
  Traced r{77, 99};
  Parallel_reduce(10, 110, 0, sizeof(Traced), TracedInit, TracedBody, TracedCombine, &t, &r);
  // Stops the test on failure, since the next lines index element 0.
  ASSERT_EQ(t.inits.size(), 1u);
  EXPECT_EQ(t.inits[0], 0u);
  // Inline, the result itself serves as slot 0, so there is no partial to copy or combine.
  EXPECT_EQ(t.init_ptrs[0], &r);
  EXPECT_EQ(t.bodies, 1);
  EXPECT_TRUE(t.combined.empty());
  EXPECT_EQ(r.slot, 0u);
  // The indices 10 to 109 sum to 5950; the initial 99 must not leak in.
  EXPECT_EQ(r.sum, (10u + 109u) * 100u / 2u);
}

TEST(ParallelReduce, ThreeParticipantsInitAndCombineInSlotOrder) {
  if (Workers() < 2) GTEST_SKIP() << "needs 3 participants";
  Trace t;
  Traced r{77, 99};
  Parallel_reduce(0, 40, 8, sizeof(Traced), TracedInit, TracedBody, TracedCombine, &t, &r);  // 5 chunks
  // Holds even if a helper arrives too late to take a chunk, because the issuer prepares all three
  // slots itself.
  EXPECT_EQ(t.inits, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_FALSE(t.init_off_issuer);
  // Slots are at least a line apart.
  for (size_t i = 1; i < t.init_ptrs.size(); ++i)
    EXPECT_GE(static_cast<const char*>(t.init_ptrs[i]) - static_cast<const char*>(t.init_ptrs[i - 1]), 64);
  EXPECT_EQ(r.slot, 0u);  // slot 0 is copied, not combined
  EXPECT_EQ(t.combined, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(r.sum, 39u * 40u / 2u);
  // One body call per chunk: chunks taken together are not merged into a longer range.
  EXPECT_EQ(t.bodies, 5);
}

// One entry per outer index, sized before the loop, so concurrent bodies write to separate
// elements without a lock.
struct NestedReduce {
  std::vector<Stats> got;
  std::vector<size_t> inits;
};

struct CountInits {
  size_t* inits;
};

// The plain increment relies on each reduction having its own counter and running its inits on the
// issuing thread.
void CountingInit(void* ctx, uint32_t slot, void* partial) {
  ++*static_cast<CountInits*>(ctx)->inits;
  StatsInit(nullptr, slot, partial);
}
void CountingBody(void*, uint32_t w, uint64_t lo, uint64_t hi, void* partial) { StatsBody(nullptr, w, lo, hi, partial); }
void CountingCombine(void*, void* result, const void* partial) { StatsCombine(nullptr, result, partial); }

void ReduceInBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  auto* n = static_cast<NestedReduce*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    // Lives on this stack frame, which works because Parallel_reduce returns only after the
    // reduction is complete.
    CountInits c{&n->inits[i]};
    Parallel_reduce(i << 20, (i << 20) + (1 << 14), 64, sizeof(Stats), CountingInit, CountingBody, CountingCombine,
                    &c, &n->got[i]);
  }
}

// A reduction inside a loop body is listed and keeps a slot per thread.
TEST(ParallelReduce, ReductionsNestedInLoopBodiesWorkerCount) {
  NestedReduce n;
  n.got.resize(32);
  n.inits.assign(32, 0);
  Parallel_for(0, 32, 1, ReduceInBody, &n);
  // Repeats the inner call's count and grain; they must stay in step with ReduceInBody or the
  // expected init count is wrong. With 0 or 1 workers the plan is inline and one init is expected.
  const ParallelPlan plan = Parallel_plan(kParallelModeReduce, 1 << 14, 64, Workers());
  for (uint64_t i = 0; i < 32; ++i) {
    ExpectSame(n.got[i], Serial(i << 20, (i << 20) + (1 << 14)));
    EXPECT_EQ(n.inits[i], plan.run_inline ? 1u : Parallel_thread_count()) << i;
  }
}

TEST(ParallelReduce, ReductionsFromSeveralThreadsAtOnceWorkerCount) {
  std::atomic<uint64_t> wrong{0};
  auto issue = [&](uint64_t seed) {
    for (uint64_t round = 0; round < 20; ++round) {
      // Mix makes the ranges varied but repeatable. Counts start at 5000, which at grain 256 is 20
      // chunks, enough to go parallel given two workers.
      const uint64_t begin = Mix(seed * 1000 + round) % 1000000;
      const uint64_t count = 5000 + Mix(seed + round) % 300000;
      Stats r;
      Parallel_reduce(begin, begin + count, 256, sizeof(Stats), StatsInit, StatsBody, StatsCombine, nullptr, &r);
      const Stats s = Serial(begin, begin + count);
      // Mismatches are counted atomically and checked once after the joins.
      wrong.fetch_add(r.sum != s.sum || r.xr != s.xr || r.mn != s.mn || r.mx != s.mx);
    }
  };
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 3; ++t) threads.emplace_back(issue, t);
  // The test's own thread competes as a fourth issuer.
  issue(7);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0u);
}

TEST(ParallelReduce, EmptyRangeOrMissingArgumentsDoNothing) {
  Trace t;
  Traced r{5, 6};
  Parallel_reduce(10, 10, 0, sizeof(Traced), TracedInit, TracedBody, TracedCombine, &t, &r);
  // A reversed range has to be caught before subtracting, as 5 - 10 wraps to a huge unsigned
  // count.
  Parallel_reduce(10, 5, 0, sizeof(Traced), TracedInit, TracedBody, TracedCombine, &t, &r);
  // From here each call spoils one argument and keeps a range long enough to go parallel
  // otherwise.
  Parallel_reduce(0, 100000, 0, 0, TracedInit, TracedBody, TracedCombine, &t, &r);
  Parallel_reduce(0, 100000, 0, sizeof(Traced), nullptr, TracedBody, TracedCombine, &t, &r);
  Parallel_reduce(0, 100000, 0, sizeof(Traced), TracedInit, nullptr, TracedCombine, &t, &r);
  Parallel_reduce(0, 100000, 0, sizeof(Traced), TracedInit, TracedBody, nullptr, &t, &r);
  Parallel_reduce(0, 100000, 0, sizeof(Traced), TracedInit, TracedBody, TracedCombine, &t, nullptr);
  EXPECT_TRUE(t.inits.empty());
  EXPECT_EQ(t.bodies, 0);
  // The result keeps its old contents, whereas a reduction that runs overwrites them.
  EXPECT_EQ(r.slot, 5u);
  EXPECT_EQ(r.sum, 6u);
}

}  // namespace
}  // namespace brim
