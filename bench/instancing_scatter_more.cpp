// Two of the instancing scatters at scale:
// - the component scatter, one instance per face of a 1000 x 1000 quad grid
//   (1M faces), on one thread as the operation is serial; the peer,
//   Blender's Mesh to Points (Faces) followed by Instance on Points at -t 1,
//   runs from bench/instancing_scatter_more_peers.sh on the same grid:
//   point (i, j) of the 1001 x 1001 lattice at (i, j, 0), cell (i, j) the
//   quad (a, a + 1, a + 1002, a + 1001), a = 1001 j + i;
// - the terrain deposit of 100k instances dropped onto the 1M-triangle
//   terrain of bench_instancing_scatter (Bench_scatter_terrain), on the
//   pool against our own serial run, the same input on both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "bench_inputs.h"
#include "geometry/record/geometry.h"
#include "instancing/component_scatter/component_scatter.h"
#include "instancing/terrain_deposit/terrain_deposit.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr uint32_t kGridCells = 1000;
constexpr float kTerrainSize = 1000.0f;
constexpr uint64_t kDropped = 100000;

void Grid(brim::Geometry* g) {
  brim::Geometry_init(g);
  const uint32_t n = kGridCells + 1;
  (void)brim::VectorArray_resize(&g->positions, uint64_t{n} * n);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) brim::VectorArray_set(&g->positions, uint64_t{j} * n + i, brim::Vec3{float(i), float(j), 0});
  const uint64_t quads = uint64_t{kGridCells} * kGridCells;
  (void)brim::PodArray_resize(brim::AsPod(&g->corner_points), 4 * quads);
  (void)brim::PodArray_resize(brim::AsPod(&g->face_offsets), quads + 1);
  uint64_t k = 0, f = 0;
  for (uint32_t j = 0; j < kGridCells; ++j)
    for (uint32_t i = 0; i < kGridCells; ++i) {
      const int32_t a = int32_t(j * n + i), b = int32_t(n);
      g->face_offsets.data[f++] = int32_t(k);
      for (int32_t v : {a, a + 1, a + b + 1, a + b}) g->corner_points.data[k++] = v;
    }
  g->face_offsets.data[f] = int32_t(k);
}

void Ours_ComponentScatter(benchmark::State& state) {
  static brim::Geometry grid;
  static bool made = false;
  if (!made) {
    Grid(&grid);
    made = true;
  }
  const int32_t old = brim::Parallel_set_serial(1);
  brim::Instancing warm;
  brim::Instancing_init(&warm);
  brim::Instancing_component_scatter(&grid, nullptr, 0, nullptr, &warm);  // builds the mesh's caches once
  brim::Instancing_free(&warm);
  uint64_t count = 0;
  for (auto _ : state) {
    brim::Instancing result;
    brim::Instancing_init(&result);
    brim::Instancing_component_scatter(&grid, nullptr, 0, nullptr, &result);
    count = result.points.count;
    state.PauseTiming();
    brim::Instancing_free(&result);
    state.ResumeTiming();
  }
  state.counters["instances"] = double(count);
  state.counters["faces"] = double(brim::Geometry_face_count(&grid));
  state.counters["threads"] = 1;
  brim::Parallel_set_serial(old);
}
BENCHMARK(Ours_ComponentScatter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// range(0): 1 on one thread, 0 on the pool.
void Ours_TerrainDeposit(benchmark::State& state) {
  static brim::Geometry terrain;
  static brim::Instancing dropped;
  static bool made = false;
  if (!made) {
    brim::Geometry_init(&terrain);
    brim::Bench_scatter_terrain(&terrain);
    brim::Instancing_init(&dropped);
    (void)brim::Instancing_resize(&dropped, kDropped);
    uint64_t s = 12345;
    for (uint64_t i = 0; i < kDropped; ++i) {
      const float x = brim::Bench_uniform(&s, 0.0f, kTerrainSize);
      const float y = brim::Bench_uniform(&s, 0.0f, kTerrainSize);
      brim::VectorArray_set(&dropped.points.positions, i, brim::Vec3{x, y, 100.0f});
    }
    made = true;
  }
  const bool serial = state.range(0) != 0;
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  brim::TerrainDepositOptions o;
  brim::TerrainDepositOptions_init(&o);
  o.up[1] = 0.0f, o.up[2] = 1.0f;
  brim::Instancing work;
  brim::Instancing_init(&work);
  (void)brim::Instancing_copy(&dropped, &work);
  brim::Instancing_terrain_deposit(&work, &terrain, &o, nullptr);  // builds the terrain's tree once
  brim::TerrainDepositStats stats{};
  for (auto _ : state) {
    state.PauseTiming();
    (void)brim::Instancing_copy(&dropped, &work);
    state.ResumeTiming();
    brim::Instancing_terrain_deposit(&work, &terrain, &o, nullptr, &stats);
  }
  brim::Instancing_free(&work);
  state.counters["instances"] = double(stats.items);
  state.counters["rays"] = double(stats.rays);
  state.counters["triangles"] = double(brim::Geometry_face_count(&terrain));
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  brim::Parallel_set_serial(old);
}
BENCHMARK(Ours_TerrainDeposit)->ArgNames({"serial"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
