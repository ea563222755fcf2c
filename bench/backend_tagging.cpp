// pyzw_backend's tagging round trip (the 3.11 release build: body built with
// nlohmann-json, posted by libcurl) beside Python's urllib.request posting
// the same body built by the json module, each with a 2 MiB base64 image to
// the same loopback stub, one thread each. Both sides run in one CPython
// 3.11.7 process (bench/backend_tagging_peer.py), the stub in another; each
// round trip is timed inside the process. Median of 20.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "peer_process.h"
#include "ratio_report.h"

namespace {

bench_peer::PeerProcess& driver() {
  static bench_peer::PeerProcess process(
      {BRIM_PY311_PYENV_EXE, std::string(BRIM_SOURCE_DIR) + "/bench/backend_tagging_peer.py"},
      {{"PYTHONPATH", BRIM_BACKEND_MODULE_DIR}, {"PYTHONDONTWRITEBYTECODE", "1"}});
  return process;
}

bool round_trip(const char* side, double* seconds) { return std::fscanf(driver().ask(side), "%lf", seconds) == 1; }

void run_side(benchmark::State& state, const char* side) {
  double seconds = 0;
  if (!round_trip(side, &seconds)) {  // warm-up: connections, allocator pools
    state.SkipWithError("the driver process did not answer");
    return;
  }
  for (auto _ : state) {
    if (!round_trip(side, &seconds)) {
      state.SkipWithError("the driver process did not answer");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["threads"] = 1;
}

void BM_tagging_round_trip_pyzw_backend(benchmark::State& state) { run_side(state, "ours"); }
void BM_tagging_round_trip_urllib(benchmark::State& state) { run_side(state, "urllib"); }

BENCHMARK(BM_tagging_round_trip_pyzw_backend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(20);
BENCHMARK(BM_tagging_round_trip_urllib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(20);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(argc, argv,
                                {{"tagging round trip, 2 MiB image (vs urllib)", "BM_tagging_round_trip_pyzw_backend/iterations:1/repeats:20/manual_time",
                                  "BM_tagging_round_trip_urllib/iterations:1/repeats:20/manual_time", false}});
}
