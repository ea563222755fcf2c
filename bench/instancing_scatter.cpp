// The surface scatter on a terrain of about 1M triangles (708 x 708 cells
// of two triangles over 1000 x 1000 units, heights from one formula) to
// about 100k instances, ours through Vevuvez_Instancing_uniform_scatter:
// cold (the process-wide sampler cache holds another mesh when the call
// starts) and warm (the same call again), on the pool and on one thread.
// The peer, Blender's Distribute Points on Faces (Poisson Disk at the
// sampler's minimum distance) followed by Instance on Points, runs headless
// from bench/instancing_scatter_peers.sh on the same terrain, which the
// peer script builds from the same formula:
//   point (i, j) of the 709 x 709 lattice: x = 1000 i / 708, y = 1000 j / 708,
//   z = 20 sin(x / 60) cos(y / 45) + 8 sin(x / 13 + y / 17);
//   cell (i, j): triangles (a, a + 1, a + 710) and (a, a + 710, a + 709), a = 709 j + i.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "api/shapeforge.h"
#include "bench_inputs.h"
#include "geometry/handle/geometry_handle.h"
#include "instancing/uniform_scatter/uniform_scatter.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr float kRadius = 1.0f;  // minimum distance 2 x 1.1842705 x radius

void Terrain(brim::Geometry* g) {
  brim::Geometry_init(g);
  brim::Bench_scatter_terrain(g);
}

void Small(brim::Geometry* g) {
  brim::Geometry_init(g);
  (void)brim::VectorArray_resize(&g->positions, 3);
  brim::VectorArray_set(&g->positions, 1, brim::Vec3{1, 0, 0});
  brim::VectorArray_set(&g->positions, 2, brim::Vec3{0, 1, 0});
  (void)brim::PodArray_resize(brim::AsPod(&g->corner_points), 3);
  (void)brim::PodArray_resize(brim::AsPod(&g->face_offsets), 2);
  for (int32_t v : {0, 1, 2}) g->corner_points.data[v] = v;
  g->face_offsets.data[0] = 0;
  g->face_offsets.data[1] = 3;
}

// range(0): 1 warm, 0 cold; range(1): 1 on one thread, 0 on the pool.
void Ours_Scatter(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const bool serial = state.range(1) != 0;
  static brim::Geometry terrain, other;
  static bool made = false;
  if (!made) {
    Terrain(&terrain);
    Small(&other);
    made = true;
  }
  brim::ScatterOptions o;
  brim::ScatterOptions_init(&o);
  o.radius = kRadius;
  o.max_count = 10000000;
  const brim::ObjectPair pair{reinterpret_cast<void*>(1), &other};
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  brim::Instancing warmup;
  brim::Instancing_init(&warmup);
  brim::Instancing_uniform_scatter(&terrain, &pair, 1, &o, &warmup);
  uint64_t count = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      brim::Instancing_uniform_scatter(&other, nullptr, 0, nullptr, &warmup);
      state.ResumeTiming();
    }
    brim::Instancing result;
    brim::Instancing_init(&result);
    brim::Instancing_uniform_scatter(&terrain, &pair, 1, &o, &result);
    count = result.points.count;
    state.PauseTiming();
    brim::Instancing_free(&result);
    state.ResumeTiming();
  }
  brim::Instancing_free(&warmup);
  state.counters["instances"] = double(count);
  state.counters["triangles"] = double(brim::Geometry_face_count(&terrain));
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  brim::Parallel_set_serial(old);
}
BENCHMARK(Ours_Scatter)
    ->ArgNames({"warm", "serial"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
