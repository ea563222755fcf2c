// The whole .blend asset read (open, scene import, mesh parts with their
// normals, lights, curves, groups, output) of a Blender 3.4 file holding a
// 1,000,000-face mesh and 200 of 5,000 faces, on the pool against the same
// read with the serial switch on. The input is the one bench_blend_scene
// uses, made once by bench/blend_scene_peers.sh; BRIM_BLEND_SCENE_BENCH_FILE
// names it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "io/scene/scene.h"
#include "ratio_report.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace {

std::string input_path() {
  const char* env = std::getenv("BRIM_BLEND_SCENE_BENCH_FILE");
  return env && *env ? env : std::string(BRIM_SOURCE_DIR) + "/build/bench_data/blend_scene_200.blend";
}

void read_asset(benchmark::State& state, bool parallel) {
  const std::string path = input_path();
  const int32_t was = brim::Parallel_set_serial(parallel ? 0 : 1);
  uint64_t entries = 0;
  for (auto _ : state) {
    brim::ObjectsIOAsset asset;
    if (!brim::ObjectsIO_read_blend_asset_ex(path.c_str(), nullptr, &asset)) {
      state.SkipWithError((std::string(brim::ObjectsIO_last_error()) + ": run bench/blend_scene_peers.sh").c_str());
      break;
    }
    entries = asset.mesh_count;
    state.PauseTiming();
    brim::ObjectsIO_asset_free(&asset);
    brim::Os_wait_background_releases();
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = parallel ? brim::Parallel_thread_count() : 1;
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_ours_read_serial(benchmark::State& state) { read_asset(state, false); }
void BM_ours_read_pool(benchmark::State& state) { read_asset(state, true); }

}  // namespace

BENCHMARK(BM_ours_read_serial)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_read_pool)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(argc, argv,
                                {{"whole .blend read, pool / one thread (goal >= 4)",
                                  "BM_ours_read_pool/iterations:2/repeats:3/real_time",
                                  "BM_ours_read_serial/iterations:2/repeats:3/real_time", false}});
}
