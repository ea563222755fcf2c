// The glTF reader against its peers, side by side on the same files (warm
// cache): ours on one thread against the glTF library's LoadBinaryFromFile
// with a plain copy of every primitive's accessors into arrays (one thread)
// and against assimp's glTF2 import without post-processing (one thread);
// ours on the pool against ours on one thread; the same on the file's
// gltfpack -cc form (meshopt over quantised data), where the library's copy
// has nothing to decode and is left out.
//
// The inputs are made by bench/io_gltf_inputs.py into $BRIM_BENCH_GLTF_DIR
// (gltf_big.glb, gltf_big_cc.glb); a missing file skips its benchmarks.
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/gltf/document/document.h"
#include "io/import/import.h"
#include "model_read_bench.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace {

std::string Input(const char* name) {
  const char* dir = std::getenv("BRIM_BENCH_GLTF_DIR");
  return std::string(dir ? dir : "build/bench/gltf_inputs") + "/" + name;
}

void Ours(benchmark::State& s, const char* name, bool serial) { bench_model::Ours(s, Input(name), serial); }

bool No_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

// The library's model, then every primitive's positions, normals, UVs and
// indices copied into flat arrays, indices offset by the points before them.
void Library(benchmark::State& state, const char* name) {
  const std::string path = Input(name);
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("missing input");
    return;
  }
  uint64_t faces = 0;
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&No_image, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromFile(&model, &err, &warn, path)) {
      state.SkipWithError(err.c_str());
      return;
    }
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
    auto bytes = [&](int accessor, size_t* count) -> const unsigned char* {
      const tinygltf::Accessor& a = model.accessors[accessor];
      const tinygltf::BufferView& v = model.bufferViews[a.bufferView];
      *count = a.count;
      return model.buffers[v.buffer].data.data() + v.byteOffset + a.byteOffset;
    };
    for (const auto& node : model.nodes) {
      if (node.mesh < 0) continue;
      for (const auto& p : model.meshes[node.mesh].primitives) {
        const uint32_t base = static_cast<uint32_t>(pos.size() / 3);
        size_t n = 0;
        const unsigned char* src = bytes(p.attributes.at("POSITION"), &n);
        pos.insert(pos.end(), reinterpret_cast<const float*>(src), reinterpret_cast<const float*>(src) + 3 * n);
        src = bytes(p.attributes.at("NORMAL"), &n);
        nrm.insert(nrm.end(), reinterpret_cast<const float*>(src), reinterpret_cast<const float*>(src) + 3 * n);
        src = bytes(p.attributes.at("TEXCOORD_0"), &n);
        uv.insert(uv.end(), reinterpret_cast<const float*>(src), reinterpret_cast<const float*>(src) + 2 * n);
        src = bytes(p.indices, &n);
        const size_t at = idx.size();
        idx.resize(at + n);
        std::memcpy(idx.data() + at, src, 4 * n);
        for (size_t i = at; i < idx.size(); ++i) idx[i] += base;
      }
    }
    faces = idx.size() / 3;
    benchmark::DoNotOptimize(pos.data());
  }
  state.counters["threads"] = 1;
  state.counters["faces"] = static_cast<double>(faces);
}

void Assimp(benchmark::State& s, const char* name) { bench_model::Assimp(s, Input(name)); }

void BM_glb_ours_serial(benchmark::State& s) { Ours(s, "gltf_big.glb", true); }
void BM_glb_ours_pool(benchmark::State& s) { Ours(s, "gltf_big.glb", false); }
void BM_glb_library(benchmark::State& s) { Library(s, "gltf_big.glb"); }
void BM_glb_assimp(benchmark::State& s) { Assimp(s, "gltf_big.glb"); }
void BM_cc_ours_serial(benchmark::State& s) { Ours(s, "gltf_big_cc.glb", true); }
void BM_cc_ours_pool(benchmark::State& s) { Ours(s, "gltf_big_cc.glb", false); }
void BM_cc_assimp(benchmark::State& s) { Assimp(s, "gltf_big_cc.glb"); }

#define GLTF_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)
GLTF_BENCH(BM_glb_ours_serial);
GLTF_BENCH(BM_glb_ours_pool);
GLTF_BENCH(BM_glb_library);
GLTF_BENCH(BM_glb_assimp);
GLTF_BENCH(BM_cc_ours_serial);
GLTF_BENCH(BM_cc_ours_pool);
GLTF_BENCH(BM_cc_assimp);

}  // namespace

int main(int argc, char** argv) {
  // One pass over each file first, so every run sees a warm cache.
  bench_model::Warm_pages({Input("gltf_big.glb"), Input("gltf_big_cc.glb")});
  const char* r = "/iterations:1/repeats:3/real_time";
  auto n = [&](const char* base) { return std::string(base) + r; };
  return bench_ratio::RatioMain(
      argc, argv,
      {{"glb: ours (1 thread) / library load + copy (1)", n("BM_glb_ours_serial"), n("BM_glb_library"), false},
       {"glb: ours (1 thread) / assimp (1)", n("BM_glb_ours_serial"), n("BM_glb_assimp"), false},
       {"glb: ours (pool) / ours (1 thread)", n("BM_glb_ours_pool"), n("BM_glb_ours_serial"), false},
       {"cc: ours (1 thread) / assimp (1)", n("BM_cc_ours_serial"), n("BM_cc_assimp"), false},
       {"cc: ours (pool) / ours (1 thread)", n("BM_cc_ours_pool"), n("BM_cc_ours_serial"), false}});
}
