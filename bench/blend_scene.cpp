// The native scene import of a Blender 3.4 file (200 meshes of 5,000 faces
// and one of 1,000,000): scene walk plus every mesh job, on the pool against
// the same import run serially, and as context Blender loading the same file
// (its own open time, measured inside Blender with --python-expr).
//
// The input is made once by bench/blend_scene_peers.sh (Blender 3.4,
// bench/blend_scene_peer_blender.py); BRIM_BLEND_SCENE_BENCH_FILE names it.
// The file is opened once, outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/scene/scene.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim_blend;

namespace {

std::string input_path() {
  const char* env = std::getenv("BRIM_BLEND_SCENE_BENCH_FILE");
  return env && *env ? env : std::string(BRIM_SOURCE_DIR) + "/build/bench_data/blend_scene_200.blend";
}

const BlendFile* opened() {
  static std::unique_ptr<BlendFile> file = [] {
    auto f = std::make_unique<BlendFile>();
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    std::string error;
    if (!BlendFile_open(f.get(), input_path().c_str(), o, &error)) f.reset();
    return f;
  }();
  return file.get();
}

void import_scene(benchmark::State& state, uint32_t parallel) {
  const BlendFile* file = opened();
  if (!file) {
    state.SkipWithError(("no input " + input_path() + ": run bench/blend_scene_peers.sh").c_str());
    return;
  }
  const int32_t was = brim::Parallel_set_serial(parallel ? 0 : 1);
  BlendImportOptions options;
  options.parallel = parallel;
  size_t meshes = 0;
  uint64_t faces = 0;
  for (auto _ : state) {
    BlendLibrarySet libraries;
    auto scene = std::make_unique<BlendScene>();
    std::string error;
    if (!BlendImport_run(file, &libraries, options, scene.get(), &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    meshes = scene->meshes.size();
    faces = 0;
    for (const BlendMesh& m : scene->meshes) faces += m.ok ? m.face_count : 0;
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = parallel ? brim::Parallel_thread_count() : 1;
  state.counters["meshes"] = static_cast<double>(meshes);
  state.counters["faces"] = static_cast<double>(faces);
}

void BM_ours_import_serial(benchmark::State& state) { import_scene(state, 0); }
void BM_ours_import_pool(benchmark::State& state) { import_scene(state, 1); }

// Blender's own time for opening the file, printed from inside it.
void BM_blender_open(benchmark::State& state) {
  if (!opened()) {
    state.SkipWithError("no input");
    return;
  }
  const std::string command =
      "blender -b --factory-startup --python-expr \"import bpy, time; t = time.perf_counter(); "
      "bpy.ops.wm.open_mainfile(filepath='" + input_path() + "'); "
      "print('BRIM_OPEN_MS', (time.perf_counter() - t) * 1000)\" 2>/dev/null";
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double ms = -1;
    char line[512];
    while (p && std::fgets(line, sizeof(line), p))
      if (std::sscanf(line, "BRIM_OPEN_MS %lf", &ms) == 1) break;
    while (p && std::fgets(line, sizeof(line), p)) {
    }
    if (p) pclose(p);
    if (ms < 0) {
      state.SkipWithError("blender gave no open time");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_ours_import_serial)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_import_pool)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_blender_open)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"walk + meshes, pool / one thread (goal >= 4)", "BM_ours_import_pool/iterations:2/repeats:3/real_time",
        "BM_ours_import_serial/iterations:2/repeats:3/real_time", false},
       {"walk + meshes, pool / Blender opening it (context)", "BM_ours_import_pool/iterations:2/repeats:3/real_time",
        "BM_blender_open/iterations:1/repeats:3/manual_time", false}});
}
