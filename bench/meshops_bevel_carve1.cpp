// Carve v1 mode 2 (the carve without the border rebuild) of 10,000 isolated
// interior edges of the classic bevel benchmark's waved grid of 1,000 x
// 1,000 quads, on one thread, beside our uncarved bevel of the same edges
// on one thread; and the cut stage alone inside that carve, on the pool
// against one thread. Each iteration bevels a fresh copy (the copy is not
// timed). The peer, Blender's bmesh.ops.bevel of the same edges on one
// thread, runs from bench/bevel_carve1_peers.sh on the grid and edges that
// --dump=<folder> writes (grid.obj, edges_10k.txt); --digest prints a digest
// of the result of every timed case on one thread and on the pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bevel_digest.h"
#include "bevel_grid.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_cut.h"
#include "meshops/bevel/carve1/carve1_run.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;
using bevel_bench::Edge_indices;
using bevel_bench::Grid;
using bevel_bench::Pairs;
constexpr float kWidth = 0.2f;
constexpr uint32_t kStride = 10;  // 10,000 isolated interior edges

double g_cut_ms = 0;

int32_t Timed_cut(BevelState* s, CarveState* c) {
  const double t0 = Clock_wall_ms();
  const int32_t r = CarveCut_run(s, c);
  g_cut_ms += Clock_wall_ms() - t0;
  return r;
}

BevelOptions Options(uint32_t segments) {
  BevelOptions o{};
  o.width = kWidth;
  o.segments = segments;
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  o.carve = 1;
  return o;
}

// range(0): driver mode (2 carve, 0 uncarved), range(1): segments, range(2): 1 serial.
void Ours_bevel(benchmark::State& state) {
  Geometry* g = Grid();
  std::vector<int32_t> edges = Edge_indices(g, Pairs(kStride));
  const IntArray list{edges.data(), edges.size(), edges.size()};
  const BevelOptions o = Options(static_cast<uint32_t>(state.range(1)));
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const bool serial = state.range(2) != 0;
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  CarveStages timed = Carve_set_stages_for_test(nullptr);
  timed.cut = Timed_cut;
  Carve_set_stages_for_test(&timed);
  g_cut_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Geometry copy;
    Geometry_init(&copy);
    if (!Geometry_copy(g, &copy)) state.SkipWithError("copy failed");
    state.ResumeTiming();
    const int32_t r = Bevel_run(&copy, &list, &o, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
    benchmark::DoNotOptimize(copy.corner_points.count);
    state.PauseTiming();
    const bool bevelled = r == kBevelFinished && Geometry_face_count(&copy) != Geometry_face_count(g);
    Geometry_free(&copy);
    if (!bevelled) {
      state.SkipWithError("nothing bevelled");
      break;
    }
    state.ResumeTiming();
  }
  Carve_set_stages_for_test(nullptr);
  Parallel_set_serial(was);
  state.counters["edges"] = static_cast<double>(edges.size());
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  state.counters["cut_ms"] = state.iterations() ? g_cut_ms / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(Ours_bevel)
    ->Name("Ours/bevel")
    ->ArgNames({"mode", "segments", "serial"})
    ->ArgsProduct({{2, 0}, {1, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The timed cases (mode, segments), each on one thread and on the pool.
int Digest() {
  Geometry* g = Grid();
  std::vector<int32_t> edges = Edge_indices(g, Pairs(kStride));
  const IntArray list{edges.data(), edges.size(), edges.size()};
  for (int32_t mode : {2, 0}) {
    for (uint32_t segments : {1u, 3u}) {
      for (int32_t serial : {1, 0}) {
        char label[48];
        std::snprintf(label, sizeof label, "mode:%d/segments:%u", mode, segments);
        if (!bevel_bench::Print_case_digest(g, &list, Options(segments), mode, serial, label)) return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return bevel_bench::Dump(argv[i] + 7);
    if (std::strcmp(argv[i], "--digest") == 0) return Digest();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
