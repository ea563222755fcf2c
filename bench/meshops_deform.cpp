// Bend and twist of a lattice of 10M points (3163 x 1 x 3163 in the xz
// plane, spacing 1/3162, no faces and no normals, so only the point kernel
// runs): on one thread (every loop inline) and on the pool, with the
// pool-over-one-thread ratios. Each iteration deforms a fresh copy of the
// points; only the deformer is timed.
//
// The peer, Blender's Simple Deform modifier (bend and twist about z), runs
// headless from bench/deform_peers.sh on the same points, built there from
// the lattice size this program prints with --lattice.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/record/geometry.h"
#include "meshops/deform/deform.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kSide = 3163;  // kSide^2 = 10,004,569 points

void Fill(Geometry* g) {
  const uint64_t n = uint64_t{kSide} * kSide;
  if (!VectorArray_resize(&g->positions, n)) std::abort();
  const float step = 1.0f / float(kSide - 1);
  for (uint32_t j = 0; j < kSide; ++j)
    for (uint32_t i = 0; i < kSide; ++i) {
      const uint64_t p = uint64_t{j} * kSide + i;
      g->positions.x.data[p] = float(i) * step;
      g->positions.y.data[p] = 0.0f;
      g->positions.z.data[p] = float(j) * step;
    }
}

const Geometry& Original() {
  static Geometry g = [] {
    Geometry m;
    Geometry_init(&m);
    Fill(&m);
    return m;
  }();
  return g;
}

void Restore(Geometry* g) {
  const Geometry& o = Original();
  const size_t bytes = o.positions.count * sizeof(float);
  std::memcpy(g->positions.x.data, o.positions.x.data, bytes);
  std::memcpy(g->positions.y.data, o.positions.y.data, bytes);
  std::memcpy(g->positions.z.data, o.positions.z.data, bytes);
}

enum Kind { kBend, kTwist };

void Ours(benchmark::State& state, Kind kind, bool inline_loops) {
  Geometry g;
  Geometry_init(&g);
  if (!Geometry_copy(&Original(), &g)) std::abort();
  const float pivot[3] = {0, 0, 0};
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    Restore(&g);
    state.ResumeTiming();
    // Bend along x towards y (about z); twist about z: Simple Deform's
    // bend and twist with z as the deform axis.
    if (kind == kBend)
      MeshOps_bend(&g, 0, 1, 90.0f, nullptr, pivot, 0);
    else
      MeshOps_twist(&g, 2, 90.0f, nullptr, pivot, 0);
    benchmark::DoNotOptimize(g.positions.x.data[12345]);
  }
  Parallel_set_serial(was);
  Geometry_free(&g);
  state.counters["points"] = double(uint64_t{kSide} * kSide);
  state.counters["threads"] = inline_loops ? 1 : Parallel_thread_count();
}

}  // namespace

BENCHMARK_CAPTURE(Ours, bend_10M_1thread, kBend, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, bend_10M_pooled, kBend, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, twist_10M_1thread, kTwist, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, twist_10M_pooled, kTwist, false)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--lattice") == 0) {
    std::printf("%u\n", kSide);
    return 0;
  }
  return bench_ratio::RatioMain(
      argc, argv,
      {{"bend 10M: pool vs one thread", "Ours/bend_10M_pooled/real_time", "Ours/bend_10M_1thread/real_time", false},
       {"twist 10M: pool vs one thread", "Ours/twist_10M_pooled/real_time", "Ours/twist_10M_1thread/real_time",
        false}});
}
