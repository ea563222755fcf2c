// The bevel driver's set-up (option checks, selection, offset widths, face
// normals, per-mesh arrays, carve settings) on a grid of 1,000 x 1,000
// gently waved quads, with 10,000 and 100,000 isolated interior edges
// selected, on one thread. The peer, Blender's bmesh.ops.bevel of the same
// edges (offset_type 'WIDTH', one segment), runs headless from
// bench/bevel_peers.sh setup on the grid and the edge pairs this program
// writes with --dump=<folder>; the script prints our set-up over Blender's
// whole bevel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bevel_grid.h"
#include "meshops/bevel/bevel.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
using bevel_bench::Edge_indices;
using bevel_bench::Grid;
using bevel_bench::Pairs;

constexpr float kWidth = 0.2f;

void Ours_setup(benchmark::State& state) {
  Geometry* g = Grid();
  std::vector<int32_t> edges = Edge_indices(g, Pairs(static_cast<uint32_t>(state.range(0))));
  const IntArray list{edges.data(), edges.size(), edges.size()};
  BevelOptions o{};
  o.width = kWidth;
  o.segments = 1;
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  const int32_t was = Parallel_set_serial(1);
  for (auto _ : state) {
    BevelState s{};
    int ok = BevelDriver_setup(&s, g, &o, &list, nullptr) && BevelDriver_mesh_arrays(&s) &&
             BevelDriver_select(&s, &list, &o) && BevelDriver_face_normals(&s);
    if (ok) {
      BevelDriver_edge_widths(&s, 1.0);
      ok = BevelDriver_carve_settings(&s, &o, kBevelModeUncarved, nullptr);
    }
    benchmark::DoNotOptimize(s.bevel_edge_count);
    BevelDriver_finish(&s, kBevelFinished);
    if (!ok) state.SkipWithError("set-up refused");
  }
  Parallel_set_serial(was);
  state.counters["edges"] = static_cast<double>(edges.size());
  state.counters["threads"] = 1;
}
BENCHMARK(Ours_setup)->Name("Ours/setup_10k")->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_setup)->Name("Ours/setup_100k")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return bevel_bench::Dump(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
