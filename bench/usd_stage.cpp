// The stage interface on a generated stage of 100,000 Mesh prims (usda):
// opening it and reading every mesh's points, face counts and face indices
// in threading mode 1 against tinyusdz (its wasm package in node, one
// thread). Its render scene, the only way it hands out mesh arrays, runs
// out of wasm memory on that stage, so it parses the full stage as a layer
// (arrays parsed, not readable) and builds its scene and reads the arrays
// of a stage a tenth the size. Then every property of every prim read with
// BrimUsdStage_read_attribute on 15 threads against one.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "ratio_report.h"
#include "usd_mesh_stage_text.h"
#include "usd/crate_values/crate_values.h"
#include "usd/stage_api/stage_api.h"

namespace {

using namespace brim;

constexpr int kMeshes = 100000;
constexpr int kReadThreads = 15;

// Triangle meshes, so the peer's triangulation has nothing to split.
std::string write_stage(int meshes) {
  {
    const std::string s = usd_bench::mesh_stage_text(meshes, 97, [](std::string& t, auto&) {
      t += "        uniform token subdivisionScheme = \"none\"\n";
    });
    char name[] = "/tmp/usd_stage_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    if (write(fd, s.data(), s.size()) != ssize_t(s.size())) throw std::runtime_error("write");
    close(fd);
    return std::string(name);
  }
}

// The full stage, and a tenth of it for the peer's render scene, which
// runs out of its 2 GiB of wasm memory on the full one.
constexpr int kSmallMeshes = kMeshes / 10;
const std::string& stage_file() {
  static const std::string path = write_stage(kMeshes);
  return path;
}
const std::string& small_stage_file() {
  static const std::string path = write_stage(kSmallMeshes);
  return path;
}

void BM_open_read_meshes_brim(benchmark::State& state) {
  const int meshes = int(state.range(0));
  const std::string& file = meshes == kMeshes ? stage_file() : small_stage_file();
  BrimUsdStageOptions options;
  BrimUsdStageOptions_init(&options);
  options.threading_mode = 1;
  options.flags = kBrimUsdStageNoAsyncClose;
  for (auto _ : state) {
    brimusd::Stage* stage = nullptr;
    if (!BrimUsdStage_open(file.c_str(), &options, &stage)) {
      state.SkipWithError(BrimUsdStage_last_error());
      BrimUsdStage_close(stage);
      return;
    }
    const uint32_t mesh = BrimUsdStage_find_token(stage, "Mesh");
    const uint32_t names[3] = {BrimUsdStage_find_token(stage, "points"),
                               BrimUsdStage_find_token(stage, "faceVertexCounts"),
                               BrimUsdStage_find_token(stage, "faceVertexIndices")};
    std::vector<int32_t> prims(BrimUsdStage_prims_of_type(stage, mesh, nullptr, 0));
    BrimUsdStage_prims_of_type(stage, mesh, prims.data(), uint32_t(prims.size()));
    double sum = 0;
    for (int32_t p : prims) {
      for (uint32_t name : names) {
        BrimUsdValue v;
        if (BrimUsdStage_read_attribute(stage, p, name, 0, 0, &v)) sum += BrimUsdValue_element(kBrimUsdScalarF32, v.data, 0) + double(v.count);
      }
    }
    benchmark::DoNotOptimize(sum);
    if (prims.size() != size_t(meshes)) state.SkipWithError("wrong mesh count");
    BrimUsdStage_close(stage);
  }
  state.counters["threads"] = 1;
}

// mode "scene": its render scene (the only way to its mesh arrays) and every
// mesh's arrays; mode "layer": the file parsed as a layer, arrays included,
// with no way to read them.
void tinyusdz_run(benchmark::State& state, const std::string& file, const char* mode, int meshes) {
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  bench_peer::PeerProcess node({"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_stage_peer.mjs", modules,
                                file, mode},
                               {{"UV_THREADPOOL_SIZE", "1"}});
  for (auto _ : state) {
    double seconds = 0, sum = 0;
    int read = 0;
    if (std::fscanf(node.ask("run"), "%lf %d %lf", &seconds, &read, &sum) != 3 || read != meshes) {
      state.SkipWithError("tinyusdz did not read the stage");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["threads"] = 1;
}

void BM_open_read_meshes_tinyusdz_scene(benchmark::State& state) {
  tinyusdz_run(state, small_stage_file(), "scene", kSmallMeshes);
}

void BM_open_tinyusdz_layer(benchmark::State& state) { tinyusdz_run(state, stage_file(), "layer", 1); }

brimusd::Stage* shared_stage() {
  static brimusd::Stage* stage = [] {
    brimusd::Stage* s = nullptr;
    if (!BrimUsdStage_open(stage_file().c_str(), nullptr, &s)) throw std::runtime_error(BrimUsdStage_last_error());
    return s;
  }();
  return stage;
}

// Passes over the stage per iteration, so that starting the threads is a
// small part of the time.
constexpr int kReadPasses = 8;

// Every property of prims [lo, hi) read at time 0, kReadPasses times.
double read_range(brimusd::Stage* stage, int32_t lo, int32_t hi) {
  double sum = 0;
  for (int pass = 0; pass < kReadPasses; ++pass) {
    for (int32_t p = lo; p < hi; ++p) {
      const uint32_t n = BrimUsdStage_property_count(stage, p);
      for (uint32_t k = 0; k < n; ++k) {
        BrimUsdValue v;
        if (BrimUsdStage_read_attribute(stage, p, BrimUsdStage_property_name(stage, p, k), 0, 0, &v))
          sum += double(v.count);
      }
    }
  }
  return sum;
}

void BM_read_attributes(benchmark::State& state) {
  brimusd::Stage* stage = shared_stage();
  const int threads = int(state.range(0));
  const int32_t prims = int32_t(stage->prims.size());
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::atomic<double> total{0};
    for (int t = 0; t < threads; ++t) {
      const int32_t lo = int32_t(int64_t(prims) * t / threads), hi = int32_t(int64_t(prims) * (t + 1) / threads);
      pool.emplace_back([&, lo, hi] { total.fetch_add(read_range(stage, lo, hi)); });
    }
    for (std::thread& t : pool) t.join();
    benchmark::DoNotOptimize(total.load());
  }
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_open_read_meshes_brim)->Arg(kMeshes)->Arg(kSmallMeshes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_tinyusdz_layer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_read_meshes_tinyusdz_scene)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_attributes)->Arg(1)->Arg(kReadThreads)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"100,000 meshes, open + arrays / tinyusdz layer parse", "BM_open_read_meshes_brim/100000/iterations:3",
        "BM_open_tinyusdz_layer/iterations:3/manual_time", false},
       {"10,000 meshes, open + arrays: tinyusdz scene / brim", "BM_open_read_meshes_brim/10000/iterations:3",
        "BM_open_read_meshes_tinyusdz_scene/iterations:3/manual_time", false},
       {"read_attribute: 1 thread / 15 threads", "BM_read_attributes/15/iterations:10/real_time",
        "BM_read_attributes/1/iterations:10/real_time", false}});
  for (const std::string* f : {&stage_file(), &small_stage_file()}) {
    if (access(f->c_str(), F_OK) == 0) std::remove(f->c_str());
  }
  return rc;
}
