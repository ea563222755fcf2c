// A UV sphere united with a shifted copy, about 200k triangles each,
// through Solid::boolean: on the pool and on one thread (the pool's serial
// switch). bench/solid_boolean_peers.sh puts Blender's Fast boolean
// modifier on one thread beside it; with --dump=DIR this program writes the
// two spheres there for it (float64 xyz, then int32 corner triples).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/solid/solid.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "solid_spheres.h"

namespace {

using brim_boolean::Solid;

constexpr int kRings = 317, kSegments = 317;  // 200,344 triangles
constexpr linalg::double3 kShift{0.5, 0.3, 0.2};

struct Operands {
  Solid a, b;
};

const Operands& Spheres() {
  static const Operands ops{Solid(bench_solid::Sphere(kRings, kSegments, {0, 0, 0})),
                            Solid(bench_solid::Sphere(kRings, kSegments, kShift))};
  return ops;
}

void Union(benchmark::State& state, bool serial) {
  const Operands& ops = Spheres();
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  uint64_t triangles = 0;
  bool ok = true;
  for (auto _ : state) {
    const Solid u = ops.a.boolean(ops.b, 0);
    ok = ok && u.status() == brim_boolean::kSolidOk;
    triangles = u.impl().triangle_count();
  }
  brim::Parallel_set_serial(old);
  if (!ok) state.SkipWithError("the union failed");
  state.counters["threads"] = serial ? 1 : static_cast<double>(brim::Parallel_thread_count());
  state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_Union_Pool(benchmark::State& state) { Union(state, false); }
void BM_Union_OneThread(benchmark::State& state) { Union(state, true); }

BENCHMARK(BM_Union_Pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Union_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool Dump(const std::string& dir) {
  const brim_boolean::SolidMesh meshes[2] = {bench_solid::Sphere(kRings, kSegments, {0, 0, 0}),
                                             bench_solid::Sphere(kRings, kSegments, kShift)};
  for (int k = 0; k < 2; ++k) {
    const std::string base = dir + "/sphere" + std::to_string(k);
    FILE* p = std::fopen((base + ".f64").c_str(), "wb");
    FILE* t = std::fopen((base + ".i32").c_str(), "wb");
    if (!p || !t) return false;
    std::fwrite(meshes[k].vertex_data.data(), sizeof(double), meshes[k].vertex_data.size(), p);
    std::vector<int32_t> corners(meshes[k].triangles.begin(), meshes[k].triangles.end());
    std::fwrite(corners.data(), sizeof(int32_t), corners.size(), t);
    std::fclose(p);
    std::fclose(t);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return Dump(argv[i] + 7) ? 0 : 1;
  const std::vector<bench_ratio::Ratio> rows = {
      {"union: ours on one thread over the pool", "BM_Union_Pool/iterations:10/real_time",
       "BM_Union_OneThread/iterations:3/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
