// Model import against its peers, side by side on the same files (warm
// cache): the OBJ reader on one thread against tinyobjloader's
// ParseFromFile (one thread, no triangulation) and on the pool against
// itself on one thread; the binary STL and PLY readers on the pool against a
// copy of the mapped bytes on the same pool, and on one thread against
// assimp's ReadFile without post-processing.
//
// The inputs are made by bench/io_import_inputs.py into the folder
// $BRIM_BENCH_IMPORT_DIR (import_big.obj, import_big.stl, import_big.ply);
// a missing file skips its benchmarks.
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "model_read_bench.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace {

std::string Input(const char* name) {
  const char* dir = std::getenv("BRIM_BENCH_IMPORT_DIR");
  return std::string(dir ? dir : "build/bench/import_inputs") + "/" + name;
}

void Ours(benchmark::State& s, const char* name, bool serial) { bench_model::Ours(s, Input(name), serial); }

void BM_obj_ours_serial(benchmark::State& s) { Ours(s, "import_big.obj", true); }
void BM_obj_ours_pool(benchmark::State& s) { Ours(s, "import_big.obj", false); }
void BM_stl_ours_serial(benchmark::State& s) { Ours(s, "import_big.stl", true); }
void BM_stl_ours_pool(benchmark::State& s) { Ours(s, "import_big.stl", false); }
void BM_ply_ours_serial(benchmark::State& s) { Ours(s, "import_big.ply", true); }
void BM_ply_ours_pool(benchmark::State& s) { Ours(s, "import_big.ply", false); }

void BM_obj_tinyobjloader(benchmark::State& state) {
  const std::string path = Input("import_big.obj");
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("missing input");
    return;
  }
  uint64_t faces = 0;
  for (auto _ : state) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config)) {
      state.SkipWithError(reader.Error().c_str());
      return;
    }
    faces = 0;
    for (const auto& shape : reader.GetShapes()) faces += shape.mesh.num_face_vertices.size();
  }
  state.counters["threads"] = 1;
  state.counters["faces"] = static_cast<double>(faces);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void Assimp(benchmark::State& s, const char* name) { bench_model::Assimp(s, Input(name)); }

void BM_stl_assimp(benchmark::State& s) { Assimp(s, "import_big.stl"); }
void BM_ply_assimp(benchmark::State& s) { Assimp(s, "import_big.ply"); }

// The yardstick: the file mapped as the readers map it and its bytes
// copied into one engine-heap block on the pool.
void Copy(benchmark::State& state, const char* name) {
  const std::string path = Input(name);
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("missing input");
    return;
  }
  for (auto _ : state) {
    brim::BrimFileMap map;
    if (!brim::BrimFileIO_map_readonly(path.c_str(), &map)) {
      state.SkipWithError("cannot map");
      return;
    }
    void* copy = brim::Heap_alloc(map.size);
    brim::Parallel_memcpy(copy, map.data, map.size);
    benchmark::DoNotOptimize(copy);
    brim::Heap_free(copy);
    brim::BrimFileIO_unmap(&map);
  }
  state.counters["threads"] = brim::Parallel_thread_count();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_stl_copy_pool(benchmark::State& s) { Copy(s, "import_big.stl"); }
void BM_ply_copy_pool(benchmark::State& s) { Copy(s, "import_big.ply"); }

// One untimed read of each file first, so every run sees a warm cache.
#define IMPORT_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)
IMPORT_BENCH(BM_obj_ours_serial);
IMPORT_BENCH(BM_obj_ours_pool);
IMPORT_BENCH(BM_obj_tinyobjloader);
IMPORT_BENCH(BM_stl_copy_pool);
IMPORT_BENCH(BM_stl_ours_pool);
IMPORT_BENCH(BM_stl_ours_serial);
IMPORT_BENCH(BM_stl_assimp);
IMPORT_BENCH(BM_ply_copy_pool);
IMPORT_BENCH(BM_ply_ours_pool);
IMPORT_BENCH(BM_ply_ours_serial);
IMPORT_BENCH(BM_ply_assimp);

}  // namespace

int main(int argc, char** argv) {
  bench_model::Warm_pages({Input("import_big.obj"), Input("import_big.stl"), Input("import_big.ply")});
  return bench_ratio::RatioMain(
      argc, argv,
      {{"obj: ours (1 thread) / tinyobjloader (1)", "BM_obj_ours_serial/iterations:1/repeats:3/real_time",
        "BM_obj_tinyobjloader/iterations:1/repeats:3/real_time", false},
       {"obj: ours (pool) / ours (1 thread)", "BM_obj_ours_pool/iterations:1/repeats:3/real_time",
        "BM_obj_ours_serial/iterations:1/repeats:3/real_time", false},
       {"stl: ours (pool) / byte copy (pool)", "BM_stl_ours_pool/iterations:1/repeats:3/real_time",
        "BM_stl_copy_pool/iterations:1/repeats:3/real_time", false},
       {"stl: ours (1 thread) / assimp (1)", "BM_stl_ours_serial/iterations:1/repeats:3/real_time",
        "BM_stl_assimp/iterations:1/repeats:3/real_time", false},
       {"ply: ours (pool) / byte copy (pool)", "BM_ply_ours_pool/iterations:1/repeats:3/real_time",
        "BM_ply_copy_pool/iterations:1/repeats:3/real_time", false},
       {"ply: ours (1 thread) / assimp (1)", "BM_ply_ours_serial/iterations:1/repeats:3/real_time",
        "BM_ply_assimp/iterations:1/repeats:3/real_time", false}});
}
