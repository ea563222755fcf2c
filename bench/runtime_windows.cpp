// The fast paths that make no system call, Linux build against the Windows
// build under Wine: the heap's small-block alloc/free and the dispatch of an
// empty Parallel_for (bench/probe/fast_paths.h). The Linux side runs here;
// the Windows side is fast_paths_probe.exe of the Windows configuration
// (build/windows, or $BRIM_WINDOWS_BUILD), run once under Wine, its timings
// reported as manual times next to the Linux ones. The "vs_linux" counter is
// the ratio against the same probe run natively in this process. Wine adds
// its own cost to system calls, so the ratios are indicative only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "probe/fast_paths.h"

namespace {

using namespace brim;

std::string WindowsBuild() {
  const char* dir = std::getenv("BRIM_WINDOWS_BUILD");
  return dir && *dir ? dir : std::string(BRIM_SOURCE_DIR) + "/build/windows";
}

// The probe's "name value" lines; empty when it cannot be run.
const std::map<std::string, double>& WineTimes() {
  static const std::map<std::string, double> times = [] {
    std::map<std::string, double> t;
    const std::string build = WindowsBuild();
    const std::string command = "'" + std::string(BRIM_SOURCE_DIR) + "/scripts/wine-run.sh' '" + build +
                                "/wineprefix' '" + build + "/bench/probe/fast_paths_probe.exe' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return t;
    char name[64];
    double value = 0;
    while (std::fscanf(p, "%63s %lf", name, &value) == 2) t[name] = value;
    pclose(p);
    return t;
  }();
  return times;
}

const probe::FastPathTimes& LinuxTimes() {
  static const probe::FastPathTimes t = probe::MeasureFastPaths();
  return t;
}

void Wine(benchmark::State& state, const char* key, double linux_ns) {
  const auto& t = WineTimes();
  const auto it = t.find(key);
  if (it == t.end()) {
    state.SkipWithError("no Windows probe: build the Windows configuration (./build.sh test) first");
    return;
  }
  for (auto _ : state) state.SetIterationTime(it->second * 1e-9);
  state.counters["vs_linux"] = it->second / linux_ns;
}

void BM_HeapSmallAllocFree_Linux(benchmark::State& state) {
  for (auto _ : state) probe::HeapSmallBatch();
  state.SetItemsProcessed(state.iterations() * probe::kBatch);
}
BENCHMARK(BM_HeapSmallAllocFree_Linux);

// Per batch of kBatch pairs, so the time reads like the Linux row above.
void BM_HeapSmallAllocFree_Wine(benchmark::State& state) {
  const auto& t = WineTimes();
  const auto it = t.find("heap_pair_ns");
  if (it == t.end()) {
    state.SkipWithError("no Windows probe: build the Windows configuration (./build.sh test) first");
    return;
  }
  for (auto _ : state) state.SetIterationTime(it->second * probe::kBatch * 1e-9);
  state.SetItemsProcessed(state.iterations() * probe::kBatch);
  state.counters["vs_linux"] = it->second / LinuxTimes().heap_pair_ns;
}
BENCHMARK(BM_HeapSmallAllocFree_Wine)->UseManualTime();

void BM_ParallelForDispatch_Linux(benchmark::State& state) {
  state.counters["threads"] = Parallel_thread_count();
  for (auto _ : state) probe::DispatchEmptyLoop();
}
BENCHMARK(BM_ParallelForDispatch_Linux)->UseRealTime();

void BM_ParallelForDispatch_Wine(benchmark::State& state) {
  Wine(state, "dispatch_ns", LinuxTimes().dispatch_ns);
  const auto it = WineTimes().find("threads");
  if (it != WineTimes().end()) state.counters["threads"] = it->second;
}
BENCHMARK(BM_ParallelForDispatch_Wine)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
