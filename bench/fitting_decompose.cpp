// Convex decomposition pieces: the strided quickhull against qhull's
// qh_new_qhull on 4096 sphere points (one thread each), and the
// voxelization of a 1M-triangle torus at resolution 75 on the pool against
// one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "fitting/decompose/decompose.h"
#include "fitting/hull/hull.h"
#include "fitting/voxels/voxels.h"
#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// The fixed seed gives both hulls the same cloud. Normalising three independent normal draws
// spreads directions evenly over the sphere, and since all points lie on it up to rounding, hardly
// any can be discarded as interior.
const std::vector<Vec3>& Sphere_points() {
  static const std::vector<Vec3> pts = [] {
    std::vector<Vec3> p;
    std::mt19937 rng(4096);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int i = 0; i < 4096; ++i) p.push_back(Vec3_normalize(Vec3{g(rng), g(rng), g(rng)}));
    return p;
  }();
  return pts;
}

void Hull_ours(benchmark::State& state) {
  const int32_t was = Parallel_set_serial(1);
  VectorArray in, out;
  IntArray tris;
  VectorArray_init(&in);
  VectorArray_init(&out);
  PodArray_init(AsPod(&tris));
  for (const Vec3& p : Sphere_points())
    if (!VectorArray_push(&in, p)) std::abort();
  for (auto _ : state) {
    // out and tris are set up once and passed to every pass, so they are freed only after the
    // loop.
    if (!Vhacd_convex_hull(&in, 64, &out, &tris)) std::abort();
    benchmark::DoNotOptimize(tris.count);
  }
  VectorArray_free(&in);
  VectorArray_free(&out);
  PodArray_free(AsPod(&tris));
  state.counters["threads"] = 1;
  Parallel_set_serial(was);
}

void Hull_qhull(benchmark::State& state) {
  std::vector<coordT> xyz;
  for (const Vec3& p : Sphere_points()) xyz.insert(xyz.end(), {p.x, p.y, p.z});
  for (auto _ : state) {
    qhT qh_qh;
    qhT* qh = &qh_qh;
    // qhull expects a zeroed qhT before qh_new_qhull; this one is a fresh stack object on each
    // pass.
    qh_zero(qh, stderr);
    // Qt asks for triangulated output, so facets are triangles as in our hull. The array is
    // writable because qhull takes a plain char pointer.
    char flags[] = "qhull Qt";
    std::vector<coordT> pts = xyz;
    // False tells qhull that it does not own the points, so it won't free the vector's memory. A
    // nonzero return means the hull failed.
    if (qh_new_qhull(qh, 3, static_cast<int>(pts.size() / 3), pts.data(), False, flags, nullptr, stderr)) std::abort();
    benchmark::DoNotOptimize(qh->num_facets);
    // With !qh_ALL this releases only the long memory blocks; qh_memfreeshort has to follow to
    // release the short ones, and it still needs qh.
    qh_freeqhull(qh, !qh_ALL);
    int curlong, totlong;
    qh_memfreeshort(qh, &curlong, &totlong);
  }
  state.counters["threads"] = 1;
}

// A torus of rings x segments x 2 triangles.
struct Torus {
  // The triangles are stored twice, as the corners of g and as the flat list tris, because
  // VoxelGrid_voxelize takes both. The struct owns both and frees them in its destructor, so it
  // must not be copied.
  Geometry g;
  IntArray tris;
  Torus(uint32_t rings, uint32_t segments) {
    Geometry_init(&g);
    PodArray_init(AsPod(&tris));
    const double tau = 6.283185307179586;
    if (!VectorArray_resize(&g.positions, uint64_t{rings} * segments)) std::abort();
    for (uint32_t i = 0; i < rings; ++i)
      for (uint32_t j = 0; j < segments; ++j) {
        const double u = tau * i / rings, v = tau * j / segments, r = 1.0 + 0.35 * std::cos(v);
        VectorArray_set(&g.positions, uint64_t{i} * segments + j,
                        Vec3{static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                             static_cast<float>(0.35 * std::sin(v))});
      }
    // For 1000 rings of 500 segments this is 1,000,000 triangles.
    const uint64_t t = uint64_t{rings} * segments * 2;
    if (!PodArray_resize(AsPod(&tris), 3 * t) || !PodArray_resize(AsPod(&g.corner_points), 3 * t) ||
        !PodArray_resize(AsPod(&g.face_offsets), t + 1))
      std::abort();
    uint64_t k = 0;
    for (uint32_t i = 0; i < rings; ++i)
      for (uint32_t j = 0; j < segments; ++j) {
        // Both directions wrap, which closes the surface. At i = 999, j = 499 the quad is a =
        // 499,999, b = 499, c = 0, d = 499,500.
        const int32_t a = static_cast<int32_t>(i * segments + j),
                      b = static_cast<int32_t>(((i + 1) % rings) * segments + j),
                      c = static_cast<int32_t>(((i + 1) % rings) * segments + (j + 1) % segments),
                      d = static_cast<int32_t>(i * segments + (j + 1) % segments);
        // Splits the quad along a-c; both halves keep the same winding.
        for (int32_t v : {a, b, c, a, c, d}) tris.data[k++] = v;
      }
    for (uint64_t i = 0; i < 3 * t; ++i) g.corner_points.data[i] = tris.data[i];
    for (uint64_t f = 0; f <= t; ++f) g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
  }
  ~Torus() {
    Geometry_free(&g);
    PodArray_free(AsPod(&tris));
  }
};

void Voxelize(benchmark::State& state, bool serial) {
  // Built on the first call and shared by the serial and pool variants; being static, its
  // construction falls outside the timed loop.
  static Torus torus(1000, 500);
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  vhacd::VoxelGrid grid;
  vhacd::VoxelGrid_init(&grid);
  for (auto _ : state) {
    if (!vhacd::VoxelGrid_voxelize(&grid, &torus.g, &torus.tris, Vhacd_grid_dim(75))) std::abort();
    benchmark::DoNotOptimize(grid.codes[12345]);
  }
  vhacd::VoxelGrid_free(&grid);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
}

}  // namespace

BENCHMARK(Hull_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hull_qhull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Voxelize, serial, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Voxelize, pool, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  // The strings must equal the full names that the registrations produce, suffixes included:
  // Iterations(3) with UseRealTime gives "/iterations:3/real_time". Changing a count above means
  // changing it here too.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"hull of 4096 sphere points, one thread / qhull (goal >= 1.0)", "Hull_ours/real_time", "Hull_qhull/real_time",
        false},
       {"voxelization 1M triangles at 75, pool / one thread (goal >= 5)", "Voxelize/pool/iterations:3/real_time",
        "Voxelize/serial/iterations:2/real_time", false}});
}
