// Closest point on a cached mesh: unseeded, seeded with the previous answer
// (the adjacency walk), and the bare hierarchy query on the same tree,
// which shows what the per-call cache check (hashing the mesh) costs. Also
// the cache builds themselves. Queries or triangles per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/shells/geometry_shells.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace {

using namespace brim;

// Closed sphere: `rings` bands of `segments` quads, triangle fans at the
// poles.
void Sphere(Geometry* g, uint32_t rings, uint32_t segments) {
  Geometry_init(g);
  const uint64_t points = uint64_t{rings - 1} * segments + 2;
  VectorArray_resize(&g->positions, points);
  VectorArray_set(&g->positions, 0, Vec3{0, 0, 1});
  for (uint32_t r = 1; r < rings; ++r) {
    const double t = M_PI * r / rings;
    for (uint32_t s = 0; s < segments; ++s) {
      const double p = 2 * M_PI * s / segments;
      VectorArray_set(&g->positions, 1 + uint64_t{r - 1} * segments + s,
                      Vec3{float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))});
    }
  }
  VectorArray_set(&g->positions, points - 1, Vec3{0, 0, -1});
  PodArray_resize(AsPod(&g->face_offsets), 1);
  g->face_offsets.data[0] = 0;
  auto at = [&](uint32_t r, uint32_t s) { return int32_t(1 + (r - 1) * segments + s % segments); };
  auto face = [&](std::initializer_list<int32_t> c) {
    for (int32_t v : c) IntArray_push(&g->corner_points, v);
    IntArray_push(&g->face_offsets, int32_t(g->corner_points.count));
  };
  for (uint32_t s = 0; s < segments; ++s) face({0, at(1, s), at(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < segments; ++s) face({at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s + 1)});
  }
  for (uint32_t s = 0; s < segments; ++s) face({int32_t(points - 1), at(rings - 1, s + 1), at(rings - 1, s)});
}

// Points along a wandering path just outside the sphere, so consecutive
// queries are near one another.
std::vector<std::array<float, 3>> Path(size_t n) {
  std::vector<std::array<float, 3>> q(n);
  std::mt19937 rng(1);
  std::normal_distribution<float> step(0.0f, 0.01f);
  float v[3] = {0.3f, 0.5f, 0.8f};
  for (auto& p : q) {
    for (float& c : v) c += step(rng);
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    p = {v[0] / len * 1.05f, v[1] / len * 1.05f, v[2] / len * 1.05f};
  }
  return q;
}

struct Fixture {
  Geometry g;
  std::vector<std::array<float, 3>> queries = Path(4096);
  explicit Fixture(uint32_t rings) {
    Sphere(&g, rings, 2 * rings);
    if (!Geometry_ensure_triangle_bvh(&g, 1)) std::abort();
  }
  ~Fixture() { Geometry_free(&g); }
};

void BM_ClosestPoint(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  const bool seeded = state.range(1) != 0;
  size_t i = 0;
  int32_t seed = -1;
  for (auto _ : state) {
    ClosestHit h;
    const int found =
        Geometry_closest_point(&f.g, f.queries[i++ % f.queries.size()].data(), -1.0f, seeded ? seed : -1, &h);
    seed = found ? h.primitive : -1;
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["triangles"] = double(f.g.tri_points.count / 3);
}
BENCHMARK(BM_ClosestPoint)->ArgsProduct({{64, 512}, {0, 1}})->ArgNames({"rings", "seeded"});

void BM_HierarchyOnly(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  const Bvh* tree = Geometry_cached_bvh(&f.g);
  size_t i = 0;
  for (auto _ : state) {
    ClosestHit h = Bvh_closest_point_hint(tree, f.queries[i++ % f.queries.size()].data(), -1.0f, 0xFFFFFFFFu);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HierarchyOnly)->Arg(64)->Arg(512)->ArgName("rings");

void BM_TriangleCacheBuild(benchmark::State& state) {
  Geometry g;
  Sphere(&g, static_cast<uint32_t>(state.range(0)), 2 * static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    Geometry_release_caches(&g);
    benchmark::DoNotOptimize(Geometry_ensure_triangle_bvh(&g, 1));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(g.tri_points.count / 3));
  Geometry_free(&g);
}
BENCHMARK(BM_TriangleCacheBuild)->Arg(512)->ArgName("rings")->Unit(benchmark::kMillisecond);

void BM_ShellCacheBuild(benchmark::State& state) {
  Geometry g;
  Sphere(&g, static_cast<uint32_t>(state.range(0)), 2 * static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    Geometry_invalidate(&g);
    benchmark::DoNotOptimize(Geometry_ensure_shells(&g));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(Geometry_face_count(&g)));
  Geometry_free(&g);
}
BENCHMARK(BM_ShellCacheBuild)->Arg(512)->ArgName("rings")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
