// The maximal Poisson-disk core: a run plus write-out on a sphere, on the
// pool and inline (every loop on the calling thread), from about 20,000 to
// about 700,000 samples; the state is reused between iterations as a
// sampler context reuses it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "spatial/sampler/mps/mps.h"

namespace {

using namespace brim;

// Each of the rings + 1 rows repeats no seam vertex, and each pole is a whole row of practically
// coincident points. The quads touching a pole therefore each contribute one triangle of
// practically zero area. With 256 rings and 512 segments this gives 131584 vertices and 262144
// triangles.
struct SphereMesh {
  std::vector<float> x, y, z;
  std::vector<uint32_t> idx;
  double area = 0;
  SphereMesh(uint32_t rings, uint32_t segments) {
    const double pi = 3.14159265358979323846;
    for (uint32_t r = 0; r <= rings; ++r)
      for (uint32_t s = 0; s < segments; ++s) {
        const double th = pi * r / rings, ph = 2 * pi * s / segments;
        x.push_back(static_cast<float>(std::sin(th) * std::cos(ph)));
        y.push_back(static_cast<float>(std::sin(th) * std::sin(ph)));
        z.push_back(static_cast<float>(std::cos(th)));
      }
    for (uint32_t r = 0; r < rings; ++r)
      for (uint32_t s = 0; s < segments; ++s) {
        // The modulo joins the last segment to column 0, so at s = 511 of 512 b reuses the row's
        // first vertex and the surface closes.
        const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
        idx.insert(idx.end(), {a, a + segments, b + segments, a, b + segments, b});
      }
    // This is the area of the true unit sphere, slightly more than the flat triangles add up to.
    area = 4 * pi;
  }
};

const SphereMesh& Mesh() {
  static const SphereMesh m(256, 512);
  return m;
}

void Run(benchmark::State& state, bool inline_loops) {
  const SphereMesh& m = Mesh();
  MpsInput in{};
  in.x = m.x.data();
  in.y = m.y.data();
  in.z = m.z.data();
  in.vertex_count = m.x.size();
  in.indices = m.idx.data();
  in.triangle_count = static_cast<uint32_t>(m.idx.size() / 3);
  for (int a = 0; a < 3; ++a) {
    in.bounds_min[a] = -1.0f;
    in.bounds_max[a] = 1.0f;
  }
  in.area = m.area;
  // An argument of 200 gives a radius of 0.02, and 35 gives 0.0035.
  in.radius = static_cast<float>(state.range(0)) * 1e-4f;
  in.seed = 1;
  MpsState* s = Mps_create();
  std::vector<float> px, py, pz;
  const int32_t was = Parallel_set_serial(inline_loops ? 1 : 0);
  uint64_t count = 0;
  for (auto _ : state) {
    if (!Mps_run(s, &in, &count)) {
      state.SkipWithError("run failed");
      // Leaving the loop rather than returning lets the code below still restore the serial switch
      // and free the state.
      break;
    }
    // The count is known only after the run, so the arrays are sized between Mps_run and
    // Mps_write. They keep their capacity across iterations.
    px.resize(count);
    py.resize(count);
    pz.resize(count);
    MpsOutput out{};
    out.x = px.data();
    out.y = py.data();
    out.z = pz.data();
    Mps_write(s, &out);
    benchmark::DoNotOptimize(px.data());
  }
  Parallel_set_serial(was);
  state.counters["samples"] = static_cast<double>(count);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  Mps_free(s);
}

void BM_MpsPool(benchmark::State& state) { Run(state, false); }
void BM_MpsInline(benchmark::State& state) { Run(state, true); }

// Radius in units of 1e-4 on the unit sphere.
BENCHMARK(BM_MpsPool)->Arg(200)->Arg(60)->Arg(35)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpsInline)->Arg(200)->Arg(60)->Arg(35)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
