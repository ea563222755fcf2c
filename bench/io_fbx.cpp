// The FBX reader against assimp and against itself, side by side on the
// same Blender-made files (warm cache): ours on one thread (the serial
// switch, so no loader pool and no engine pool; the calling thread pinned
// to one core) against assimp 5.2's ReadFile without post-processing on the
// same core; and ours with the loader pool and the engine's threads against
// the serial run.
//
// The inputs are made by bench/io_fbx_inputs_blender.py into the folder
// $BRIM_BENCH_FBX_DIR (fbx_100mb.fbx, fbx_500mb.fbx); a missing file skips
// its benchmarks.
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "model_read_bench.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace {

std::string Input(const char* name) {
  const char* dir = std::getenv("BRIM_BENCH_FBX_DIR");
  return std::string(dir ? dir : "build/bench/fbx_inputs") + "/" + name;
}

void Ours(benchmark::State& s, const char* name, bool serial) { bench_model::Ours(s, Input(name), serial, true); }
void Assimp(benchmark::State& s, const char* name) { bench_model::Assimp(s, Input(name), true); }

void BM_fbx100_ours_serial(benchmark::State& s) { Ours(s, "fbx_100mb.fbx", true); }
void BM_fbx100_ours_pool(benchmark::State& s) { Ours(s, "fbx_100mb.fbx", false); }
void BM_fbx100_assimp(benchmark::State& s) { Assimp(s, "fbx_100mb.fbx"); }
void BM_fbx500_ours_serial(benchmark::State& s) { Ours(s, "fbx_500mb.fbx", true); }
void BM_fbx500_ours_pool(benchmark::State& s) { Ours(s, "fbx_500mb.fbx", false); }
void BM_fbx500_assimp(benchmark::State& s) { Assimp(s, "fbx_500mb.fbx"); }

#define FBX_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)
FBX_BENCH(BM_fbx100_ours_serial);
FBX_BENCH(BM_fbx100_ours_pool);
FBX_BENCH(BM_fbx100_assimp);
FBX_BENCH(BM_fbx500_ours_serial);
FBX_BENCH(BM_fbx500_ours_pool);
FBX_BENCH(BM_fbx500_assimp);

}  // namespace

int main(int argc, char** argv) {
  // The engine pool starts here, unpinned, before a serial run pins the
  // calling thread (a pool started then would see one processor).
  brim::Parallel_thread_count();
  // One read of each file's pages first, so every run sees a warm cache.
  bench_model::Warm_pages({Input("fbx_100mb.fbx"), Input("fbx_500mb.fbx")});
  const char* suffix = "/iterations:1/repeats:3/real_time";
  auto run = [&](const char* base) { return std::string(base) + suffix; };
  return bench_ratio::RatioMain(
      argc, argv,
      {{"fbx 100 MB: ours (1 thread, serial) / assimp (1)", run("BM_fbx100_ours_serial"), run("BM_fbx100_assimp"),
        false},
       {"fbx 100 MB: ours (pool) / ours (1 thread)", run("BM_fbx100_ours_pool"), run("BM_fbx100_ours_serial"), false},
       {"fbx 500 MB: ours (1 thread, serial) / assimp (1)", run("BM_fbx500_ours_serial"), run("BM_fbx500_assimp"),
        false},
       {"fbx 500 MB: ours (pool) / ours (1 thread)", run("BM_fbx500_ours_pool"), run("BM_fbx500_ours_serial"),
        false}});
}
