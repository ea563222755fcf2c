// Opening a large zstd .blend written by Blender 3.4: inflate, block scan,
// struct catalogue and address index, serially and on the pool, beside the
// zstd program decompressing the same file to /dev/null (one thread) and, as
// context, Blender itself loading it in the background.
//
// The input is made once by bench/blend_container_peers.sh (Blender 3.4,
// bench/blend_container_peer_blender.py); BRIM_BLEND_BENCH_FILE names it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "blend/container/container.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim_blend;

namespace {

// Times opening one compressed file in this process and the same input handled by external
// programs, then hands pairs of results to the ratio report. The in-process runs share
// open_file(), which differs between them only in its parallel argument; the external ones share
// run_command(), which times a whole shell command including process start. Both check first that
// the input exists and skip the benchmark with a message if it doesn't.
std::string input_path() {
  const char* env = std::getenv("BRIM_BLEND_BENCH_FILE");
  // A variable set to the empty string counts as unset and gives the default path.
  return env && *env ? env : std::string(BRIM_SOURCE_DIR) + "/build/bench_data/blend_200mb.blend";
}

bool have_input(benchmark::State& state) {
  if (brim::BrimPath_is_file(input_path().c_str())) return true;
  state.SkipWithError(("no input " + input_path() + ": run bench/blend_container_peers.sh").c_str());
  return false;
}

void open_file(benchmark::State& state, uint32_t parallel) {
  if (!have_input(state)) return;
  const std::string path = input_path();
  BlendReadOptions options;
  BlendReadOptions_init(&options);
  options.parallel = parallel;
  // The option and the process-wide serial switch are set to agree. The old switch value is put
  // back after the loop, which a failed open also reaches through break, so later benchmarks
  // aren't affected.
  const int32_t was = brim::Parallel_set_serial(parallel ? 0 : 1);
  uint64_t bytes = 0;
  uint32_t frames = 0;
  size_t blocks = 0;
  for (auto _ : state) {
    BlendFile file;
    std::string error;
    if (!BlendFile_open(&file, path.c_str(), options, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    bytes = file.data_bytes;
    frames = file.zstd_frames;
    blocks = file.blocks.size();
    benchmark::DoNotOptimize(file.all_addresses.data());
    // Freeing is not part of the open.
    state.PauseTiming();
    BlendFile_release(&file);
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = parallel ? brim::Parallel_thread_count() : 1;
  state.counters["frames"] = frames;
  state.counters["blocks"] = static_cast<double>(blocks);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_ours_open_serial(benchmark::State& state) { open_file(state, 0); }
void BM_ours_open_pool(benchmark::State& state) { open_file(state, 1); }

// The threads argument is only reported as a counter; the command line itself decides how many
// threads run. Any nonzero exit status ends the run as an error.
void run_command(benchmark::State& state, const std::string& command, double threads) {
  if (!have_input(state)) return;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
  state.counters["threads"] = threads;
}

void BM_zstd_program(benchmark::State& state) {
  run_command(state, "zstd -q -d -c -T1 '" + input_path() + "' > /dev/null", 1);
}

void BM_blender_load(benchmark::State& state) {
  run_command(state, "blender -b --factory-startup '" + input_path() + "' > /dev/null 2>&1", 1);
}

// Start-up cost alone, to be read against BM_blender_load, which includes it. The input check
// still applies, although this command doesn't use the file.
void BM_blender_start_only(benchmark::State& state) {
  run_command(state, "blender -b --factory-startup > /dev/null 2>&1", 1);
}

}  // namespace

// The iteration, repetition and real-time settings become part of the reported name, and main()
// looks results up by that full name. Changing Iterations(2) here means changing "iterations:2"
// there too. Wall time is needed because work in child processes and pool workers isn't in the
// main thread's CPU time.
BENCHMARK(BM_ours_open_serial)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_zstd_program)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_open_pool)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_blender_load)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();
BENCHMARK(BM_blender_start_only)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"open, one thread / zstd -d (goal >= 0.9)", "BM_ours_open_serial/iterations:2/repeats:3/real_time",
        "BM_zstd_program/iterations:2/repeats:3/real_time", false},
       {"open, pool / open, one thread (goal >= 4)", "BM_ours_open_pool/iterations:2/repeats:3/real_time",
        "BM_ours_open_serial/iterations:2/repeats:3/real_time", false},
       {"open, pool / Blender loading it (context)", "BM_ours_open_pool/iterations:2/repeats:3/real_time",
        "BM_blender_load/iterations:1/repeats:1/real_time", false}});
}
