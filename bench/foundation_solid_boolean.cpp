// A UV sphere united with a shifted copy, about 200k triangles each,
// through Solid::boolean: on the pool and on one thread (the pool's serial
// switch), and beside it the exact kernel's union of the same two spheres
// through Boolean_evaluate on the same pool. The spheres' coordinates are
// rounded through float first, so both kernels see the very same points.
// bench/solid_boolean_peers.sh puts Blender's Fast boolean modifier on one
// thread beside it; with --dump=DIR this program writes the two spheres
// there for it (float64 xyz, then int32 corner triples).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/frontend/frontend.h"
#include "foundation/geometry/boolean/solid/solid.h"
#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "solid_spheres.h"

namespace {

using brim_boolean::Solid;

constexpr int kRings = 317, kSegments = 317;  // 200,344 triangles
constexpr linalg::double3 kShift{0.5, 0.3, 0.2};

// A sphere whose coordinates went through float, as a Geometry's do.
brim_boolean::SolidMesh FloatSphere(linalg::double3 centre) {
  brim_boolean::SolidMesh m = bench_solid::Sphere(kRings, kSegments, centre);
  for (double& v : m.vertex_data) v = static_cast<float>(v);
  return m;
}

struct Operands {
  Solid a, b;
};

const Operands& Spheres() {
  static const Operands ops{Solid(FloatSphere({0, 0, 0})), Solid(FloatSphere(kShift))};
  return ops;
}

brim::Geometry* ToGeometry(const brim_boolean::SolidMesh& m) {
  auto* g = new brim::Geometry;
  brim::Geometry_init(g);
  const uint64_t n = m.vertex_data.size() / 3, t = m.triangles.size() / 3;
  if (!brim::VectorArray_resize(&g->positions, n) || !brim::PodArray_set_count(brim::AsPod(&g->corner_points), 3 * t) ||
      !brim::PodArray_set_count(brim::AsPod(&g->face_offsets), t + 1))
    std::abort();
  for (uint64_t i = 0; i < n; ++i) {
    g->positions.x.data[i] = static_cast<float>(m.vertex_data[3 * i]);
    g->positions.y.data[i] = static_cast<float>(m.vertex_data[3 * i + 1]);
    g->positions.z.data[i] = static_cast<float>(m.vertex_data[3 * i + 2]);
  }
  for (uint64_t i = 0; i < 3 * t; ++i) g->corner_points.data[i] = static_cast<int32_t>(m.triangles[i]);
  for (uint64_t f = 0; f <= t; ++f) g->face_offsets.data[f] = static_cast<int32_t>(3 * f);
  return g;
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

// The exact kernel end to end through the front end, on the whole pool.
// The kernel switch is left unset, so the front end takes the exact kernel.
void BM_Union_ExactKernelPool(benchmark::State& state) {
  static const brim::Geometry* a = ToGeometry(FloatSphere({0, 0, 0}));
  static const brim::Geometry* b = ToGeometry(FloatSphere(kShift));
  uint64_t faces = 0;
  bool ok = true;
  for (auto _ : state) {
    brim::BooleanResult r;
    brim::Boolean_evaluate(&r, a, b, 0, nullptr);
    ok = ok && r.status == 0;
    faces = brim::Geometry_face_count(&r.geometry);
    brim::Boolean_result_free(&r);
  }
  if (!ok) state.SkipWithError("the exact union failed");
  state.counters["threads"] = static_cast<double>(brim::Parallel_thread_count());
  state.counters["triangles"] = static_cast<double>(faces);
}

BENCHMARK(BM_Union_Pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Union_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Union_ExactKernelPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

bool Dump(const std::string& dir) {
  const brim_boolean::SolidMesh meshes[2] = {FloatSphere({0, 0, 0}), FloatSphere(kShift)};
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
      {"union: ours over the exact kernel, both on the pool", "BM_Union_Pool/iterations:10/real_time",
       "BM_Union_ExactKernelPool/iterations:5/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
