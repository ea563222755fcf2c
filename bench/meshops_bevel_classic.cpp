// The whole uncarved bevel (driver, vertex meshes, emit and commit) of
// 10,000 and 99,900 isolated interior edges of a 1,000 x 1,000 quad grid,
// at 1 and 3 segments, on one thread and on the pool. Each iteration bevels
// a fresh copy (the copy is not timed). The peer, Blender's
// bmesh.ops.bevel of the same edges and options on one thread, runs from
// bench/bevel_peers.sh classic on the grid and edges this program writes
// with --dump=<folder>.
#include <benchmark/benchmark.h>

#include <cstring>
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

// range(0): edge stride (10 or 1), range(1): segments, range(2): 1 serial.
void Ours_bevel(benchmark::State& state) {
  Geometry* g = Grid();
  std::vector<int32_t> edges = Edge_indices(g, Pairs(static_cast<uint32_t>(state.range(0))));
  const IntArray list{edges.data(), edges.size(), edges.size()};
  BevelOptions o{};
  o.width = kWidth;
  o.segments = static_cast<uint32_t>(state.range(1));
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  o.miter = 3;
  const bool serial = state.range(2) != 0;
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    Geometry copy;
    Geometry_init(&copy);
    if (!Geometry_copy(g, &copy)) state.SkipWithError("copy failed");
    state.ResumeTiming();
    Bevel_apply(&copy, &list, &o, nullptr);
    benchmark::DoNotOptimize(copy.corner_points.count);
    state.PauseTiming();
    if (Geometry_face_count(&copy) == Geometry_face_count(g)) state.SkipWithError("nothing bevelled");
    Geometry_free(&copy);
    state.ResumeTiming();
  }
  Parallel_set_serial(was);
  state.counters["edges"] = static_cast<double>(edges.size());
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
}
BENCHMARK(Ours_bevel)
    ->Name("Ours/bevel")
    ->ArgNames({"stride", "segments", "serial"})
    ->ArgsProduct({{10, 1}, {1, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
