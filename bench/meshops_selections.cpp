// Selection passes on a 1000 x 1000 quad grid (1M faces, 2M edges): the
// parallel ones (edge growth on its swept path, mask compaction) on the
// pool against every loop inline (Parallel_set_serial), same mesh, same
// seeds; face and point growth, list-driven and serial by design, timed
// beside them. The ratio table prints inline time over pooled time with
// both thread counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint32_t kCells = 1000;

Geometry* Grid() {
  static Geometry* g = [] {
    auto* m = new Geometry;
    Geometry_init(m);
    const uint32_t n = kCells;
    VectorArray_resize(&m->positions, uint64_t{n + 1} * (n + 1));
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x) VectorArray_set(&m->positions, y * (n + 1) + x, Vec3{float(x), float(y), 0});
    PodArray_resize(AsPod(&m->corner_points), uint64_t{n} * n * 4);
    PodArray_resize(AsPod(&m->face_offsets), uint64_t{n} * n + 1);
    int32_t* c = m->corner_points.data;
    int32_t* f = m->face_offsets.data;
    uint64_t k = 0, faces = 0;
    f[0] = 0;
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        const int32_t a = int32_t(y * (n + 1) + x), b = a + 1, d = a + int32_t(n) + 1, e = d + 1;
        for (int32_t v : {a, b, e, d}) c[k++] = v;
        f[++faces] = int32_t(k);
      }
    }
    Geometry_edge_topology(m);
    return m;
  }();
  return g;
}

// Every `step`-th element below n, shifted by a seeded offset per block.
IntArray Seeds(uint64_t n, uint64_t step, uint64_t seed) {
  IntArray s{};
  uint64_t state = seed;
  for (uint64_t i = 0; i + step <= n; i += step) IntArray_push(&s, int32_t(i + SplitMix64_next(&state) % step));
  return s;
}

template <class Body>
void Timed(benchmark::State& state, bool pooled, Body&& body) {
  const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
  for (auto _ : state) body();
  state.counters["threads"] = pooled ? Parallel_thread_count() : 1;
  Parallel_set_serial(was);
}

// Seeds on 1/16 of the edges: every ring takes the swept path.
void BM_EdgeGrowth(benchmark::State& state, bool pooled) {
  Geometry* g = Grid();
  const EdgeTopology* t = Geometry_edge_topology(g);
  IntArray seeds = Seeds(t->edge_count, 16, 30);
  Timed(state, pooled, [&] {
    IntArray out = MeshOps_expand_edge_rings(t, &seeds, 2);
    benchmark::DoNotOptimize(out.count);
    PodArray_free(AsPod(&out));
  });
  PodArray_free(AsPod(&seeds));
}

// A byte per edge, about 30% set.
void BM_MaskCompaction(benchmark::State& state, bool pooled) {
  const uint64_t n = Geometry_edge_topology(Grid())->edge_count;
  std::vector<uint8_t> mask(n);
  uint64_t s = 7;
  for (auto& b : mask) b = SplitMix64_next(&s) % 10 < 3;
  Timed(state, pooled, [&] {
    IntArray out = MeshOps_mask_indices(mask.data(), n);
    benchmark::DoNotOptimize(out.count);
    PodArray_free(AsPod(&out));
  });
}

void BM_FaceGrowth(benchmark::State& state) {
  Geometry* g = Grid();
  IntArray seeds = Seeds(Geometry_face_count(g), 64, 11);
  Timed(state, false, [&] {
    IntArray out = MeshOps_expand_faces(g, &seeds, 2);
    benchmark::DoNotOptimize(out.count);
    PodArray_free(AsPod(&out));
  });
  PodArray_free(AsPod(&seeds));
}

void BM_PointGrowth(benchmark::State& state) {
  Geometry* g = Grid();
  IntArray seeds = Seeds(Geometry_point_count(g), 64, 12);
  Timed(state, false, [&] {
    IntArray out = MeshOps_expand_vertices(g, &seeds, 2);
    benchmark::DoNotOptimize(out.count);
    PodArray_free(AsPod(&out));
  });
  PodArray_free(AsPod(&seeds));
}

void Args(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

}  // namespace

BENCHMARK_CAPTURE(BM_EdgeGrowth, inline, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_EdgeGrowth, pooled, true)->Apply(Args);
BENCHMARK_CAPTURE(BM_MaskCompaction, inline, false)->Apply(Args);
BENCHMARK_CAPTURE(BM_MaskCompaction, pooled, true)->Apply(Args);
BENCHMARK(BM_FaceGrowth)->Apply(Args);
BENCHMARK(BM_PointGrowth)->Apply(Args);

int main(int argc, char** argv) {
  const std::string rt = "/real_time";
  std::vector<bench_ratio::Ratio> rows;
  for (const char* pass : {"BM_EdgeGrowth", "BM_MaskCompaction"}) {
    rows.push_back({std::string(pass) + " inline over pooled", std::string(pass) + "/pooled" + rt,
                    std::string(pass) + "/inline" + rt, false});
  }
  return bench_ratio::RatioMain(argc, argv, rows);
}
