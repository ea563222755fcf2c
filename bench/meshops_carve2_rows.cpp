// The second carved bevel on its rows path (the whole BevelCarve2_run:
// import, clean-up, selection to clamp, frames, cut rows, displacement,
// tidy, validation, commit) against our classic bevel of the same edges.
//
// Input: 1,300 boxes of side 2 whose faces are 8 x 8 quads (499,200 quads,
// about 1M triangles), 10,000 of their 15,600 box edges selected (80,000
// mesh edges), width 0.2, 3 segments, profile 0.5, clamp on; both sides on
// one thread (serial mode), each run on a fresh copy made outside the
// timing. Blender 3.4's bmesh.ops.bevel and Bevel modifier of the same
// edges run from bench/meshops_carve2_rows_peers.sh on the mesh this
// binary dumps.
//
//   bench_meshops_carve2_rows --dump=DIR   writes DIR/boxes.obj and DIR/edges.txt
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "carve2_box_grid.h"

using namespace brim;

namespace {

using carve2_bench::Boxes;
using carve2_bench::Input;

struct Copy {
  Geometry g;
  Copy() { Geometry_init(&g); }
  ~Copy() { Geometry_free(&g); }
};

void BM_Carve2_Rows(benchmark::State& state) {
  Input& in = Boxes();
  const int32_t serial = Parallel_set_serial(1);
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy c;
    if (!Geometry_copy(&in.g, &c.g)) std::abort();
    state.ResumeTiming();
    if (!BevelCarve2_run(&c.g, &sel, &in.options, nullptr, nullptr)) state.SkipWithError("carve v2 failed");
    state.PauseTiming();
    faces = Geometry_face_count(&c.g);
    state.ResumeTiming();
  }
  Parallel_set_serial(serial);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_Carve2_Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicBevel(benchmark::State& state) {
  Input& in = Boxes();
  const int32_t serial = Parallel_set_serial(1);
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy c;
    if (!Geometry_copy(&in.g, &c.g)) std::abort();
    state.ResumeTiming();
    Bevel_run(&c.g, &sel, &in.options, nullptr, nullptr, kBevelModeUncarved, 1.0, nullptr, nullptr);
    state.PauseTiming();
    faces = Geometry_face_count(&c.g);
    state.ResumeTiming();
  }
  Parallel_set_serial(serial);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_ClassicBevel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      Boxes().dump(argv[i] + 7);
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
