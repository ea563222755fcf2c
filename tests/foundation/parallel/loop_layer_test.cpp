// The boolean kernels' loop layer: inline thresholds, chunking, the chunk
// protocol (exceptions and cancellation) and the scans' edge cases.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/geometry/boolean/parallel/parallel.h"

namespace brim_parallel {
namespace {

// Arms the calling thread's cancel flag for one scope.
class ArmedCancel {
 public:
  // Installing the flag returns the one that was there before, which is kept so that scopes can
  // nest. A fresh object is already armed, because flag_ starts at 1; a test that wants to raise
  // the flag later must call set(0) first.
  ArmedCancel() : prev_(brim::Parallel_set_cancel_flag(&flag_)) {}
  // The old pointer goes back before flag_ is destroyed, so the thread is not left pointing at a
  // dead atomic, even when the scope is left by an exception.
  ~ArmedCancel() { brim::Parallel_set_cancel_flag(prev_); }
  void set(uint32_t v) { flag_.store(v); }

 private:
  // Must stay declared ahead of prev_. Members are initialised in declaration order, and the
  // initialiser of prev_ hands out the address of flag_, which has to hold its 1 by then.
  std::atomic<uint32_t> flag_{1};
  const std::atomic<uint32_t>* prev_;
};

TEST(LoopLayer, ForRangeRunsShortRangesOnceOnTheCallingThread) {
  // An empty range still gets one call, with begin and end both 7, so a body must cope with a
  // range that holds nothing. The vectors below need no lock only because these lengths stay on
  // the calling thread.
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{1024}}) {
    std::vector<IndexRange> calls;
    std::vector<std::thread::id> threads;
    for_range({7, 7 + n, 0}, [&](IndexRange r) {
      calls.push_back(r);
      threads.push_back(std::this_thread::get_id());
    });
    ASSERT_EQ(calls.size(), 1u) << n;
    EXPECT_EQ(calls[0].begin, 7u);
    EXPECT_EQ(calls[0].end, 7 + n);
    EXPECT_EQ(calls[0].grain, 1u) << "a grain of 0 is passed on as 1";
    EXPECT_EQ(threads[0], std::this_thread::get_id());
  }
}

// A flag raised inside the body is only seen by the poll after a pool run:
// the inline road polls on entry alone. That tells 1024 (inline) from 1025
// (pool) whatever the worker count.
TEST(LoopLayer, ForRangeSendsRangesAbove1024ToThePoolWorkerCount) {
  struct Case {
    uint64_t n;
    bool throws;
  };
  for (const Case& c : {Case{1024, false}, Case{1025, true}, Case{100000, true}}) {
    ArmedCancel cancel;
    // Disarmed before the loop, or the poll on entry would throw for 1024 as well and the two
    // roads would look alike.
    cancel.set(0);
    std::atomic<uint64_t> covered{0};
    bool threw = false;
    try {
      for_range({0, c.n, 1}, [&](IndexRange r) {
        covered.fetch_add(r.end - r.begin);
        cancel.set(1);
      });
    } catch (const operation_cancelled&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws) << c.n;
    // Coverage is checked only for the run that returns normally. Once the flag is up, chunks that
    // have not started may be skipped, so a cancelled run promises no total.
    if (!c.throws) {
      EXPECT_EQ(covered.load(), c.n);
    }
  }
}

TEST(LoopLayer, ForRangeCoversEveryIndexOnceWorkerCount) {
  const uint64_t n = 200001;
  // The counters are atomic because chunks run at the same time; with plain integers a lost
  // increment could hide an index that was visited twice.
  std::vector<std::atomic<uint32_t>> hits(n);
  std::atomic<uint64_t> grain_seen{0};
  for_range({5, 5 + n, 3}, [&](IndexRange r) {
    grain_seen.store(r.grain);
    // The range starts at 5 and not at 0, so a chunk computed without the range's own begin would
    // land on the wrong counter.
    for (uint64_t i = r.begin; i < r.end; ++i) hits[i - 5].fetch_add(1);
  });
  for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1u) << i;
  EXPECT_EQ(grain_seen.load(), 3u);
}

TEST(LoopLayer, ChunkCountCapsAndRebalances) {
  struct Case {
    uint64_t n, grain;
    uint32_t threads;
    uint64_t chunks;
  };
  // The counts follow three steps: grains rounded up, a cap of four per thread, then chunks of
  // equal rounded-up size. For 1000000 items at grain 16384 and 15 threads that is 62 grains,
  // capped at 60, in chunks of 16667, and 60 of those cover the range.
  const Case cases[] = {
      {0, 5, 1, 0},           // nothing to cut
      {9, 2, 1, 3},           // 5 grains capped at 4, and 3 chunks of 3 cover 9
      {9, 2, 15, 5},          // the cap does not bite
      {10, 1, 2, 5},          // 8 chunks of 2 need only 5
      {7, 100, 4, 1},         // one grain's worth
      {1000000, 16384, 15, 60},
      {1000000, 16384, 0, 4},  // no thread count still means one thread
  };
  for (const Case& c : cases)
    EXPECT_EQ(chunk_count_for(c.n, c.grain, c.threads), c.chunks) << c.n << " " << c.grain << " " << c.threads;
  // The thread count depends on the machine and settings, so the expected value is computed and
  // not written as a number.
  EXPECT_EQ(chunk_count(9, 2), chunk_count_for(9, 2, brim::Parallel_thread_count()));
}

TEST(LoopLayer, EmptyRangesReturnTheirInit) {
  EXPECT_EQ(reduce(IndexRange{3, 3, 1}, 42, [](IndexRange r, int acc) { return acc + int(r.end - r.begin); },
                   [](int a, int b) { return a + b; }),
            42);
  int out = -1;
  // The result of a scan is its last running value, and with no elements that is the init itself.
  EXPECT_EQ(inclusive_scan({0, 0, 1}, 9, &out, &out), 9);
  EXPECT_EQ(out, -1) << "nothing written";
  EXPECT_EQ(exclusive_scan(nullptr, nullptr), 0u);
}

// A bool answer per chunk: each chunk must keep its own, however many finish
// at once. Every chunk but one says true, and the odd one moves through them.
TEST(LoopLayer, BoolReduceKeepsEveryChunksAnswerWorkerCount) {
  const uint64_t n = 1u << 18;
  std::vector<unsigned char> ok(n, 1);
  for (uint64_t round = 0; round < 64; ++round) {
    // The factor is odd and n is a power of two, so the 64 rounds hit 64 different places. Round 1
    // tests 40961, and round 7 wraps round to 24583.
    const uint64_t odd = (round * 40961u) % n;
    ok[odd] = 0;
    // The init true is neutral for the and, so it does no harm if several chunks start from it.
    // Answers kept as packed bits, as in std::vector<bool>, would share bytes, and neighbouring
    // chunks writing together could lose the single false.
    const bool all = reduce(
        IndexRange{0, n, 256}, true,
        [&](IndexRange r, bool a) {
          for (uint64_t i = r.begin; i < r.end; ++i) a = a && ok[i];
          return a;
        },
        [](bool a, bool b) { return a && b; });
    ASSERT_FALSE(all) << "the false at " << odd << " was lost";
    // Put back before the next round, so that there is exactly one false each time.
    ok[odd] = 1;
  }
}

TEST(LoopLayer, InclusiveScanFromInitSeriallyAndInParallel) {
  const int small[] = {1, 2, 3};
  int out[3];
  EXPECT_EQ(inclusive_scan({0, 3, 1}, 5, small, out), 11);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{6, 8, 11}));

  // The same three at the head of a range long enough for the chunked road,
  // followed by zeros, and in place.
  std::vector<int> big(50000, 0);
  big[0] = 1, big[1] = 2, big[2] = 3;
  // Input and output are the same array, so each element has to be read before its slot is
  // overwritten. The zeros make the carry visible: a later chunk that missed the sum of those
  // before it would not show 11.
  EXPECT_EQ(inclusive_scan({0, big.size(), 1}, 5, big.data(), big.data()), 11);
  EXPECT_EQ(big[0], 6);
  EXPECT_EQ(big[1], 8);
  for (size_t i = 2; i < big.size(); ++i) ASSERT_EQ(big[i], 11) << i;
}

TEST(LoopLayer, InclusiveScanWrapsLike32BitIntegersWorkerCount) {
  std::vector<int> in(30000);
  // The sums leave the int range early: after three elements the run is 1999999978, and the fourth
  // takes it to 3999999978, which wraps to -294967318.
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 3 == 0) ? 2000000000 : -7 - int(i % 11);
  std::vector<int> out(in.size());
  const int last = inclusive_scan({0, in.size(), 1}, -5, in.data(), out.data());
  // The reference sum is kept unsigned, where overflow is defined to wrap; the same sum in int
  // would be undefined behaviour.
  uint32_t run = static_cast<uint32_t>(-5);
  for (size_t i = 0; i < in.size(); ++i) {
    run += static_cast<uint32_t>(in[i]);
    ASSERT_EQ(out[i], static_cast<int>(run)) << i;
  }
  EXPECT_EQ(last, static_cast<int>(run));
}

// Every timed form, each over a non-empty and an empty range.
struct TimedForm {
  const char* name;
  std::function<void(uint64_t n, std::atomic<uint64_t>& work)> run;
};

std::vector<TimedForm> TimedForms() {
  // These arrays are static because the returned closures use them after this function has ended.
  // They also set the limit for the callers: n may not exceed 100000.
  static std::vector<int> data(100000, 1);
  static std::vector<int> out(100000);
  static std::vector<uint64_t> counts(100000, 1);
  return {
      {"for_range", [](uint64_t n, std::atomic<uint64_t>& w) { for_range({0, n, 1}, [&](IndexRange) { ++w; }); }},
      {"reduce",
       [](uint64_t n, std::atomic<uint64_t>& w) {
         reduce(IndexRange{0, n, 1}, 0, [&](IndexRange, int a) { return ++w, a; }, [](int a, int) { return a; });
       }},
      {"inclusive_scan",
       [](uint64_t n, std::atomic<uint64_t>& w) {
         out.assign(out.size(), -1);
         inclusive_scan({0, n, 1}, 0, data.data(), out.data());
         for (uint64_t i = 0; i < n; ++i) w += out[i] != -1;
       }},
      {"exclusive_scan",
       [](uint64_t n, std::atomic<uint64_t>& w) {
         counts.assign(counts.size(), 1);
         exclusive_scan(counts.data(), counts.data() + n);
         for (uint64_t i = 0; i < n; ++i) w += counts[i] != 1;
       }},
      {"sort",
       [](uint64_t n, std::atomic<uint64_t>& w) {
         sort(data.data(), data.data() + n, [&](int a, int b) { return ++w, a < b; });
       }},
      {"invoke", [](uint64_t, std::atomic<uint64_t>& w) { invoke([&] { ++w; }, [&] { ++w; }); }},
  };
}

TEST(LoopLayer, ArmedCancelStopsEveryTimedFormBeforeAnyWork) {
  for (const TimedForm& form : TimedForms()) {
    // The lengths 0 and 10 matter as much as the long one: the flag has to be polled on entry,
    // even where there is nothing to do or too little for the pool.
    for (uint64_t n : {uint64_t{0}, uint64_t{10}, uint64_t{100000}}) {
      ArmedCancel cancel;
      std::atomic<uint64_t> work{0};
      EXPECT_THROW(form.run(n, work), operation_cancelled) << form.name << " " << n;
      EXPECT_EQ(work.load(), 0u) << form.name << " " << n;
    }
  }
}

TEST(LoopLayer, SerialFormsIgnoreTheThreadFlag) {
  // Armed for the whole test, so any form below that polled the thread's flag would throw.
  ArmedCancel cancel;
  std::vector<int> a(200000, 3), b(200000, 0);
  copy(ExecutionPolicy::Serial, a.data(), a.data() + a.size(), b.data());
  EXPECT_EQ(b, a);
  uint64_t seen = 0;
  // The null pointer means there is no cancel byte to watch. That byte is separate from the
  // thread's flag, which is still raised here.
  for_each_index(ExecutionPolicy::Serial, 0, 5000, nullptr, [&](uint64_t) { ++seen; });
  EXPECT_EQ(seen, 5000u);
  std::vector<int> idx(1000);
  iota(idx.data(), idx.data() + idx.size());
  EXPECT_EQ(idx[999], 999);
  EXPECT_EQ(iota_vector(100)[99].load(), 99u);
  std::vector<int> inv(1000);
  scatter_sequence(0, 1000, idx.data(), inv.data());
  EXPECT_EQ(inv[500], 500);
  // The counterpart under the same flag: the parallel copy does throw, which shows that the flag
  // was live during the calls above.
  EXPECT_THROW(copy(ExecutionPolicy::Parallel, a.data(), a.data() + a.size(), b.data()), operation_cancelled);
}

// Two chunks throw; exactly one exception comes back, one of the two, and
// the process carries on. Each form is long enough for the pool.
TEST(LoopLayer, TwoThrowingChunksDeliverOneExceptionWorkerCount) {
  const uint64_t n = 400000;
  std::vector<int> data(n);
  // 7919 shares no factor with 400000, so the data is a permutation of 0 to n - 1, and the values
  // 1000 and 300000 that the sort's comparator looks for occur once each.
  for (uint64_t i = 0; i < n; ++i) data[i] = int((i * 7919) % n);
  // Throws if the half-open range holds index 1000 or 300000. In the run_tasks form, task 0 covers
  // 0 to 50000 and throws "a", while task 6 starts at 300000 and throws "b".
  auto thrower = [](uint64_t lo, uint64_t hi) {
    if (lo <= 1000 && 1000 < hi) throw std::runtime_error("a");
    if (lo <= 300000 && 300000 < hi) throw std::runtime_error("b");
  };
  const std::vector<std::pair<const char*, std::function<void()>>> forms = {
      {"for_range", [&] { for_range({0, n, 1}, [&](IndexRange r) { thrower(r.begin, r.end); }); }},
      {"reduce",
       [&] {
         reduce(IndexRange{0, n, 1}, 0, [&](IndexRange r, int a) { return thrower(r.begin, r.end), a; },
                [](int a, int) { return a; });
       }},
      {"sort",
       [&] {
         sort(data.data(), data.data() + n, [](int a, int b) {
           if (a == 1000 || a == 300000) throw std::runtime_error(a == 1000 ? "a" : "b");
           return a < b;
         });
       }},
      {"invoke", [] { invoke([] { throw std::runtime_error("a"); }, [] { throw std::runtime_error("b"); }); }},
      {"run_tasks", [&] { run_tasks(8, [&](uint64_t t) { thrower(t * 50000, (t + 1) * 50000); }); }},
  };
  for (const auto& [name, run] : forms) {
    int caught = 0;
    std::string what;
    // The exception must arrive here on the calling thread. One that escaped a worker's thread
    // function would end the process through std::terminate.
    try {
      run();
    } catch (const std::runtime_error& e) {
      ++caught;
      what = e.what();
    }
    EXPECT_EQ(caught, 1) << name;
    EXPECT_TRUE(what == "a" || what == "b") << name << ": " << what;
  }
}

TEST(LoopLayer, InvokeRunInlineStopsAfterTheFirstFailure) {
  // Serial mode outlives this test unless it is put back. The check below is an EXPECT and not an
  // ASSERT, so a failure there still reaches the line that restores the old value.
  const int32_t was = brim::Parallel_set_serial(1);
  bool second_ran = false;
  EXPECT_THROW(invoke([] { throw std::runtime_error("first"); }, [&] { second_ran = true; }), std::runtime_error);
  brim::Parallel_set_serial(was);
  EXPECT_FALSE(second_ran);
}

TEST(LoopLayer, RunTasksRunsEveryTaskOnce) {
  for (uint64_t n : {0, 1, 2, 33}) {
    std::vector<std::atomic<int>> hits(n);
    run_tasks(n, [&](uint64_t i) { hits[i].fetch_add(1); });
    for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << n << " " << i;
  }
}

TEST(LoopLayer, ForEachIndexStopsOnTheContextsCancelByte) {
  // Serial: the byte is read again before index 1023, so the run stops
  // there and not at once.
  std::atomic<uint8_t> stop{0};
  uint64_t last = 0, calls = 0;
  for_each_index(ExecutionPolicy::Serial, 0, 100000, &stop, [&](uint64_t i) {
    if (i == 10) stop.store(1);
    last = i;
    ++calls;
  });
  // Indices 0 to 1022 ran, which makes 1023 calls: the store at index 10 went unseen until the
  // next read of the byte. A body must therefore tolerate further calls after a stop is requested.
  EXPECT_EQ(last, 1022u);
  EXPECT_EQ(calls, 1023u);

  // Set beforehand, nothing runs in either mode, and no exception flies.
  for (ExecutionPolicy p : {ExecutionPolicy::Serial, ExecutionPolicy::Parallel}) {
    std::atomic<uint64_t> n{0};
    // The byte is still 1 from the run above. Unlike the thread's flag it ends the loop quietly,
    // so a normal return does not prove that every index ran.
    for_each_index(p, 0, 100000, &stop, [&](uint64_t) { ++n; });
    EXPECT_EQ(n.load(), 0u);
  }
}

TEST(LoopLayer, IndexHelpersAcrossTheirSerialThresholdsWorkerCount) {
  for (uint64_t n : {uint64_t{10}, uint64_t{10001}, uint64_t{100001}}) {
    std::vector<int> seq(n);
    iota(seq.data(), seq.data() + n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(seq[i], int(i));
    const auto words = iota_vector(n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(words[i].load(), i);
    // A permutation and its inverse, shifted by 3.
    std::vector<int> perm(n), inv(n, -1);
    // Stepping by 7 visits every slot once only if n is not a multiple of 7. For n = 10, k = 1
    // gives perm[1] = 8, and the scatter then has to leave 3 + 1 = 4 in inv[8].
    for (uint64_t k = 0; k < n; ++k) perm[k] = int((k * 7 + 1) % n);
    // For a multiple of 7 some slots would be hit repeatedly and others never, so there would be
    // no inverse to compare with. None of the three lengths is one.
    if (std::gcd(n, uint64_t{7}) != 1) continue;
    scatter_sequence(3, 3 + n, perm.data(), inv.data());
    for (uint64_t k = 0; k < n; ++k) ASSERT_EQ(inv[size_t(perm[k])], int(3 + k));
  }
}

TEST(LoopLayer, FillAndCopyAcrossTheirThresholds) {
  for (uint64_t n : {uint64_t{5}, uint64_t{50000}}) {
    // One guard element on each side of the filled part; both must still be -1 afterwards, which
    // catches a write one past either end.
    std::vector<double> v(n + 2, -1.0);
    fill(v.data() + 1, v.data() + 1 + n, 2.5);
    EXPECT_EQ(v.front(), -1.0);
    EXPECT_EQ(v.back(), -1.0);
    for (uint64_t i = 1; i <= n; ++i) ASSERT_EQ(v[i], 2.5);
    std::vector<double> w(n + 2, 0.0);
    copy(ExecutionPolicy::Parallel, v.data(), v.data() + n + 2, w.data());
    EXPECT_EQ(w, v);
    copy_auto(v.data(), v.data() + n + 2, w.data());
    EXPECT_EQ(w, v);
  }
}

TEST(LoopLayer, CancelledCarriesItsMessage) {
  const operation_cancelled e;
  // Throwing and catching by value copy the exception, so the message has to survive a copy.
  const operation_cancelled copy = e;
  EXPECT_STREQ(copy.what(), "operation cancelled");
  // Read through the base as well, since a handler for std::exception must see the same text and
  // not the generic one.
  const std::exception& base = e;
  EXPECT_STREQ(base.what(), "operation cancelled");
}

}  // namespace
}  // namespace brim_parallel
