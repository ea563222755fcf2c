// The usda reader against tinyusdz (its wasm package in node, one thread)
// on one generated 100 MB layer of 100,000 meshes with point, index and UV
// arrays, both reading it from memory; and the reader's number scan against
// strtod over one text of a million numbers. The layer is written once to
// /tmp and handed to the node side by name; node's time covers only its
// loadAsLayerFromBinary call on bytes already in memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "peer_process.h"
#include "ratio_report.h"
#include "usd_mesh_stage_text.h"
#include "usd/usda/usda.h"

namespace {

using namespace brim;

constexpr int kMeshes = 100000;
constexpr int kNumbers = 1000000;

using usd_bench::append_number;

const std::string& layer_text() {
  static const std::string text = usd_bench::mesh_stage_text(kMeshes, 81, [](std::string& s, auto& draw) {
    s += "        texCoord2f[] primvars:st = [";
    for (int p = 0; p < 24; ++p) {
      s += p ? ", (" : "(";
      append_number(&s, (draw() + 100) / 200);
      s += ", ";
      append_number(&s, (draw() + 100) / 200);
      s += ")";
    }
    s += "] (\n            interpolation = \"vertex\"\n        )\n";
  });
  return text;
}

const std::string& layer_file() {
  static const std::string path = [] {
    char name[] = "/tmp/usda_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    const std::string& text = layer_text();
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write");
    close(fd);
    return std::string(name);
  }();
  return path;
}

void BM_read_layer_brim(benchmark::State& state) {
  const std::string& text = layer_text();
  for (auto _ : state) {
    auto tables = std::make_unique<BrimUsdTables>();
    BrimUsdTokens_init(&tables->tokens);
    BrimUsdPaths_init(&tables->paths);
    auto layer = std::make_unique<BrimUsdLayer>();
    BrimUsdLayer_init(layer.get());
    layer->identifier = "bench.usda";
    layer->tables = tables.get();
    std::string error;
    if (!BrimUsda_read_layer(layer.get(), text.data(), text.size(), &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(layer->fields.size());
    BrimUsdLayer_close(layer.get());
    BrimUsdPaths_free(&tables->paths);
    BrimUsdTokens_free(&tables->tokens);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["threads"] = 1;
}

void BM_read_layer_tinyusdz(benchmark::State& state) {
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  bench_peer::PeerProcess node({"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_usda_peer.mjs", modules,
                                layer_file()},
                               {{"UV_THREADPOOL_SIZE", "1"}});
  for (auto _ : state) {
    double seconds = 0;
    int ok = 0;
    if (std::fscanf(node.ask("run"), "%lf %d", &seconds, &ok) != 2 || !ok) {
      state.SkipWithError("tinyusdz did not read the layer");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(layer_text().size()));
  state.counters["threads"] = 1;
}

const std::string& number_text() {
  static const std::string text = [] {
    std::mt19937 rng(8112);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    std::string s;
    for (int i = 0; i < kNumbers; ++i) {
      append_number(&s, u(rng));
      s += ", ";
    }
    return s;
  }();
  return text;
}

void BM_numbers_brim(benchmark::State& state) {
  const std::string& text = number_text();
  auto tables = std::make_unique<BrimUsdTables>();
  auto layer = std::make_unique<BrimUsdLayer>();
  BrimUsdLayer_init(layer.get());
  layer->tables = tables.get();
  for (auto _ : state) {
    BrimUsdaParser p;
    BrimUsdaParser_init(&p, layer.get(), text.data(), text.size(), nullptr);
    double sum = 0, v = 0;
    for (int i = 0; i < kNumbers; ++i) {
      BrimUsda_parse_number(&p, &v);
      sum += v;
      p.cursor += 1;  // the ','
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["threads"] = 1;
}

void BM_numbers_strtod(benchmark::State& state) {
  const std::string& text = number_text();
  for (auto _ : state) {
    const char* c = text.c_str();
    double sum = 0;
    for (int i = 0; i < kNumbers; ++i) {
      char* next = nullptr;
      sum += std::strtod(c, &next);
      c = next + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_read_layer_brim)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_layer_tinyusdz)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_numbers_brim)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_numbers_strtod)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"read layer: tinyusdz / brim", "BM_read_layer_brim/iterations:3",
        "BM_read_layer_tinyusdz/iterations:3/manual_time", false},
       {"numbers: strtod / brim", "BM_numbers_brim/iterations:20", "BM_numbers_strtod/iterations:20", false}});
  if (access(layer_file().c_str(), F_OK) == 0) std::remove(layer_file().c_str());
  return rc;
}
