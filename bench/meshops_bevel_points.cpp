// The bevel driver's probe run (mode -1: set-up, fans, slot offsets, clamp,
// and on this input also the slot points and edge profiles, since nothing
// needs clamping) on the 1M-quad grid with 10,000 and 99,900 isolated
// edges, one thread; the peer, Blender's whole bmesh.ops.bevel of the same
// edges (offset_type 'WIDTH', one segment, clamp on, -t 1), runs from
// bench/bevel_peers.sh points. Also the parallel points and edge-profile
// stage bodies (BevelOffsets_vertex, BevelEdgeProfile_worker) over the
// 99,900-edge state at four segments, serial against the whole pool.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bevel_grid.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace bevel_bench;

constexpr float kWidth = 0.2f;

BevelOptions Options(uint32_t segments) {
  BevelOptions o{};
  o.width = kWidth;
  o.segments = segments;
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  return o;
}

void Ours_probe(benchmark::State& state) {
  Geometry* g = Grid();
  std::vector<int32_t> edges = Edge_indices(g, Pairs(static_cast<uint32_t>(state.range(0))));
  const IntArray list{edges.data(), edges.size(), edges.size()};
  const BevelOptions o = Options(1);
  const int32_t was = Parallel_set_serial(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Bevel_run(g, &list, &o, nullptr, nullptr, kBevelModeProbe, 1.0, nullptr, nullptr));
  }
  Parallel_set_serial(was);
  state.counters["edges"] = static_cast<double>(edges.size());
  state.counters["threads"] = 1;
}
BENCHMARK(Ours_probe)->Name("Ours/probe_10k")->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_probe)->Name("Ours/probe_100k")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One prepared state through the stages, kept for the stage benchmarks.
BevelState* Prepared() {
  static BevelState s{};
  static bool made = false;
  if (made) return &s;
  made = true;
  Geometry* g = Grid();
  static std::vector<int32_t> edges = Edge_indices(g, Pairs(1));
  static const IntArray list{edges.data(), edges.size(), edges.size()};
  static const BevelOptions o = Options(4);
  if (!BevelDriver_setup(&s, g, &o, &list, nullptr) || !BevelDriver_mesh_arrays(&s) ||
      !BevelDriver_select(&s, &list, &o) || !BevelDriver_face_normals(&s)) {
    std::abort();
  }
  BevelDriver_edge_widths(&s, 1.0);
  if (!BevelDriver_carve_settings(&s, &o, kBevelModeUncarved, nullptr)) std::abort();
  BevelDriver_stages(&s, &o, nullptr, nullptr, kBevelModeUncarved, nullptr);
  return &s;
}

void Ours_stages(benchmark::State& state) {
  BevelState* s = Prepared();
  const int32_t was = Parallel_set_serial(state.range(0) == 1);
  const uint64_t rows = 2 * uint64_t{s->bevel_edge_count};
  for (auto _ : state) {
    Parallel_for(0, s->vertex_count, 64, [s](uint32_t, uint64_t lo, uint64_t hi) { BevelOffsets_vertex(s, lo, hi); });
    Parallel_for(0, rows, 64, [s](uint32_t, uint64_t lo, uint64_t hi) { BevelEdgeProfile_worker(s, lo, hi); });
    benchmark::DoNotOptimize(s->new_points);
  }
  Parallel_set_serial(was);
  state.counters["vertices"] = s->vertex_count;
  state.counters["threads"] = state.range(0) == 1 ? 1 : Parallel_thread_count();
}
BENCHMARK(Ours_stages)->Name("Ours/stages_1")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_stages)->Name("Ours/stages_pool")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return Dump(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
