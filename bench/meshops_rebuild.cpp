// The operations that build a new mesh, on a 1000 x 1000 quad grid (1M
// faces; BRIM_BENCH_REBUILD_SIDE sets another side, for the callgrind counts) carrying per-point UVs, per-corner colours, a float3 point
// attribute and an int64 face attribute: inset, extrusion, shell, one
// smooth and one linear subdivision pass, repair, edge collapse and edge
// split, on one thread and on the whole pool; and copies of such a grid
// stamped at points: four copies of a grid of half the side, and one copy
// of a 10 x 10 grid per 100 faces of the big one. The file uses only the operations' public entry points, so
// bench/rebuild_before_after.sh builds it unchanged against an older
// revision and runs both binaries side by side.
//
// Each iteration works on a fresh copy of the grid; only the operation is
// timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/copies/copies.h"
#include "meshops/extrude/extrude.h"
#include "meshops/offsets/offsets.h"
#include "meshops/repair/repair.h"
#include "meshops/subdivide/subdivide.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

uint32_t Side() {
  static const uint32_t side = [] {
    const char* v = std::getenv("BRIM_BENCH_REBUILD_SIDE");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n >= 2 && n <= 4000 ? uint32_t(n) : uint32_t{1000};
  }();
  return side;
}

// Every seventh edge of the grid's numbering (about 290k of the 2M of the
// 1000 grid).
void Every_seventh_edge(IntArray* edges) {
  PodArray_init(AsPod(edges));
  const int32_t n = int32_t(Side());
  for (int32_t e = 0; e < 2 * n * n; e += 7) (void)IntArray_push(edges, e);
}

void Dressed_grid(Geometry* g, bool broken, uint32_t n = Side()) {
  Geometry_init(g);
  const uint64_t P = uint64_t{n + 1} * (n + 1), F = uint64_t{n} * n, K = 4 * F;
  (void)VectorArray_resize(&g->positions, P);
  (void)VectorArray_resize(&g->uvs, P);
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) {
      const uint64_t p = uint64_t{y} * (n + 1) + x;
      VectorArray_set(&g->positions, p, Vec3{float(x), float(y), 0.01f * float((x * 7 + y * 13) % 5)});
      VectorArray_set(&g->uvs, p, Vec3{float(x) / n, float(y) / n, 0});
    }
  (void)PodArray_resize(AsPod(&g->face_offsets), F + 1);
  (void)PodArray_resize(AsPod(&g->corner_points), K);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const uint64_t f = uint64_t{y} * n + x;
      const int32_t a = int32_t(y * (n + 1) + x), b = a + 1, c = a + int32_t(n + 1) + 1, d = a + int32_t(n + 1);
      const int32_t q[4] = {a, b, c, d};
      for (int j = 0; j < 4; ++j) g->corner_points.data[4 * f + j] = q[j];
      // A repeated neighbouring corner in every 997th face gives the repair
      // a face list to rebuild.
      if (broken && f % 997 == 0) g->corner_points.data[4 * f + 1] = a;
      g->face_offsets.data[f] = int32_t(4 * f);
    }
  g->face_offsets.data[F] = int32_t(K);
  (void)VectorArray_resize(&g->colors, K);
  for (uint64_t k = 0; k < K; ++k) VectorArray_set(&g->colors, k, Vec3{float(k % 3) * 0.5f, 0.25f, float(k % 7) / 7});
  g->has_uvs = g->has_colors = 1;
  AttributeEntry* heat = Geometry_ensure_attribute(g, "heat", int(kAttributeFloat3), kGeometryDomainPoint);
  for (uint64_t p = 0; heat && p < P; ++p)
    for (int c = 0; c < 3; ++c) static_cast<float*>(heat->data)[3 * p + c] = float(p % 101) + c;
  AttributeEntry* id = Geometry_ensure_attribute(g, "id", int(kAttributeInt64), kGeometryDomainFace);
  for (uint64_t f = 0; id && f < F; ++f) static_cast<int64_t*>(id->data)[f] = int64_t(f * 3);
}

// state.range(0): 1 runs on the calling thread only, anything else on the
// whole pool.
template <class Op>
void Run(benchmark::State& state, bool broken, Op op) {
  const int32_t was = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  Geometry base;
  Dressed_grid(&base, broken);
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
  state.counters["faces_out"] = double(faces);
  state.counters["threads"] = state.range(0) == 1 ? 1 : Parallel_thread_count();
  PodArray_free(AsPod(&all));
  Geometry_free(&base);
  Parallel_set_serial(was);
}

void Inset(benchmark::State& state) {
  Run(state, false, [](Geometry* g, const IntArray* all) { Offset_inset_faces(g, all, 0.1f, 0); });
}
void Extrude(benchmark::State& state) {
  Run(state, false, [](Geometry* g, const IntArray* all) { MeshOps_extrude_faces_profile(g, all, 1.0f, 0, 0, 1, nullptr); });
}
void Shell(benchmark::State& state) {
  Run(state, false, [](Geometry* g, const IntArray*) { Offset_shell(g, 0.2f, 0.0f, 0); });
}
void Subdivide(benchmark::State& state) {
  Run(state, false, [](Geometry* g, const IntArray*) { (void)Subdivide_pass(g, 1, 0); });
}
void SubdivideLinear(benchmark::State& state) {
  Run(state, false, [](Geometry* g, const IntArray*) { (void)Subdivide_pass(g, 0, 0); });
}
void Repair(benchmark::State& state) {
  Run(state, true, [](Geometry* g, const IntArray*) {
    RepairOptions options;
    Repair_options_init(&options);
    (void)Repair_mesh(g, &options, nullptr);
  });
}
void Collapse(benchmark::State& state) {
  Run(state, false, [](Geometry* g, const IntArray*) {
    IntArray edges;
    Every_seventh_edge(&edges);
    MeshOps_edges_collapse(g, &edges);
    PodArray_free(AsPod(&edges));
  });
}

void Split(benchmark::State& state) {
  Run(state, false, [](Geometry* g, const IntArray*) {
    // The same edges as the collapse, each cut at its middle.
    IntArray edges;
    Every_seventh_edge(&edges);
    MeshOps_edges_split(g, &edges, nullptr, 1, nullptr);
    PodArray_free(AsPod(&edges));
  });
}

// Copies of a grid of side `side` at `count` points along x; only the copy
// is timed.
void Run_copies(benchmark::State& state, uint32_t side, uint64_t count) {
  const int32_t was = Parallel_set_serial(state.range(0) == 1 ? 1 : 0);
  Geometry source;
  Dressed_grid(&source, false, side);
  VectorArray points, turns;
  VectorArray_init(&points);
  VectorArray_init(&turns);
  (void)VectorArray_resize(&points, count);
  (void)VectorArray_resize(&turns, count);
  for (uint64_t i = 0; i < count; ++i) {
    VectorArray_set(&points, i, Vec3{float(i) * float(side + 1), 0, 0});
    VectorArray_set(&turns, i, Vec3{0, float(i % 360), 0});
  }
  const Geometry* sources[1] = {&source};
  uint64_t faces = 0;
  for (auto _ : state) {
    Geometry out;
    MeshOps_copy_to_points(&out, sources, 1, &points, &turns, nullptr, nullptr);
    state.PauseTiming();
    faces = Geometry_face_count(&out);
    Geometry_free(&out);
    state.ResumeTiming();
  }
  state.counters["faces_out"] = double(faces);
  state.counters["threads"] = state.range(0) == 1 ? 1 : Parallel_thread_count();
  VectorArray_free(&points);
  VectorArray_free(&turns);
  Geometry_free(&source);
  Parallel_set_serial(was);
}
void CopyLarge(benchmark::State& state) { Run_copies(state, Side() / 2, 4); }
void CopyMany(benchmark::State& state) { Run_copies(state, 10, uint64_t{Side()} * Side() / 100); }

#define BRIM_REBUILD_BENCH(fn) BENCHMARK(fn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
BRIM_REBUILD_BENCH(Inset);
BRIM_REBUILD_BENCH(Extrude);
BRIM_REBUILD_BENCH(Shell);
BRIM_REBUILD_BENCH(Subdivide);
BRIM_REBUILD_BENCH(SubdivideLinear);
BRIM_REBUILD_BENCH(Repair);
BRIM_REBUILD_BENCH(Collapse);
BRIM_REBUILD_BENCH(Split);
BRIM_REBUILD_BENCH(CopyLarge);
BRIM_REBUILD_BENCH(CopyMany);

}  // namespace

BENCHMARK_MAIN();
