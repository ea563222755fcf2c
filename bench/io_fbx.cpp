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
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace {

std::string Input(const char* name) {
  const char* dir = std::getenv("BRIM_BENCH_FBX_DIR");
  return std::string(dir ? dir : "build/bench/fbx_inputs") + "/" + name;
}

// Pins the calling thread to its current core while alive.
struct Pin {
  cpu_set_t old;
  bool on;
  explicit Pin(bool pin) : on(pin) {
    if (!on) return;
    pthread_getaffinity_np(pthread_self(), sizeof(old), &old);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
  }
  ~Pin() {
    if (on) pthread_setaffinity_np(pthread_self(), sizeof(old), &old);
  }
};

void Ours(benchmark::State& state, const char* name, bool serial) {
  const std::string path = Input(name);
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("missing input " + path).c_str());
    return;
  }
  const int32_t prev = brim::Parallel_set_serial(serial ? 1 : 0);
  Pin pin(serial);
  uint64_t faces = 0;
  for (auto _ : state) {
    brim::Geometry g;
    brim::Geometry_init(&g);
    if (!brim::ObjectsIO_read(path.c_str(), nullptr, &g)) {
      state.SkipWithError(brim::ObjectsIO_last_error());
      brim::Geometry_free(&g);
      break;
    }
    faces = brim::Geometry_face_count(&g);
    brim::Geometry_free(&g);
    // A large scene's release runs on its own thread: not part of the read.
    state.PauseTiming();
    brim::Os_wait_background_releases();
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(prev);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["faces"] = static_cast<double>(faces);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void Assimp(benchmark::State& state, const char* name) {
  const std::string path = Input(name);
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("missing input");
    return;
  }
  Pin pin(true);
  uint64_t faces = 0;
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) {
      state.SkipWithError(importer.GetErrorString());
      break;
    }
    faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
  }
  state.counters["threads"] = 1;
  state.counters["faces"] = static_cast<double>(faces);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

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
  for (const char* name : {"fbx_100mb.fbx", "fbx_500mb.fbx"}) {
    brim::BrimFileMap map;
    if (brim::BrimFileIO_map_readonly(Input(name).c_str(), &map)) {
      volatile uint64_t sum = 0;
      for (uint64_t i = 0; i < map.size; i += 4096) sum = sum + static_cast<unsigned char>(map.data[i]);
      brim::BrimFileIO_unmap(&map);
    }
  }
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
