// Inset, extrusion and copies on 100k faces: ours on the pool. The peer,
// Blender's bmesh inset_region and extrude_face_region, runs headless from
// bench/offsets_peers.sh on the same grid, which it builds itself from the
// same formula (316 x 316 unit quads on z = 0, points row by row).
//
// Each iteration works on a fresh copy of the grid; only the operation is
// timed. Copies: a 1,000-triangle grid onto 100,000 seeded points with
// seeded rotations, and onto the first 10,000 of them (the size the peer
// can hold in memory on a shared machine).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_inputs.h"
#include "geometry/record/geometry.h"
#include "meshops/copies/copies.h"
#include "meshops/extrude/extrude.h"
#include "meshops/offsets/offsets.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint32_t kSide = 316;

// n x m unit quads (or two triangles each) on z = 0.
void Grid(Geometry* g, uint32_t n, uint32_t m, bool triangles) {
  Geometry_init(g);
  (void)VectorArray_resize(&g->positions, uint64_t{n + 1} * (m + 1));
  for (uint32_t y = 0; y <= m; ++y)
    for (uint32_t x = 0; x <= n; ++x)
      VectorArray_set(&g->positions, uint64_t{y} * (n + 1) + x, Vec3{float(x), float(y), 0});
  for (uint32_t y = 0; y < m; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const int32_t a = int32_t(y * (n + 1) + x), b = a + 1, c = a + int32_t(n + 1) + 1, d = a + int32_t(n + 1);
      if (triangles) {
        for (int32_t v : {a, b, c}) (void)IntArray_push(&g->corner_points, v);
        (void)IntArray_push(&g->face_offsets, int32_t(g->corner_points.count));
        for (int32_t v : {a, c, d}) (void)IntArray_push(&g->corner_points, v);
      } else {
        for (int32_t v : {a, b, c, d}) (void)IntArray_push(&g->corner_points, v);
      }
      (void)IntArray_push(&g->face_offsets, int32_t(g->corner_points.count));
    }
  }
}

template <class Op>
void Run_on_grid(benchmark::State& state, Op op) {
  Geometry base;
  Grid(&base, kSide, kSide, false);
  IntArray all;
  PodArray_init(AsPod(&all));
  (void)IntArray_from_size(&all, Geometry_face_count(&base));
  uint64_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Geometry g;
    Geometry_init(&g);
    (void)Geometry_copy(&base, &g);
    state.ResumeTiming();
    op(&g, &all);
    state.PauseTiming();
    faces = Geometry_face_count(&g);
    Geometry_free(&g);
    state.ResumeTiming();
  }
  state.counters["faces_in"] = double(Geometry_face_count(&base));
  state.counters["faces_out"] = double(faces);
  state.counters["threads"] = Parallel_thread_count();
  PodArray_free(AsPod(&all));
  Geometry_free(&base);
}

void Ours_inset_region(benchmark::State& state) {
  Run_on_grid(state, [](Geometry* g, const IntArray* all) { Offset_inset_faces(g, all, 0.1f, 0); });
}
void Ours_inset_individual(benchmark::State& state) {
  Run_on_grid(state, [](Geometry* g, const IntArray* all) { Offset_inset_faces(g, all, 0.1f, 1); });
}
void Ours_extrude(benchmark::State& state) {
  Run_on_grid(state,
              [](Geometry* g, const IntArray* all) { MeshOps_extrude_faces_profile(g, all, 1.0f, 0, 0, 1, nullptr); });
}

void Ours_copies(benchmark::State& state) {
  Geometry tile;
  Grid(&tile, 25, 20, true);  // 1,000 triangles
  VectorArray pos, rot;
  VectorArray_init(&pos), VectorArray_init(&rot);
  const auto n = static_cast<uint64_t>(state.range(0));
  (void)VectorArray_resize(&pos, n);
  (void)VectorArray_resize(&rot, n);
  uint64_t s = 42;
  for (uint64_t i = 0; i < n; ++i) {
    VectorArray_set(&pos, i, Vec3{Bench_uniform(&s, -500, 500), Bench_uniform(&s, -500, 500), Bench_uniform(&s, -500, 500)});
    VectorArray_set(&rot, i, Vec3{Bench_uniform(&s, -180, 180), Bench_uniform(&s, -180, 180), Bench_uniform(&s, -180, 180)});
  }
  const Geometry* sources[1] = {&tile};
  uint64_t faces = 0;
  for (auto _ : state) {
    Geometry out;
    MeshOps_copy_to_points(&out, sources, 1, &pos, &rot, nullptr, nullptr);
    faces = Geometry_face_count(&out);
    state.PauseTiming();
    Geometry_free(&out);
    state.ResumeTiming();
  }
  state.counters["faces_out"] = double(faces);
  state.counters["threads"] = Parallel_thread_count();
  VectorArray_free(&pos), VectorArray_free(&rot);
  Geometry_free(&tile);
}

BENCHMARK(Ours_inset_region)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_inset_individual)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_extrude)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_copies)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
