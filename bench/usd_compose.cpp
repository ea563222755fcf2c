// Composition on a generated stage: 100 groups of 1,000 instanceable prims,
// each referencing one of ten small asset layers (transforms, a variant set
// picked per prim, two child prims), so the stage tree holds 10^5 instances
// of 20 prototypes. Composition alone runs in threading mode 1 and on the
// pool (every processor); open, prefetch and composition together run beside
// tinyusdz (its wasm package in node, one thread) composing the same files
// from memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "peer_process.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"
#include "usd/compose/compose.h"
#include "usd/open/open.h"

namespace {

using namespace brim;

constexpr int kGroups = 100;
constexpr int kPerGroup = 1000;
constexpr int kAssets = 10;

// The process id keeps two runs at once in separate folders, and since it stays the same for the
// whole run, main can call this again to find the folder it must delete.
std::string folder() { return "/tmp/brim_bench_usd_compose_" + std::to_string(getpid()) + "/"; }

// Anything but 1 from the write stops the program, so no benchmark runs on a stage with a missing
// file.
void write(const std::string& path, const std::string& text) {
  if (BrimFileIO_write_file(path.c_str(), text.data(), text.size()) != 1) std::abort();
}

// The first call writes the ten assets and the stage; later calls return the same path without
// touching the disk. Callers that time an open have to make that first call outside the timed
// part.
const std::string& root_file() {
  static const std::string root = [] {
    const std::string dir = folder();
    std::filesystem::create_directories(dir);
    // The number a goes into the translate and the cube size, so no two assets hold the same text.
    for (int a = 0; a < kAssets; ++a) {
      std::string t = "#usda 1.0\n(\n    defaultPrim = \"Asset\"\n)\n\n";
      t += "def Xform \"Asset\" (\n    variants = { string look = \"plain\" }\n    prepend variantSets = \"look\"\n)\n{\n";
      t += "    double3 xformOp:translate = (" + std::to_string(a) + ", 0, 0)\n";
      t += "    uniform token[] xformOpOrder = [\"xformOp:translate\"]\n";
      t += "    def Cube \"Body\" { double size = " + std::to_string(a + 1) + " }\n";
      t += "    def Sphere \"Top\" { double radius = 0.5 }\n";
      t += "    variantSet \"look\" = {\n        \"plain\" { over \"Top\" { double radius = 1 } }\n";
      t += "        \"fancy\" { over \"Top\" { double radius = 2 } }\n    }\n}\n";
      write(dir + "asset_" + std::to_string(a) + ".usda", t);
    }
    std::string t = "#usda 1.0\n(\n    defaultPrim = \"World\"\n)\n\ndef Xform \"World\"\n{\n";
    for (int g = 0; g < kGroups; ++g) {
      t += "    def Xform \"G" + std::to_string(g) + "\"\n    {\n";
      for (int i = 0; i < kPerGroup; ++i) {
        // The stage-wide number n picks both asset and variant. For g = 0, i = 27 gives asset_7
        // and 27 / 10 = 2, even, so "plain"; i = 37 gives asset_7 again and 3, odd, so "fancy".
        // Ten assets times two looks make the 20 prototypes.
        const int n = g * kPerGroup + i;
        t += "        def Xform \"P" + std::to_string(i) + "\" (\n            instanceable = true\n";
        t += "            references = @./asset_" + std::to_string(n % kAssets) + ".usda@\n";
        t += std::string("            variants = { string look = \"") + (n / kAssets % 2 ? "fancy" : "plain") + "\" }\n";
        // The translate is authored on the instanceable prim itself, x from its place in the group
        // and y from the group, so prims that share a prototype still stand at different
        // positions.
        t += "        )\n        {\n            double3 xformOp:translate = (" + std::to_string(i) + ", " +
             std::to_string(g) + ", 0)\n            uniform token[] xformOpOrder = [\"xformOp:translate\"]\n        }\n";
      }
      t += "    }\n";
    }
    // The brace added here closes World, which stays open while the groups are appended.
    write(dir + "stage.usda", t + "}\n");
    return dir + "stage.usda";
  }();
  return root;
}

// Opens the stage and prefetches its layers but does not compose it. The options go in before the
// open, so the threading mode is set by the time layers are read. The caller owns the result,
// which is null when the open fails.
std::unique_ptr<brimusd::Stage> opened(uint32_t threading_mode) {
  auto stage = std::make_unique<brimusd::Stage>();
  BrimUsdStageOptions o;
  BrimUsdStageOptions_init(&o);
  o.threading_mode = threading_mode;
  BrimUsdStage_apply_options(stage.get(), &o);
  if (BrimUsdLayer_open(stage.get(), root_file(), stage->tables->serial) != 0) return nullptr;
  BrimUsdStage_prefetch_layers(stage.get(), 0);
  return stage;
}

// The timer runs only round BrimUsdCompose_run. Each iteration needs a newly opened stage, and
// both that open and the teardown happen while the clock is paused.
void compose_only(benchmark::State& state, uint32_t threading_mode) {
  size_t prototypes = 0, prims = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto stage = opened(threading_mode);
    if (!stage) {
      state.SkipWithError("the generated stage did not open");
      return;
    }
    state.ResumeTiming();
    BrimUsdCompose_run(stage.get());
    state.PauseTiming();
    // The sizes must be read before reset() destroys the stage; the counters after the loop show
    // those of the last iteration.
    prototypes = stage->prototypes.size();
    prims = stage->prims.size();
    stage.reset();
    state.ResumeTiming();
  }
  state.counters["prototypes"] = double(prototypes);
  state.counters["prims"] = double(prims);
  state.counters["threads"] = threading_mode == kBrimUsdThreadingSerial ? 1 : double(Parallel_thread_count());
}

void BM_compose_mode1(benchmark::State& state) { compose_only(state, kBrimUsdThreadingSerial); }
void BM_compose_pool(benchmark::State& state) { compose_only(state, 0); }

// Open, prefetch and composition, on one thread like the peer.
void BM_open_compose_brim(benchmark::State& state) {
  // Called for its side effect: the files are written before the loop, so the first iteration does
  // not pay for them.
  root_file();
  size_t prims = 0;
  for (auto _ : state) {
    auto stage = opened(kBrimUsdThreadingSerial);
    if (!stage || !BrimUsdCompose_run(stage.get())) {
      state.SkipWithError("composition failed");
      return;
    }
    prims = stage->prims.size();
    state.PauseTiming();
    // Here opened() is timed along with composition, and only freeing the stage is left out.
    stage.reset();
    state.ResumeTiming();
  }
  state.counters["prims"] = double(prims);
  state.counters["threads"] = 1;
}

void BM_open_compose_tinyusdz(benchmark::State& state) {
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  // One node process serves every iteration, so its startup is not part of a timing.
  bench_peer::PeerProcess node({"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_compose_peer.mjs",
                                modules, root_file()},
                               {{"UV_THREADPOOL_SIZE", "1"}});
  for (auto _ : state) {
    double seconds = 0;
    int ok = 0;
    // The reply to "run" is a time in seconds and a success flag. A reply that does not parse, or
    // a flag of 0, ends the benchmark with an error instead of a time.
    if (std::fscanf(node.ask("run"), "%lf %d", &seconds, &ok) != 2 || !ok) {
      state.SkipWithError("tinyusdz did not compose the stage");
      return;
    }
    // The peer's own measurement is what UseManualTime reports, so the exchange between the
    // processes is not counted.
    state.SetIterationTime(seconds);
  }
  state.counters["threads"] = 1;
}

}  // namespace

// A fixed iteration count becomes part of the run name as "/iterations:3". The rows in main look
// runs up by these full names, so a change here has to be made there too.
BENCHMARK(BM_compose_mode1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compose_pool)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_compose_brim)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_compose_tinyusdz)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"compose: mode 1 / pool", "BM_compose_pool/iterations:3", "BM_compose_mode1/iterations:3", false},
       {"open+compose: tinyusdz / brim (1 thread each)", "BM_open_compose_brim/iterations:3",
        "BM_open_compose_tinyusdz/iterations:3/manual_time", false}});
  // With an error_code remove_all reports a failed delete without throwing, and rc, taken before
  // it, stays the exit code.
  std::error_code ec;
  std::filesystem::remove_all(folder(), ec);
  return rc;
}
