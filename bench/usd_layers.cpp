// Layer opening and prefetch of a root layer that sublayers 500 links to
// the test data's Rook_geom.usd (a 760 KB crate file) under distinct names:
// our stage in threading mode 1 (one thread) against tinyusdz (its wasm
// package in node, one thread) reading and loading the same 500 files, and
// our stage on the whole pool against threading mode 1. The stage's teardown
// is outside the timed part on our side; node's time covers reading each
// file and its loadAsLayerFromBinary call.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "peer_process.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "usd/open/open.h"

namespace {

using namespace brim;

constexpr int kLinks = 500;

struct Scene {
  std::string folder;
  std::string root;
  std::string list;  // the linked files, one per line, for the node side
};

const Scene& scene() {
  static const Scene s = [] {
    const std::string geom = std::string(BRIM_USD_TESTDATA) + "/full_assets/OpenChessSet/assets/Rook/Rook_geom.usd";
    if (!std::filesystem::exists(geom)) throw std::runtime_error("no test data at " + geom);
    char name[] = "/tmp/usd_layers_bench_XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
    Scene out{name, std::string(name) + "/root.usda", std::string(name) + "/files.txt"};
    std::ofstream root(out.root), list(out.list);
    root << "#usda 1.0\n(\n    subLayers = [\n";
    for (int i = 0; i < kLinks; ++i) {
      const std::string link = out.folder + "/geom_" + std::to_string(i) + ".usd";
      std::filesystem::create_symlink(geom, link);
      root << "        @./geom_" << i << ".usd@" << (i + 1 < kLinks ? ",\n" : "\n");
      list << link << "\n";
    }
    root << "    ]\n)\n";
    return out;
  }();
  return s;
}

void open_and_prefetch(benchmark::State& state, uint32_t threading_mode) {
  const Scene& s = scene();
  for (auto _ : state) {
    auto stage = std::make_unique<brimusd::Stage>();
    BrimUsdStageOptions o;
    BrimUsdStageOptions_init(&o);
    o.threading_mode = threading_mode;
    BrimUsdStage_apply_options(stage.get(), &o);
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t root = BrimUsdLayer_open(stage.get(), s.root, 0);
    if (root == 0) BrimUsdStage_prefetch_layers(stage.get(), root);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (stage->layer_count() != kLinks + 1) {
      state.SkipWithError(("layers loaded: " + std::to_string(stage->layer_count()) + "\n" + stage->error_text).c_str());
      return;
    }
  }
  state.counters["threads"] = threading_mode == kBrimUsdThreadingSerial ? 1 : double(Parallel_thread_count());
}

void BM_prefetch_brim_serial(benchmark::State& state) { open_and_prefetch(state, kBrimUsdThreadingSerial); }
void BM_prefetch_brim_pool(benchmark::State& state) { open_and_prefetch(state, 0); }

void BM_load_tinyusdz(benchmark::State& state) {
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  bench_peer::PeerProcess node(
      {"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_layers_peer.mjs", modules, scene().list},
      {{"UV_THREADPOOL_SIZE", "1"}});
  for (auto _ : state) {
    double seconds = 0;
    int loaded = 0;
    if (std::fscanf(node.ask("run"), "%lf %d", &seconds, &loaded) != 2 || loaded != kLinks) {
      state.SkipWithError("tinyusdz did not load every file");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_prefetch_brim_serial)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_prefetch_brim_pool)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_tinyusdz)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"500 crate layers: tinyusdz (1 thread) / brim mode 1 (1 thread)",
        "BM_prefetch_brim_serial/iterations:5/manual_time", "BM_load_tinyusdz/iterations:3/manual_time", false},
       {"500 crate layers: brim mode 1 (1 thread) / brim pool", "BM_prefetch_brim_pool/iterations:5/manual_time",
        "BM_prefetch_brim_serial/iterations:5/manual_time", false}});
  std::error_code ignored;
  std::filesystem::remove_all(scene().folder, ignored);
  return rc;
}
