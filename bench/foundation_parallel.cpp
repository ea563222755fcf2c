// The boolean kernels' loop layer against oneTBB: reduce, inclusive scan
// and sort of the same data with the same thread count (the pool's), and
// the 64-bit radix sort against tbb::parallel_sort and std::sort. Sorts
// restore their input outside the timed region.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_scan.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "foundation/geometry/boolean/radix_sort/radix_sort.h"
#include "ratio_report.h"
#include "runtime/hash/hash.h"

namespace {

// Times reduce, inclusive scan and sort at three sizes, each from our layer and from oneTBB, plus
// a radix sort and std::sort on the same keys. Inputs come from two caches that hold one size at a
// time, and a shared routine restores the keys before each timed sort. The TBB runs are capped at
// the pool's thread count while they last. Registration and the ratio rows build the same names
// from the same size list, so the two must change together.
const int64_t kSizes[] = {1000000, 10000000, 100000000};

int Threads() { return static_cast<int>(brim::Parallel_thread_count()); }

// One input per size, made once: small signed ints for the sums, full 64-bit
// keys for the sorts.
const std::vector<int>& Ints(int64_t n) {
  // Holds only the latest size. Asking for another n refills this same vector, so a reference from
  // an earlier call then sees the new data.
  static std::vector<int> v;
  if (static_cast<int64_t>(v.size()) != n) {
    v.resize(static_cast<size_t>(n));
    // The seed restarts at each refill, so a given n yields the same values whatever ran before.
    uint64_t s = 12345;
    // The remainder is 0 to 2000, so values run from -1000 to 1000. Centred on zero, the int
    // running totals of the scans stay small: typically some 6 million at n = 100,000,000, far
    // below the int limit.
    for (int& x : v) x = static_cast<int>(brim::SplitMix64_next(&s) % 2001) - 1000;
  }
  return v;
}

const std::vector<uint64_t>& Keys(int64_t n) {
  // Same one-size cache as Ints, with a different seed. At the largest size it takes 800 MB, and
  // each sort benchmark adds a working copy as large.
  static std::vector<uint64_t> v;
  if (static_cast<int64_t>(v.size()) != n) {
    v.resize(static_cast<size_t>(n));
    uint64_t s = 777;
    for (uint64_t& x : v) x = brim::SplitMix64_next(&s);
  }
  return v;
}

void SetCounters(benchmark::State& state) {
  state.counters["threads"] = Threads();
  // Iterations times n lets the library report elements per second. The iteration count is final
  // only after the timed loop, so callers come here last.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ------------------------------------------------------------ reduce

void BM_Reduce_Ours(benchmark::State& state) {
  const std::vector<int>& v = Ints(state.range(0));
  const uint64_t n = v.size();
  for (auto _ : state) {
    const int64_t sum = brim_parallel::reduce(
        brim_parallel::IndexRange{0, n, 1}, int64_t{0},
        [&](brim_parallel::IndexRange r, int64_t acc) {
          // The body goes on from the acc it is given and returns it, so partial sums carry
          // through. They are 64-bit because the bound, 100,000,000 values of 1000, is 1e11 and
          // would not fit an int.
          for (uint64_t i = r.begin; i < r.end; ++i) acc += v[i];
          return acc;
        },
        [](int64_t a, int64_t b) { return a + b; });
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state);
}

void BM_Reduce_TBB(benchmark::State& state) {
  const std::vector<int>& v = Ints(state.range(0));
  // The cap holds only while this object lives, so it must be a named local that outlasts the
  // loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(Threads()));
  for (auto _ : state) {
    const int64_t sum = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, v.size()), int64_t{0},
        [&](const tbb::blocked_range<size_t>& r, int64_t acc) {
          for (size_t i = r.begin(); i < r.end(); ++i) acc += v[i];
          return acc;
        },
        [](int64_t a, int64_t b) { return a + b; });
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state);
}

// ------------------------------------------------------------ inclusive scan

void BM_Scan_Ours(benchmark::State& state) {
  const std::vector<int>& v = Ints(state.range(0));
  // Allocated and zeroed before timing, so the loop doesn't pay for first touching the output
  // pages.
  std::vector<int> out(v.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(brim_parallel::inclusive_scan({0, v.size(), 1}, 0, v.data(), out.data()));
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_Scan_TBB(benchmark::State& state) {
  const std::vector<int>& v = Ints(state.range(0));
  std::vector<int> out(v.size());
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(Threads()));
  for (auto _ : state) {
    const int last = tbb::parallel_scan(
        tbb::blocked_range<size_t>(0, v.size()), 0,
        [&](const tbb::blocked_range<size_t>& r, int sum, bool final) {
          // TBB may visit a range twice: first to get its sum, then with final set once the total
          // of everything before it is known. Only the final pass may write. With sum 10 coming in
          // and values 3, -1, 4 it stores 13, 12, 16.
          if (final) {
            for (size_t i = r.begin(); i < r.end(); ++i) out[i] = sum += v[i];
          } else {
            for (size_t i = r.begin(); i < r.end(); ++i) sum += v[i];
          }
          return sum;
        },
        [](int a, int b) { return a + b; });
    benchmark::DoNotOptimize(last);
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

// ------------------------------------------------------------ comparison sorts

template <class SortFn>
void TimedSort(benchmark::State& state, SortFn&& sort_fn) {
  const std::vector<uint64_t>& keys = Keys(state.range(0));
  std::vector<uint64_t> work(keys.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The last pass left work sorted; without this copy every iteration after the first would time
    // sorting sorted data.
    std::memcpy(work.data(), keys.data(), keys.size() * sizeof(uint64_t));
    state.ResumeTiming();
    sort_fn(work.data(), work.data() + work.size());
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_Sort_Ours(benchmark::State& state) {
  TimedSort(state, [](uint64_t* a, uint64_t* b) { brim_parallel::sort(a, b, std::less<uint64_t>()); });
}

void BM_Sort_TBB(benchmark::State& state) {
  // Made before TimedSort is called, so the cap covers all of its iterations.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(Threads()));
  TimedSort(state, [](uint64_t* a, uint64_t* b) { tbb::parallel_sort(a, b); });
}

// ------------------------------------------------------------ 64-bit radix sort

void BM_SortU64_Ours(benchmark::State& state) {
  TimedSort(state, [](uint64_t* a, uint64_t* b) { brim_boolean::parallel_sort_u64(a, static_cast<uint64_t>(b - a)); });
}

void BM_SortU64_Std(benchmark::State& state) {
  TimedSort(state, [](uint64_t* a, uint64_t* b) { std::sort(a, b); });
  // TimedSort has already stored the pool's thread count, so this overwrite must come after it;
  // std::sort runs on one thread.
  state.counters["threads"] = 1;
}

void Register() {
  // Size is the outer loop so that benchmarks sharing an n run one after another and reuse the
  // cached input. With names outermost, the inputs would be regenerated at nearly every step.
  for (int64_t n : kSizes) {
    for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"BM_Reduce_Ours", BM_Reduce_Ours},
             {"BM_Reduce_TBB", BM_Reduce_TBB},
             {"BM_Scan_Ours", BM_Scan_Ours},
             {"BM_Scan_TBB", BM_Scan_TBB},
             {"BM_Sort_Ours", BM_Sort_Ours},
             {"BM_Sort_TBB", BM_Sort_TBB},
             {"BM_SortU64_Ours", BM_SortU64_Ours}}) {
      benchmark::RegisterBenchmark(name, fn)->Arg(n)->ArgName("n")->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    // The serial yardstick only where it finishes in reasonable time.
    if (n <= 10000000)
      benchmark::RegisterBenchmark("BM_SortU64_Std", BM_SortU64_Std)
          ->Arg(n)
          ->ArgName("n")
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  std::vector<bench_ratio::Ratio> rows;
  for (int64_t n : kSizes) {
    // Rebuilds the library's name suffix: Arg with ArgName gives "/n:1000000" and UseRealTime adds
    // "/real_time".
    const std::string arg = "/n:" + std::to_string(n) + "/real_time";
    const std::string tag = ", n " + std::to_string(n);
    rows.push_back({"tbb reduce over ours" + tag, "BM_Reduce_Ours" + arg, "BM_Reduce_TBB" + arg, false});
    rows.push_back({"tbb scan over ours" + tag, "BM_Scan_Ours" + arg, "BM_Scan_TBB" + arg, false});
    rows.push_back({"tbb sort over ours" + tag, "BM_Sort_Ours" + arg, "BM_Sort_TBB" + arg, false});
    // Reuses the TBB sort timing from the row above, since both sorts work on the same keys.
    rows.push_back({"tbb sort over radix u64" + tag, "BM_SortU64_Ours" + arg, "BM_Sort_TBB" + arg, false});
    rows.push_back({"std::sort over radix u64" + tag, "BM_SortU64_Ours" + arg, "BM_SortU64_Std" + arg, false});
  }
  return bench_ratio::RatioMain(argc, argv, rows);
}
