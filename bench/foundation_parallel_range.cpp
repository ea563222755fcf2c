// The exact kernel's loop door before and after it captured exceptions
// through brim_parallel's LoopState instead of a LoopFailure of its own.
//
// "Before" is the earlier trampoline and LoopFailure (an atomic flag and a
// mutex), kept here as the peer; "after" is gbx::parallel_range. Both run
// the same loop on the pool (all its threads): a per-slot sum over 16M
// floats in chunks of 1,024, 4,096 and 65,536, so the cost per chunk shows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

class BeforeFailure {
 public:
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  void capture() noexcept {
    bool expected = false;
    if (!failed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    first_ = std::current_exception();
  }
  void rethrow_if_failed() {
    if (!failed()) return;
    std::exception_ptr e;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      e = first_;
    }
    if (e) std::rethrow_exception(e);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr first_;
};

template <class Body>
void Before_range(uint64_t n, uint64_t grain, Body&& body) {
  if (n == 0) return;
  if (n <= grain) {
    body(uint32_t{0}, uint64_t{0}, n);
    return;
  }
  BeforeFailure failure;
  const uint32_t slot_top = brim::Parallel_thread_count();
  brim::Parallel_for(0, n, grain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    if (failure.failed()) return;
    try {
      body(worker < slot_top ? worker : slot_top, lo, hi);
    } catch (...) {
      failure.capture();
    }
  });
  failure.rethrow_if_failed();
}

constexpr uint64_t kValues = uint64_t{1} << 24;

const std::vector<float>& Values() {
  static const std::vector<float> v = [] {
    std::vector<float> out(kValues);
    for (uint64_t i = 0; i < kValues; ++i) out[i] = float(i % 1021) * 0.25f;
    return out;
  }();
  return v;
}

void Range(benchmark::State& state, bool after, uint64_t grain) {
  const std::vector<float>& v = Values();
  std::vector<double> sums(uint64_t{brim::Parallel_thread_count()} + 1);
  auto body = [&](uint32_t slot, uint64_t lo, uint64_t hi) {
    double s = 0;
    for (uint64_t i = lo; i < hi; ++i) s += v[i];
    sums[slot] += s;
  };
  for (auto _ : state) {
    if (after) gbx::parallel_range(kValues, grain, body);
    else Before_range(kValues, grain, body);
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["threads"] = brim::Parallel_thread_count();
  state.counters["chunks"] = double(kValues / grain);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench_ratio::Ratio> rows;
  for (const uint64_t grain : {uint64_t{1024}, uint64_t{4096}, uint64_t{65536}}) {
    const std::string tail = "grain" + std::to_string(grain) + "_pooled";
    for (const bool after : {false, true}) {
      benchmark::RegisterBenchmark((std::string("Range/") + (after ? "after_" : "before_") + tail).c_str(), Range,
                                   after, grain)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    rows.push_back({tail + ": after vs before", "Range/after_" + tail + "/real_time",
                    "Range/before_" + tail + "/real_time", false});
  }
  return bench_ratio::RatioMain(argc, argv, std::move(rows));
}
