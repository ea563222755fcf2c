// Shared bodies of the model-reader benchmarks: our reader through
// ObjectsIO_read serially or on the pool, assimp's ReadFile without
// post-processing, and one pass over each input's pages so every run sees a
// warm cache. Linux only, like assimp in the bench tree.
#pragma once

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace bench_model {

// Pins the calling thread to its current core while alive (when asked).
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

inline bool Have_input(benchmark::State& state, const std::string& path) {
  if (std::filesystem::exists(path)) return true;
  state.SkipWithError(("missing input " + path).c_str());
  return false;
}

inline void Count(benchmark::State& state, const std::string& path, double threads, uint64_t faces) {
  state.counters["threads"] = threads;
  state.counters["faces"] = static_cast<double>(faces);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

// Our reader on one thread (the serial switch, optionally pinned) or on the
// pool. A large scene's background release is waited for off the clock.
inline void Ours(benchmark::State& state, const std::string& path, bool serial, bool pin_serial = false) {
  if (!Have_input(state, path)) return;
  const int32_t prev = brim::Parallel_set_serial(serial ? 1 : 0);
  Pin pin(serial && pin_serial);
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
    state.PauseTiming();
    brim::Os_wait_background_releases();
    state.ResumeTiming();
  }
  brim::Parallel_set_serial(prev);
  Count(state, path, serial ? 1 : brim::Parallel_thread_count(), faces);
}

// assimp's ReadFile without post-processing, one thread (optionally pinned).
inline void Assimp(benchmark::State& state, const std::string& path, bool pin_thread = false) {
  if (!Have_input(state, path)) return;
  Pin pin(pin_thread);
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
  Count(state, path, 1, faces);
}

// One read of each file's pages, so the first timed run is not the cold one.
inline void Warm_pages(std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    brim::BrimFileMap map;
    if (!brim::BrimFileIO_map_readonly(path.c_str(), &map)) continue;
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < map.size; i += 4096) sum = sum + static_cast<unsigned char>(map.data[i]);
    brim::BrimFileIO_unmap(&map);
  }
}

}  // namespace bench_model
