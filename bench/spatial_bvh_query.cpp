// Query throughput of triangle hierarchies at 100k triangles: closest points
// per second (single queries on the 8-wide and binary paths, the packet
// search, the batches) and rays per second (first hit and any hit on the
// packed and binary paths, hit masks, layered casts, inside votes). Two
// inputs: a bumpy closed sphere (queries near a surface, as meshing and
// projection produce) and a soup of small triangles in a cube.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_inputs.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace {

using namespace brim;


// Once Get has filled a scene, queries, origins and directions hold 65536 entries each, a power of
// two that the index masks in the benchmarks rely on.
struct Scene {
  VectorArray points{};
  IntArray indices{};
  Bvh packed{};
  Bvh binary{};  // same tree without its packed layer
  VectorArray queries{};
  VectorArray origins{}, directions{};
};

// A closed sphere of radius 50 with bumps, about n triangles.
void BumpySphere(Scene* s, uint32_t n) {
  Bench_bumpy_sphere(s, n);
}

// Corners aren't shared between triangles, so n triangles give 3n points and 3n indices. The fixed
// seed makes the soup the same in every process.
void Soup(Scene* s, uint32_t n) {
  uint64_t seed = 42;
  for (uint32_t t = 0; t < n; ++t) {
    const float c[3] = {Bench_uniform(&seed, -50, 50), Bench_uniform(&seed, -50, 50), Bench_uniform(&seed, -50, 50)};
    for (int k = 0; k < 3; ++k) {
      // The index is taken before the point is pushed, so it equals the slot that point is about
      // to fill. With the two pushes swapped, the first triangle would read 1, 2, 3 instead of 0,
      // 1, 2.
      IntArray_push(&s->indices, static_cast<int32_t>(s->points.count));
      VectorArray_push(&s->points, Vec3{c[0] + Bench_uniform(&seed, -0.7f, 0.7f), c[1] + Bench_uniform(&seed, -0.7f, 0.7f),
                                        c[2] + Bench_uniform(&seed, -0.7f, 0.7f)});
    }
  }
}

// Builds a scene on first request and keeps it until the process ends, because the benchmark
// library may call one function several times while it settles on an iteration count. Callers
// fetch the scene before their timing loop, so generation and tree builds stay out of the measured
// time. kind indexes a two-entry table and must be 0 or 1.
Scene* Get(int kind) {
  static Scene* scenes[2] = {nullptr, nullptr};
  if (scenes[kind]) return scenes[kind];
  Scene* s = new Scene;
  if (kind == 0) {
    BumpySphere(s, 100000);
  } else {
    Soup(s, 100000);
  }
  Bvh_init(&s->packed);
  Bvh_init(&s->binary);
  Bvh_build_triangles(&s->packed, &s->points, &s->indices, nullptr);
  Bvh_build_triangles(&s->binary, &s->points, &s->indices, nullptr);
  // Both trees come from identical build calls, so this refit is the step that sets binary apart
  // from packed. Without it the "binary" rows would run on a tree built just like the packed one.
  if (!Bvh_refit_triangles(&s->binary, &s->points, &s->indices, 0)) std::abort();
  // Queries along a path through the volume, near one another in sequence.
  uint64_t seed = 7;
  float p[3] = {0, 0, 0};
  for (int i = 0; i < 65536; ++i) {
    // Each axis moves by at most 1.5 per step and is clamped to [-60, 60]: from 59.5 a step of 1.2
    // would reach 60.7 and is held at 60. The limit lies beyond the soup's cube of half side 50,
    // so the path can also leave the geometry.
    for (float& c : p) c = std::fmin(60.0f, std::fmax(-60.0f, c + Bench_uniform(&seed, -1.5f, 1.5f)));
    VectorArray_push(&s->queries, Vec3{p[0], p[1], p[2]});
    // Rays from random points inward.
    const float o[3] = {Bench_uniform(&seed, -70, 70), Bench_uniform(&seed, -70, 70), Bench_uniform(&seed, -70, 70)};
    VectorArray_push(&s->origins, Vec3{o[0], o[1], o[2]});
    // The direction is a random target in the cube of half side 20 minus the origin. It isn't
    // normalized, so origin plus one whole direction lands on the target.
    VectorArray_push(&s->directions, Vec3{Bench_uniform(&seed, -20, 20) - o[0], Bench_uniform(&seed, -20, 20) - o[1],
                                          Bench_uniform(&seed, -20, 20) - o[2]});
  }
  scenes[kind] = s;
  return s;
}

const char* Name(int kind) { return kind == 0 ? "sphere" : "soup"; }

// The second argument picks the tree, and the tree alone decides the path: the call is the same
// for both, which keeps the two rows comparable.
void ClosestSingle(benchmark::State& state) {
  Scene* s = Get(static_cast<int>(state.range(0)));
  const bool wide = state.range(1) != 0;
  const Bvh* t = wide ? &s->packed : &s->binary;
  uint64_t i = 0;
  for (auto _ : state) {
    const float q[3] = {s->queries.x.data[i], s->queries.y.data[i], s->queries.z.data[i]};
    benchmark::DoNotOptimize(Bvh_closest_point_hint(t, q, -1, 0xFFFFFFFFu));
    // The mask wraps 65535 + 1 back to 0, so the loop cycles through the queries without a branch
    // or a division. It works only while the query count is 65536.
    i = (i + 1) & 65535;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(Name(static_cast<int>(state.range(0)))) + (wide ? " 8-wide" : " binary"));
}
BENCHMARK(ClosestSingle)->ArgsProduct({{0, 1}, {0, 1}});

void ClosestGeneric(benchmark::State& state) {
  Scene* s = Get(static_cast<int>(state.range(0)));
  uint64_t i = 0;
  for (auto _ : state) {
    const float q[3] = {s->queries.x.data[i], s->queries.y.data[i], s->queries.z.data[i]};
    benchmark::DoNotOptimize(Bvh_closest_point(&s->packed, q, -1));
    i = (i + 1) & 65535;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(Name(static_cast<int>(state.range(0))));
}
BENCHMARK(ClosestGeneric)->Arg(0)->Arg(1);

void ClosestPacket8(benchmark::State& state) {
  Scene* s = Get(static_cast<int>(state.range(0)));
  uint64_t i = 0;
  float d2[8];
  int32_t tri[8];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Bvh_closest_points_packet8(&s->packed, s->queries.x.data + i, s->queries.y.data + i,
                                                        s->queries.z.data + i, -1, 0xFFFFFFFFu, d2, tri));
    // 65536 is a multiple of 8, so i stays a multiple of 8 and the last packet starts at 65528,
    // ending exactly at entry 65535. A count that 8 doesn't divide would let a packet read past
    // the arrays.
    i = (i + 8) & 65535;
  }
  // One iteration answers eight queries, so counting eight items keeps the rate comparable with
  // the single-query rows.
  state.SetItemsProcessed(8 * state.iterations());
  state.SetLabel(Name(static_cast<int>(state.range(0))));
}
BENCHMARK(ClosestPacket8)->Arg(0)->Arg(1);

// Batches over 65536 queries through the pool.
void ClosestBatch(benchmark::State& state) {
  Scene* s = Get(static_cast<int>(state.range(0)));
  const bool sdf = state.range(1) != 0;
  // Both result holders live outside the loop, so each iteration writes into the same object
  // instead of a new one. Only one is filled per run, but both are released afterwards.
  ClosestHits hits{};
  SdfClosestResult res;
  SdfClosestResult_init(&res);
  for (auto _ : state) {
    if (sdf) {
      sdf_closest(&s->packed, &res, &s->queries, -1);
    } else {
      Bvh_closest_points_into(&s->packed, &hits, &s->queries, -1);
    }
  }
  ClosestHits_free(&hits);
  SdfClosestResult_free(&res);
  state.SetItemsProcessed(65536 * state.iterations());
  state.SetLabel(std::string(Name(static_cast<int>(state.range(0)))) + (sdf ? " sdf_closest" : " closest_points"));
}
BENCHMARK(ClosestBatch)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void RayFirstHit(benchmark::State& state) {
  Scene* s = Get(static_cast<int>(state.range(0)));
  const bool wide = state.range(1) != 0;
  const Bvh* t = wide ? &s->packed : &s->binary;
  uint64_t i = 0;
  RayHit h;
  for (auto _ : state) {
    const float o[3] = {s->origins.x.data[i], s->origins.y.data[i], s->origins.z.data[i]};
    const float d[3] = {s->directions.x.data[i], s->directions.y.data[i], s->directions.z.data[i]};
    Bvh_ray_first_hit(&h, t, o, d, 0, 1e30f, 1, nullptr);
    benchmark::DoNotOptimize(h);
    i = (i + 1) & 65535;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(Name(static_cast<int>(state.range(0)))) + (wide ? " 8-wide" : " binary"));
}
BENCHMARK(RayFirstHit)->ArgsProduct({{0, 1}, {0, 1}});

void RayAnyHit(benchmark::State& state) {
  Scene* s = Get(static_cast<int>(state.range(0)));
  const bool wide = state.range(1) != 0;
  const Bvh* t = wide ? &s->packed : &s->binary;
  uint64_t i = 0;
  for (auto _ : state) {
    const float o[3] = {s->origins.x.data[i], s->origins.y.data[i], s->origins.z.data[i]};
    const float d[3] = {s->directions.x.data[i], s->directions.y.data[i], s->directions.z.data[i]};
    benchmark::DoNotOptimize(Bvh_ray_hit(t, o, d, 0, 1e30f));
    i = (i + 1) & 65535;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(Name(static_cast<int>(state.range(0)))) + (wide ? " 8-wide" : " binary"));
}
BENCHMARK(RayAnyHit)->ArgsProduct({{0, 1}, {0, 1}});

// Ray sets of 65536 rays through the pool: hit mask, one-layer and
// three-layer casts.
void RayBatch(benchmark::State& state) {
  Scene* s = Get(static_cast<int>(state.range(0)));
  const int mode = static_cast<int>(state.range(1));
  // The set holds pointers to the scene's arrays, which stay valid because Get never frees a
  // scene.
  const RaySet set{&s->origins, &s->directions, nullptr, 0.0f, 0, 0};
  for (auto _ : state) {
    if (mode == 0) {
      // The result is created and freed inside the loop, so that cost is part of the time, unlike
      // in ClosestBatch.
      BitArray mask = Bvh_rays_hit_mask(&s->packed, &set, 0);
      BitArray_free(&mask);
    } else {
      // Here mode doubles as the number of layers, 1 or 3 in the registered runs.
      RayHitLayers layers = Bvh_cast_rays(&s->packed, &set, mode, 1, 0.01f);
      RayHitLayers_free(&layers);
    }
  }
  state.SetItemsProcessed(65536 * state.iterations());
  // Indexed by mode, so the entry for two layers must stay in place for mode 3 to find its own
  // label.
  static const char* names[] = {" hit_mask", " cast 1 layer", " cast 2 layers", " cast 3 layers"};
  state.SetLabel(std::string(Name(static_cast<int>(state.range(0)))) + names[mode]);
}
BENCHMARK(RayBatch)->ArgsProduct({{0, 1}, {0, 1, 3}})->Unit(benchmark::kMillisecond);

void PointsInside(benchmark::State& state) {
  // Fixed to the closed sphere: a soup of loose triangles has no inside to vote on.
  Scene* s = Get(0);
  for (auto _ : state) {
    IntArray r = Bvh_points_inside(&s->packed, &s->queries, 0);
    PodArray_free(AsPod(&r));
  }
  state.SetItemsProcessed(65536 * state.iterations());
  state.SetLabel("sphere three-ray vote");
}
BENCHMARK(PointsInside)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
