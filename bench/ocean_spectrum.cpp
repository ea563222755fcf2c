// The ocean's cascade statistics on a cache miss (3 x 256 x 256 density
// evaluations): 15 stand-in workers, our own serial run, and a vectorised
// float64 numpy evaluation of the same grids on one thread
// (bench/ocean_spectrum_peer.py), in one run, ending with their ratios.
#include <benchmark/benchmark.h>

#include "peer_seconds.h"
#include "ratio_report.h"

#include "BrimOceanSpectrum.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The default sea: patches 300, 41 and 7.3 m, hand-overs at 12 pi / patch.
FBrimOceanFrameParams DefaultFrame() {
  FBrimOceanFrameParams F{};
  FBrimOceanSpectrumParams& P = F.Spectrum;
  const float Patch[3] = {300.0f, 41.0f, 7.3f};
  for (int C = 0; C < 3; ++C) P.PatchSize[C] = Patch[C];
  P.KLow[0] = 0.0001f;
  P.KLow[1] = P.KHigh[0] = 37.699112f / Patch[1];
  P.KLow[2] = P.KHigh[1] = 37.699112f / Patch[2];
  P.KHigh[2] = 100000.0f;
  P.WindSpeed = 9.0f;
  P.FetchMeters = 300000.0f;
  P.Spread = 0.85f;
  P.ShortFade = 0.03f;
  P.HeightScale = 1.0f;
  P.SwellHs = 0.8f;
  P.SwellK = 6.2831855f / 150.0f;
  P.SwellAngle = 30.0f * 0.017453292f;
  P.Seed = 1;
  return F;
}

void RunMisses(benchmark::State& State, int32 Workers) {
  StandIn_set_worker_count(Workers);
  FBrimOceanFrameParams F = DefaultFrame();
  int32 Seed = 1 << 20;
  for (auto _ : State) {
    F.Spectrum.Seed = Seed++;  // a new key each time: always a miss
    benchmark::DoNotOptimize(ComputeCascadeStats(F));
  }
  State.counters["threads"] = Workers;
}

void BM_cascade_stats_miss_15_workers(benchmark::State& State) { RunMisses(State, 15); }
void BM_cascade_stats_miss_serial(benchmark::State& State) { RunMisses(State, 1); }

void BM_cascade_stats_numpy_1_thread(benchmark::State& State) {
  const std::string Cmd = std::string("/usr/bin/python3 '") + BRIM_SOURCE_DIR + "/bench/ocean_spectrum_peer.py' " +
                          std::to_string(State.max_iterations);
  bench_peer::TimePeerRuns(State, Cmd);
  State.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_cascade_stats_miss_15_workers)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_cascade_stats_miss_serial)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_cascade_stats_numpy_1_thread)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

int main(int argc, char** argv) {
  const char* Parallel = "BM_cascade_stats_miss_15_workers/iterations:50/real_time";
  const char* Serial = "BM_cascade_stats_miss_serial/iterations:20/real_time";
  const char* Numpy = "BM_cascade_stats_numpy_1_thread/iterations:10/manual_time";
  return bench_ratio::RatioMain(argc, argv,
                                {{"cascade stats miss: serial / 15 workers", Parallel, Serial, false},
                                 {"cascade stats miss: numpy / 15 workers", Parallel, Numpy, false},
                                 {"cascade stats miss: numpy / serial", Serial, Numpy, false}});
}
