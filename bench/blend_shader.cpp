// The Blender shader translation of 500 materials of 20 to 300 nodes (node
// trees of UV-driven Math, Mix, Color Ramp, Mapping, Separate/Combine,
// Invert, Gamma and Bright/Contrast nodes, varied constants), one
// translator per material: on the pool against the same loop run serially,
// and the time of one 100-node material on one thread. No outside program
// translates these trees, so the yardstick is our own serial loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "blend/shader/shader.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "shader_trees.h"

using namespace brim_blend;

namespace {

struct Materials {
  BlendScene scene;
  std::vector<int32_t> roots;
  Materials(size_t count, int32_t min_nodes, int32_t span) {
    for (size_t m = 0; m < count; ++m)
      roots.push_back(test::Build_varied_tree(&scene, m, min_nodes + static_cast<int32_t>((m * 7919) % (span + 1))));
  }
};

const Materials& mixed() {
  static const Materials m(500, 20, 280);
  return m;
}
const Materials& hundred() {
  static const Materials m(64, 100, 0);
  return m;
}

size_t translate(const Materials& set, size_t m) {
  BlendShaderTranslator t(&set.scene, nullptr);
  const int32_t root = set.roots[m];
  const int32_t e = static_cast<int32_t>(set.scene.node_trees[root].nodes.size() - 1);
  t.evaluate_input(TreePath{{root, -1}}, e, {"Color"}, 3);
  return t.nodes.size();
}

void run_all(benchmark::State& state, bool pool) {
  const Materials& set = mixed();
  const int32_t was = brim::Parallel_set_serial(pool ? 0 : 1);
  std::vector<size_t> emitted(set.roots.size());
  for (auto _ : state) {
    brim::Parallel_for(0, set.roots.size(), 1, [&](uint32_t, uint64_t b, uint64_t e) {
      for (uint64_t m = b; m < e; ++m) emitted[m] = translate(set, m);
    });
    benchmark::DoNotOptimize(emitted.data());
  }
  brim::Parallel_set_serial(was);
  size_t total = 0;
  for (size_t n : emitted) total += n;
  state.counters["threads"] = pool ? brim::Parallel_thread_count() : 1;
  state.counters["materials"] = static_cast<double>(set.roots.size());
  state.counters["emitted"] = static_cast<double>(total);
}

void BM_ours_translate_serial(benchmark::State& state) { run_all(state, false); }
void BM_ours_translate_pool(benchmark::State& state) { run_all(state, true); }

// One 100-node material at a time, on the calling thread.
void BM_ours_translate_100_nodes(benchmark::State& state) {
  const Materials& set = hundred();
  size_t m = 0, emitted = 0;
  for (auto _ : state) {
    emitted += translate(set, m);
    m = (m + 1) % set.roots.size();
  }
  benchmark::DoNotOptimize(emitted);
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_ours_translate_serial)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_translate_pool)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ours_translate_100_nodes)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(argc, argv,
                                {{"500 materials, pool / one thread (goal >= 6)", "BM_ours_translate_pool/repeats:3/real_time",
                                  "BM_ours_translate_serial/repeats:3/real_time", false}});
}
