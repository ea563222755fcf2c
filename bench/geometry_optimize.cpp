// The all-triangle optimise path against calling the mesh optimiser
// library directly on the same triangles: copy the index list and the
// per-point positions and normals, vertex-cache order, vertex-fetch remap,
// remap the indices and the six float streams. Both sides start from the
// same shuffled one-million-triangle bumpy sphere with point normals (so
// ours computes no normals) and produce a new mesh. The library runs on one
// thread; ours runs serial and on the pool.
#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include <cstring>
#include <vector>

#include "bench_inputs.h"
#include "geometry/normals/normals.h"
#include "geometry/optimize/optimize.h"
#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

struct Soup {
  VectorArray points;
  IntArray indices;
};

struct Input {
  Geometry g;
  Input() {
    Soup s{};
    VectorArray_init(&s.points);
    Bench_bumpy_sphere(&s, 1000000);
    // Triangles in random order, so the cache order has work to do.
    const uint64_t tris = s.indices.count / 3;
    uint64_t seed = 7;
    for (uint64_t t = tris - 1; t > 0; --t) {
      const uint64_t k = SplitMix64_next(&seed) % (t + 1);
      for (int i = 0; i < 3; ++i) std::swap(s.indices.data[3 * t + i], s.indices.data[3 * k + i]);
    }
    Geometry_init(&g);
    g.positions = s.points;
    g.corner_points = s.indices;
    PodArray_resize(AsPod(&g.face_offsets), tris + 1);
    for (uint64_t t = 0; t <= tris; ++t) g.face_offsets.data[t] = static_cast<int32_t>(3 * t);
    g.normals = MeshOps_vertex_normals(&g);
    g.has_normals = 1;
  }
};

const Geometry* Mesh() {
  static Input* in = new Input;
  return &in->g;
}

void BM_Ours(benchmark::State& state) {
  const Geometry* g = Mesh();
  const int32_t was = Parallel_set_serial(state.range(0) == 0 ? 1 : 0);
  for (auto _ : state) {
    Geometry r = MeshOps_optimize_triangles(g);
    if (Geometry_face_count(&r) != Geometry_face_count(g)) state.SkipWithError("optimise failed");
    Geometry_free(&r);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = state.range(0) == 0 ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_Library(benchmark::State& state) {
  const Geometry* g = Mesh();
  const uint64_t n = Geometry_point_count(g), count = g->corner_points.count;
  const float* streams[6] = {g->positions.x.data, g->positions.y.data, g->positions.z.data,
                             g->normals.x.data,   g->normals.y.data,   g->normals.z.data};
  for (auto _ : state) {
    std::vector<unsigned int> indices(count);
    std::memcpy(indices.data(), g->corner_points.data, count * 4);
    meshopt_optimizeVertexCache(indices.data(), indices.data(), count, n);
    std::vector<unsigned int> remap(n);
    const size_t kept = meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), count, n);
    meshopt_remapIndexBuffer(indices.data(), indices.data(), count, remap.data());
    std::vector<float> out[6];
    for (int k = 0; k < 6; ++k) {
      out[k].resize(kept);
      meshopt_remapVertexBuffer(out[k].data(), streams[k], n, sizeof(float), remap.data());
    }
    benchmark::DoNotOptimize(out[5].data());
  }
  state.counters["threads"] = 1;
}

BENCHMARK(BM_Ours)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Library)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(argc, argv,
                                {{"library over ours, one thread", "BM_Ours/pool:0/real_time", "BM_Library/real_time",
                                  false},
                                 {"library over ours, pool", "BM_Ours/pool:1/real_time", "BM_Library/real_time",
                                  false}});
}
