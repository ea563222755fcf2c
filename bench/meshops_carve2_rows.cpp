// The second carved bevel on its rows path (the whole BevelCarve2_run:
// import, clean-up, selection to clamp, frames, cut rows, displacement,
// tidy, validation, commit) against our classic bevel of the same edges,
// and on its strips path (BRIM_BEVEL_CARVE2_STRIPS set for the run: cut
// pass, strips and insertions, hole fill, weld, attempts, commit) against
// the rows path (bench/meshops_carve2_strips_peers.sh).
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
//   bench_meshops_carve2_rows --digest     prints a digest of carve v2's result
//                                          (positions, faces, corner flags), to
//                                          check that a speed change keeps it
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

void BM_Carve2_Strips(benchmark::State& state) {
  Input& in = Boxes();
  const int32_t serial = Parallel_set_serial(1);
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  uint64_t faces = 0;
  setenv("BRIM_BEVEL_CARVE2_STRIPS", "1", 1);
  for (auto _ : state) {
    state.PauseTiming();
    Copy c;
    if (!Geometry_copy(&in.g, &c.g)) std::abort();
    state.ResumeTiming();
    if (!BevelCarve2_run(&c.g, &sel, &in.options, nullptr, nullptr)) state.SkipWithError("carve v2 strips failed");
    state.PauseTiming();
    faces = Geometry_face_count(&c.g);
    state.ResumeTiming();
  }
  unsetenv("BRIM_BEVEL_CARVE2_STRIPS");
  Parallel_set_serial(serial);
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_Carve2_Strips)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// FNV-1a over the bytes of the result's points, face offsets, corners and corner flags.
int Digest() {
  Input& in = Boxes();
  const int32_t serial = Parallel_set_serial(1);
  IntArray sel{in.edges.data(), in.edges.size(), in.edges.size()};
  Copy c;
  if (!Geometry_copy(&in.g, &c.g) || !BevelCarve2_run(&c.g, &sel, &in.options, nullptr, nullptr)) {
    std::fprintf(stderr, "carve v2 failed\n");
    return 1;
  }
  Parallel_set_serial(serial);
  uint64_t h = 1469598103934665603ull;
  auto bytes = [&](const void* p, uint64_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (uint64_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  const Geometry& g = c.g;
  bytes(g.positions.x.data, sizeof(float) * g.positions.x.count);
  bytes(g.positions.y.data, sizeof(float) * g.positions.y.count);
  bytes(g.positions.z.data, sizeof(float) * g.positions.z.count);
  bytes(g.face_offsets.data, sizeof(int32_t) * g.face_offsets.count);
  bytes(g.corner_points.data, sizeof(int32_t) * g.corner_points.count);
  bytes(g.corner_flags.data, sizeof(int32_t) * g.corner_flags.count);
  std::printf("carve v2 digest %016llx: %llu points, %llu faces\n", static_cast<unsigned long long>(h),
              static_cast<unsigned long long>(g.positions.x.count), static_cast<unsigned long long>(Geometry_face_count(&g)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) {
      Boxes().dump(argv[i] + 7);
      return 0;
    }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--digest") == 0) return Digest();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
