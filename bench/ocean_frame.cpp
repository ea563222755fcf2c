// The ocean's game-thread costs on the stand-in, in one run: the debug dump's
// conversion and writing of twelve targets and a 2048 x 2048 shore map
// against numpy's astype(float32).tofile of the same halves
// (bench/ocean_frame_peer.py), one thread each; one Tick; a frame with an
// unchanged spectrum against one that re-initialises it (one worker each).
#include <benchmark/benchmark.h>

#include "peer_seconds.h"
#include "ratio_report.h"

#include "BrimOcean.h"
#include "BrimOceanExport.h"
#include "Misc/FileHelper.h"
#include "TextureResource.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Measures two separate things: writing half-float images to disk as floats, against a Python
// process doing the same job, and the cost of an ocean tick with and without a changed seed. The
// dump pair shares Input(), which creates a temporary folder and one file of raw halves on first
// use. The tick pair shares RunTicks, which builds a new ocean for each run. main deletes the
// folder after the benchmarks are done.
constexpr size_t TargetPixels = 256 * 256;
constexpr size_t ShorePixels = 2048 * 2048;

// Finite halves from a fixed linear congruential sequence, written once for the peer.
struct FDumpInput {
  std::vector<TArray<FFloat16Color>> Targets;
  TArray<FFloat16Color> Shore;
  std::filesystem::path Folder;
  std::string HalvesFile;
  FDumpInput() {
    Folder = std::filesystem::temp_directory_path() / "brimocean_bench_frame";
    std::filesystem::create_directories(Folder);
    uint32 State = 12345;
    auto Next = [&State]() {
      State = State * 1664525u + 1013904223u;
      const uint16 H = static_cast<uint16>(State >> 16);
      // An exponent field of all ones means infinity or NaN, so its top bit is cleared, leaving
      // sign and mantissa alone. For example 0x7c00, infinity, becomes 0x3c00, which is 1.0.
      return FFloat16{static_cast<uint16>((H & 0x7c00) == 0x7c00 ? H & 0xbfff : H)};
    };
    auto Fill = [&](TArray<FFloat16Color>& P, size_t N) {
      P.resize(N);
      // Braces fix the evaluation order from left to right, so the four channels take successive
      // values of the sequence.
      for (FFloat16Color& C : P) C = {Next(), Next(), Next(), Next()};
    };
    Targets.resize(12);
    for (auto& T : Targets) Fill(T, TargetPixels);
    Fill(Shore, ShorePixels);
    HalvesFile = (Folder / "halves.f16").string();
    std::ofstream Out(HalvesFile, std::ios::binary);
    // Raw halves with no header: twelve targets in order, then the shore map, 39845888 bytes in
    // all. A reader has to know this layout. The stream closes when the constructor ends, before
    // the peer is started.
    for (const auto& T : Targets) Out.write(reinterpret_cast<const char*>(T.data()), T.size() * sizeof(FFloat16Color));
    Out.write(reinterpret_cast<const char*>(Shore.data()), Shore.size() * sizeof(FFloat16Color));
  }
};
FDumpInput& Input() {
  static FDumpInput I;
  return I;
}

void BM_dump_ours_1_thread(benchmark::State& State) {
  FDumpInput& In = Input();
  TArray<uint8> Bytes;
  const float Trailer[4] = {1.0f, 2.0f, 768.0f, 2048.0f};
  for (auto _ : State) {
    for (size_t I = 0; I < In.Targets.size(); ++I) {
      BrimOceanEncodeDump(In.Targets[I], nullptr, 0, Bytes);
      FFileHelper::SaveArrayToFile(Bytes, (In.Folder / ("ours" + std::to_string(I) + ".f32")).string().c_str());
    }
    BrimOceanEncodeDump(In.Shore, Trailer, 4, Bytes);
    FFileHelper::SaveArrayToFile(Bytes, (In.Folder / "oursShore.f32").string().c_str());
  }
  State.counters["threads"] = 1;
}

void BM_dump_numpy_1_thread(benchmark::State& State) {
  FDumpInput& In = Input();
  // The iteration count goes to the script as its last argument, and the quotes keep paths with
  // spaces whole.
  const std::string Cmd = std::string("/usr/bin/python3 '") + BRIM_SOURCE_DIR + "/bench/ocean_frame_peer.py' '" +
                          In.HalvesFile + "' '" + In.Folder.string() + "' " + std::to_string(State.max_iterations);
  bench_peer::TimePeerRuns(State, Cmd);
  State.counters["threads"] = 1;
}

// An ocean in an editor world; each tick advances the sea by 1/60 s.
struct FTickedOcean {
  // The ocean keeps pointers to the material and the world, so they are declared first and
  // destroyed after it.
  UMaterial Surface;
  UWorld World;
  ABrimOcean Ocean;
  FTickedOcean() {
    StandIn_set_worker_count(1);
    Ocean.OceanMaterial = &Surface;
    Ocean.World = &World;
    Ocean.OnConstruction(FTransform::Identity);
    // The first tick and its render commands are done here, so first-use work stays out of the
    // timed loop.
    Ocean.Tick(1.0f / 60.0f);
    StandIn_drain_render_commands();
  }
};

void RunTicks(benchmark::State& State, bool bNewSpectrum) {
  FTickedOcean T;
  int32 Seed = 1 << 24;
  for (auto _ : State) {
    if (bNewSpectrum) T.Ocean.Seed = Seed++;  // a new key: the statistics are computed again
    T.Ocean.Tick(1.0f / 60.0f);
    // Queued render commands are run off the clock, as the game-thread cost is what is measured.
    // Emptying the recorded graphs and commands keeps them from piling up over 2000 iterations.
    State.PauseTiming();
    StandIn_drain_render_commands();
    StandIn_graphs().clear();
    StandIn_enqueued_commands().clear();
    State.ResumeTiming();
  }
  State.counters["threads"] = 1;
}
void BM_tick_unchanged_spectrum_1_worker(benchmark::State& State) { RunTicks(State, false); }
void BM_tick_new_spectrum_1_worker(benchmark::State& State) { RunTicks(State, true); }

}  // namespace

BENCHMARK(BM_dump_ours_1_thread)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
// Manual time takes the seconds reported for each iteration instead of this process's own clock.
BENCHMARK(BM_dump_numpy_1_thread)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_tick_unchanged_spectrum_1_worker)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_tick_new_spectrum_1_worker)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();

// The names repeat the iteration counts and clock kinds from the registrations above and must
// change with them. In each row the second name is the numerator of the ratio in the label.
int main(int argc, char** argv) {
  const char* Ours = "BM_dump_ours_1_thread/iterations:10/real_time";
  const char* Numpy = "BM_dump_numpy_1_thread/iterations:10/manual_time";
  const char* Unchanged = "BM_tick_unchanged_spectrum_1_worker/iterations:2000/real_time";
  const char* Renewed = "BM_tick_new_spectrum_1_worker/iterations:20/real_time";
  const int Result = bench_ratio::RatioMain(argc, argv,
                                            {{"dump: numpy / ours (1 thread each)", Ours, Numpy, false},
                                             {"frame: new spectrum / unchanged (1 worker each)", Unchanged, Renewed, false}});
  std::error_code Ec;
  // The error code overload does not throw, so a failed clean-up leaves the benchmark's result as
  // the exit code.
  std::filesystem::remove_all(Input().Folder, Ec);
  return Result;
}
