// Tube meshes of 100k curves of 50 points (8 sides, capped) through
// Vevuvez_Curves_to_geometry_ex, and the wireframe curves of a 1M-quad grid,
// ours on the pool. The peers, Blender's Curve to Mesh (8-point circle
// profile, filled caps) and Mesh to Curve, run headless from
// bench/curves_tubes_peers.sh on the same inputs, which the peer script
// builds from the same formulas:
//   curve i, point j: (2.5 (i mod 320) + 0.3 sin(0.2 j + 0.001 i), 2.5 floor(i / 320), 0.4 j), radius 1;
//   grid: 1000 x 1000 unit quads on z = 0, points row by row.
// BRIM_TUBES_CURVES overrides the curve count (the script passes it to both).
// The wireframe is timed with the mesh's edge topology built inside each
// iteration (Wireframe/fresh) and cached from an earlier call (Wireframe/cached),
// and, cached, by each of its two paths alone (Ours_wireframe_edge_walk,
// Ours_wireframe_by_points).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "api/shapeforge.h"
#include "curves/wireframe/wireframe.h"
#include "geometry/handle/geometry_handle.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"

namespace {

uint64_t Curve_count() {
  const char* s = std::getenv("BRIM_TUBES_CURVES");
  return s && *s ? std::strtoull(s, nullptr, 10) : 100000;
}

void Build_curves(brim::Curves* c, uint64_t curves, uint32_t points) {
  brim::Curves_init(c);
  (void)brim::VectorArray_resize(&c->positions, curves * points);
  (void)brim::PodArray_resize(brim::AsPod(&c->offsets), curves + 1);
  (void)brim::IntArray_zeros(&c->closed, curves);
  for (uint64_t i = 0; i < curves; ++i) {
    c->offsets.data[i] = static_cast<int32_t>(i * points);
    for (uint32_t j = 0; j < points; ++j) {
      const double x = 2.5 * double(i % 320) + 0.3 * std::sin(0.2 * j + 0.001 * double(i));
      brim::VectorArray_set(&c->positions, i * points + j,
                            brim::Vec3{float(x), float(2.5 * double(i / 320)), float(0.4 * j)});
    }
  }
  c->offsets.data[curves] = static_cast<int32_t>(curves * points);
  (void)brim::Curves_ensure_point_arrays(c);
}

void Tubes(benchmark::State& state) {
  brim::Curves c;
  Build_curves(&c, Curve_count(), 50);
  uint64_t faces = 0, points = 0;
  for (auto _ : state) {
    ::Geometry* g = Vevuvez_Curves_to_geometry_ex(reinterpret_cast<::Curves*>(&c), 8, 1, 1, 1.0f, 1.0f);
    const brim::Geometry& m = reinterpret_cast<brim::GeometryHandle*>(g)->geometry;
    faces = brim::Geometry_face_count(&m);
    points = brim::Geometry_point_count(&m);
    state.PauseTiming();
    Duvezaz_uravovu_didoradu(g);
    state.ResumeTiming();
  }
  state.counters["faces"] = double(faces);
  state.counters["points"] = double(points);
  state.counters["threads"] = brim::Parallel_thread_count();
  brim::Curves_free(&c);
}

void Grid(brim::Geometry* g, uint32_t n) {
  brim::Geometry_init(g);
  (void)brim::VectorArray_resize(&g->positions, uint64_t{n + 1} * (n + 1));
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x)
      brim::VectorArray_set(&g->positions, uint64_t{y} * (n + 1) + x, brim::Vec3{float(x), float(y), 0});
  (void)brim::PodArray_resize(brim::AsPod(&g->corner_points), uint64_t{4} * n * n);
  (void)brim::PodArray_resize(brim::AsPod(&g->face_offsets), uint64_t{n} * n + 1);
  uint64_t k = 0;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const int32_t a = int32_t(y * (n + 1) + x);
      g->face_offsets.data[uint64_t{y} * n + x] = int32_t(k);
      for (int32_t v : {a, a + 1, a + int32_t(n) + 2, a + int32_t(n) + 1}) g->corner_points.data[k++] = v;
    }
  g->face_offsets.data[uint64_t{n} * n] = int32_t(k);
}

// 1: the edge-ordered walk alone, 2: the point-ordered extraction alone
// (Curves_create_wireframe picks one by worker count), for comparison in
// the same run.
void Wireframe_run(benchmark::State& state, int path) {
  const bool fresh = state.range(0) != 0;
  brim::Geometry g;
  Grid(&g, 1000);
  brim::Curves out;
  brim::Curves_init(&out);
  uint64_t curves = 0;
  // Cached means cached from the first timed call on.
  if (!fresh && !brim::Geometry_edge_topology(&g)) state.SkipWithError("topology");
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      brim::Geometry_invalidate(&g);
      state.ResumeTiming();
    }
    if (path == 1) {
      brim::Curves_create_wireframe_with(&g, 0.0f, &out, brim::kWireframeParallelEdges);
    } else if (path == 2) {
      brim::Curves_clear(&out);
      if (!brim::Wireframe_by_points(&g, brim::Geometry_edge_topology(&g), 0.0f, &out, nullptr))
        state.SkipWithError("not plain");
    } else {
      brim::Curves_create_wireframe(&g, 0.0f, &out);
    }
    curves = brim::Curves_curve_count(&out);
  }
  state.counters["curves"] = double(curves);
  state.counters["threads"] = brim::Parallel_thread_count();
  brim::Curves_free(&out);
  brim::Geometry_free(&g);
}

void Wireframe(benchmark::State& state) { Wireframe_run(state, 0); }
void Wireframe_edge_walk(benchmark::State& state) { Wireframe_run(state, 1); }
void Wireframe_by_points(benchmark::State& state) { Wireframe_run(state, 2); }

}  // namespace

BENCHMARK(Tubes)->Name("Ours_tubes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Wireframe)->Name("Ours_wireframe")->ArgName("fresh")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Wireframe_edge_walk)->Name("Ours_wireframe_edge_walk")->ArgName("fresh")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Wireframe_by_points)->Name("Ours_wireframe_by_points")->ArgName("fresh")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
