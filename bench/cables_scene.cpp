// The cable builder's scene and batch stages, on the pool against their
// serial runs (the serial switch), same inputs:
//   Ours_cable_scene/serial:1|0: CableBuilder_prepare_meshes of a 1,000,000-
//     triangle caller mesh (a 708 x 707 grid of split quads, z = 0.1 sin x cos y);
//   Ours_cable_scene_cached: the second prepare with the same key;
//   Ours_cable_emit/serial:1|0: in-place emission of 199,999 cables of 30
//     points into a one-curve output;
//   Ours_cable_sources/serial:1|0: the snapshot of 100,000 cables of 30 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/batch/cable_batch.h"
#include "cables/builder/cable_builder.h"
#include "cables/scene/cable_scene.h"
#include "cables/sources/cable_sources.h"
#include "runtime/parallel/parallel.h"

namespace {

// Each benchmark makes synthetic input outside the timed region and measures one stage: preparing
// meshes from a stale key, preparing them again with a matching key, emitting a batch into curves,
// or taking a snapshot of sources. The runs with a serial argument set the process-wide switch at
// the start and clear it at the end, and the cached benchmark, which never touches it, depends on
// that.
void Grid(brim::Geometry* g, uint32_t nx, uint32_t ny) {
  brim::Geometry_init(g);
  (void)brim::VectorArray_resize(&g->positions, uint64_t(nx + 1) * (ny + 1));
  for (uint32_t y = 0; y <= ny; ++y)
    for (uint32_t x = 0; x <= nx; ++x)
      brim::VectorArray_set(&g->positions, uint64_t(y) * (nx + 1) + x,
                            brim::Vec3{float(x), float(y), 0.1f * std::sin(0.1f * x) * std::cos(0.1f * y)});
  // Two triangles per cell: 708 * 707 * 2 = 1,001,112. Widening before the multiplication keeps
  // the product in 64 bits.
  const uint64_t faces = uint64_t(nx) * ny * 2;
  (void)brim::IntArray_resize_zero(&g->corner_points, 3 * faces);
  (void)brim::IntArray_resize_zero(&g->face_offsets, faces + 1);
  uint64_t k = 0, f = 0;
  for (uint32_t y = 0; y < ny; ++y)
    for (uint32_t x = 0; x < nx; ++x) {
      // A row holds nx + 1 vertices, so with nx = 708 the first cell has corners 0, 1, 710 and
      // 709. Both triangles share the diagonal from a to c and wind the same way.
      const int32_t a = int32_t(y * (nx + 1) + x), b = a + 1, c = a + int32_t(nx) + 2, d = a + int32_t(nx) + 1;
      for (int32_t v : {a, b, c, a, c, d}) g->corner_points.data[k++] = v;
      // Entry 0 stays zero from the resize, so the first cell writes 3 and 6 and the last entry
      // written equals the corner count.
      g->face_offsets.data[f + 1] = int32_t(3 * (f + 1));
      g->face_offsets.data[f + 2] = int32_t(3 * (f + 2));
      f += 2;
    }
}

void Scene(benchmark::State& state) {
  brim::Parallel_set_serial(int32_t(state.range(0)));
  brim::Geometry g;
  Grid(&g, 708, 707);
  brim::CableBuilderCore* core = brim::CableBuilderCore_create();
  const brim::Geometry* run[1] = {&g};
  if (!brim::CableBuilder_set_meshes(core, run, 1, nullptr, 0)) state.SkipWithError("meshes");
  for (auto _ : state) {
    core->scene_key = 0;  // stale: rebuild
    if (!brim::CableBuilder_prepare_meshes(core, 0, 6.0f)) state.SkipWithError("scene");
  }
  state.counters["triangles"] = double(core->scene.triangle_count);
  state.counters["threads"] = state.range(0) ? 1 : brim::Parallel_thread_count();
  // The core was given a pointer to g, so it is destroyed before the geometry is freed.
  brim::CableBuilderCore_destroy(core);
  brim::Geometry_free(&g);
  brim::Parallel_set_serial(0);
}

void Scene_cached(benchmark::State& state) {
  brim::Geometry g;
  Grid(&g, 708, 707);
  brim::CableBuilderCore* core = brim::CableBuilderCore_create();
  const brim::Geometry* run[1] = {&g};
  // The first prepare happens here, untimed, and only if the meshes were accepted. The timed calls
  // must repeat its arguments, or they would no longer measure the same key.
  if (!brim::CableBuilder_set_meshes(core, run, 1, nullptr, 0) || !brim::CableBuilder_prepare_meshes(core, 0, 6.0f))
    state.SkipWithError("scene");
  // DoNotOptimize uses the result, so the compiler cannot discard it as unused.
  for (auto _ : state) benchmark::DoNotOptimize(brim::CableBuilder_prepare_meshes(core, 0, 6.0f));
  state.counters["threads"] = brim::Parallel_thread_count();
  brim::CableBuilderCore_destroy(core);
  brim::Geometry_free(&g);
}

void Fill_batch(brim::CableBatch* b, uint64_t cables, uint32_t points) {
  std::vector<uint32_t> counts(cables, points);
  (void)brim::CableBuilder_batch_alloc(b, cables, counts.data());
  for (uint64_t i = 0; i < cables; ++i)
    for (uint32_t p = 0; p < points; ++p) {
      // Cables lie end to end in order, so point 5 of cable 2 with 30 points each is slot 65.
      const uint64_t k = i * points + p;
      // x repeats every 500 cables, and the sine of the cable number shifts z, so cables sharing
      // an x do not simply coincide.
      b->x[k] = float(i % 500), b->y[k] = float(p), b->z[k] = std::sin(0.01f * float(i)) + 0.1f * float(p);
      b->radius[k] = 0.02f;
    }
}

void One_curve(brim::Curves* c) {
  brim::Curves_init(c);
  (void)brim::VectorArray_push(&c->positions, brim::Vec3{0, 0, 0});
  (void)brim::VectorArray_push(&c->positions, brim::Vec3{1, 0, 0});
  (void)brim::FloatArray_resize_fill(&c->radius, 2, 0.1f);
  // The offsets must read {0, 2}. The leading zero is pushed only if the init left the array
  // empty, because a second zero would describe an extra empty curve.
  if (c->offsets.count == 0) (void)brim::IntArray_push(&c->offsets, 0);
  (void)brim::IntArray_push(&c->offsets, 2);
  (void)brim::IntArray_push(&c->closed, 0);
  (void)brim::CableBuilder_cable_attrs_ensure(c);
}

void Emit(benchmark::State& state) {
  brim::Parallel_set_serial(int32_t(state.range(0)));
  brim::CableBatch b{};
  Fill_batch(&b, 199999, 30);
  uint64_t curves = 0;
  for (auto _ : state) {
    // Emission changes its output, so every pass needs a fresh one-curve target. Creating,
    // checking and freeing it are paused, which leaves only the emit call on the clock.
    state.PauseTiming();
    brim::Curves out;
    One_curve(&out);
    state.ResumeTiming();
    const int ok = brim::CableBuilder_batch_emit(&b, &out, 1);
    state.PauseTiming();
    if (!ok) state.SkipWithError("emit");
    curves = brim::Curves_curve_count(&out);
    brim::Curves_free(&out);
    state.ResumeTiming();
  }
  state.counters["curves"] = double(curves);
  state.counters["threads"] = state.range(0) ? 1 : brim::Parallel_thread_count();
  brim::CableBuilder_batch_free(&b);
  brim::Parallel_set_serial(0);
}

void Sources(benchmark::State& state) {
  brim::Parallel_set_serial(int32_t(state.range(0)));
  brim::CableBatch b{};
  Fill_batch(&b, 100000, 30);
  brim::Curves set;
  brim::Curves_init(&set);
  (void)brim::CableBuilder_batch_emit(&b, &set, 1);
  // The timed loop reads only the emitted set, so the batch can go before it starts.
  brim::CableBuilder_batch_free(&b);
  const float up[3] = {0, 1, 0};
  uint64_t points = 0;
  for (auto _ : state) {
    // Zeroed on every pass, so no snapshot starts with pointers from the one freed before it.
    brim::CableSources s{};
    if (!brim::CableBuilder_sources_build(&set, 2, up, &s)) state.SkipWithError("sources");
    points = s.point_count;
    state.PauseTiming();
    brim::CableBuilder_sources_free(&s);
    state.ResumeTiming();
  }
  state.counters["points"] = double(points);
  state.counters["threads"] = state.range(0) ? 1 : brim::Parallel_thread_count();
  brim::Curves_free(&set);
  brim::Parallel_set_serial(0);
}

}  // namespace

// The serial run comes first, then the pooled one. Wall time is reported because CPU time of the
// calling thread would leave out the pool's share, and the fixed iteration count gives both modes
// the same number of passes.
BENCHMARK(Scene)->Name("Ours_cable_scene")->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Scene_cached)->Name("Ours_cable_scene_cached")->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);
BENCHMARK(Emit)->Name("Ours_cable_emit")->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Sources)->Name("Ours_cable_sources")->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
